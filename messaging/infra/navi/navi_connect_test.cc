// The engine given only a navigation address finds the messaging server through navigation.
#include "messaging/infra/navi/navi_connect.h"

#include <gtest/gtest.h>

#include <memory>

#include "messaging/engine/core/engine.h"
#include "messaging/engine/transport/engine_codes.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/navigation/navigation_server.h"
#include "testkit/routing/routing_server.h"

namespace {

constexpr char kAppKey[] = "app-key";
constexpr char kToken[] = "tok-a";
constexpr char kMember[] = "alice";

class NaviConnect : public ::testing::Test {
 protected:
  NaviConnect()
      : defaults_(dir_.path() / "defaults.json"),
        credentials_(dir_.path() / "credentials"),
        cache_(defaults_, credentials_, {.plain_http_navi = true}),
        dns_(std::make_shared<KSSystemHostResolver>(), {}, base::RunLoop::main()),
        transport_(dns_, {}),
        navigation_({.app_key = kAppKey,
                     .check_token =
                         [](const std::string& token) -> std::optional<std::string> {
                       if (token == kToken) return std::string(kMember);
                       return std::nullopt;
                     },
                     .messaging = "127.0.0.1:" + std::to_string(messaging_.port()),
                     .upload_server = "127.0.0.1:1/upload"}) {}

  void SetUp() override {
    ASSERT_TRUE(navigation_.running());
    ASSERT_NE(messaging_.port(), 0);
    testkit::PrepareTestEngines(clock_);
    ASSERT_NE(KeshCloud::init(kAppKey, "Velmora", "device-1", root_.path().c_str(), nullptr),
              nullptr);
  }
  void TearDown() override { EXPECT_TRUE(testkit::EndTestEngines()); }

  KSNaviEnvironment Env() {
    return {.cache = &cache_, .dns = &dns_, .transport = &transport_,
            .main = &base::RunLoop::main()};
  }

  // Connects with only the bare navigation address; the engine's answer or the navigation code.
  std::pair<int32_t, std::string> Connect(const std::string& token,
                                          testkit::ConnectRecorder& listener) {
    // The failure callback writes to this local by reference, so polling has to finish before the
    // function returns.
    std::optional<int64_t> navi_code;
    const std::string address = "127.0.0.1:" + std::to_string(navigation_.plain().port());
    KSConnectThroughNavigation(
        Env(), {.navi_servers = {address}, .app_key = kAppKey, .token = token}, &listener,
        [&navi_code](int64_t code, std::string) { navi_code = code; });
    // The navigation answer arrives on the main loop, the engine's on its own thread.
    const bool answered = testkit::PollUntil([&] {
      // The test drives the main loop by hand. Without this call on each poll, a queued navigation
      // callback would not run and the wait could not end through it.
      base::RunLoop::main().run_pending();
      return navi_code.has_value() || listener.Read([&] { return !listener.acks.empty(); });
    });
    EXPECT_TRUE(answered);
    // A navigation code means the engine was not called, so there is no ack to read and the member
    // id is returned empty.
    if (navi_code) return {static_cast<int32_t>(*navi_code), ""};
    return listener.Read([&] { return std::make_pair(listener.acks[0].code, listener.acks[0].user_id); });
  }

  // Members are constructed in this declaration order, not in initializer-list order: the
  // directory before the stores placed in it, the stores before the cache, the resolver before the
  // transport, and messaging_ before navigation_.
  base::TempDir dir_;
  base::TempDir root_;
  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::UserDefaults defaults_;
  base::CredentialStore credentials_;
  KSNaviDataManager cache_;
  KSDNSManager dns_;
  KSResolvedHttpTransport transport_;
  // The routing server accepts the same token and member pair as the navigation server's
  // check_token, so one token passes both stages.
  testkit::RoutingServer messaging_{KeshCloud::KmtpKey(testkit::kTestKey0), {{kToken, kMember}}, 100};
  testkit::NavigationServer navigation_;
};

TEST_F(NaviConnect, AnEngineWithOnlyTheNavigationAddressReachesTheMessagingServer) {
  testkit::ConnectRecorder first;
  EXPECT_EQ(Connect(kToken, first), std::make_pair(KeshCloud::kCodeOk, std::string(kMember)));
  EXPECT_EQ(navigation_.plain().request_count(), 1u);
  EXPECT_EQ(cache_.naviData()->userId, kMember);

  // Within two hours the cached servers serve the next connection without asking again.
  KeshCloud::disconnect(0);
  // The cache takes its age from the injected clock, so the second connection sees data 60 seconds
  // old without any real waiting.
  clock_.advance_seconds(60);
  testkit::ConnectRecorder second;
  EXPECT_EQ(Connect(kToken, second), std::make_pair(KeshCloud::kCodeOk, std::string(kMember)));
  // The count staying at 1 is what shows that the second connection came from the cache; the ack
  // alone would look the same after another request.
  EXPECT_EQ(navigation_.plain().request_count(), 1u);
}

TEST_F(NaviConnect, ARefusedTokenStopsAtNavigation) {
  testkit::ConnectRecorder listener;
  EXPECT_EQ(Connect("other-token", listener).first, 401);
  // The refusal must come from navigation alone, so the engine's listener has to stay silent.
  EXPECT_TRUE(listener.Read([&] { return listener.acks.empty(); }));
}

}  // namespace
