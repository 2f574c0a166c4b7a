/*
 * Exercises the location, geocoding, notification, app-service and device-fact classes through
 * their public interfaces. Callbacks are queued on a RunLoop that the test runs itself, which lets
 * it check that nothing is reported before the loop turns. Timed behaviour follows a ManualClock:
 * a test advances it, then calls settle() or run_until() so that work due on the timer thread
 * reaches the loop. Location and cellular state are static, so tests put them into a known state
 * first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/device/app_services.h"
#include "platform/device/device_info.h"
#include "platform/device/geocoder.h"
#include "platform/device/location_manager.h"
#include "platform/device/user_notifications.h"
#include "platform/media/clock_timer.h"

namespace device {
namespace {
namespace fs = std::filesystem;
using base::TempDir;

// How long a test waits in real time for work finishing on other threads.
constexpr base::Nanos kWait = std::chrono::seconds(30);

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is copied before the change, since the pointer
  // from getenv may not survive setenv; nullopt records that the variable was unset, which differs
  // from being empty.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Goes backwards so that a name set several times ends at its first saved value. With TZ set
    // three times in one test, the two intermediate values are restored first and the original
    // last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Lets everything that is due by the project clock reach the test's loop and run there. Timed
// work goes through the shared clock-timer thread, which forwards due calls to the loop in
// deadline order: a call made now, with no delay, arrives after every call already due, so once
// it has run, so have they. Each round also runs what that work scheduled for now; three rounds
// cover the longest chain here (a decision that starts updates whose first point is due at once).
void settle(base::RunLoop& q) {
  for (int round = 0; round < 3; ++round) {
    q.run_pending();
    // Shared with the callback because the wait below can time out and return while the call is
    // still queued; a local flag would then be gone when it ran.
    auto flushed = std::make_shared<bool>(false);
    media::ClockTimer::shared().schedule(
        base::Nanos::zero(), q, [flushed] { *flushed = true; }, nullptr);
    // ASSERT leaves only this helper, so after a timeout the calling test carries on with its own
    // checks.
    ASSERT_TRUE(q.run_until([&] { return *flushed; }, kWait)) << "the clock timer is stuck";
    q.run_pending();
  }
}

// ---- location

struct RecordingDelegate : LocationManagerDelegate {
  void did_change_authorization(LocationManager&) override {
    // Reads the static status at the moment of the callback, so it records what a delegate would
    // see then.
    statuses.push_back(LocationManager::authorization_status());
  }
  void did_update_locations(LocationManager&, const std::vector<Location>& l) override {
    for (auto& x : l) seen.push_back(x);
  }
  void did_fail(LocationManager&, const LocationError& e) override { errors.push_back(e.code); }
  std::vector<LocationAuthorizationStatus> statuses;
  std::vector<Location> seen;
  std::vector<LocationErrorCode> errors;
};

class LocationTest : public ::testing::Test {
 protected:
  // Status and prompt answer belong to the class, not to a manager, and would otherwise carry over
  // from the previous test.
  void SetUp() override {
    LocationManager::set_authorization_status(LocationAuthorizationStatus::kNotDetermined);
    LocationManager::set_prompt_answer(LocationAuthorizationStatus::kAuthorizedWhenInUse);
  }
  // Clears the scripted track, which is static as well, so that later tests start without points.
  void TearDown() override { LocationManager::set_track({}); }
  base::ManualClock clock;
  // Declared after the clock it refers to, so it is destroyed first and the manual clock is no
  // longer installed when it goes away.
  base::ScopedClock scoped{clock};
  base::RunLoop q;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(LocationTest, ScriptedTrackIsReportedHonouringTheDistanceFilter) {
  // Points along a meridian: 0.01 degree of latitude is about 1112 m.
  LocationManager::set_track({{0, {38.90, -77.03}},
                              {10, {38.905, -77.03}},    // 556 m: filtered
                              {20, {38.92, -77.03}},     // 2224 m from the first: reported
                              {30, {38.925, -77.03}},    // 556 m from the last reported
                              {40, {38.935, -77.03}}});  // 1668 m: reported
  LocationManager::set_authorization_status(LocationAuthorizationStatus::kAuthorizedWhenInUse);
  LocationManager m(q);
  m.set_delegate(delegate);
  // Distance is measured from the last reported point, not the last point on the track. The point
  // at 30 s is 556 m from the one reported at 20 s and is dropped; the one at 40 s is 1668 m from
  // it and passes.
  m.set_distance_filter(1000);
  m.set_desired_accuracy(kAccuracyHundredMeters);
  m.start_updating_location();
  // The first round settles without moving the clock, to deliver the point due at 0. Settling
  // after each step of ten seconds lets every point be handled at its own time.
  for (int t = 0; t <= 40; t += 10) {
    if (t > 0) clock.advance_seconds(10);
    settle(q);
  }
  ASSERT_EQ(delegate->seen.size(), 3u);
  EXPECT_DOUBLE_EQ(delegate->seen[0].coordinate.latitude, 38.90);
  EXPECT_DOUBLE_EQ(delegate->seen[1].coordinate.latitude, 38.92);
  EXPECT_DOUBLE_EQ(delegate->seen[2].coordinate.latitude, 38.935);
  // The clock has reached 40 s, so the second report must carry the track time of 20 s, not the
  // time of the check.
  EXPECT_EQ(delegate->seen[1].timestamp, clock.now() - std::chrono::seconds(20));
  EXPECT_DOUBLE_EQ(m.location()->coordinate.latitude, 38.935);
  EXPECT_DOUBLE_EQ(m.desired_accuracy(), kAccuracyHundredMeters);
}

TEST_F(LocationTest, WithoutAFilterEveryPointIsReportedUntilStopped) {
  // The first three points lie about a metre apart, so any default distance filter of noticeable
  // size would drop some of them.
  LocationManager::set_track({{0, {1, 1}}, {1, {1.00001, 1}}, {2, {1.00002, 1}}, {3, {2, 2}}});
  LocationManager::set_authorization_status(LocationAuthorizationStatus::kAuthorizedAlways);
  LocationManager m(q);
  m.set_delegate(delegate);
  m.start_updating_location();
  settle(q);
  clock.advance_seconds(2);
  settle(q);
  // Points at 0, 1 and 2 s are due; the one at 3 s is not yet.
  EXPECT_EQ(delegate->seen.size(), 3u);
  m.stop_updating_location();
  EXPECT_FALSE(m.is_updating());
  // Moves well past the fourth point, which must stay unreported because updates were stopped
  // before it fell due.
  clock.advance_seconds(5);
  settle(q);
  EXPECT_EQ(delegate->seen.size(), 3u);
}

// Starting before the user has decided is remembered: the manager reports nothing at first, and
// the grant alone sets the updates going, without a second start call.
TEST_F(LocationTest, AuthorisationRequestAnswersThroughTheDelegateAndStartsWaitingUpdates) {
  LocationManager::set_track({{0, {10, 10}}});
  LocationManager m(q);
  m.set_delegate(delegate);
  m.start_updating_location();  // undecided: nothing yet
  settle(q);
  EXPECT_TRUE(delegate->seen.empty());
  m.request_when_in_use_authorization();
  EXPECT_TRUE(delegate->statuses.empty());  // asynchronous
  settle(q);
  ASSERT_EQ(delegate->statuses.size(), 1u);
  EXPECT_EQ(delegate->statuses[0], LocationAuthorizationStatus::kAuthorizedWhenInUse);
  // The point scripted for time 0 arrives although the clock has not moved since the start call.
  EXPECT_EQ(delegate->seen.size(), 1u);
  // Decided: another request asks nothing.
  m.request_when_in_use_authorization();
  settle(q);
  EXPECT_EQ(delegate->statuses.size(), 1u);
}

// The table pairs a scripted prompt answer with the kind of request. An answer of "always" to a
// when-in-use request grants only when-in-use, so a request cannot yield more than it asked for.
TEST_F(LocationTest, RefusalsAndTheirReports) {
  struct {
    LocationAuthorizationStatus prompt;
    bool always;
    LocationAuthorizationStatus result;
  } cases[] = {
      {LocationAuthorizationStatus::kDenied, false, LocationAuthorizationStatus::kDenied},
      {LocationAuthorizationStatus::kAuthorizedAlways, false,
       LocationAuthorizationStatus::kAuthorizedWhenInUse},
      {LocationAuthorizationStatus::kAuthorizedAlways, true,
       LocationAuthorizationStatus::kAuthorizedAlways},
  };
  for (const auto& c : cases) {
    // Reset for each case, because once a status is decided a further request asks nothing and the
    // next row would see the old result.
    LocationManager::set_authorization_status(LocationAuthorizationStatus::kNotDetermined);
    LocationManager::set_prompt_answer(c.prompt);
    LocationManager m(q);
    c.always ? m.request_always_authorization() : m.request_when_in_use_authorization();
    // The loop has not run here: the status changes within the request itself, and only the
    // delegate call is deferred.
    EXPECT_EQ(LocationManager::authorization_status(), c.result);
  }
  LocationManager::set_authorization_status(LocationAuthorizationStatus::kDenied);
  LocationManager m(q);
  m.set_delegate(delegate);
  m.start_updating_location();
  settle(q);
  // Starting while access is denied gives one error through the delegate instead of silence.
  ASSERT_EQ(delegate->errors.size(), 1u);
  EXPECT_EQ(delegate->errors[0], LocationErrorCode::kDenied);
  EXPECT_TRUE(delegate->seen.empty());
}

TEST(Location, DistanceBetweenKnownPoints) {
  // One hundredth of a degree of latitude is about 1112 m on a sphere of the Earth's mean radius.
  EXPECT_NEAR(distance_between({38.90, -77.03}, {38.91, -77.03}), 1112, 2);
  // London to Paris, about 343.5 km; the wider tolerance leaves room for the choice of Earth
  // model.
  EXPECT_NEAR(distance_between({51.5074, -0.1278}, {48.8566, 2.3522}), 343500, 1500);
  // Identical points must give exactly zero, with no rounding residue.
  EXPECT_DOUBLE_EQ(distance_between({5, 5}, {5, 5}), 0);
}

// ---- geocoder

TEST(Geocoder, TableAnswersNearestPlaceEmptyElsewhereAndScriptedFailures) {
  base::RunLoop q;
  Geocoder geo;
  struct {
    Coordinate at;
    const char* city;
    const char* area;
    const char* iso;
  } cases[] = {
      {{38.913611, -77.013222}, "Washington", "DC", "US"},
      {{51.50, -0.12}, "London", "England", "GB"},
      {{35.70, 139.70}, "Tokyo", "Tokyo", "JP"},
      {{0, -30}, nullptr, nullptr, nullptr},  // mid-Atlantic
  };
  for (const auto& c : cases) {
    // An optional tells "not answered yet" from an answer with an empty list. The callback holds
    // it by reference, so the loop has to run before this iteration ends.
    std::optional<base::Result<std::vector<Placemark>>> got;
    Location loc;
    loc.coordinate = c.at;
    geo.reverse_geocode(loc, q, [&](auto r) { got = std::move(r); });
    EXPECT_FALSE(got.has_value());
    q.run_pending();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->ok());
    if (!c.city) {
      // A spot far from every known place is a success with no placemarks, not an error.
      EXPECT_TRUE((*got)->empty());
      continue;
    }
    ASSERT_EQ((*got)->size(), 1u);
    EXPECT_EQ((**got)[0].locality, c.city);
    EXPECT_EQ((**got)[0].administrative_area, c.area);
    EXPECT_EQ((**got)[0].iso_country_code, c.iso);
    // The placemark carries the coordinate that was asked about, not that of the matching place in
    // the table.
    EXPECT_DOUBLE_EQ((**got)[0].location.coordinate.latitude, c.at.latitude);
  }
  // The next two requests fail and the third succeeds again, so the script runs out by itself.
  geo.fail_next(2, "network down");
  int failures = 0, successes = 0;
  for (int i = 0; i < 3; ++i) {
    geo.reverse_geocode(Location{}, q, [&](auto r) { r.ok() ? ++successes : ++failures; });
  }
  q.run_pending();
  EXPECT_EQ(failures, 2);
  EXPECT_EQ(successes, 1);
  // Four lookups from the table and three from the loop: failed requests count too.
  EXPECT_EQ(geo.requests(), 7);
}

// ---- notifications

TEST(UserNotifications, TimeIntervalNotificationFiresOnTheClockAndIsRecorded) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  base::RunLoop q;
  UserNotificationCenter center(q);
  std::optional<bool> granted;
  center.request_authorization(kOptionBadge | kOptionSound | kOptionAlert,
                               [&](bool g) { granted = g; });
  q.run_pending();
  // Comparing with the optional also fails if the callback has not run at all.
  ASSERT_EQ(granted, true);
  std::vector<std::string> presented;
  center.set_presenter(
      [&](const DeliveredNotification& d) { presented.push_back(d.request.content.title); });

  std::optional<base::Status> added;
  center.add({"n1", {"Hello", "You have a match", true}, {0.1, false}},
             [&](base::Status s) { added = s; });
  center.add({"n2", {"Later", "body", false}, {30, false}});
  q.run_pending();
  ASSERT_TRUE(added.has_value() && added->ok());
  // Accepted requests stay pending until they fire, and both intervals are still ahead.
  EXPECT_EQ(center.pending().size(), 2u);

  // Half of the 0.1 s interval: settling must deliver nothing yet.
  clock.advance_seconds(0.05);
  settle(q);
  EXPECT_TRUE(center.delivered().empty());
  clock.advance_seconds(0.05);
  // Waits for the delivery itself, since the timer thread passes the call to the loop in real
  // time.
  ASSERT_TRUE(q.run_until([&] { return center.delivered().size() == 1; }, kWait));
  auto d = center.delivered()[0];
  EXPECT_EQ(d.request.identifier, "n1");
  EXPECT_EQ(d.request.content.body, "You have a match");
  // The delivery date comes from the manual clock, which stands still after the second step, so
  // equality is exact.
  EXPECT_EQ(d.date, clock.now());
  EXPECT_EQ(presented, std::vector<std::string>{"Hello"});
  ASSERT_EQ(center.pending().size(), 1u);
  EXPECT_EQ(center.pending()[0].identifier, "n2");

  // Removes "n2" before its 30 s are up; the 60 s that follow would otherwise deliver it.
  center.remove_all_pending();
  clock.advance_seconds(60);
  settle(q);
  EXPECT_EQ(center.delivered().size(), 1u);
  center.remove_delivered({"n1"});
  EXPECT_TRUE(center.delivered().empty());
}

// Follows the fate of each request: three are refused, one repeats, and one is replaced under the
// same identifier.
TEST(UserNotifications, RepeatingReplacingRefusedAndUnauthorisedRequests) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  base::RunLoop q;
  UserNotificationCenter center(q);
  center.set_authorization_status(NotificationAuthorizationStatus::kAuthorized);
  std::vector<base::Status> results;
  auto keep = [&](base::Status s) { results.push_back(s); };
  // Refused for a zero interval; the next two are refused for repeating every 10 s and for an
  // empty identifier. Repeating every 60 s is accepted.
  center.add({"zero", {}, {0, false}}, keep);
  center.add({"fast-repeat", {}, {10, true}}, keep);
  center.add({"", {}, {5, false}}, keep);
  center.add({"tick", {"t", "", false}, {60, true}}, keep);
  center.add({"once", {"first", "", false}, {5, false}}, keep);
  center.add({"once", {"second", "", false}, {8, false}}, keep);  // replaces the first
  q.run_pending();
  ASSERT_EQ(results.size(), 6u);
  EXPECT_FALSE(results[0].ok());
  EXPECT_FALSE(results[1].ok());
  EXPECT_FALSE(results[2].ok());
  EXPECT_TRUE(results[3].ok() && results[4].ok() && results[5].ok());

  // Eight steps of one second pass both the 5 s of the replaced request and the 8 s of its
  // successor. A single delivery, titled "second", shows that the first no longer fires.
  for (int s = 0; s < 8; ++s) clock.advance_seconds(1);
  ASSERT_TRUE(q.run_until([&] { return center.delivered().size() == 1; }, kWait));
  EXPECT_EQ(center.delivered()[0].request.content.title, "second");
  for (int i = 0; i < 2; ++i) {
    // The clock goes from 8 s to 68 s and then to 128 s, so "tick" fires at 60 s and at 120 s.
    // Waiting after each step confirms one delivery per minute.
    clock.advance_seconds(60);
    ASSERT_TRUE(q.run_until([&] { return center.delivered().size() == size_t(2 + i); }, kWait));
  }
  EXPECT_EQ(center.pending().size(), 1u);  // the repeating one stays

  // Without permission nothing is shown.
  center.remove_all_pending();
  center.set_authorization_status(NotificationAuthorizationStatus::kDenied);
  center.add({"hidden", {}, {1, false}});
  clock.advance_seconds(2);
  settle(q);
  // Still "second" and two ticks: the hidden request is neither delivered nor left pending.
  EXPECT_EQ(center.delivered().size(), 3u);
  EXPECT_TRUE(center.pending().empty());

  std::optional<NotificationSettings> settings;
  center.get_settings([&](NotificationSettings s) { settings = s; });
  q.run_pending();
  EXPECT_EQ(settings->authorization_status, NotificationAuthorizationStatus::kDenied);
  center.set_badge_number(7);
  EXPECT_EQ(center.badge_number(), 7);
}

// The first refusal stands: changing the prompt's answer afterwards has no effect, because a
// decided status is not asked about again.
TEST(UserNotifications, RefusedPromptIsRemembered) {
  base::RunLoop q;
  UserNotificationCenter center(q);
  center.set_prompt_answer(false);
  std::vector<bool> answers;
  center.request_authorization(7, [&](bool g) { answers.push_back(g); });
  // Changed before the loop runs, so the first answer is still false only if it was settled during
  // the call, not at delivery.
  center.set_prompt_answer(true);
  center.request_authorization(7, [&](bool g) { answers.push_back(g); });
  q.run_pending();
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

// ---- remote notifications, cellular data, app services

TEST(RemoteNotifications, TokenIsKeptAcrossInstancesAndFailuresAreDelivered) {
  TempDir dir;
  base::RunLoop q;
  std::vector<base::Result<std::vector<uint8_t>>> got;
  auto keep = [&](base::Result<std::vector<uint8_t>> r) { got.push_back(std::move(r)); };
  RemoteNotifications first(dir.path().string());
  first.register_for_remote_notifications(q, keep);
  // Even a token that is ready at once arrives through the loop, not inside the call.
  EXPECT_TRUE(got.empty());
  q.run_pending();
  ASSERT_TRUE(got.at(0).ok());
  EXPECT_EQ(got[0]->size(), 32u);
  // A new object on the same folder has only the stored file in common with the first.
  RemoteNotifications second(dir.path().string());
  second.fail_next(1, "no network");
  second.register_for_remote_notifications(q, keep);
  // The single scripted failure went to the call before; this one reads the stored token and must
  // match the first answer byte for byte.
  second.register_for_remote_notifications(q, keep);
  q.run_pending();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].error().message, "no network");
  ASSERT_TRUE(got[2].ok());
  EXPECT_EQ(*got[2], *got[0]);
}

TEST(CellularData, ReportsTheStateOnceSetAndAtEveryChange) {
  base::RunLoop q;
  // The state is shared by the process and may start from an environment variable, so the test
  // fixes it before creating a notifier.
  CellularData::set_state(CellularRestriction::kUnknown);
  std::vector<CellularRestriction> reports;
  {
    CellularData data(q);
    data.set_update_handler([&](CellularRestriction s) { reports.push_back(s); });
    CellularData::set_state(CellularRestriction::kRestricted);
    CellularData::set_state(CellularRestriction::kRestricted);  // no change, no report
    CellularData::set_state(CellularRestriction::kNotRestricted);
    // Four reports would appear if the repeated state counted as a change. Each queued call holds
    // its own value, so running them together still yields the whole sequence.
    q.run_pending();
  }
  CellularData::set_state(CellularRestriction::kRestricted);  // notifier gone
  q.run_pending();
  EXPECT_EQ(reports, (std::vector<CellularRestriction>{CellularRestriction::kUnknown,
                                                       CellularRestriction::kRestricted,
                                                       CellularRestriction::kNotRestricted}));
  // Puts back the usual default for whatever runs later in this process.
  CellularData::set_state(CellularRestriction::kNotRestricted);
}

TEST(AppServices, OpensOnlyUrlsSomeProgramHandlesAndRecordsThem) {
  // A separate object instead of shared(), so the URL record and the prompt count start empty.
  AppServices apps;
  struct {
    const char* url;
    bool can;
  } cases[] = {{"https://example.com/a", true},
               {"HTTP://example.com", true},
               {"telprompt://5551234", true},
               {AppServices::kSettingsUrl, true},
               {"velmora-unknown://x", false},
               {"no scheme here", false},
               {"", false},
               {"://missing", false}};
  base::RunLoop q;
  std::vector<bool> done;
  for (const auto& c : cases) {
    EXPECT_EQ(apps.can_open_url(c.url), c.can) << c.url;
    // Called for refused URLs too: each must still answer, with false.
    apps.open_url(c.url, &q, [&](bool ok) { done.push_back(ok); });
  }
  q.run_pending();
  EXPECT_EQ(done, (std::vector<bool>{true, true, true, true, false, false, false, false}));
  // Only opened URLs are recorded, with their text as given: "HTTP" keeps its capitals although
  // the scheme check ignores case.
  EXPECT_EQ(apps.opened_urls(),
            (std::vector<std::string>{"https://example.com/a", "HTTP://example.com",
                                      "telprompt://5551234", "app-settings:"}));
  apps.request_review();
  apps.request_review();
  EXPECT_EQ(apps.review_prompts_shown(), 2);
}

// ---- device facts

TEST(DeviceInfo, VendorIdentifierIsStableAcrossInstancesAndReplacedWhenDamaged) {
  TempDir dir;
  // The object is a temporary, so the equal identifier read below can only come from the file.
  std::string id = DeviceInfo(dir.path().string()).identifier_for_vendor();
  ASSERT_EQ(id.size(), 36u);
  // Two dashes and twelve hex digits come first, which puts the version digit at index 14.
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(DeviceInfo(dir.path().string()).identifier_for_vendor(), id);
  DeviceInfo same(dir.path().string());
  EXPECT_EQ(same.identifier_for_vendor(), same.identifier_for_vendor());
  TempDir other;
  // The identifier belongs to the folder; a different folder gets its own.
  EXPECT_NE(DeviceInfo(other.path().string()).identifier_for_vendor(), id);

  // The temporary stream closes at the end of the statement, so the text is on file before the
  // next read. Seven characters cannot pass the 36-character check.
  std::ofstream(dir.path().string() + "/vendor_identifier", std::ios::trunc) << "garbage";
  // A new object is needed here, since one that had already answered would return its cached
  // identifier without looking at the file.
  std::string fresh = DeviceInfo(dir.path().string()).identifier_for_vendor();
  EXPECT_NE(fresh, id);
  EXPECT_EQ(fresh.size(), 36u);
  // The replacement must have been written back, or this third object would make yet another.
  EXPECT_EQ(DeviceInfo(dir.path().string()).identifier_for_vendor(), fresh);
}

TEST(DeviceInfo, PreferredLanguagesComeFromLanguageThenLang) {
  struct {
    const char* language;
    const char* lang;
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, "en_US.UTF-8", {"en-US"}},
      {"fr_FR:de", "en_US.UTF-8", {"fr-FR", "de", "en-US"}},
      {"", "C", {}},
      {nullptr, "POSIX", {}},
      {"es_MX", "es_MX.UTF-8", {"es-MX"}},
  };
  for (const auto& c : cases) {
    // Created inside the loop so each row's variables are restored before the next row sets its
    // own.
    ScopedEnv env;
    env.set("LANGUAGE", c.language);
    env.set("LANG", c.lang);
    // LC_ALL is read between LANGUAGE and LANG, so a value from the surrounding environment would
    // add an unexpected tag.
    env.set("LC_ALL", nullptr);
    EXPECT_EQ(DeviceInfo::preferred_languages(), c.expected) << (c.lang ? c.lang : "");
  }
}

TEST(DeviceInfo, SystemFactsAndTimeZone) {
  EXPECT_FALSE(DeviceInfo::system_version().empty());
  EXPECT_FALSE(DeviceInfo::hardware_model().empty());
  // Ties this test to Linux, where uname reports this name.
  EXPECT_EQ(DeviceInfo::system_name(), "Linux");
  ScopedEnv env;
  env.set("TZ", "America/New_York");
  EXPECT_EQ(DeviceInfo::time_zone_name(), "America/New_York");
  env.set("TZ", ":Europe/Paris");
  EXPECT_EQ(DeviceInfo::time_zone_name(), "Europe/Paris");
  // Without TZ the answer depends on the host's files, so only a non-empty name can be expected;
  // "UTC" is the last resort.
  env.set("TZ", nullptr);
  EXPECT_FALSE(DeviceInfo::time_zone_name().empty());
}

}  // namespace
}  // namespace device
