// The fixture of the remote command tests: two members' engines (alice on a_, bob on b_) behind
// the flat functions, each bound by CEngineScope, signed in to one routing server on 127.0.0.1
// under the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/transport/engine_codes.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {

class TwoMembersTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::PrepareTestEngines(clock_); }
  void TearDown() override {
    for (auto* engine : {&a_, &b_}) {
      CEngineScope bound(engine->get());
      app_terminate(0);
    }
    a_.reset();
    b_.reset();
    EXPECT_TRUE(testkit::EndTestEngines(nullptr));
  }

  // Starts `engine` through the flat interface and signs it in; the connect code.
  int32_t SignIn(CClient* engine, const base::TempDir& root, const char* token,
                 const std::string& user, testkit::MessageRecorder* messages,
                 const CConnectOptions& options = {}) {
    CEngineScope bound(engine);
    if (init("app-key", "Velmora", user.c_str(), root.path().c_str(), nullptr) != engine) return -2;
    set_msg_listener(messages);
    set_exception_listener(engine == a_.get() ? &a_pongs_ : &b_pongs_);
    clock_.advance(std::chrono::seconds(10));
    const collectionEntry entry = testkit::LocalServer(server_.port());
    testkit::ConnectRecorder& listener = connects_.emplace_back();
    connect(token, &entry, 1, user.c_str(), &listener, "2.9.1", options);
    if (!listener.WaitAck()) return -1;
    if (!testkit::PollUntil([&] { return engine->IsSyncFinished(); })) return -3;
    return listener.acks[0].code;
  }
  int32_t SignInAlice() { return SignIn(a_.get(), root_a_, "tok-a", "alice", &a_messages_); }
  void SignInBoth() {
    ASSERT_EQ(SignInAlice(), kCodeOk);
    ASSERT_EQ(SignIn(b_.get(), root_b_, "tok-b", "bob", &b_messages_), kCodeOk);
  }

  // Moves the clock by `step` (a ping interval or more) and waits until each connected member
  // has had the pong of the ping the step brings due. A later step taken while a pong is still on
  // its way finds the ping unanswered, and its time-out drops the connection.
  bool AdvanceAndPing(std::chrono::seconds step) {
    std::vector<std::pair<testkit::ExceptionRecorder*, int>> before;
    for (const auto& member : {std::pair{a_.get(), &a_pongs_}, std::pair{b_.get(), &b_pongs_}}) {
      testkit::ExceptionRecorder* pongs = member.second;
      if (member.first->IsConnected()) {
        before.emplace_back(pongs, pongs->Read([&] { return pongs->pongs; }));
      }
    }
    clock_.advance(step);
    for (const auto& member : before) {
      testkit::ExceptionRecorder* pongs = member.first;
      const int count = member.second;
      if (!pongs->WaitFor([&] { return pongs->pongs > count; })) return false;
    }
    return true;
  }

  // Runs `launch` on `engine` with a fresh acknowledgement listener, which it returns.
  testkit::SendRecorder& Launch(CClient* engine,
                                const std::function<void(PublishAckListener*)>& launch) {
    testkit::SendRecorder& listener = acks_.emplace_back();
    CEngineScope bound(engine);
    launch(&listener);
    return listener;
  }
  // The same, waiting for the status it reports (-1 when none came).
  int32_t Ack(CClient* engine, const std::function<void(PublishAckListener*)>& launch) {
    testkit::SendRecorder& listener = Launch(engine, launch);
    if (!listener.WaitResult()) return -1;
    return listener.results[0].code;
  }
  // One row of a refusal table: `call` on `engine` reports `code` at once (b_ is never started,
  // so calls on it find no client).
  struct Refusal {
    const char* name;
    CClient* engine;
    std::function<void(PublishAckListener*)> call;
    int32_t code;
  };
  // The codes `call` reported on `engine` before it returned, through a fresh listener.
  static std::vector<int32_t> CodesAtOnce(CClient* engine,
                                          const std::function<void(PublishAckListener*)>& call) {
    testkit::SendRecorder listener;
    CEngineScope bound(engine);
    call(&listener);
    return listener.Codes();
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir root_a_, root_b_;
  testkit::RoutingServer server_{testkit::kmtp::Key(testkit::kTestKey0),
                                 {{"tok-a", "alice"}, {"tok-b", "bob"}},
                                 100};
  std::deque<testkit::ConnectRecorder> connects_;
  std::deque<testkit::SendRecorder> acks_;
  testkit::MessageRecorder a_messages_, b_messages_;
  testkit::ExceptionRecorder a_pongs_, b_pongs_;
  std::unique_ptr<CClient> a_ = CClient::Create();
  std::unique_ptr<CClient> b_ = CClient::Create();
};

}  // namespace KeshCloud
