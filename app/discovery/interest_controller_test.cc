// The match finder over real HTTP to the API server seeded with the sandbox's members, driven
// with the touch driver on the project clock: cards dealt once a position is known, thrown or
// passed and liked with the buttons, the popup of a mutual like and its two actions, the popup
// leaving with its screen, the retries of the card list, and the unread badges.
#include "app/discovery/interest_controller.h"

#include <gtest/gtest.h>

#include "app/discovery/internal/test_env.h"
#include "app/discovery/match_result_controller.h"
#include "app/discovery/notifications.h"
#include "app/foundation/request.h"
#include "app/discovery/vfw_unread.h"
#include "app/foundation/location.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/toast.h"
#include "platform/device/location_manager.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/tab_bar_controller.h"

namespace {

using vl_discovery_test::ChatRoot;
using vl_discovery_test::kMe;

constexpr char kCards[] = "api/v6/Qvmatch/qvIndex";
constexpr char kLike[] = "api/v6/Qvuser/qvAddConcern";
constexpr char kPass[] = "api/v6/Qvmatch/qvViewed";
constexpr int64_t kNow = 1765800000;


class MatchFinder : public vl_discovery_test::DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    VLUserModel::shared()->seek = 1;
    saved_status_ = device::LocationManager::authorization_status();
    device::LocationManager::set_authorization_status(
        device::LocationAuthorizationStatus::kAuthorizedWhenInUse);
    VLLocation::shared().resetForTesting();
  }
  void TearDown() override {
    window_->setRootViewController(nullptr);
    VLLocation::shared().resetForTesting();
    device::LocationManager::set_authorization_status(saved_status_);
    DiscoveryTest::TearDown();
  }
  // The tabs as the program lays them out: Browse, Msg (a recording chat root), I-match.
  std::shared_ptr<VLInterestController> show() {
    auto screen = std::make_shared<VLInterestController>();
    chat = std::make_shared<ChatRoot>();
    nav = VLNavigationController::build<VLNavigationController>(screen);
    tabs = vl_discovery_test::matchTabs(window_, chat, nav);
    advance(0.1);
    return screen;
  }
  void locate() {
    device::Placemark place{.locality = "Lisbon", .country = "Portugal"};
    place.location.coordinate = {38.7223, -9.1393};
    VLLocation::shared().resetPlacemark(place);
    base::NotificationCenter::shared().post(kVLUpdateLocation, nullptr, base::Json());
  }
  // The card list answered (and the cards in place).
  bool dealt(VLInterestController& s, size_t requests = 1) {
    const bool ok = requested(kCards, requests) && pump_until([&] { return !s.is_getting_matchs; });
    advance(0.1);
    return ok;
  }
  std::vector<std::string> cardIds(const VLInterestController& s) {
    std::vector<std::string> out;
    for (const auto& m : s.data_sources) out.push_back(m->userId);
    return out;
  }
  // Drags the top card horizontally by `dx` points at `speed` points per second (the pan starts
  // once the finger has moved its hysteresis, which the path adds).
  void throwCard(VLInterestController& s, double dx, double speed) {
    const ui::Rect f = s.top_rect;
    const ui::Point from{f.center().x, f.minY() + f.height() / 4};
    const double lead = dx < 0 ? -12 : 12;
    driver_->pan({from, {from.x + lead, from.y}, {from.x + lead + dx, from.y}}, speed);
  }
  std::string body(const char* path, size_t i, const char* key) {
    auto r = api.requests_to(path);
    if (i >= r.size()) return "<none>";
    auto json = base::parse_json(r[i].body);
    return json.is_object() && json.contains(key) ? json[key].get<std::string>() : "<no key>";
  }
  device::LocationAuthorizationStatus saved_status_{};
  std::shared_ptr<ui::TabBarController> tabs;
  std::shared_ptr<VLNavigationController> nav;
  std::shared_ptr<ChatRoot> chat;
};

TEST_F(MatchFinder, CardsAreAskedForOnceAPositionIsKnownAndDealtThreeDeep) {
  auto screen = show();
  EXPECT_EQ(screen->navi_item->title(), std::optional<std::string>("Match Finder"));
  EXPECT_EQ(nav->tabBarItem()->title(), std::optional<std::string>("I-match"));
  // No position: nothing is asked, the spinner turns behind the empty stack.
  advance(30);
  EXPECT_EQ(api.count(kCards), 0u);
  EXPECT_TRUE(screen->ind->isAnimating());
  EXPECT_FALSE(screen->top_vieu);
  EXPECT_DOUBLE_EQ(screen->infos_vieu->alpha(), 0);

  // Three location updates while the request runs start one request.
  locate();
  locate();
  locate();
  ASSERT_TRUE(dealt(*screen));
  ASSERT_EQ(api.count(kCards), 1u);
  const auto request = api.requests_to(kCards)[0];
  EXPECT_EQ(request.param("requestLat"), "38.7223");
  EXPECT_EQ(request.param("requestLng"), "-9.1393");
  EXPECT_EQ(request.param("seek"), "1");
  ASSERT_GE(screen->data_sources.size(), 3u);
  for (const auto& m : screen->data_sources) EXPECT_EQ(m->gendr, 1) << m->userId;
  EXPECT_EQ(screen->top_vieu->model, screen->data_sources[0]);
  EXPECT_EQ(screen->mid_vieu->model, screen->data_sources[1]);
  EXPECT_EQ(screen->btom_vieu->model, screen->data_sources[2]);
  EXPECT_EQ(screen->top_vieu->frame(), screen->top_rect);
  EXPECT_EQ(screen->mid_vieu->frame(), screen->mid_rect);
  // The stack reads bottom to top, under the panel.
  auto& subs = screen->view()->subviews();
  auto at = [&](const std::shared_ptr<ui::View>& v) {
    return std::find(subs.begin(), subs.end(), v) - subs.begin();
  };
  EXPECT_LT(at(screen->btom_vieu), at(screen->mid_vieu));
  EXPECT_LT(at(screen->mid_vieu), at(screen->top_vieu));
  EXPECT_LT(at(screen->top_vieu), at(screen->infos_vieu));
  EXPECT_LT(at(screen->likee_butn), at(screen->btom_vieu));
  EXPECT_DOUBLE_EQ(screen->infos_vieu->alpha(), 1);
  EXPECT_EQ(screen->infos_vieu->name_wrte->text(), screen->data_sources[0]->userName);

  // A later answer adds only members not yet on the cards; the list being full, nothing waits.
  const auto before = cardIds(*screen);
  locate();
  ASSERT_TRUE(dealt(*screen, 2));
  EXPECT_EQ(cardIds(*screen), before);
  EXPECT_LT(screen->retryDelay(), 0);
}

TEST_F(MatchFinder, ThrowsAndButtonsLikeAndPassTheTopCard) {
  auto screen = show();
  locate();
  ASSERT_TRUE(dealt(*screen));
  struct Case {
    const char* what;
    double dx;     // design points
    double speed;  // points per second
    const char* sent;  // nullptr: the card springs back
  };
  const Case cases[] = {
      {"a slow long drag right", 60, 50, nullptr},
      {"a quick short flick", 30, 800, nullptr},
      {"a throw to the right", 60, 150, kLike},
      {"a throw to the left", -60, 150, kPass},
      {"a slow long drag left", -120, 60, nullptr},
  };
  size_t likes = 0, passes = 0;
  for (const Case& c : cases) {
    const std::string top = screen->data_sources[0]->userId;
    const size_t cards = screen->data_sources.size();
    throwCard(*screen, VLScaled(c.dx), c.speed);
    advance(0.6);
    if (!c.sent) {
      EXPECT_EQ(screen->data_sources[0]->userId, top) << c.what;
      EXPECT_EQ(screen->top_vieu->frame(), screen->top_rect) << c.what;
      EXPECT_TRUE(screen->top_vieu->transform().isIdentity()) << c.what;
      EXPECT_EQ(screen->top_vieu->anchorPoint(), (ui::Point{0.5, 0.5})) << c.what;
      continue;
    }
    (c.sent == kLike ? likes : passes) += 1;
    ASSERT_TRUE(requested(c.sent, c.sent == kLike ? likes : passes)) << c.what;
    EXPECT_EQ(body(c.sent, (c.sent == kLike ? likes : passes) - 1,
                   c.sent == kLike ? "concernUserId" : "viewUserId"),
              top)
        << c.what;
    EXPECT_EQ(screen->data_sources.size(), cards - 1) << c.what;
    EXPECT_NE(screen->data_sources[0]->userId, top) << c.what;
    EXPECT_EQ(screen->top_vieu->model, screen->data_sources[0]) << c.what;
    EXPECT_EQ(screen->top_vieu->frame(), screen->top_rect) << c.what;
  }
  ASSERT_TRUE(pump_until([&] { return api.count(kLike) == 1 && api.count(kPass) == 1; }));

  // The buttons fling the card with a rotation and bounce.
  for (auto [button, path] : {std::pair{screen->likee_butn, kLike}, std::pair{screen->unlikee_butn, kPass}}) {
    const std::string top = screen->data_sources[0]->userId;
    const size_t before = api.count(path);
    ASSERT_TRUE(driver_->tap(button));
    EXPECT_TRUE(button->layer().animationForKey("anim"));
    ASSERT_TRUE(requested(path, before + 1));
    EXPECT_EQ(body(path, before, path == kLike ? "concernUserId" : "viewUserId"), top);
    advance(0.9);
    EXPECT_NE(screen->data_sources[0]->userId, top);
    advance(0.3);  // the throttle's quiet time
  }
  EXPECT_TRUE(pump_until([&] { return api.count(kLike) == 2 && api.count(kPass) == 2; }));
  auto liked = api.requests_to(kLike);
  for (const auto& r : liked) {
    EXPECT_TRUE(api.likes(kMe, base::parse_json(r.body)["concernUserId"].get<std::string>()));
  }

  // Without network a throw springs back with the toast and sends nothing.
  network.set(net::NetworkStatus::kNone);
  const std::string top = screen->data_sources[0]->userId;
  throwCard(*screen, VLScaled(80), 400);
  advance(0.6);
  EXPECT_EQ(screen->data_sources[0]->userId, top);
  EXPECT_TRUE(driver_->findByText("Network Unavailable"));
  advance(3);  // the toast goes
  ASSERT_TRUE(driver_->tap(screen->likee_butn));
  EXPECT_TRUE(driver_->findByText("Network Unavailable"));
  EXPECT_EQ(screen->data_sources[0]->userId, top);
  EXPECT_EQ(api.count(kLike), 2u);
}

TEST_F(MatchFinder, CardsRunningShortAskForMoreAndTheLastCardFadesThePanel) {
  // Only four men are left to show.
  int left = 0;
  for (const auto& m : api.members()) {
    if (m.gender == 1 && m.userId != kMe && ++left > 4) api.add_like(kMe, m.userId, kNow);
  }
  auto screen = show();
  locate();
  ASSERT_TRUE(dealt(*screen));
  ASSERT_EQ(screen->data_sources.size(), 4u);
  // 4 → 3: no request, and a new bottom card for the third.
  ASSERT_TRUE(driver_->tap(screen->unlikee_butn));
  advance(1);
  EXPECT_EQ(api.count(kCards), 1u);
  ASSERT_TRUE(screen->btom_vieu);
  EXPECT_EQ(screen->btom_vieu->model, screen->data_sources[2]);
  // 3 → 2: no request yet (n was 3); 2 → 1 asks again.
  ASSERT_TRUE(driver_->tap(screen->unlikee_butn));
  advance(1);
  EXPECT_EQ(api.count(kCards), 1u);
  EXPECT_TRUE(screen->btom_vieu == nullptr);
  ASSERT_TRUE(pump_until([&] { return api.count(kPass) == 2; }));
  ASSERT_TRUE(driver_->tap(screen->unlikee_butn));
  ASSERT_TRUE(dealt(*screen, 2));
  advance(1);
  ASSERT_EQ(screen->data_sources.size(), 1u);  // the server has none left to add
  ASSERT_TRUE(pump_until([&] { return api.count(kPass) == 3; }));
  ASSERT_TRUE(driver_->tap(screen->unlikee_butn));
  EXPECT_DOUBLE_EQ(screen->infos_vieu->alpha(), 0);
  ASSERT_TRUE(dealt(*screen, 3));
  advance(1);
  EXPECT_TRUE(screen->data_sources.empty());
  EXPECT_TRUE(screen->top_vieu == nullptr || screen->top_vieu->isHidden());
  // An empty answer with no cards left waits 20 s before asking again.
  EXPECT_DOUBLE_EQ(screen->retryDelay(), 20);
}

TEST_F(MatchFinder, CardListRetriesOnOneTimerFirstAtThePartsIntervalsThenBackingOff) {
  api.answer("GET", kCards, testkit::ApiServer::envelope(5, "Busy"));
  auto screen = show();
  locate();
  // Failures: 5 s three times, then doubling to the cap.
  const double expected[] = {5, 5, 5, 10, 20, 40, 60, 60};
  size_t asked = 1;
  for (double delay : expected) {
    ASSERT_TRUE(dealt(*screen, asked));  // the failure applied, then 0.1 s on
    EXPECT_DOUBLE_EQ(screen->retryDelay(), delay) << "after " << asked << " failures";
    advance(delay - 0.6);
    EXPECT_EQ(api.count(kCards), asked) << "0.5 s before the retry is due";
    // The step ends on the due time itself. The retry's answer may come within the step or
    // after it; either way it is applied at this clock, so the next delay counts from here.
    advance(0.5);
    ++asked;
  }
  // A location update while a retry waits fetches at once; the waiting retry is dropped, so
  // only the new fetch's own retry follows.
  ASSERT_TRUE(dealt(*screen, asked));
  advance(30);
  locate();
  ASSERT_TRUE(dealt(*screen, ++asked));
  advance(35);
  EXPECT_EQ(api.count(kCards), asked);
  advance(30);
  ASSERT_TRUE(dealt(*screen, ++asked));
  EXPECT_EQ(api.count(kCards), asked);
  // Recovery: an empty answer waits 20 s; a screen that is gone asks nothing more.
  api.restore("GET", kCards);
  for (const auto& m : api.members()) {
    if (m.gender == 1) api.add_like(kMe, m.userId, kNow);
  }
  advance(61);
  ASSERT_TRUE(dealt(*screen, ++asked));
  EXPECT_DOUBLE_EQ(screen->retryDelay(), 20);
  ASSERT_TRUE(pump_answered([] { return true; }));
  const size_t total = api.count(kCards);
  window_->setRootViewController(nullptr);
  tabs.reset();
  nav.reset();
  std::weak_ptr<VLInterestController> gone = screen;
  screen.reset();
  EXPECT_TRUE(gone.expired());
  advance(60);
  // A request sent by the step is counted at once and reaches the server before its answer.
  EXPECT_TRUE(answered());
  ASSERT_TRUE(pump_answered([] { return true; }));
  EXPECT_EQ(api.count(kCards), total);
}

TEST_F(MatchFinder, MutualLikeShowsOnePopupWithBothPortraitsAndFindMoreClosesIt) {
  auto screen = show();
  locate();
  ASSERT_TRUE(dealt(*screen));
  const auto first = screen->data_sources[0];
  const auto second = screen->data_sources[1];
  api.add_like(first->userId, kMe, kNow);
  api.add_like(second->userId, kMe, kNow);
  ASSERT_TRUE(driver_->tap(screen->likee_butn));
  ASSERT_TRUE(pump_until([&] { return screen->match_vieu() != nullptr; }));
  auto popup = screen->match_vieu();
  EXPECT_EQ(popup->superview(), window_);
  EXPECT_EQ(popup->frame(), screen->view()->bounds());
  EXPECT_EQ(popup->model, first);
  EXPECT_EQ(popup->show_wrte->text(), "IT'S A MATCH!");
  EXPECT_EQ(popup->name_wrte->text(), "You and " + first->userName + " liked each other");
  EXPECT_DOUBLE_EQ(popup->mine_vieu->frame().x(), VLScaled(30));
  EXPECT_DOUBLE_EQ(popup->usr_vieu->frame().x(), VLScreenWidth() - VLScaled(160));
  EXPECT_TRUE(popup->hearts_vieu->layer().animationForKey("anim"));
  advance(1.3);

  // A second mutual like while it shows brings no second popup. The popup covers the screen, so
  // the like comes from code, as a throw already under way would send it.
  EXPECT_FALSE(driver_->tap(screen->likee_butn));
  screen->clickLike();
  ASSERT_TRUE(pump_answered([&] { return api.likes(kMe, second->userId); }));
  advance(0.2);
  EXPECT_EQ(screen->match_vieu(), popup);
  size_t popups = 0;
  for (const auto& v : window_->subviews()) popups += dynamic_cast<VLMatchedView*>(v.get()) != nullptr;
  EXPECT_EQ(popups, 1u);

  // "Find more matches" fades it out over 0.25 s, then it is gone.
  ASSERT_TRUE(driver_->tap(popup->find_butn));
  EXPECT_DOUBLE_EQ(popup->alpha(), 0);
  EXPECT_TRUE(popup->superview());
  advance(0.3);
  EXPECT_FALSE(popup->superview());
  EXPECT_FALSE(screen->match_vieu());
  EXPECT_TRUE(chat->opened.empty());
}

TEST_F(MatchFinder, StartChattingOpensTheChatOnTheMessageTabsRoot) {
  auto screen = show();
  locate();
  ASSERT_TRUE(dealt(*screen));
  const auto first = screen->data_sources[0];
  api.add_like(first->userId, kMe, kNow);
  ASSERT_TRUE(driver_->tap(screen->likee_butn));
  ASSERT_TRUE(pump_until([&] { return screen->match_vieu() != nullptr; }));
  advance(1.3);
  auto popup = screen->match_vieu();
  ASSERT_TRUE(driver_->tap(popup->chat_butn));
  EXPECT_EQ(chat->opened, std::vector<std::string>{first->userId});
  advance(0.3);
  EXPECT_FALSE(popup->superview());
  EXPECT_FALSE(screen->match_vieu());
}

TEST_F(MatchFinder, ThePopupLeavesTheWindowWithItsScreenAtSignOut) {
  auto screen = show();
  locate();
  ASSERT_TRUE(dealt(*screen));
  api.add_like(screen->data_sources[0]->userId, kMe, kNow);
  ASSERT_TRUE(driver_->tap(screen->likee_butn));
  ASSERT_TRUE(pump_until([&] { return screen->match_vieu() != nullptr; }));
  auto popup = screen->match_vieu();
  ASSERT_EQ(popup->superview(), window_);
  // Sign-out puts another root on the window: the tab bar and its screens go, the popup too.
  std::weak_ptr<VLInterestController> gone = screen;
  screen.reset();
  tabs.reset();
  nav.reset();
  window_->setRootViewController(
      VLNavigationController::build<VLNavigationController>(std::make_shared<VLViewController>()));
  advance(0.5);
  EXPECT_TRUE(gone.expired());
  EXPECT_FALSE(popup->superview());
}

TEST_F(MatchFinder, UnreadLikesAndMatchesShowOnTheButtonAndTheTab) {
  api.add_like("10002", kMe, kNow - 30);
  api.add_like("10004", kMe, kNow - 20);
  api.add_like("10006", kMe, kNow - 10);
  auto screen = show();
  ASSERT_TRUE(pump_until([&] { return !VLVFWUnread::shared().vl_isRequesting() &&
                                      VLVFWUnread::shared().likeUnreadCount() == 3; }));
  advance(0.1);
  EXPECT_EQ(nav->tabBarItem()->badgeValue(), std::optional<std::string>("3"));
  ASSERT_TRUE(screen->msg_butn->badge_wrte());
  EXPECT_FALSE(screen->msg_butn->badge_wrte()->isHidden());
  EXPECT_EQ(screen->msg_butn->badge_wrte()->text(), "3");
  EXPECT_EQ(VLPush::shared().ml(), 3);

  // Opening the likes screen lists "Liked me", which the server counts as seen; back on the
  // finder the counters are pulled again and the badges go.
  ASSERT_TRUE(driver_->tap(screen->msg_butn));
  advance(0.6);
  auto results = std::dynamic_pointer_cast<VLMatchResultController>(nav->topViewController());
  ASSERT_TRUE(results);
  ASSERT_TRUE(pump_until([&] { return results->lm_list->pending() == 0; }));
  advance(0.6);
  EXPECT_EQ(results->lm_vieu->data_sources.size(), 3u);
  // The results screen pulled the counters as it appeared, beside the list; a pull asked for
  // while another runs is dropped, so the finder's pull on the way back needs that one over.
  ASSERT_TRUE(pump_until([&] { return !VLVFWUnread::shared().vl_isRequesting(); }));
  nav->popViewController(false);
  advance(0.1);
  ASSERT_TRUE(pump_until([&] { return !VLVFWUnread::shared().vl_isRequesting() &&
                                      VLVFWUnread::shared().likeUnreadCount() == 0; }));
  advance(0.1);
  EXPECT_EQ(nav->tabBarItem()->badgeValue(), std::nullopt);
  EXPECT_TRUE(screen->msg_butn->badge_wrte()->isHidden());
  EXPECT_EQ(VLPush::shared().ml(), 0);
}

TEST_F(MatchFinder, ABlockedMemberLeavesTheCardsAndTheRestMoveUp) {
  auto screen = show();
  locate();
  ASSERT_TRUE(dealt(*screen));
  const auto third = screen->data_sources[2];
  const std::string middle = screen->data_sources[1]->userId;
  base::NotificationCenter::shared().post(kVLBlackUser, nullptr, base::Json(middle));
  EXPECT_EQ(screen->mid_vieu->model, third);
  for (const auto& m : screen->data_sources) EXPECT_NE(m->userId, middle);
  // The gift button with no sheet installed, or with cards gone, does nothing.
  ASSERT_TRUE(driver_->tap(screen->center_butn));
}

}  // namespace

namespace {

class MatchShots : public MatchFinder {
 protected:
  MatchShots() { with_photos = true; }
  ui::ScopedTextMeasurer pango_{std::make_shared<ui::PangoTextMeasurer>()};
  // The tab items as the program's tab bar shows them.
  void dressTabs() {
    auto navAt = [&](size_t i) {
      return std::static_pointer_cast<VLNavigationController>(tabs->viewControllers()[i]);
    };
    navAt(0)->create("Browse", "home_n", "home_s", 0);
    navAt(1)->create("Msg", "chat_n", "chat_s", 1);
    navAt(2)->create("I-match", "match_n", "match_s", 2);
  }
  bool photoOn(const std::shared_ptr<ui::ImageView>& view) {
    return pump_until([&] {
      advance(0.2);
      return view->image() && view->image() != ui::Image::named("large") &&
             view->image() != ui::Image::named("place");
    });
  }
};

TEST_F(MatchShots, FinderMidSwipeAndThePopupOnTwoScreens) {
  useProgramLook();
  VLUserModel::shared()->avatarImgThumb = api.member(kMe)->avatarImgThumb;
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    clock_.set_wall(base::WallTime(std::chrono::seconds(kNow + 60)));
    auto screen = show();
    dressTabs();
    locate();
    ASSERT_TRUE(dealt(*screen));
    api.set_profile_details(screen->data_sources[0]->userId, {{"interests", {2, 5, 9, 11, 14}}});
    // Deal again with the interests: a fresh screen reads them.
    window_->setRootViewController(nullptr);
    screen = show();
    dressTabs();
    locate();
    ASSERT_TRUE(dealt(*screen, 2));
    ASSERT_EQ(screen->data_sources[0]->vl_interests.size(), 5u);
    ASSERT_TRUE(photoOn(screen->top_vieu));
    ASSERT_TRUE(photoOn(screen->mid_vieu));
    VLVFWUnread::shared().setValuesForKeys({{"likeUnreadCount", 2}, {"matchUnreadCount", 1}});
    base::NotificationCenter::shared().post(kVLGetUnread, nullptr, base::Json());
    advance(0.5);
    shoot(std::string("match_finder_") + preset);
    EXPECT_EQ(nav->tabBarItem()->badgeValue(), std::optional<std::string>("3"));

    // A finger holding the top card 90 points to the right.
    const ui::Point from{screen->top_rect.center().x, screen->top_rect.minY() + 80};
    window_->sendTouches({{77, ui::TouchPhase::Began, from}});
    for (int i = 1; i <= 10; ++i) {
      advance(1.0 / 60);
      window_->sendTouches({{77, ui::TouchPhase::Moved, {from.x + 10.0 * i, from.y + i}}});
    }
    EXPECT_FALSE(screen->top_vieu->transform().isIdentity());
    shoot(std::string("match_finder_swipe_") + preset);
    advance(0.3);
    window_->sendTouches({{77, ui::TouchPhase::Ended, {from.x + 100, from.y + 10}}});
    advance(0.6);

    // The popup, once it has flown in.
    api.add_like(screen->data_sources[0]->userId, kMe, kNow);
    ASSERT_TRUE(driver_->tap(screen->likee_butn));
    ASSERT_TRUE(pump_until([&] { return screen->match_vieu() != nullptr; }));
    ASSERT_TRUE(photoOn(screen->match_vieu()->usr_vieu));
    ASSERT_FALSE(VLUserModel::shared()->avatarImgThumb.empty());
    ASSERT_TRUE(photoOn(screen->match_vieu()->mine_vieu));
    advance(1.3);
    shoot(std::string("match_popup_") + preset);
    ASSERT_TRUE(driver_->tap(screen->match_vieu()->find_butn));
    advance(0.3);
    window_->setRootViewController(nullptr);
  }
}

}  // namespace
