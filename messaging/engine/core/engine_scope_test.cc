// The flat interface bound to engines of their own: two members' engines in one process behind
// the same functions, each with its own store and connection, the default engine untouched.
#include <gtest/gtest.h>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_store.h"
#include "messaging/engine/core/two_members_test_util.h"
#include "messaging/engine/transport/engine_codes.h"
#include "testkit/engine_support/recorders.h"

namespace KeshCloud {
namespace {

class EngineScopeTest : public TwoMembersTest {
 protected:
  testkit::SendRecorder sent_;
};

TEST_F(EngineScopeTest, TwoBoundEnginesTalkAndKeepTheirOwnStores) {
  EXPECT_EQ(CEngineScope::Bound(), nullptr);
  ASSERT_NO_FATAL_FAILURE(SignInBoth());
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
