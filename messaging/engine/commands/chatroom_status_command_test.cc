// The chat-room key/value pull: what it asks for, how full and incremental answers change the
// stored entries and version, and when the engine is told.
#include "messaging/engine/commands/chatroom_status_command.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/store/message_store.h"
#include "platform/base/container.h"
#include "testkit/fake_channel/fake_engine_client.h"

namespace KeshCloud {
namespace {

using testkit::FakeChannel;
using testkit::FakeEngineClient;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// One entry of a built answer; flags goes out as i3 and version as i4.
struct Kv {
  std::string key;
  std::string value;
  int32_t flags;
  int64_t version;
};

// Builds a pull answer in which each entry has "bob" as operator. A complete of 1 marks a full
// set, 0 an incremental one; version is the room's version and is independent of the versions in
// the entries.
GetChrmKVO Answer(const std::vector<Kv>& entries, int32_t complete, int64_t version) {
  GetChrmKVO answer;
  for (const Kv& e : entries) {
    ChrmKV* kv = answer.add_r1();
    kv->set_s1(e.key);
    kv->set_s2(e.value);
    kv->set_i3(e.flags);
    kv->set_i4(e.version);
    kv->set_s5("bob");
  }
  answer.set_i2(complete);
  answer.set_i3(version);
  return answer;
}

// Gives each test its own store in a temporary folder, with a fake channel that records frames and
// a fake client that records notifications.
class ChatroomStatusCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.Register(CPbEnv::CompiledDescriptorSet()));
    ASSERT_TRUE(store().Open(folder_.path().string() + "/", "app-key", "alice"));
  }
  // Closes the store while folder_ still exists, since members are destroyed only after TearDown.
  void TearDown() override { store().Close(); }

  CMessageStore& store() { return client_.Store(); }

  // The room holds "a" = "1" and "b" = "2" at version 100.
  void Seed() {
    CMessageStore::CChatroomStatusEntry entry;
    entry.room_id = "room-1";
    entry.operator_id = "carol";
    entry.version = 100;
    for (const auto& [key, value] : Pairs{{"a", "1"}, {"b", "2"}}) {
      entry.key = key;
      entry.value = value;
      ASSERT_TRUE(store().SaveChatroomStatus(entry));
    }
    ASSERT_TRUE(store().SetChatroomStatusVersion("room-1", 100));
  }

  // Pulls from the stored version and answers with `status` and `answer`.
  void Pull(int32_t status, const GetChrmKVO& answer) {
    int64_t version = 0;
    // Needs a stored version, so Seed must have run before.
    ASSERT_TRUE(store().GetChatroomStatusVersion("room-1", &version));
    // The command deletes itself in Complete, so the test never frees it and must not use it after
    // the answer.
    auto* command = new CPullChatroomStatusCommand("room-1", version);
    command->Attach(&client_);
    // Frames pile up over a test, so the new query's index is the count before sending: 0 for the
    // first pull, 1 for the second.
    const size_t index = channel_.frames().size();
    command->Send();
    ASSERT_EQ(channel_.frames().size(), index + 1);
    ASSERT_TRUE(channel_.AnswerQuery(index, status, answer, 1767225600));
  }

  // Comparisons with this result depend on the order of the pairs as well as their content.
  Pairs Stored() {
    Pairs pairs;
    store().GetAllChatroomStatus("room-1", &pairs);
    return pairs;
  }
  int64_t Version() {
    int64_t version = 0;
    store().GetChatroomStatusVersion("room-1", &version);
    return version;
  }

  base::TempDir folder_;
  CPbEnv env_;
  FakeChannel channel_;
  FakeEngineClient client_{&env_, &channel_, "alice"};
};

TEST_F(ChatroomStatusCommandTest, AsksForTheChangesAfterTheGivenVersion) {
  auto* command = new CPullChatroomStatusCommand("room-1", 1767225600123);
  command->Attach(&client_);
  command->Send();
  ASSERT_EQ(channel_.frames().size(), 1u);
  EXPECT_EQ(channel_.frames()[0].kind, FakeChannel::Kind::kQuery);
  EXPECT_EQ(channel_.frames()[0].topic, "pullKV");
  EXPECT_EQ(channel_.frames()[0].target_id, "room-1");
  EXPECT_EQ(channel_.frames()[0].qos, 1);
  auto request = channel_.Decoded<GetChrmKVI>(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->i1(), 1767225600123);
  // Status 1 carries no answer to decode; it only ends the command, which then deletes itself
  // without a notification.
  ASSERT_TRUE(channel_.AnswerQuery(0, 1, std::string(), 1767225600));
  EXPECT_TRUE(client_.status_notices.empty());
}

// Each case starts from "a" = "1", "b" = "2" at version 100. In the incremental case flags 5
// contain the deleted bit 4, so "a" goes, "b" is overwritten and "d" is added. The case at version
// 90 shows that entries are still written when the version is refused.
TEST_F(ChatroomStatusCommandTest, AnswersChangeTheStoredEntriesAndVersion) {
  struct Case {
    const char* name;
    GetChrmKVO answer;
    Pairs entries;
    int64_t version;
  } cases[] = {
      {"full set replaces the room's entries",
       Answer({{"c", "3", 0, 120}}, 1, 120),
       {{"c", "3"}},
       120},
      {"empty full set empties the room", Answer({}, 1, 130), {}, 100},
      {"incremental entry with flag 4 deletes its key",
       Answer({{"a", "", 5, 110}, {"b", "22", 2, 110}, {"d", "4", 0, 110}}, 0, 110),
       {{"b", "22"}, {"d", "4"}},
       110},
      {"older version stores the entries, keeps the version",
       Answer({{"a", "9", 0, 90}}, 0, 90),
       {{"a", "9"}, {"b", "2"}},
       100},
      {"empty incremental answer changes nothing",
       Answer({}, 0, 140),
       {{"a", "1"}, {"b", "2"}},
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store().RemoveChatroomStatus("room-1"));
    // The store never lowers a version, so the 120 left by the first case would block Seed from
    // going back to 100.
    ASSERT_TRUE(store().RemoveChatroomStatusVersion("room-1"));
    Seed();
    // The client is shared by all cases; old notifications would break the check for exactly one.
    client_.status_notices.clear();
    Pull(0, c.answer);
    EXPECT_EQ(Stored(), c.entries);
    EXPECT_EQ(Version(), c.version);
    // One notification is expected in every case, even where the answer changes nothing.
    EXPECT_EQ(client_.status_notices, std::vector<std::string>{"room-1"});
  }
}

TEST_F(ChatroomStatusCommandTest, RefusedOrUnreadableAnswerStoresAndNotifiesNothing) {
  Seed();
  // The body is a valid full set that would replace the entries if decoded, so unchanged entries
  // prove that the status alone stops it.
  Pull(1, Answer({{"c", "3", 0, 120}}, 1, 120));
  auto* command = new CPullChatroomStatusCommand("room-1", 100);
  command->Attach(&client_);
  command->Send();
  // Index 1, because Pull already used frame 0. Status 0 lets Decode run, so here it is the failed
  // parse that keeps the store unchanged.
  ASSERT_TRUE(channel_.AnswerQuery(1, 0, std::string("\x0a\xff", 2), 1767225600));
  EXPECT_EQ(Stored(), (Pairs{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(Version(), 100);
  EXPECT_TRUE(client_.status_notices.empty());
}

}  // namespace
}  // namespace KeshCloud
