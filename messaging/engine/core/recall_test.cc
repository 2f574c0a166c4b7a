// Recall, remote delete and conversation removal between two members' engines through the flat
// functions and the routing server: a recall reaches the member who got the message, a remote
// delete takes the messages off the server and, when asked, the store, and refused or unanswered
// requests change nothing but what the command's own row records.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_remote.h"
#include "messaging/engine/core/two_members_test_util.h"
#include "messaging/engine/core/engine_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;
using testkit::SendResult;

// The uid is spliced in unescaped, so it must hold nothing JSON would escape. It names the message
// to be recalled, not the recall itself, which gets a uid of its own from its acknowledgement.
std::string RecallContent(const std::string& uid) {
  return R"({"messageUId":")" + uid + R"(","conversationType":1,"targetId":"bob","sentTime":1})";
}

// Alice runs on a_ and bob on b_. The flat functions take no engine argument, so the helpers that
// call them directly bind one with a CEngineScope first.
class RecallTest : public TwoMembersTest {
 protected:
  // A stores and sends `count` texts to bob, which receives them; their uids.
  std::vector<std::string> SendToBob(int count) {
    // Messages from earlier calls stay in the recorder, so the wait at the end counts from here:
    // with 1 already received and 4 sent, it waits for 5.
    const size_t before = b_messages_.Read([&] { return b_messages_.received.size(); });
    std::vector<std::string> uids;
    for (int i = 0; i < count; ++i) {
      const std::string content = R"({"content":"t)" + std::to_string(i) + R"("})";
      // send_msg keeps the recorder's address until the answer comes, so the recorder lives in the
      // fixture's acks_ and outlasts this pass of the loop.
      testkit::SendRecorder& sent = acks_.emplace_back();
      {
        CEngineScope bound(a_.get());
        // The row must exist before the send, because its id is what ties the send to the stored
        // message.
        const int64_t row = save_msg("bob", 1, "KS:TxtMsg", "alice", content.c_str(), false, 0,
                                     10, 0, "", false, "");
        EXPECT_GT(row, 0);
        send_msg("bob", 1, 3, "KS:TxtMsg", content.c_str(), nullptr, "", row, nullptr, 0, &sent,
                 0);
      }
      // The uid is known once the acknowledgement is in. Waiting here, one message at a time, also
      // keeps uids in sending order, so the last uid belongs to the newest message.
      EXPECT_TRUE(sent.WaitResult());
      uids.push_back(sent.results[0].uid);
    }
    // An acknowledgement shows that the server took the message, not that bob has it. Callers look
    // into bob's store right after this returns.
    EXPECT_TRUE(b_messages_.WaitReceived(before + count));
    return uids;
  }
  // Turns an asynchronous command into a plain call: launch it on the engine, wait, hand back its
  // first result. Without an answer the caller gets a default SendResult, and results[0] is not
  // touched.
  SendResult Result(CClient* engine, const std::function<void(PublishAckListener*)>& launch) {
    testkit::SendRecorder& listener = Launch(engine, launch);
    if (!listener.WaitResult()) return {};
    return listener.results[0];
  }
  bool HasUid(CClient* engine, const std::string& uid) {
    CEngineScope bound(engine);
    CMessageInfo record;
    return msg_uid(uid.c_str(), &record);
  }
  // Looks up by the local row id, where HasUid goes by the uid. A failed lookup fails the test but
  // still returns the untouched record.
  CMessageInfo Row(CClient* engine, int64_t row) {
    CEngineScope bound(engine);
    CMessageInfo record;
    EXPECT_TRUE(msg_id(row, &record));
    return record;
  }
  // Writes to alice's store whatever engine the test is working with. The returned id is meant for
  // the row argument of recall_msg, with the same content passed again.
  int64_t SaveRecallRow(const std::string& content) {
    CEngineScope bound(a_.get());
    return save_msg("bob", 1, "KS:RcCmd", "alice", content.c_str(), false, 0, 10, 0, "", false,
                    "");
  }
};

// The same message is recalled three times: by alice without a row, by alice with a row, then by
// bob. The checks build on each other, since the recorders keep what earlier steps delivered.
TEST_F(RecallTest, RecallReachesTheMemberWhoGotTheMessageAndOnlyFromItsSender) {
  SignInBoth();
  const std::string uid = SendToBob(1)[0];
  ASSERT_TRUE(HasUid(b_.get(), uid));

  // Without a stored row nothing is written; the acknowledgement's uid and time come back.
  const SendResult recalled = Result(a_.get(), [&](PublishAckListener* l) {
    recall_msg("KS:RcCmd", RecallContent(uid).c_str(), nullptr, 0, "bob", 1, l);
  });
  EXPECT_EQ(recalled.code, kCodeOk);
  EXPECT_FALSE(recalled.uid.empty());
  EXPECT_GT(recalled.time, 0);
  // Index 0 is the text that SendToBob delivered, so the recall is the second arrival, at index 1.
  ASSERT_TRUE(b_messages_.WaitReceived(2));
  const CMessageInfo notice = b_messages_.Read([&] { return b_messages_.received[1]; });
  EXPECT_EQ(notice.object_name, "KS:RcCmd");
  EXPECT_EQ(notice.sender_id, "alice");
  // The recall was addressed to bob, but on his side a private conversation goes by the other
  // member's id, so target and sender are both alice.
  EXPECT_EQ(notice.target_id, "alice");
  EXPECT_NE(notice.content.find(uid), std::string::npos);
  // This is the recall's own uid, not that of the recalled text. With row 0 nothing was there to
  // carry it, so alice's store must not know it.
  EXPECT_FALSE(HasUid(a_.get(), recalled.uid));

  // A recall given its own row marks the row sent with the acknowledgement.
  const int64_t row = SaveRecallRow(RecallContent(uid));
  // A row of 0 would only repeat the case above, so the test stops here if saving failed.
  ASSERT_GT(row, 0);
  const SendResult with_row = Result(a_.get(), [&](PublishAckListener* l) {
    recall_msg("KS:RcCmd", RecallContent(uid).c_str(), "recalled", row, "bob", 1, l);
  });
  ASSERT_EQ(with_row.code, kCodeOk);
  const CMessageInfo stored = Row(a_.get(), row);
  EXPECT_EQ(stored.sent_status, 30);
  EXPECT_EQ(stored.message_uid, with_row.uid);
  EXPECT_EQ(stored.sent_time, with_row.time);

  // The receiver cannot recall the sender's message: refused, nothing reaches the sender.
  const SendResult refused = Result(b_.get(), [&](PublishAckListener* l) {
    // Bob names the same conversation by its other member, so his target is alice.
    recall_msg("KS:RcCmd", RecallContent(uid).c_str(), nullptr, 0, "alice", 1, l);
  });
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.time, 0);
  // Alice only sends in this test, so her count can be compared with 0 instead of an earlier
  // reading.
  EXPECT_EQ(a_messages_.Read([&] { return a_messages_.received.size(); }), 0u);
}

// The four texts t0 to t3 are treated differently: t0 leaves the server only, t2 and t3 leave both
// places, and t1 is never named, so it shows whether a delete reaches too far.
TEST_F(RecallTest, RemoteDeleteTakesMessagesOffTheServerAndTheStoreWhenAsked) {
  SignInBoth();
  const std::vector<std::string> uids = SendToBob(4);
  const auto entry = [&](int i) { return CMessageUidEntry{uids[i], 0, true}; };

  // Kept locally: only the server's copy goes.
  const CMessageUidEntry first[] = {entry(0)};
  EXPECT_EQ(Result(b_.get(), [&](PublishAckListener* l) {
              del_remote_msg("alice", 1, first, 1, l, false);
            }).code,
            kCodeOk);
  EXPECT_FALSE(server_.Holds("bob", uids[0]));
  EXPECT_TRUE(HasUid(b_.get(), uids[0]));

  // Deleted locally too, the newest among them: the conversation's latest is the next newest.
  const CMessageUidEntry newest[] = {entry(2), entry(3), {"", 0, true}};
  EXPECT_EQ(Result(b_.get(), [&](PublishAckListener* l) {
              del_remote_msg("alice", 1, newest, 3, l, true);
            }).code,
            kCodeOk);
  EXPECT_FALSE(server_.Holds("bob", uids[3]));
  EXPECT_TRUE(server_.Holds("bob", uids[1]));
  EXPECT_FALSE(HasUid(b_.get(), uids[2]));
  EXPECT_FALSE(HasUid(b_.get(), uids[3]));
  CConversationInfo conversation;
  {
    CEngineScope bound(b_.get());
    ASSERT_TRUE(conv("alice", 1, &conversation));
  }
  // t2 and t3 are gone and t0 is still stored, because the first delete kept it locally. Of t0 and
  // t1, t1 is the newer.
  EXPECT_EQ(conversation.latest.message_uid, uids[1]);

  // Entries without uids still send the request, with nothing in it.
  const CMessageUidEntry empty[] = {{"", 0, true}};
  EXPECT_EQ(Result(b_.get(), [&](PublishAckListener* l) {
              del_remote_msg("alice", 1, empty, 1, l, true);
            }).code,
            kCodeOk);
  // An empty list must not be taken as the whole conversation.
  EXPECT_TRUE(HasUid(b_.get(), uids[1]));

  // Removing the conversation drops the local row at once and reaches the server's list.
  {
    CEngineScope bound(b_.get());
    EXPECT_TRUE(rm_conv("alice", 1));
    EXPECT_FALSE(conv("alice", 1, &conversation));
  }
  // rm_conv has no listener to wait on, so the server's list is polled. The local removal was
  // checked without waiting.
  ASSERT_TRUE(testkit::PollUntil([&] { return !server_.RemovedConversations("bob").empty(); }));
  EXPECT_EQ(server_.RemovedConversations("bob"),
            (std::vector<std::pair<std::string, int32_t>>{{"alice", 1}}));
}

// Bob is not signed in here, so b_ has no client and serves the cases that need that.
TEST_F(RecallTest, RefusalsAnswerOnTheCallersThreadAndSendNothing) {
  ASSERT_EQ(SignInAlice(), kCodeOk);
  // The case lambdas capture these strings by reference, so they must outlive the loop that runs
  // the calls.
  const std::string long_name(257, 'n');
  const std::string long_id(65, 'u');
  const CMessageUidEntry one[] = {{"U-1", 5, false}};
  // Each case spoils one thing and keeps the other arguments acceptable, so its code can be put
  // down to that one.
  const Refusal cases[] = {
      {"recall without object name", a_.get(),
       [&](PublishAckListener* l) { recall_msg("", "{}", nullptr, 0, "bob", 1, l); },
       kCodeInvalidArgument},
      {"recall with a 257-character name", a_.get(),
       [&](PublishAckListener* l) { recall_msg(long_name.c_str(), "{}", nullptr, 0, "bob", 1, l); },
       kCodeInvalidArgument},
      {"recall without content", a_.get(),
       [&](PublishAckListener* l) { recall_msg("KS:RcCmd", nullptr, nullptr, 0, "bob", 1, l); },
       kCodeInvalidArgument},
      {"recall without target", a_.get(),
       [&](PublishAckListener* l) { recall_msg("KS:RcCmd", "{}", nullptr, 0, nullptr, 1, l); },
       kCodeInvalidArgument},
      {"recall without client", b_.get(),
       [&](PublishAckListener* l) { recall_msg("KS:RcCmd", "{}", nullptr, 0, "bob", 1, l); },
       kCodeClientUninitialized},
      {"delete with an empty target", a_.get(),
       [&](PublishAckListener* l) { del_remote_msg("", 1, one, 1, l, true); },
       kCodeInvalidArgument},
      {"delete with a 65-character target", a_.get(),
       [&](PublishAckListener* l) { del_remote_msg(long_id.c_str(), 1, one, 1, l, true); },
       kCodeInvalidArgument},
      {"delete of no messages", a_.get(),
       [&](PublishAckListener* l) { del_remote_msg("bob", 1, one, 0, l, true); },
       kCodeInvalidArgument},
      {"delete without entries", a_.get(),
       [&](PublishAckListener* l) { del_remote_msg("bob", 1, nullptr, 1, l, true); },
       kCodeInvalidArgument},
      {"delete without client", b_.get(),
       [&](PublishAckListener* l) { del_remote_msg("bob", 1, one, 1, l, true); },
       kCodeClientUninitialized},
  };
  // Read after the sign-in so that its traffic does not count. A recall travels as a publish and a
  // remote delete as a query, hence two counters.
  const size_t publishes = server_.Received(kmtp::kPublish);
  const size_t queries = server_.Received(kmtp::kQuery);
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing with a list of one code fails on a missing answer as well as on a second one.
    EXPECT_EQ(CodesAtOnce(c.engine, c.call), std::vector<int32_t>{c.code});
  }
  {
    CEngineScope bound(a_.get());
    // Without a listener a recall is refused; a delete's refusals are not reported.
    recall_msg("KS:RcCmd", "{}", nullptr, 0, "bob", 1, nullptr);
    del_remote_msg("", 1, one, 1, nullptr, true);
    EXPECT_FALSE(rm_conv("", 1));
    EXPECT_FALSE(rm_conv(long_id.c_str(), 1));
  }
  {
    CEngineScope bound(b_.get());
    EXPECT_FALSE(rm_conv("bob", 1));
  }
  EXPECT_EQ(server_.Received(kmtp::kPublish), publishes);
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries);
}

TEST_F(RecallTest, WithheldAnswersTimeOutOncePerCommandAndKeepTheStore) {
  SignInBoth();
  const std::string uid = SendToBob(1)[0];
  const int64_t row = SaveRecallRow(RecallContent(uid));
  // Set after SendToBob, which needs its acknowledgements. Both members are covered, since alice's
  // recall waits for a publish answer and bob's delete for a query answer.
  server_.SetFaults("bob", {.answer_publish = false, .answer_query = false});
  server_.SetFaults("alice", {.answer_publish = false, .answer_query = false});
  const size_t publishes = server_.Received(kmtp::kPublish);
  const size_t queries = server_.Received(kmtp::kQuery);
  const CMessageUidEntry entries[] = {{uid, 0, true}};
  testkit::SendRecorder& recall = Launch(a_.get(), [&](PublishAckListener* l) {
    recall_msg("KS:RcCmd", RecallContent(uid).c_str(), nullptr, row, "bob", 1, l);
  });
  testkit::SendRecorder& removal = Launch(b_.get(), [&](PublishAckListener* l) {
    del_remote_msg("alice", 1, entries, 1, l, true);
  });
  // Both requests must have reached the server before the clock moves, so that what runs out is
  // the wait for an answer.
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kPublish, publishes + 1));
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kQuery, queries + 1));
  ASSERT_TRUE(AdvanceAndPing(std::chrono::seconds(31)));
  ASSERT_TRUE(recall.WaitResult());
  ASSERT_TRUE(removal.WaitResult());

  // Once the server answers again a later request completes; by then neither earlier one was
  // reported twice, the recall's row is failed and bob's message is still stored.
  server_.ClearFaults();
  clock_.advance(std::chrono::seconds(31));
  // The later request names no message, so it cannot itself remove the one checked below.
  const CMessageUidEntry none[] = {{"", 0, true}};
  ASSERT_EQ(Result(b_.get(), [&](PublishAckListener* l) {
              del_remote_msg("alice", 1, none, 1, l, true);
            }).code,
            kCodeOk);
  EXPECT_EQ(recall.Codes(), std::vector<int32_t>{kCodeResponseTimeout});
  EXPECT_EQ(removal.Codes(), std::vector<int32_t>{kCodeResponseTimeout});
  EXPECT_EQ(Row(a_.get(), row).sent_status, 20);
  // The listener and the row are given the same time, even for a failed recall.
  EXPECT_EQ(recall.Read([&] { return recall.results[0].time; }), Row(a_.get(), row).sent_time);
  // The delete asked for the local copy to go too, but that waits for the server's consent, which
  // never came.
  EXPECT_TRUE(HasUid(b_.get(), uid));
  EXPECT_TRUE(server_.Holds("bob", uid));
}

}  // namespace
}  // namespace KeshCloud
