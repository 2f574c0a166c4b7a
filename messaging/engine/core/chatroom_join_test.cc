// Chat-room join, re-join and quit between two members' engines through the flat functions and
// the routing server: the join's follow-up pull of recent messages, the room's messages arriving
// while joined and stopping after the quit, the resumed pull of a re-join, and the quit clearing
// the room locally whatever the server answers.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_remote.h"
#include "messaging/engine/core/two_members_test_util.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;

constexpr int32_t kRoom = 4;

class ChatroomJoinTest : public TwoMembersTest {
 protected:
  int32_t Join(CClient* engine, const char* room, int32_t count, int32_t resume = 0) {
    return Ack(engine, [&](PublishAckListener* l) { join_chrm(room, count, kRoom, l, resume); });
  }
  int32_t Quit(CClient* engine, const char* room) {
    return Ack(engine, [&](PublishAckListener* l) { quit_chrm(room, kRoom, l); });
  }
  int32_t SendToRoom(CClient* engine, const std::string& room, const std::string& text) {
    const std::string content = R"({"content":")" + text + R"("})";
    return Ack(engine, [&](PublishAckListener* l) {
      send_msg(room.c_str(), kRoom, 3, "KS:TxtMsg", content.c_str(), nullptr, "", 0, nullptr, 0, l,
               0);
    });
  }
  // A query round trip of `engine`, after which the server has handled what it sent before.
  void RoundTrip(CClient* engine) {
    const CIdNameEntry group = Entry("g-round-trip");
    ASSERT_EQ(Ack(engine, [&](PublishAckListener* l) { join_group(&group, l); }), kCodeOk);
  }
  static CIdNameEntry Entry(const std::string& id) {
    CIdNameEntry entry{};
    id.copy(entry.id, sizeof(entry.id) - 1);
    return entry;
  }
  std::vector<std::string> Contents(testkit::MessageRecorder& recorder) {
    std::vector<std::string> contents;
    for (const CMessageInfo& m : recorder.Copy(recorder.received)) contents.push_back(m.content);
    return contents;
  }
  static std::string Text(const std::string& text) { return R"({"content":")" + text + R"("})"; }
  size_t PullsOf(const std::string& room) {
    size_t n = 0;
    for (const auto& pull : server_.RoomPulls()) n += pull.room_id == room ? 1 : 0;
    return n;
  }
};

TEST_F(ChatroomJoinTest, JoinPullsTheRecentMessagesTheRoomsMessagesArriveAndQuitStopsThem) {
  SignInBoth();
  // Bob opens the room; with a message count below 0 and nothing stored he pulls nothing.
  ASSERT_EQ(Join(b_.get(), "room-1", -1), kCodeOk);
  RoundTrip(b_.get());
  EXPECT_TRUE(server_.InRoom("room-1", "bob"));
  EXPECT_EQ(PullsOf("room-1"), 0u);
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(SendToRoom(b_.get(), "room-1", "m" + std::to_string(i)), kCodeOk);

  // Alice joins asking for 10: the ten newest arrive, oldest first, from time 0 (bob's own
  // pulls start from his pull time, never from 0).
  ASSERT_EQ(Join(a_.get(), "room-1", 10), kCodeOk);
  ASSERT_TRUE(a_messages_.WaitReceived(10));
  std::vector<std::string> expected;
  for (int i = 2; i < 12; ++i) expected.push_back(Text("m" + std::to_string(i)));
  EXPECT_EQ(Contents(a_messages_), expected);
  size_t from_zero = 0;
  for (const auto& pull : server_.RoomPulls()) from_zero += pull.sync_time == 0 ? 1 : 0;
  EXPECT_EQ(from_zero, 1u);
  EXPECT_EQ(a_->Store().GetMessageCount("room-1", kRoom), 10);
  EXPECT_FALSE(a_->ChatroomState("room-1").quit);

  // While she is in, what bob says reaches her.
  ASSERT_EQ(SendToRoom(b_.get(), "room-1", "live"), kCodeOk);
  ASSERT_TRUE(a_messages_.WaitReceived(11));
  EXPECT_EQ(Contents(a_messages_).back(), Text("live"));
  const CMessageInfo live = a_messages_.Read([&] { return a_messages_.received.back(); });
  EXPECT_EQ(live.target_id, "room-1");
  EXPECT_EQ(live.category, kRoom);
  EXPECT_EQ(live.sender_id, "bob");

  // After her quit the room is gone from her store and nothing more of it reaches her.
  ASSERT_EQ(Quit(a_.get(), "room-1"), kCodeOk);
  EXPECT_FALSE(server_.InRoom("room-1", "alice"));
  EXPECT_EQ(a_->Store().GetMessageCount("room-1", kRoom), 0);
  CConversationInfo unused;
  EXPECT_FALSE(a_->Store().GetConversation("room-1", kRoom, &unused));
  EXPECT_TRUE(a_->ChatroomState("room-1").quit);
  EXPECT_EQ(a_->ChatroomState("room-1").pull_time, 0);
  ASSERT_EQ(SendToRoom(b_.get(), "room-1", "gone"), kCodeOk);
  RoundTrip(a_.get());
  EXPECT_EQ(a_messages_.Read([&] { return a_messages_.received.size(); }), 11u);
  EXPECT_EQ(a_->Store().GetMessageCount("room-1", kRoom), 0);
  // Sending into a room she left is refused.
  EXPECT_EQ(SendToRoom(a_.get(), "room-1", "hello?"), 1);
}

TEST_F(ChatroomJoinTest, RejoinResumesFromTheLaterOfThePullTimeAndTheNewestMessage) {
  ASSERT_EQ(SignInAlice(), kCodeOk);
  // Alice is the only engine in the room, so every pull the server sees is hers.
  server_.JoinRoom("room-2", "bob");
  for (int i = 0; i < 3; ++i)
    server_.AddRoomMessage("room-2", "bob", "KS:TxtMsg", Text("r" + std::to_string(i)));
  ASSERT_EQ(Join(a_.get(), "room-2", 5), kCodeOk);
  ASSERT_TRUE(a_messages_.WaitReceived(3));
  RoundTrip(a_.get());  // the pull's answer came before it
  int64_t newest = 0;
  a_->Store().GetLatestMessageTime(&newest, kRoom, "room-2", CMessageStore::kLatestSent);
  ASSERT_GT(newest, 0);

  struct Case {
    const char* name;
    int64_t pull_time;  // set before the re-join
    bool clear_messages;
    int64_t from;  // expected start of the resumed pull
  } cases[] = {
      {"pull time later than the newest message", newest + 5, false, newest + 5},
      {"newest message later than the pull time", newest - 5, false, newest},
      {"only the pull time", newest + 7, true, newest + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.clear_messages) {
      ASSERT_TRUE(a_->Store().ClearMessages("room-2", kRoom, false));
    }
    a_->SetChatroomPullTime("room-2", c.pull_time);
    const size_t pulls = server_.RoomPulls().size();
    ASSERT_EQ(
        Ack(a_.get(), [&](PublishAckListener* l) { join_exist_chrm("room-2", -1, kRoom, l, 1); }),
        kCodeOk);
    ASSERT_TRUE(server_.WaitForRoomPulls(pulls + 1));
    EXPECT_EQ(server_.RoomPulls()[pulls].room_id, "room-2");
    EXPECT_EQ(server_.RoomPulls()[pulls].sync_time, c.from);
    RoundTrip(a_.get());  // the pull's answer came before it
  }
  // What the resumed pulls brought again was stored already: nothing was announced twice.
  EXPECT_EQ(a_messages_.Read([&] { return a_messages_.received.size(); }), 3u);

  // Without resuming, a re-join with count below 0 pulls nothing; one of a room that does not
  // exist is refused and pulls nothing either.
  const size_t pulls = server_.RoomPulls().size();
  EXPECT_EQ(
      Ack(a_.get(), [&](PublishAckListener* l) { join_exist_chrm("room-2", -1, kRoom, l, 0); }),
      kCodeOk);
  EXPECT_EQ(
      Ack(a_.get(), [&](PublishAckListener* l) { join_exist_chrm("room-none", 5, kRoom, l, 0); }),
      1);
  RoundTrip(a_.get());
  EXPECT_EQ(server_.RoomPulls().size(), pulls);
  EXPECT_FALSE(server_.InRoom("room-none", "alice"));
}

TEST_F(ChatroomJoinTest, AQuitTheServerRefusesStillClearsTheRoomLocally) {
  ASSERT_EQ(SignInAlice(), kCodeOk);
  CSaveMessageArgs args;
  args.target_id = "room-x";
  args.category = kRoom;
  args.object_name = "KS:TxtMsg";
  args.sender_id = "bob";
  args.content = Text("kept?");
  args.direction = 1;
  args.sent_status = 30;
  args.message_uid = "C-local-1";
  ASSERT_GT(a_->Store().SaveMessage(args), 0);
  CConversationInfo conversation;
  ASSERT_TRUE(a_->Store().GetConversation("room-x", kRoom, &conversation));

  // Alice never joined room-x on the server.
  EXPECT_EQ(Quit(a_.get(), "room-x"), 1);
  EXPECT_EQ(a_->Store().GetMessageCount("room-x", kRoom), 0);
  EXPECT_FALSE(a_->Store().GetConversation("room-x", kRoom, &conversation));
  EXPECT_TRUE(a_->ChatroomState("room-x").quit);
}

TEST_F(ChatroomJoinTest, RefusalsAnswerOnTheCallersThreadAndSendNothing) {
  ASSERT_EQ(SignInAlice(), kCodeOk);
  const std::string long_id(65, 'r');
  const Refusal cases[] = {
      {"join a null room", a_.get(),
       [](PublishAckListener* l) { join_chrm(nullptr, 10, kRoom, l, 0); }, kCodeInvalidArgument},
      {"join an empty id", a_.get(), [](PublishAckListener* l) { join_chrm("", 10, kRoom, l, 0); },
       kCodeInvalidArgument},
      {"re-join a 65-character id", a_.get(),
       [&](PublishAckListener* l) { join_exist_chrm(long_id.c_str(), 10, kRoom, l, 1); },
       kCodeInvalidArgument},
      {"quit a null room", a_.get(), [](PublishAckListener* l) { quit_chrm(nullptr, kRoom, l); },
       kCodeInvalidArgument},
      {"quit a 65-character id", a_.get(),
       [&](PublishAckListener* l) { quit_chrm(long_id.c_str(), kRoom, l); }, kCodeInvalidArgument},
      {"join without client", b_.get(),
       [](PublishAckListener* l) { join_chrm("room-1", 10, kRoom, l, 0); },
       kCodeClientUninitialized},
      {"re-join without client", b_.get(),
       [](PublishAckListener* l) { join_exist_chrm("room-1", 10, kRoom, l, 1); },
       kCodeClientUninitialized},
      {"quit without client", b_.get(),
       [](PublishAckListener* l) { quit_chrm("room-1", kRoom, l); }, kCodeClientUninitialized},
  };
  const size_t queries = server_.Received(kmtp::kQuery);
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodesAtOnce(c.engine, c.call), std::vector<int32_t>{c.code});
  }
  {
    CEngineScope bound(a_.get());
    join_chrm("room-1", 10, kRoom, nullptr, 0);
    join_exist_chrm("room-1", 10, kRoom, nullptr, 0);
    quit_chrm("room-1", kRoom, nullptr);
  }
  // A refused join leaves the room as it was: never joined.
  EXPECT_TRUE(a_->ChatroomState("room-1").quit);
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries);
}

TEST_F(ChatroomJoinTest, WithheldAnswersTimeOutOncePerCommand) {
  SignInBoth();
  ASSERT_EQ(Join(a_.get(), "room-3", -1), kCodeOk);
  server_.SetFaults("alice", {.answer_query = false});
  const size_t queries = server_.Received(kmtp::kQuery);
  std::deque<testkit::SendRecorder> acks(3);
  {
    CEngineScope bound(a_.get());
    join_chrm("room-4", 10, kRoom, &acks[0], 0);
    join_exist_chrm("room-3", 10, kRoom, &acks[1], 1);
    quit_chrm("room-3", kRoom, &acks[2]);
  }
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kQuery, queries + 3));
  ASSERT_TRUE(AdvanceAndPing(std::chrono::seconds(31)));
  for (auto& a : acks) ASSERT_TRUE(a.WaitResult());

  server_.ClearFaults();
  clock_.advance(std::chrono::seconds(31));
  EXPECT_EQ(Join(a_.get(), "room-5", -1), kCodeOk);
  for (auto& a : acks) EXPECT_EQ(a.Codes(), std::vector<int32_t>{kCodeResponseTimeout});
  // The timed-out joins started no pull; the server never heard the quit.
  EXPECT_EQ(PullsOf("room-4") + PullsOf("room-3"), 0u);
  EXPECT_TRUE(server_.InRoom("room-3", "alice"));
}

}  // namespace
}  // namespace KeshCloud
