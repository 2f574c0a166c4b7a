// The message tab's connection title, driven against the loopback API server and the routing
// server: connecting, connected, a dropped connection and the reconnect; screenshots on two
// screens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/chat/chat.h"
#include "app/chat/chat_controller.h"
#include "app/chat/internal/chat_test_env.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/navigation_controller.h"
#include "messaging/client/ks_im_client.h"
#include "platform/base/container.h"
#include "platform/net/reachability.h"
#include "platform/net/url_cache.h"
#include "platform/ui/appearance.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/render.h"
#include "testkit/api/api_server.h"

namespace {

constexpr auto kLimit = std::chrono::seconds(20);

class ChatTitle : public KitTest {
 protected:
  void SetUp() override {
    setenv(VLURL::kBaseEnvironment, api.base().c_str(), 1);
    VLManager::shared().setReachabilityReader(network.reader());
    net::UrlCache::set_shared(std::make_shared<net::UrlCache>(1 << 20, 0, ""));
    VLRequest::shared().resetForTesting();
    messaging.Start(clock_);
    saved_title = ui::appearance().navigationBarTitle;
    ui::appearance().navigationBarTitle = {ui::Font::system(17, ui::FontWeight::Bold),
                                           ui::Color::white()};
  }
  void TearDown() override {
    ui::appearance().navigationBarTitle = saved_title;
    window_->setRootViewController(nullptr);
    messaging.End();
    base::RunLoop::main().discard_all();
    VLUserModel::resetModel(nullptr);
    VLManager::shared().setReachabilityReader(nullptr);
    net::UrlCache::set_shared(nullptr);
    unsetenv(VLURL::kBaseEnvironment);
  }

  void SignIn(const std::string& id) {
    api.add_member({.userId = id, .userName = "Member " + id});
    auto member = std::make_shared<VLUserModel>();
    member->userId = id;
    member->token = api.sign_in(id);
    VLUserModel::resetModel(member);
    messaging.AimAt(id);
  }

  std::shared_ptr<VLChatController> ShowTab() {
    auto tab = std::make_shared<VLChatController>();
    auto nav = std::make_shared<VLNavigationController>(tab);
    window_->setRootViewController(nav);
    window_->layoutIfNeeded();
    return tab;
  }

  bool pump_until(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, kLimit);
  }

  void shoot(const std::string& name) {
    window_->layoutIfNeeded();
    const char* env = std::getenv("VELMORA_SHOTS_DIR");
    const std::filesystem::path dir = env && *env ? std::filesystem::path(env)
                                                  : std::filesystem::temp_directory_path() /
                                                        "velmora_chat";
    std::filesystem::create_directories(dir);
    ui::Renderer renderer(2);
    std::string error;
    EXPECT_TRUE(renderer.writePng(*window_, (dir / (name + ".png")).string(), &error)) << error;
  }

  // Whether the title shows only its text (true), or which mark stands beside it.
  static std::string Shown(const VLChatTitleView& title) {
    if (!title.ind->isHidden()) return title.ind->isAnimating() ? "spinner" : "still spinner";
    if (!title.failed_vieu->isHidden()) return "failed";
    return "text";
  }

  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  net::FakeReachability network{net::NetworkStatus::kWifi};
  testkit::ApiServer api;
  vl_chat_test::ChatMessaging messaging{api, home_.path()};
  testkit::RoutingServer& server = messaging.server;
  std::unique_ptr<KSIMClient>& client = messaging.client;
  decltype(ui::appearance().navigationBarTitle) saved_title;
};

TEST_F(ChatTitle, FollowsTheConnectionThroughADropAndTheReconnect) {
  SignIn("A1");
  auto tab = ShowTab();
  ASSERT_TRUE(tab->title_vieu);
  EXPECT_EQ(tab->title_vieu->name_wrte->text(), "Message");
  EXPECT_EQ(Shown(*tab->title_vieu), "failed");  // not connected yet

  VLChat::shared().login();
  ASSERT_TRUE(pump_until([&] { return Shown(*tab->title_vieu) == "spinner"; }));
  const auto& t = *tab->title_vieu;
  // Mark and text form one centred group.
  EXPECT_NEAR(t.ind->frame().center().x, t.name_wrte->frame().x() - 14, 0.5);
  EXPECT_NEAR(t.name_wrte->frame().maxX() - t.bounds().width() / 2,
              t.bounds().width() / 2 - (t.name_wrte->frame().x() - 24), 0.5);
  ASSERT_TRUE(pump_until([&] { return Shown(*tab->title_vieu) == "text"; }));
  EXPECT_NEAR(t.name_wrte->frame().center().x, t.bounds().width() / 2, 0.5);
  EXPECT_EQ(t.name_wrte->frame().height(), t.bounds().height());

  server.DropMember("A1");
  ASSERT_TRUE(pump_until([&] { return Shown(*tab->title_vieu) != "text"; }));
  ASSERT_TRUE(pump_until([&] {
    advance(0.5);
    return client->getConnectionStatus() == KSIMClient::kStatusConnected &&
           Shown(*tab->title_vieu) == "text";
  }));
}

TEST_F(ChatTitle, ScreenshotsConnectedAndDisconnected) {
  const std::pair<const char*, ui::Screen> presets[] = {{"classic", ui::Screen::classic375()},
                                                         {"notched", ui::Screen::notched375()}};
  SignIn("A1");
  // Real text metrics, so that the title is measured as it is drawn.
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  for (const auto& [preset, s] : presets) {
    screen_override_.reset();  // the earlier override puts its screen back first
    useScreen(s);
    auto tab = ShowTab();
    // Signed out of the messaging service: the failed mark beside the title.
    VLChat::shared().logout();
    ASSERT_TRUE(pump_until([&] { return Shown(*tab->title_vieu) == "failed"; }));
    shoot(std::string("msg_title_offline_") + preset);
    clock_.advance(std::chrono::seconds(10));
    VLChat::shared().login();
    ASSERT_TRUE(pump_until([&] { return Shown(*tab->title_vieu) == "text"; }));
    shoot(std::string("msg_title_online_") + preset);
  }
}

}  // namespace
