// The Moments screens driven like a person against the loopback API server: the feed with its
// pages and gender filter, a moment's detail with praise, comments and replies, deleting one's
// own moment, a moment deleted elsewhere, posting after the terms, and the comments screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/foundation/manager.h"
#include "app/moments/comment_controller.h"
#include "app/moments/detail_controller.h"
#include "app/moments/dynamic_controller.h"
#include "app/moments/internal/test_env.h"
#include "app/moments/moment_screens.h"
#include "app/moments/release_controller.h"
#include "app/moments/square_controller.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "platform/ui/pango_text.h"
#include "testkit/api/moment_routes.h"

namespace {

using vl_moments_test::kMe;
using vl_moments_test::kOther;

// Written with the leading slash, as the paths in the server's request log have it. The server's
// count, hold, restore and answer calls take the path without it, hence `kCommentPath + 1` and
// `substr(1)` below.
constexpr char kListPath[] = "/api/v6/Qvverses/qvLists";
constexpr char kCommentPath[] = "/api/v6/Qvverses/qvMoment";
constexpr char kReportPath[] = "/api/v6/Qvpersonal/qvReportVerses";
constexpr char kDetailPath[] = "/api/v6/Qvverses/qvGetUserVerses";

// Each test fills the server first, then opens a screen through `feed` or `nav` and drives it by
// touch. The helpers row() and top() read these two members, so a screen must have been opened
// before they are called.
class MomentScreensTest : public vl_moments_test::MomentsTest {
 protected:
  // Stores 0 for the agreement, so the posting screen starts with the terms popup whatever an
  // earlier test left behind.
  MomentScreensTest() { VLManager::shared().storeInteger(0, VLReleaseController::kAgreeKey); }

  // A moment of `author` with `n` photos on the storage host.
  int64_t post(const std::string& author, const std::string& text, int n, int64_t age = 60) {
    testkit::ApiMoment m{.userId = author, .content = text};
    for (int i = 0; i < n; ++i) {
      // The counter runs on across calls, so no two photos in a test share a name: a post with two
      // photos gets p1 and p2, and the next one starts at p3.
      const std::string name = "p" + std::to_string(++photo_seq);
      m.photos.push_back({photo_link(name, 480, 480, i % 5 + 1), thumb_link(name)});
    }
    // `age` is in seconds and sets the order on screen: the smaller the age, the newer the moment
    // and the higher its row.
    m.time = static_cast<int64_t>(std::time(nullptr)) - age;
    return testkit::add_moment(api, m);
  }

  std::shared_ptr<VLSquareController> openFeed() {
    feed = std::make_shared<VLSquareController>();
    nav = VLNavigationController::build(feed);
    window_->setRootViewController(nav);
    window_->layoutIfNeeded();
    return feed;
  }
  // Both conditions are needed: the row count alone could already match while a request is still
  // open, and an answered request alone says nothing about the rows.
  bool feedLoaded(size_t rows) {
    return pump_until(
        [&] { return feed->list()->pending() == 0 && feed->data_sources.size() == rows; });
  }
  std::shared_ptr<VLSquareCell> row(size_t i) {
    // The layout pass comes first so that the table has a cell for the row after its data changed;
    // without it the lookup could find none or an outdated one.
    feed->table->layoutIfNeeded();
    return std::static_pointer_cast<VLSquareCell>(
        feed->table->cellForRow(ui::IndexPath::forRow(static_cast<int64_t>(i), 0)));
  }
  template <class T>
  std::shared_ptr<T> top() {
    // Gives null when the last controller is of another type, which is why callers assert the
    // result before using it.
    return std::dynamic_pointer_cast<T>(nav->viewControllers().back());
  }
  std::vector<std::string> feedRequests(const char* field) {
    std::vector<std::string> out;
    for (const auto& r : api.requests()) {
      // dump() turns the field into JSON text, so an array compares as "[1,2]" and a number as
      // "1". The results keep the order of the server's log, so back() is the latest request.
      if (r.path == kListPath) out.push_back(base::parse_json(r.body)[field].dump());
    }
    return out;
  }

  int photo_seq = 0;
  std::shared_ptr<VLSquareController> feed;
  std::shared_ptr<VLNavigationController> nav;
};

TEST_F(MomentScreensTest, FeedPagesAndTheGenderFilter) {
  post(kMe, "Mine, a woman's", 0, 10);
  // Ages 100 to 119 put Noah's twenty behind Ava's, which is 10 seconds old. That makes 21
  // moments, so the first page of 20 holds hers and nineteen of his.
  for (int i = 0; i < 20; ++i) post(kOther, "Noah's number " + std::to_string(i), i % 3, 100 + i);
  openFeed();
  ASSERT_TRUE(feedLoaded(20));
  EXPECT_EQ(vl_load_vieu(*feed->table)->state, 0);  // a full page: more may come
  EXPECT_EQ(feedRequests("gender"), std::vector<std::string>{"[1,2]"});
  EXPECT_EQ(row(0)->model->content, "Mine, a woman's");

  ASSERT_TRUE(driver_->tap(feed->filter_vieu->female_butn));
  // Ava's moment is the single match, and one row is less than a page of 20, so the footer goes to
  // state 3 below.
  ASSERT_TRUE(feedLoaded(1));
  EXPECT_EQ(feedRequests("gender").back(), "[2]");
  // Changing the filter has to begin again at page 1; going on from a later page would skip
  // matches.
  EXPECT_EQ(feedRequests("start").back(), "1");
  EXPECT_EQ(vl_load_vieu(*feed->table)->state, 3);  // "No more data"
  ASSERT_TRUE(driver_->tap(feed->filter_vieu->male_butn));
  // Noah's twenty fill the page exactly, without Ava's, so row 0 is now his.
  ASSERT_TRUE(feedLoaded(20));
  EXPECT_EQ(row(0)->model->userId(), kOther);
  EXPECT_EQ(feedRequests("gender").back(), "[1]");
}

TEST_F(MomentScreensTest, PraiseAndCommentOnTheDetailShowInTheFeedAndOnTheServer) {
  const int64_t id = post(kOther, "Lake day", 4);
  testkit::add_comment(api, id, kOther, "Water was cold!");
  openFeed();
  ASSERT_TRUE(feedLoaded(1));
  auto shared = feed->data_sources[0];
  ASSERT_TRUE(driver_->tap(row(0)->value_wrte));
  advance(0.6);
  auto detail = top<VLSquareDetailController>();
  ASSERT_TRUE(detail);
  // Pointer equality matters here: praise given on the detail changes this same record, which is
  // how the feed row can show it at the end without another request.
  EXPECT_EQ(detail->model, shared);  // the feed's own object
  ASSERT_TRUE(pump_until([&] { return detail->data_sources.size() == 1; }));

  ASSERT_TRUE(driver_->tap(detail->handle_vieu->praise_butn));
  EXPECT_TRUE(shared->isLikee);
  EXPECT_EQ(shared->likeCount, 1);
  // The local record changed at once; the server's count is polled because the request is still on
  // its way.
  ASSERT_TRUE(pump_until([&] { return testkit::praise_count(api, id) == 1; }));

  // A comment on the moment: shown at once, then the server's id. The server's answer is held
  // while the local state is looked at: the driver runs the main loop, where it could land.
  ASSERT_TRUE(driver_->tap(detail->handle_vieu->eva_butn));
  ASSERT_TRUE(driver_->type("Looks lovely"));
  ASSERT_TRUE(api.hold("POST", kCommentPath + 1));
  ASSERT_TRUE(driver_->tap(detail->i_inputView->send_butn));
  // Ava's new comment goes in at index 0, above Noah's, which moves to index 1.
  ASSERT_EQ(detail->data_sources.size(), 2u);
  auto mine = detail->data_sources[0];
  EXPECT_EQ(mine->content, "Looks lovely");
  ASSERT_TRUE(pump_until([&] { return api.count(kCommentPath + 1) == 1; }));
  EXPECT_EQ(mine->momentId().size(), 36u);  // a local id until the answer
  // The hold is lifted before the held answer is let go, so that the reply sent further down is
  // answered normally.
  api.restore("POST", kCommentPath + 1);
  api.release_held();
  // The server's ids are shorter than the 36 characters of a local one, so the shrinking length
  // shows that the answer has arrived and replaced the id in the same object.
  ASSERT_TRUE(pump_until([&] { return mine->momentId().size() < 36; }));
  // One request for one comment: the id changed in place and nothing was sent twice.
  EXPECT_EQ(api.count(kCommentPath + 1), 1u);

  // A reply to Noah's comment goes right under it.
  detail->table->layoutIfNeeded();
  // Row 1, because Ava's own comment now stands in row 0.
  auto noahs = std::static_pointer_cast<VLSquareDetailCell>(
      detail->table->cellForRow(ui::IndexPath::forRow(1, 0)));
  ASSERT_TRUE(noahs);
  ASSERT_TRUE(driver_->tap(noahs->reply_butn));
  EXPECT_EQ(detail->i_inputView->place_wrte->text(), "@Noah");
  ASSERT_TRUE(driver_->type("Brave of you"));
  ASSERT_TRUE(driver_->type("\n"));
  // Noah's comment is at index 1, so a reply right under it lands at index 2; a reply treated like
  // a new comment would have gone to index 0.
  ASSERT_EQ(detail->data_sources.size(), 3u);
  EXPECT_EQ(detail->data_sources[2]->content, "Brave of you");
  EXPECT_EQ(detail->data_sources[2]->toUserName, "Noah");
  ASSERT_TRUE(pump_until([&] { return detail->data_sources[2]->momentId().size() < 36; }));

  // Back in the feed the row shows the praise without a reload.
  nav->popViewController(false);
  advance(0.5);
  // row() lays the table out again before it reads the cell, and the cell draws from the record
  // shared with the detail.
  EXPECT_TRUE(row(0)->handle_vieu->praise_butn->isSelected());
  EXPECT_EQ(row(0)->handle_vieu->praise_butn->titleForState(ui::kStateNormal), " 1");
}

TEST_F(MomentScreensTest, TheDetailShowsTheCountersOthersMovedSinceTheFeedLoaded) {
  // Ava's own moment, in her feed with no praise and no comment.
  const int64_t id = post(kMe, "Morning run", 1);
  // The feed has to load before Noah acts, so that its record keeps 0 and 0 while the server
  // already has 1 and 2.
  openFeed();
  ASSERT_TRUE(feedLoaded(1));
  auto shared = feed->data_sources[0];
  ASSERT_EQ(shared->likeCount, 0);
  ASSERT_EQ(shared->commentCount, 0);
  // Noah praises it and comments twice meanwhile.
  testkit::add_praise(api, id, kOther);
  testkit::add_comment(api, id, kOther, "Nice pace");
  testkit::add_comment(api, id, kOther, "Same route tomorrow?");

  // The counter answer is held while Ava writes a comment of her own: it does not count hers.
  const std::string detail_path = kDetailPath + 1;
  ASSERT_TRUE(api.hold("GET", detail_path));
  ASSERT_TRUE(driver_->tap(row(0)->value_wrte));
  advance(0.6);
  auto detail = top<VLSquareDetailController>();
  ASSERT_TRUE(detail);
  // Waits until the counter request has reached the server, not just until the comments are
  // listed. Its answer then belongs to a moment before Ava's comment, which is the case under
  // test.
  ASSERT_TRUE(
      pump_until([&] { return detail->data_sources.size() == 2 && api.count(detail_path) == 1; }));
  const auto& bar = detail->handle_vieu;
  EXPECT_EQ(bar->eva_butn->titleForState(ui::kStateNormal), " 0");  // the feed's record yet
  ASSERT_TRUE(driver_->tap(bar->eva_butn));
  ASSERT_TRUE(driver_->type("Thanks both"));
  ASSERT_TRUE(driver_->type("\n"));
  ASSERT_EQ(detail->data_sources.size(), 3u);
  // The feed's 0 plus her own comment; Noah's two are not in the number yet.
  EXPECT_EQ(bar->eva_butn->titleForState(ui::kStateNormal), " 1");
  api.restore("GET", detail_path);
  api.release_held();
  // The answer brings 2 and her comment adds 1. Simply taking over the server's number would show
  // 2 and lose hers, and keeping the local one would stay at 1.
  ASSERT_TRUE(pump_until([&] { return bar->eva_butn->titleForState(ui::kStateNormal) == " 3"; }));
  EXPECT_EQ(bar->praise_butn->titleForState(ui::kStateNormal), " 1");
  EXPECT_FALSE(bar->praise_butn->isSelected());  // Noah's praise, not hers

  // Back in the feed the row shows the same counters.
  nav->popViewController(false);
  advance(0.5);
  // Nothing reloads the feed here; the counters reach the row through the record it shares with
  // the detail.
  EXPECT_EQ(row(0)->handle_vieu->eva_butn->titleForState(ui::kStateNormal), " 3");
  EXPECT_EQ(row(0)->handle_vieu->praise_butn->titleForState(ui::kStateNormal), " 1");
}

TEST_F(MomentScreensTest, APageDoesNotRepeatCommentsAlreadyShown) {
  const int64_t id = post(kOther, "Busy thread", 0);
  // 25 comments against a page of 20 leave five for the second page.
  for (int i = 0; i < 25; ++i) testkit::add_comment(api, id, kOther, "c" + std::to_string(i));
  auto detail = std::make_shared<VLSquareDetailController>();
  // Opened without a feed, the detail knows just the two ids. `need_detail` is set for that case,
  // and the wait below takes the table header as the sign that the moment itself has arrived.
  detail->model->fill({{"versesId", id}, {"userId", kOther}});
  detail->need_detail = true;
  nav = VLNavigationController::build(detail);
  window_->setRootViewController(nav);
  ASSERT_TRUE(pump_until(
      [&] { return detail->data_sources.size() == 20 && detail->table->tableHeaderView(); }));
  // Two comments arrive meanwhile: page 2 now starts with two already shown.
  testkit::add_comment(api, id, kOther, "late 1");
  testkit::add_comment(api, id, kOther, "late 2");
  vl_load_vieu(*detail->table)->setState(1);
  // The next page is asked for directly instead of by scrolling. State 3, the "No more data"
  // state, then marks the end of this load.
  detail->getReplyDatas();
  ASSERT_TRUE(pump_until([&] { return vl_load_vieu(*detail->table)->state == 3; }));
  // A set drops duplicates, so the two sizes differ as soon as one comment is listed twice.
  std::set<std::string> ids;
  for (const auto& c : detail->data_sources) ids.insert(c->momentId());
  EXPECT_EQ(ids.size(), detail->data_sources.size());
  // The server now has 27, newest first, so page 2 holds positions 21 to 27: two already shown and
  // five new ones. 20 + 5 gives 25; the two late comments belong to page 1 and stay out until a
  // reload.
  EXPECT_EQ(detail->data_sources.size(), 25u);
}

TEST_F(MomentScreensTest, DeletingOwnMomentRemovesItFromFeedAndDetail) {
  const int64_t id = post(kMe, "Delete me", 1);
  // At 500 seconds it is older than the default 60 of Ava's, so hers is row 0.
  post(kOther, "Stays", 0, 500);
  openFeed();
  ASSERT_TRUE(feedLoaded(2));
  ASSERT_TRUE(driver_->tap(row(0)->value_wrte));
  advance(0.6);
  auto detail = top<VLSquareDetailController>();
  ASSERT_TRUE(detail);
  // Lets the comment page finish first, so that the deletion does not overlap with a load still
  // running.
  ASSERT_TRUE(pump_until([&] { return vl_load_vieu(*detail->table)->state == 3; }));
  ASSERT_FALSE(detail->handle_vieu->del_butn->isHidden());
  ASSERT_TRUE(driver_->tap(detail->handle_vieu->del_butn));
  ASSERT_TRUE(driver_->answerAlert("Delete"));
  advance(0.6);
  // One controller left means that the detail was popped and the feed is on top again.
  EXPECT_EQ(nav->viewControllers().size(), 1u);  // the detail left at once
  ASSERT_EQ(feed->data_sources.size(), 1u);
  EXPECT_EQ(feed->data_sources[0]->content, "Stays");
  // The screens change without waiting for the answer, so the server's side has to be polled
  // separately.
  ASSERT_TRUE(pump_until([&] { return !testkit::moment_exists(api, id); }));
}

TEST_F(MomentScreensTest, AMomentDeletedElsewhereOpensOnTheGoneState) {
  const int64_t id = post(kOther, "Soon gone", 0);
  // Removed before the detail opens, so its id is a real one that the server no longer knows.
  testkit::remove_moment(api, id);
  auto detail = std::make_shared<VLSquareDetailController>();
  detail->model->fill({{"versesId", id}, {"userId", kOther}});
  detail->need_detail = true;
  nav = VLNavigationController::build(detail);
  window_->setRootViewController(nav);
  ASSERT_TRUE(pump_until([&] { return vl_none_vieu(*detail->view()) != nullptr; }));
  // The comment page's 404 ends the footer's loading: nothing more is asked for.
  ASSERT_TRUE(pump_until([&] { return vl_load_vieu(*detail->table)->state == 3; }));
  // Neither a header nor rows may be built from the bare ids that the model was filled with.
  EXPECT_FALSE(detail->table->tableHeaderView());
  EXPECT_TRUE(detail->data_sources.empty());
}

TEST_F(MomentScreensTest, AReportIsConfirmedOnlyOnceTheServerKeptIt) {
  const int64_t kept = post(kOther, "Report me", 0);
  // The default age of 60 against 500 puts `kept` in row 0 and `gone` in row 1.
  const int64_t gone = post(kOther, "Gone before the report", 0, 500);
  openFeed();
  ASSERT_TRUE(feedLoaded(2));
  // Lists the reports that reached the server, in order, as text such as "7 by " followed by the
  // author's id. It reads the log anew on each call, so it also serves inside the polling below.
  auto reports = [&] {
    std::vector<std::string> sent;
    for (const auto& r : api.requests()) {
      if (r.path != kReportPath) continue;
      const base::Json body = base::parse_json(r.body);
      sent.push_back(body.value("versesId", "") + " by " + body.value("beReportUserId", ""));
    }
    return sent;
  };
  // A failed ASSERT inside a lambda leaves the lambda and not the test, which goes on with the
  // checks that follow; the macro also needs the lambda to return void.
  auto report = [&](size_t i) {
    ASSERT_TRUE(driver_->tap(row(i)->handle_vieu->report_butn));
    ASSERT_TRUE(driver_->answerAlert("Report"));
    advance(0.6);  // the alert's action runs once it has gone
  };
  auto toastsGone = [&] {
    advance(kVLToastSeconds);
    advance(1);  // past the fade
  };
  const std::string by = std::string(" by ") + kOther;

  // Refused: the moment was deleted after the feed showed it; the server's reason is shown.
  testkit::remove_moment(api, gone);
  // Row 1 is still there because remove_moment changed the server and not the feed already loaded.
  report(1);
  ASSERT_TRUE(
      pump_until([&] { return driver_->findByText("This moment no longer exists") != nullptr; }));
  EXPECT_FALSE(driver_->findByText(kVLReportAccepted));

  report(0);
  ASSERT_TRUE(pump_until([&] { return driver_->findByText(kVLReportAccepted) != nullptr; }));
  // The refused report is in the log too: it was sent, and the refusal came from the server and
  // not from a check on the device.
  EXPECT_EQ(reports(),
            (std::vector<std::string>{std::to_string(gone) + by, std::to_string(kept) + by}));

  // Offline: only the network sentence, and nothing goes out.
  toastsGone();
  network.set(net::NetworkStatus::kNone);
  report(0);
  // Needs no polling, because the toast is put up during the tap's own action, before any request
  // would be made.
  EXPECT_TRUE(driver_->findByText("Network Unavailable"));
  EXPECT_EQ(reports().size(), 2u);

  // While the server has not answered, nothing is claimed.
  network.set(net::NetworkStatus::kWifi);
  toastsGone();
  // The earlier confirmation must have left the screen, or the last check of this test would find
  // that old toast.
  ASSERT_FALSE(driver_->findByText(kVLReportAccepted));
  api.answer("POST", std::string(kReportPath).substr(1), testkit::ApiServer::never());
  report(0);
  // Two earlier reports plus this one. Waiting for the third makes sure that the missing toast
  // below is due to the missing answer and not to a report that was never sent.
  ASSERT_TRUE(pump_until([&] { return reports().size() == 3; }));
  advance(0);
  EXPECT_FALSE(driver_->findByText(kVLReportAccepted));
}

TEST_F(MomentScreensTest, PostingAfterTheTermsPutsTheMomentOnTopOfTheFeed) {
  // 900 seconds old, so a moment posted now has to appear above it.
  post(kOther, "Older", 0, 900);
  openFeed();
  ASSERT_TRUE(feedLoaded(1));
  ASSERT_TRUE(driver_->tap(feed->release_butn));
  advance(0.6);
  auto release = top<VLReleaseController>();
  ASSERT_TRUE(release);
  ASSERT_TRUE(release->protocollections_vieu);
  ASSERT_TRUE(driver_->tap(release->protocollections_vieu->sure_butn));
  // The tap on the popup stores the agreement; the last step of this test relies on it.
  EXPECT_EQ(VLManager::shared().getInteger(VLReleaseController::kAgreeKey), 1);
  advance(0.6);
  EXPECT_FALSE(release->protocollections_vieu);

  // Spaces only are no post.
  ASSERT_TRUE(driver_->tap(release->value_txtvieu));
  ASSERT_TRUE(driver_->type("   "));
  driver_->hideKeyboard();
  ASSERT_TRUE(driver_->tap(release->post_butn));
  EXPECT_TRUE(driver_->findByText("Please add your Description or Photos"));
  advance(3);
  ASSERT_TRUE(driver_->tap(release->value_txtvieu));
  ASSERT_TRUE(driver_->type("Fresh from the oven 🍞"));
  driver_->hideKeyboard();
  ASSERT_TRUE(driver_->tap(release->post_butn));
  // The posting screen leaves by itself once the post went through, which brings the count back to
  // the feed alone.
  ASSERT_TRUE(pump_until([&] { return nav->viewControllers().size() == 1; }));
  ASSERT_EQ(feed->data_sources.size(), 2u);
  // The three spaces typed for the refused attempt are still in the field. Blank text is refused
  // as a whole, but text with content is posted untrimmed.
  EXPECT_EQ(feed->data_sources[0]->content, "   Fresh from the oven 🍞");
  // A single moment on the server shows that the refused attempt stored nothing.
  EXPECT_EQ(testkit::moments_of(api, kMe).size(), 1u);

  // Agreed once: the next posting screen shows no popup.
  ASSERT_TRUE(driver_->tap(feed->release_butn));
  advance(0.6);
  ASSERT_TRUE(top<VLReleaseController>());
  EXPECT_FALSE(top<VLReleaseController>()->protocollections_vieu);
}

TEST_F(MomentScreensTest, CommentsScreenListsRepliesAndOpensTheirMoment) {
  const int64_t id = post(kMe, "My hike", 2);
  testkit::add_comment(api, id, kOther, "Which trail?");
  openFeed();
  ASSERT_TRUE(feedLoaded(1));
  // The badge may not exist until the count has arrived, so it is tested for null before its text
  // is read.
  ASSERT_TRUE(pump_until([&] {
    return feed->reply_butn->badge_wrte() && feed->reply_butn->badge_wrte()->text() == "1";
  }));
  ASSERT_TRUE(driver_->tap(feed->reply_butn));
  advance(0.6);
  auto comments = top<VLCommentController>();
  ASSERT_TRUE(comments);
  ASSERT_TRUE(pump_until([&] { return comments->rm_vieu->data_sources.size() == 1; }));
  comments->rm_vieu->layoutIfNeeded();
  auto cell = std::static_pointer_cast<VLReplyCell>(
      comments->rm_vieu->cellForRow(ui::IndexPath::forRow(0, 0)));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->name_wrte->text(), "Noah");
  // The mark is visible while the comment is unread; it is looked at before the tap that opens the
  // moment.
  EXPECT_FALSE(cell->cicle->isHidden());
  ASSERT_TRUE(driver_->tap(cell->value_wrte));
  advance(0.6);
  auto detail = top<VLSquareDetailController>();
  ASSERT_TRUE(detail);
  // The moment and its comments are both awaited, because either can be there without the other.
  ASSERT_TRUE(pump_until(
      [&] { return detail->table->tableHeaderView() && detail->data_sources.size() == 1; }));
  // The text shows that the whole moment was loaded, as the comments screen was left through a
  // comment and not through a feed row.
  EXPECT_EQ(detail->model->content, "My hike");
}

}  // namespace

namespace {

// Adds the member's list to the feed fixture and reuses its post() and `nav`. The inherited feed
// helpers need openFeed(), which these tests do not call.
class MemberListTest : public MomentScreensTest {
 protected:
  std::shared_ptr<VLDynamicController> openList(const std::string& user) {
    list = std::make_shared<VLDynamicController>();
    list->model = std::make_shared<VLCenterModel>();
    // The id decides which variant appears, the member's own list or someone else's, so it is set
    // before the controller goes into the window.
    list->model->setUserId(user);
    nav = VLNavigationController::build(list);
    window_->setRootViewController(nav);
    window_->layoutIfNeeded();
    return list;
  }
  std::shared_ptr<VLDynamicController> list;
};

TEST_F(MemberListTest, OwnListHasThePostingRowAndDeletesBySwipe) {
  post(kMe, "Second", 1, 100);
  // Posted second but with the smaller age, 50 against 100, so it is listed above "Second".
  const int64_t first = post(kMe, "First", 0, 50);
  post(kOther, "Not mine", 0, 10);
  openList(kMe);
  // Three rows for two moments: the posting row at index 0, then "First" and "Second". Noah's
  // moment stays out although it is the newest.
  ASSERT_TRUE(pump_until([&] { return list->data_sources.size() == 3; }));
  EXPECT_TRUE(list->data_sources[0]->vl_isToday);
  EXPECT_EQ(list->data_sources[1]->content, "First");
  // The posting row is no moment, so it must not offer deletion.
  EXPECT_FALSE(list->canEditRow(*list->table, ui::IndexPath::forRow(0, 0)));
  ASSERT_TRUE(driver_->swipeRow(*list->table, ui::IndexPath::forRow(1, 0), 120));
  advance(0.5);
  ASSERT_TRUE(driver_->findByText("Delete"));
  ASSERT_TRUE(driver_->tap(driver_->findByText("Delete")));
  advance(0.5);
  // The posting row and "Second" remain; the row goes before the server has confirmed, hence the
  // polling at the end.
  ASSERT_EQ(list->data_sources.size(), 2u);
  EXPECT_EQ(list->data_sources[1]->content, "Second");
  ASSERT_TRUE(pump_until([&] { return !testkit::moment_exists(api, first); }));
}

TEST_F(MemberListTest, AnotherMembersListShowsOnlyTheirMoments) {
  post(kOther, "Noah's trip", 3);
  post(kMe, "Mine", 0);
  openList(kOther);
  // One row for one moment: another member's list has no posting row, so index 0 is already the
  // moment.
  ASSERT_TRUE(pump_until([&] { return list->data_sources.size() == 1; }));
  EXPECT_EQ(list->data_sources[0]->content, "Noah's trip");
  // Row 0 is a real moment here, unlike in the own list; it cannot be edited because it belongs to
  // someone else.
  EXPECT_FALSE(list->canEditRow(*list->table, ui::IndexPath::forRow(0, 0)));
  EXPECT_FALSE(list->navi_item->rightBarButtonItem());
  ASSERT_TRUE(pump_until([&] { return vl_load_vieu(*list->table)->state == 3; }));
}

}  // namespace
