// The flat interface bound to engines of their own: two members' engines in one process behind
// the same functions, each with its own store and connection, the default engine untouched.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;

class EngineScopeTest : public ::testing::Test {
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
                 const std::string& user, testkit::MessageRecorder* messages) {
    CEngineScope bound(engine);
    if (init("app-key", "Velmora", user.c_str(), root.path().c_str(), nullptr) != engine) return -2;
    set_msg_listener(messages);
    clock_.advance(std::chrono::seconds(10));
    const collectionEntry entry = testkit::LocalServer(server_.port());
    testkit::ConnectRecorder& listener = connects_.emplace_back();
    connect(token, &entry, 1, user.c_str(), &listener, "2.9.1", CConnectOptions{});
    if (!listener.WaitAck()) return -1;
    if (!testkit::PollUntil([&] { return engine->IsSyncFinished(); })) return -3;
    return listener.acks[0].code;
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir root_a_, root_b_;
  testkit::RoutingServer server_{kmtp::Key(testkit::kTestKey0),
                                 {{"tok-a", "alice"}, {"tok-b", "bob"}},
                                 100};
  std::deque<testkit::ConnectRecorder> connects_;
  testkit::SendRecorder sent_;
  testkit::MessageRecorder a_messages_, b_messages_;
  std::unique_ptr<CClient> a_ = CClient::Create();
  std::unique_ptr<CClient> b_ = CClient::Create();
};

TEST_F(EngineScopeTest, TwoBoundEnginesTalkAndKeepTheirOwnStores) {
  EXPECT_EQ(CEngineScope::Bound(), nullptr);
  ASSERT_EQ(SignIn(a_.get(), root_a_, "tok-a", "alice", &a_messages_), kCodeOk);
  ASSERT_EQ(SignIn(b_.get(), root_b_, "tok-b", "bob", &b_messages_), kCodeOk);
  // Outside every scope the flat functions still mean the default engine, never started here.
  EXPECT_EQ(CEngineScope::Bound(), nullptr);
  EXPECT_EQ(save_msg("bob", 1, "KS:TxtMsg", "alice", "{}", false, 0, 30, 1, "", false, ""), -1);

  int64_t row = 0;
  {
    CEngineScope bound(a_.get());
    row = save_msg("bob", 1, "KS:TxtMsg", "alice", R"({"content":"hi"})", false, 0, 10,
                   clock_.now_ms(), "hi\n", false, "");
    ASSERT_GT(row, 0);
    send_msg("bob", 1, 3, "KS:TxtMsg", R"({"content":"hi"})", nullptr, "", row, nullptr, 0,
             &sent_, 0);
  }
  ASSERT_TRUE(sent_.WaitResult());
  EXPECT_EQ(sent_.results[0].code, kCodeOk);
  ASSERT_TRUE(b_messages_.WaitReceived(1));
  EXPECT_EQ(b_messages_.ReceivedUids()[0], sent_.results[0].uid);

  // Each store holds only its member's side.
  CMessageInfo record;
  {
    CEngineScope bound(a_.get());
    ASSERT_TRUE(msg_id(row, &record));
    EXPECT_EQ(record.message_uid, sent_.results[0].uid);
    EXPECT_EQ(unread("bob", 1), 0);
  }
  {
    CEngineScope bound(b_.get());
    EXPECT_EQ(unread("alice", 1), 1);
    ASSERT_TRUE(msg_uid(sent_.results[0].uid.c_str(), &record));
    EXPECT_EQ(record.sender_id, "alice");
    // Scopes nest: an inner one for the other engine, then back.
    {
      CEngineScope inner(a_.get());
      EXPECT_EQ(unread("alice", 1), 0);
    }
    EXPECT_EQ(unread("alice", 1), 1);
  }

  // Ending one bound engine leaves the other connected.
  {
    CEngineScope bound(a_.get());
    app_terminate(0);
    EXPECT_FALSE(a_->IsStarted());
    EXPECT_EQ(unread("bob", 1), -1);
  }
  EXPECT_TRUE(b_->IsStarted());
  EXPECT_TRUE(b_->IsConnected());
}

}  // namespace
}  // namespace KeshCloud
