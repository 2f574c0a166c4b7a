/*
 * Tests the comment list from parsing to tapping. Records are parsed from JSON or made by hand,
 * put into a list inside the fixture's window, and checked through the rows the table returns.
 * Sizes are compared in units of the screen width, so the same numbers serve each screen.
 */
#include "app/moments/reply_views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/moments/internal/test_env.h"
#include "platform/base/date.h"

namespace {

class SelectRecorder : public VLReplyViewProtocol {
 public:
  std::vector<std::string> picked;
  void rv_selectModel(const std::shared_ptr<VLReplyModel>& m) override {
    picked.push_back(m->momentId);
  }
};

class ReplyListTest : public vl_moments_test::MomentsTest {
 protected:
  // The scale the expected sizes are multiplied by: on a screen 414 wide it is 1.104, so a row of
  // 60 is 66.24 high.
  double s() const { return VLScreenWidth() / 375.0; }
  int64_t now() const { return static_cast<int64_t>(base::now_seconds()); }
};

TEST_F(ReplyListTest, RecordsKeepIdsAsTextAndIgnoreUnknownKeys) {
  // Mixes numeric and text ids, null values, an unknown key and an entry that isn't an object; the
  // last is dropped, which leaves two records.
  auto list = VLReplyModel::parser(base::Json::parse(R"([
      {"versesId": 77, "momentId": 123, "userId": 10002, "versesUserId": "10001",
       "notVisit": true, "authStatus": 3, "content": "Great shot", "extra": [1]},
      {"versesId": "v8", "momentId": null, "notVisit": null},
      "skipped"])"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->versesId, "77");
  EXPECT_EQ(list[0]->momentId, "123");
  EXPECT_EQ(list[0]->userId, "10002");
  EXPECT_TRUE(list[0]->notVisit);
  EXPECT_EQ(list[1]->versesId, "v8");
  // A null leaves the field at its default: an empty text here, false for notVisit below.
  EXPECT_EQ(list[1]->momentId, "");
  EXPECT_FALSE(list[1]->notVisit);
}

TEST_F(ReplyListTest, RowsShowDotBadgeAndTimeAtEachPreset) {
  for (const auto& screen :
       {ui::Screen::classic375(), ui::Screen::notched375(), ui::Screen::notched414()}) {
    // The screen has to be chosen before the list is made, since its frame and the scaled sizes
    // depend on the width.
    useScreen(screen);
    auto list = ui::make<VLReplyView>(ui::Rect{0, 64, VLScreenWidth(), 400});
    window_->addSubview(list);
    struct Case {
      bool notVisit;
      int64_t authStatus;
      // Seconds before now; the record's time is worked out from it below.
      int64_t age;
      std::string time;
    } cases[] = {
        {true, 3, 90, "3 mins ago"},
        {false, 1, 30, "1 min ago"},
        {false, 2, 2 * 86400, ""},
    };
    list->data_sources.clear();
    for (const auto& c : cases) {
      auto m = std::make_shared<VLReplyModel>();
      m->userName = "Noah";
      m->content = "Where was this taken?";
      m->notVisit = c.notVisit;
      m->authStatus = c.authStatus;
      m->time = now() - c.age;
      list->data_sources.push_back(m);
    }
    list->reloadData();
    window_->layoutIfNeeded();
    for (size_t i = 0; i < std::size(cases); ++i) {
      const std::string where = std::to_string(screen.bounds().width()) + " row " + std::to_string(i);
      EXPECT_NEAR(list->rectForRow(ui::IndexPath::forRow(i, 0)).height(), 60 * s(), 1e-9) << where;
      auto row = std::static_pointer_cast<VLReplyCell>(list->cellForRow(ui::IndexPath::forRow(i, 0)));
      ASSERT_TRUE(row) << where;
      row->layoutIfNeeded();
      EXPECT_EQ(row->cicle->isHidden(), !cases[i].notVisit) << where;
      EXPECT_EQ(row->ver_iv->isHidden(), cases[i].authStatus != 3) << where;
      EXPECT_NEAR(row->ver_iv->frame().minX(), row->name_wrte->frame().maxX(), 1e-9) << where;
      // The dot starts 8 units before the avatar's right edge and is 8 wide, so the two edges
      // meet.
      EXPECT_NEAR(row->cicle->frame().maxX(), row->covr_vieu->frame().maxX(), 1e-9) << where;
      // Half the row less half the avatar: 60 / 2 - 20 = 10.
      EXPECT_NEAR(row->avatar->frame().minY(), 10 * s(), 1e-9) << where;
      if (!cases[i].time.empty()) {
        EXPECT_EQ(row->time_wrte->text(), cases[i].time) << where;
      } else {
        // Two days ago: the date as day/month/year.
        EXPECT_EQ(row->time_wrte->text().size(), 10u) << where;
        EXPECT_EQ(row->time_wrte->text()[2], '/') << where;
      }
    }
    // Takes this screen's list out of the window before the next one is added.
    list->removeFromSuperview();
  }
}

TEST_F(ReplyListTest, ATapClearsTheDotAndTellsTheScreenOnce) {
  auto list = ui::make<VLReplyView>(ui::Rect{0, 64, VLScreenWidth(), 400});
  auto recorder = std::make_shared<SelectRecorder>();
  list->weak_delegate = recorder;
  window_->addSubview(list);
  for (const char* id : {"5", "6"}) {
    auto m = std::make_shared<VLReplyModel>();
    m->momentId = id;
    m->userName = std::string("Member ") + id;
    m->notVisit = true;
    list->data_sources.push_back(m);
  }
  list->reloadData();
  window_->layoutIfNeeded();
  // Fetches the row anew on each call, because the reload after a tap may put another cell in its
  // place.
  auto second = [&] {
    return std::static_pointer_cast<VLReplyCell>(list->cellForRow(ui::IndexPath::forRow(1, 0)));
  };
  ASSERT_FALSE(second()->cicle->isHidden());
  // Taps a label inside the row, so the touch has to reach the row through its content.
  ASSERT_TRUE(driver_->tap(second()->value_wrte));
  advance(0.5);
  EXPECT_EQ(recorder->picked, std::vector<std::string>{"6"});
  EXPECT_FALSE(list->data_sources[1]->notVisit);
  // The first record must stay unread, which shows that the tap marks its own row and no other.
  EXPECT_TRUE(list->data_sources[0]->notVisit);
  EXPECT_TRUE(second()->cicle->isHidden());
  // didSelectRow deselects the row itself, so no selection is left behind.
  EXPECT_FALSE(list->indexPathForSelectedRow());
  EXPECT_EQ(api.requests().size(), 0u);  // nothing goes to the server

  // Emptying the records and reloading must leave a list without rows.
  list->data_sources.clear();
  list->reloadData();
  EXPECT_EQ(list->numberOfRows(0), 0);
}

}  // namespace
