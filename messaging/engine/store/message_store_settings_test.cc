// Settings with their version, chat-room status, merge-command rows and encrypted conversations.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/query_test_util.h"
#include "messaging/engine/store/store_test_util.h"

namespace KeshCloud {
namespace {

using testing::RawDb;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Entry = CMessageStore::CChatroomStatusEntry;

// Exercises small keyed tables of the store by writing through store_, then reading back with a
// different call to see what was kept. Return values carry much of the meaning: false marks a
// refused write, an update with nothing to change or a read that finds no row. The later tests
// delete encrypted conversations together with their messages. Two of them open a second
// connection to the same file and plant a trigger that aborts deletes, to show that a
// half-finished removal is undone.
class StoreSettings : public testing::StoreFixture {};

// The last argument picks the action: 0 and 2 store the value, 3 removes the row, and 5 returns
// false and changes nothing. Reads go by number instead of name: 2 finds what was saved as
// ShPushSwit, 4 what was saved as OffMsgDur.
TEST_F(StoreSettings, SettingStatusDecidesBetweenWriteDeleteAndNothing) {
  ASSERT_TRUE(store_.SaveUserSetting("", 1, "ShPushSwit", "1", 10, 0));
  std::string value;
  ASSERT_TRUE(store_.GetUserSetting(2, &value));
  EXPECT_EQ(value, "1");
  EXPECT_FALSE(store_.GetUserSetting(1, &value));
  // Refused because of the 5. The value read next is still "1", so false here means the old row
  // was left alone.
  EXPECT_FALSE(store_.SaveUserSetting("", 1, "ShPushSwit", "0", 11, 5));
  ASSERT_TRUE(store_.GetUserSetting(2, &value));
  EXPECT_EQ(value, "1");
  ASSERT_TRUE(store_.SaveUserSetting("", 1, "ShPushSwit", "", 12, 3));
  EXPECT_FALSE(store_.GetUserSetting(2, &value));
  ASSERT_TRUE(store_.SaveUserSetting("", 1, "OffMsgDur", "7", 12, 2));
  ASSERT_TRUE(store_.GetUserSetting(4, &value));
  EXPECT_EQ(value, "7");
  EXPECT_FALSE(store_.GetUserSetting(9, &value));
}

TEST_F(StoreSettings, VersionsOnlyGrow) {
  // The -1 is a marker: a successful read without a row must leave it in place, so callers have to
  // set their own default first.
  int64_t version = -1;
  ASSERT_TRUE(store_.GetUserSettingVersion(&version));
  EXPECT_EQ(version, -1);  // no row: untouched
  ASSERT_TRUE(store_.SetUserSettingVersion(5));
  // An equal version is refused like a lower one: with 5 stored, both 5 and 4 return false.
  EXPECT_FALSE(store_.SetUserSettingVersion(5));
  EXPECT_FALSE(store_.SetUserSettingVersion(4));
  ASSERT_TRUE(store_.GetUserSettingVersion(&version));
  EXPECT_EQ(version, 5);

  ASSERT_TRUE(store_.SetChatroomStatusVersion("room", 9));
  EXPECT_FALSE(store_.SetChatroomStatusVersion("room", 9));
  ASSERT_TRUE(store_.GetChatroomStatusVersion("room", &version));
  EXPECT_EQ(version, 9);
  // Removing the row also removes the floor it set, so 2 is accepted afterwards although 9 had
  // been stored.
  ASSERT_TRUE(store_.RemoveChatroomStatusVersion("room"));
  ASSERT_TRUE(store_.SetChatroomStatusVersion("room", 2));
}

TEST_F(StoreSettings, ChatroomChangesApplyInOrderAndDeletesOfMissingKeysSucceed) {
  ASSERT_TRUE(store_.SaveChatroomStatusList(
      {{"room", "k1", "v1", "ann", 1, false}, {"room", "k2", "v2", "ann", 1, false}}));
  // Traced: k1 is deleted, k3 is added, "never" has no row and still does not fail the list, and
  // k2 changes from v2 to v2b. Two rows remain.
  ASSERT_TRUE(store_.ApplyChatroomStatusChanges({{"room", "k1", "", "", 2, true},
                                                 {"room", "k3", "v3", "bob", 2, false},
                                                 {"room", "never", "", "", 2, true},
                                                 {"room", "k2", "v2b", "bob", 3, false}}));
  Pairs pairs;
  ASSERT_TRUE(store_.GetAllChatroomStatus("room", &pairs));
  EXPECT_EQ(pairs, (Pairs{{"k2", "v2b"}, {"k3", "v3"}}));
  std::string value;
  ASSERT_TRUE(store_.GetChatroomStatus("room", "k3", &value));
  EXPECT_EQ(value, "v3");
  // The entry's last flag is false and its value is empty, yet the row goes: room and key are
  // enough here.
  ASSERT_TRUE(store_.DeleteChatroomStatus({"room", "k3", "", "", 0, false}));
  EXPECT_FALSE(store_.GetChatroomStatus("room", "k3", &value));
  ASSERT_TRUE(store_.RemoveChatroomStatus("room"));
  // A room without rows reads as false, not as true with an empty list.
  EXPECT_FALSE(store_.GetAllChatroomStatus("room", &pairs));
}

TEST_F(StoreSettings, BatchReadIgnoresKeysOutsideOneTo128Characters) {
  const std::string long_key(129, 'k');
  const std::string max_key(128, 'm');
  ASSERT_TRUE(store_.SaveChatroomStatus({"room", max_key, "max", "ann", 1, false}));
  // Saving accepts the key of 129 characters; the length limit shows up in the batch read.
  ASSERT_TRUE(store_.SaveChatroomStatus({"room", long_key, "long", "ann", 1, false}));
  ASSERT_TRUE(store_.SaveChatroomStatus({"room", "a", "1", "ann", 1, false}));
  Pairs pairs;
  // With no usable key left after filtering, the call fails instead of returning an empty result.
  EXPECT_FALSE(store_.GetChatroomStatusBatch("room", {long_key, ""}, &pairs));
  ASSERT_TRUE(store_.GetChatroomStatusBatch("room", {long_key, max_key, "a", "zz"}, &pairs));
  // Unusable and unknown keys drop out silently. The pairs come back with "a" first, which is
  // neither the order asked for nor the order saved.
  EXPECT_EQ(pairs, (Pairs{{"a", "1"}, {max_key, "max"}}));
}

TEST_F(StoreSettings, MergeCommandRowKeepsTheLatest) {
  ASSERT_TRUE(store_.SaveCommandMessage("alice", 1, "KS:TypSts", "u1", 100));
  // Same target, category and name as the row before, so u2 at 200 replaces u1 at 100.
  ASSERT_TRUE(store_.SaveCommandMessage("alice", 1, "KS:TypSts", "u2", 200));
  std::string uid;
  int64_t time = 0;
  ASSERT_TRUE(store_.GetCommandMessage("alice", 1, "KS:TypSts", &uid, &time));
  EXPECT_EQ(uid, "u2");
  EXPECT_EQ(time, 200);
  // The category is part of the key: the row saved under 1 is not found under 3.
  EXPECT_FALSE(store_.GetCommandMessage("alice", 3, "KS:TypSts", &uid, &time));
}

TEST_F(StoreSettings, EncryptedConversationsAreCreatedUpdatedAndRemoved) {
  CEncryptedChatInfo info;
  info.remote_id = "remote";
  info.key = "key material";
  info.extra = "xa";
  info.status = 2;
  ASSERT_TRUE(store_.CreateEncryptedConversation("peer", info));
  EXPECT_FALSE(store_.CreateEncryptedConversation("peer", info));

  // Fields left at their defaults mean "keep what is stored": the status goes from 2 to 5 while
  // remote_id, key and extra survive.
  CEncryptedChatInfo only_status;
  only_status.status = 5;
  ASSERT_TRUE(store_.UpdateEncryptedConversation("peer", only_status));
  // Nothing is set here, so there is nothing to update and the call reports false.
  EXPECT_FALSE(store_.UpdateEncryptedConversation("peer", CEncryptedChatInfo{}));
  CEncryptedChatInfo read;
  ASSERT_TRUE(store_.GetEncryptedConversation("peer", &read));
  EXPECT_EQ(read.remote_id, "remote");
  EXPECT_EQ(read.key, "key material");
  EXPECT_EQ(read.extra, "xa");
  EXPECT_EQ(read.status, 5);

  ASSERT_TRUE(store_.CreateEncryptedConversation("other", CEncryptedChatInfo{}));
  std::vector<CEncryptedChatInfo> all;
  ASSERT_TRUE(store_.GetEncryptedConversations(&all));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].target_id, "other");
  EXPECT_EQ(all[1].remote_id, "remote");

  Incoming("peer", 100, 11);
  // Takes the conversation's messages along with its row; the count under category 11 drops to 0.
  ASSERT_TRUE(store_.RemoveEncryptedConversation("peer"));
  EXPECT_FALSE(store_.GetEncryptedConversation("peer", &read));
  EXPECT_EQ(store_.GetMessageCount("peer", 11), 0);
}

TEST_F(StoreSettings, ClearingEncryptedConversationsKeepsMessagesWhenTheRowsStay) {
  ASSERT_TRUE(store_.CreateEncryptedConversation("peer", CEncryptedChatInfo{}));
  Incoming("peer", 100, 11);
  {
    RawDb db(folder_.file("storage"));
    // RAISE(ABORT) makes a delete of a conversation row fail, so the clearing cannot complete. The
    // messages must then still be there, whichever of the two is deleted first.
    ASSERT_EQ(db.Exec("CREATE TRIGGER keep BEFORE DELETE ON KST_CONVERSATION BEGIN SELECT "
                      "RAISE(ABORT,'kept'); END"),
              "");
  }
  EXPECT_FALSE(store_.ClearEncryptedConversations());
  EXPECT_EQ(store_.GetMessageCount("peer", 11), 1);
  {
    RawDb db(folder_.file("storage"));
    ASSERT_EQ(db.Exec("DROP TRIGGER keep"), "");
  }
  ASSERT_TRUE(store_.ClearEncryptedConversations());
  EXPECT_EQ(store_.GetMessageCount("peer", 11), 0);
}

TEST_F(StoreSettings, EncryptedConversationWhoseMessagesCannotGoStaysWhole) {
  ASSERT_TRUE(store_.CreateEncryptedConversation("peer", CEncryptedChatInfo{}));
  Incoming("peer", 100, 11);
  {
    RawDb db(folder_.file("storage"));
    // The reverse of the test above: now the messages refuse to go, and the conversation row has
    // to stay with them, both when one conversation is removed and when they are cleared together.
    ASSERT_EQ(db.Exec("CREATE TRIGGER keep BEFORE DELETE ON KST_MESSAGE BEGIN SELECT "
                      "RAISE(ABORT,'kept'); END"),
              "");
  }
  CEncryptedChatInfo read;
  EXPECT_FALSE(store_.RemoveEncryptedConversation("peer"));
  EXPECT_TRUE(store_.GetEncryptedConversation("peer", &read));
  EXPECT_EQ(store_.GetMessageCount("peer", 11), 1);
  EXPECT_FALSE(store_.ClearEncryptedConversations());
  EXPECT_TRUE(store_.GetEncryptedConversation("peer", &read));
  EXPECT_EQ(store_.GetMessageCount("peer", 11), 1);
}

}  // namespace
}  // namespace KeshCloud
