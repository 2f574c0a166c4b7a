// The engine against the routing server's fault switches: CONNECT refused or answered late,
// PUBLISH and QUERY left unanswered or refused, pings without an answer. Engine A is the default
// engine behind the flat functions; engine B, an independent CClient, shows that a fault set for
// one member leaves the other alone. Time-outs run on the manual project clock.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;
using Faults = testkit::RoutingServer::Faults;
using testkit::ConnectRecorder;
using testkit::ExceptionRecorder;
using testkit::MessageRecorder;
using testkit::PollUntil;
using testkit::SendRecorder;
using testkit::TokenRecorder;
using ConnectResult = testkit::ConnectAck;

// Past the transport's 30 s acknowledgement time-out, in whole seconds of its clock.
constexpr auto kPastAckTimeout = std::chrono::seconds(31);

std::string Text(const std::string& word) { return "{\"content\":\"" + word + "\"}"; }

class RoutingFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::PrepareTestEngines(clock_);
    ASSERT_NE(init("app-key", "Velmora", "device-a", root_a_.path().c_str(), nullptr), nullptr);
    b_ = CClient::Create();
    b_->Init("app-key", "Velmora", "device-b", root_b_.path().c_str());
  }

  void TearDown() override { EXPECT_TRUE(testkit::EndTestEngines(&b_)); }

  collectionEntry Server() const { return testkit::LocalServer(server_.port()); }

  // Leaves A's connection and starts a new connect as `user`; `listener` gets its result.
  void StartConnectA(const char* token, const std::string& user, ConnectRecorder* listener) {
    disconnect(0);
    clock_.advance(std::chrono::seconds(10));  // past the quick-reconnect refusal
    set_msg_listener(&a_messages_);
    set_exception_listener(&a_exceptions_);
    const collectionEntry entry = Server();
    connect(token, &entry, 1, user.c_str(), listener, "2.9.1", CConnectOptions{});
  }

  ConnectResult SignInA(const char* token = "tok-a", const std::string& user = "alice") {
    ConnectRecorder& listener = connects_.emplace_back();
    StartConnectA(token, user, &listener);
    if (!listener.WaitAck()) return {};
    return listener.acks[0];
  }

  int32_t SignInB() {
    b_->Disconnect(0);
    clock_.advance(std::chrono::seconds(10));
    b_->SetMessageListener(&b_messages_);
    b_->SetExceptionListener(&b_exceptions_);
    const collectionEntry entry = Server();
    ConnectRecorder& listener = connects_.emplace_back();
    b_->Connect("tok-b", &entry, 1, "bob", &listener, "2.9.1", CConnectOptions{});
    if (!listener.WaitAck()) return -1;
    return listener.acks[0].code;
  }

  // A stores a sending row for a text to `to` and sends it; the row.
  int64_t SendFromA(const std::string& to, const std::string& word, SendRecorder* sent) {
    CSaveMessageArgs row;
    row.target_id = to;
    row.category = 1;
    row.object_name = "KS:TxtMsg";
    row.sender_id = "alice";
    row.content = Text(word);
    row.sent_status = 10;
    row.keep_time = true;
    const int64_t id = CMessageStore::Instance().SaveMessage(row);
    send_msg(to.c_str(), 1, 3, "KS:TxtMsg", row.content.c_str(), nullptr, nullptr, id, nullptr, 0,
             sent, 0);
    return id;
  }

  bool StoreOpenedFor(const std::string& user) {
    return std::filesystem::exists(CClient::GetInstance().StoreFolder(user));
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir root_a_;
  base::TempDir root_b_;
  testkit::RoutingServer server_{
      kmtp::Key(testkit::kTestKey0), {{"tok-a", "alice"}, {"tok-b", "bob"}}, 100};
  // The listeners outlive both engines (the fixture ends them in TearDown), also those of a test
  // that stopped at a failed assertion while the engine still held them.
  std::deque<ConnectRecorder> connects_;
  std::deque<SendRecorder> sends_;
  std::deque<TokenRecorder> tokens_;
  MessageRecorder a_messages_;
  MessageRecorder b_messages_;
  ExceptionRecorder a_exceptions_;
  ExceptionRecorder b_exceptions_;
  std::unique_ptr<CClient> b_;
};

TEST_F(RoutingFaults, ConnackRefusalsReachTheConnectListenerAndOpenNoStore) {
  struct Case {
    uint16_t status;
    std::string text;  // the other device's text the server sends with status 13
    int32_t code;
  } cases[] = {
      {1, "", kCodeVersionIncorrect},
      {5, "", kCodeNotAuthorized},
      {8, "", kCodeAppBlocked},
      {9, "", kCodeUserBlocked},
      {10, "", kCodeTokenExpire},
      {11, "", kCodeDeviceError},
      {13, "signed in on a tablet at 09:14", kCodeOtherDeviceLogin},
      {12, "", kCodeConnackUnknown},
      {77, "", kCodeConnackUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_.SetFaults("alice", {.connack_status = c.status, .connack_text = c.text});
    // Without a user id the store waits for the CONNACK to name the member.
    const ConnectResult got = SignInA("tok-a", "");
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.user_id, "");
    EXPECT_EQ(got.text, c.text);
    EXPECT_FALSE(CClient::GetInstance().IsConnected());
    EXPECT_FALSE(StoreOpenedFor("alice"));
    EXPECT_FALSE(CMessageStore::Instance().IsOpen());
    EXPECT_FALSE(server_.IsOnline("alice"));
  }
  // The refusal was alice's alone; she is let in once it is lifted.
  EXPECT_EQ(SignInB(), kCodeOk);
  // Faults set for "" reach every member without faults of its own.
  server_.SetFaults("alice", {});
  server_.SetFaults("", {.connack_status = 9});
  EXPECT_EQ(SignInB(), kCodeUserBlocked);
  EXPECT_EQ(SignInA("tok-a", "").code, kCodeOk);
  server_.ClearFaults();
  EXPECT_EQ(SignInB(), kCodeOk);
  const ConnectResult got = SignInA("tok-a", "");
  EXPECT_EQ(got.code, kCodeOk);
  EXPECT_EQ(got.user_id, "alice");
  EXPECT_TRUE(StoreOpenedFor("alice"));
  EXPECT_TRUE(CMessageStore::Instance().IsOpen());
}

TEST_F(RoutingFaults, ConnackHeldBackIsAwaitedForTenSecondsOfTheProjectClock) {
  struct Case {
    const char* name;
    Faults faults;
    int64_t advance_ms;  // until the answer; a millisecond less gives none
    int32_t code;
    int32_t round_trip;
  } cases[] = {
      {"held 2.5 s", {.connack_delay_ms = 2500}, 2500, kCodeOk, 2500},
      {"held just under the limit", {.connack_delay_ms = 9999}, 9999, kCodeOk, 9999},
      {"held past the limit", {.connack_delay_ms = 12000}, 10000, kCodeConnackTimeout, 0},
      {"never answered", {.answer_connect = false}, 10000, kCodeConnackTimeout, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetFaults("alice", c.faults);
    ConnectRecorder& listener = connects_.emplace_back();
    const size_t connects = server_.Received(kmtp::kConnect);
    StartConnectA("tok-a", "alice", &listener);
    ASSERT_TRUE(server_.WaitForReceived(kmtp::kConnect, connects + 1));
    clock_.advance(std::chrono::milliseconds(c.advance_ms - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(listener.Read([&] { return listener.acks.empty(); }))
        << "answered a millisecond early";
    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(listener.WaitAck());
    EXPECT_EQ(listener.acks[0].code, c.code);
    if (c.code == kCodeOk) {
      EXPECT_EQ(listener.acks[0].round_trip, c.round_trip);
    }
    EXPECT_EQ(CClient::GetInstance().IsConnected(), c.code == kCodeOk);
    disconnect(0);
  }
}

TEST_F(RoutingFaults, PublishUnansweredOrRefusedFailsTheSendAndMarksTheRowFailed) {
  struct Case {
    const char* name;
    Faults faults;
    int32_t code;
  } cases[] = {
      {"no PUBACK", {.answer_publish = false}, kCodeResponseTimeout},
      {"refused with status 1", {.puback_status = 1}, 1},
      {"refused with status 405", {.puback_status = 405}, 405},
  };
  ASSERT_EQ(SignInA().code, kCodeOk);
  ASSERT_EQ(SignInB(), kCodeOk);
  ASSERT_TRUE(PollUntil([] { return CClient::GetInstance().IsSyncFinished(); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetFaults("alice", c.faults);
    const size_t publishes = server_.Received(kmtp::kPublish);
    SendRecorder& sent = sends_.emplace_back();
    const int64_t row = SendFromA("bob", c.name, &sent);
    ASSERT_TRUE(server_.WaitForReceived(kmtp::kPublish, publishes + 1));
    if (!c.faults.answer_publish) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_TRUE(sent.Read([&] { return sent.results.empty(); }))
          << "answered before the time-out";
      clock_.advance(kPastAckTimeout);
    }
    ASSERT_TRUE(sent.WaitResult());
    CMessageInfo stored;
    ASSERT_TRUE(CMessageStore::Instance().GetMessage(row, &stored));
    EXPECT_EQ(sent.results[0].code, c.code);
    EXPECT_EQ(sent.results[0].uid, "");
    EXPECT_EQ(sent.results[0].time, stored.sent_time);
    EXPECT_EQ(stored.sent_status, 20);
    EXPECT_EQ(stored.message_uid, "");
    EXPECT_EQ(server_.StoredFor("bob"), 0u);
    // The fault cost the send, not the connection.
    EXPECT_TRUE(CClient::GetInstance().IsConnected());
  }
  // Bob's sends are answered meanwhile, and alice's again once the faults are lifted.
  server_.ClearFaults();
  SendRecorder& after = sends_.emplace_back();
  const int64_t row = SendFromA("bob", "after", &after);
  ASSERT_TRUE(after.WaitResult());
  EXPECT_EQ(after.results[0].code, kCodeOk);
  CMessageInfo stored;
  ASSERT_TRUE(CMessageStore::Instance().GetMessage(row, &stored));
  EXPECT_EQ(stored.sent_status, 30);
  ASSERT_TRUE(b_messages_.WaitFor([&] { return !b_messages_.received.empty(); }));
  EXPECT_EQ(b_messages_.Read([&] { return b_messages_.received; }).front().content, Text("after"));
}

TEST_F(RoutingFaults, QueryUnansweredFailsWithResponseTimeoutAfterThirtySeconds) {
  server_.SetStorage("upload-7f3a", "https://files.example.test/media");
  ASSERT_EQ(SignInA().code, kCodeOk);
  ASSERT_TRUE(PollUntil([] { return CClient::GetInstance().IsSyncFinished(); }));
  struct Case {
    const char* name;
    bool answered;
    std::function<void(TokenListener*)> ask;
    std::string answer;
  } cases[] = {
      {"storage token", true, [](TokenListener* l) { file_token(1, l); }, "upload-7f3a"},
      {"storage token withheld", false, [](TokenListener* l) { file_token(1, l); }, ""},
      {"download address", true, [](TokenListener* l) { file_url(1, "k1", "a.jpg", l); },
       "https://files.example.test/media/k1?name=a.jpg"},
      {"download address withheld", false, [](TokenListener* l) { file_url(1, "k1", "a.jpg", l); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetFaults("alice", {.answer_query = c.answered});
    const size_t queries = server_.Received(kmtp::kQuery);
    TokenRecorder& listener = tokens_.emplace_back();
    c.ask(&listener);
    ASSERT_TRUE(server_.WaitForReceived(kmtp::kQuery, queries + 1));
    if (!c.answered) {
      const int pongs = a_exceptions_.Read([&] { return a_exceptions_.pongs; });
      clock_.advance(std::chrono::seconds(29));
      // The step brings a ping due. Its pong is handled after whatever the same pass's scan of
      // waiting requests queued, so a time-out taken too early is seen by then; and the clock
      // moves on only once the pong is in, or its own time-out would drop the connection.
      ASSERT_TRUE(a_exceptions_.WaitFor([&] { return a_exceptions_.pongs > pongs; }));
      EXPECT_TRUE(listener.Read([&] { return listener.results.empty(); }))
          << "answered before the time-out";
      clock_.advance(std::chrono::seconds(2));
    }
    ASSERT_TRUE(listener.WaitFor([&] { return !listener.results.empty(); }));
    EXPECT_EQ(listener.results[0].first, c.answered ? kCodeOk : kCodeResponseTimeout);
    EXPECT_EQ(listener.results[0].second, c.answer);
    EXPECT_TRUE(CClient::GetInstance().IsConnected());
  }
}

TEST_F(RoutingFaults, MissingPingrespLosesTheConnectionUntilTheEngineConnectsAgain) {
  ASSERT_EQ(SignInA().code, kCodeOk);
  ASSERT_EQ(SignInB(), kCodeOk);
  // What an earlier session left in the default engine's queue was handled before its CONNACK.
  const size_t a_codes = a_exceptions_.Read([&] { return a_exceptions_.codes.size(); });
  const int a_pongs = a_exceptions_.Read([&] { return a_exceptions_.pongs; });
  server_.SetFaults("alice", {.answer_ping = false});
  const size_t pings = server_.Received(kmtp::kPingReq);
  clock_.advance(std::chrono::seconds(15));  // both engines' ping interval
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kPingReq, pings + 2));
  // Bob's ping is answered before the clock moves on, so only alice's is outstanding.
  ASSERT_TRUE(b_exceptions_.WaitFor([&] { return b_exceptions_.pongs == 1; }));
  clock_.advance(std::chrono::seconds(3));  // the pong time-out of a quick CONNACK
  ASSERT_TRUE(a_exceptions_.WaitFor([&] { return a_exceptions_.codes.size() > a_codes; }));
  EXPECT_EQ(a_exceptions_.Read([&] { return a_exceptions_.codes[a_codes]; }), kCodePongTimeout);
  EXPECT_EQ(a_exceptions_.Read([&] { return a_exceptions_.pongs; }), a_pongs);
  ASSERT_TRUE(PollUntil([] { return !CClient::GetInstance().IsConnected(); }));
  EXPECT_TRUE(PollUntil([&] { return !server_.IsOnline("alice"); }));
  EXPECT_TRUE(b_->IsConnected());
  EXPECT_TRUE(server_.IsOnline("bob"));
  EXPECT_TRUE(b_exceptions_.Read([&] { return b_exceptions_.codes.empty(); }));

  // Told to connect again, alice's engine comes back and sends.
  server_.ClearFaults();
  ASSERT_EQ(SignInA().code, kCodeOk);
  SendRecorder& sent = sends_.emplace_back();
  SendFromA("bob", "back", &sent);
  ASSERT_TRUE(sent.WaitResult());
  EXPECT_EQ(sent.results[0].code, kCodeOk);
  ASSERT_TRUE(b_messages_.WaitFor([&] { return !b_messages_.received.empty(); }));
  EXPECT_EQ(b_messages_.Read([&] { return b_messages_.received; }).front().content, Text("back"));
}

}  // namespace
}  // namespace KeshCloud
