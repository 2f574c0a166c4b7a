// The conversation list and its order, paging, pinning, drafts, removal and the unread totals,
// against a real store file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/query_test_util.h"
#include "messaging/engine/store/store_test_util.h"
#include "platform/base/clock.h"

namespace KeshCloud {
namespace {

using testing::RawDb;

class StoreConversation : public testing::StoreFixture {
 protected:
  std::vector<std::string> Targets(const std::vector<CConversationInfo>& list) {
    std::vector<std::string> out;
    for (const CConversationInfo& c : list) out.push_back(c.target_id);
    return out;
  }
  // A conversation with one message at `time`, its last_time set to `time` as well.
  void WithMessageAt(const std::string& target, int64_t time, int32_t category = 1) {
    Incoming(target, time, category);
  }
};

TEST_F(StoreConversation, PinnedComeFirstThenActivityWithDraftsCounting) {
  base::ManualClock clock(base::WallTime(
      std::chrono::milliseconds(1100)));  // drafts are stamped with the project clock
  base::ScopedClock scoped(clock);
  WithMessageAt("a", 1000);
  WithMessageAt("b", 900);
  WithMessageAt("c", 800);
  WithMessageAt("pinned", 10);
  ASSERT_TRUE(store_.SetConversationTop("pinned", 1, 1, false));
  ASSERT_TRUE(store_.SaveDraft("b", 1, "half a thought"));  // top_time 1100

  std::vector<CConversationInfo> list;
  ASSERT_TRUE(store_.GetConversationList({}, &list, false, false));
  EXPECT_EQ(Targets(list), (std::vector<std::string>{"pinned", "b", "a", "c"}));
  EXPECT_EQ(list[1].latest.sent_time, 1100);
  EXPECT_EQ(list[1].draft, "half a thought");
  EXPECT_EQ(list[2].latest.sent_time, 1000);
  EXPECT_EQ(list[0].top, 1);
  EXPECT_EQ(list[2].unread_count, 1);
  EXPECT_EQ(list[2].latest.object_name, "KS:TxtMsg");
  EXPECT_TRUE(list[2].latest.incoming);
  EXPECT_TRUE(list[2].latest.target_id.empty());

  // A single conversation reports the latest message's own time, not the draft's.
  CConversationInfo b;
  ASSERT_TRUE(store_.GetConversation("b", 1, &b));
  EXPECT_EQ(b.latest.sent_time, 900);
  EXPECT_EQ(b.draft, "half a thought");
  std::string draft;
  ASSERT_TRUE(store_.GetDraft("b", 1, &draft));
  EXPECT_EQ(draft, "half a thought");
}

TEST_F(StoreConversation, EqualActivityIsOrderedByTargetAndARowWithoutMessageUsesLastTime) {
  WithMessageAt("zed", 500);
  WithMessageAt("amy", 500);
  {
    RawDb db(folder_.file("storage"));
    ASSERT_EQ(db.Exec("INSERT INTO KST_CONVERSATION(target_id,category_id,last_time,latest_msgid) "
                      "VALUES('empty',1,700,-1),('stale',1,900,987654)"),
              "");
  }
  std::vector<CConversationInfo> list;
  ASSERT_TRUE(store_.GetConversationList({1}, &list, false, false));
  // "stale" names a message that no longer exists: its activity is 0.
  EXPECT_EQ(Targets(list), (std::vector<std::string>{"empty", "amy", "zed", "stale"}));
  EXPECT_EQ(list[0].latest.sent_time, 700);
  EXPECT_EQ(list[0].latest.message_id, -1);
  EXPECT_EQ(list[3].latest.sent_time, 0);
}

TEST_F(StoreConversation, TopAndBlockedListsAndTypeFilters) {
  WithMessageAt("p1", 100);
  WithMessageAt("g1", 200, 3);
  WithMessageAt("g2", 300, 3);
  ASSERT_TRUE(store_.SetConversationTop("g1", 3, 1, false));
  ASSERT_TRUE(store_.SetConversationBlockStatus("g2", 3, 100));
  std::vector<CConversationInfo> list;
  struct Case {
    std::vector<int32_t> types;
    bool top;
    bool blocked;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {{}, false, false, {"g1", "g2", "p1"}},
      {{0, 100, -3}, false, false, {"g1", "g2", "p1"}},
      {{1}, false, false, {"p1"}},
      {{3}, true, false, {"g1"}},
      {{}, true, true, {"g1"}},
      {{}, false, true, {"g2"}},
      {{1}, false, true, {}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(store_.GetConversationList(k.types, &list, k.top, k.blocked), !k.targets.empty());
    EXPECT_EQ(Targets(list), k.targets);
  }
}

TEST_F(StoreConversation, PagesWalkPinnedThenUnpinnedWithoutGapsOrRepeats) {
  // The example of pinned P1 (500), P2 (400) and unpinned U1 (300), U2 (200) in pages of two.
  WithMessageAt("P1", 500);
  WithMessageAt("P2", 400);
  WithMessageAt("U1", 300);
  WithMessageAt("U2", 200);
  ASSERT_TRUE(store_.SetConversationTop("P1", 1, 1, false));
  ASSERT_TRUE(store_.SetConversationTop("P2", 1, 1, false));
  std::vector<CConversationInfo> page;
  ASSERT_TRUE(store_.GetConversationListBefore({1}, 0, 2, &page));
  EXPECT_EQ(Targets(page), (std::vector<std::string>{"P1", "P2"}));
  ASSERT_TRUE(store_.GetConversationListBefore({1}, 400, 2, &page));
  EXPECT_EQ(Targets(page), (std::vector<std::string>{"U1", "U2"}));
  EXPECT_FALSE(store_.GetConversationListBefore({1}, 200, 2, &page));
  // An empty filter selects nothing in the paged list.
  EXPECT_FALSE(store_.GetConversationListBefore({}, 0, 2, &page));
}

TEST_F(StoreConversation, EveryPageSizeWalksTheWholeListOnce) {
  for (int i = 0; i < 9; ++i) WithMessageAt(std::string("c").append(std::to_string(i)), 100 * (i + 1));
  for (const char* pinned : {"c2", "c5", "c7"}) {
    ASSERT_TRUE(store_.SetConversationTop(pinned, 1, 1, false));
  }
  const std::vector<std::string> expected = {"c7", "c5", "c2", "c8", "c6", "c4", "c3", "c1", "c0"};
  std::vector<CConversationInfo> all;
  ASSERT_TRUE(store_.GetConversationList({1}, &all, false, false));
  EXPECT_EQ(Targets(all), expected);
  for (int32_t size : {1, 2, 3, 4, 5, 9, 20}) {
    SCOPED_TRACE("page size " + std::to_string(size));
    std::vector<std::string> walked;
    int64_t start = 0;
    std::vector<CConversationInfo> page;
    while (store_.GetConversationListBefore({1}, start, size, &page)) {
      ASSERT_LE(page.size(), static_cast<size_t>(size));
      for (const CConversationInfo& c : page) walked.push_back(c.target_id);
      start = page.back().last_time;
    }
    EXPECT_EQ(walked, expected);
  }
}

TEST_F(StoreConversation, PinningAMissingConversationOnlyCreatesWhenAsked) {
  std::vector<CConversationInfo> list;
  ASSERT_TRUE(store_.SetConversationTop("ghost", 1, 1, false));
  EXPECT_FALSE(store_.HasConversation("ghost", 1));
  ASSERT_TRUE(store_.SetConversationTop("ghost", 1, 0, true));
  EXPECT_FALSE(store_.HasConversation("ghost", 1));
  ASSERT_TRUE(store_.SetConversationTop("ghost", 1, 1, true));
  CConversationInfo ghost;
  ASSERT_TRUE(store_.GetConversation("ghost", 1, &ghost));
  EXPECT_EQ(ghost.top, 1);
  EXPECT_EQ(ghost.latest.message_id, -1);
  ASSERT_TRUE(store_.SetConversationTop("ghost", 1, 0, false));
  ASSERT_TRUE(store_.GetConversation("ghost", 1, &ghost));
  EXPECT_EQ(ghost.top, 0);
}

TEST_F(StoreConversation, DraftsInsertOnlyWithTextAndAnEmptyDraftKeepsThePlace) {
  base::ManualClock clock(base::WallTime(std::chrono::milliseconds(5000)));
  base::ScopedClock scoped(clock);
  ASSERT_TRUE(store_.SaveDraft("nobody", 1, ""));
  EXPECT_FALSE(store_.HasConversation("nobody", 1));
  ASSERT_TRUE(store_.SaveDraft("new", 1, "hello"));
  CConversationInfo c;
  ASSERT_TRUE(store_.GetConversation("new", 1, &c));
  EXPECT_EQ(c.draft, "hello");
  EXPECT_EQ(c.last_time, 5000);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(store_.SaveDraft("new", 1, ""));
  RawDb db(folder_.file("storage"));
  EXPECT_EQ(db.Text("SELECT draft_message||','||top_time FROM KST_CONVERSATION WHERE "
                    "target_id='new'"),
            ",5000");
}

TEST_F(StoreConversation, RemovingAConversationKeepsItsMessagesButNoneUnread) {
  Incoming("alice", 100);
  Incoming("alice", 200);
  ASSERT_TRUE(store_.RemoveConversation("alice", 1));
  EXPECT_FALSE(store_.HasConversation("alice", 1));
  RawDb db(folder_.file("storage"));
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM KST_MESSAGE WHERE target_id='alice'"), 2);
  EXPECT_EQ(db.Int("SELECT COUNT(*) FROM KST_MESSAGE WHERE extra_column1=0"), 0);
}

TEST_F(StoreConversation, ClearingTypesRemovesTheirConversationsAndMessagesTogether) {
  Incoming("alice", 100);
  Incoming("g1", 100, 3);
  ASSERT_TRUE(store_.ClearConversations({3}));
  RawDb db(folder_.file("storage"));
  EXPECT_EQ(db.Column("SELECT target_id FROM KST_CONVERSATION"), std::vector<std::string>{"alice"});
  EXPECT_EQ(db.Column("SELECT target_id FROM KST_MESSAGE"), std::vector<std::string>{"alice"});

  // A message delete that fails leaves the conversations in place too.
  ASSERT_EQ(db.Exec("CREATE TRIGGER keep BEFORE DELETE ON KST_MESSAGE BEGIN SELECT "
                    "RAISE(ABORT,'kept'); END"),
            "");
  EXPECT_FALSE(store_.ClearConversations({1}));
  EXPECT_TRUE(store_.HasConversation("alice", 1));
}

TEST_F(StoreConversation, TotalUnreadLeavesOutCustomerService) {
  Incoming("alice", 100);
  Incoming("alice", 200);
  Incoming("g1", 100, 3);
  Incoming("support", 100, 5);
  Incoming("support", 200, 5);
  Incoming("support", 300, 5);
  EXPECT_EQ(store_.GetTotalUnreadCount(), 3);
  EXPECT_EQ(store_.GetUnreadCount("support", 5), 3);
  EXPECT_EQ(store_.GetUnreadCount("nobody", 1), 0);
  EXPECT_EQ(store_.GetUnreadCountOfTypes({1, 5}, true), 5);
  ASSERT_TRUE(store_.SetConversationBlockStatus("support", 5, 100));
  EXPECT_EQ(store_.GetUnreadCountOfTypes({1, 5}, false), 2);
  EXPECT_EQ(store_.GetUnreadCountOfTypes({0, 100}, true), -1);
  store_.Close();
  EXPECT_EQ(store_.GetTotalUnreadCount(), -1);
}

TEST_F(StoreConversation, UnreadOfChosenConversationsAndMentions) {
  Incoming("alice", 100);
  Incoming("bob", 100);
  Incoming("bob", 200);
  CSaveMessageArgs m = testing::IncomingArgs("g1", 100, NextUid(), 3);
  m.mentioned = 1;
  Save(m);
  CMessageStore::CConversationKeyEntry keys[4] = {};
  keys[0].category = 1;
  std::strcpy(keys[0].target_id, "bob");
  keys[1].category = 3;
  std::strcpy(keys[1].target_id, "g1");
  keys[2].category = 1;
  std::strcpy(keys[2].target_id, "bob");  // listed twice, counted once
  keys[3].category = 200;
  std::strcpy(keys[3].target_id, "alice");  // type out of range: skipped
  EXPECT_EQ(store_.GetUnreadCountOfConversations(keys, 4), 3);
  EXPECT_EQ(store_.GetUnreadCountOfConversations(keys + 3, 1), -1);

  int32_t unread = -1;
  int32_t mentions = -1;
  ASSERT_TRUE(store_.GetUnreadMentionedCount({1, 3}, &unread, &mentions));
  EXPECT_EQ(unread, 4);
  EXPECT_EQ(mentions, 1);
  ASSERT_TRUE(store_.GetUnreadMentionedCount({}, &unread, &mentions));
  EXPECT_EQ(unread, 0);
  EXPECT_EQ(mentions, 0);
}

}  // namespace
}  // namespace KeshCloud
