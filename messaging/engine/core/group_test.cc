// Groups between two members' engines through the flat functions and the routing server: the
// group list sent only when its digest differs and then mirrored exactly in the store, joins
// that bring the group's messages and quits that stop them.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_remote.h"
#include "messaging/engine/core/two_members_test_util.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;

// Copies at most one byte less than each field holds into a zeroed entry, so id and name always
// end in a zero byte. Longer text is cut without notice, which is why the test of an unterminated
// id builds its entry by hand.
CIdNameEntry Group(const std::string& id, const std::string& name = "") {
  CIdNameEntry entry{};
  id.copy(entry.id, sizeof(entry.id) - 1);
  name.copy(entry.name, sizeof(entry.name) - 1);
  return entry;
}

class GroupTest : public TwoMembersTest {
 protected:
  int32_t Sync(const std::vector<CIdNameEntry>& groups) {
    return Ack(a_.get(), [&](PublishAckListener* l) {
      sync_group(groups.data(), static_cast<int>(groups.size()), l);
    });
  }
  // A failed read is reported as a test failure, but the ids gathered so far are still returned.
  // The order is the store's own, and callers compare it with sorted lists.
  std::vector<std::string> StoredGroups(CClient* engine) {
    std::vector<std::string> ids;
    EXPECT_TRUE(engine->Store().GetGroupIds(&ids));
    return ids;
  }
  // The text is spliced into the JSON unescaped, so it must hold no quotes or backslashes:
  // "oolong?" becomes {"content":"oolong?"}.
  int32_t SendToGroup(CClient* engine, const std::string& group, const std::string& text) {
    const std::string content = R"({"content":")" + text + R"("})";
    return Ack(engine, [&](PublishAckListener* l) {
      // The first 3 is the conversation category, the one the receiver later reads back from the
      // message. The 0 after the empty string stands where the kill loop test passes the id of a
      // row it saved beforehand.
      send_msg(group.c_str(), 3, 3, "KS:TxtMsg", content.c_str(), nullptr, "", 0, nullptr, 0, l,
               0);
    });
  }
};

TEST_F(GroupTest, TheListGoesOnlyWhenItsDigestDiffersAndTheStoreThenHoldsExactlyIt) {
  SignInBoth();
  // Alice starts in a group her list lacks, so the sync has to take her out of it on the server
  // while bob stays.
  server_.SetGroup("g-old", {"alice", "bob"});
  // Counted after signing in, so that queries made during sign-in don't blur the differences
  // checked below.
  size_t queries = server_.Received(kmtp::kQuery);
  // Given out of order: the server's digest differs, so the list follows.
  ASSERT_EQ(Sync({Group("g-c", "Climbers"), Group("g-a", "Anglers"), Group("g-b", "Bakers")}),
            kCodeOk);
  // Two queries: the digest check, then the list itself.
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries + 2);
  EXPECT_EQ(server_.GroupsOf("alice"), (std::vector<std::string>{"g-a", "g-b", "g-c"}));
  EXPECT_EQ(server_.GroupMembers("g-old"), std::vector<std::string>{"bob"});
  EXPECT_EQ(StoredGroups(a_.get()), (std::vector<std::string>{"g-a", "g-b", "g-c"}));
  CConversationInfo unused;
  // Syncing the list records the group ids without opening a conversation for them.
  EXPECT_FALSE(a_->Store().GetConversation("g-a", 3, &unused));

  // The same ids in another order: one digest check, nothing else, the store as it was.
  queries = server_.Received(kmtp::kQuery);
  // The names are left out as well, yet one query is still expected: neither order nor names may
  // change the digest.
  ASSERT_EQ(Sync({Group("g-b"), Group("g-c"), Group("g-a")}), kCodeOk);
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries + 1);
  EXPECT_EQ(StoredGroups(a_.get()), (std::vector<std::string>{"g-a", "g-b", "g-c"}));

  // A changed list replaces the stored one.
  ASSERT_EQ(Sync({Group("g-d", "Divers"), Group("g-a", "Anglers")}), kCodeOk);
  // One sync both adds and removes: g-d comes in, g-b and g-c go, g-a stays.
  EXPECT_EQ(server_.GroupsOf("alice"), (std::vector<std::string>{"g-a", "g-d"}));
  EXPECT_EQ(StoredGroups(a_.get()), (std::vector<std::string>{"g-a", "g-d"}));
}

TEST_F(GroupTest, AJoinedGroupsMessagesArriveUntilTheMemberQuits) {
  SignInBoth();
  const CIdNameEntry group = Group("g-tea", "Tea lovers");
  EXPECT_EQ(Ack(a_.get(), [&](PublishAckListener* l) { join_group(&group, l); }), kCodeOk);
  EXPECT_EQ(Ack(b_.get(), [&](PublishAckListener* l) { join_group(&group, l); }), kCodeOk);
  EXPECT_EQ(server_.GroupMembers("g-tea"), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(StoredGroups(b_.get()), std::vector<std::string>{"g-tea"});

  ASSERT_EQ(SendToGroup(a_.get(), "g-tea", "oolong?"), kCodeOk);
  ASSERT_TRUE(b_messages_.WaitReceived(1));
  const CMessageInfo got = b_messages_.Read([&] { return b_messages_.received[0]; });
  // The target is the group, not the member who wrote; the writer is found in sender_id.
  EXPECT_EQ(got.target_id, "g-tea");
  EXPECT_EQ(got.category, 3);
  EXPECT_EQ(got.sender_id, "alice");

  EXPECT_EQ(Ack(b_.get(), [](PublishAckListener* l) { quit_group("g-tea", l); }), kCodeOk);
  EXPECT_TRUE(StoredGroups(b_.get()).empty());
  CConversationInfo unused;
  // The conversation goes with the membership, although a message had already arrived in it.
  EXPECT_FALSE(b_->Store().GetConversation("g-tea", 3, &unused));
  // Compared on the server rather than in bob's listener, so the check shows that the second
  // message was not even routed to him, without waiting for something that should not come.
  const size_t kept = server_.StoredFor("bob");
  ASSERT_EQ(SendToGroup(a_.get(), "g-tea", "sencha!"), kCodeOk);
  EXPECT_EQ(server_.StoredFor("bob"), kept);
  // Quitting again is refused by the server and changes nothing.
  EXPECT_EQ(Ack(b_.get(), [](PublishAckListener* l) { quit_group("g-tea", l); }), 1);
  EXPECT_EQ(b_messages_.Read([&] { return b_messages_.received.size(); }), 1u);
}

TEST_F(GroupTest, RefusalsAnswerOnTheCallersThreadAndSendNothing) {
  // Bob is left signed out, so his engine has no client for the last three cases.
  ASSERT_EQ(SignInAlice(), kCodeOk);
  const CIdNameEntry good = Group("g-1");
  const CIdNameEntry empty = Group("");
  CIdNameEntry unterminated;
  // Overwrites the terminators too, which Group() would have kept.
  std::memset(&unterminated, 'x', sizeof(unterminated));  // 65 id bytes, no end
  // One character over the 64 that ValidId allows.
  const std::string long_id(65, 'g');
  // Each row breaks one rule. The rows without a client pass valid arguments because CheckedWith
  // tests arguments before the client, and a bad one would be answered with kCodeInvalidArgument
  // first.
  const Refusal cases[] = {
      {"sync of no groups", a_.get(), [&](PublishAckListener* l) { sync_group(&good, 0, l); },
       kCodeInvalidArgument},
      {"sync without entries", a_.get(), [&](PublishAckListener* l) { sync_group(nullptr, 2, l); },
       kCodeInvalidArgument},
      {"join without entry", a_.get(), [&](PublishAckListener* l) { join_group(nullptr, l); },
       kCodeInvalidArgument},
      {"join an empty id", a_.get(), [&](PublishAckListener* l) { join_group(&empty, l); },
       kCodeInvalidArgument},
      {"join an id that fills its field", a_.get(),
       [&](PublishAckListener* l) { join_group(&unterminated, l); }, kCodeInvalidArgument},
      {"quit a null id", a_.get(), [&](PublishAckListener* l) { quit_group(nullptr, l); },
       kCodeInvalidArgument},
      {"quit a 65-character id", a_.get(),
       [&](PublishAckListener* l) { quit_group(long_id.c_str(), l); }, kCodeInvalidArgument},
      {"sync without client", b_.get(), [&](PublishAckListener* l) { sync_group(&good, 1, l); },
       kCodeClientUninitialized},
      {"join without client", b_.get(), [&](PublishAckListener* l) { join_group(&good, l); },
       kCodeClientUninitialized},
      {"quit without client", b_.get(), [&](PublishAckListener* l) { quit_group("g-1", l); },
       kCodeClientUninitialized},
  };
  const size_t queries = server_.Received(kmtp::kQuery);
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the whole vector also catches a refusal that is answered twice.
    EXPECT_EQ(CodesAtOnce(c.engine, c.call), std::vector<int32_t>{c.code});
  }
  {
    // The client and arguments are good here, so the null listener is the sole reason to refuse.
    // With nobody to answer, the unchanged query count is the evidence.
    CEngineScope bound(a_.get());
    sync_group(&good, 1, nullptr);
    join_group(&good, nullptr);
    quit_group("g-1", nullptr);
  }
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries);
}

TEST_F(GroupTest, WithheldAnswersTimeOutOncePerCommandAndKeepTheStore) {
  SignInBoth();
  const CIdNameEntry kept = Group("g-kept", "Kept");
  // Gives the store a group that a wrongly applied command could lose.
  ASSERT_EQ(Ack(a_.get(), [&](PublishAckListener* l) { join_group(&kept, l); }), kCodeOk);
  server_.SetFaults("alice", {.answer_query = false});
  const size_t queries = server_.Received(kmtp::kQuery);
  const CIdNameEntry other = Group("g-new", "New");
  std::deque<testkit::SendRecorder> acks(3);
  {
    CEngineScope bound(a_.get());
    // Each of the three would alter the store if it took effect: the sync would leave g-new alone,
    // the join would add g-new and the quit would drop g-kept.
    sync_group(&other, 1, &acks[0]);
    join_group(&other, &acks[1]);
    quit_group("g-kept", &acks[2]);
  }
  // All three must have reached the server before the clock jumps; one sent after the jump would
  // start its wait late and not be due yet.
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kQuery, queries + 3));
  ASSERT_TRUE(AdvanceAndPing(std::chrono::seconds(31)));
  for (auto& a : acks) ASSERT_TRUE(a.WaitResult());

  server_.ClearFaults();
  // A second jump gives any command still pending the chance to time out again. The join that
  // follows makes a full round trip before the codes are compared, so a repeated answer would show
  // up in them.
  clock_.advance(std::chrono::seconds(31));
  EXPECT_EQ(Ack(a_.get(), [&](PublishAckListener* l) { join_group(&kept, l); }), kCodeOk);
  for (auto& a : acks) EXPECT_EQ(a.Codes(), std::vector<int32_t>{kCodeResponseTimeout});
  EXPECT_EQ(StoredGroups(a_.get()), std::vector<std::string>{"g-kept"});
}

// Both outcomes add to codes, while totals and members grow on success alone. Tests therefore wait
// on codes, which works for answers and refusals alike.
class RoomInfoRecorder : public ChatroomInfoListener, public testkit::Waiter {
 public:
  void OnSuccess(int32_t total, const CChatroomMemberRecord* records, int count) override {
    Notify([&] {
      codes.push_back(kCodeOk);
      totals.push_back(total);
      for (int i = 0; i < count; ++i) members.push_back(records[i].user_id);
      // A count-only answer carries no records, so the first one may be read only when there is
      // one.
      if (count > 0) {
        EXPECT_GT(records[0].join_time, 0);
      }
    });
  }
  void OnError(int32_t code) override { Notify([&] { codes.push_back(code); }); }
  std::vector<int32_t> codes;
  std::vector<int32_t> totals;
  std::vector<std::string> members;
};

TEST_F(GroupTest, ChatroomInformationCountsTheMembersAndListsThemByJoinTime) {
  SignInBoth();
  // The order of joining sets the join times: alice is the oldest member, carol the newest.
  for (const char* member : {"alice", "bob", "carol"}) server_.JoinRoom("room-1", member);
  struct Case {
    const char* name;
    const char* room;
    int32_t count;
    // 1 lists the oldest first, 2 the newest first. The total ignores the requested count: asking
    // room-1 for two with order 2 gives carol and bob, but a total of 3.
    int32_t order;
    std::vector<int32_t> codes;
    std::vector<int32_t> totals;
    std::vector<std::string> members;
  } cases[] = {
      {"oldest two", "room-1", 2, 1, {kCodeOk}, {3}, {"alice", "bob"}},
      {"newest two", "room-1", 2, 2, {kCodeOk}, {3}, {"carol", "bob"}},
      {"count only", "room-1", 0, 1, {kCodeOk}, {3}, {}},
      {"more than there are", "room-1", 10, 1, {kCodeOk}, {3}, {"alice", "bob", "carol"}},
      {"unknown room", "room-9", 2, 1, {1}, {}, {}},
      {"negative count", "room-1", -1, 1, {kCodeInvalidArgument}, {}, {}},
      {"order past 2", "room-1", 1, 3, {kCodeInvalidArgument}, {}, {}},
      {"empty id", "", 1, 1, {kCodeInvalidArgument}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case keeps earlier answers out of the comparison.
    RoomInfoRecorder info;
    {
      CEngineScope bound(b_.get());
      qry_chrminfo(c.room, c.count, c.order, &info);
    }
    ASSERT_TRUE(info.WaitSize(info.codes, 1));
    EXPECT_EQ(info.codes, c.codes);
    EXPECT_EQ(info.totals, c.totals);
    EXPECT_EQ(info.members, c.members);
  }

  // Withheld: one time-out, and nothing more once the server answers again.
  server_.SetFaults("bob", {.answer_query = false});
  const size_t queries = server_.Received(testkit::kmtp::kQuery);
  RoomInfoRecorder withheld;
  {
    CEngineScope bound(b_.get());
    qry_chrminfo("room-1", 1, 1, &withheld);
    // Without a listener this call is refused before anything is sent, so the server is expected
    // to see one query from this pair.
    qry_chrminfo("room-1", 1, 1, nullptr);
  }
  ASSERT_TRUE(server_.WaitForReceived(testkit::kmtp::kQuery, queries + 1));
  ASSERT_TRUE(AdvanceAndPing(std::chrono::seconds(31)));
  ASSERT_TRUE(withheld.WaitSize(withheld.codes, 1));
  server_.ClearFaults();
  clock_.advance(std::chrono::seconds(31));
  RoomInfoRecorder after;
  {
    CEngineScope bound(b_.get());
    qry_chrminfo("room-1", 1, 1, &after);
  }
  ASSERT_TRUE(after.WaitSize(after.codes, 1));
  EXPECT_EQ(after.members, std::vector<std::string>{"alice"});
  EXPECT_EQ(withheld.Copy(withheld.codes), std::vector<int32_t>{kCodeResponseTimeout});
  // The withheld query and the one after it make two: the time-out caused no resend, and the call
  // without a listener sent nothing.
  EXPECT_EQ(server_.Received(testkit::kmtp::kQuery), queries + 2);
}

}  // namespace
}  // namespace KeshCloud
