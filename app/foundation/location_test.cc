// Position authorisation, geocoding and the position upload against the loopback API server,
// on the manual clock; the permission checks of the device resources.
#include "app/foundation/location.h"

#include <gtest/gtest.h>

#include "app/foundation/authorize.h"
#include "app/foundation/internal/test_env.h"
#include "platform/base/notification_center.h"
#include "platform/device/app_services.h"
#include "platform/media/capture_authorization.h"
#include "platform/media/photo_library.h"

namespace {

using Status = device::LocationAuthorizationStatus;
// The path under which the API server is told to fail, and by which it counts the uploads.
constexpr char kPosition[] = "api/v6/Qvcommon/qvUpdatePosition";

// Accuracy is the same for every position made here, so the cases differ in their coordinates
// alone.
device::Location at(double lat, double lng) {
  device::Location l;
  l.coordinate = {lat, lng};
  l.horizontal_accuracy = 65;
  return l;
}

// Runs the tests against the real singleton, so its state is reset both before and after each one.
// The counters record what the banner calls and the notification observer saw.
class Location : public vl_test::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    // Done before the reset, which already uses the main loop, so that loop belongs to the test's
    // thread from the start.
    base::RunLoop::main().bind_to_current_thread();
    VLLocation::shared().resetForTesting();
    // Must follow the reset, which clears both banner calls.
    VLLocation::shared().setBannerCalls([this] { ++banners_shown; }, [this] { ++banners_removed; });
    // The track is emptied because the tests hand positions to didUpdateLocations or startGeocode
    // themselves.
    device::LocationManager::set_track({});
    updates = base::NotificationCenter::shared().add_observer(
        kVLUpdateLocation, [this](const base::Notification&) {
          ++posted;
          // Read inside the observer, so it shows whether the placemark was already stored when
          // the notification went out.
          posted_with_placemark = VLLocation::shared().getPlacemark().has_value();
        });
  }
  void TearDown() override {
    // Also drops the banner calls, which capture this fixture and must not outlive it.
    VLLocation::shared().resetForTesting();
    // The status is static and would carry over into the next test.
    device::LocationManager::set_authorization_status(Status::kNotDetermined);
    FoundationTest::TearDown();
  }
  int banners_shown = 0, banners_removed = 0, posted = 0;
  bool posted_with_placemark = false;
  base::ObserverToken updates;
};

// Goes through the decided answers. A granted one starts the updates and shows no banner; a
// refused one leaves the updates off and shows it. In both cases the stored action is used up by
// the first report.
TEST_F(Location, EachDecidedAnswerRunsTheStartUpActionOnce) {
  const struct {
    Status status;
    bool locating;
    int banner;
  } cases[] = {
      {Status::kAuthorizedWhenInUse, true, 0},
      {Status::kAuthorizedAlways, true, 0},
      {Status::kDenied, false, 1},
      {Status::kRestricted, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    // Clears isLocating and the banner calls left by the previous row, hence the new
    // setBannerCalls below.
    VLLocation::shared().resetForTesting();
    banners_shown = 0;
    VLLocation::shared().setBannerCalls([this] { ++banners_shown; }, [] {});
    device::LocationManager::set_authorization_status(c.status);
    int ran = 0;
    VLLocation::shared().authoize([&] { ++ran; });
    advance(0.1);
    VLLocation::shared().didChangeAuthorization();  // a second report changes nothing
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(VLLocation::shared().isLocating(), c.locating);
    // No placemark is known, so a refusal shows the banner once from authoize and once from the
    // second report: 1 * 2 = 2. Granted rows stay at 0.
    EXPECT_EQ(banners_shown, c.banner * 2);
  }
}

// With an undecided status authoize only asks. The prompt's answer comes back through the
// delegate, which runs the action and starts the updates.
TEST_F(Location, UndecidedAsksAndTheAnswerRunsTheAction) {
  device::LocationManager::set_authorization_status(Status::kNotDetermined);
  device::LocationManager::set_prompt_answer(Status::kAuthorizedWhenInUse);
  int ran = 0;
  VLLocation::shared().authoize([&] { ++ran; });
  // Still 0 here, as the answer arrives later through the loop and not inside the call.
  EXPECT_EQ(ran, 0);
  ASSERT_TRUE(pump_until([&] { return ran == 1; }));
  EXPECT_TRUE(VLLocation::shared().isLocating());
  // Removal is requested on any granted report, even though no banner was shown before.
  EXPECT_EQ(banners_removed, 1);
}

// Follows one report through geocoding, notification and upload, then checks the window. The
// second report comes 5 s after the first and is dropped; the third comes at about 16.5 s, past
// the 15 s window, and leads to a second upload.
TEST_F(Location, OneGeocodingPerFifteenSecondsThenPostAndUpload) {
  sign_in_member("51");
  VLLocation::shared().didUpdateLocations({at(38.9101, -77.0147)});
  ASSERT_TRUE(pump_until([&] { return api.reports("position").size() == 1; }));
  // The notification is posted before the upload is sent, so it has been counted by the time the
  // server holds the report.
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(posted_with_placemark);
  const base::Json body = api.reports("position")[0].body;
  EXPECT_EQ(body["city"], "Washington");
  EXPECT_EQ(body["state"], "DC");
  EXPECT_EQ(body["country"], "US");
  EXPECT_TRUE(body["lat"].is_number() && body["lng"].is_number());
  EXPECT_TRUE(body["deviceNum"].is_string());

  advance(5);
  VLLocation::shared().didUpdateLocations({at(40.7306, -73.9866)});
  advance(0.5);
  // Still 1: the New York position at 5 s never reached the geocoder.
  EXPECT_EQ(VLLocation::shared().geocoder().requests(), 1);
  // 5 + 0.5 + 11 = 16.5 s since the first report, so the throttle has been lifted.
  advance(11);
  VLLocation::shared().didUpdateLocations({at(40.7306, -73.9866)});
  ASSERT_TRUE(pump_until([&] { return api.reports("position").size() == 2; }));
  EXPECT_EQ(api.reports("position")[1].body["city"], "New York");
}

// A successful answer without placemarks still posts the notification, which is what the second
// wait relies on, but it must not clear the stored place.
TEST_F(Location, AnUnknownPlaceKeepsTheLastGoodPlacemark) {
  VLLocation::shared().startGeocode(at(38.9101, -77.0147));
  ASSERT_TRUE(pump_until([&] { return posted == 1; }));
  VLLocation::shared().startGeocode(at(0.5, -30.0));  // the middle of the ocean
  ASSERT_TRUE(pump_until([&] { return posted == 2; }));
  ASSERT_TRUE(VLLocation::shared().getPlacemark().has_value());
  EXPECT_EQ(VLLocation::shared().getPlacemark()->locality, "Washington");
}

// Traces the retries of one position. Requests come at about 0, 10, 20 and 30 s; the next one
// waits 20 s, so the count is still 4 at 40 s and reaches 5 at 50 s.
TEST_F(Location, FailingGeocoderRetriesTheSamePositionAndBacksOff) {
  // Five failures cover every request counted below, so no success resets the delay along the way.
  VLLocation::shared().geocoder().fail_next(5, "offline");
  VLLocation::shared().startGeocode(at(38.9101, -77.0147));
  advance(0.1);
  EXPECT_EQ(VLLocation::shared().geocoder().requests(), 1);
  // 10 s three times, then 20 s.
  for (int expected : {2, 3, 4}) {
    advance(10);
    EXPECT_EQ(VLLocation::shared().geocoder().requests(), expected);
  }
  advance(10);
  EXPECT_EQ(VLLocation::shared().geocoder().requests(), 4);
  advance(10);
  EXPECT_EQ(VLLocation::shared().geocoder().requests(), 5);
}

// Uses the upload overload with callbacks, which does not retry. Without a placemark the body
// leaves out city, state, country, lat and lng, so its size is 1.
TEST_F(Location, UploadBeforeAnyPlacemarkHoldsTheDeviceAlone) {
  sign_in_member("52");
  bool ok = false;
  VLLocation::shared().upload([&](const base::Json&) { ok = true; }, [](const base::Error&) {});
  ASSERT_TRUE(pump_until([&] { return ok; }));
  const base::Json body = api.reports("position").at(0).body;
  EXPECT_EQ(body.size(), 1u);
  EXPECT_TRUE(body.contains("deviceNum"));
}

// The server answers with an error envelope, so the failure callback plans a retry. The first
// retry is sent after 10 s; the second falls due after the member is gone and must send nothing.
TEST_F(Location, FailedUploadRetriesWhileSignedInOnly) {
  sign_in_member("53");
  api.answer("PUT", kPosition, testkit::ApiServer::envelope(5, "Busy"));
  VLLocation::shared().upload();
  ASSERT_TRUE(pump_until([&] { return api.count(kPosition) == 1; }));
  // The server counts a request before its answer is handled here. A deadline on the loop shows
  // that the failure callback has run and the retry is waiting.
  ASSERT_TRUE(pump_until([] { return base::RunLoop::main().next_deadline().has_value(); }));
  advance(10);
  ASSERT_TRUE(pump_until([&] { return api.count(kPosition) == 2; }));
  // Waits for the second retry to be planned while the member is still signed in, so the sign-out
  // is met by the check at sending time.
  ASSERT_TRUE(pump_until([] { return base::RunLoop::main().next_deadline().has_value(); }));
  // A fresh model has no userId, which signed_in() in the location code takes as signed out.
  VLUserModel::resetModel(std::make_shared<VLUserModel>());
  advance(60);
  // A retry sent by the step is counted at once, before the server has it.
  EXPECT_EQ(VLRequest::shared().unanswered(), 0u);
  EXPECT_EQ(api.count(kPosition), 2u);
}

// The resource checks: granted runs, denied offers the settings, restricted says unavailable.
class Authorize : public vl_test::FoundationTest {
 protected:
  // A copy of one presented alert. Buttons and actions run in parallel: actions[1] belongs to
  // buttons[1].
  struct Alert {
    std::string title;
    std::optional<std::string> message;
    std::vector<std::string> buttons;
    std::vector<VLAuthorize::Block> actions;
  };
  void SetUp() override {
    FoundationTest::SetUp();
    base::RunLoop::main().bind_to_current_thread();
    VLAuthorize::shared().resetForTesting();
    // Alerts are recorded instead of shown, so a test can count them and press a button by calling
    // its action.
    VLAuthorize::shared().setAlertPresenter(
        [this](const std::string& t, const std::optional<std::string>& m,
               const std::vector<std::string>& b, const std::vector<VLAuthorize::Block>& a) {
          alerts.push_back({t, m, b, a});
        });
  }
  void TearDown() override {
    VLAuthorize::shared().resetForTesting();
    // These states belong to shared platform objects and would otherwise leak into later tests.
    device::CellularData::set_state(device::CellularRestriction::kNotRestricted);
    media::PhotoLibrary::shared().set_authorization_status(
        media::PhotoAuthorizationStatus::kNotDetermined);
    FoundationTest::TearDown();
  }
  std::vector<Alert> alerts;
};

// A status either runs the block or raises one alert, not both. Limited access counts as granted,
// and denied and restricted differ in their message.
TEST_F(Authorize, PhotoLibraryAnswers) {
  using P = media::PhotoAuthorizationStatus;
  const struct {
    P status;
    bool runs;
    const char* alert;  // message, or null
  } cases[] = {
      {P::kAuthorized, true, nullptr},
      {P::kLimited, true, nullptr},
      {P::kDenied, false, VLAuthorize::kAlbumMessage},
      {P::kRestricted, false, VLAuthorize::kUnavailable},
  };
  for (const auto& c : cases) {
    // The list belongs to the fixture and would otherwise still hold the previous row's alert.
    alerts.clear();
    media::PhotoLibrary::shared().set_authorization_status(c.status);
    int ran = 0;
    VLAuthorize::shared().album([&] { ++ran; });
    EXPECT_EQ(ran, c.runs ? 1 : 0) << static_cast<int>(c.status);
    ASSERT_EQ(alerts.size(), c.alert ? 1u : 0u);
    if (c.alert) {
      EXPECT_EQ(alerts[0].title, "Oops");
      EXPECT_EQ(alerts[0].message, c.alert);
    }
  }
}

// The block must not run while access is denied. The alert offers two buttons, and pressing the
// second opens the settings URL.
TEST_F(Authorize, DeniedCameraOffersTheSystemSettings) {
  media::CaptureAuthorization::shared().set_status(media::CaptureMediaType::kVideo,
                                                   media::CaptureAuthorizationStatus::kDenied);
  VLAuthorize::shared().caram([] { ADD_FAILURE() << "ran while denied"; });
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Cancel", "Settings"}));
  // The list of opened URLs is shared and may hold earlier entries, so the test compares its
  // growth.
  const size_t opened = device::AppServices::shared().opened_urls().size();
  alerts[0].actions[1]();
  ASSERT_EQ(device::AppServices::shared().opened_urls().size(), opened + 1);
  EXPECT_EQ(device::AppServices::shared().opened_urls().back(), device::AppServices::kSettingsUrl);
  // The fixture's TearDown does not restore the camera status, so the test does it here.
  media::CaptureAuthorization::shared().set_status(
      media::CaptureMediaType::kVideo, media::CaptureAuthorizationStatus::kNotDetermined);
}

// Of the three statuses that do not run the block, only restricted raises an alert; undecided and
// denied pass silently.
TEST_F(Authorize, PositionCheckNeverAsks) {
  const struct {
    Status status;
    bool runs;
    size_t alerts;
  } cases[] = {{Status::kAuthorizedAlways, true, 0},
               {Status::kAuthorizedWhenInUse, true, 0},
               {Status::kNotDetermined, false, 0},
               {Status::kDenied, false, 0},
               {Status::kRestricted, false, 1}};
  for (const auto& c : cases) {
    alerts.clear();
    device::LocationManager::set_authorization_status(c.status);
    int ran = 0;
    VLAuthorize::shared().location([&] { ++ran; });
    EXPECT_EQ(ran, c.runs ? 1 : 0);
    EXPECT_EQ(alerts.size(), c.alerts);
  }
  device::LocationManager::set_authorization_status(Status::kNotDetermined);
}

// The second request arrives while the first may still be pending and the third after it has run.
// Neither of the later blocks may run.
TEST_F(Authorize, CellularCheckRunsTheFirstBlockOnceWhenNotRestricted) {
  device::CellularData::set_state(device::CellularRestriction::kNotRestricted);
  int first = 0, second = 0;
  VLAuthorize::shared().network([&] { ++first; });
  VLAuthorize::shared().network([&] { ++second; });
  ASSERT_TRUE(pump_until([&] { return first == 1; }));
  VLAuthorize::shared().network([&] { ++second; });
  // Twice the longest wait, so a block that was merely held back would have shown up by now.
  advance(VLAuthorize::kNetworkWaitSeconds * 2);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

// Separates two kinds of waiting: a restricted state holds the block for as long as it lasts,
// while an unknown one holds it for kNetworkWaitSeconds at most.
TEST_F(Authorize, CellularCheckWaitsWhileRestrictedButNotForASilentNotifier) {
  device::CellularData::set_state(device::CellularRestriction::kRestricted);
  int ran = 0;
  VLAuthorize::shared().network([&] { ++ran; });
  // Three times the bound passes without the block running, so the bound does not apply while the
  // state is restricted.
  advance(VLAuthorize::kNetworkWaitSeconds * 3);
  EXPECT_EQ(ran, 0);
  device::CellularData::set_state(device::CellularRestriction::kNotRestricted);
  ASSERT_TRUE(pump_until([&] { return ran == 1; }));

  // A notifier that only ever says "unknown" holds the chain for the bound, no longer.
  VLAuthorize::shared().resetForTesting();
  device::CellularData::set_state(device::CellularRestriction::kUnknown);
  ran = 0;
  VLAuthorize::shared().network([&] { ++ran; });
  // Stops half a second short of the bound, then completes it, which pins the release to the bound
  // itself.
  advance(VLAuthorize::kNetworkWaitSeconds - 0.5);
  EXPECT_EQ(ran, 0);
  advance(0.5);
  EXPECT_EQ(ran, 1);
}

}  // namespace
