/*
 * Checks feed rows by driving them as a member would, with taps in a test window and a scripted
 * server behind them. A test builds a model from JSON, lets the fixture place it in a row of the
 * model's own height, and then reads frames, delegate calls, notifications and recorded requests.
 * The model has to come first because the row's height is taken from it. Work that ends later,
 * such as the browser opening or a request being answered, is looked at only after the clock or
 * the main loop has been moved on.
 */
#include "app/moments/square_views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/moments/internal/test_env.h"
#include "app/moments/notifications.h"
#include "app/ui/image_picker_view.h"
#include "platform/base/notification_center.h"
#include "platform/ui/image.h"

namespace {

using vl_moments_test::kMe;
using vl_moments_test::kOther;

// Written without a leading slash for the scripted answers and counts; the recorded requests carry
// one, so it is added when they are compared.
constexpr char kPraisePath[] = "api/v6/Qvverses/qvPraise";
constexpr char kUnPraisePath[] = "api/v6/Qvverses/qvCancelPraise";

// The feed's side of a row: what it was asked to do, in order.
class Recorder : public VLSquareCellProtocol {
 public:
  // Each call becomes one string of action and moment id, such as "del 31", so a single comparison
  // checks the action, the moment and the order.
  std::vector<std::string> calls;
  void s_gotoCenter(const std::shared_ptr<VLSquareModel>& m) override {
    calls.push_back("center " + m->versesId());
  }
  void s_gotoDetail(const std::shared_ptr<VLSquareModel>& m) override {
    calls.push_back("detail " + m->versesId());
  }
  void s_reportModel(const std::shared_ptr<VLSquareModel>& m) override {
    calls.push_back("report " + m->versesId());
  }
  void s_delModel(const std::shared_ptr<VLSquareModel>& m) override {
    calls.push_back("del " + m->versesId());
  }
};

::testing::AssertionResult Near(const ui::Rect& a, const ui::Rect& b) {
  // Frames come from scaled doubles, so edges and sizes may differ in the last digits. A millionth
  // of a point is allowed, and a failure prints both rectangles.
  const double e = 1e-6;
  if (std::fabs(a.minX() - b.minX()) < e && std::fabs(a.minY() - b.minY()) < e &&
      std::fabs(a.width() - b.width()) < e && std::fabs(a.height() - b.height()) < e)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ::testing::PrintToString(a) << " is not "
                                       << ::testing::PrintToString(b);
}

class SquareRowTest : public vl_moments_test::MomentsTest {
 protected:
  // Worked out afresh on each call because a test may change the screen. A width of 375 gives 1
  // and 414 gives 1.104, so a 20 point inset becomes 22.08.
  double s() const { return VLScreenWidth() / 375.0; }

  std::shared_ptr<VLSquareModel> moment(const std::string& id, const std::string& author,
                                        const std::string& text, int photos) {
    base::Json list = base::Json::array();
    for (int i = 0; i < photos; ++i) {
      // The name holds the moment id and the photo's index, as in "m94_2", so each photo has its
      // own link and a wrong page in the browser can be told from the right one.
      const std::string name = "m" + id + "_" + std::to_string(i);
      list.push_back({{"photo", photo_link(name, 480, 360, i % 5 + 1)},
                      {"photoThumb", thumb_link(name)}});
    }
    auto m = std::make_shared<VLSquareModel>();
    m->fill({{"versesId", id},
             {"userId", author},
             {"userName", author == kMe ? "Ava" : "Noah"},
             {"content", text},
             {"versesPhoto", list},
             {"likeCount", 0},
             {"commentCount", 4},
             {"time", 0}});
    return m;
  }

  // A row of the moment's own height at the top of the window.
  std::shared_ptr<VLSquareCell> row(const std::shared_ptr<VLSquareModel>& m) {
    auto cell = ui::make<VLSquareCell>(ui::CellStyle::Default, "square");
    // The row lays its bar and grid up from the bottom edge, so it needs exactly the height the
    // model computes; any other height would shift them. The window has to hold the row before
    // taps can reach it.
    cell->setFrame({0, 80, VLScreenWidth(), m->s_cellH()});
    window_->addSubview(cell);
    cell->weak_delegate = recorder;
    cell->setModel(m);
    window_->layoutIfNeeded();
    return cell;
  }

  // The row keeps only a weak pointer to its delegate, so the fixture owns the recorder and keeps
  // it alive for the whole test. Rows in one test share it.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// Sixty rows in all: three screens, zero to nine photos, with and without text. The height comes
// from the model and the frames from the view, so a change to the sizes in just one of them shows
// up here.
TEST_F(SquareRowTest, TextGridAndBarSitWhereTheRowHeightLeavesThemAtEachPreset) {
  const ui::Screen screens[] = {ui::Screen::classic375(), ui::Screen::notched375(),
                                ui::Screen::notched414()};
  for (const auto& screen : screens) {
    useScreen(screen);
    for (int n = 0; n <= 9; ++n) {
      for (const std::string text : {"", "Morning swim, then coffee by the harbour"}) {
        auto m = moment("7" + std::to_string(n), kOther, text, n);
        auto cell = row(m);
        // Names the screen width, photo count and text, since a bare number from inside these
        // loops would not tell which row failed.
        const std::string where =
            std::to_string(screen.bounds().width()) + " n=" + std::to_string(n) + " '" + text + "'";
        const double H = cell->contentView()->bounds().height();
        EXPECT_DOUBLE_EQ(H, m->s_cellH()) << where;
        EXPECT_TRUE(Near(cell->infos_vieu->frame(), {0, 20 * s(), VLScreenWidth(), 40 * s()}))
            << where;
        EXPECT_TRUE(Near(cell->handle_vieu->frame(), {0, H - 45 * s(), VLScreenWidth(), 45 * s()}))
            << where;
        EXPECT_TRUE(Near(cell->line->frame(), {0, H - 1, VLScreenWidth(), 1})) << where;
        EXPECT_EQ(cell->value_wrte->isHidden(), text.empty()) << where;
        EXPECT_EQ(cell->posts_vieu->isHidden(), n == 0) << where;
        if (!text.empty()) {
          // Exactly the feed's text height: never more than three lines.
          EXPECT_NEAR(cell->value_wrte->frame().minY(), 60 * s(), 1e-9) << where;
          // The view gives the text whatever is left between the author line and the grid or bar.
          // That equals the model's text height only if the row height has counted every gap.
          EXPECT_NEAR(cell->value_wrte->frame().height(), m->s_textH(), 1e-9) << where;
          EXPECT_NEAR(cell->value_wrte->frame().width(), 300 * s(), 1e-9) << where;
        }
        if (n > 0) {
          const ui::Rect grid = cell->posts_vieu->frame();
          EXPECT_NEAR(grid.minX(), 67 * s(), 1e-9) << where;
          // Without text the grid starts right under the author line, at 20 + 40 = 60 scaled
          // points. With text its top is found from the bottom: row height less the bar and the
          // grid.
          EXPECT_NEAR(grid.minY(), text.empty() ? 60 * s() : H - 45 * s() - m->s_imageH(), 1e-9)
              << where;
          EXPECT_NEAR(grid.width(), m->s_imageW(), 1e-9) << where;
          EXPECT_NEAR(grid.height(), m->s_imageH(), 1e-9) << where;
          // The grid's cells exist only once it has laid itself out, so this comes before they are
          // asked for by path.
          cell->posts_vieu->layoutIfNeeded();
          for (int i = 0; i < n; ++i) {
            auto item = cell->posts_vieu->cellForItem(ui::IndexPath::forItem(i, 0));
            ASSERT_TRUE(item) << where << " item " << i;
            const ui::Rect f = item->frame();
            if (n == 1) {
              EXPECT_NEAR(f.width(), m->s_imageW(), 1e-9) << where;
              EXPECT_NEAR(f.height(), m->s_imageH(), 1e-9) << where;
            } else {
              // Three to a row with a step of 90 + 10. Item 4 is in column 1 of row 1, at (100,
              // 100) times the scale, and item 8 at (200, 200).
              EXPECT_NEAR(f.minX(), (i % 3) * 100 * s(), 1e-6) << where << " item " << i;
              EXPECT_NEAR(f.minY(), (i / 3) * 100 * s(), 1e-6) << where << " item " << i;
              EXPECT_NEAR(f.width(), 90 * s(), 1e-9) << where;
              EXPECT_NEAR(f.height(), 90 * s(), 1e-9) << where;
            }
          }
        }
        // Taken out before the next round, so rows do not pile up in the window.
        cell->removeFromSuperview();
      }
    }
  }
}

TEST_F(SquareRowTest, APhotoOpensTheBrowserThereAndTheGapsOpenTheDetail) {
  // One photo fills the grid, four leave the second row unfinished, and nine fill three rows.
  for (int n : {1, 4, 9}) {
    auto m = moment("9" + std::to_string(n), kOther, "", n);
    auto cell = row(m);
    for (int i = 0; i < n; ++i) {
      auto item = std::static_pointer_cast<VLVersesCell>(
          cell->posts_vieu->cellForItem(ui::IndexPath::forItem(i, 0)));
      ASSERT_TRUE(item);
      // The tap goes to the image inside the cell, so the grid's own recognizer turns it down and
      // only the selection runs. That is why the recorder is expected to be empty after the loop.
      ASSERT_TRUE(driver_->tap(item->show_vieu)) << n << " photo " << i;
      advance(1);
      auto browser = VLOpenBrowser(*window_);
      ASSERT_TRUE(browser) << n << " photo " << i;
      EXPECT_EQ(browser->currentPage(), i);
      ASSERT_EQ(browser->data_sources().size(), static_cast<size_t>(n));
      EXPECT_EQ(browser->data_sources()[i].value("photo"), m->versesPhoto()[i]->photo);
      // The browser has to be gone before the next photo is tapped, or it would still cover the
      // grid and the next check could find the old one.
      removeImagePickerView(*window_);
      advance(1);
    }
    EXPECT_TRUE(recorder->calls.empty()) << n;
    // A single photo covers the whole grid and leaves no gap to tap.
    if (n > 1) {
      // Between the first two photos, and below the last row's last photo.
      const ui::Point gap{95 * s(), 45 * s()};
      // At scale 1 the point's x of 95 lies between the first cell's right edge at 90 and the
      // second's left edge at 100, so the grid itself gets the touch. The point is in the grid's
      // coordinates and is converted because the tap is made in the window's.
      driver_->tapAt(cell->posts_vieu->convertPointTo(gap, window_.get()));
      advance(1);
      EXPECT_FALSE(VLOpenBrowser(*window_));
      ASSERT_EQ(recorder->calls.size(), 1u);
      EXPECT_EQ(recorder->calls[0], "detail " + m->versesId());
      // The recorder is shared by all rounds, so it is emptied for the next check that photo taps
      // leave it untouched.
      recorder->calls.clear();
    }
    cell->removeFromSuperview();
  }
}

TEST_F(SquareRowTest, OwnMomentsOfferDeleteOthersReportAndTheAvatarOpensTheAuthor) {
  auto mine = moment("31", kMe, "Mine", 0);
  auto theirs = moment("32", kOther, "Theirs", 0);
  // Set on the model before the row is built, as the view reads them only in setModel. An
  // authStatus of 3 is the one value that shows the badge.
  theirs->isPremium = true;
  theirs->authStatus = 3;
  auto a = row(mine);
  EXPECT_FALSE(a->handle_vieu->del_butn->isHidden());
  EXPECT_TRUE(a->handle_vieu->report_butn->isHidden());
  // The two buttons share one place, so only the hidden flags tell which of them the member can
  // use.
  EXPECT_EQ(a->handle_vieu->del_butn->frame(), a->handle_vieu->report_butn->frame());
  EXPECT_TRUE(a->infos_vieu->ver_iv->isHidden());
  EXPECT_EQ(a->infos_vieu->name_wrte->textColor(), ui::Color::white());
  EXPECT_EQ(a->handle_vieu->praise_butn->titleForState(ui::kStateNormal), " 0");
  EXPECT_EQ(a->handle_vieu->eva_butn->titleForState(ui::kStateNormal), " 4");
  ASSERT_TRUE(driver_->tap(a->handle_vieu->del_butn));
  a->removeFromSuperview();

  auto b = row(theirs);
  EXPECT_TRUE(b->handle_vieu->del_butn->isHidden());
  EXPECT_FALSE(b->handle_vieu->report_butn->isHidden());
  EXPECT_FALSE(b->infos_vieu->ver_iv->isHidden());
  EXPECT_EQ(b->infos_vieu->ver_iv->frame().minX(), b->infos_vieu->name_wrte->frame().maxX());
  EXPECT_EQ(b->infos_vieu->name_wrte->textColor(), ui::Color::rgb(0xFFC236));
  ASSERT_TRUE(driver_->tap(b->handle_vieu->report_butn));
  ASSERT_TRUE(driver_->tap(b->infos_vieu->avatar));
  // The comment count lets its tap through to the row beneath it.
  EXPECT_FALSE(b->handle_vieu->eva_butn->isUserInteractionEnabled());
  advance(1);
  // One list for both rows: it proves that each button reports its own row's moment, and that the
  // hidden counterpart added no call.
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"del 31", "report 32", "center 32"}));

  // A reused row shows nothing of the moment before.
  b->setModel(mine);
  // The moment before had a badge, a gold name and the report button; this one has none of them,
  // so each must be put back and not just left alone.
  EXPECT_TRUE(b->infos_vieu->ver_iv->isHidden());
  EXPECT_EQ(b->infos_vieu->name_wrte->text(), "Ava");
  EXPECT_FALSE(b->handle_vieu->del_butn->isHidden());
}

// Two quick taps on one moment must reach the server as praise and then withdrawal. The first
// request is held open so that the second has to wait in the queue, which makes the order a matter
// of the queue and not of luck.
TEST_F(SquareRowTest, PraiseTogglesOfOneMomentGoOutInTheOrderTapped) {
  auto m = moment("41", kOther, "Praise me", 0);
  auto cell = row(m);
  std::vector<VLValueModel> announced;
  auto token = base::NotificationCenter::shared().add_observer(
      kVLUpdatePraiseState, [&](const base::Notification& n) {
        const VLValueModel v = VLPraiseFrom(n.user_info);
        announced.push_back(v);
        // What the feed does with the announcement.
        if (v.ID == m->versesId()) {
          // The button never changes the model itself. Without this step the second tap would
          // still see an unpraised moment and announce a second praise with a count of 1.
          m->isLikee = v.select;
          m->likeCount = v.count;
          cell->handle_vieu->setModel(m);
        }
      });
  // The first praise hangs on the server until released; its arrival wakes the main loop.
  bool arrived = false;
  // The flag is set by a task on the main loop, so the test reads it on the same loop that changes
  // it.
  api.answer("PUT", kPraisePath, [&arrived](const testkit::RecordedRequest&) {
    base::RunLoop::main().post([&arrived] { arrived = true; });
    return testkit::ApiServer::never();
  });
  api.answer("DELETE", kUnPraisePath, testkit::ApiServer::ok(nullptr));

  ASSERT_TRUE(driver_->tap(cell->handle_vieu->praise_butn));
  // Checked straight after the tap, with no time passed: the announcement does not wait for the
  // server, which has not answered yet.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_TRUE(announced[0].select);
  EXPECT_EQ(announced[0].count, 1);
  EXPECT_TRUE(cell->handle_vieu->praise_butn->isSelected());
  EXPECT_EQ(cell->handle_vieu->praise_butn->titleForState(ui::kStateNormal), " 1");
  advance(0.3);
  ASSERT_TRUE(driver_->tap(cell->handle_vieu->praise_butn));
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_FALSE(announced[1].select);
  // The second count starts from the updated model: 0 + 1 = 1 after the first tap, then 1 - 1 = 0.
  EXPECT_EQ(announced[1].count, 0);

  // The server records the praise in the same step as it starts holding it: releasing before
  // that would leave it held for good.
  ASSERT_TRUE(pump_until([&] { return arrived && api.count(kPraisePath) == 1; }));
  // The withdrawal waits on the device while the praise is out.
  EXPECT_EQ(VLPraiseQueue::shared().pending("41"), 2u);
  // The two pending entries are the praise that is out and the withdrawal behind it, and the
  // server has seen only the first.
  EXPECT_EQ(api.count(kUnPraisePath), 0u);
  // Answering the praise lets its callback drop it from the queue and send the withdrawal; the
  // answer to that one empties the queue.
  api.release_held();
  ASSERT_TRUE(pump_until([&] { return VLPraiseQueue::shared().pending("41") == 0; }));
  const auto requests = api.requests();
  std::vector<std::string> order;
  // Only the two praise paths are kept, so any other request the server recorded does not disturb
  // the comparison. The method tells praise from withdrawal and the id comes from the request's
  // body.
  for (const auto& r : requests) {
    if (r.path == std::string("/") + kPraisePath || r.path == std::string("/") + kUnPraisePath)
      order.push_back(r.method + " " + base::parse_json(r.body).value("versesId", ""));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"PUT 41", "DELETE 41"}));
}

// With no network the tap ends at the message, before the queue and the announcement are reached.
// A count or selection shown here would be one the server never heard of.
TEST_F(SquareRowTest, PraiseWithoutNetworkOnlyTellsTheMember) {
  auto m = moment("51", kOther, "Offline", 0);
  auto cell = row(m);
  int announced = 0;
  auto token = base::NotificationCenter::shared().add_observer(
      kVLUpdatePraiseState, [&](const base::Notification&) { ++announced; });
  // Switched off once the row stands, so that only the tap meets the missing network.
  network.set(net::NetworkStatus::kNone);
  ASSERT_TRUE(driver_->tap(cell->handle_vieu->praise_butn));
  EXPECT_TRUE(driver_->findByText("Network Unavailable"));
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(VLPraiseQueue::shared().pending("51"), 0u);
  EXPECT_FALSE(m->isLikee);
  EXPECT_EQ(m->likeCount, 0);
}

}  // namespace
