// Messaging across a sandbox restart, through velmora composed by its start-up: the signed-in
// member's client, left running while the sandbox stops and starts again on the same state,
// reconnects by itself; texts both members sent before and after the restart are each stored
// once on both sides, and the uids the server gives after the restart are new ones.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/chat/chat.h"
#include "app/velmora/composed_app.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/model/text_message.h"
#include "platform/base/json.h"
#include "platform/base/run_loop.h"
#include "testkit/engine_support/recorders.h"

namespace {

using velmora::ComposedApp;
using namespace KeshCloud;

constexpr int kTextsEachWay = 3;

// The second member: an engine of its own in this process, connected straight to the sandbox's
// messaging server with the token the API server issues.
class OtherMember {
 public:
  OtherMember(const ComposedApp& app, const testkit::ApiSeedMember& member)
      : app_(app), member_(member), engine_(CClient::Create()) {
    engine_->Init(KSLocalConfiguration::sharedInstance().appKey(), "Velmora", "device-b",
                  root_.path().c_str());
    engine_->SetMessageListener(&messages_);
    token_ = testkit::sandbox_messaging_token(
        app.sandbox().api_base, testkit::sandbox_sign_in(app.sandbox().api_base, member));
  }
  ~OtherMember() { engine_->Shutdown(true, true); }

  int32_t connect() {
    if (token_.empty()) return -1;
    const collectionEntry server{.host = "127.0.0.1", .port = app_.sandbox().messaging_port};
    testkit::ConnectRecorder& listener = connects_.emplace_back();
    engine_->Connect(token_, &server, 1, member_.member.userId, &listener, "2.9.1",
                     CConnectOptions{});
    if (!listener.WaitAck()) return -1;
    return listener.Read([&] { return listener.acks[0].code; });
  }
  void disconnect() {
    engine_->Disconnect(0);
    EXPECT_TRUE(engine_->EngineTransport().WaitAllWorkThreads(std::chrono::seconds(30)));
  }

  // Stores a sending row for a text to `to` and sends it, as a member's app does; its uid, or ""
  // when the server did not take it.
  std::string send(const std::string& to, const std::string& text) {
    testkit::SendRecorder& sent = sends_.emplace_back();
    CSaveMessageArgs row;
    row.target_id = to;
    row.category = 1;
    row.object_name = "KS:TxtMsg";
    row.sender_id = member_.member.userId;
    row.content = base::Json{{"content", text}}.dump();
    row.sent_status = 10;
    row.keep_time = true;
    const int64_t id = engine_->Store().SaveMessage(row);
    if (id <= 0) return "";
    {
      CEngineScope bound(engine_.get());
      send_msg(to.c_str(), 1, 3, "KS:TxtMsg", row.content.c_str(), nullptr, nullptr, id, nullptr, 0,
               &sent, 0);
    }
    if (!sent.WaitResult()) return "";
    const auto [code, uid, time] = sent.Read([&] { return sent.results[0]; });
    return code == kCodeOk ? uid : "";
  }

  std::string file() const {
    return engine_->StoreFolder(member_.member.userId) + CMessageStore::kFileName;
  }
  bool synced() { return engine_->IsSyncFinished(); }

 private:
  const ComposedApp& app_;
  const testkit::ApiSeedMember& member_;
  base::TempDir root_;
  std::string token_;
  // The listeners outlive the engine.
  testkit::MessageRecorder messages_;
  std::deque<testkit::ConnectRecorder> connects_;
  std::deque<testkit::SendRecorder> sends_;
  std::unique_ptr<CClient> engine_;
};

// Sends a text from the app's member through the app's client; its uid, or "" on a failure.
std::string send_from_app(ComposedApp& app, KSIMClient& client, const std::string& to,
                          const std::string& text) {
  std::optional<int64_t> sent, failed;
  client.sendMessage(
      1, to, KSTextMessage::messageWithContent(text), std::nullopt, [&](int64_t id) { sent = id; },
      [&](int code, int64_t) { failed = code; });
  if (!app.pump([&] { return sent || failed; }) || !sent) {
    ADD_FAILURE() << "\"" << text << "\" failed: " << failed.value_or(-1);
    return "";
  }
  auto message = client.getMessage(*sent);
  return message ? message->messageUId : "";
}

TEST(MessagingAcrossARestart, TextsOfBothMembersAreStoredOnceOnBothSidesAndTheAppReconnects) {
  ComposedApp app;
  ASSERT_TRUE(app.started());
  const testkit::ApiSeedMember& a = app.seed()[0];
  const testkit::ApiSeedMember& b = app.seed()[1];
  ASSERT_TRUE(app.signIn(a));
  KSIMClient& client = VLChat::client();
  ASSERT_TRUE(app.pump([&] {
    return client.getConnectionStatus() == KSIMClient::kStatusConnected;
  })) << client.getConnectionStatus();
  const std::string a_file =
      CClient::GetInstance().StoreFolder(a.member.userId) + CMessageStore::kFileName;

  OtherMember other(app, b);
  ASSERT_EQ(other.connect(), kCodeOk);
  ASSERT_TRUE(testkit::PollUntil([&] { return other.synced(); }));

  // Each side's uids, in the order sent: before the restart, then after it.
  std::vector<std::string> from_a, from_b;
  const auto exchange = [&](const std::string& when) {
    for (int i = 0; i < kTextsEachWay; ++i) {
      from_a.push_back(
          send_from_app(app, client, b.member.userId, "from a " + when + " " + std::to_string(i)));
      from_b.push_back(other.send(a.member.userId, "from b " + when + " " + std::to_string(i)));
    }
  };
  // Every uid sent so far is one row in both members' stores.
  const auto stored_once = [&] {
    const auto all_once = [&] {
      for (const auto* uids : {&from_a, &from_b}) {
        for (const std::string& uid : *uids) {
          if (testkit::RowsWithUid(a_file, uid) != 1 ||
              testkit::RowsWithUid(other.file(), uid) != 1)
            return false;
        }
      }
      return true;
    };
    if (app.pump(all_once)) return true;
    for (const auto* uids : {&from_a, &from_b}) {
      for (const std::string& uid : *uids) {
        ADD_FAILURE() << "uid \"" << uid << "\": " << testkit::RowsWithUid(a_file, uid)
                      << " row(s) at the app's member, " << testkit::RowsWithUid(other.file(), uid)
                      << " at the other";
      }
    }
    return false;
  };

  exchange("before");
  ASSERT_TRUE(stored_once());

  // Past the engines' refusal of a reconnect within two seconds of a connect, as a member's
  // time between messages would be.
  app.advance(2.5);
  ASSERT_TRUE(app.restartSandbox());
  // The app's client finds the sandbox again by itself; the other member connects anew.
  ASSERT_TRUE(app.reconnected(client)) << client.getConnectionStatus();
  other.disconnect();
  ASSERT_EQ(other.connect(), kCodeOk);
  ASSERT_TRUE(testkit::PollUntil([&] { return other.synced(); }));

  exchange("after");
  for (const auto* uids : {&from_a, &from_b}) {
    for (const std::string& uid : *uids) EXPECT_FALSE(uid.empty());
  }
  std::set<std::string> all(from_a.begin(), from_a.end());
  all.insert(from_b.begin(), from_b.end());
  EXPECT_EQ(all.size(), 4u * kTextsEachWay) << "a uid was given twice";
  EXPECT_TRUE(stored_once());
  for (const auto* uids : {&from_a, &from_b}) {
    for (const std::string& uid : *uids) {
      EXPECT_EQ(testkit::RowsWithUid(a_file, uid), 1) << uid;
      EXPECT_EQ(testkit::RowsWithUid(other.file(), uid), 1) << uid;
    }
  }
}

}  // namespace
