// The program's start-up driven like a launch: the chain's requests against the loopback API
// server in order, the update prompt answered by touch, and the app's own links.
#include "app/velmora/app_delegate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/accounts/entry_controller.h"
#include "app/accounts/sign_in_controller.h"
#include "app/chat/internal/chat_test_env.h"
#include "app/foundation/authorize.h"
#include "app/foundation/cache.h"
#include "app/foundation/config.h"
#include "app/foundation/location.h"
#include "app/foundation/manager.h"
#include "app/foundation/qiniu.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/uri.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/profiles/mine_controller.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/window_overlays.h"
#include "app/velmora/tab_roots.h"
#include "app/velmora/version_view.h"
#include "platform/base/container.h"
#include "platform/base/test_util.h"
#include "platform/device/app_services.h"
#include "platform/device/location_manager.h"
#include "platform/net/reachability.h"
#include "platform/net/url_cache.h"
#include "platform/ui/internal/test_env.h"
#include "testkit/api/api_server.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

class Launch : public ui::testing::UiTest {
 protected:
  Launch() {
    setenv(VLURL::kBaseEnvironment, api.base().c_str(), 1);
    setenv(AppDelegate::kProbeEnvironment, (api.base() + "probe").c_str(), 1);
    VLManager::shared().setReachabilityReader(network.reader());
    net::UrlCache::set_shared(std::make_shared<net::UrlCache>(1 << 20, 0, ""));
    VLRequest::shared().resetForTesting();
    VLUserModel::resetModel(nullptr);
    reset_all();
    device::CellularData::set_state(device::CellularRestriction::kNotRestricted);
    device::LocationManager::set_authorization_status(
        device::LocationAuthorizationStatus::kAuthorizedWhenInUse);
    vl_internal::ResetScreenMetrics();
    VLRegisterTabRoots();
    // The signed-in start-up connects the messaging client: a real engine, aimed at the routing
    // server that takes the API server's messaging tokens.
    messaging.Start(clock_);
    AppDelegate::shared().installServices();
  }
  ~Launch() override {
    api.release_held();
    window_->setRootViewController(nullptr);
    // The engine's threads go before the clock they read.
    messaging.End();
    reset_all();
    VLTabBarController::registerTabs({});
    VLUserModel::resetModel(nullptr);
    VLSetApplicationWindow(nullptr);
    VLManager::shared().setReachabilityReader(nullptr);
    net::UrlCache::set_shared(nullptr);
    device::LocationManager::set_authorization_status(
        device::LocationAuthorizationStatus::kNotDetermined);
    unsetenv(AppDelegate::kProbeEnvironment);
    unsetenv(VLURL::kBaseEnvironment);
    vl_internal::ResetScreenMetrics();
  }
  static void reset_all() {
    base::RunLoop::main().discard_all();
    AppDelegate::shared().resetForTesting();
    VLAuthorize::shared().resetForTesting();
    VLLocation::shared().resetForTesting();
    VLConfig::shared().resetForTesting();
    VLURI::shared().resetForTesting();
  }
  void sign_in(const std::string& id) {
    api.add_member({.userId = id, .userName = "Member " + id});
    auto member = std::make_shared<VLUserModel>();
    member->userId = id;
    member->token = api.sign_in(id);
    VLUserModel::resetModel(member);
    messaging.AimAt(id);
  }
  bool pump_until(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, kLimit);
  }
  void launch() {
    AppDelegate::shared().didFinishLaunchingWithOptions(base::Json::object(), window_);
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : api.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  std::shared_ptr<VLVersionView> prompt() {
    return std::dynamic_pointer_cast<VLVersionView>(versn_vieu(*window_));
  }

  base::TempDir home;
  base::ScopedContainerRoot root{home.path()};
  net::FakeReachability network{net::NetworkStatus::kWifi};
  testkit::ApiServer api;
  vl_chat_test::ChatMessaging messaging{api, home.path()};
};

TEST_F(Launch, SignedInStartUpSendsItsRequestsInOrder) {
  sign_in("61");
  launch();
  // The probe first; the tab bar's member services; then, once cellular data is known, the
  // version check and the upload token; the position once a place is known.
  ASSERT_TRUE(pump_until([&] { return api.reports("loginTime").size() == 1; }));
  ASSERT_TRUE(pump_until([&] { return api.count("api/v6/Qvversion/qvGetNewestVersion") == 1; }));
  advance(1);
  ASSERT_TRUE(pump_until([&] { return !api.reports("position").empty(); }));
  ASSERT_TRUE(pump_until([&] { return api.count("api/Qiniu/getUpToken") >= 1; }));
  // The messaging client connects with the token the start-up fetched.
  ASSERT_TRUE(pump_until([&] { return VLChat::shared().login_state(); }));
  // The connect's answer and the status change reach the main loop apart.
  EXPECT_TRUE(pump_until([&] { return VLChat::client().getConnectionStatus() == 0; }))
      << VLChat::client().getConnectionStatus();
  const auto sent = paths();
  ASSERT_FALSE(sent.empty());
  // The probe goes out first, on a session of its own: under load a request of the tab bar,
  // sent after it on another session, may still reach the server first.
  const auto probe_at = std::find(sent.begin(), sent.end(), "GET /probe");
  ASSERT_NE(probe_at, sent.end());
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "GET /probe"), 1);
  // The member services start with the tab bar, before the chain's steps, which wait for the
  // cellular-data report; requests on the two alternating sessions may overtake each other, so
  // each group is compared as a set.
  const std::set<std::string> member_services = {
      "GET /api/v6/Qvpersonal/qvGetUserSetting", "PUT /api/v6/Qvcommon/qvLoginTime",
      "PUT /api/v6/Qvcommon/qvUpdatePosition", "GET /api/open/getNewToken"};
  const std::set<std::string> chain = {"GET /api/v6/Qvversion/qvGetNewestVersion",
                                       "GET /api/Qiniu/getUpToken"};
  std::set<std::string> seen;
  for (const auto& p : sent) seen.insert(p);
  for (const auto& p : member_services) EXPECT_TRUE(seen.count(p)) << p;
  for (const auto& p : chain) EXPECT_TRUE(seen.count(p)) << p;
  std::string listed;
  for (const auto& p : sent) listed += p + "\n";
  SCOPED_TRACE(listed);
  // The chain starts only after the probe and the tab bar's services have gone out.
  size_t first_chain = sent.size();
  for (size_t i = 0; i < sent.size(); ++i)
    if (chain.count(sent[i])) first_chain = std::min(first_chain, i);
  EXPECT_GE(first_chain, 2u);
  // The probe carries none of the API headers.
  const auto probe = api.requests()[static_cast<size_t>(probe_at - sent.begin())];
  EXPECT_EQ(probe.header("x-access-token"), "");
  EXPECT_EQ(probe.header("x-velmora-lang"), "");
  EXPECT_TRUE(AppDelegate::shared().window() == window_);
}

TEST_F(Launch, OptionalPromptIsDismissedAndRemembered) {
  const int64_t newer = VLConfig::shared().versionNumber() + 1;
  api.set_newest_version({.version = newer, .appStore = "http://plain.example/app"});
  launch();
  ASSERT_TRUE(pump_until([&] { return prompt() != nullptr; }));
  advance(1.0);
  ASSERT_TRUE(prompt()->cancel_butn);
  // A store link that is not https is not opened.
  const size_t opened = device::AppServices::shared().opened_urls().size();
  driver_->tap(prompt()->sure_butn);
  EXPECT_EQ(device::AppServices::shared().opened_urls().size(), opened);
  driver_->tap(prompt()->cancel_butn);
  advance(0.6);
  EXPECT_EQ(prompt(), nullptr);
  EXPECT_EQ(VLManager::shared().getInteger(VLConfig::kVersionNumberKey), newer);
}

TEST_F(Launch, ForcedPromptCannotBeDismissed) {
  const int64_t newer = VLConfig::shared().versionNumber() + 3;
  api.set_newest_version({.version = newer, .isForced = true, .appStore = "https://s.example/v"});
  VLManager::shared().storeInteger(newer, VLConfig::kVersionNumberKey);
  launch();
  ASSERT_TRUE(pump_until([&] { return prompt() != nullptr; }));
  advance(1.0);
  auto shown = prompt();
  EXPECT_EQ(shown->cancel_butn, nullptr);
  clickCancel(*window_);
  advance(1.0);
  EXPECT_EQ(prompt(), shown);
  const size_t opened = device::AppServices::shared().opened_urls().size();
  driver_->tap(shown->sure_butn);
  ASSERT_EQ(device::AppServices::shared().opened_urls().size(), opened + 1);
  EXPECT_EQ(device::AppServices::shared().opened_urls().back(), "https://s.example/v");
  EXPECT_EQ(prompt(), shown);
  // A second offer while one shows changes nothing.
  showVersionView(*window_, VLVersionModel{.version = newer + 1});
  EXPECT_EQ(prompt(), shown);
}

TEST_F(Launch, MemoryWarningEmptiesOnlyTheImagesInMemory) {
  const std::string link = "https://img.example/a.jpg";
  ui::Bitmap pixels;
  pixels.width = pixels.height = 2;
  pixels.rgba.assign(16, 200);
  VLCache::shared().setObject(ui::Image::fromBitmap(std::move(pixels), 1), link);
  const std::filesystem::path file = VLCache::shared().fileName(link);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "bytes";
  ASSERT_TRUE(VLCache::shared().objectForKey(link));
  AppDelegate::shared().didReceiveMemoryWarning();
  EXPECT_FALSE(VLCache::shared().objectForKey(link));
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove(file);
}

TEST_F(Launch, DeviceTokenIsLowerCaseHex) {
  EXPECT_EQ(AppDelegate::deviceTokenText({0x0A, 0xFF, 0x00}), "0aff00");
  EXPECT_EQ(AppDelegate::deviceTokenText({}), "");
}

TEST_F(Launch, LinksRouteToTheirTabs) {
  sign_in("62");
  launch();
  advance(0.1);
  auto tabs = std::dynamic_pointer_cast<VLTabBarController>(window_->rootViewController());
  ASSERT_TRUE(tabs);
  auto nav = [&](size_t i) {
    return std::dynamic_pointer_cast<ui::NavigationController>(tabs->viewControllers()[i]);
  };
  int made = 0;
  VLURI::shared().setMaker("like", [&](ui::ViewController&) {
    ++made;
    return std::make_shared<VLViewController>();
  });
  int reloads = 0;
  VLURI::shared().setReload("verify", [&](ui::ViewController&) { ++reloads; });

  const struct {
    const char* link;
    size_t tab;  // selected afterwards
    size_t stack;
  } cases[] = {
      {"velmora://like", 2, 2},
      {"velmora://like/again?x=1", 2, 2},  // the same host twice: one screen on the stack
      {"velmora://LIKE", 2, 2},            // case counts: nothing happens
      {"like", 2, 2},                      // no host
      {"", 2, 2},
      {"velmora://nowhere", 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(AppDelegate::shared().openURL(c.link));
    advance(0.5);
    EXPECT_EQ(tabs->selectedIndex(), c.tab) << c.link;
    EXPECT_EQ(nav(2)->viewControllers().size(), c.stack) << c.link;
  }
  EXPECT_EQ(made, 2);

  // "verify": the root reloads and then stands alone on the "Me" tab.
  auto pushed = std::make_shared<VLViewController>();
  nav(4)->pushViewController(pushed, false);
  advance(0.5);
  AppDelegate::shared().openURL("https://x/verify");  // host "x": nothing
  EXPECT_EQ(reloads, 0);
  AppDelegate::shared().openURL("velmora://verify/now");
  advance(0.5);
  EXPECT_EQ(tabs->selectedIndex(), 4u);
  EXPECT_EQ(reloads, 1);
  // The pushed screen is gone; the root, appearing, may push its own verification prompt for
  // this unverified member.
  const auto me_stack = nav(4)->viewControllers();
  ASSERT_FALSE(me_stack.empty());
  EXPECT_TRUE(std::dynamic_pointer_cast<VLMineController>(me_stack.front()));
  EXPECT_EQ(std::find(me_stack.begin(), me_stack.end(), pushed), me_stack.end());

  // Signed out: nothing, also later.
  VLUserModel::resetModel(std::make_shared<VLUserModel>());
  AppDelegate::shared().openURL("velmora://like");
  advance(1);
  EXPECT_EQ(tabs->selectedIndex(), 4u);
  EXPECT_EQ(made, 2);
}

TEST_F(Launch, LaunchPayloadRoutesOnlyWithASession) {
  int made = 0;
  VLURI::shared().setMaker("gift", [&](ui::ViewController&) {
    ++made;
    return std::make_shared<VLViewController>();
  });
  const base::Json options = {
      {"remoteNotification", {{"appData", R"({"uri":"velmora://gift","title":"A gift"})"}}}};
  AppDelegate::shared().didFinishLaunchingWithOptions(options, window_);
  advance(0.5);
  EXPECT_EQ(made, 0);
  reset_all();
  AppDelegate::shared().installServices();
  VLURI::shared().setMaker("gift", [&](ui::ViewController&) {
    ++made;
    return std::make_shared<VLViewController>();
  });
  sign_in("63");
  AppDelegate::shared().didFinishLaunchingWithOptions(options, window_);
  advance(0.5);
  EXPECT_EQ(made, 1);
  auto tabs = std::dynamic_pointer_cast<VLTabBarController>(window_->rootViewController());
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->selectedIndex(), 1u);
}

TEST_F(Launch, WithoutASessionTheEntryScreenSignsInAndARelaunchOpensTheTabBar) {
  api.add_member({.userId = "64", .userName = "Mira", .age = 27, .gender = 2});
  ASSERT_TRUE(api.add_sign_in("64", {.email = "mira@example.com", .password = "walks-27"}));
  AppDelegate::shared().setEntryScreen([] { return std::make_shared<VLEntryController>(); });
  launch();
  auto nav = std::dynamic_pointer_cast<VLNavigationController>(window_->rootViewController());
  ASSERT_TRUE(nav);
  ASSERT_TRUE(std::dynamic_pointer_cast<VLEntryController>(nav->viewControllers().front()));
  advance(0.5);
  ASSERT_TRUE(driver_->tap(driver_->findByText("Sign In")));
  advance(0.6);
  auto screen = std::dynamic_pointer_cast<VLSignInController>(nav->topViewController());
  ASSERT_TRUE(screen);
  screen->email_vieu->email_txtfd->setText("mira@example.com");
  screen->email_vieu->password_txtfd->setText("walks-27");
  ASSERT_TRUE(driver_->tap(*screen->sign_butn));
  ASSERT_TRUE(pump_until([&] {
    return std::dynamic_pointer_cast<VLTabBarController>(window_->rootViewController()) != nullptr;
  }));
  // A new process: nothing in memory, the archive on disk.
  reset_all();
  VLUserModel::resetModel(nullptr);
  AppDelegate::shared().installServices();
  AppDelegate::shared().setEntryScreen([] { return std::make_shared<VLEntryController>(); });
  launch();
  EXPECT_TRUE(std::dynamic_pointer_cast<VLTabBarController>(window_->rootViewController()));
  EXPECT_EQ(VLUserModel::shared()->userId, "64");
  EXPECT_FALSE(VLUserModel::shared()->token.empty());
}

}  // namespace
