// Shared set-up of the discovery tests: the UI fixture (manual clock, key window, touch driver)
// with the loopback API server seeded from the sandbox's sixty members, the storage host that
// draws their photos, a controllable network, and a signed-in member.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/discovery/vfw_unread.h"
#include "app/foundation/badge.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/profiles/center_model.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/view_controller.h"
#include "platform/base/container.h"
#include "platform/net/reachability.h"
#include "platform/net/url_cache.h"
#include "platform/ui/appearance.h"
#include "platform/ui/internal/test_env.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/tab_bar_controller.h"
#include "testkit/api/api_server.h"
#include "testkit/api/seed.h"
#include "testkit/storage/member_photos.h"
#include "testkit/storage/storage_server.h"

namespace vl_discovery_test {

constexpr auto kLimit = std::chrono::seconds(20);
// The seed member the tests sign in as.
constexpr char kMe[] = "10001";

inline std::filesystem::path source_dir() {
  const char* dir = std::getenv("VELMORA_SOURCE_DIR");
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

// A message tab root that records the chats it was asked to open.
class ChatRoot : public VLViewController, public VLChatWithModel {
 public:
  bool chatWithModel(const std::shared_ptr<VLCenterModel>& model) override {
    opened.push_back(model->userId);
    return true;
  }
  std::vector<std::string> opened;
};

// The tabs as the program lays them out, "I-match" selected: a plain Browse tab, the message tab
// on `chat`, and `match` as the "I-match" tab's stack.
inline std::shared_ptr<ui::TabBarController> matchTabs(
    const std::shared_ptr<ui::Window>& window, const std::shared_ptr<VLChatWithModel>& chat,
    const std::shared_ptr<ui::NavigationController>& match) {
  auto tabs = std::make_shared<ui::TabBarController>();
  tabs->setViewControllers(
      {VLNavigationController::build<VLNavigationController>(std::make_shared<VLViewController>()),
       VLNavigationController::build<VLNavigationController>(
           std::dynamic_pointer_cast<ui::ViewController>(chat)),
       match});
  window->setRootViewController(tabs);
  tabs->setSelectedIndex(2);
  return tabs;
}

class DiscoveryTest : public ui::testing::UiTest {
 protected:
  DiscoveryTest() {
    vl_internal::ResetScreenMetrics();
    VLSetApplicationWindow(window_);
    setenv(VLURL::kBaseEnvironment, api.base().c_str(), 1);
    VLManager::shared().setReachabilityReader(network.reader());
    net::UrlCache::set_shared(std::make_shared<net::UrlCache>(1 << 20, 0, ""));
    VLRequest::shared().resetForTesting();
    VLRequest::shared().setOfflineNotice(nullptr);
    VLVFWUnread::shared().reset();
  }
  ~DiscoveryTest() override {
    api.release_held();
    window_->setRootViewController(nullptr);
    base::RunLoop::main().discard_all();
    VLUserModel::resetModel(nullptr);
    VLVFWUnread::shared().reset();
    VLManager::shared().setReachabilityReader(nullptr);
    net::UrlCache::set_shared(nullptr);
    unsetenv(VLURL::kBaseEnvironment);
    VLSetApplicationWindow(nullptr);
    vl_internal::ResetScreenMetrics();
  }

  void SetUp() override {
    ASSERT_TRUE(api.running());
    auto seed = testkit::read_seed(source_dir() / "testkit/sandbox/seed.json");
    ASSERT_TRUE(seed.ok()) << seed.error().message;
    ASSERT_EQ(seed->size(), 60u);
    ASSERT_TRUE(testkit::load_seed(api, *seed, with_activity).ok());
    if (with_photos) {
      ASSERT_TRUE(storage.running());
      // As a new sandbox state: the drawn albums with the seed, the portraits on the host.
      testkit::seed_member_albums(api);
      testkit::seed_member_photos(api, storage);
    }
    sign_in(kMe);
  }

  // The member signed in on the device and on the server.
  void sign_in(const std::string& id) {
    auto member = std::make_shared<VLUserModel>();
    member->userId = id;
    member->token = api.sign_in(id);
    VLUserModel::resetModel(member);
  }

  // Pumps the main loop (real sockets answer in real time) until `done` holds.
  bool pump_until(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, kLimit);
  }

  // Waits for `n` requests to the path in all (counting from the start of the test).
  bool requested(const std::string& path, size_t n) {
    return pump_until([&] { return api.count(path) >= n; });
  }

  // Every request sent has had its answer applied (its blocks have run). The server holding a
  // request says nothing about when the device applies the answer, so a check of what an answer
  // does, or that it did not do something, waits for this too.
  static bool answered() { return VLRequest::shared().unanswered() == 0; }
  // Pumps until `done` holds and every answer so far has been applied.
  bool pump_answered(const std::function<bool()>& done) {
    return pump_until([&] { return done() && answered(); });
  }

  // Another main screen for the rest of the test, with a new key window on it.
  void useScreen(const ui::Screen& screen) {
    screen_override_.reset();  // the earlier override restores its screen when it goes
    screen_override_ = std::make_unique<ui::ScopedScreen>(screen);
    window_ = ui::make<ui::Window>();
    window_->makeKeyAndVisible();
    driver_ = std::make_unique<ui::TouchDriver>(window_);
    vl_internal::ResetScreenMetrics();
    VLSetApplicationWindow(window_);
  }

  // Writes the window as a PNG into $VELMORA_SHOTS_DIR (else a temporary folder) for a person
  // to look at; true when it was written.
  bool shoot(const std::string& name) {
    std::string error;
    const bool ok = !ui::writeScreenshot(*window_, name, "velmora_discovery", 2, &error).empty();
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  // The bar titles the program's start-up sets, for screenshots; put back at the end.
  void useProgramLook() {
    saved_title_ = ui::appearance().navigationBarTitle;
    ui::appearance().navigationBarTitle = {ui::Font::system(17, ui::FontWeight::Bold),
                                           ui::Color::white()};
    restore_look_ = true;
  }
  void TearDown() override {
    if (restore_look_) ui::appearance().navigationBarTitle = saved_title_;
  }

  std::unique_ptr<ui::ScopedScreen> screen_override_;
  decltype(ui::appearance().navigationBarTitle) saved_title_;
  bool restore_look_ = false;
  bool with_photos = false;
  // Whether the seed's visits, favourites and winks go in too; most tests set up their own.
  bool with_activity = false;
  base::TempDir home;
  base::ScopedContainerRoot root{home.path()};
  net::FakeReachability network{net::NetworkStatus::kWifi};
  testkit::ApiServer api;
  testkit::StorageServer storage{{.folder = home.path() / "storage"}};
};

}  // namespace vl_discovery_test
