// The favourites, visitors and winks screens over real HTTP to the API server seeded with the
// sandbox's members, driven with the touch driver: both directions of each list, the switcher,
// rows opening profiles, swipe deletions online and offline, the favourite toggle of the grid
// tiles reaching the server and the other screens, and the unread counters.
#include "app/discovery/activity_screens.h"

#include <gtest/gtest.h>

#include "app/discovery/home_views.h"
#include "app/discovery/internal/test_env.h"
#include "app/discovery/notifications.h"
#include "app/profiles/profile_route.h"
#include "app/discovery/vfw_unread.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/toast.h"
#include "platform/ui/image.h"
#include "platform/ui/pango_text.h"

namespace {

using vl_discovery_test::kMe;

constexpr char kFavourMe[] = "api/v6/Qvhot/qvCollectionMe";
constexpr char kMyFavour[] = "api/v6/Qvhot/qvCollection";
constexpr char kWinkMe[] = "api/v6/Qvwink/qvWinkMe";
constexpr char kMyWink[] = "api/v6/Qvwink/qvWink";
constexpr char kViewMe[] = "api/v6/Qvhot/qvVisitors";
constexpr char kDelete[] = "api/v6/Qvhot/deleteLog";
constexpr char kUnread[] = "api/v6/Qvhot/qvMessageCount";
constexpr char kFavour[] = "api/v6/Qvuser/qvAddCollection";
constexpr char kUnfavour[] = "api/v6/Qvuser/qvCancelCollection";
constexpr int64_t kNow = 1765800000;

// The profile screen a list opened, as the profiles part would make it.
struct Opened {
  std::shared_ptr<VLCenterModel> model;
  int64_t from = -1;
};

class ActivityScreens : public vl_discovery_test::DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    VLSetProfileScreen([this](std::shared_ptr<VLCenterModel> model, int64_t from) {
      opened.push_back({model, from});
      return std::make_shared<VLViewController>();
    });
  }
  void TearDown() override {
    VLSetProfileScreen(nullptr);
    DiscoveryTest::TearDown();
  }

  // Shows the screen as the message tab would push it: on a navigation stack.
  template <class T>
  std::shared_ptr<T> show() {
    auto screen = std::make_shared<T>();
    nav = VLNavigationController::build<VLNavigationController>(
        std::make_shared<VLViewController>());
    window_->setRootViewController(nav);
    nav->pushViewController(screen, false);
    advance(0.1);
    return screen;
  }
  bool settled(VLPagedList& list) {
    const bool ok = pump_until([&] { return list.pending() == 0; });
    advance(0.6);
    return ok;
  }
  template <class List>
  std::vector<std::string> ids(const List& list) {
    std::vector<std::string> out;
    for (const auto& r : list.data_sources) out.push_back(r->userId);
    return out;
  }
  // Opens the row's trailing action with a swipe and taps "Delete".
  bool swipeDelete(ui::TableView& table, int64_t row) {
    if (!driver_->swipeRow(table, ui::IndexPath::forRow(row, 0), 90)) return false;
    advance(0.4);
    auto cell = table.cellForRow(ui::IndexPath::forRow(row, 0));
    if (!cell || cell->actionButtons().empty()) return false;
    const bool tapped = driver_->tap(cell->actionButtons().front());
    advance(0.5);
    return tapped;
  }
  std::shared_ptr<VLNavigationController> nav;
  std::vector<Opened> opened;
};

TEST_F(ActivityScreens, FavouritesListBothWaysAndTheSwitcherMovesThePager) {
  api.add_favourite("10002", kMe, kNow - 60);
  api.add_favourite(kMe, "10003", kNow - 30);
  api.add_favourite(kMe, "10004", kNow - 10);
  auto screen = show<VLFavourController>();
  ASSERT_TRUE(settled(*screen->first_list));
  ASSERT_TRUE(settled(*screen->second_list));
  for (const char* path : {kFavourMe, kMyFavour}) {
    auto r = api.requests_to(path);
    ASSERT_EQ(r.size(), 1u) << path;
    EXPECT_EQ(r[0].params, (std::vector<std::pair<std::string, std::string>>{
                               {"offset", "20"}, {"start", "1"}}));
  }
  EXPECT_EQ(ids(*screen->fm_table()), std::vector<std::string>{"10002"});
  EXPECT_EQ(ids(*screen->mf_table()), (std::vector<std::string>{"10004", "10003"}));
  // A new entry shows its dot; the list's footer says the short page was the last.
  auto cell = std::static_pointer_cast<VLViewFavourCell>(
      screen->fm_table()->cellForRow(ui::IndexPath::forRow(0, 0)));
  ASSERT_TRUE(cell);
  EXPECT_FALSE(cell->cicle->isHidden());
  EXPECT_EQ(cell->name_wrte->text(), "Jonas");
  EXPECT_EQ(vl_load_vieu(*screen->fm_table())->state, 3);

  // The switcher: "Favorited me" first; "My favorites" moves the pager by one screen width.
  EXPECT_EQ(screen->switcher->pre_butn->titleLabel()->font().size(), 15);
  ASSERT_TRUE(driver_->tap(screen->switcher->last_butn));
  advance(0.6);
  EXPECT_DOUBLE_EQ(screen->scol->contentOffset().x, 375);
  EXPECT_EQ(screen->switcher->last_butn->titleLabel()->font().size(), 15);
  EXPECT_EQ(screen->switcher->pre_butn->titleLabel()->font().size(), 13);
  EXPECT_EQ(screen->switcher->pre_butn->titleColorForState(ui::kStateNormal),
            ui::Color::rgb(0x6356F9));
  ASSERT_TRUE(driver_->tap(screen->switcher->pre_butn));
  advance(0.6);
  EXPECT_DOUBLE_EQ(screen->scol->contentOffset().x, 0);
  EXPECT_EQ(api.count(kFavourMe) + api.count(kMyFavour), 2u);  // nothing reloads

  // A row opens the member's profile with from-code 3 and loses its dot.
  ASSERT_TRUE(driver_->tap(cell));
  advance(0.5);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].model->userId, "10002");
  EXPECT_EQ(opened[0].from, 3);
  EXPECT_FALSE(screen->fm_table()->data_sources[0]->notVisit);
  // Favourite rows cannot be swiped away.
  EXPECT_FALSE(screen->fm_table()->canEditRow(*screen->fm_table(), ui::IndexPath::forRow(0, 0)));

  // Seen on the server: the other member's "Favorited me" now lists this member too.
  api.add_favourite("10003", kMe, kNow);
  screen->first_list->refresh();
  ASSERT_TRUE(settled(*screen->first_list));
  EXPECT_EQ(ids(*screen->fm_table()), (std::vector<std::string>{"10003", "10002"}));
  EXPECT_FALSE(screen->fm_table()->data_sources[1]->notVisit);
}

TEST_F(ActivityScreens, FavouriteToggleOnATileReachesTheServerEveryTileAndTheFavouritesList) {
  api.add_favourite(kMe, "10003", kNow);
  auto screen = show<VLFavourController>();
  ASSERT_TRUE(settled(*screen->second_list));
  ASSERT_EQ(ids(*screen->mf_table()), std::vector<std::string>{"10003"});

  // The Active grid over the screen, and the Nearby grid that lists the same member.
  auto active = ui::make<VLHomeView>(ui::Rect{0, 64, 375, 603});
  auto nearby = ui::make<VLHomeView>(ui::Rect{0, 64, 375, 603});
  auto feed = [](const std::shared_ptr<VLHomeView>& grid, const std::string& url) {
    std::weak_ptr<VLHomeView> weak = grid;
    return VLPagedList::attach(grid, {.url = url,
                                      .verb = VLPagedList::Verb::kPostJson,
                                      .apply = [weak](const base::Json& items, bool) {
                                        if (auto g = weak.lock())
                                          g->data_sources = VLHomeModel::parser(items);
                                      }});
  };
  auto a_list = feed(active, VLURL::actives());
  auto n_list = feed(nearby, VLURL::nearbys());
  window_->addSubview(active);
  a_list->refresh();
  n_list->refresh();
  ASSERT_TRUE(settled(*a_list));
  ASSERT_TRUE(settled(*n_list));
  auto tile_of = [](VLHomeView& grid, const std::string& id) -> std::shared_ptr<VLHomeCell> {
    for (auto& c : grid.visibleCells()) {
      auto tile = std::static_pointer_cast<VLHomeCell>(c);
      if (tile->model && tile->model->userId == id) return tile;
    }
    return nullptr;
  };
  auto tile = tile_of(*active, "10003");
  auto other = tile_of(*nearby, "10003");
  ASSERT_TRUE(tile);
  ASSERT_TRUE(other);
  EXPECT_TRUE(tile->favour_butn->isSelected());  // the server's isCollection
  EXPECT_TRUE(other->favour_butn->isSelected());

  // Off: a DELETE, both grids' tiles and records follow, "My favorites" drops the member.
  ASSERT_TRUE(driver_->tap(tile->favour_butn));
  EXPECT_FALSE(tile->favour_butn->isSelected());
  EXPECT_FALSE(other->favour_butn->isSelected());
  EXPECT_FALSE(other->model->isCollection);
  EXPECT_TRUE(screen->mf_table()->data_sources.empty());
  // A second tap within 0.25 s is ignored.
  driver_->tap(tile->favour_butn);
  ASSERT_TRUE(requested(kUnfavour, 1));
  EXPECT_EQ(api.requests_to(kUnfavour)[0].json(), (base::Json{{"collectionUserId", "10003"}}));
  ASSERT_TRUE(pump_until([&] { return !api.is_favourite(kMe, "10003"); }));
  EXPECT_EQ(api.count(kFavour), 0u);

  // On again: a POST; the list shows the member from its next refresh on.
  advance(0.3);
  ASSERT_TRUE(driver_->tap(tile->favour_butn));
  EXPECT_TRUE(other->favour_butn->isSelected());
  ASSERT_TRUE(requested(kFavour, 1));
  ASSERT_TRUE(pump_until([&] { return api.is_favourite(kMe, "10003"); }));
  EXPECT_TRUE(screen->mf_table()->data_sources.empty());
  screen->second_list->refresh();
  ASSERT_TRUE(settled(*screen->second_list));
  EXPECT_EQ(ids(*screen->mf_table()), std::vector<std::string>{"10003"});

  // Offline nothing is sent and nothing changes.
  network.set(net::NetworkStatus::kNone);
  advance(0.3);
  ASSERT_TRUE(driver_->tap(tile->favour_butn));
  EXPECT_TRUE(tile->favour_butn->isSelected());
  EXPECT_TRUE(driver_->findByText("Network Unavailable"));
  advance(1);
  EXPECT_EQ(api.count(kUnfavour), 1u);
  active->removeFromSuperview();
}

TEST_F(ActivityScreens, WinksBothWaysOpenTheCounterpartAndSwipeDeletesOnlineNotOffline) {
  api.add_wink("10005", kMe, "Hi there, love your photos!", kNow - 100);
  api.add_wink(kMe, "10006", "Coffee sometime?", kNow - 50);
  api.add_wink(kMe, "10007", "Nice smile", kNow - 20);
  auto screen = show<VLWinksController>();
  ASSERT_TRUE(settled(*screen->first_list));
  ASSERT_TRUE(settled(*screen->second_list));
  EXPECT_EQ(api.count(kWinkMe), 1u);
  EXPECT_EQ(api.count(kMyWink), 1u);
  ASSERT_EQ(ids(*screen->wm_table()), std::vector<std::string>{"10005"});
  ASSERT_EQ(ids(*screen->mw_table()), (std::vector<std::string>{"10007", "10006"}));
  auto wink = std::static_pointer_cast<VLWinkCell>(
      screen->wm_table()->cellForRow(ui::IndexPath::forRow(0, 0)));
  ASSERT_TRUE(wink);
  EXPECT_EQ(wink->value_wrte->text(), "Hi there, love your photos!");

  // Either list opens the other member's profile with from-code 2, never the member's own.
  ASSERT_TRUE(driver_->tap(wink));
  advance(0.5);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].model->userId, "10005");
  EXPECT_EQ(opened[0].from, 2);
  nav->popViewController(false);
  advance(0.5);

  ASSERT_TRUE(driver_->tap(screen->switcher->last_butn));
  advance(0.6);
  // Offline: the toast, the row stays, nothing is sent.
  network.set(net::NetworkStatus::kNone);
  ASSERT_TRUE(swipeDelete(*screen->mw_table(), 1));
  EXPECT_TRUE(driver_->findByText("Network Unavailable"));
  EXPECT_EQ(screen->mw_table()->data_sources.size(), 2u);
  EXPECT_EQ(screen->mw_table()->numberOfRows(0), 2);
  EXPECT_EQ(api.count(kDelete), 0u);
  // Online: the row goes at once and the server hides the wink from this member only.
  network.set(net::NetworkStatus::kWifi);
  advance(3);
  ASSERT_TRUE(swipeDelete(*screen->mw_table(), 1));
  EXPECT_EQ(ids(*screen->mw_table()), std::vector<std::string>{"10007"});
  ASSERT_TRUE(requested(kDelete, 1));
  EXPECT_EQ(api.requests_to(kDelete)[0].json(), (base::Json{{"uid", "10006"}, {"type", "wink"}}));
  screen->second_list->refresh();
  ASSERT_TRUE(settled(*screen->second_list));
  EXPECT_EQ(ids(*screen->mw_table()), std::vector<std::string>{"10007"});
  // Deleting the last row shows the empty state of "I winked". Its request is waited for here:
  // the next one goes on another connection and could reach the server first.
  ASSERT_TRUE(swipeDelete(*screen->mw_table(), 0));
  ASSERT_TRUE(vl_none_vieu(*screen->mw_table()));
  EXPECT_EQ(vl_none_vieu(*screen->mw_table())->image_vieu->image(), ui::Image::named("none_wink"));
  ASSERT_TRUE(requested(kDelete, 2));
  EXPECT_EQ(api.requests_to(kDelete)[1].json(), (base::Json{{"uid", "10007"}, {"type", "wink"}}));

  // A received wink deletes with "winkedMe" and its sender's id.
  screen = show<VLWinksController>();
  ASSERT_TRUE(settled(*screen->first_list));
  ASSERT_TRUE(swipeDelete(*screen->wm_table(), 0));
  ASSERT_TRUE(requested(kDelete, 3));
  EXPECT_EQ(api.requests_to(kDelete)[2].json(),
            (base::Json{{"uid", "10005"}, {"type", "winkedMe"}}));
  ASSERT_TRUE(vl_none_vieu(*screen->wm_table()));
  ASSERT_TRUE(pump_until(answered));  // the server has done the deletion

  // The sender of the deleted wink still sees it among the winks sent.
  auto sender = std::make_shared<VLUserModel>();
  sender->userId = "10005";
  sender->token = api.sign_in("10005");
  VLUserModel::resetModel(sender);
  base::Json sent;
  VLRequest::shared().get(VLURL::myWinkList(), base::ParamMap{{"offset", 20}, {"start", 1}}, false,
                          [&](const base::Json& r) { sent = r; }, nullptr, nullptr);
  ASSERT_TRUE(pump_until([&] { return sent.is_array(); }));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["toUserId"], kMe);
}

TEST_F(ActivityScreens, BlockingAMemberDropsItsRowsFromBothWinkLists) {
  api.add_wink("10008", kMe, "Hello", kNow - 10);
  api.add_wink("10009", kMe, "Hey", kNow - 5);
  api.add_wink(kMe, "10008", "Hi back", kNow);
  auto screen = show<VLWinksController>();
  ASSERT_TRUE(settled(*screen->first_list));
  ASSERT_TRUE(settled(*screen->second_list));
  base::NotificationCenter::shared().post(kVLBlackUser, nullptr, "10008");
  EXPECT_EQ(ids(*screen->wm_table()), std::vector<std::string>{"10009"});
  EXPECT_TRUE(screen->mw_table()->data_sources.empty());
  EXPECT_EQ(screen->wm_table()->numberOfRows(0), 1);
  EXPECT_FALSE(vl_none_vieu(*screen->mw_table()));  // a block shows no empty state
}

TEST_F(ActivityScreens, VisitorsListVisitCountsDeletesAndTheUnreadCounters) {
  api.add_visit("10010", kMe, kNow - 300, 3);
  api.add_visit("10011", kMe, kNow - 100, 1);
  api.add_wink("10012", kMe, "Hi", kNow);
  api.add_favourite("10013", kMe, kNow);
  // The counters before the list was opened.
  int announced = 0;
  auto token = base::NotificationCenter::shared().add_observer(
      kVLGetUnread, [&](const base::Notification&) { ++announced; });
  VLVFWUnread::shared().pullUnread();
  VLVFWUnread::shared().pullUnread();  // dropped while the first runs
  ASSERT_TRUE(pump_until([&] { return announced == 1 && !VLVFWUnread::shared().vl_isRequesting(); }));
  EXPECT_EQ(api.count(kUnread), 1u);
  EXPECT_EQ(VLVFWUnread::shared().visitUnreadCount(), 2);
  EXPECT_EQ(VLVFWUnread::shared().winkUnreadCount(), 1);
  EXPECT_EQ(VLVFWUnread::shared().collectionUnreadCount(), 1);
  EXPECT_EQ(VLVFWUnread::shared().getTotal(), 4);

  auto screen = show<VLViewMeController>();
  ASSERT_TRUE(settled(*screen->list));
  auto r = api.requests_to(kViewMe);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].params, (std::vector<std::pair<std::string, std::string>>{{"offset", "20"},
                                                                           {"start", "1"}}));
  ASSERT_EQ(ids(*screen->table), (std::vector<std::string>{"10011", "10010"}));
  auto cell = std::static_pointer_cast<VLViewFavourCell>(
      screen->table->cellForRow(ui::IndexPath::forRow(1, 0)));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->count_wrte->text(), "Visited times: 3");
  EXPECT_FALSE(cell->count_wrte->isHidden());
  // The date stands above the count.
  EXPECT_DOUBLE_EQ(cell->date_wrte->frame().maxY(), cell->contentView()->bounds().height() / 2);

  // Listing marked the visits seen: the next pull counts none of them.
  VLVFWUnread::shared().pullUnread();
  ASSERT_TRUE(pump_until([&] { return announced == 2; }));
  EXPECT_EQ(VLVFWUnread::shared().visitUnreadCount(), 0);
  EXPECT_EQ(VLVFWUnread::shared().winkUnreadCount(), 1);

  // The row opens the profile with from-code 0.
  ASSERT_TRUE(driver_->tap(cell));
  advance(0.5);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].model->userId, "10010");
  EXPECT_EQ(opened[0].from, 0);
  // Offline deletion keeps the row; online it goes, with the visitor's id.
  screen = show<VLViewMeController>();
  ASSERT_TRUE(settled(*screen->list));
  network.set(net::NetworkStatus::kNone);
  ASSERT_TRUE(swipeDelete(*screen->table, 0));
  EXPECT_EQ(screen->table->data_sources.size(), 2u);
  EXPECT_EQ(api.count(kDelete), 0u);
  network.set(net::NetworkStatus::kWifi);
  advance(3);
  ASSERT_TRUE(swipeDelete(*screen->table, 0));
  ASSERT_TRUE(requested(kDelete, 1));
  EXPECT_EQ(api.requests_to(kDelete)[0].json(),
            (base::Json{{"type", "viewedMe"}, {"uid", "10011"}}));
  EXPECT_FALSE(vl_none_vieu(*screen->table));
  ASSERT_TRUE(swipeDelete(*screen->table, 0));
  ASSERT_TRUE(vl_none_vieu(*screen->table));
  EXPECT_EQ(vl_none_vieu(*screen->table)->image_vieu->image(), ui::Image::named("none_visitor"));
  ASSERT_TRUE(requested(kDelete, 2));
  screen->list->refresh();
  ASSERT_TRUE(settled(*screen->list));
  EXPECT_TRUE(screen->table->data_sources.empty());

  // Signed out, the counters are nobody's.
  VLUserModel::resetModel(std::make_shared<VLUserModel>());
  EXPECT_EQ(VLVFWUnread::shared().winkUnreadCount(), 0);
  EXPECT_EQ(VLVFWUnread::shared().getTotal(), 0);
  VLVFWUnread::shared().pullUnread();
  advance(0.1);
  EXPECT_FALSE(VLVFWUnread::shared().vl_isRequesting());
  EXPECT_EQ(api.count(kUnread), 2u);
}

TEST_F(ActivityScreens, UnreadCountersNeverGoBelowZeroAndAMissingKeyKeepsItsValue) {
  api.script("GET", kUnread,
             {testkit::ApiServer::ok({{"winkUnreadCount", 2}, {"giftUnreadCount", 4},
                                      {"likeUnreadCount", 5}, {"matchUnreadCount", 6},
                                      {"visitUnreadCount", 1}, {"collectionUnreadCount", 3}}),
              testkit::ApiServer::ok({{"winkUnreadCount", -3}, {"likeUnreadCount", -3}}),
              testkit::ApiServer::envelope(5, "Busy")});
  auto& unread = VLVFWUnread::shared();
  for (int pull = 1; pull <= 3; ++pull) {
    unread.pullUnread();
    ASSERT_TRUE(pump_until([&] { return api.count(kUnread) == static_cast<size_t>(pull) &&
                                        !unread.vl_isRequesting(); }));
    if (pull == 1) {
      EXPECT_EQ(unread.getTotal(), 10);
    }
  }
  EXPECT_EQ(unread.winkUnreadCount(), 0);
  EXPECT_EQ(unread.likeUnreadCount(), 0);
  EXPECT_EQ(unread.giftUnreadCount(), 4);  // missing from the second answer
  EXPECT_EQ(unread.matchUnreadCount(), 6);
}

// ---- screenshots ----

class ActivityShots : public ActivityScreens {
 protected:
  ActivityShots() { with_photos = true; }
  ui::ScopedTextMeasurer pango_{std::make_shared<ui::PangoTextMeasurer>()};

  // Waits until every visible row shows its member's photo, not the placeholder.
  template <class List>
  bool photosIn(List& table) {
    return pump_until([&] {
      advance(0.2);
      for (auto& c : table.visibleCells()) {
        auto cell = std::static_pointer_cast<VLVFWCell>(c);
        auto img = cell->avatar->image();
        if (!img || img == ui::Image::named("male_av") || img == ui::Image::named("female_av"))
          return false;
      }
      return true;
    });
  }
  void seedActivity() {
    const char* ids[] = {"10002", "10003", "10004", "10005", "10006", "10007", "10008"};
    for (int i = 0; i < 7; ++i) {
      api.add_visit(ids[i], kMe, kNow - 3600 * i, i % 3);
      api.add_wink(ids[i], kMe, i % 2 ? "Coffee this weekend?" : "Hi! Love your smile", kNow - 900 * i);
      api.add_favourite(ids[i], kMe, kNow - 600 * i);
      if (i % 2) api.set_member_extras(ids[i], 3, 3);
    }
    api.add_wink(kMe, "10009", "Hello from the harbour", kNow - 30);
    api.add_favourite(kMe, "10010", kNow - 40);
  }
};

TEST_F(ActivityShots, EachListOnTwoScreens) {
  seedActivity();
  useProgramLook();
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                         {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    window_->setBackgroundColor(ui::Color::rgb(0x161934));
    clock_.set_wall(base::WallTime(std::chrono::seconds(kNow + 120)));
    {
      auto screen = show<VLViewMeController>();
      ASSERT_TRUE(settled(*screen->list));
      ASSERT_TRUE(photosIn(*screen->table));
      shoot(std::string("visitors_") + preset);
    }
    {
      auto screen = show<VLFavourController>();
      ASSERT_TRUE(settled(*screen->first_list));
      ASSERT_TRUE(photosIn(*screen->fm_table()));
      shoot(std::string("favourites_") + preset);
    }
    {
      auto screen = show<VLWinksController>();
      ASSERT_TRUE(settled(*screen->first_list));
      ASSERT_TRUE(settled(*screen->second_list));
      ASSERT_TRUE(photosIn(*screen->wm_table()));
      shoot(std::string("winks_") + preset);
      ASSERT_TRUE(driver_->tap(screen->switcher->last_butn));
      advance(0.6);
      ASSERT_TRUE(photosIn(*screen->mw_table()));
      shoot(std::string("winks_sent_") + preset);
    }
    window_->setRootViewController(nullptr);
  }
}

}  // namespace
