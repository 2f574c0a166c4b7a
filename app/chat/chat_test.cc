// The chat start-up against the loopback API server and the routing server on 127.0.0.1: the
// client on the real engine, the token fetched from the API server, messages pushed by the server.
#include "app/chat/chat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/chat/internal/chat_test_env.h"
#include "app/foundation/internal/test_env.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/model/message.h"
#include "messaging/model/text_message.h"
#include "platform/base/notification_center.h"

namespace {

using testkit::ApiServer;

// The tests compare the request count of this path to tell a fetched token from a reused one.
constexpr char kTokenPath[] = "api/open/getNewToken";

// Gives a test a client wired to the two local servers and records what the chat posts. The
// observers fill posts and received while the main loop is pumped, so a test waits with pump_until
// before it reads them.
class ChatStartTest : public vl_test::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    base::RunLoop::main().bind_to_current_thread();
    messaging.Start(clock);
    VLChat::setReceiveSound([this] { ++sounds; });
    VLChat::installSessionHooks();
    for (const char* name :
         {VLChat::kChatLogin, VLChat::kChatConnectState, VLChat::kReceiveChatMessage}) {
      // The callback captures this, so the tokens are kept in observers and dropped at the start
      // of TearDown, while the fixture is still whole.
      observers.push_back(base::NotificationCenter::shared().add_observer(
          name, [this](const base::Notification& n) {
            posts.push_back(n.name);
            // The message can be read from VLChat only during the post, so its shared pointer is
            // taken here. A failed ASSERT_NE leaves just this callback, not the test.
            if (n.name == VLChat::kReceiveChatMessage) {
              auto message = VLChat::shared().receivedMessage();
              ASSERT_NE(message, nullptr);
              EXPECT_EQ(n.object, message.get());
              received.push_back(message);
            }
          }));
    }
  }

  // The observers go first, so nothing posted while the messaging ends reaches them. The sound
  // callback and the session hooks are set through static functions and would outlive the test;
  // the sound callback captures this, so it must not stay behind.
  void TearDown() override {
    observers.clear();
    messaging.End();
    VLChat::setReceiveSound(nullptr);
    VLUserModel::setHook(VLSessionHook::kStartChat, nullptr);
    VLUserModel::setHook(VLSessionHook::kClearChat, nullptr);
    FoundationTest::TearDown();
  }

  void AimAtServer(const std::string& user_id) { messaging.AimAt(user_id); }

  // The token retry is the next delayed call, 5 s from now.
  bool RetryDue() const {
    // The deadline must match to the tick, so this holds only until the clock moves, and only
    // while the retry is the earliest delayed call.
    auto next = base::RunLoop::main().next_deadline();
    return next && *next == clock.monotonic() + base::seconds(VLChat::kTokenRetrySeconds);
  }

  size_t count(const std::string& name) const {
    return static_cast<size_t>(std::count(posts.begin(), posts.end(), name));
  }

  // Must be declared before server and client, which are references into it. client refers to the
  // unique_ptr itself, so it follows a replacement of the client object.
  vl_chat_test::ChatMessaging messaging{api, home.path()};
  testkit::RoutingServer& server = messaging.server;
  std::unique_ptr<KSIMClient>& client = messaging.client;
  std::vector<base::ObserverToken> observers;
  std::vector<std::string> posts;
  std::vector<std::shared_ptr<KSMessage>> received;
  int sounds = 0;
};

TEST_F(ChatStartTest, FetchesATokenConnectsAndPostsMessagesFromAnotherMember) {
  sign_in_member("A1");
  AimAtServer("A1");
  ASSERT_GE(server.port(), 1);
  // Starts through the user model; the other tests call VLChat's login() directly.
  VLUserModel::all_start();
  ASSERT_TRUE(pump_until([&] { return VLChat::shared().login_state(); }));
  EXPECT_EQ(api.count(kTokenPath), 1u);
  const std::string issued = api.messaging_token("A1");
  ASSERT_FALSE(issued.empty());
  EXPECT_EQ(VLUserModel::shared()->KSIM_token, issued);
  EXPECT_GE(count(VLChat::kChatLogin), 1u);
  EXPECT_EQ(client->getConnectionStatus(), KSIMClient::kStatusConnected);

  ASSERT_TRUE(server.PushMessage("A1", "B2", 1, "KS:TxtMsg", R"({"content":"hello A"})"));
  ASSERT_TRUE(pump_until([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0]->targetId, "B2");
  EXPECT_EQ(received[0]->messageDirection, KSMessage::kDirectionReceive);
  auto text = std::dynamic_pointer_cast<KSTextMessage>(received[0]->content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "hello A");
  EXPECT_EQ(sounds, 1);
  EXPECT_EQ(VLChat::shared().receivedMessage(), nullptr);  // only during the post

  // A stored token connects again without asking the API server.
  VLUserModel::setHook(VLSessionHook::kClearChat, nullptr);
  VLChat::shared().logout();
  EXPECT_FALSE(VLChat::shared().login_state());
  // Emptied so that the login post counted below can come only from the second connect.
  posts.clear();
  clock.advance(std::chrono::seconds(10));
  VLChat::shared().login();
  ASSERT_TRUE(pump_until([&] { return VLChat::shared().login_state(); }));
  EXPECT_EQ(api.count(kTokenPath), 1u);
  EXPECT_GE(count(VLChat::kChatLogin), 1u);
}

TEST_F(ChatStartTest, ARefusedStoredTokenIsReplacedByAFreshOne) {
  sign_in_member("A1");
  AimAtServer("A1");
  // Set before login(), so the chat has a token to try and asks the API server only after the
  // refusal. That makes the single request counted below the replacement fetch.
  VLUserModel::shared()->KSIM_token = "no-such-token";
  VLChat::shared().login();
  ASSERT_TRUE(pump_until([&] { return VLChat::shared().login_state(); }));
  EXPECT_EQ(api.count(kTokenPath), 1u);
  const std::string fresh = api.messaging_token("A1");
  EXPECT_EQ(VLUserModel::shared()->KSIM_token, fresh);

  // The connect's own notice of the refusal, late behind the status change's, asks for nothing:
  // the token it names was replaced. A refusal of the token in use fetches another.
  VLChat::shared().tokenRefused("no-such-token");
  EXPECT_FALSE(VLChat::shared().fetchingToken());
  VLChat::shared().tokenRefused(fresh);
  EXPECT_TRUE(VLChat::shared().fetchingToken());
  ASSERT_TRUE(pump_until([&] { return !VLChat::shared().fetchingToken(); }));
  // Two fetches in all: one replaced the stored token, the other the refused fresh one.
  EXPECT_EQ(api.count(kTokenPath), 2u);
  EXPECT_NE(VLUserModel::shared()->KSIM_token, fresh);
  EXPECT_EQ(VLUserModel::shared()->KSIM_token, api.messaging_token("A1"));
}

TEST_F(ChatStartTest, AnAnswerWithoutTokenIsRetriedAfterFiveSecondsUntilSignOut) {
  sign_in_member("A1");
  AimAtServer("A1");
  // The first answer carries a token field that is null, so there is nothing to connect with
  // although the request itself was answered.
  api.answer("GET", kTokenPath, ApiServer::envelope(1, "ok", base::Json{{"token", nullptr}}));
  VLChat::shared().login();
  ASSERT_TRUE(pump_until([&] { return api.count(kTokenPath) == 1; }));
  // The answer is handled (nothing to connect with) before the clock moves.
  ASSERT_TRUE(pump_until([&] { return RetryDue(); }));
  // 4.9 s and then 0.2 s bracket the delay of 5 s: no request yet at 4.9 s, the second one by 5.1
  // s.
  advance(4.9);
  EXPECT_EQ(api.count(kTokenPath), 1u);
  // Put in place before the retry comes due, so the second attempt meets a different kind of
  // answer, one with another code and no token field. It has to lead to a retry as well.
  api.answer("GET", kTokenPath, ApiServer::envelope(7, "Busy"));
  advance(0.2);
  ASSERT_TRUE(pump_until([&] { return api.count(kTokenPath) == 2; }));
  EXPECT_FALSE(VLChat::shared().login_state());
  EXPECT_TRUE(VLUserModel::shared()->KSIM_token.empty());

  // Signed out while the next attempt waits: it finds no member and stops.
  ASSERT_TRUE(pump_until([&] { return RetryDue(); }));
  VLUserModel::resetModel(std::make_shared<VLUserModel>());
  // Two steps of 10 s pass the 5 s delay twice, so a request from the waiting attempt, or from one
  // scheduled after it, would show in the count.
  advance(10);
  advance(10);
  EXPECT_EQ(api.count(kTokenPath), 2u);
}

TEST_F(ChatStartTest, ASessionEndedByTheServerSignsOutOnceAndStatusesArePosted) {
  sign_in_member("A1");
  AimAtServer("A1");
  VLChat::shared().login();
  ASSERT_TRUE(pump_until([&] { return VLChat::shared().login_state(); }));
  // The status posts of the first connect are dropped, so the counts below start at the lost
  // connection.
  posts.clear();

  server.DropMember("A1");
  ASSERT_TRUE(pump_until([&] { return count(VLChat::kChatConnectState) >= 1; }));
  EXPECT_NE(client->getConnectionStatus(), KSIMClient::kStatusConnected);

  // Each check moves the clock on by half a second, so delayed calls on the way to the reconnect
  // come due without real waiting.
  ASSERT_TRUE(pump_until([&] {
    base::RunLoop::main().advance(clock, std::chrono::milliseconds(500));
    return client->getConnectionStatus() == KSIMClient::kStatusConnected;
  }));
  ASSERT_TRUE(pump_until([&] { return count(VLChat::kChatConnectState) >= 2; }));

  ASSERT_TRUE(server.Kick("A1", 1, "signed in elsewhere"));
  ASSERT_TRUE(pump_until([&] { return !notices.empty(); }));
  // Comparing the whole list, not just its first entry, also shows that the notice was given once.
  EXPECT_EQ(notices, std::vector<std::string>{VLChat::kOfflineText});
  // The forced sign-out cleared the member, whose clear hook ended the chat session.
  EXPECT_FALSE(VLChat::shared().login_state());
}

}  // namespace
