// The browse tab's screen over real HTTP to the API server seeded with the sandbox's members,
// driven with the touch driver: the Active grid at load, pages built on first choice and kept,
// Nearby waiting for a position (or asking for location when it is denied) and ordered by
// distance along a location track, the filter screen narrowing a grid, the highlights strip with
// its retries on the manual clock and its list screen, profiles opened from tiles, blocked
// members leaving the grids, scroll-to-top from the tab bar; screenshots on two screens.
#include "app/discovery/home_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "app/discovery/filter_controller.h"
#include "app/discovery/internal/test_env.h"
#include "app/discovery/notifications.h"
#include "app/discovery/rec_views.h"
#include "app/foundation/location.h"
#include "app/profiles/profile_route.h"
#include "app/ui/lable.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/none_view.h"
#include "app/ui/refresh_view.h"
#include "app/ui/text_input.h"
#include "app/ui/toast.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/image.h"
#include "platform/ui/pango_text.h"

namespace {

using vl_discovery_test::kMe;

constexpr char kActives[] = "api/v6/Qvhome/qvIndex";
constexpr char kNearbys[] = "api/v6/Qvhome/qvLocal";
constexpr char kHistory[] = "api/v6/Qvhot/qvView";
constexpr char kHighlights[] = "api/v6/Qvhome/qvHighLight";
constexpr int64_t kNow = 1765800000;

class HomeScreen : public vl_discovery_test::DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    saved_status_ = device::LocationManager::authorization_status();
    VLLocation::shared().resetForTesting();
    VLSetProfileScreen([this](std::shared_ptr<VLCenterModel> model, int64_t from) {
      opened.push_back(model->userId);
      froms.push_back(from);
      return std::make_shared<VLViewController>();
    });
  }
  void TearDown() override {
    window_->setRootViewController(nullptr);
    VLSetProfileScreen(nullptr);
    VLLocation::shared().resetForTesting();
    device::LocationManager::set_authorization_status(saved_status_);
    DiscoveryTest::TearDown();
  }
  std::shared_ptr<VLHomeController> show() {
    auto home = std::make_shared<VLHomeController>();
    nav = VLNavigationController::build<VLNavigationController>(home);
    window_->setRootViewController(nav);
    advance(0.1);
    return home;
  }
  // The Active grid's first page in and the highlights strip shown, its slide over.
  bool ready(VLHomeController& home) {
    const bool ok =
        settled(*home.a_list) && pump_until([&] { return !home.rec_vieu->data_sources.empty(); });
    advance(0.4);
    return ok;
  }
  bool settled(VLPagedList& list) {
    const bool ok = pump_until([&] { return list.pending() == 0; });
    advance(0.6);
    return ok;
  }
  void locate(double lat, double lng) {
    device::Placemark place{.locality = "Lisbon", .country = "Portugal"};
    place.location.coordinate = {lat, lng};
    VLLocation::shared().resetPlacemark(place);
    base::NotificationCenter::shared().post(kVLUpdateLocation, nullptr, base::Json());
  }
  device::LocationAuthorizationStatus saved_status_{};
  std::shared_ptr<VLNavigationController> nav;
  std::vector<std::string> opened;
  std::vector<int64_t> froms;
};

TEST_F(HomeScreen, ActiveLoadsAtOncePagesAreBuiltOnFirstChoiceAndKept) {
  for (int i = 0; i < 3; ++i) api.add_visit(kMe, std::to_string(10020 + i), kNow - 100 * i);
  auto home = std::make_shared<VLHomeController>();
  nav = VLNavigationController::build<VLNavigationController>(home);
  window_->setRootViewController(nav);
  // Before any answer: the strip is hidden and the header sits where the strip would.
  EXPECT_TRUE(home->navi_bar->isHidden());
  EXPECT_DOUBLE_EQ(home->rec_vieu->alpha(), 0);
  EXPECT_DOUBLE_EQ(home->home_item->frame().y(), VLNavigationHeight() - 30);
  EXPECT_DOUBLE_EQ(home->home_item->frame().y(), home->rec_vieu->frame().y());
  EXPECT_DOUBLE_EQ(home->scol->frame().y(), home->home_item->frame().maxY() + VLScaled(5));
  EXPECT_DOUBLE_EQ(home->scol->frame().maxY(), VLScreenHeight() - VLBottomInset() - 49);
  EXPECT_FALSE(home->scol->isScrollEnabled());
  ASSERT_TRUE(home->a_list);
  EXPECT_FALSE(home->n_vieu);
  EXPECT_FALSE(home->h_vieu);
  ASSERT_TRUE(ready(*home));
  EXPECT_DOUBLE_EQ(home->home_item->frame().y(), home->rec_vieu->frame().maxY() + VLScaled(5));
  ASSERT_EQ(home->a_vieu->data_sources.size(), 20u);
  EXPECT_EQ(home->a_vieu->data_sources[0]->userId, "10002");

  ASSERT_TRUE(driver_->tap(home->home_item->history_butn));
  advance(0.4);
  EXPECT_DOUBLE_EQ(home->scol->contentOffset().x, 2 * VLScreenWidth());
  ASSERT_TRUE(home->h_list);
  ASSERT_TRUE(settled(*home->h_list));
  ASSERT_EQ(home->h_vieu->data_sources.size(), 3u);
  EXPECT_EQ(home->h_vieu->data_sources[0]->userId, "10020");
  EXPECT_DOUBLE_EQ(home->h_vieu->frame().x(), 2 * home->scol->bounds().width());

  // A tile of the history opens the profile with no from-code.
  auto cell = home->h_vieu->cellForItem(ui::IndexPath::forItem(0, 0));
  ASSERT_TRUE(cell);
  ASSERT_TRUE(driver_->tap(cell));
  advance(0.6);
  ASSERT_EQ(opened, std::vector<std::string>{"10020"});
  EXPECT_EQ(froms, std::vector<int64_t>{-1});
  nav->popViewController(false);
  advance(0.1);

  // Back on Active: the grid is kept, nothing is asked again.
  ASSERT_TRUE(driver_->tap(home->home_item->active_butn));
  advance(0.4);
  EXPECT_DOUBLE_EQ(home->scol->contentOffset().x, 0);
  EXPECT_EQ(api.count(kActives), 1u);
  EXPECT_EQ(api.count(kHistory), 1u);
  EXPECT_EQ(home->grids().size(), 2u);

  // Scroll to top brings every built grid back, the page shown stays.
  home->a_vieu->setContentOffset({0, 300});
  home->h_vieu->setContentOffset({0, 100});
  home->scrolToTop();
  advance(1);
  EXPECT_DOUBLE_EQ(home->a_vieu->contentOffset().y, 0);
  EXPECT_DOUBLE_EQ(home->h_vieu->contentOffset().y, 0);
  EXPECT_DOUBLE_EQ(home->scol->contentOffset().x, 0);

  // A blocked member leaves the grids that hold it.
  base::NotificationCenter::shared().post(kVLBlackUser, nullptr, base::Json("10020"));
  advance(0.1);
  EXPECT_EQ(home->h_vieu->data_sources.size(), 2u);
  EXPECT_EQ(home->a_vieu->data_sources.size(), 19u);
  for (const auto& m : home->a_vieu->data_sources) EXPECT_NE(m->userId, "10020");
}

TEST_F(HomeScreen, NearbyWaitsForTheFirstFixThenSendsThatPosition) {
  device::LocationManager::set_authorization_status(
      device::LocationAuthorizationStatus::kAuthorizedWhenInUse);
  auto home = show();
  ASSERT_TRUE(ready(*home));
  ASSERT_TRUE(driver_->tap(home->home_item->nearby_butn));
  advance(0.4);
  ASSERT_TRUE(home->n_vieu);
  EXPECT_DOUBLE_EQ(home->scol->contentOffset().x, VLScreenWidth());
  // No position yet: nothing made up is sent.
  EXPECT_FALSE(home->n_list);
  // A while on the clock, then every request sent meanwhile answered: none was for the grid.
  advance(5);
  ASSERT_TRUE(pump_answered([] { return true; }));
  EXPECT_EQ(api.count(kNearbys), 0u);
  EXPECT_FALSE(driver_->visibleAlert());

  locate(38.7223, -9.1393);
  ASSERT_TRUE(home->n_list);
  ASSERT_TRUE(settled(*home->n_list));
  auto sent = api.requests_to(kNearbys);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_DOUBLE_EQ(sent[0].json()["requestLat"].get<double>(), 38.7223);
  EXPECT_DOUBLE_EQ(sent[0].json()["requestLng"].get<double>(), -9.1393);
  EXPECT_EQ(sent[0].json()["start"], 1);
  EXPECT_EQ(home->n_vieu->data_sources.size(), 20u);
  // A grid with records is left alone by a new position.
  locate(38.8, -9.2);
  advance(0.5);
  ASSERT_TRUE(pump_answered([] { return true; }));
  EXPECT_EQ(api.count(kNearbys), 1u);
}

TEST_F(HomeScreen, NearbyWithLocationDeniedAsksForItAndSendsNothing) {
  device::LocationManager::set_authorization_status(device::LocationAuthorizationStatus::kDenied);
  auto home = show();
  ASSERT_TRUE(ready(*home));
  ASSERT_TRUE(driver_->tap(home->home_item->nearby_butn));
  advance(0.5);
  auto alert = driver_->visibleAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Location Service is disabled");
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.5);
  EXPECT_FALSE(home->n_list);
  EXPECT_EQ(api.count(kNearbys), 0u);
  // The grid says what is missing, the position, not members.
  auto none = vl_none_vieu(*home->n_vieu);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->title_wrte->text(), "Location unavailable");
  EXPECT_FALSE(driver_->findByText("No members to show"));

  // Pulled while still denied: asked again.
  ASSERT_TRUE(driver_->drag(*home->n_vieu, {0, 120}, 300, true));
  advance(1.0);
  ASSERT_TRUE(driver_->visibleAlert());
  EXPECT_EQ(driver_->visibleAlert()->title(), "Location Service is disabled");
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.6);
  EXPECT_EQ(api.count(kNearbys), 0u);
  EXPECT_EQ(vl_refresh_vieu(*home->n_vieu)->state, 0);

  // Allowed in the settings meanwhile, with a position: the next pull loads the grid.
  device::LocationManager::set_authorization_status(
      device::LocationAuthorizationStatus::kAuthorizedWhenInUse);
  device::Placemark place{.locality = "Lisbon", .country = "Portugal"};
  place.location.coordinate = {38.72, -9.14};
  VLLocation::shared().resetPlacemark(place);
  ASSERT_TRUE(driver_->drag(*home->n_vieu, {0, 120}, 300, true));
  advance(1.0);
  ASSERT_TRUE(home->n_list);
  ASSERT_TRUE(requested(kNearbys, 1));
  ASSERT_TRUE(settled(*home->n_list));
  EXPECT_FALSE(driver_->visibleAlert());
  EXPECT_FALSE(home->n_vieu->data_sources.empty());
  EXPECT_FALSE(vl_none_vieu(*home->n_vieu));
}

class HomeShots : public HomeScreen {
 protected:
  HomeShots() { with_photos = true; }
  ui::ScopedTextMeasurer pango_{std::make_shared<ui::PangoTextMeasurer>()};
  // Every visible tile of the collection shows its member's photo, not the placeholder.
  template <class Cell = VLGridCell>
  bool photosIn(ui::CollectionView& grid) {
    return pump_until([&] {
      advance(0.2);
      for (auto& c : grid.visibleCells()) {
        auto img = std::static_pointer_cast<Cell>(c)->mainpic_vieu->image();
        if (!img || img == ui::Image::named("place")) return false;
      }
      return true;
    });
  }
};

TEST_F(HomeShots, BrowseTabOnTwoScreens) {
  for (int i = 0; i < 6; ++i) api.add_visit(kMe, std::to_string(10030 + i), kNow - 900 * i);
  useProgramLook();
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                        {"notched", ui::Screen::notched375()}};
  for (const auto& [preset, s] : presets) {
    useScreen(s);
    clock_.set_wall(base::WallTime(std::chrono::seconds(kNow + 60)));
    auto home = show();
    ASSERT_TRUE(ready(*home));
    ASSERT_TRUE(photosIn(*home->a_vieu));
    ASSERT_TRUE(photosIn<VLRecCell>(*home->rec_vieu->collections_vieu));
    shoot(std::string("browse_active_") + preset);

    // Scrolled down first, so that the filtered grid shows it starts at its top again.
    ASSERT_TRUE(driver_->drag(*home->a_vieu, {0, -VLScreenHeight() / 2}, 600, true));
    advance(1.0);
    ASSERT_TRUE(settled(*home->a_list));
    ASSERT_TRUE(driver_->tap(home->a_filter_butn));
    advance(0.6);
    auto filter = std::dynamic_pointer_cast<VLFilterController>(nav->topViewController());
    ASSERT_TRUE(filter);
    shoot(std::string("browse_filter_") + preset);
    ASSERT_TRUE(driver_->tap(filter->table->cellForRow({0, VLFilterController::kHeight})));
    advance(0.5);
    shoot(std::string("browse_filter_height_") + preset);
    driver_->tapAt({VLScreenWidth() / 2, 100});
    advance(0.5);
    ASSERT_TRUE(driver_->tap(filter->table->cellForRow({0, VLFilterController::kMarital})));
    advance(0.5);
    shoot(std::string("browse_filter_marital_") + preset);
    driver_->tapAt({VLScreenWidth() / 2, 100});
    advance(0.5);
    // Men only, applied: the grid after the filter.
    ASSERT_TRUE(driver_->tap(filter->table->cellForRow({0, VLFilterController::kSex})));
    advance(0.4);
    ASSERT_TRUE(driver_->tap(filter->multy_vieu->table_vieu->cellForRow({0, 0})));
    ASSERT_TRUE(driver_->tap(filter->multy_vieu->accessory->sure_butn));
    advance(0.4);
    ASSERT_TRUE(driver_->tap(filter->filter_butn));
    advance(0.6);
    ASSERT_EQ(nav->topViewController(), home);
    ASSERT_TRUE(pump_until([&] { return home->a_list->pending() == 0; }));
    advance(1.0);
    ASSERT_TRUE(photosIn(*home->a_vieu));
    EXPECT_FALSE(home->a_vieu->visibleCells().empty());
    EXPECT_DOUBLE_EQ(home->a_vieu->contentOffset().y, 0);
    shoot(std::string("browse_filtered_") + preset);

    ASSERT_TRUE(driver_->tap(home->rec_vieu->more_butn));
    advance(0.6);
    auto list = std::dynamic_pointer_cast<VLRecommendController>(nav->topViewController());
    ASSERT_TRUE(list);
    ASSERT_TRUE(settled(*list->list));
    ASSERT_TRUE(photosIn<VLRecommendCell>(*list->collections_vieu));
    shoot(std::string("browse_highlights_") + preset);
    nav->popViewController(false);
    advance(0.2);

    ASSERT_TRUE(driver_->tap(home->home_item->history_butn));
    ASSERT_TRUE(settled(*home->h_list));
    ASSERT_TRUE(photosIn(*home->h_vieu));
    shoot(std::string("browse_history_") + preset);
    window_->setRootViewController(nullptr);
  }
}

}  // namespace

namespace {

// The seed's members by id, with their traits.
std::map<std::string, testkit::ApiSeedMember> seedById() {
  std::map<std::string, testkit::ApiSeedMember> out;
  auto seed = testkit::read_seed(vl_discovery_test::source_dir() / "testkit/sandbox/seed.json");
  if (seed.ok()) {
    for (auto& m : *seed) out[m.member.userId] = m;
  }
  return out;
}

double km(double lat1, double lng1, double lat2, double lng2) {
  constexpr double r = 3.14159265358979323846 / 180;
  const double h =
      std::pow(std::sin((lat2 - lat1) * r / 2), 2) +
      std::cos(lat1 * r) * std::cos(lat2 * r) * std::pow(std::sin((lng2 - lng1) * r / 2), 2);
  return 2 * 6371 * std::asin(std::sqrt(h));
}

}  // namespace

TEST_F(HomeScreen, FilterScreenNarrowsTheActiveGridByTouch) {
  auto home = show();
  ASSERT_TRUE(ready(*home));
  ASSERT_TRUE(home->a_filter_butn);
  ASSERT_TRUE(driver_->tap(home->a_filter_butn));
  advance(0.6);
  auto filter = std::dynamic_pointer_cast<VLFilterController>(nav->topViewController());
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->valueText(VLFilterController::kAge), "18~99");
  EXPECT_EQ(filter->valueText(VLFilterController::kSex), "Man, Woman");

  // "Filter" at once changes nothing: no new request.
  ASSERT_TRUE(driver_->tap(filter->filter_butn));
  advance(0.6);
  EXPECT_EQ(nav->topViewController(), home);
  EXPECT_EQ(api.count(kActives), 1u);

  ASSERT_TRUE(driver_->tap(home->a_filter_butn));
  advance(0.6);
  filter = std::dynamic_pointer_cast<VLFilterController>(nav->topViewController());
  ASSERT_TRUE(filter);
  // Men only: the checklist's first row, confirmed.
  ASSERT_TRUE(driver_->tap(filter->table->cellForRow({0, VLFilterController::kSex})));
  advance(0.4);
  ASSERT_TRUE(filter->multy_vieu);
  ASSERT_TRUE(driver_->tap(filter->multy_vieu->table_vieu->cellForRow({0, 0})));
  ASSERT_TRUE(driver_->tap(filter->multy_vieu->accessory->sure_butn));
  advance(0.4);
  EXPECT_FALSE(filter->multy_vieu);
  EXPECT_EQ(filter->valueText(VLFilterController::kSex), "Man");
  // Ages 25 to 36: the left wheel on 25, the right one on the eleventh age after it.
  ASSERT_TRUE(driver_->tap(filter->table->cellForRow({0, VLFilterController::kAge})));
  advance(0.4);
  ASSERT_TRUE(filter->therange_vieu);
  EXPECT_EQ(filter->therange_vieu->picker->selectedRow(0), 0);
  EXPECT_EQ(filter->therange_vieu->picker->selectedRow(1), 80);
  filter->therange_vieu->picker->userSelect(7, 0);
  filter->therange_vieu->picker->userSelect(10, 1);
  ASSERT_TRUE(driver_->tap(filter->therange_vieu->accessory->sure_butn));
  advance(0.4);
  EXPECT_EQ(filter->valueText(VLFilterController::kAge), "25~36");
  // A sheet closed by a tap above it keeps the value.
  ASSERT_TRUE(driver_->tap(filter->table->cellForRow({0, VLFilterController::kMarital})));
  advance(0.4);
  ASSERT_TRUE(filter->multy_vieu);
  ASSERT_TRUE(driver_->tap(filter->multy_vieu->table_vieu->cellForRow({0, 1})));
  driver_->tapAt({VLScreenWidth() / 2, 100});
  advance(0.4);
  EXPECT_FALSE(filter->multy_vieu);
  EXPECT_EQ(filter->modelCopy().marital(), VLFilterModel::kAllMaritals);

  ASSERT_TRUE(driver_->tap(filter->filter_butn));
  advance(0.6);
  EXPECT_EQ(nav->topViewController(), home);
  ASSERT_TRUE(requested(kActives, 2));
  ASSERT_TRUE(settled(*home->a_list));
  const auto body = api.requests_to(kActives)[1].json();
  EXPECT_EQ(body["seek"], base::Json::parse("[1]"));
  EXPECT_EQ(body["minAge"], 25);
  EXPECT_EQ(body["maxAge"], 36);
  EXPECT_EQ(body["maritalStatus"], base::Json::parse("[1,2,3,4]"));
  EXPECT_EQ(body["start"], 1);
  ASSERT_FALSE(home->a_vieu->data_sources.empty());
  for (const auto& m : home->a_vieu->data_sources) {
    EXPECT_EQ(m->gendr, 1) << m->userId;
    EXPECT_GE(m->age, 25) << m->userId;
    EXPECT_LE(m->age, 36) << m->userId;
  }

  // Leaving with the back button keeps the grid's filter; the screen reopens on it.
  ASSERT_TRUE(driver_->tap(home->a_filter_butn));
  advance(0.6);
  filter = std::dynamic_pointer_cast<VLFilterController>(nav->topViewController());
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->valueText(VLFilterController::kAge), "25~36");
  ASSERT_TRUE(driver_->tap(filter->table->cellForRow({0, VLFilterController::kSex})));
  advance(0.4);
  ASSERT_TRUE(driver_->tap(filter->multy_vieu->table_vieu->cellForRow({0, 1})));
  ASSERT_TRUE(driver_->tap(filter->multy_vieu->accessory->sure_butn));
  advance(0.4);
  EXPECT_EQ(filter->valueText(VLFilterController::kSex), "Man, Woman");
  ASSERT_TRUE(driver_->tap(filter->navi_item->leftBarButtonItem()->view()));
  advance(0.6);
  EXPECT_EQ(nav->topViewController(), home);
  EXPECT_EQ(home->a_filter.sex(), 1);
  EXPECT_EQ(api.count(kActives), 2u);
}

TEST_F(HomeScreen, AGridScrolledDownShowsItsShorterFilteredListFromItsTop) {
  auto home = show();
  ASSERT_TRUE(ready(*home));
  auto& grid = *home->a_vieu;
  // Down the first page by touch, as far as it goes.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(driver_->drag(grid, {0, -VLScreenHeight() / 2}, 600, true));
    advance(1.0);
    ASSERT_TRUE(settled(*home->a_list));
  }
  const double scrolled = grid.contentOffset().y;
  ASSERT_GT(scrolled, VLScreenHeight() / 2);

  // Men of 25 to 36 only: a shorter list than the page above.
  const size_t asked = api.count(kActives);
  ASSERT_TRUE(driver_->tap(home->a_filter_butn));
  advance(0.6);
  auto filter = std::dynamic_pointer_cast<VLFilterController>(nav->topViewController());
  ASSERT_TRUE(filter);
  ASSERT_TRUE(driver_->tap(filter->table->cellForRow({0, VLFilterController::kSex})));
  advance(0.4);
  ASSERT_TRUE(driver_->tap(filter->multy_vieu->table_vieu->cellForRow({0, 0})));
  ASSERT_TRUE(driver_->tap(filter->multy_vieu->accessory->sure_butn));
  advance(0.4);
  ASSERT_TRUE(driver_->tap(filter->table->cellForRow({0, VLFilterController::kAge})));
  advance(0.4);
  filter->therange_vieu->picker->userSelect(7, 0);
  filter->therange_vieu->picker->userSelect(10, 1);
  ASSERT_TRUE(driver_->tap(filter->therange_vieu->accessory->sure_butn));
  advance(0.4);
  ASSERT_TRUE(driver_->tap(filter->filter_butn));
  advance(0.6);
  ASSERT_EQ(nav->topViewController(), home);
  ASSERT_TRUE(requested(kActives, asked + 1));
  ASSERT_TRUE(settled(*home->a_list));
  advance(1.0);
  ASSERT_FALSE(home->a_vieu->data_sources.empty());
  window_->layoutIfNeeded();
  // The case that went blank: the new content ends above where the grid stood.
  ASSERT_LT(grid.contentSize().height, scrolled + grid.bounds().height());
  // The filtered list shows from its first tiles, not the blank beyond them.
  EXPECT_DOUBLE_EQ(grid.contentOffset().y, 0);
  EXPECT_FALSE(grid.visibleCells().empty());
  const ui::Rect seen{grid.contentOffset(), grid.bounds().size};
  bool any = false;
  for (const auto& cell : grid.visibleCells()) any = any || seen.intersects(cell->frame());
  EXPECT_TRUE(any);
}

TEST_F(HomeScreen, NearbyFollowsALocationTrackOrderedByDistance) {
  const auto seed = seedById();
  ASSERT_EQ(seed.size(), 60u);
  device::LocationManager::set_authorization_status(
      device::LocationAuthorizationStatus::kAuthorizedWhenInUse);
  auto home = show();
  ASSERT_TRUE(ready(*home));
  ASSERT_TRUE(driver_->tap(home->home_item->nearby_butn));
  advance(0.4);
  const struct {
    double lat, lng;
    const char* nearest_city;
  } track[] = {{38.7223, -9.1393, "Lisbon"}, {34.70, 135.49, "Osaka"}, {-33.87, 151.21, "Sydney"}};
  size_t loads = 0;
  for (const auto& stop : track) {
    locate(stop.lat, stop.lng);
    if (loads > 0) {
      // A grid with records stays as it is until the member pulls it down.
      advance(0.3);
      EXPECT_EQ(api.count(kNearbys), loads);
      ASSERT_TRUE(driver_->drag(*home->n_vieu, {0, 150}, 300, true));
    }
    ++loads;
    ASSERT_TRUE(home->n_list);
    // The pulled header starts its reload on the project clock.
    ASSERT_TRUE(pump_until([&] {
      advance(0.05);
      auto sent = api.requests_to(kNearbys);
      return !sent.empty() && sent.back().json()["requestLat"] == stop.lat;
    }));
    ASSERT_TRUE(settled(*home->n_list));
    const auto& rows = home->n_vieu->data_sources;
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front()->city, stop.nearest_city);
    double last = 0;
    for (const auto& m : rows) {
      const auto& t = seed.at(m->userId).traits;
      ASSERT_TRUE(t) << m->userId;
      const double d = km(stop.lat, stop.lng, t->lat, t->lng);
      EXPECT_GE(d + 1e-6, last) << m->userId << " near " << stop.nearest_city;
      last = d;
    }
  }
}

TEST_F(HomeScreen, HighlightsRetryAfterFailuresOnTheClockAndBackOff) {
  api.script("GET", kHighlights,
             {testkit::ApiServer::envelope(testkit::ApiServer::kCodeBadParameters, "Busy")});
  auto home = show();
  const double strip_y = home->rec_vieu->frame().y();
  EXPECT_DOUBLE_EQ(home->home_item->frame().y(), strip_y);
  EXPECT_DOUBLE_EQ(home->rec_vieu->alpha(), 0);
  ASSERT_TRUE(pump_until([&] { return home->rec_failures() == 1; }));
  ASSERT_EQ(api.count(kHighlights), 1u);
  const auto sent = api.requests_to(kHighlights)[0];
  EXPECT_EQ(sent.param("seek"), "1");  // seek 0 and gender 0: women's highlights are men
  EXPECT_EQ(sent.param("start"), "1");
  EXPECT_EQ(sent.param("offset"), "20");
  // Three more at 5 s each, then the waits double.
  const double waits[] = {5, 5, 5, 10, 20};
  int failures = 1;
  for (double wait : waits) {
    advance(wait - 0.2);
    ASSERT_TRUE(pump_answered([] { return true; }));  // an early retry would have been sent
    EXPECT_EQ(api.count(kHighlights), static_cast<size_t>(failures)) << "after " << wait;
    if (failures == 5) api.restore("GET", kHighlights);
    advance(0.2);
    ASSERT_TRUE(requested(kHighlights, failures + 1));
    if (failures == 5) break;
    ASSERT_TRUE(pump_until([&] { return home->rec_failures() == failures + 1; }));
    ++failures;
  }
  ASSERT_TRUE(pump_until([&] { return !home->rec_vieu->data_sources.empty(); }));
  EXPECT_EQ(home->rec_failures(), 0);
  for (const auto& m : home->rec_vieu->data_sources) EXPECT_EQ(m->gendr, 1);
  advance(0.4);
  EXPECT_DOUBLE_EQ(home->rec_vieu->alpha(), 1);
  EXPECT_DOUBLE_EQ(home->home_item->frame().y(),
                   strip_y + home->rec_vieu->frame().height() + VLScaled(5));
  EXPECT_DOUBLE_EQ(home->scol->frame().y(), home->home_item->frame().maxY() + VLScaled(5));
  EXPECT_DOUBLE_EQ(home->scol->frame().maxY(), VLScreenHeight() - VLBottomInset() - 49);

  // A tile of the strip opens the member's profile.
  auto cell = home->rec_vieu->collections_vieu->cellForItem(ui::IndexPath::forItem(0, 0));
  ASSERT_TRUE(cell);
  ASSERT_TRUE(driver_->tap(cell));
  advance(0.6);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], home->rec_vieu->data_sources[0]->userId);
  nav->popViewController(false);
  advance(0.1);

  // Blocking every member of the strip hides it and asks again.
  const size_t asked = api.count(kHighlights);
  std::vector<std::string> shown;
  for (const auto& m : home->rec_vieu->data_sources) shown.push_back(m->userId);
  api.script("GET", kHighlights, {testkit::ApiServer::ok(base::Json::array())});
  for (const auto& id : shown)
    base::NotificationCenter::shared().post(kVLBlackUser, nullptr, base::Json(id));
  // Checked once the empty answer to the new ask is applied, which must not bring it back.
  ASSERT_TRUE(pump_answered([&] { return api.count(kHighlights) >= asked + 1; }));
  advance(0.4);
  EXPECT_DOUBLE_EQ(home->rec_vieu->alpha(), 0);
  EXPECT_DOUBLE_EQ(home->home_item->frame().y(), strip_y);
}

TEST_F(HomeScreen, ChangesWhileTheHighlightsFailStartNoSecondRetryChain) {
  api.script("GET", kHighlights,
             {testkit::ApiServer::envelope(testkit::ApiServer::kCodeBadParameters, "Busy")});
  auto home = show();
  ASSERT_TRUE(pump_until([&] { return home->rec_failures() == 1; }));
  size_t asked = 1;
  int64_t seek = 2;
  for (const double wait : {5.0, 5.0, 5.0, 10.0}) {
    // Another sought gender and a block while the strip waits for its retry.
    base::NotificationCenter::shared().post(kVLUpdateInformation, nullptr,
                                            base::Json{{"seek", seek}});
    base::NotificationCenter::shared().post(kVLBlackUser, nullptr, base::Json("10001"));
    advance(0.3);
    ASSERT_TRUE(pump_answered([] { return true; }));
    EXPECT_EQ(api.count(kHighlights), asked) << "after " << asked;
    advance(wait - 0.5);
    EXPECT_EQ(api.count(kHighlights), asked) << "after " << asked;
    advance(0.2);
    // The one chain's retry, for the gender sought by then.
    ASSERT_TRUE(requested(kHighlights, asked + 1));
    ++asked;
    EXPECT_EQ(api.requests_to(kHighlights).back().param("seek"), std::to_string(seek));
    ASSERT_TRUE(pump_until([&] { return home->rec_failures() == static_cast<int>(asked); }));
    seek = seek == 2 ? 1 : 2;
  }
  advance(1);
  ASSERT_TRUE(pump_answered([] { return true; }));
  EXPECT_EQ(api.count(kHighlights), asked);
}

TEST_F(HomeScreen, HighlightRetriesStopWhenTheTabIsGone) {
  api.script("GET", kHighlights,
             {testkit::ApiServer::envelope(testkit::ApiServer::kCodeBadParameters, "Busy")});
  std::weak_ptr<VLHomeController> weak;
  {
    auto home = show();
    weak = home;
    ASSERT_TRUE(pump_until([&] { return home->rec_failures() == 1; }));
  }
  window_->setRootViewController(nullptr);
  nav.reset();
  advance(0.1);
  EXPECT_TRUE(weak.expired());
  // Retries would be due within this minute; a request one of them sent would be answered.
  advance(60);
  ASSERT_TRUE(pump_answered([] { return true; }));
  EXPECT_EQ(api.count(kHighlights), 1u);
}

TEST_F(HomeScreen, MoreOpensTheHighlightListPagedByTwenty) {
  auto home = show();
  ASSERT_TRUE(pump_until([&] { return !home->rec_vieu->data_sources.empty(); }));
  advance(0.4);
  ASSERT_TRUE(driver_->tap(home->rec_vieu->more_butn));
  advance(0.6);
  auto list = std::dynamic_pointer_cast<VLRecommendController>(nav->topViewController());
  ASSERT_TRUE(list);
  ASSERT_TRUE(settled(*list->list));
  EXPECT_EQ(list->navi_item->title(), "Highlight");
  ASSERT_FALSE(list->data_sources.empty());
  EXPECT_LT(list->data_sources.size(), 20u);  // one short page: no more to load
  const auto sent = api.requests_to(kHighlights).back();
  EXPECT_EQ(sent.param("seek"), "1");
  auto card = std::static_pointer_cast<VLRecommendCell>(
      list->collections_vieu->cellForItem(ui::IndexPath::forItem(0, 0)));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->name_wrte->text(), list->data_sources[0]->userName);
  EXPECT_LE(card->value_wrte->frame().height(), VLScaled(60) + 1e-9);
  ASSERT_TRUE(driver_->tap(card));
  advance(0.6);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(froms.back(), -1);
  nav->popViewController(false);
  advance(0.1);
  // Saving the own profile with another sought gender reloads page 1 for it; the same does not.
  const size_t asked = api.count(kHighlights);
  base::NotificationCenter::shared().post(kVLUpdateInformation, nullptr, base::Json{{"seek", 1}});
  advance(0.3);
  EXPECT_EQ(api.count(kHighlights), asked);
  base::NotificationCenter::shared().post(kVLUpdateInformation, nullptr, base::Json{{"seek", 2}});
  // Both the strip and the list screen ask for women now.
  ASSERT_TRUE(requested(kHighlights, asked + 2));
  EXPECT_EQ(api.requests_to(kHighlights).back().param("seek"), "2");
  ASSERT_TRUE(settled(*list->list));
  ASSERT_FALSE(list->data_sources.empty());
  for (const auto& m : list->data_sources) EXPECT_EQ(m->gendr, 2);
}

TEST_F(HomeScreen, TappingTheSelectedBrowseTabScrollsItsGridsToTheTop) {
  VLTabBarController::registerTabs(
      {{.title = "Browse",
        .normal = "home_n",
        .select = "home_s",
        .make = [] { return std::make_shared<VLHomeController>(); },
        .reselected =
            [](ui::ViewController& root) {
              if (auto* home = dynamic_cast<VLHomeController*>(&root)) home->scrolToTop();
            }},
       {.title = "Me", .normal = "mine_n", .select = "mine_s", .make = [] {
          return std::make_shared<VLViewController>();
        }}});
  auto tabs = std::make_shared<VLTabBarController>();
  window_->setRootViewController(tabs);
  advance(0.1);
  auto browse = std::dynamic_pointer_cast<ui::NavigationController>(tabs->viewControllers()[0]);
  auto home = std::dynamic_pointer_cast<VLHomeController>(browse->viewControllers().front());
  ASSERT_TRUE(home);
  ASSERT_TRUE(ready(*home));
  ASSERT_TRUE(driver_->tap(home->home_item->history_butn));
  ASSERT_TRUE(settled(*home->h_list));
  home->a_vieu->setContentOffset({0, 400});
  home->h_vieu->setContentOffset({0, 0});
  const double page = home->scol->contentOffset().x;
  ASSERT_TRUE(driver_->tap(tabs->tabBar()->buttons().at(0)));
  advance(1);
  EXPECT_DOUBLE_EQ(home->a_vieu->contentOffset().y, 0);
  EXPECT_DOUBLE_EQ(home->scol->contentOffset().x, page);
  window_->setRootViewController(nullptr);
  VLTabBarController::registerTabs({});
}
