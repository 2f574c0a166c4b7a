// The chat-room pull: what it asks for, which pulled messages are stored and announced, how the
// room's pull time moves and when the queued notice is checked.
#include "messaging/engine/commands/chat_message_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/store/message_store.h"
#include "platform/base/container.h"
#include "testkit/fake_channel/fake_engine_client.h"

namespace KeshCloud {
namespace {

using testkit::FakeChannel;
using testkit::FakeEngineClient;

// A time cut to 32 bits anywhere on the way would fail the comparisons below.
constexpr int64_t kT = 1767225600000;  // ms, above 2^32

// Type 4 is the category under which the tests count the stored rows. The default status makes a
// message that is stored; the pull test passes 0 for one that is not.
DownStreamMessage RoomMessage(const std::string& uid, int64_t time, int64_t status = 0x10) {
  DownStreamMessage m;
  m.set_fromuserid("bob");
  m.set_type(4);
  m.set_groupid("room-1");
  m.set_classname("KS:TxtMsg");
  m.set_content("{\"content\":\"" + uid + "\"}");
  m.set_datatime(time);
  m.set_status(status);
  m.set_msgid(uid);
  return m;
}

class ChatMessageCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.Register(CPbEnv::CompiledDescriptorSet()));
    ASSERT_TRUE(client_.Store().Open(folder_.path().string() + "/", "app-key", "alice"));
  }
  void TearDown() override { client_.Store().Close(); }

  // Nothing is deleted here: the command deletes itself in Complete, or in Send when no request
  // can be built.
  void Launch(int64_t pull_time, int32_t count) {
    auto* command = new CChatMessageCommand("room-1", pull_time, count);
    command->Attach(&client_);
    command->Send();
  }

  // The order of these members matters: client_ holds the addresses of env_ and channel_, so it
  // comes after them and is destroyed first. The folder outlives them all.
  base::TempDir folder_;
  CPbEnv env_;
  FakeChannel channel_;
  FakeEngineClient client_{&env_, &channel_, "alice"};
};

TEST_F(ChatMessageCommandTest, AsksTheRoomForMessagesFromThePullTime) {
  struct Case {
    int64_t pull_time;
    int32_t count;
  } cases[] = {{0, 0}, {kT + 123, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pull_time);
    // A fresh channel per case keeps the request under test at frame 0.
    FakeChannel channel;
    FakeEngineClient client(&env_, &channel, "alice");
    auto* command = new CChatMessageCommand("room-1", c.pull_time, c.count);
    command->Attach(&client);
    command->Send();
    ASSERT_EQ(channel.frames().size(), 1u);
    EXPECT_EQ(channel.frames()[0].kind, FakeChannel::Kind::kQuery);
    EXPECT_EQ(channel.frames()[0].topic, "chrmPull");
    EXPECT_EQ(channel.frames()[0].target_id, "room-1");
    EXPECT_EQ(channel.frames()[0].qos, 1);
    auto request = channel.Decoded<ChrmPullMsg>(0);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->synctime(), c.pull_time);
    EXPECT_EQ(request->count(), c.count);
    // The refusal ends the command, which then deletes itself. It also keeps the answer from being
    // decoded, so this client needs no open store.
    ASSERT_TRUE(channel.AnswerQuery(0, 1, std::string(), 1767225600));
  }
}

TEST_F(ChatMessageCommandTest, StoresNewMessagesAndAnnouncesThoseAfterTheLastPull) {
  struct Case {
    const char* name;
    int64_t command_pull_time;
    int64_t room_pull_time;
    std::vector<std::string> announced;
  } cases[] = {
      // A duplicate is never announced; a type that is not stored is, with message id 0.
      {"first pull announces every new record", 0, kT + 2, {"M-2", "M-3", "M-4"}},
      {"later pull announces what is after the room's pull time", kT, kT + 2, {"M-3", "M-4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A store shared by both cases would make M-2 and M-3 duplicates in the second one.
    base::TempDir folder;
    FakeChannel channel;
    FakeEngineClient client(&env_, &channel, "alice");
    ASSERT_TRUE(client.Store().Open(folder.path().string() + "/", "app-key", "alice"));
    // M-1 is in the store before the pull, so the copy in the answer is the duplicate.
    CSaveMessageArgs old;
    old.target_id = "room-1";
    old.category = 4;
    old.object_name = "KS:TxtMsg";
    old.sender_id = "bob";
    old.direction = 1;
    old.sent_status = 30;
    old.sent_time = kT + 1;
    old.message_uid = "M-1";
    ASSERT_GT(client.Store().SaveMessage(old), 0);
    // With kT + 2 the later pull leaves out M-2, whose time is equal and not after. The first pull
    // has a command time of 0 and ignores this value.
    client.pull_times["room-1"] = c.room_pull_time;
    // Equal to the time of M-4, so the strict comparison marks M-2 and M-3 as offline but not M-4.
    client.connect_ack_time = kT + 4;

    auto* command = new CChatMessageCommand("room-1", c.command_pull_time, 0);
    command->Attach(&client);
    command->Send();
    HistoryMessagesO answer;
    *answer.add_list() = RoomMessage("M-1", kT + 1);
    *answer.add_list() = RoomMessage("M-2", kT + 2);
    *answer.add_list() = RoomMessage("M-3", kT + 3);
    *answer.add_list() = RoomMessage("M-4", kT + 4, 0);  // a type that is not stored
    answer.set_synctime(kT + 4);
    answer.set_hasmsg(1);
    ASSERT_TRUE(channel.AnswerQuery(0, 0, answer, 1767225600));

    std::vector<std::string> uids;
    for (const auto& a : client.announced) uids.push_back(a.record.message_uid);
    EXPECT_EQ(uids, c.announced);
    // Compares the sizes again with ASSERT, which stops the test here, while the EXPECT above lets
    // it go on.
    ASSERT_EQ(client.announced.size(), c.announced.size());
    // Left counts down to 0; offline marks what was sent before the connect acknowledgement.
    for (size_t i = 0; i < client.announced.size(); ++i) {
      const auto& a = client.announced[i];
      EXPECT_EQ(a.left, static_cast<int>(client.announced.size() - 1 - i));
      EXPECT_EQ(a.offline, a.record.sent_time < kT + 4) << a.record.message_uid;
      EXPECT_EQ(a.record.message_id == 0, a.record.message_uid == "M-4");
    }
    // The three rows are the old M-1, M-2 and M-3. M-2 counts in both cases, since a message that
    // is not announced is still stored; the second M-1 and M-4 add no row.
    EXPECT_EQ(client.Store().GetMessageCount("room-1", 4), 3);
    // Taken from the answer's sync time, not from the records.
    EXPECT_EQ(client.pull_times["room-1"], kT + 4);
    EXPECT_EQ(client.queue_checks, std::vector<std::string>{"room-1"});
    client.Store().Close();
  }
}

// Separates two effects that are easy to confuse: Decode moves the pull time, while Complete
// checks the queue and wants kCodeOk. Status 21502 shows the difference, as its answer is decoded
// and sets kT + 9 but no queue check follows.
TEST_F(ChatMessageCommandTest, OnlyASuccessfulAnswerChecksTheQueueAndOnlyAnAnswerMovesThePullTime) {
  struct Case {
    const char* name;
    FakeChannel::State state;
    int32_t status;  // ignored when not connected
    // The times set on the client, in order; an empty list means that the pull time was not set at
    // all.
    std::vector<int64_t> pull_times;
    size_t queue_checks;
  } cases[] = {
      {"success", FakeChannel::State::kConnected, 0, {kT + 9}, 1},
      {"accepted answer", FakeChannel::State::kConnected, 21502, {kT + 9}, 0},
      {"server refusal", FakeChannel::State::kConnected, 1, {}, 0},
      {"no connection", FakeChannel::State::kNotConnected, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel channel;
    channel.set_state(c.state);
    FakeEngineClient client(&env_, &channel, "alice");
    auto* command = new CChatMessageCommand("room-1", kT, 0);
    command->Attach(&client);
    command->Send();
    // Without a connection there is no query to answer, and the command has to end without one.
    if (c.state == FakeChannel::State::kConnected) {
      // With no messages in the list Decode skips the transaction, so the store can stay closed,
      // yet it still sets the pull time.
      HistoryMessagesO empty;
      empty.set_synctime(kT + 9);
      empty.set_hasmsg(1);
      ASSERT_TRUE(channel.AnswerQuery(0, c.status, empty, 1767225600));
    }
    EXPECT_EQ(client.pull_time_sets, c.pull_times);
    EXPECT_EQ(client.queue_checks.size(), c.queue_checks);
    EXPECT_TRUE(client.announced.empty());
  }
}

TEST_F(ChatMessageCommandTest, UnreadableAnswerAnnouncesNothingAndKeepsThePullTime) {
  Launch(kT, 0);
  // The bytes do not parse as a HistoryMessagesO, so Decode returns before it touches the store,
  // the listener or the pull time, although the status says success.
  ASSERT_TRUE(channel_.AnswerQuery(0, 0, std::string("\xff\xff\xff", 3), 1767225600));
  EXPECT_TRUE(client_.announced.empty());
  EXPECT_TRUE(client_.pull_time_sets.empty());
  EXPECT_EQ(client_.Store().GetMessageCount("room-1", 4), 0);
}

// With no environment the request cannot be built, so Send deletes the command at once. Complete
// does not run, which is why no queue check is seen.
TEST_F(ChatMessageCommandTest, WithoutAnEnvironmentNothingIsSent) {
  FakeEngineClient client(nullptr, &channel_, "alice");
  auto* command = new CChatMessageCommand("room-1", kT, 0);
  command->Attach(&client);
  command->Send();
  EXPECT_TRUE(channel_.frames().empty());
  EXPECT_TRUE(client.queue_checks.empty());
}

}  // namespace
}  // namespace KeshCloud
