// Shared set-up of the Moments tests: the UI fixture (manual clock, key window, touch driver,
// fixed text metric) with the loopback API server, the storage host that serves the moments'
// photos, a controllable network and a signed-in member; a screen preset can be switched and
// the window written out as a PNG for a person to look at.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/moments/square_views.h"
#include "platform/base/container.h"
#include "platform/media/image_codec.h"
#include "platform/net/reachability.h"
#include "platform/net/url_cache.h"
#include "platform/ui/internal/test_env.h"
#include "platform/ui/screenshot.h"
#include "testkit/api/api_server.h"
#include "testkit/storage/member_photos.h"
#include "testkit/storage/storage_server.h"

namespace vl_moments_test {

constexpr auto kLimit = std::chrono::seconds(20);
constexpr char kMe[] = "10001";
constexpr char kOther[] = "10002";

inline std::filesystem::path source_dir() {
  const char* dir = std::getenv("VELMORA_SOURCE_DIR");
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

class MomentsTest : public ui::testing::UiTest {
 protected:
  MomentsTest() {
    vl_internal::ResetScreenMetrics();
    VLSetApplicationWindow(window_);
    setenv(VLURL::kBaseEnvironment, api.base().c_str(), 1);
    VLManager::shared().setReachabilityReader(network.reader());
    net::UrlCache::set_shared(std::make_shared<net::UrlCache>(1 << 20, 0, ""));
    VLRequest::shared().resetForTesting();
    VLRequest::shared().setOfflineNotice(nullptr);
    VLPraiseQueue::shared().reset();
    api.add_member({.userId = kMe, .userName = "Ava", .age = 27, .gender = 2});
    api.add_member({.userId = kOther, .userName = "Noah", .age = 31, .gender = 1});
    sign_in(kMe);
  }
  ~MomentsTest() override {
    api.release_held();
    window_->setRootViewController(nullptr);
    base::RunLoop::main().discard_all();
    VLPraiseQueue::shared().reset();
    VLUserModel::resetModel(nullptr);
    VLManager::shared().setReachabilityReader(nullptr);
    net::UrlCache::set_shared(nullptr);
    unsetenv(VLURL::kBaseEnvironment);
    VLSetApplicationWindow(nullptr);
    vl_internal::ResetScreenMetrics();
  }

  void sign_in(const std::string& id) {
    auto member = std::make_shared<VLUserModel>();
    member->userId = id;
    member->token = api.sign_in(id);
    VLUserModel::resetModel(member);
  }

  bool pump_until(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, kLimit);
  }

  void useScreen(const ui::Screen& screen) {
    screen_override_.reset();  // the earlier override restores its screen when it goes
    screen_override_ = std::make_unique<ui::ScopedScreen>(screen);
    window_ = ui::make<ui::Window>();
    window_->makeKeyAndVisible();
    driver_ = std::make_unique<ui::TouchDriver>(window_);
    vl_internal::ResetScreenMetrics();
    VLSetApplicationWindow(window_);
  }

  // A photo link on the storage host whose name carries the picture's size; the host draws the
  // picture (an album photo of the member) when it is first asked for.
  std::string photo_link(const std::string& name, int width, int height, int index) {
    const std::string key =
        name + "_" + std::to_string(width) + "x" + std::to_string(height) + "_.jpg";
    const std::string thumb = name + "_thumb.jpg";
    if (!storage.has(key)) {
      storage.put(key, jpeg(index, width, height));
      storage.put(thumb, jpeg(index, 160, 160));
    }
    return storage.url(key);
  }
  std::string thumb_link(const std::string& name) { return storage.url(name + "_thumb.jpg"); }

  // Writes the window as a PNG into $VELMORA_SHOTS_DIR (else a temporary folder).
  bool shoot(const std::string& name) {
    std::string error;
    const bool ok = !ui::writeScreenshot(*window_, name, "velmora_moments", 2, &error).empty();
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  std::unique_ptr<ui::ScopedScreen> screen_override_;
  base::TempDir home;
  base::ScopedContainerRoot root{home.path()};
  net::FakeReachability network{net::NetworkStatus::kWifi};
  testkit::ApiServer api;
  testkit::StorageServer storage{{.folder = home.path() / "storage"}};

 private:
  static std::string jpeg(int index, int width, int height) {
    auto bytes = media::encode_jpeg(testkit::draw_album_photo(kOther, index, width, height), 0.8);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
};

}  // namespace vl_moments_test
