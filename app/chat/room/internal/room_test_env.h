// The chat screen's test fixture: member A signed in on the device against the loopback API
// server, its messaging client on the real engine connected to the routing server on 127.0.0.1,
// member B known to the server, and the chat screen with B pushed on a navigation stack of the
// test window. Member B is a second messaging client on an engine of its own in the same
// process: it fetches its token from the API server as the app does, connects to the same
// routing server, receives what A sends and answers live.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/chat/chat.h"
#include "app/chat/gift_message.h"
#include "app/chat/internal/chat_test_env.h"
#include "app/chat/room/conv_controller.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vip_model.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/navigation_controller.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/client/ks_real_engine.h"
#include "messaging/engine/core/client.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/model/text_message.h"
#include "platform/base/container.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/media/bitmap.h"
#include "platform/media/capture_authorization.h"
#include "platform/net/http_session.h"
#include "platform/net/reachability.h"
#include "platform/net/url_cache.h"
#include "platform/ui/appearance.h"
#include "platform/ui/screenshot.h"
#include "testkit/api/api_server.h"

namespace vl_room_test {

inline constexpr char kA[] = "A1";
inline constexpr char kB[] = "B2";
inline constexpr auto kLimit = std::chrono::seconds(20);

// A picture of one opaque colour.
inline media::Bitmap Plain(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  return media::Bitmap::from_rgba(w, h, px.data(), w * 4);
}

// Member B's device.
class Peer : public KSIMClientReceiveMessageDelegate {
 public:
  void onReceived(const std::shared_ptr<KSMessage>& message, int,
                  const std::shared_ptr<void>&) override {
    {
      std::lock_guard lock(mu_);
      inbox_.push_back(message);
    }
    // Called on B's receive queue: an empty task wakes a test pumping the main loop until B
    // has the message, which would otherwise look only at its time-out.
    base::RunLoop::main().post([] {});
  }
  std::vector<std::shared_ptr<KSMessage>> Inbox() {
    std::lock_guard lock(mu_);
    return inbox_;
  }

  // Signs B in, fetches its messaging token and connects; "" or what went wrong.
  std::string Start(testkit::ApiServer& api, testkit::RoutingServer& server,
                    const std::filesystem::path& home, base::ManualClock& clock) {
    std::string token;
    {
      net::HttpSession http;
      net::Request request;
      request.url = *net::Url::parse(api.base() + "api/open/getNewToken");
      request.headers.push_back({"x-access-token", api.sign_in(kB)});
      bool done = false;
      http.data_task(request, base::RunLoop::main(),
                     [&](std::string body, net::Response, std::optional<base::Error> error) {
                       done = true;
                       if (error) return;
                       auto json = base::Json::parse(body, nullptr, false);
                       if (json.is_object() && json["result"].is_object() &&
                           json["result"]["token"].is_string()) {
                         token = json["result"]["token"].get<std::string>();
                       }
                     });
      if (!base::RunLoop::main().run_until([&] { return done; }, kLimit)) return "no token answer";
    }
    if (token.empty()) return "no token";
    defaults_ = std::make_unique<base::UserDefaults>(home / "b-defaults.json");
    auto own = KeshCloud::CClient::Create();
    engine_ = own.get();
    KSIMClientOptions options;
    options.engine = std::make_shared<KSRealEngine>(std::move(own));
    options.navigation = navigation_;
    options.defaults = defaults_.get();
    options.extensions = &extensions_;
    options.monitorReachability = false;
    client = std::make_unique<KSIMClient>(options);
    client->initWithAppKey(KSLocalConfiguration::sharedInstance().appKey());
    // As the app's start-up does: B's device knows the app's own contents.
    client->registerMessageType(VLGiftMessage::contentType());
    client->setReceiveMessageDelegate(self_, nullptr);
    clock.advance(std::chrono::seconds(10));
    KSNaviData data;
    data.cmpServer = "127.0.0.1:" + std::to_string(server.port());
    data.userId = kB;
    navigation_->setNaviData(data);
    std::promise<std::string> connected;
    auto future = connected.get_future();
    client->connectWithToken(
        token, [&](const std::string& id) { connected.set_value(id); },
        [&](int code) { connected.set_value("error " + std::to_string(code)); },
        [&] { connected.set_value("token refused"); });
    const bool answered = base::RunLoop::main().run_until(
        [&] { return future.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready; },
        kLimit);
    if (!answered) return "no connect answer";
    const std::string id = future.get();
    if (id != kB) return id;
    if (!testkit::PollUntil([&] { return engine_->IsSyncFinished(); })) return "no sync";
    return "";
  }
  void End() {
    if (!client) return;
    client->engine().app_terminate(0);
    client->receiveQueue().sync([] {});
    client.reset();
  }
  void setSelf(std::shared_ptr<Peer> self) { self_ = self; }

  std::unique_ptr<KSIMClient> client;

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<KSMessage>> inbox_;
  std::unique_ptr<base::UserDefaults> defaults_;
  std::shared_ptr<KSMemoryNavigation> navigation_ = std::make_shared<KSMemoryNavigation>();
  KeshIMLibExtensionManager extensions_{"", nullptr};
  KeshCloud::CClient* engine_ = nullptr;
  std::weak_ptr<Peer> self_;
};

class RoomTest : public KitTest {
 protected:
  void SetUp() override {
    setenv(VLURL::kBaseEnvironment, api.base().c_str(), 1);
    VLManager::shared().setReachabilityReader(network.reader());
    net::UrlCache::set_shared(std::make_shared<net::UrlCache>(1 << 20, 0, ""));
    VLRequest::shared().resetForTesting();
    VLVipModel::vl_clear();
    VLVipModel::ID_vips().clear();
    messaging.Start(clock_);
    saved_title = ui::appearance().navigationBarTitle;
    ui::appearance().navigationBarTitle = {ui::Font::system(17, ui::FontWeight::Bold),
                                           ui::Color::white()};
    api.add_member({.userId = kA, .userName = "Ava"});
    api.add_member({.userId = kB, .userName = "Ben"});
    auto member = std::make_shared<VLUserModel>();
    member->userId = kA;
    member->userName = "Ava";
    member->token = api.sign_in(kA);
    VLUserModel::resetModel(member);
    messaging.AimAt(kA);
    media::CaptureAuthorization::shared().set_status(
        media::CaptureMediaType::kAudio, media::CaptureAuthorizationStatus::kAuthorized);
    // The message tab's part: new messages of the open conversation reach the screen.
    forward = base::NotificationCenter::shared().add_observer(
        VLChat::kReceiveChatMessage, [this](const base::Notification&) {
          auto message = VLChat::shared().receivedMessage();
          if (screen && message && message->targetId == screen->conv->targetId) {
            screen->receiveNewMessage(message);
          }
        });
  }
  void TearDown() override {
    if (peer) peer->End();
    forward.reset();
    screen.reset();
    window_->setRootViewController(nullptr);
    nav.reset();
    base::RunLoop::main().discard_all();
    ui::appearance().navigationBarTitle = saved_title;
    messaging.End();
    media::CaptureAuthorization::shared().set_status(
        media::CaptureMediaType::kAudio, media::CaptureAuthorizationStatus::kNotDetermined);
    base::RunLoop::main().discard_all();
    VLUserModel::resetModel(nullptr);
    VLVipModel::vl_clear();
    VLVipModel::ID_vips().clear();
    VLManager::shared().setReachabilityReader(nullptr);
    net::UrlCache::set_shared(nullptr);
    unsetenv(VLURL::kBaseEnvironment);
  }

  bool pump_until(const std::function<bool()>& done) {
    return base::RunLoop::main().run_until(done, kLimit);
  }

  bool Connect() {
    VLChat::shared().login();
    return pump_until(
        [&] { return client->getConnectionStatus() == KSIMClient::kStatusConnected; });
  }

  // The chat with B pushed on a stack whose first screen is a plain one.
  std::shared_ptr<VLConvController> Open(const std::string& target = kB) {
    root = std::make_shared<VLViewController>();
    nav = VLNavigationController::build<VLNavigationController>(root);
    window_->setRootViewController(nav);
    advance(0.1);
    auto conv = std::make_shared<KSConversation>();
    conv->conversationType = 1;
    conv->targetId = target;
    screen = std::make_shared<VLConvController>(conv);
    nav->pushViewController(screen, true);
    advance(0.6);
    window_->layoutIfNeeded();
    return screen;
  }

  // Types `text` into the bar like a person and presses the send key.
  void TypeAndSend(const std::string& text) {
    TapField();
    ASSERT_TRUE(driver_->type(text));
    ASSERT_TRUE(driver_->type("\n"));
    advance(0.3);
  }

  // B's device, signed in and connected.
  bool StartB() {
    peer = std::make_shared<Peer>();
    peer->setSelf(peer);
    const std::string problem = peer->Start(api, server, home_.path(), clock_);
    EXPECT_EQ(problem, "");
    return problem.empty();
  }
  // What B's device has received so far, as texts.
  std::vector<std::string> BReceivedTexts() {
    std::vector<std::string> texts;
    for (const auto& m : peer->Inbox()) {
      auto text = std::dynamic_pointer_cast<KSTextMessage>(m->content);
      if (text) texts.push_back(text->content.value_or(""));
    }
    return texts;
  }
  // B answers from its own device.
  bool BReplies(const std::string& text) { return BSends(KSTextMessage::messageWithContent(text)); }
  bool BSends(std::shared_ptr<KSMessageContent> content) {
    bool answered = false, ok = false;
    peer->client->sendMessage(
        1, kA, std::move(content), std::nullopt, [&](int64_t) { answered = ok = true; },
        [&](int, int64_t) { answered = true; });
    return pump_until([&] { return answered; }) && ok;
  }

  // A tap at the left end of the rounded field, outside the text view's own frame.
  void TapField() {
    const auto& field = screen->i_inputView->takepics_vieu;
    const ui::Rect r = field->convertRectTo(field->bounds(), window_.get());
    driver_->tapAt({r.minX() + 2, r.center().y});
    advance(0.3);
  }

  std::shared_ptr<VLBaseCell> CellOf(const std::shared_ptr<KSMessage>& message) {
    for (const auto& cell : screen->table->visibleCells()) {
      auto base = std::dynamic_pointer_cast<VLBaseCell>(cell);
      if (base && base->message == message) return base;
    }
    return nullptr;
  }

  void shoot(const std::string& name) {
    std::string error;
    EXPECT_NE(ui::writeScreenshot(*window_, name, "velmora_room", 2, &error), "") << error;
  }

  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  net::FakeReachability network{net::NetworkStatus::kWifi};
  testkit::ApiServer api;
  vl_chat_test::ChatMessaging messaging{api, home_.path()};
  testkit::RoutingServer& server = messaging.server;
  std::unique_ptr<KSIMClient>& client = messaging.client;
  decltype(ui::appearance().navigationBarTitle) saved_title;
  base::ObserverToken forward;
  std::shared_ptr<VLViewController> root;
  std::shared_ptr<VLNavigationController> nav;
  std::shared_ptr<VLConvController> screen;
  std::shared_ptr<Peer> peer;
};

}  // namespace vl_room_test
