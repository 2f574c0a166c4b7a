// Listeners that call back into the engine from inside their callbacks, on the engine's own
// processing thread (a connect listener that connects again or ends the engine), and a pushed
// message that the store fails to save.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/messaging/kmtp_server.h"

namespace KeshCloud {
namespace {

using testkit::KmtpServer;
namespace kmtp = testkit::kmtp;

const KmtpKey kKey0 = {0x21, 0x93, 0x4E, 0x17, 0xB8, 0x54, 0xC2, 0x0B};
const KmtpKey kKey1 = {0x67, 0x18, 0xF1, 0x4A, 0x3F, 0xD6, 0x83, 0x50};
// Upper bound of real time for what the engine reports; a pass returns as soon as it holds.
constexpr auto kWait = std::chrono::seconds(30);

kmtp::Bytes Serialized(const google::protobuf::Message& m) {
  std::string s;
  m.SerializePartialToString(&s);
  return kmtp::Bytes(s.begin(), s.end());
}

// Records every connect answer; `on_ack` runs inside OnConnectAck, on the engine's thread.
class ReentrantConnectListener : public ConnectAckListener {
 public:
  void OnConnectAck(int32_t code, const std::string& user_id, int32_t, int32_t,
                    const std::string&) override {
    std::function<void(int32_t)> action;
    {
      std::lock_guard<std::mutex> hold(mu_);
      acks_.emplace_back(code, user_id);
      action = on_ack;
    }
    if (action) action(code);
    // Under the lock: the waiter may destroy this listener as soon as it sees the answer.
    std::lock_guard<std::mutex> hold(mu_);
    cv_.notify_all();
  }
  void OnDatabaseOpened(int32_t) override {
    if (on_opened) on_opened();
  }

  bool WaitAcks(size_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, kWait, [&] { return acks_.size() >= n; });
  }
  std::vector<std::pair<int32_t, std::string>> Acks() {
    std::lock_guard<std::mutex> hold(mu_);
    return acks_;
  }

  std::function<void(int32_t)> on_ack;  // set before connecting
  // Runs inside connect, on the caller's thread, before its channel is created.
  std::function<void()> on_opened;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<int32_t, std::string>> acks_;
};

class MessageCounter : public MessageListener {
 public:
  void OnReceived(const CMessageInfo& record, int, bool, int, int) override {
    std::lock_guard<std::mutex> hold(mu_);
    uids_.push_back(record.message_uid);
    cv_.notify_all();
  }
  void OnReceivedBatch(const std::vector<CMessageInfo>&, int, int) override {}
  std::vector<std::string> Uids() {
    std::lock_guard<std::mutex> hold(mu_);
    return uids_;
  }
  // The announcement and the PUBACK both follow the commit, in no fixed order.
  bool WaitCount(size_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, std::chrono::seconds(30), [&] { return uids_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> uids_;
};

// Runs one statement on the member's file through a connection of its own.
bool ExecOnFile(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

DownStreamMessage Down(const std::string& from, const std::string& uid, int64_t time) {
  DownStreamMessage m;
  m.set_fromuserid(from);
  m.set_type(1);
  m.set_classname("KS:TxtMsg");
  m.set_content("{\"content\":\"hi\"}");
  m.set_datatime(time);
  m.set_status(0x30);
  m.set_msgid(uid);
  return m;
}

class ExceptionCounter : public ExceptionListener {
 public:
  void OnException(int32_t code, int32_t, const std::string&) override {
    std::lock_guard<std::mutex> hold(mu_);
    codes.push_back(code);
  }
  void OnPingResponse() override {}
  std::mutex mu_;
  std::vector<int32_t> codes;
};

class EngineReentryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A day apart per test, so that an earlier test's quick-reconnect refusal lies in the past.
    static int days = 0;
    clock_.advance(std::chrono::hours(24 * ++days));
    SetScrambleKeys(kKey0, kKey1);
    SelectScrambleKey(false);
    SetNat64PrefixDiscovery([] { return std::nullopt; });
    HistoryMessagesO empty;
    empty.set_synctime(0);
    empty.set_hasmsg(1);
    server_.Update([&](testkit::KmtpServerScript& s) { s.queryack_body = Serialized(empty); });
  }

  void TearDown() override {
    app_terminate(0);
    EXPECT_TRUE(WaitAllWorkThreads(kWait));
    SetNat64PrefixDiscovery(nullptr);
  }

  CClient* Init() { return init("app-key", "Velmora", "device-1", root_.path().c_str(), nullptr); }

  void Connect(const char* token, const char* user, ConnectAckListener* listener) {
    collectionEntry entry;
    entry.host = "127.0.0.1";
    entry.port = server_.port();
    entry.network_status = 1;
    connect(token, &entry, 1, user, listener, "2.9.1", CConnectOptions{});
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir root_;
  KmtpServer server_{kmtp::Key(kKey0)};
  // Installed in the engine until TearDown ends it, so they outlive every callback.
  ExceptionCounter exceptions_;
  MessageCounter messages_;
  ReentrantConnectListener first_;
  ReentrantConnectListener second_;
};

TEST_F(EngineReentryTest, ConnectingAgainFromInsideTheConnectAnswerGetsItsOwnAnswer) {
  ASSERT_NE(Init(), nullptr);
  ExceptionCounter& exceptions = exceptions_;
  set_exception_listener(&exceptions);
  server_.Update([](testkit::KmtpServerScript& s) {
    s.connack_status = 4;  // the first token is refused
    s.user_id = "alice";
  });
  ReentrantConnectListener& retry = first_;
  auto retried = std::make_shared<bool>(false);  // outlives the test body with the listener
  retry.on_ack = [this, &retry, retried](int32_t code) {
    if (*retried || code == kCodeOk) return;
    *retried = true;
    server_.Update([](testkit::KmtpServerScript& s) { s.connack_status = 0; });
    Connect("fresh-token", "alice", &retry);
  };
  Connect("stale-token", "alice", &retry);

  ASSERT_TRUE(retry.WaitAcks(2)) << "the retried connect's answer never reached its listener";
  const auto acks = retry.Acks();
  EXPECT_EQ(acks[0].first, kCodeTokenIncorrect);
  EXPECT_EQ(acks[1].first, kCodeOk);
  EXPECT_EQ(acks[1].second, "alice");
  std::lock_guard<std::mutex> hold(exceptions.mu_);
  // The refused session's own end may be reported there; the retried answer may not.
  for (int32_t code : exceptions.codes) {
    EXPECT_NE(code, kCodeOk) << "the answer went to the exception listener instead";
  }
}

TEST_F(EngineReentryTest, TerminatingFromInsideTheConnectAnswerEndsTheEngineCleanly) {
  ASSERT_NE(Init(), nullptr);
  server_.Update([](testkit::KmtpServerScript& s) { s.user_id = "alice"; });
  ReentrantConnectListener& ender = first_;
  ender.on_ack = [](int32_t) { app_terminate(0); };
  Connect("tok", "alice", &ender);
  ASSERT_TRUE(ender.WaitAcks(1));
  EXPECT_EQ(ender.Acks()[0].first, kCodeOk);
  // The engine is gone for its callers, and a new one starts and connects as usual.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (CClient::GetInstance().IsStarted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(CClient::GetInstance().IsStarted());
  ASSERT_TRUE(WaitAllWorkThreads(kWait));

  ASSERT_NE(Init(), nullptr);
  ReentrantConnectListener& again = second_;
  Connect("tok-2", "alice", &again);
  ASSERT_TRUE(again.WaitAcks(1));
  EXPECT_EQ(again.Acks()[0].first, kCodeOk);
}

// The end lands between a connect's started check and its channel (as when the app's reconnect
// runs on another thread while it quits): the late channel is ended too, not left running.
TEST_F(EngineReentryTest, EngineEndedWhileAConnectIsUnderWayLeavesNoWorkThread) {
  ASSERT_NE(Init(), nullptr);
  server_.Update([](testkit::KmtpServerScript& s) { s.user_id = "alice"; });
  ReentrantConnectListener& late = first_;
  late.on_opened = [] { app_terminate(0); };
  Connect("tok", "alice", &late);
  EXPECT_FALSE(CClient::GetInstance().IsStarted());
  EXPECT_TRUE(WaitAllWorkThreads(std::chrono::seconds(10)))
      << "the channel created after the end still runs";
  // Answered as a connect to an ended engine, and the next engine connects as usual.
  ASSERT_TRUE(late.WaitAcks(1));
  EXPECT_EQ(late.Acks()[0].first, kCodeClientUninitialized);
  ASSERT_NE(Init(), nullptr);
  ReentrantConnectListener& again = second_;
  Connect("tok-2", "alice", &again);
  ASSERT_TRUE(again.WaitAcks(1));
  EXPECT_EQ(again.Acks()[0].first, kCodeOk);
}

TEST_F(EngineReentryTest, PushedMessageTheStoreFailsToSaveIsNotAcknowledgedAndComesAgain) {
  ASSERT_NE(Init(), nullptr);
  MessageCounter& messages = messages_;
  set_msg_listener(&messages);
  server_.Update([](testkit::KmtpServerScript& s) { s.user_id = "alice"; });
  ReentrantConnectListener& connected = first_;
  Connect("tok", "alice", &connected);
  ASSERT_TRUE(connected.WaitAcks(1));
  ASSERT_EQ(connected.Acks()[0].first, kCodeOk);
  const std::string file = CMessageStore::Instance().database_path();
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(ExecOnFile(file,
                         "CREATE TRIGGER refuse BEFORE INSERT ON KST_MESSAGE "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));

  const kmtp::Bytes body = Serialized(Down("bob", "M-1", 1767225700000));
  ASSERT_TRUE(server_.PushPublish("s_msg", "", 7, body, 1, false));
  // A frame the engine handles without the store marks the end of the first one.
  ASSERT_TRUE(server_.PushPublish("s_stat", "", 8, kmtp::Bytes{0x01}, 1, false));
  ASSERT_TRUE(server_.WaitForCount(kmtp::kPubAck, 1));
  for (const testkit::ReceivedFrame& f : server_.Frames()) {
    if (f.frame.type == kmtp::kPubAck) {
      EXPECT_NE(f.value, 7) << "acknowledged but never stored";
    }
  }
  EXPECT_TRUE(messages.Uids().empty());

  // Delivered again once the store takes it: stored, announced and acknowledged once.
  ASSERT_TRUE(ExecOnFile(file, "DROP TRIGGER refuse;"));
  ASSERT_TRUE(server_.PushPublish("s_msg", "", 9, body, 1, false));
  ASSERT_TRUE(server_.WaitForCount(kmtp::kPubAck, 2));
  ASSERT_TRUE(messages.WaitCount(1));
  EXPECT_EQ(messages.Uids(), std::vector<std::string>{"M-1"});
  EXPECT_EQ(CMessageStore::Instance().GetMessageCount("bob", 1), 1);
}

}  // namespace
}  // namespace KeshCloud
