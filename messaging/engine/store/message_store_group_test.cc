// Groups, discussions, users and public services in the store, and the conversation titles that
// follow their names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/query_test_util.h"
#include "messaging/engine/store/store_test_util.h"
#include "messaging/engine/transport/md5.h"

namespace KeshCloud {
namespace {

using testing::RawDb;

// Drives a store through its group, discussion, user and public service methods, then checks the
// outcome through the store's own reads or through a RawDb opened on its storage file. Triggers
// that abort a write and an interrupted read make calls fail partway, to show that stored rows or
// outputs stay as they were. Entry builds the fixed-size record that the group calls take: the
// struct starts zeroed and strncpy leaves the last byte alone, so long text is cut and still
// terminated.
CIdNameEntry Entry(const std::string& id, const std::string& name) {
  CIdNameEntry e = {};
  std::strncpy(e.id, id.c_str(), sizeof(e.id) - 1);
  std::strncpy(e.name, name.c_str(), sizeof(e.name) - 1);
  return e;
}

class StoreGroup : public testing::StoreFixture {
 protected:
  std::string Title(const std::string& target, int32_t category) {
    CConversationInfo c;
    return store_.GetConversation(target, category, &c) ? c.title : "<none>";
  }
};

// A is stored and listed, C is stored but unlisted, and B is listed but new, so one call passes
// through the rename, the removal and the insert.
TEST_F(StoreGroup, ReplacingGroupsRemovesTheUnlistedRenamesAndInserts) {
  ASSERT_TRUE(store_.SaveGroup(Entry("A", "old A")));
  ASSERT_TRUE(store_.SaveGroup(Entry("C", "C")));
  Incoming("A", 100, 3);
  Incoming("C", 100, 3);
  Incoming("C", 200, 3);
  const CIdNameEntry entries[] = {Entry("A", "new A"), Entry("B", "B")};
  ASSERT_TRUE(store_.ReplaceGroups(entries, 2));

  std::vector<std::string> ids;
  ASSERT_TRUE(store_.GetGroupIds(&ids));
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Title("A", 3), "new A");
  EXPECT_FALSE(store_.HasConversation("C", 3));
  RawDb db(folder_.file("storage"));
  // Both messages of C outlive their group; the next check shows that none of them is left unread.
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM KST_MESSAGE WHERE target_id='C'"), 2);
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM KST_MESSAGE WHERE target_id='C' AND extra_column1=0"), 0);
  // The insert alone binds create_time, so a value above 0 shows that B went through that branch.
  EXPECT_GT(db.Int("SELECT create_time FROM KST_GROUP WHERE group_id='B'"), 0);
}

TEST_F(StoreGroup, ReplacingGroupsIsAllOrNothingWhenAWriteFailsMidway) {
  struct Case {
    const char* name;
    const char* trigger;  // makes one write of the replacement fail
  } cases[] = {
      {"the insert of the last listed group",
       "CREATE TRIGGER refuse BEFORE INSERT ON KST_GROUP WHEN NEW.group_id='E' BEGIN SELECT "
       "RAISE(ABORT,'refused'); END"},
      {"the removal of an unlisted group",
       "CREATE TRIGGER refuse BEFORE DELETE ON KST_GROUP WHEN OLD.group_id='C' BEGIN SELECT "
       "RAISE(ABORT,'refused'); END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The old trigger has to go before the next one of the same name is created. The rows go
      // too, because SaveGroup inserts without looking and would fail on ids left by the previous
      // case.
      RawDb db(folder_.file("storage"));
      ASSERT_EQ(db.Exec("DROP TRIGGER IF EXISTS refuse; DELETE FROM KST_GROUP"), "");
    }
    Incoming("A", 100, 3);
    Incoming("B", 100, 3);
    for (const char* id : {"A", "B", "C"}) ASSERT_TRUE(store_.SaveGroup(Entry(id, "old")));
    {
      RawDb db(folder_.file("storage"));
      ASSERT_EQ(db.Exec(c.trigger), "");
    }
    // B is unlisted and removed first, A renamed, D inserted, before the failing write.
    const CIdNameEntry entries[] = {Entry("A", "new A"), Entry("D", "D"), Entry("E", "E")};
    // In the first case the removals, A's new name and D's insert are done when E is refused. In
    // the second the refusal comes at C, with just B removed.
    EXPECT_FALSE(store_.ReplaceGroups(entries, 3));

    std::vector<std::string> ids;
    ASSERT_TRUE(store_.GetGroupIds(&ids));
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(Title("A", 3), "old");
    // B was removed by a nested call that had already committed, so finding its conversation shows
    // that the outer rollback undoes that as well.
    EXPECT_TRUE(store_.HasConversation("B", 3));
  }
  // Once the write goes through, the same list replaces the stored one.
  {
    RawDb db(folder_.file("storage"));
    ASSERT_EQ(db.Exec("DROP TRIGGER refuse"), "");
  }
  const CIdNameEntry entries[] = {Entry("A", "new A"), Entry("D", "D"), Entry("E", "E")};
  // The same list with no trigger in the way: this rules out that the list itself made the earlier
  // calls fail.
  ASSERT_TRUE(store_.ReplaceGroups(entries, 3));
  std::vector<std::string> ids;
  ASSERT_TRUE(store_.GetGroupIds(&ids));
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "D", "E"}));
}

TEST_F(StoreGroup, SavingAStoredGroupFailsAndKeepsTheTitle) {
  // The message creates the conversation, without which there would be no title to follow the
  // name.
  Incoming("A", 100, 3);
  ASSERT_TRUE(store_.SaveGroup(Entry("A", "first")));
  EXPECT_EQ(Title("A", 3), "first");
  // The id is taken, so the insert fails and the method returns before it reaches the title.
  EXPECT_FALSE(store_.SaveGroup(Entry("A", "second")));
  EXPECT_EQ(Title("A", 3), "first");
  ASSERT_TRUE(store_.RenameGroup("A", 3, "third"));
  EXPECT_EQ(Title("A", 3), "third");
  // An empty id is refused at the start, even with `check` set.
  EXPECT_FALSE(store_.SaveGroupName("", 3, "x", true));
  ASSERT_TRUE(store_.RemoveGroup("A", 3));
  EXPECT_FALSE(store_.HasGroup("A", 3));
}

TEST_F(StoreGroup, DiscussionMembersAreAddedAndRemovedByExactId) {
  Incoming("d1", 100, 2);
  CDiscussionRecord record;
  record.name = "trip";
  record.admin_id = "ann";
  // "ab" contains "b", so a removal by text search instead of by whole id would damage the first
  // member.
  record.member_ids = "ab\nb\nc";
  record.invite_status = 1;
  ASSERT_TRUE(store_.SaveDiscussion("d1", record, 3, true));
  EXPECT_EQ(Title("d1", 2), "trip");

  ASSERT_TRUE(store_.RemoveDiscussionMember("d1", "b"));
  CDiscussionRecord read;
  ASSERT_TRUE(store_.GetDiscussion("d1", &read));
  EXPECT_EQ(read.member_ids, "ab\nc");
  EXPECT_EQ(read.admin_id, "ann");
  EXPECT_EQ(read.invite_status, 1);
  EXPECT_EQ(read.category, 2);
  RawDb db(folder_.file("storage"));
  EXPECT_EQ(db.Int("SELECT member_count FROM KST_GROUP WHERE group_id='d1'"), 2);
  // An id that is not listed leaves the row unwritten, and the count stays at 2.
  EXPECT_FALSE(store_.RemoveDiscussionMember("d1", "zed"));
  EXPECT_EQ(db.Int("SELECT member_count FROM KST_GROUP WHERE group_id='d1'"), 2);

  ASSERT_TRUE(store_.AddDiscussionMembers("d1", {"x", "y"}));
  std::string members;
  ASSERT_TRUE(store_.GetDiscussionMemberIds("d1", &members));
  EXPECT_EQ(members, "ab\nc\nx\ny");
  // Two members were left after the removal and two were added: 2 + 2 = 4.
  EXPECT_EQ(db.Int("SELECT member_count FROM KST_GROUP WHERE group_id='d1'"), 4);

  record.name = "renamed trip";
  // This time the row exists, so `check` leads to the update. An insert would fail on the id.
  ASSERT_TRUE(store_.SaveDiscussion("d1", record, 3, true));
  ASSERT_TRUE(store_.RenameDiscussion("d1", "final trip"));
  EXPECT_EQ(Title("d1", 2), "final trip");
}

TEST_F(StoreGroup, DiscussionWithoutMembersStaysUnchangedAndInviteStatusCanCreateTheRow) {
  // No discussion d2 is stored yet, so this call inserts a row that has a status but no members.
  // The add and remove calls below refuse such a row.
  ASSERT_TRUE(store_.SetDiscussionInviteStatus("d2", 0));
  CDiscussionRecord read;
  ASSERT_TRUE(store_.GetDiscussion("d2", &read));
  EXPECT_EQ(read.invite_status, 0);
  EXPECT_EQ(read.member_ids, "");
  EXPECT_FALSE(store_.AddDiscussionMembers("d2", {"x"}));
  EXPECT_FALSE(store_.RemoveDiscussionMember("d2", "x"));
  ASSERT_TRUE(store_.SetDiscussionInviteStatus("d2", 1));
  ASSERT_TRUE(store_.GetDiscussion("d2", &read));
  EXPECT_EQ(read.invite_status, 1);
}

// The profile is stored under category 8 while the conversation has category 1: the title goes to
// the private conversation whatever category the profile has.
TEST_F(StoreGroup, UserInfoTitlesThePrivateConversationOfThatId) {
  Incoming("svc", 100, 1);
  CUserInfoRecord user;
  user.user_id = "svc";
  user.name = "Service Desk";
  user.portrait_url = "https://example.test/p.png";
  ASSERT_TRUE(store_.SaveUserInfo("svc", 8, user));
  EXPECT_EQ(Title("svc", 1), "Service Desk");
  CUserInfoRecord read;
  ASSERT_TRUE(store_.GetUserInfo("svc", 8, &read));
  EXPECT_EQ(read.name, "Service Desk");
  EXPECT_EQ(read.portrait_url, "https://example.test/p.png");
  EXPECT_EQ(read.category, 8);
  // Category 1 holds the conversation but no profile, so the look-up must not fall back to the row
  // under 8.
  EXPECT_FALSE(store_.GetUserInfo("svc", 1, &read));
  EXPECT_FALSE(store_.GetUserInfo("svc", 8, nullptr));
}

// A digest of only the services read before a failure would claim the member follows just those.
TEST_F(StoreGroup, PublicServiceDigestOfAFailedReadLeavesTheOutputs) {
  // One stored service is enough: a complete read would change both outputs, so unchanged values
  // prove that the failed read wrote neither.
  ASSERT_TRUE(store_.SavePublicService("a1", 7, 500, "https://p/a1", "Ay", ""));
  std::string digest = "kept";
  int64_t newest = 9;
  {
    // Lives to the end of the block, so the second digest call below reads normally and returns
    // the stored time of 500.
    testing::StepsInterrupted interrupted(store_.HandleForTesting());
    store_.GetPublicServiceDigest(&digest, &newest);
  }
  EXPECT_EQ(digest, "kept");
  EXPECT_EQ(newest, 9);
  store_.GetPublicServiceDigest(&digest, &newest);
  EXPECT_EQ(newest, 500);
}

TEST_F(StoreGroup, PublicServicesAreListedDigestedAndPurged) {
  std::string digest = "unchanged";
  int64_t newest = -1;
  store_.GetPublicServiceDigest(&digest, &newest);
  EXPECT_EQ(digest, "unchanged");
  // With no services the time is still written, as 0, while the digest keeps its old text.
  EXPECT_EQ(newest, 0);

  // Saved before a1 on purpose of the order check: the expected digest is over "a1b2", so it also
  // tests the sorting.
  ASSERT_TRUE(store_.SavePublicService("b2", 8, 300, "https://p/b2", "Bee", "{\"x\":1}"));
  ASSERT_TRUE(store_.SavePublicService("a1", 7, 500, "https://p/a1", "Ay", ""));
  store_.GetPublicServiceDigest(&digest, &newest);
  const std::string joined = "a1b2";
  EXPECT_EQ(digest, CMD5(joined.data(), joined.size()).HexDigest());
  EXPECT_EQ(newest, 500);

  std::vector<CPublicServiceInfo> services;
  ASSERT_TRUE(store_.GetPublicServiceList(&services));
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].id, "a1");
  EXPECT_EQ(services[1].name, "Bee");
  EXPECT_EQ(services[1].extra, "{\"x\":1}");
  // The list does not read update_time, so the 300 saved above does not show up here.
  EXPECT_EQ(services[1].time, 0);

  Incoming("a1", 100, 7);
  // Has messages and a conversation but no row in KST_USER, which is what the purge looks for; a1
  // has such a row and must survive.
  Incoming("stray", 100, 8);
  ASSERT_TRUE(store_.PurgeUnfollowedPublicServices());
  EXPECT_TRUE(store_.HasConversation("a1", 7));
  EXPECT_FALSE(store_.HasConversation("stray", 8));
  EXPECT_EQ(store_.GetMessageCount("stray", 8), 0);

  ASSERT_TRUE(store_.RemovePublicService("a1", 7));
  EXPECT_FALSE(store_.HasConversation("a1", 7));
  EXPECT_EQ(store_.GetMessageCount("a1", 7), 0);
  EXPECT_FALSE(store_.HasUser("a1", 7));
  ASSERT_TRUE(store_.DeletePublicServices());
  EXPECT_FALSE(store_.GetPublicServiceList(&services));
}

TEST_F(StoreGroup, RemovingAServiceIsAllOrNothing) {
  ASSERT_TRUE(store_.SavePublicService("a1", 7, 500, "", "Ay", ""));
  Incoming("a1", 100, 7);
  {
    RawDb db(folder_.file("storage"));
    // The service row is deleted last, after the conversation and the messages. Refusing that step
    // shows that the two earlier deletes are undone.
    ASSERT_EQ(db.Exec("CREATE TRIGGER keep BEFORE DELETE ON KST_USER BEGIN SELECT "
                      "RAISE(ABORT,'kept'); END"),
              "");
  }
  EXPECT_FALSE(store_.RemovePublicService("a1", 7));
  EXPECT_TRUE(store_.HasConversation("a1", 7));
  EXPECT_EQ(store_.GetMessageCount("a1", 7), 1);
}

}  // namespace
}  // namespace KeshCloud
