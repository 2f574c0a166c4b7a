// Browse as a member meets it in velmora composed by its start-up, against a running
// velmora-sandbox: the active grid after a filter and Nearby without location access, on both
// screen presets.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/discovery/filter_controller.h"
#include "app/discovery/home_controller.h"
#include "app/discovery/home_views.h"
#include "app/discovery/member_models.h"
#include "app/discovery/rec_views.h"
#include "app/foundation/location.h"
#include "app/foundation/screen_metrics.h"
#include "app/ui/lable.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/none_view.h"
#include "app/ui/paged_list.h"
#include "app/ui/refresh_view.h"
#include "app/ui/text_input.h"
#include "app/ui/toast.h"
#include "app/velmora/composed_app.h"
#include "platform/device/location_manager.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/tab_bar_controller.h"

namespace {

using velmora::ComposedApp;

constexpr char kActivesLine[] = "api: POST /api/v6/Qvhome/qvIndex 200";

struct Preset {
  const char* name;
  ui::Screen screen;
};

void PrintTo(const Preset& preset, std::ostream* out) { *out << preset.name; }

class BrowseJourney : public ::testing::TestWithParam<Preset> {
 protected:
  // The Browse tab's root once its first page is in.
  std::shared_ptr<VLHomeController> openBrowse(ComposedApp& app) {
    EXPECT_TRUE(app.closeDailyReward());
    auto home = app.tabRoot<VLHomeController>("Browse", [](VLHomeController& h) {
      return h.a_list && h.a_list->pending() == 0 && !h.a_vieu->data_sources.empty();
    });
    app.advance(1);
    return home;
  }
  bool settled(ComposedApp& app, VLPagedList& list) {
    const bool ok = app.pump([&] { return list.pending() == 0; });
    app.advance(0.6);
    return ok;
  }
};

// Scrolled far down the active grid, the member filters for men of 25 to 36 (six in the seed):
// the grid shows their tiles from its top instead of the blank past their end.
TEST_P(BrowseJourney, AFilteredGridShowsItsTilesAfterScrollingFarDown) {
  ComposedApp app(GetParam().screen);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.signIn(app.seed().at(0)));
  auto home = openBrowse(app);
  ASSERT_TRUE(home);
  auto& grid = *home->a_vieu;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(app.touch().drag(grid, {0, -VLScreenHeight() / 2}, 600, true));
    app.advance(1.0);
    ASSERT_TRUE(settled(app, *home->a_list));
  }
  const double scrolled = grid.contentOffset().y;
  ASSERT_GT(scrolled, VLScreenHeight() / 2);

  const size_t asked = app.logCount(kActivesLine);
  ASSERT_TRUE(app.touch().tap(*home->a_filter_butn));
  app.advance(0.6);
  auto filter = std::dynamic_pointer_cast<VLFilterController>(app.topScreen());
  ASSERT_TRUE(filter);
  ASSERT_TRUE(app.touch().tap(filter->table->cellForRow({0, VLFilterController::kSex})));
  app.advance(0.4);
  ASSERT_TRUE(filter->multy_vieu);
  ASSERT_TRUE(app.touch().tap(filter->multy_vieu->table_vieu->cellForRow({0, 0})));
  ASSERT_TRUE(app.touch().tap(filter->multy_vieu->accessory->sure_butn));
  app.advance(0.4);
  ASSERT_TRUE(app.touch().tap(filter->table->cellForRow({0, VLFilterController::kAge})));
  app.advance(0.4);
  ASSERT_TRUE(filter->therange_vieu);
  filter->therange_vieu->picker->userSelect(7, 0);
  filter->therange_vieu->picker->userSelect(10, 1);
  ASSERT_TRUE(app.touch().tap(filter->therange_vieu->accessory->sure_butn));
  app.advance(0.4);
  ASSERT_TRUE(app.touch().tap(*filter->filter_butn));
  app.advance(0.6);
  ASSERT_EQ(app.topScreen(), home);
  ASSERT_TRUE(app.waitForLog(kActivesLine, asked + 1));
  ASSERT_TRUE(app.pump([&] { return home->a_list->pending() == 0; }));
  app.advance(1.0);
  app.window().layoutIfNeeded();

  ASSERT_EQ(grid.data_sources.size(), 6u);
  for (const auto& m : grid.data_sources) {
    EXPECT_EQ(m->gendr, 1) << m->userId;
    EXPECT_GE(m->age, 25) << m->userId;
    EXPECT_LE(m->age, 36) << m->userId;
  }
  // The six end above where the grid stood; it shows them from its top.
  ASSERT_LT(grid.contentSize().height, scrolled);
  EXPECT_DOUBLE_EQ(grid.contentOffset().y, 0);
  // Its first tiles are in sight.
  const ui::Rect seen{grid.contentOffset(), grid.bounds().size};
  auto first = grid.cellForItem(ui::IndexPath::forItem(0, 0));
  ASSERT_TRUE(first);
  EXPECT_TRUE(seen.intersects(first->frame()));
  app.shoot(std::string("browse_filtered_") + GetParam().name);
}

// Nearby without location access says the position is what is missing, and a pull asks again:
// once access is given and a position known, the pull loads the grid from the sandbox.
TEST_P(BrowseJourney, NearbyWithoutLocationSaysSoAndAPullAsksAgain) {
  ComposedApp app(GetParam().screen);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.signIn(app.seed().at(0)));
  auto home = openBrowse(app);
  ASSERT_TRUE(home);
  device::LocationManager::set_authorization_status(device::LocationAuthorizationStatus::kDenied);
  VLLocation::shared().resetPlacemark(std::nullopt);

  ASSERT_TRUE(app.touch().tap(home->home_item->nearby_butn));
  app.advance(0.5);
  ASSERT_TRUE(app.touch().visibleAlert());
  EXPECT_EQ(app.touch().visibleAlert()->title().value_or(""), "Location Service is disabled");
  ASSERT_TRUE(app.touch().answerAlert("Cancel"));
  app.advance(0.6);
  ASSERT_TRUE(home->n_vieu);
  auto none = vl_none_vieu(*home->n_vieu);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->title_wrte->text(), "Location unavailable");
  EXPECT_FALSE(app.touch().findByText("No members to show"));
  app.shoot(std::string("browse_nearby_denied_") + GetParam().name);

  device::LocationManager::set_authorization_status(
      device::LocationAuthorizationStatus::kAuthorizedWhenInUse);
  device::Placemark place{.locality = "Lisbon", .country = "Portugal"};
  place.location.coordinate = {38.7223, -9.1393};
  VLLocation::shared().resetPlacemark(place);
  ASSERT_TRUE(app.touch().drag(*home->n_vieu, {0, 120}, 300, true));
  app.advance(1.0);
  ASSERT_TRUE(home->n_list);
  ASSERT_TRUE(app.waitForLog("api: POST /api/v6/Qvhome/qvLocal 200"));
  ASSERT_TRUE(settled(app, *home->n_list));
  EXPECT_FALSE(home->n_vieu->data_sources.empty());
  EXPECT_FALSE(vl_none_vieu(*home->n_vieu));
  EXPECT_FALSE(app.touch().visibleAlert());
  // The header has closed: the grid is back at its top.
  app.advance(1.0);
  EXPECT_EQ(vl_refresh_vieu(*home->n_vieu)->state, 0);
  EXPECT_DOUBLE_EQ(home->n_vieu->contentOffset().y, -home->n_vieu->contentInset().top);
}

INSTANTIATE_TEST_SUITE_P(Screens, BrowseJourney,
                         ::testing::Values(Preset{"classic", ui::Screen::classic375()},
                                           Preset{"notched", ui::Screen::notched375()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
