// On a store of 100,000 messages the statements that the store really runs for history pages,
// uid lookups, conversation reads and deletions are each checked with EXPLAIN QUERY PLAN: they
// must reach their rows through an index and never sort a page in a temporary b-tree.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/store_test_util.h"

namespace KeshCloud {
namespace {

using testing::RawDb;
using testing::TempFolder;

// Fills one store that all tests share, records the SQL text of the store's calls through SQLite's
// trace hook, and explains each recorded statement on a second connection. PlansOf ties this
// together: it runs the calls, keeps the statements that contain a given piece of text, and
// returns each with its plan, in which the tests look for index names. Several tests also check
// counts that follow from how the rows are generated, so a test that writes must leave the unread
// numbers alone for those after it.
constexpr int kMessages = 100000;
// Message i belongs to peer i % 100, so each conversation holds 100000 / 100 = 1000 messages.
constexpr int kConversations = 100;

// Records the text of every statement the store's connection runs while it lives.
class StatementRecorder {
 public:
  // A connection has one trace hook, and setting a new one replaces the old, so two recorders on
  // the same connection cannot work side by side.
  explicit StatementRecorder(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementRecorder::OnTrace, this);
  }
  // The hook holds a pointer to this object, so it must be cleared before the object goes or the
  // next statement would write through a dangling pointer.
  ~StatementRecorder() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  // Swaps the list out, which leaves the recorder empty and ready to collect further statements.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(statements_);
    return out;
  }

 private:
  // For SQLITE_TRACE_STMT the third argument is the statement. sqlite3_sql returns its text with
  // the ? marks in place of bound values, which is why the tests can search for parts such as
  // "msg_cuid=?".
  static int OnTrace(unsigned, void* self, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql) static_cast<StatementRecorder*>(self)->statements_.emplace_back(sql);
    return 0;
  }
  sqlite3* db_;
  std::vector<std::string> statements_;
};

// Joins the detail column of the plan, one step per line. Parameters may stay unbound, since
// explaining does not run the statement. If preparing fails, the error text is returned as the
// plan, so the index checks fail and print the reason.
std::string Plan(RawDb& db, const std::string& sql) {
  std::string plan;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr) !=
      SQLITE_OK) {
    return "cannot explain: " + std::string(sqlite3_errmsg(db.handle()));
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    plan += "\n";
  }
  sqlite3_finalize(stmt);
  return plan;
}

class StorePlan : public ::testing::Test {
 protected:
  // Runs once for the whole suite, because filling the store for each test would repeat 100,000
  // inserts.
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    store_ = new CMessageStore();
    ASSERT_TRUE(store_->Open(folder_->path(), "key", "me"));
    RawDb db(folder_->file("storage"));
    // One transaction around the load saves a separate commit for each row.
    ASSERT_EQ(db.Exec("BEGIN"), "");
    sqlite3_stmt* insert = nullptr;
    // The seven open places are, in order, target, sender, receive time, send time, extra_column1,
    // uid and words. Every message is incoming and has category 1.
    ASSERT_EQ(sqlite3_prepare_v2(
                  db.handle(),
                  "INSERT INTO KST_MESSAGE(target_id,category_id,clazz_name,sender_id,content,"
                  "message_direction,read_status,send_status,receive_time,send_time,extra_column1,"
                  "extra_column5,extra_column6) VALUES(?,1,'KS:TxtMsg',?,'{}',1,0,30,?,?,?,?,?)",
                  -1, &insert, nullptr),
              SQLITE_OK);
    for (int i = 0; i < kMessages; ++i) {
      const std::string target = "peer" + std::to_string(i % kConversations);
      const std::string uid = "UID" + std::to_string(i);
      const std::string words = "words of message " + std::to_string(i);
      // A stepped statement must be reset before new values can be bound; on the first pass this
      // has no effect.
      sqlite3_reset(insert);
      // SQLITE_TRANSIENT makes SQLite copy the text, since the strings are gone at the end of each
      // pass.
      sqlite3_bind_text(insert, 1, target.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, target.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, 1767225600000 + i);
      sqlite3_bind_int64(insert, 4, 1767225600000 + i / 2);  // two messages per millisecond
      // 0 marks a message as unread, so every third one is: i = 0, 3, 6 and so on up to 99999.
      sqlite3_bind_int64(insert, 5, i % 3 == 0 ? 0 : 1);
      sqlite3_bind_text(insert, 6, uid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 7, words.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    }
    sqlite3_finalize(insert);
    // Builds the conversation rows from the messages, as the raw inserts bypass the store. 1 -
    // extra_column1 is 1 for an unread message and 0 for a read one, so the sum is the unread
    // count.
    ASSERT_EQ(db.Exec("INSERT INTO KST_CONVERSATION(target_id,category_id,last_time,latest_msgid,"
                      "unread_count) SELECT target_id,category_id,MAX(send_time),MAX(id),"
                      "SUM(1-extra_column1) FROM KST_MESSAGE GROUP BY target_id,category_id"),
              "");
    ASSERT_EQ(db.Exec("COMMIT"), "");
  }
  static void TearDownTestSuite() {
    // The store goes before the folder, because its connection still has files open there.
    delete store_;
    delete folder_;
  }

  // Runs `operation` and returns the plans of the statements it ran that touch `table`.
  template <typename Operation>
  std::vector<std::string> PlansOf(Operation operation, const std::string& table) {
    // Declared outside the block so that it outlives the recorder: tracing ends with the block,
    // before the statements are explained.
    std::vector<std::string> statements;
    {
      StatementRecorder recorder(store_->HandleForTesting());
      operation();
      statements = recorder.Take();
    }
    RawDb db(folder_->file("storage"));
    std::vector<std::string> plans;
    for (const std::string& sql : statements) {
      // `table` is matched as plain text, so callers may also pass part of a condition. The
      // statement is put in front of its plan, which lets a test check both with Has.
      if (sql.find(table) != std::string::npos) plans.push_back(sql + "\n=> " + Plan(db, sql));
    }
    return plans;
  }

  static bool Has(const std::string& plan, const std::string& part) {
    return plan.find(part) != std::string::npos;
  }

  // Static because SetUpTestSuite runs before a fixture object exists.
  static TempFolder* folder_;
  static CMessageStore* store_;
};

TempFolder* StorePlan::folder_ = nullptr;
CMessageStore* StorePlan::store_ = nullptr;

TEST_F(StorePlan, HistoryPagesWalkTheConversationIndexInOrder) {
  std::vector<CMessageInfo> records;
  const std::vector<std::string> plans = PlansOf(
      [&] {
        // A time of 0 is passed here and a time inside the data in the next call. Send times run
        // from 1767225600000 to 49,999 ms later, so 1767225620000 has messages on both sides.
        EXPECT_TRUE(store_->GetHistoryMessages("peer7", 1, {}, 0, 20, &records, true));
        EXPECT_TRUE(store_->GetHistoryMessages("peer7", 1, {"KS:TxtMsg"}, 1767225620000, 20,
                                               &records, false));
        EXPECT_TRUE(store_->GetHistoryMessagesFromId("peer7", 1, "", 50007, 20, &records, true));
        EXPECT_TRUE(store_->GetHistoryMessagesFromId("peer7", 1, "", 50007, 20, &records, false));
        EXPECT_TRUE(store_->GetHistoryMessagesAround("peer7", 1, 1767225630000, 5, 5, &records));
        EXPECT_TRUE(store_->SearchMessages("peer7", 1, "message 9", 0, 20, &records, nullptr));
      },
      "KST_MESSAGE");
  // The six calls must yield at least seven statements. The lower bound also keeps the loop from
  // passing on an empty list.
  ASSERT_GE(plans.size(), 7u);
  for (const std::string& plan : plans) {
    EXPECT_TRUE(Has(plan, "USING INDEX kst_mi") || Has(plan, "USING COVERING INDEX kst_mi") ||
                Has(plan, "INTEGER PRIMARY KEY"))
        << plan;
    EXPECT_FALSE(Has(plan, "TEMP B-TREE")) << plan;
    // The newline restricts this to a bare table scan, where the line ends after the name; a scan
    // through an index continues with the index it uses.
    EXPECT_FALSE(Has(plan, "SCAN KST_MESSAGE\n")) << plan;
  }
}

TEST_F(StorePlan, UidLookupsUseTheUidIndex) {
  CMessageInfo record;
  const std::vector<std::string> plans = PlansOf(
      [&] {
        EXPECT_TRUE(store_->GetMessageByUid("UID12345", &record));
        EXPECT_TRUE(store_->HasMessageUid("UID54321"));
        EXPECT_TRUE(store_->SetReadReceiptInfo("UID777", "{}"));
      },
      "extra_column5=?");
  // One statement per call. An exact count shows that each of the three really went through the
  // uid condition.
  ASSERT_EQ(plans.size(), 3u);
  for (const std::string& plan : plans) {
    EXPECT_TRUE(Has(plan, "INDEX kst_uid (extra_column5=?)")) << plan;
  }
}

TEST_F(StorePlan, ClientIdLookupsReadOnlyTheirOwnRows) {
  // A received text with its sender's client id, the same look-up on its own, and a sync's
  // duplicate check of own texts (one with no client id): none may read the conversation's
  // thousand rows, whose target and category kst_mi would match.
  CSaveMessageArgs text;
  text.target_id = "peer7";
  text.category = 1;
  text.object_name = "KS:TxtMsg";
  text.sender_id = "peer7";
  text.content = "{}";
  text.direction = 1;
  text.read_flag = 1;  // leaves the fixture's unread counts as they are
  text.message_uid = "PLAN-CUID";
  text.client_message_id = 77;
  // The first entry gets a client id below; the second keeps its default and stands for the text
  // without one.
  std::vector<CSentMessageLookup> own(2);
  for (CSentMessageLookup& entry : own) {
    entry.target_id = "peer7";
    entry.category = 1;
    entry.sender_id = "me";
  }
  own[0].client_message_id = 5;
  int64_t row = 0;
  std::string uid;
  const std::vector<std::string> plans = PlansOf(
      [&] {
        // Has to come first: the look-up after it finds the row saved here and returns its uid.
        EXPECT_GT(store_->SaveMessage(text), 0);
        EXPECT_TRUE(store_->FindMessageByCuid(77, "peer7", "peer7", 1, &row, &uid));
        EXPECT_EQ(uid, "PLAN-CUID");
        EXPECT_FALSE(store_->FindSentMessagesByCuid(own));
      },
      "msg_cuid=?");
  // One look-up inside SaveMessage, one from FindMessageByCuid and two from the sync check make 1
  // + 1 + 2 = 4.
  ASSERT_EQ(plans.size(), 4u);  // the sync's look-up runs once per text
  for (const std::string& plan : plans) {
    // All four columns must appear as search terms. With just target and category, the search
    // would walk the 1000 rows of the conversation.
    EXPECT_TRUE(Has(plan, "USING INDEX kst_cuid (target_id=? AND category_id=? AND msg_cuid=? "
                          "AND sender_id=?)"))
        << plan;
  }
}

TEST_F(StorePlan, ConversationReadsAndWritesFindTheirRowByKey) {
  CConversationInfo conversation;
  std::vector<CConversationInfo> list;
  const std::vector<std::string> plans = PlansOf(
      [&] {
        EXPECT_TRUE(store_->GetConversation("peer3", 1, &conversation));
        // peer3 holds messages 3, 103, 203 up to 99903. Of 3 + 100k, those with k = 0, 3, 6 up to
        // 999 divide by 3, which makes 334 unread.
        EXPECT_EQ(store_->GetUnreadCount("peer3", 1), 334);
        EXPECT_TRUE(store_->SetConversationTitle("peer3", 1, "Peer Three"));
        EXPECT_TRUE(store_->RecountUnreadAfter("peer3", 1, 0));
        EXPECT_TRUE(store_->GetConversationList({1}, &list, false, false));
      },
      "KST_CONVERSATION");
  ASSERT_GE(plans.size(), 5u);
  for (const std::string& plan : plans) {
    // PlansOf returns the SQL along with the plan, so the list query can be told apart by its own
    // ORDER BY.
    const bool list_read = Has(plan, "ORDER BY c.is_top");
    if (list_read) {
      // The list reads every row; each latest message is found by its id.
      EXPECT_TRUE(Has(plan, "SEARCH m USING INTEGER PRIMARY KEY (rowid=?)")) << plan;
    } else {
      // sqlite_autoindex names are given by SQLite to the indexes behind UNIQUE and PRIMARY KEY
      // constraints; here the one over target and category.
      EXPECT_TRUE(Has(plan, "sqlite_autoindex_KST_CONVERSATION_1 (target_id=? AND category_id=?)"))
          << plan;
    }
    if (Has(plan, "KST_MESSAGE m WHERE m.target_id")) {
      EXPECT_TRUE(Has(plan, "INDEX kst_mi")) << plan;  // the recount's subqueries
    }
  }
  EXPECT_EQ(list.size(), static_cast<size_t>(kConversations));
}

TEST_F(StorePlan, UnreadTotalsReadOnlyTheUnreadIndex) {
  const std::vector<std::string> plans = PlansOf(
      [&] {
        // The multiples of 3 from 0 to 99999 number 33333 + 1 = 33334, the extra one being message
        // 0. Type 3 in the next call adds nothing, since the fixture stores category 1.
        EXPECT_EQ(store_->GetTotalUnreadCount(), kMessages / 3 + 1);
        EXPECT_EQ(store_->GetUnreadCountOfTypes({1, 3}, true), kMessages / 3 + 1);
      },
      "SUM(unread_count)");
  ASSERT_EQ(plans.size(), 2u);
  for (const std::string& plan : plans) {
    // A covering index holds every column the sum needs, so the conversation rows themselves are
    // not read.
    EXPECT_TRUE(Has(plan, "COVERING INDEX kst_unread")) << plan;
  }
}

// Takes 100 messages out of the shared store, so a test that counts on the full load belongs
// before this one.
TEST_F(StorePlan, DeletingByIdReachesRowsByTheirKey) {
  std::vector<int64_t> ids;
  for (int64_t id = 90001; id <= 90100; ++id) ids.push_back(id);
  const std::vector<std::string> plans = PlansOf(
      [&] { EXPECT_TRUE(store_->DeleteMessages(ids.data(), static_cast<int32_t>(ids.size()))); },
      "IN (SELECT value FROM json_each(?))");
  ASSERT_GE(plans.size(), 3u);
  for (const std::string& plan : plans) {
    EXPECT_TRUE(Has(plan, "USING INTEGER PRIMARY KEY (rowid=?)")) << plan;
    EXPECT_FALSE(Has(plan, "SCAN KST_CONVERSATION")) << plan;
    // A statement that joins the conversations must find each by target and category, not by
    // reading the whole table for the deleted messages.
    if (Has(plan, "JOIN KST_CONVERSATION")) {
      EXPECT_TRUE(Has(plan, "sqlite_autoindex_KST_CONVERSATION_1")) << plan;
    }
  }
}

}  // namespace
}  // namespace KeshCloud
