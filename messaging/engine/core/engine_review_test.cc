// Listeners that call back into the engine from inside their callbacks, on the engine's own
// processing thread: a connect listener that connects again or ends the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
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
constexpr auto kWait = std::chrono::seconds(20);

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
    cv_.notify_all();
  }
  void OnDatabaseOpened(int32_t) override {}

  bool WaitAcks(size_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, kWait, [&] { return acks_.size() >= n; });
  }
  std::vector<std::pair<int32_t, std::string>> Acks() {
    std::lock_guard<std::mutex> hold(mu_);
    return acks_;
  }

  std::function<void(int32_t)> on_ack;  // set before connecting

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<int32_t, std::string>> acks_;
};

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
    EXPECT_TRUE(WaitAllWorkThreads(std::chrono::seconds(10)));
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
};

TEST_F(EngineReentryTest, ConnectingAgainFromInsideTheConnectAnswerGetsItsOwnAnswer) {
  ASSERT_NE(Init(), nullptr);
  ExceptionCounter exceptions;
  set_exception_listener(&exceptions);
  server_.Update([](testkit::KmtpServerScript& s) {
    s.connack_status = 4;  // the first token is refused
    s.user_id = "alice";
  });
  ReentrantConnectListener retry;
  bool retried = false;
  retry.on_ack = [&](int32_t code) {
    if (retried || code == kCodeOk) return;
    retried = true;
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
  ReentrantConnectListener ender;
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
  ASSERT_TRUE(WaitAllWorkThreads(std::chrono::seconds(10)));

  ASSERT_NE(Init(), nullptr);
  ReentrantConnectListener again;
  Connect("tok-2", "alice", &again);
  ASSERT_TRUE(again.WaitAcks(1));
  EXPECT_EQ(again.Acks()[0].first, kCodeOk);
}

}  // namespace
}  // namespace KeshCloud
