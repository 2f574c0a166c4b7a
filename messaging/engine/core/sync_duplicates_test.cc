// A message is stored once whichever path brings it: pushed while the connect-time sync is on
// its way, sent again after a lost acknowledgement, or synced back to its sender. Two members'
// engines against the routing server on 127.0.0.1, on the manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/engine/core/two_members_test_util.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {
namespace {

using testkit::PollUntil;

class SyncDuplicates : public TwoMembersTest {
 protected:
  // Starts bob's engine and connects it without waiting for its first sync.
  bool ConnectBob() {
    CEngineScope bound(b_.get());
    if (init("app-key", "Velmora", "bob", root_b_.path().c_str(), nullptr) != b_.get()) {
      return false;
    }
    set_msg_listener(&b_messages_);
    set_exception_listener(&b_pongs_);
    clock_.advance(std::chrono::seconds(10));
    const collectionEntry entry = testkit::LocalServer(server_.port());
    testkit::ConnectRecorder& listener = connects_.emplace_back();
    connect("tok-b", &entry, 1, "bob", &listener, "2.9.1", CConnectOptions{});
    return listener.WaitAck() && listener.acks[0].code == kCodeOk;
  }

  // Connects alice's started engine again, done with its sync.
  bool ReconnectAlice() {
    CEngineScope bound(a_.get());
    disconnect(0);
    if (!PollUntil([&] { return !a_->IsConnected(); })) return false;
    clock_.advance(std::chrono::seconds(10));
    const collectionEntry entry = testkit::LocalServer(server_.port());
    testkit::ConnectRecorder& listener = connects_.emplace_back();
    connect("tok-a", &entry, 1, "alice", &listener, "2.9.1", CConnectOptions{});
    if (!listener.WaitAck() || listener.acks[0].code != kCodeOk) return false;
    return PollUntil([&] { return a_->IsSyncFinished(); });
  }

  // Alice stores a sending row for a text to bob and sends it; the row.
  int64_t StoreText(const std::string& text) {
    CSaveMessageArgs row;
    row.target_id = "bob";
    row.category = 1;
    row.object_name = "KS:TxtMsg";
    row.sender_id = "alice";
    row.content = "{\"content\":\"" + text + "\"}";
    row.sent_status = 10;
    row.keep_time = true;
    row.client_message_id = ++last_cuid_;
    return a_->Store().SaveMessage(row);
  }
  testkit::SendRecorder& SendRow(int64_t row, const std::string& text) {
    const std::string content = "{\"content\":\"" + text + "\"}";
    return Launch(a_.get(), [&](PublishAckListener* listener) {
      send_msg("bob", 1, 3, "KS:TxtMsg", content.c_str(), nullptr, nullptr, row, nullptr, 0,
               listener, 0);
    });
  }
  int64_t last_cuid_ = 40;
};

TEST_F(SyncDuplicates, APushThatArrivesWhileTheConnectSyncIsOnItsWayIsStoredOnce) {
  ASSERT_EQ(SignInAlice(), kCodeOk);
  const size_t queries = server_.SyncQueries();
  server_.HoldSyncAnswers(true);
  ASSERT_TRUE(ConnectBob());
  ASSERT_TRUE(PollUntil([&] { return server_.SyncQueries() > queries; }));
  // Routed now: pushed to bob at once, and newer than the time his held sync asked from.
  testkit::SendRecorder& sent = SendRow(StoreText("while syncing"), "while syncing");
  ASSERT_TRUE(sent.WaitResult());
  ASSERT_EQ(sent.results[0].code, kCodeOk);
  ASSERT_TRUE(b_messages_.WaitReceived(1));
  server_.HoldSyncAnswers(false);
  server_.ReleaseSyncAnswers();
  ASSERT_TRUE(PollUntil([&] { return b_->IsSyncFinished(); }));

  EXPECT_EQ(b_->Store().GetMessageCount("alice", 1), 1);
  EXPECT_EQ(b_messages_.ReceivedUids(), (std::vector<std::string>{sent.results[0].uid}));
  // The sync's answer held it too, but it is not handed over a second time.
  EXPECT_EQ(b_messages_.SyncedCount(), 0u);
}

TEST_F(SyncDuplicates, AnOwnMessageWhoseAcknowledgementWasLostIsFoundSentAndNotRepeated) {
  server_.SyncOwnMessages(true);
  ASSERT_EQ(SignInAlice(), kCodeOk);
  testkit::RoutingServer::Faults lost;
  lost.ack_publish = false;
  server_.SetFaults("alice", lost);
  const int64_t row = StoreText("lost ack");
  testkit::SendRecorder& first = SendRow(row, "lost ack");
  ASSERT_TRUE(server_.WaitForRouted(1));
  // The connection ends before any acknowledgement: the send is reported failed.
  server_.ClearFaults();
  ASSERT_TRUE(ReconnectAlice());
  ASSERT_TRUE(first.WaitResult());
  EXPECT_NE(first.results[0].code, kCodeOk);

  // The reconnect's sync brought the message back, with its uid: the row is sent.
  CMessageInfo stored;
  ASSERT_TRUE(a_->Store().GetMessage(row, &stored));
  EXPECT_EQ(stored.sent_status, 30);
  ASSERT_FALSE(stored.message_uid.empty());
  EXPECT_EQ(a_->Store().GetMessageCount("bob", 1), 1);
  EXPECT_EQ(a_messages_.SyncedCount(), 0u);

  // A retry of the same row is answered with the first uid, and bob gets the message once.
  testkit::SendRecorder& retry = SendRow(row, "lost ack");
  ASSERT_TRUE(retry.WaitResult());
  EXPECT_EQ(retry.results[0].code, kCodeOk);
  EXPECT_EQ(retry.results[0].uid, stored.message_uid);
  ASSERT_EQ(SignIn(b_.get(), root_b_, "tok-b", "bob", &b_messages_), kCodeOk);
  EXPECT_EQ(server_.StoredFor("bob"), 1u);
  EXPECT_EQ(b_->Store().GetMessageCount("alice", 1), 1);
  EXPECT_EQ(b_messages_.Uids(), (std::vector<std::string>{stored.message_uid}));
}

// Two members on a routing server that keeps its lists in a state file and is restarted on the
// same port between their messages.
class ServerRestart : public TwoMembersTest {
 protected:
  void SetUp() override {
    TwoMembersTest::SetUp();
    Start(0);
  }
  void Start(uint16_t port) {
    restarted_ = std::make_unique<testkit::RoutingServer>(
        testkit::kmtp::Key(testkit::kTestKey0),
        [](const std::string& token) -> std::optional<std::string> {
          if (token == "tok-a") return "alice";
          if (token == "tok-b") return "bob";
          return std::nullopt;
        },
        100, port);
    ASSERT_NE(restarted_->port(), 0);
    ASSERT_TRUE(restarted_->KeepMessagesIn((state_.path() / "messaging.sqlite").string()));
    restarted_->SyncOwnMessages(true);
  }
  // Connects the member's engine (started on the first call), done with its sync.
  bool Connect(CClient* engine, const char* token, const std::string& user) {
    CEngineScope bound(engine);
    if (!engine->IsStarted()) {
      const base::TempDir& root = engine == a_.get() ? root_a_ : root_b_;
      if (init("app-key", "Velmora", user.c_str(), root.path().c_str(), nullptr) != engine) {
        return false;
      }
      set_msg_listener(engine == a_.get() ? &a_messages_ : &b_messages_);
      set_exception_listener(engine == a_.get() ? &a_pongs_ : &b_pongs_);
    } else {
      disconnect(0);
      if (!PollUntil([&] { return !engine->IsConnected(); })) return false;
    }
    clock_.advance(std::chrono::seconds(10));
    const collectionEntry entry = testkit::LocalServer(restarted_->port());
    testkit::ConnectRecorder& listener = connects_.emplace_back();
    connect(token, &entry, 1, user.c_str(), &listener, "2.9.1", CConnectOptions{});
    if (!listener.WaitAck() || listener.acks[0].code != kCodeOk) return false;
    return PollUntil([&] { return engine->IsSyncFinished(); });
  }
  // `from` stores and sends `n` texts to `to`; false unless every one is acknowledged.
  bool Write(CClient* from, const std::string& sender, const std::string& to, int n) {
    for (int i = 0; i < n; ++i) {
      CSaveMessageArgs row;
      row.target_id = to;
      row.category = 1;
      row.object_name = "KS:TxtMsg";
      row.sender_id = sender;
      row.content = "{\"content\":\"" + sender + " " + std::to_string(++written_) + "\"}";
      row.sent_status = 10;
      row.keep_time = true;
      row.client_message_id = written_;
      const int64_t id = from->Store().SaveMessage(row);
      testkit::SendRecorder& sent = Launch(from, [&](PublishAckListener* listener) {
        send_msg(to.c_str(), 1, 3, "KS:TxtMsg", row.content.c_str(), nullptr, nullptr, id, nullptr,
                 0, listener, 0);
      });
      if (!sent.WaitResult() || sent.results[0].code != kCodeOk) return false;
    }
    return true;
  }

  base::TempDir state_;
  std::unique_ptr<testkit::RoutingServer> restarted_;
  int64_t written_ = 0;
};

TEST_F(ServerRestart, MessagesBeforeAndAfterARestartArePresentOnceOnBothSides) {
  ASSERT_TRUE(Connect(a_.get(), "tok-a", "alice"));
  ASSERT_TRUE(Connect(b_.get(), "tok-b", "bob"));
  ASSERT_TRUE(Write(a_.get(), "alice", "bob", 3));
  ASSERT_TRUE(Write(b_.get(), "bob", "alice", 2));
  ASSERT_TRUE(b_messages_.WaitReceived(3));
  ASSERT_TRUE(a_messages_.WaitReceived(2));

  const uint16_t port = restarted_->port();
  restarted_.reset();
  ASSERT_TRUE(PollUntil([&] { return !a_->IsConnected() && !b_->IsConnected(); }));
  Start(port);
  ASSERT_TRUE(Connect(a_.get(), "tok-a", "alice"));
  ASSERT_TRUE(Connect(b_.get(), "tok-b", "bob"));
  ASSERT_TRUE(Write(a_.get(), "alice", "bob", 2));
  ASSERT_TRUE(Write(b_.get(), "bob", "alice", 2));
  ASSERT_TRUE(b_messages_.WaitReceived(5));
  ASSERT_TRUE(a_messages_.WaitReceived(4));

  // Five texts from alice and four from bob, once each, in both conversations.
  EXPECT_EQ(a_->Store().GetMessageCount("bob", 1), 9);
  EXPECT_EQ(b_->Store().GetMessageCount("alice", 1), 9);
  std::vector<std::string> uids = b_messages_.ReceivedUids();
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(std::unique(uids.begin(), uids.end()), uids.end());
  // After a second restart, bob's reconnect sync hands nothing over again.
  restarted_.reset();
  ASSERT_TRUE(PollUntil([&] { return !b_->IsConnected(); }));
  Start(port);
  ASSERT_TRUE(Connect(b_.get(), "tok-b", "bob"));
  EXPECT_EQ(b_->Store().GetMessageCount("alice", 1), 9);
  EXPECT_EQ(restarted_->StoredFor("bob"), 5u);
}

// Reads the engine's clock offset when the connection is reported.
class OffsetAtConnect : public testkit::ConnectRecorder {
 public:
  explicit OffsetAtConnect(CClient* engine) : engine_(engine) {}
  void OnConnectAck(int32_t code, const std::string& user_id, int32_t detail, int32_t round_trip,
                    const std::string& text) override {
    Notify([&] { offset = engine_->GetDeltaTime(); });
    ConnectRecorder::OnConnectAck(code, user_id, detail, round_trip, text);
  }
  int64_t offset = -1;

 private:
  CClient* engine_;
};

TEST_F(SyncDuplicates, TheClockOffsetIsKnownWhenTheConnectionIsReported) {
  // The server's clock runs 7 s behind; no query is answered, so only the CONNACK says so.
  server_.SetClockSkew(-7000);
  testkit::RoutingServer::Faults quiet;
  quiet.answer_query = false;
  server_.SetFaults("alice", quiet);
  CEngineScope bound(a_.get());
  ASSERT_EQ(init("app-key", "Velmora", "alice", root_a_.path().c_str(), nullptr), a_.get());
  clock_.advance(std::chrono::seconds(10));
  const collectionEntry entry = testkit::LocalServer(server_.port());
  OffsetAtConnect listener(a_.get());
  connect("tok-a", &entry, 1, "alice", &listener, "2.9.1", CConnectOptions{});
  ASSERT_TRUE(listener.WaitAck());
  ASSERT_EQ(listener.acks[0].code, kCodeOk);
  EXPECT_EQ(listener.Read([&] { return listener.offset; }), 7000);
  EXPECT_EQ(deltatime(), 7000);
  disconnect(0);
  ASSERT_TRUE(PollUntil([&] { return !a_->IsConnected(); }));
}

}  // namespace
}  // namespace KeshCloud
