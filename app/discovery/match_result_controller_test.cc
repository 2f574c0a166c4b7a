// The likes and matches screen over real HTTP to the seeded API server, driven with the touch
// driver: the three lists both ways with their paging and badges, rows opening profiles with
// their from-codes, swipe deletions telling the server, and the like back that shows the match
// popup only when the server says the like is mutual.
#include "app/discovery/match_result_controller.h"

#include <gtest/gtest.h>

#include <set>

#include "app/discovery/internal/test_env.h"
#include "app/discovery/notifications.h"
#include "app/discovery/vfw_unread.h"
#include "app/profiles/profile_route.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/tab_bar_controller.h"

namespace {

using vl_discovery_test::ChatRoot;
using vl_discovery_test::kMe;

constexpr char kLikeMe[] = "api/v6/Qvhot/qvLikeMe";
constexpr char kMyLike[] = "api/v6/Qvhot/qvLike";
constexpr char kMatched[] = "api/v6/Qvhot/qvMatched";
constexpr char kLike[] = "api/v6/Qvuser/qvAddConcern";
constexpr char kDelRecord[] = "api/v6/Qvhot/deleteLog";
constexpr char kDelMatch[] = "api/v6/Qvmatch/qvDeleteMatch";
constexpr int64_t kNow = 1765800000;

struct Opened {
  std::string id;
  int64_t from = -1;
};

class MatchResults : public vl_discovery_test::DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    VLSetProfileScreen([this](std::shared_ptr<VLCenterModel> model, int64_t from) {
      opened.push_back({model->userId, from});
      return std::make_shared<VLViewController>();
    });
  }
  void TearDown() override {
    window_->setRootViewController(nullptr);
    VLSetProfileScreen(nullptr);
    DiscoveryTest::TearDown();
  }
  // The screen pushed on the "I-match" tab, with a recording chat root on the message tab.
  std::shared_ptr<VLMatchResultController> show() {
    auto screen = std::make_shared<VLMatchResultController>();
    chat = std::make_shared<ChatRoot>();
    nav =
        VLNavigationController::build<VLNavigationController>(std::make_shared<VLViewController>());
    tabs = vl_discovery_test::matchTabs(window_, chat, nav);
    advance(0.1);
    nav->pushViewController(screen, false);
    advance(0.1);
    return screen;
  }
  bool settled(VLPagedList& list) {
    const bool ok = pump_until([&] { return list.pending() == 0; });
    advance(0.6);
    return ok;
  }
  bool unreadSettled() {
    const bool ok = pump_until([] { return !VLVFWUnread::shared().vl_isRequesting(); });
    advance(0.1);
    return ok;
  }
  static std::vector<std::string> ids(const VLMatchResultView& list) {
    std::vector<std::string> out;
    for (const auto& r : list.data_sources) out.push_back(r->userId);
    return out;
  }
  std::shared_ptr<VLMatchResultCell> row(VLMatchResultView& list, int64_t i) {
    list.layoutIfNeeded();
    return std::static_pointer_cast<VLMatchResultCell>(
        list.cellForRow(ui::IndexPath::forRow(i, 0)));
  }
  bool swipeDelete(ui::TableView& table, int64_t i) {
    if (!driver_->swipeRow(table, ui::IndexPath::forRow(i, 0), 90)) return false;
    advance(0.4);
    auto cell = table.cellForRow(ui::IndexPath::forRow(i, 0));
    if (!cell || cell->actionButtons().empty()) return false;
    const bool tapped = driver_->tap(cell->actionButtons().front());
    advance(0.5);
    return tapped;
  }
  base::Json lastBody(const char* path) {
    auto r = api.requests_to(path);
    return r.empty() ? base::Json() : base::parse_json(r.back().body);
  }
  std::shared_ptr<ui::TabBarController> tabs;
  std::shared_ptr<VLNavigationController> nav;
  std::shared_ptr<ChatRoot> chat;
  std::vector<Opened> opened;
};

TEST_F(MatchResults, ThreeListsBothWaysWithBadgesDotsAndFromCodes) {
  api.add_like("10002", kMe, kNow - 300);
  api.add_like("10004", kMe, kNow - 200);
  api.add_like(kMe, "10006", kNow - 100);
  api.add_like(kMe, "10004", kNow - 50);  // a match with 10004
  api.set_member_extras("10002", 0, 3);
  auto screen = show();
  EXPECT_EQ(screen->navi_item->title(), std::optional<std::string>("Match Finder"));
  ASSERT_TRUE(settled(*screen->lm_list));
  // Only "Liked me" is built at first; it asked for page 1 with 20 rows.
  EXPECT_FALSE(screen->ml_vieu);
  EXPECT_FALSE(screen->m_vieu);
  auto r = api.requests_to(kLikeMe);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].params,
            (std::vector<std::pair<std::string, std::string>>{{"offset", "20"}, {"start", "1"}}));
  EXPECT_EQ(ids(*screen->lm_vieu), (std::vector<std::string>{"10004", "10002"}));
  EXPECT_EQ(vl_load_vieu(*screen->lm_vieu)->state, 3);
  // Badges follow the counters: 3 unread likes and no unread match.
  ASSERT_TRUE(unreadSettled());
  VLVFWUnread::shared().setValuesForKeys({{"likeUnreadCount", 3}, {"matchUnreadCount", 0}});
  base::NotificationCenter::shared().post(kVLGetUnread, nullptr, base::Json());
  ASSERT_TRUE(screen->likeMe_butn->badge_wrte());
  EXPECT_FALSE(screen->likeMe_butn->badge_wrte()->isHidden());
  EXPECT_EQ(screen->likeMe_butn->badge_wrte()->text(), "3");
  EXPECT_TRUE(!screen->match_butn->badge_wrte() || screen->match_butn->badge_wrte()->isHidden());
  EXPECT_FALSE(screen->mylikee_butn->badge_wrte());

  // Rows: dot on new entries, heart only here, selected for the one liked back, verified badge.
  auto matched = row(*screen->lm_vieu, 0);
  auto liker = row(*screen->lm_vieu, 1);
  ASSERT_TRUE(matched && liker);
  EXPECT_FALSE(matched->cicle->isHidden());
  EXPECT_FALSE(matched->like_btn->isHidden());
  EXPECT_TRUE(matched->like_btn->isSelected());
  EXPECT_FALSE(liker->like_btn->isSelected());
  EXPECT_FALSE(liker->ver_iv->isHidden());
  EXPECT_TRUE(matched->ver_iv->isHidden());
  EXPECT_DOUBLE_EQ(liker->sexes_vieu->frame().minX(), liker->name_wrte->frame().maxX());

  // A row opens the profile with from-code 1 and loses its dot.
  ASSERT_TRUE(driver_->tap(liker->avatar));
  advance(0.6);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].id, "10002");
  EXPECT_EQ(opened[0].from, VLMatchResultController::kFromLikedMe);
  nav->popViewController(false);
  advance(0.5);
  EXPECT_TRUE(row(*screen->lm_vieu, 1)->cicle->isHidden());

  // "I liked": built once, no header, no heart, no from-code.
  ASSERT_TRUE(driver_->tap(screen->mylikee_butn));
  ASSERT_TRUE(driver_->tap(screen->mylikee_butn));
  ASSERT_TRUE(pump_until([&] { return screen->ml_pending() == 0; }));
  advance(0.6);
  EXPECT_EQ(api.count(kMyLike), 1u);
  EXPECT_DOUBLE_EQ(screen->scol->contentOffset().x, VLScreenWidth());
  EXPECT_EQ(screen->mylikee_butn->titleColorForState(ui::kStateNormal), ui::Color::white());
  EXPECT_EQ(screen->likeMe_butn->titleColorForState(ui::kStateNormal), ui::Color::rgb(0x5454B5));
  EXPECT_EQ(ids(*screen->ml_vieu), (std::vector<std::string>{"10004", "10006"}));
  EXPECT_FALSE(vl_refresh_vieu(*screen->ml_vieu));
  EXPECT_TRUE(row(*screen->ml_vieu, 0)->like_btn->isHidden());
  ASSERT_TRUE(driver_->tap(row(*screen->ml_vieu, 1)->avatar));
  advance(0.6);
  EXPECT_EQ(opened.back().from, -1);
  nav->popViewController(false);
  advance(0.5);

  // "Matched": the match, from-code 4.
  ASSERT_TRUE(driver_->tap(screen->match_butn));
  ASSERT_TRUE(settled(*screen->m_list));
  EXPECT_EQ(api.count(kMatched), 1u);
  EXPECT_EQ(ids(*screen->m_vieu), std::vector<std::string>{"10004"});
  EXPECT_TRUE(row(*screen->m_vieu, 0)->like_btn->isHidden());
  ASSERT_TRUE(driver_->tap(row(*screen->m_vieu, 0)->avatar));
  advance(0.6);
  EXPECT_EQ(opened.back().id, "10004");
  EXPECT_EQ(opened.back().from, VLMatchResultController::kFromMatched);
  // A pull still running from the last return (asked before "Matched" was seen) would drop the
  // one the return below asks for, and its counters would still hold the unseen match.
  ASSERT_TRUE(unreadSettled());
  nav->popViewController(false);
  advance(0.5);

  // Coming back pulls the counters from the server: every list was seen, the badges go.
  ASSERT_TRUE(unreadSettled());
  EXPECT_EQ(VLVFWUnread::shared().likeUnreadCount(), 0);
  EXPECT_TRUE(screen->likeMe_butn->badge_wrte()->isHidden());
  EXPECT_TRUE(!screen->match_butn->badge_wrte() || screen->match_butn->badge_wrte()->isHidden());
}

TEST_F(MatchResults, FullPagesLoadMoreAndARefreshStartsAgain) {
  int n = 0;
  for (const auto& m : api.members()) {
    if (m.userId != kMe && n < 23) api.add_like(m.userId, kMe, kNow - 10 * ++n);
  }
  auto screen = show();
  ASSERT_TRUE(settled(*screen->lm_list));
  EXPECT_EQ(screen->lm_vieu->data_sources.size(), 20u);
  EXPECT_EQ(vl_load_vieu(*screen->lm_vieu)->state, 0);
  screen->lm_list->loadMore();
  ASSERT_TRUE(settled(*screen->lm_list));
  EXPECT_EQ(api.requests_to(kLikeMe).back().param("start"), "2");
  EXPECT_EQ(screen->lm_vieu->data_sources.size(), 23u);
  EXPECT_EQ(vl_load_vieu(*screen->lm_vieu)->state, 3);
  screen->lm_list->refresh();
  ASSERT_TRUE(settled(*screen->lm_list));
  EXPECT_EQ(api.requests_to(kLikeMe).back().param("start"), "1");
  EXPECT_EQ(screen->lm_vieu->data_sources.size(), 20u);
  EXPECT_EQ(screen->lm_list->start(), 2);
}

TEST_F(MatchResults, SwipeDeletionsTellTheServerTheirWayAndTheLastShowsTheEmptyState) {
  api.add_like("10002", kMe, kNow - 300);
  api.add_like("10006", kMe, kNow - 250);
  api.add_like(kMe, "10008", kNow - 200);
  api.add_like(kMe, "10010", kNow - 150);
  api.add_like("10010", kMe, kNow - 100);  // a match with 10010
  auto screen = show();
  ASSERT_TRUE(settled(*screen->lm_list));
  ASSERT_EQ(ids(*screen->lm_vieu), (std::vector<std::string>{"10010", "10006", "10002"}));

  // "Liked me": a POST to delRecord with "likedMe"; one of several shows no empty state.
  ASSERT_TRUE(swipeDelete(*screen->lm_vieu, 2));
  ASSERT_TRUE(requested(kDelRecord, 1));
  EXPECT_EQ(lastBody(kDelRecord), (base::Json{{"uid", "10002"}, {"type", "likedMe"}}));
  EXPECT_EQ(ids(*screen->lm_vieu), (std::vector<std::string>{"10010", "10006"}));
  EXPECT_FALSE(vl_none_vieu(*screen->lm_vieu));

  // "I liked": "like"; deleting the last row shows empty state 6, whose action loads page 1.
  ASSERT_TRUE(driver_->tap(screen->mylikee_butn));
  ASSERT_TRUE(pump_until([&] { return screen->ml_pending() == 0; }));
  advance(0.6);
  ASSERT_EQ(ids(*screen->ml_vieu), (std::vector<std::string>{"10010", "10008"}));
  ASSERT_TRUE(swipeDelete(*screen->ml_vieu, 1));
  ASSERT_TRUE(swipeDelete(*screen->ml_vieu, 0));
  ASSERT_TRUE(requested(kDelRecord, 3));
  std::set<std::string> sent;
  for (const auto& r : api.requests_to(kDelRecord)) sent.insert(base::parse_json(r.body).dump());
  EXPECT_EQ(sent, (std::set<std::string>{R"({"type":"likedMe","uid":"10002"})",
                                         R"({"type":"like","uid":"10008"})",
                                         R"({"type":"like","uid":"10010"})"}));
  auto none = vl_none_vieu(*screen->ml_vieu);
  ASSERT_TRUE(none);
  api.add_like(kMe, "10012", kNow);
  ASSERT_TRUE(none->handle_butn && driver_->tap(none->handle_butn));
  ASSERT_TRUE(pump_until([&] { return screen->ml_pending() == 0; }));
  advance(0.6);
  EXPECT_EQ(api.requests_to(kMyLike).back().param("start"), "1");
  EXPECT_EQ(ids(*screen->ml_vieu), std::vector<std::string>{"10012"});

  // "Matched": a DELETE to delMatch with "matchUserId"; the server keeps it hidden.
  ASSERT_TRUE(driver_->tap(screen->match_butn));
  ASSERT_TRUE(settled(*screen->m_list));
  ASSERT_EQ(ids(*screen->m_vieu), std::vector<std::string>{"10010"});
  ASSERT_TRUE(swipeDelete(*screen->m_vieu, 0));
  ASSERT_TRUE(requested(kDelMatch, 1));
  EXPECT_EQ(api.requests_to(kDelMatch)[0].method, "DELETE");
  EXPECT_EQ(lastBody(kDelMatch), (base::Json{{"matchUserId", "10010"}}));
  auto empty = vl_none_vieu(*screen->m_vieu);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->handle_butn && !empty->handle_butn->isHidden());  // no action
  screen->m_list->refresh();
  ASSERT_TRUE(settled(*screen->m_list));
  EXPECT_TRUE(screen->m_vieu->data_sources.empty());
}

TEST_F(MatchResults, LikeBackShowsThePopupOnlyWhenThePairIsConfirmed) {
  api.add_like("10002", kMe, kNow - 300);
  api.add_like("10006", kMe, kNow - 200);
  auto screen = show();
  ASSERT_TRUE(settled(*screen->lm_list));
  ASSERT_EQ(ids(*screen->lm_vieu), (std::vector<std::string>{"10006", "10002"}));

  // Offline: the toast, nothing sent, the heart stays empty.
  network.set(net::NetworkStatus::kNone);
  ASSERT_TRUE(driver_->tap(row(*screen->lm_vieu, 0)->like_btn));
  EXPECT_TRUE(driver_->findByText("Network Unavailable"));
  EXPECT_EQ(api.count(kLike), 0u);
  EXPECT_FALSE(row(*screen->lm_vieu, 0)->like_btn->isSelected());
  network.set(net::NetworkStatus::kWifi);
  advance(3);

  // A refused like leaves the row as it was and shows the server's message.
  api.answer("POST", kLike, testkit::ApiServer::envelope(5, "Try again later"));
  ASSERT_TRUE(driver_->tap(row(*screen->lm_vieu, 0)->like_btn));
  ASSERT_TRUE(requested(kLike, 1));
  ASSERT_TRUE(pump_until([&] { return !screen->lm_vieu->isLiking("10006"); }));
  advance(0.1);
  EXPECT_FALSE(screen->lm_vieu->data_sources[0]->isLike);
  EXPECT_FALSE(row(*screen->lm_vieu, 0)->like_btn->isSelected());
  EXPECT_FALSE(screen->match_vieu());
  EXPECT_TRUE(driver_->findByText("Try again later"));
  advance(3);

  // An answer without "pair" selects the heart but shows no popup.
  api.answer("POST", kLike, testkit::ApiServer::ok(base::Json::object()));
  ASSERT_TRUE(driver_->tap(row(*screen->lm_vieu, 0)->like_btn));
  ASSERT_TRUE(pump_until([&] { return screen->lm_vieu->data_sources[0]->isLike; }));
  advance(0.1);
  EXPECT_TRUE(row(*screen->lm_vieu, 0)->like_btn->isSelected());
  EXPECT_FALSE(screen->match_vieu());
  // A second tap on a selected heart sends nothing.
  ASSERT_TRUE(driver_->tap(row(*screen->lm_vieu, 0)->like_btn));
  EXPECT_EQ(api.count(kLike), 2u);

  // The server's own answer: the pair, and the popup with the member.
  api.restore("POST", kLike);
  ASSERT_TRUE(driver_->tap(row(*screen->lm_vieu, 1)->like_btn));
  ASSERT_TRUE(pump_until([&] { return screen->match_vieu() != nullptr; }));
  EXPECT_TRUE(api.likes(kMe, "10002"));
  auto popup = screen->match_vieu();
  EXPECT_EQ(popup->like, screen->lm_vieu->data_sources[1]);
  EXPECT_EQ(popup->name_wrte->text(), "You and " + popup->like->userName + " liked each other");
  EXPECT_EQ(popup->superview(), window_);
  advance(1.3);
  // "Start chatting" opens the chat on the message tab's root and closes the popup.
  ASSERT_TRUE(driver_->tap(popup->chat_butn));
  EXPECT_EQ(chat->opened, std::vector<std::string>{"10002"});
  advance(0.3);
  EXPECT_FALSE(popup->superview());
  EXPECT_FALSE(screen->match_vieu());
}

TEST_F(MatchResults, ThePopupLeavesWithTheScreen) {
  api.add_like("10002", kMe, kNow - 300);
  auto screen = show();
  ASSERT_TRUE(settled(*screen->lm_list));
  ASSERT_TRUE(driver_->tap(row(*screen->lm_vieu, 0)->like_btn));
  ASSERT_TRUE(pump_until([&] { return screen->match_vieu() != nullptr; }));
  auto popup = screen->match_vieu();
  std::weak_ptr<VLMatchResultController> gone = screen;
  screen.reset();
  nav->popViewController(false);
  advance(0.5);
  EXPECT_TRUE(gone.expired());
  EXPECT_FALSE(popup->superview());
}

}  // namespace

namespace {

class MatchResultShots : public MatchResults {
 protected:
  MatchResultShots() { with_photos = true; }
  ui::ScopedTextMeasurer pango_{std::make_shared<ui::PangoTextMeasurer>()};
  bool photos(VLMatchResultView& list) {
    return pump_until([&] {
      advance(0.2);
      for (int64_t i = 0; i < static_cast<int64_t>(list.data_sources.size()) && i < 6; ++i) {
        auto cell = row(list, i);
        auto img = cell ? cell->avatar->image() : nullptr;
        if (!img || img == ui::Image::named("place")) return false;
      }
      return true;
    });
  }
};

TEST_F(MatchResultShots, TheListsOnTwoScreens) {
  useProgramLook();
  const char* likers[] = {"10002", "10004", "10006", "10008", "10010"};
  for (int i = 0; i < 5; ++i) api.add_like(likers[i], kMe, kNow - 3600 * (i + 1));
  api.add_like(kMe, "10004", kNow - 60);
  api.add_like(kMe, "10012", kNow - 120);
  api.set_member_extras("10006", 0, 3);
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    clock_.set_wall(base::WallTime(std::chrono::seconds(kNow + 60)));
    auto screen = show();
    ASSERT_TRUE(settled(*screen->lm_list));
    ASSERT_TRUE(unreadSettled());
    VLVFWUnread::shared().setValuesForKeys({{"likeUnreadCount", 3}, {"matchUnreadCount", 1}});
    base::NotificationCenter::shared().post(kVLGetUnread, nullptr, base::Json());
    ASSERT_TRUE(photos(*screen->lm_vieu));
    shoot(std::string("match_liked_me_") + preset);
    ASSERT_TRUE(driver_->tap(screen->mylikee_butn));
    ASSERT_TRUE(pump_until([&] { return screen->ml_pending() == 0; }));
    ASSERT_TRUE(photos(*screen->ml_vieu));
    shoot(std::string("match_i_liked_") + preset);
    ASSERT_TRUE(driver_->tap(screen->match_butn));
    ASSERT_TRUE(settled(*screen->m_list));
    ASSERT_TRUE(photos(*screen->m_vieu));
    shoot(std::string("match_matched_") + preset);
    window_->setRootViewController(nullptr);
  }
}

}  // namespace

namespace {

// A liker whose place fills the row: on "Liked me" her name and place end before the heart
// (their text cut with "…"), on "I liked", without the heart, before the time.
TEST_F(MatchResultShots, ALongPlaceAndNameStayClearOfTheHeartAndTheTime) {
  useProgramLook();
  api.add_member({.userId = "20001",
                  .userName = "Maximiliana Oyelaran-Whitfield",
                  .city = "Santa Cruz de Tenerife",
                  .state = "Canary Islands",
                  .country = "Spain",
                  .age = 31,
                  .gender = 2});
  api.add_like("20001", kMe, kNow - 600);
  api.add_like(kMe, "20001", kNow - 300);
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    SCOPED_TRACE(preset);
    useScreen(s);
    clock_.set_wall(base::WallTime(std::chrono::seconds(kNow + 60)));
    auto screen = show();
    ASSERT_TRUE(settled(*screen->lm_list));
    auto liked_me = row(*screen->lm_vieu, 0);
    ASSERT_TRUE(liked_me);
    ASSERT_EQ(liked_me->model->userId, "20001");
    ASSERT_FALSE(liked_me->like_btn->isHidden());
    const ui::Rect heart = liked_me->like_btn->frame();
    for (const auto& view : std::vector<std::shared_ptr<ui::View>>{
             liked_me->addr_wrte, liked_me->name_wrte, liked_me->sexes_vieu}) {
      EXPECT_LE(view->frame().maxX(), heart.minX()) << view->frame().maxX();
    }
    EXPECT_LE(liked_me->ver_iv->frame().maxX(), heart.minX());
    EXPECT_EQ(liked_me->addr_wrte->text(), "Santa Cruz de Tenerife, Canary Islands, Spain");
    shoot(std::string("match_long_place_") + preset);

    ASSERT_TRUE(driver_->tap(screen->mylikee_butn));
    ASSERT_TRUE(pump_until([&] { return screen->ml_pending() == 0; }));
    advance(0.6);
    auto liked = row(*screen->ml_vieu, 0);
    ASSERT_TRUE(liked);
    ASSERT_TRUE(liked->like_btn->isHidden());
    EXPECT_LE(liked->addr_wrte->frame().maxX(), liked->time_wrte->frame().minX());
    // Without the heart the place has the room up to the time.
    EXPECT_GT(liked->addr_wrte->frame().maxX(), heart.maxX());
    window_->setRootViewController(nullptr);
  }
}

}  // namespace
