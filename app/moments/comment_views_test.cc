/*
 * Drives the comment model, the comment row and the input bar through a simulated window, and
 * checks what a user would see and what the owner gets told. The model tests parse JSON and
 * measure heights directly. The row and bar tests build real views, lay them out in the window and
 * send touches and typing through the driver. A shared recorder stands in as delegate, so taps and
 * the return key can be checked as a list of calls. Expected sizes scale with the current screen,
 * so a preset has to be chosen before any size is computed.
 */
#include "app/moments/comment_views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/moments/internal/test_env.h"
#include "platform/ui/image.h"
#include "platform/ui/text_measure.h"

namespace {

using vl_moments_test::kMe;
using vl_moments_test::kOther;

// Acts as delegate of both the row and the bar, writing each callback as a verb plus the comment's
// id into one list, so order and target are checked together.
class CommentRecorder : public VLSquareDetailCellProtocol, public VLSquareInputViewProtocol {
 public:
  std::vector<std::string> calls;
  void s_evaModel(const std::shared_ptr<VLCommentModel>& m) override {
    calls.push_back("reply " + m->momentId());
  }
  void s_delModel(const std::shared_ptr<VLCommentModel>& m) override {
    calls.push_back("del " + m->momentId());
  }
  void s_clickAvatar(const std::shared_ptr<VLCommentModel>& m) override {
    calls.push_back("avatar " + m->momentId());
  }
  void input_endEdit() override { calls.push_back("send"); }
};

class CommentTest : public vl_moments_test::MomentsTest {
 protected:
  // Points per design unit, where the design is 375 wide: a 414 wide screen gives 1.104. It reads
  // the current screen at each call, so a value kept across useScreen() would be stale.
  double s() const { return VLScreenWidth() / 375.0; }
  std::shared_ptr<CommentRecorder> recorder = std::make_shared<CommentRecorder>();
};

// Covers the loose typing of the feed: ids come as numbers or strings and both end up as text,
// unknown keys are ignored, and a null leaves the field's default. The bare 7 is not an object and
// yields no comment, hence two results from three elements.
TEST_F(CommentTest, CommentsAreReadByKeyWithIdsAsText) {
  auto list = VLCommentModel::parser(base::Json::parse(R"([
      {"momentId": 123, "userId": 10001, "content": "Lovely", "level": 1, "isVip": true,
       "authStatus": 3, "time": 1700000000, "somethingNew": {"a": 1}},
      {"momentId": "c9", "userId": "10002", "level": 2, "toUserId": 10001,
       "toUserName": "Ava", "isVip": null, "authStatus": null},
      7])"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->momentId(), "123");
  EXPECT_EQ(list[0]->userId(), kMe);
  EXPECT_TRUE(list[0]->isSelf());
  EXPECT_TRUE(list[0]->isPremium);
  EXPECT_EQ(list[0]->authStatus, 3);
  EXPECT_EQ(list[0]->time, 1700000000);
  EXPECT_EQ(list[1]->momentId(), "c9");
  EXPECT_FALSE(list[1]->isSelf());
  EXPECT_EQ(list[1]->toUserId, kMe);
  EXPECT_EQ(list[1]->level, 2);
  EXPECT_FALSE(list[1]->isPremium);
  EXPECT_EQ(list[1]->authStatus, 0);
}

// A row is its text height plus a fixed part: 40 units for level 1 and 70 for level 2, whose extra
// 30 hold the answered name. Empty text adds nothing, not even the 1 point that measured text
// gets.
TEST_F(CommentTest, RowHeightsAtEachPreset) {
  const ui::Screen screens[] = {ui::Screen::classic375(), ui::Screen::notched375(),
                                ui::Screen::notched414()};
  for (const auto& screen : screens) {
    useScreen(screen);
    // Computed after useScreen(), because s() depends on the preset. The measured height is
    // rounded up once for the whole text, so the four-line case rounds 4 lines together rather
    // than multiplying this value by 4.
    const double line = std::ceil(13 * s() * ui::FixedTextMeasurer::kLineHeight);
    struct Case {
      const char* text;
      int64_t level;
      double textH;
      double cellH;
    } cases[] = {
        {"", 1, 0, 40 * s()},
        {"", 2, 0, 70 * s()},
        {"Nice one", 1, line + 1, line + 1 + 40 * s()},
        {"Nice one", 2, line + 1, line + 1 + 70 * s()},
        {"One\nTwo\nThree\nFour", 1, std::ceil(4 * 13 * s() * ui::FixedTextMeasurer::kLineHeight) + 1,
         std::ceil(4 * 13 * s() * ui::FixedTextMeasurer::kLineHeight) + 1 + 40 * s()},
    };
    for (const auto& c : cases) {
      VLCommentModel m;
      m.content = c.text;
      m.level = c.level;
      // c_cellH() has to come first: it triggers the measuring that c_textH() then reports.
      EXPECT_NEAR(m.c_cellH(), c.cellH, 1e-9) << screen.bounds().width() << " " << c.text;
      EXPECT_NEAR(m.c_textH(), c.textH, 1e-9) << screen.bounds().width() << " " << c.text;
      // Kept: a later text does not change the row.
      m.content += "\nand one more line";
      EXPECT_NEAR(m.c_cellH(), c.cellH, 1e-9);
    }
  }
}

// Shows a reply first and then the member's own comments in the same cell, so it also proves that
// setModel() clears what the previous comment left visible, as happens when a table reuses rows.
TEST_F(CommentTest, RowShowsAuthorAnsweredNameTextAndReplyButton) {
  auto reply = std::make_shared<VLCommentModel>();
  reply->fill({{"momentId", 88}, {"userId", kOther}, {"userName", "Noah"}, {"level", 2},
               {"toUserName", "Al"}, {"content", "Agreed!"}, {"authStatus", 3}, {"isVip", true}});
  auto cell = ui::make<VLSquareDetailCell>(ui::CellStyle::Default, "comment");
  cell->setFrame({0, 100, VLScreenWidth(), reply->c_cellH()});
  window_->addSubview(cell);
  cell->weak_delegate = recorder;
  cell->setModel(reply);
  window_->layoutIfNeeded();

  EXPECT_FALSE(cell->alt_butn->isHidden());
  EXPECT_EQ(cell->alt_butn->titleForState(ui::kStateNormal), "@Al");
  EXPECT_EQ(cell->alt_butn->frame().minY(), 40 * s());
  EXPECT_GE(cell->alt_butn->frame().width(), 80 * s());  // even for a short name
  EXPECT_EQ(cell->value_wrte->frame().minY(), 70 * s());
  // The text starts at 70 units and is c_textH() high, which ends exactly at the bottom of a row
  // of c_cellH().
  EXPECT_EQ(cell->value_wrte->frame().height(), reply->c_textH());
  EXPECT_FALSE(cell->ver_iv->isHidden());
  // The badge follows the end of the name, so it moves with the name's length.
  EXPECT_EQ(cell->ver_iv->frame().minX(), cell->name_wrte->frame().maxX());
  EXPECT_EQ(cell->name_wrte->textColor(), ui::Color::rgb(0xFFC236));
  EXPECT_FALSE(cell->reply_butn->isHidden());
  EXPECT_EQ(cell->reply_butn->imageForState(ui::kStateNormal), ui::Image::named("replyEN"));
  ASSERT_TRUE(driver_->tap(cell->reply_butn));
  ASSERT_TRUE(driver_->tap(cell->avatar));
  advance(1);
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"reply 88", "avatar 88"}));

  // The member's own comment on the moment: no answered name, no reply button, no badge.
  for (int64_t status : {1, 2}) {
    // Statuses 1 and 2 must both hide the badge; of the values tried here, only 3 shows it.
    auto own = std::make_shared<VLCommentModel>();
    own->fill({{"momentId", "89"}, {"userId", kMe}, {"userName", "Ava"}, {"level", 1},
               {"content", "Thanks"}, {"authStatus", status}});
    cell->setFrame({0, 100, VLScreenWidth(), own->c_cellH()});
    cell->setModel(own);
    window_->layoutIfNeeded();
    EXPECT_TRUE(cell->alt_butn->isHidden());
    EXPECT_TRUE(cell->reply_butn->isHidden());
    EXPECT_TRUE(cell->ver_iv->isHidden());
    EXPECT_EQ(cell->name_wrte->textColor(), ui::Color::white());
    EXPECT_EQ(cell->value_wrte->frame().minY(), 40 * s());
  }
}

// Follows the bar from empty to overfull and back on each preset. The bottom edge stays fixed
// while the top moves up, so the bar never slides under the keyboard or off its resting place.
TEST_F(CommentTest, InputBarGrowsUpwardsToThreeLinesAtEachPreset) {
  const ui::Screen screens[] = {ui::Screen::classic375(), ui::Screen::notched375(),
                                ui::Screen::notched414()};
  for (const auto& screen : screens) {
    useScreen(screen);
    const ui::Rect start{25 * s(), VLScreenHeight() - 60 * s(), 325 * s(), 45 * s()};
    auto bar = ui::make<VLSquareInputView>(start);
    window_->addSubview(bar);
    window_->layoutIfNeeded();
    const double bottom = start.maxY();
    const double lh = bar->lineHeight();
    EXPECT_NEAR(bar->frame().height(), 45 * s(), 1e-6);
    EXPECT_FALSE(bar->place_wrte->isHidden());

    ASSERT_TRUE(driver_->tap(bar->input_txtvieu));
    ASSERT_TRUE(driver_->type("Hi"));
    window_->layoutIfNeeded();
    advance(0.3);
    EXPECT_NEAR(bar->frame().height(), 45 * s(), 1e-6) << "one line stays at 45";
    EXPECT_TRUE(bar->place_wrte->isHidden());

    // Line after line the bar grows by the text, keeping its bottom edge, up to three lines.
    std::vector<double> heights;
    // Four words of 60 letters are more than three lines can hold, so the last rounds run past the
    // limit and the final two heights can be compared.
    for (int i = 0; i < 4; ++i) {
      const std::string more = std::string(60, 'w');
      ASSERT_TRUE(driver_->type(" " + more));
      window_->layoutIfNeeded();
      advance(0.3);
      window_->layoutIfNeeded();
      advance(0.3);
      heights.push_back(bar->frame().height());
      EXPECT_NEAR(bar->frame().maxY(), bottom, 1e-6);
    }
    EXPECT_GT(heights[1], 45 * s());
    // Three lines plus 11 units of margin around the text view, but never less than the resting
    // height of 45 units.
    EXPECT_NEAR(heights.back(), std::max(45 * s(), 3 * lh + 11 * s()), 1e-6);
    EXPECT_NEAR(heights[heights.size() - 2], heights.back(), 1e-6) << "no fourth line";
    // The text view scrolls inside a bar of three lines.
    EXPECT_GT(bar->input_txtvieu->contentSize().height, bar->input_txtvieu->frame().height());

    // Emptied from code: one line again and the placeholder back.
    bar->configInputText(std::nullopt);
    window_->layoutIfNeeded();
    advance(0.3);
    EXPECT_TRUE(bar->input_txtvieu->text().empty());
    EXPECT_FALSE(bar->place_wrte->isHidden());
    EXPECT_NEAR(bar->frame().height(), 45 * s(), 1e-6);
    // Gives up focus and removes the bar, so the next preset starts with an unfocused window and
    // no second bar in it.
    bar->input_txtvieu->resignFirstResponder();
    bar->removeFromSuperview();
  }
}

// Separates a lone line break, which is a send request and is not inserted, from a longer text
// that merely contains line breaks, which is inserted as it is.
TEST_F(CommentTest, ReturnAsksToSendAndNeverTypesALineBreak) {
  auto bar = ui::make<VLSquareInputView>(
      ui::Rect{25 * s(), VLScreenHeight() - 60 * s(), 325 * s(), 45 * s()});
  bar->weak_delegate = recorder;
  int sends = 0;
  bar->send_butn->addAction([&](ui::Control&) { ++sends; }, ui::kTouchUpInside);
  window_->addSubview(bar);
  window_->layoutIfNeeded();
  // Just above the text view, inside the bar: the touch still types.
  const ui::Rect t = bar->input_txtvieu->frame();
  const ui::Point above{t.minX() + 20, bar->bounds().minY() + 6 * s()};
  // Guards the test itself: if the point fell inside the text view, the tap would prove nothing
  // about the wider touch band, which starts 5 units below the bar's top.
  ASSERT_LT(above.y, t.minY());
  driver_->tapAt(bar->convertPointTo(above, window_.get()));
  ASSERT_TRUE(bar->input_txtvieu->isFirstResponder());
  ASSERT_TRUE(driver_->type("See you there"));
  ASSERT_TRUE(driver_->type("\n"));
  EXPECT_EQ(bar->input_txtvieu->text(), "See you there");
  EXPECT_EQ(recorder->calls, std::vector<std::string>{"send"});
  // Pasted line breaks are text, not a send.
  ASSERT_TRUE(driver_->type("\nand\nlater"));
  // The replacement here is longer than a single line break, so it goes in whole and the recorder
  // still holds the one earlier send.
  EXPECT_EQ(bar->input_txtvieu->text(), "See you there\nand\nlater");
  EXPECT_EQ(recorder->calls.size(), 1u);
  // The send button keeps its own touches.
  driver_->hideKeyboard();
  // The button lies in the bar beside the typing band, so this checks that the bar's own hit
  // testing does not take the button's touches.
  ASSERT_TRUE(driver_->tap(bar->send_butn));
  EXPECT_EQ(sends, 1);
}

}  // namespace
