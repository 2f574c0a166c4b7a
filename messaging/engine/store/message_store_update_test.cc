// Message updates, deletions and the read state of conversations: the counters and the latest
// message stay right whatever is changed or deleted.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/query_test_util.h"
#include "messaging/engine/store/store_test_util.h"

namespace KeshCloud {
namespace {

using testing::IncomingArgs;
using testing::RawDb;

// Each test starts with its own freshly opened store in a temporary folder. Of reads the counters
// that the store keeps, while Expected works them out again from the message rows, so a counter
// that has drifted from the rows shows up as a difference.
class StoreUpdate : public testing::StoreFixture {
 protected:
  // The defaults are values that no correct answer has, so a call that leaves its outputs
  // untouched cannot pass for a match. The default of latest is -2 because -1 is the real answer
  // for a conversation without messages.
  struct Counters {
    int64_t unread = -1;
    int64_t mentions = -1;
    int64_t latest = -2;
    int64_t last_time = -1;
  };
  Counters Of(const std::string& target, int32_t category = 1) {
    Counters c;
    // Two calls fetch the four values, each passing null for the pair it does not want, so the
    // tests also cover callers that ask for only some of them.
    store_.GetConversationCounters(target, category, &c.last_time, &c.latest, nullptr, nullptr);
    int32_t unread = -1;
    int32_t mentions = -1;
    store_.GetConversationCounters(target, category, nullptr, nullptr, &unread, &mentions);
    c.unread = unread;
    c.mentions = mentions;
    return c;
  }
  // What the counters must be, computed from the messages themselves.
  Counters Expected(const std::string& target, int32_t category = 1) {
    // This is a second connection, which sees only committed rows, so call Expected after a
    // transaction has ended and not inside it. It leaves last_time at -1, so that field must not
    // be compared.
    RawDb db(folder_.file("storage"));
    const std::string where = " FROM KST_MESSAGE WHERE target_id='" + target +
                              "' AND category_id=" + std::to_string(category);
    Counters c;
    c.unread = db.Int("SELECT COUNT(*)" + where + " AND extra_column1=0");
    c.mentions = db.Int("SELECT IFNULL(SUM(extra_column3),0)" + where + " AND extra_column1=0");
    const std::string latest = db.Text("SELECT id" + where + " ORDER BY send_time DESC, id DESC");
    c.latest = latest == "<none>" ? -1 : std::stoll(latest);
    return c;
  }
};

TEST_F(StoreUpdate, DeletingAThousandMessagesRepairsEveryConversation) {
  // The fixed seed makes a failure repeatable on the same build.
  std::mt19937 random(7);
  std::vector<std::string> targets;
  for (int i = 0; i < 20; ++i) targets.push_back("peer" + std::to_string(i));
  std::vector<int64_t> ids;
  store_.BeginTransaction();
  for (int i = 0; i < 3000; ++i) {
    // Three messages per millisecond; a read message never counts as a mention.
    CSaveMessageArgs m = IncomingArgs(targets[random() % targets.size()], 1000 + i / 3, NextUid());
    if (random() % 3 == 0) {
      m.read_flag = 1;
    } else {
      m.mentioned = random() % 7 == 0 ? 1 : 0;
    }
    ids.push_back(Save(m));
  }
  ASSERT_TRUE(store_.CommitTransaction());
  // Delete every conversation's newest message among 1,000 random ones; empty one conversation.
  std::vector<int64_t> doomed;
  // After the shuffle the first 1,000 ids are a random sample. The newest ids and those of peer3
  // are added on top, so one id can appear up to three times in the list and must still lower the
  // counts only once.
  std::shuffle(ids.begin(), ids.end(), random);
  doomed.assign(ids.begin(), ids.begin() + 1000);
  for (const std::string& t : targets) doomed.push_back(Expected(t).latest);
  {
    RawDb db(folder_.file("storage"));
    for (const std::string& id : db.Column("SELECT id FROM KST_MESSAGE WHERE target_id='peer3'")) {
      doomed.push_back(std::stoll(id));
    }
  }
  // Read before the deletion, because an emptied conversation has to keep the time it had.
  const int64_t last_time_of_emptied = Of("peer3").last_time;

  ASSERT_TRUE(store_.DeleteMessages(doomed.data(), static_cast<int32_t>(doomed.size())));
  RawDb db(folder_.file("storage"));
  for (const std::string& t : targets) {
    SCOPED_TRACE(t);
    const Counters want = Expected(t);
    const Counters have = Of(t);
    EXPECT_EQ(have.unread, want.unread);
    EXPECT_EQ(have.mentions, want.mentions);
    EXPECT_EQ(have.latest, want.latest);
    // An emptied conversation has no latest message to take a time from; its values are checked
    // after the loop.
    if (want.latest > 0) {
      EXPECT_EQ(have.last_time, store_.GetMessageSendTime(want.latest));
    }
  }
  EXPECT_EQ(Of("peer3").latest, -1);
  EXPECT_EQ(Of("peer3").last_time, last_time_of_emptied);
  EXPECT_EQ(store_.GetTotalUnreadCount(),
            db.Int("SELECT COUNT(*) FROM KST_MESSAGE WHERE extra_column1=0"));
}

TEST_F(StoreUpdate, DeletedUnreadMessagesLowerTheirOwnConversationsCounts) {
  // Ids in the order A, B, A, A.
  const int64_t a1 = Incoming("A", 100);
  const int64_t b1 = Incoming("B", 100);
  const int64_t a2 = Incoming("A", 200);
  const int64_t a3 = Incoming("A", 300);
  // These two messages survive, so the right counts differ from a plain reset to zero: A goes from
  // 4 unread to 1 and B from 2 to 1.
  Incoming("A", 50);
  Incoming("B", 50);
  // The ids 0 and -4 match no message and must not keep the four real ones from being deleted.
  const int64_t ids[] = {a1, b1, a2, a3, 0, -4};
  ASSERT_TRUE(store_.DeleteMessages(ids, 6));
  EXPECT_EQ(Of("A").unread, 1);
  EXPECT_EQ(Of("B").unread, 1);
  EXPECT_EQ(Of("A").latest, Expected("A").latest);
  // No id above 0: nothing to delete, and that is a success.
  const int64_t none[] = {0, -1};
  EXPECT_TRUE(store_.DeleteMessages(none, 2));
}

TEST_F(StoreUpdate, AFailedDeleteChangesNoCounter) {
  const int64_t id = Incoming("A", 100);
  {
    RawDb db(folder_.file("storage"));
    // The trigger aborts each delete on the table, so the store's own statement fails inside
    // SQLite.
    ASSERT_EQ(db.Exec("CREATE TRIGGER keep BEFORE DELETE ON KST_MESSAGE BEGIN SELECT "
                      "RAISE(ABORT,'kept'); END"),
              "");
  }
  EXPECT_FALSE(store_.DeleteMessages(&id, 1));
  EXPECT_EQ(Of("A").unread, 1);
  EXPECT_EQ(Of("A").latest, id);
}

TEST_F(StoreUpdate, DeletingByUidAlsoTakesUnreadMessagesOffTheCounts) {
  CSaveMessageArgs m = IncomingArgs("A", 100, "x1");
  Save(m);
  m = IncomingArgs("A", 200, "x2");
  m.mentioned = 1;
  Save(m);
  const int64_t kept = Incoming("A", 50);
  // The uid "gone" matches no row, and the call still succeeds. A goes from 3 unread and 1 mention
  // to 1 and 0, and both the latest message and the time fall back to the one sent at 50.
  ASSERT_TRUE(store_.DeleteMessagesByUids({{"x1", 100, true}, {"x2", 200, true}, {"gone", 1, true}},
                                          "A", 1));
  EXPECT_EQ(Of("A").unread, 1);
  EXPECT_EQ(Of("A").mentions, 0);
  EXPECT_EQ(Of("A").latest, kept);
  EXPECT_EQ(Of("A").last_time, 50);
}

TEST_F(StoreUpdate, ReceivedStatusKeepsTheCounts) {
  CSaveMessageArgs m = IncomingArgs("A", 100, NextUid());
  m.mentioned = 1;
  const int64_t mentioned = Save(m);
  const int64_t plain = Incoming("A", 200);
  // A starts with 2 unread and 1 mention. Reading the mentioned message takes one off both; the
  // same call again must not subtract a second time.
  ASSERT_TRUE(store_.SetReceivedStatus(mentioned, 1));
  EXPECT_EQ(Of("A").unread, 1);
  EXPECT_EQ(Of("A").mentions, 0);
  ASSERT_TRUE(store_.SetReceivedStatus(mentioned, 1));  // already read: no change
  EXPECT_EQ(Of("A").unread, 1);
  ASSERT_TRUE(store_.SetReceivedStatus(mentioned, 0));
  EXPECT_EQ(Of("A").unread, 2);
  // Status 2 takes the message off the unread count just as 1 does: 2 becomes 1.
  ASSERT_TRUE(store_.SetReceivedStatus(plain, 2));
  EXPECT_EQ(Of("A").unread, 1);
  EXPECT_FALSE(store_.SetReceivedStatus(9999, 1));
  EXPECT_EQ(Of("A").unread, 1);
  CMessageStore::CMessageReadState state;
  ASSERT_TRUE(store_.GetMessageReadState(plain, &state));
  EXPECT_FALSE(state.unread);
  EXPECT_EQ(state.sent_time, 200);
}

TEST_F(StoreUpdate, CountsNeverGoBelowZero) {
  Incoming("A", 100);
  // The arguments are amounts to subtract: 1 - 5 and 0 - 3 both stop at 0.
  ASSERT_TRUE(store_.AdjustUnreadCounts("A", 1, 5, 3));
  EXPECT_EQ(Of("A").unread, 0);
  EXPECT_EQ(Of("A").mentions, 0);
  // A negative amount adds. The result is 1 because the count was stored as 0 before and not as
  // -4.
  ASSERT_TRUE(store_.AdjustUnreadCounts("A", 1, -1, 0));
  EXPECT_EQ(Of("A").unread, 1);
}

TEST_F(StoreUpdate, ClearingUnreadUpToATimeRecountsWhatIsLeft) {
  Incoming("A", 100);
  CSaveMessageArgs m = IncomingArgs("A", 200, NextUid());
  m.mentioned = 1;
  Save(m);
  m = IncomingArgs("A", 300, NextUid());
  m.mentioned = 1;
  Save(m);
  // The bound is inclusive: the messages at 100 and 200 become read, and the mentioned one at 300
  // remains.
  ASSERT_TRUE(store_.ClearUnreadStatusUntil("A", 1, 200));
  EXPECT_EQ(Of("A").unread, 1);
  EXPECT_EQ(Of("A").mentions, 1);
  int64_t read_time = 0;
  store_.GetReadTime("A", 1, &read_time);
  EXPECT_EQ(read_time, 200);
  int32_t unread = -1;
  int32_t mentions = -1;
  ASSERT_TRUE(store_.CountUnreadAfter("A", 1, 0, &unread, &mentions));
  EXPECT_EQ(unread, 1);
  EXPECT_EQ(mentions, 1);
  ASSERT_TRUE(store_.ClearUnreadStatus("A", 1));
  EXPECT_EQ(Of("A").unread, 0);
  store_.GetReadTime("A", 1, &read_time);
  // Without a given time, the read time moves to that of the newest message.
  EXPECT_EQ(read_time, 300);
}

TEST_F(StoreUpdate, PeerReceiptsMarkSentMessagesAndTheReceiptTimeOnlyGrows) {
  auto own = [&](int64_t time, int32_t status) {
    CSaveMessageArgs m = IncomingArgs("A", time, NextUid());
    m.direction = 0;
    m.sent_status = status;
    return Save(m);
  };
  const int64_t s100 = own(100, 30);
  const int64_t s200 = own(200, 30);
  const int64_t failed = own(250, 20);
  const int64_t s300 = own(300, 30);
  RawDb db(folder_.file("storage"));
  auto status = [&](int64_t id) {
    return db.Int("SELECT send_status FROM KST_MESSAGE WHERE id=" + std::to_string(id));
  };
  // The stored receipt time is the lower limit of the next marking: with 150 stored and 250
  // passed, the message at 200 changes and the one at 100 does not. The message at 250 has status
  // 20 and keeps it.
  ASSERT_TRUE(store_.SetReceiptTime("A", 1, 150));
  ASSERT_TRUE(store_.MarkMessagesReadByPeer("A", 1, 250));
  EXPECT_EQ(status(s100), 30);  // before the stored receipt time
  EXPECT_EQ(status(s200), 50);
  EXPECT_EQ(status(failed), 20);
  int64_t receipt = 0;
  store_.GetReceiptTime("A", 1, &receipt);
  EXPECT_EQ(receipt, 250);
  // A time below the stored 250 still marks older messages, here the one at 100, but does not pull
  // the stored time back.
  ASSERT_TRUE(store_.MarkMessagesReadByPeer("A", 1, 120));
  EXPECT_EQ(status(s100), 50);
  store_.GetReceiptTime("A", 1, &receipt);
  EXPECT_EQ(receipt, 250);
  EXPECT_EQ(status(s300), 30);
  // The comparison is strict: 250 is later than 150 but not later than itself.
  EXPECT_TRUE(store_.HasLaterReadActivity("A", 1, 150));
  EXPECT_FALSE(store_.HasLaterReadActivity("A", 1, 250));
}

TEST_F(StoreUpdate, DeletingBeforeATime) {
  Incoming("A", 100);
  Incoming("A", 200);
  const int64_t newest = Incoming("A", 300);
  // The message at 200 is deleted too, so one of three remains.
  ASSERT_TRUE(store_.DeleteMessagesBefore("A", 1, 200));
  EXPECT_EQ(store_.GetMessageCount("A", 1), 1);
  EXPECT_EQ(Of("A").latest, newest);
  EXPECT_EQ(Of("A").unread, 1);
  // A time of 0 means no limit, so the message at 300 goes as well.
  ASSERT_TRUE(store_.DeleteMessagesBefore("A", 1, 0));
  EXPECT_EQ(store_.GetMessageCount("A", 1), 0);
  EXPECT_EQ(Of("A").latest, -1);
  EXPECT_EQ(Of("A").unread, 0);
  int64_t read_time = -1;
  store_.GetReadTime("A", 1, &read_time);
  EXPECT_EQ(read_time, 0);
}

TEST_F(StoreUpdate, ClearingMessagesResetsTheConversationAndCanCompactTheFile) {
  Incoming("A", 100);
  Incoming("A", 200);
  ASSERT_TRUE(store_.ClearMessages("A", 1, false));
  EXPECT_EQ(Of("A").latest, -1);
  EXPECT_EQ(Of("A").unread, 0);
  // Gives the second clear, with its last argument true, a message to remove.
  Incoming("A", 300);
  ASSERT_TRUE(store_.ClearMessages("A", 1, true));
  EXPECT_EQ(store_.GetMessageCount("A", 1), 0);
}

TEST_F(StoreUpdate, ContentUpdateWithANewTypeDropsMentionAndSearchText) {
  CSaveMessageArgs m = IncomingArgs("A", 100, NextUid());
  m.mentioned = 1;
  m.search_text = "secret words";
  const int64_t id = Save(m);
  RawDb db(folder_.file("storage"));
  // In SQL, joining text with NULL yields NULL for the whole row, hence the IFNULL around the one
  // column that may be null.
  const std::string row =
      "SELECT clazz_name||','||content||','||extra_column3||','||"
      "IFNULL(extra_column6,'NULL') FROM KST_MESSAGE WHERE id=" +
      std::to_string(id);
  // An empty type keeps the stored type, and with it the mention and the search text.
  ASSERT_TRUE(store_.UpdateMessageContent(id, "{\"a\":1}", ""));
  EXPECT_EQ(db.Text(row), "KS:TxtMsg,{\"a\":1},1,secret words");
  // The new type sets the mention to 0 and the search text to an empty string, not NULL, so the
  // row ends with a bare comma.
  ASSERT_TRUE(store_.UpdateMessageContent(id, "{\"b\":2}", "KS:RcNtf"));
  EXPECT_EQ(db.Text(row), "KS:RcNtf,{\"b\":2},0,");
  ASSERT_TRUE(store_.SetSentStatus(id, 70));
  EXPECT_EQ(db.Int("SELECT send_status FROM KST_MESSAGE WHERE id=" + std::to_string(id)), 70);
}

}  // namespace
}  // namespace KeshCloud
