// The device answers of a run: the track file and the permission settings.
#include "app/velmora/device_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "app/foundation/badge.h"
#include "platform/base/bundle.h"
#include "platform/base/container.h"
#include "platform/media/photo_library.h"

namespace {

class DeviceSettings : public ::testing::Test {
 protected:
  // The environment and the device objects belong to the process and outlive the fixture, so what
  // a test set is undone here; otherwise the next test in the same process would start from it.
  ~DeviceSettings() override {
    for (const char* name :
         {"VELMORA_LOCATION_TRACK", "VELMORA_LOCATION_PERMISSION", "VELMORA_PHOTOS_PERMISSION"})
      unsetenv(name);
    device::LocationManager::set_track({});
    device::LocationManager::set_authorization_status(
        device::LocationAuthorizationStatus::kNotDetermined);
    media::PhotoLibrary::shared().set_authorization_status(
        media::PhotoAuthorizationStatus::kNotDetermined);
  }
  // The counter gives each call a new name, track1.json, then track2.json, so files of one test
  // don't overwrite each other. The temporary stream closes at the end of its statement, so the
  // text is written before the path is returned.
  std::filesystem::path file(const std::string& text) {
    const auto path = dir.path() / ("track" + std::to_string(++files) + ".json");
    std::ofstream(path) << text;
    return path;
  }
  base::TempDir dir;
  // Built from `dir`, so it must stay declared after it; it is also destroyed first, while the
  // folder still exists.
  base::ScopedContainerRoot root{dir.path()};
  int files = 0;
};

TEST_F(DeviceSettings, TheBundledTrackReads) {
  auto track = VLReadTrack(base::Bundle::default_resource_path() / "location" / "track.json");
  ASSERT_TRUE(track.ok()) << track.error().message;
  ASSERT_GE(track->size(), 2u);
  EXPECT_EQ(track->front().after_seconds, 0);
}

TEST_F(DeviceSettings, BadTrackFilesNameWhatIsWrong) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"not json", "no \"points\""},
      {R"({"points": []})", "no \"points\""},
      {R"({"points": [{"after": 0, "lat": 1}]})", "point 1 needs"},
      {R"({"points": [{"after": 5, "lat": 1, "lng": 2}, {"after": 1, "lat": 1, "lng": 2}]})",
       "point 2 comes before"},
      {R"({"points": [{"after": 0, "lat": 91, "lng": 2}]})", "outside"},
  };
  for (const auto& c : cases) {
    auto track = VLReadTrack(file(c.text));
    ASSERT_FALSE(track.ok()) << c.text;
    EXPECT_NE(track.error().message.find(c.says), std::string::npos) << track.error().message;
  }
  EXPECT_FALSE(VLReadTrack(dir.path() / "missing.json").ok());
}

TEST_F(DeviceSettings, PermissionSettingsReachTheDeviceAndWrongOnesAreReported) {
  // setenv copies the value, so the temporary path string may end with this statement.
  setenv("VELMORA_LOCATION_TRACK",
         file(R"({"points": [{"after": 0, "lat": 1, "lng": 2}]})").c_str(), 1);
  setenv("VELMORA_LOCATION_PERMISSION", "always", 1);
  setenv("VELMORA_PHOTOS_PERMISSION", "sometimes", 1);
  const auto problems = VLApplyDeviceSettings();
  EXPECT_EQ(device::LocationManager::authorization_status(),
            device::LocationAuthorizationStatus::kAuthorizedAlways);
  // Only the photo word is wrong, so one problem is expected; the assertion also guards the
  // problems[0] access that follows.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("VELMORA_PHOTOS_PERMISSION"), std::string::npos);
  EXPECT_EQ(media::PhotoLibrary::shared().authorization_status(),
            media::PhotoAuthorizationStatus::kAuthorized);

  // The track variable stays set. With the two permissions unset, applying again must replace the
  // earlier "always" with the default, which shows that old statuses don't linger.
  unsetenv("VELMORA_LOCATION_PERMISSION");
  unsetenv("VELMORA_PHOTOS_PERMISSION");
  EXPECT_TRUE(VLApplyDeviceSettings().empty());
  EXPECT_EQ(device::LocationManager::authorization_status(),
            device::LocationAuthorizationStatus::kAuthorizedWhenInUse);
}

}  // namespace
