// The messaging side of the chat tests: a client on the real engine bound as VLChat's client, and
// the routing server on 127.0.0.1 that accepts the messaging tokens the API server issued.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/chat/chat.h"
#include "messaging/client/ks_im_client.h"
#include "platform/base/clock.h"
#include "platform/base/user_defaults.h"
#include "testkit/api/api_server.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace vl_chat_test {

class ChatMessaging {
 public:
  ChatMessaging(const testkit::ApiServer& api, const std::filesystem::path& home)
      : defaults_(home / "defaults.json"),
        server(testkit::kmtp::Key(testkit::kTestKey0),
               [&api](const std::string& token) { return api.messaging_user(token); }, 100) {}

  // Binds a new client and starts the chat on it, before any navigation data is set (a new
  // app key discards it).
  void Start(base::ManualClock& clock) {
    testkit::PrepareTestEngines(clock);
    clock.advance(std::chrono::seconds(10));  // past the engine's quick-reconnect refusal
    KSIMClientOptions options;
    options.navigation = navigation_;
    options.defaults = &defaults_;
    options.extensions = &extensions_;
    options.monitorReachability = false;
    client = std::make_unique<KSIMClient>(options);
    VLChat::bindClientForTesting(client.get());
    (void)VLChat::shared();
  }
  void End() {
    EXPECT_TRUE(testkit::EndTestEngines());
    VLChat::bindClientForTesting(nullptr);
    client.reset();
  }
  // The routing server is reached directly; the client is told its address as navigation would.
  // A non-empty `upload_host` is the media upload server the client is told of.
  void AimAt(const std::string& user_id, const std::string& upload_host = "") {
    KSNaviData data;
    data.cmpServer = "127.0.0.1:" + std::to_string(server.port());
    data.userId = user_id;
    if (!upload_host.empty()) data.uploadServer = upload_host;
    navigation_->setNaviData(data);
  }

 private:
  base::UserDefaults defaults_;
  std::shared_ptr<KSMemoryNavigation> navigation_ = std::make_shared<KSMemoryNavigation>();
  KeshIMLibExtensionManager extensions_{"", nullptr};

 public:
  testkit::RoutingServer server;
  std::unique_ptr<KSIMClient> client;
};

}  // namespace vl_chat_test
