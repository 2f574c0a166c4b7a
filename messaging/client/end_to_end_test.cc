// The client on the real engine against the routing server on 127.0.0.1.
#include <future>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/core/engine_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/model/text_message.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace {

namespace kmtp = testkit::kmtp;
using client_test::Await;

// Fixture with one KSIMClient, fresh test engines and a local routing server per test. SetUp
// builds the client but starts nothing; a test calls Start before connecting. Members are
// destroyed in reverse order, so a member that uses another is declared after it.
class ClientOnEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::RunLoop::main().bind_to_current_thread();
    testkit::PrepareTestEngines(clock_);
    // The options carry raw pointers to defaults_ and extensions_, so both fixture members have to
    // outlive client_.
    KSIMClientOptions options;
    options.navigation = navigation_;
    options.defaults = &defaults_;
    options.extensions = &extensions_;
    options.monitorReachability = false;
    client_ = std::make_unique<KSIMClient>(options);
  }

  void TearDown() override {
    // The engine ends first: it holds the client's listeners.
    EXPECT_TRUE(testkit::EndTestEngines());
    client_.reset();
    // The main loop outlives the fixture, so tasks left in it could run during a later test and
    // reach the client destroyed above.
    base::RunLoop::main().discard_all();
  }

  // Starts the client; a new key discards navigation data, so the server list comes after.
  void Start() {
    clock_.advance(std::chrono::seconds(10));  // past the engine's quick-reconnect refusal
    client_->initWithAppKey("app-key");
    KSNaviData data;
    data.cmpServer = "127.0.0.1:" + std::to_string(server_.port());
    // The same user that the server's token table gives for "tok-a".
    data.userId = "alice";
    navigation_->setNaviData(data);
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  base::UserDefaults defaults_{home_.path() / "defaults.json"};
  std::shared_ptr<KSMemoryNavigation> navigation_ = std::make_shared<KSMemoryNavigation>();
  KeshIMLibExtensionManager extensions_{"", nullptr};
  // The only token the server knows is "tok-a", which signs in as alice; "tok-x" is therefore
  // refused in the second test.
  testkit::RoutingServer server_{kmtp::Key(testkit::kTestKey0), {{"tok-a", "alice"}}, 100};
  std::unique_ptr<KSIMClient> client_;
};

TEST_F(ClientOnEngineTest, StartsConnectsAndLooksUpAStoredRecord) {
  Start();
  // All three blocks fulfil this one promise, and the text tells which ran: "alice" for success,
  // "error N" for a code, "token incorrect" for a refusal. A second set_value would throw
  // std::future_error.
  std::promise<std::string> connected;
  auto future = connected.get_future();
  client_->connectWithToken(
      "tok-a", [&](const std::string& user) { connected.set_value(user); },
      [&](int code) { connected.set_value("error " + std::to_string(code)); },
      [&] { connected.set_value("token incorrect"); });
  // Checked before get(), which would block for good if no block ever ran.
  ASSERT_TRUE(Await(future));
  ASSERT_EQ(future.get(), "alice");
  EXPECT_EQ(client_->getConnectionStatus(), KSIMClient::kStatusConnected);
  EXPECT_EQ(client_->currentUserId(), "alice");

  // A message in alice's store, written through the engine, read back as a KSMessage.
  const int64_t id =
      KeshCloud::save_msg("bob", 1, "KS:TxtMsg", "bob", R"({"content":"hi alice"})", true, 0, 30,
                          1700000000000, "", false, "UID-E2E");
  ASSERT_GT(id, 0);
  auto message = client_->getMessage(id);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->targetId, "bob");
  EXPECT_EQ(message->messageDirection, KSMessage::kDirectionReceive);
  // The cast gives null unless the stored "KS:TxtMsg" JSON was decoded into the text class, so
  // this also checks the choice of content type.
  auto text = std::dynamic_pointer_cast<KSTextMessage>(message->content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "hi alice");
  auto by_uid = client_->getMessageByUId(base::Json("UID-E2E"));
  ASSERT_NE(by_uid, nullptr);
  // Both lookups, by row id and by "UID-E2E", have to reach the same stored row.
  EXPECT_EQ(by_uid->messageId, id);
}

TEST_F(ClientOnEngineTest, ARefusedTokenCallsOnlyTheTokenBlock) {
  Start();
  std::promise<std::string> answer;
  auto future = answer.get_future();
  client_->connectWithToken(
      "tok-x", [&](const std::string&) { answer.set_value("success"); },
      [&](int code) { answer.set_value("error " + std::to_string(code)); },
      [&] { answer.set_value("token incorrect"); });
  ASSERT_TRUE(Await(future));
  EXPECT_EQ(future.get(), "token incorrect");
  EXPECT_EQ(client_->getConnectionStatus(), KSIMClient::kStatusTokenIncorrect);
  EXPECT_FALSE(client_->isValidUser());
}

}  // namespace
