// Saving single messages and sync batches, the conversation upkeep, the sending state and the
// sync times.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/store_test_util.h"
#include "platform/base/clock.h"

namespace KeshCloud {
namespace {

using testing::LogCapture;
using testing::RawDb;
using testing::ReadDenied;
using testing::StepsInterrupted;
using testing::TempFolder;

// A text from `target` as a sync or a push delivers it.
CSaveMessageArgs Incoming(const std::string& target, const std::string& uid, int64_t sent_time) {
  CSaveMessageArgs m;
  m.target_id = target;
  m.category = 1;
  m.object_name = "KS:TxtMsg";
  m.sender_id = target;
  m.content = "{\"content\":\"hello\"}";
  m.direction = 1;
  m.sent_status = 30;
  m.sent_time = sent_time;
  m.received_time = sent_time + 5;
  m.message_uid = uid;
  return m;
}

class StoreSave : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store_.Open(folder_.path(), "key", "me")); }

  std::string Row(int64_t id, const std::string& columns) {
    return db_.Text("SELECT " + columns + " FROM KST_MESSAGE WHERE id=" + std::to_string(id));
  }
  std::string Conversation(const std::string& target, int category = 1) {
    return db_.Text(
        "SELECT last_time||','||latest_msgid||','||unread_count||','||mention_count FROM "
        "KST_CONVERSATION WHERE target_id='" +
        target + "' AND category_id=" + std::to_string(category));
  }

  TempFolder folder_;
  CMessageStore store_;
  RawDb db_{folder_.file("storage")};
};

TEST_F(StoreSave, MissingSentTimeUsesTheServerClockOnlyWhenItIsPlausible) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  const int64_t local = clock.now_ms();
  struct Case {
    int64_t delta;
    int64_t expected;
  };
  const Case cases[] = {
      {local - 157679999999, local},         // server estimate too early: local time
      {local - 157680000000, 157680000000},  // plausible: corrected time
      {-60000, local + 60000},               // server ahead by a minute
  };
  int n = 0;
  for (const Case& c : cases) {
    CSaveMessageArgs m = Incoming("alice", "t" + std::to_string(n++), 0);
    m.received_time = 0;
    m.clock_delta = c.delta;
    const int64_t id = store_.SaveMessage(m);
    ASSERT_GT(id, 0);
    EXPECT_EQ(Row(id, "send_time||','||receive_time"),
              std::to_string(c.expected) + "," + std::to_string(c.expected))
        << "delta " << c.delta;
  }
}

TEST_F(StoreSave, SameUidTwiceIsRefusedAndLogged) {
  LogCapture log;
  ASSERT_GT(store_.SaveMessage(Incoming("alice", "dup", 100)), 0);
  EXPECT_EQ(store_.SaveMessage(Incoming("alice", "dup", 200)), -1);
  EXPECT_TRUE(log.Contains("P-reason-C;;;save_msg;;;message exists:dup"));
  EXPECT_EQ(db_.Int("SELECT COUNT(*) FROM KST_MESSAGE"), 1);
  EXPECT_EQ(Conversation("alice"), "100,1,1,0");
}

// The copy is refused whichever way the save looks for it: inside a caller's transaction that
// holds the first save uncommitted, in another conversation, and with a client message id that
// matches no stored row.
TEST_F(StoreSave, SameUidIsRefusedInsideATransactionAcrossConversationsAndWithAClientId) {
  store_.BeginTransaction();
  const int64_t first = store_.SaveMessage(Incoming("alice", "U9", 100));
  CSaveMessageArgs elsewhere = Incoming("bob", "U9", 110);
  CSaveMessageArgs with_cuid = Incoming("alice", "U9", 120);
  with_cuid.client_message_id = 5;
  const int64_t second = store_.SaveMessage(elsewhere);
  const int64_t third = store_.SaveMessage(with_cuid);
  ASSERT_TRUE(store_.CommitTransaction());
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(third, -1);
  EXPECT_EQ(db_.Int("SELECT COUNT(*) FROM KST_MESSAGE"), 1);
  EXPECT_EQ(db_.Int("SELECT COUNT(*) FROM KST_CONVERSATION WHERE target_id='bob'"), 0);
  EXPECT_EQ(Conversation("alice"), "100," + std::to_string(first) + ",1,0");
}

TEST_F(StoreSave, SentAndChatroomMessagesAreStoredAsRead) {
  CSaveMessageArgs sent = Incoming("alice", "s", 100);
  sent.direction = 0;
  sent.sender_id = "someone-else";
  const int64_t sent_id = store_.SaveMessage(sent);
  CSaveMessageArgs room = Incoming("room", "r", 100);
  room.category = 4;
  const int64_t room_id = store_.SaveMessage(room);
  EXPECT_EQ(Row(sent_id, "sender_id||','||read_status||','||extra_column1"), "me,1,1");
  EXPECT_EQ(Row(room_id, "read_status||','||extra_column1"), "1,1");
  EXPECT_EQ(Conversation("alice"), "100,1,0,0");
}

TEST_F(StoreSave, PushedCopyOfAnOwnSendingMessageMarksThatRowSent) {
  CSaveMessageArgs sending = Incoming("alice", "", 100);
  sending.direction = 0;
  sending.sent_status = 10;
  sending.client_message_id = 77;
  sending.keep_time = true;
  const int64_t id = store_.SaveMessage(sending);
  ASSERT_GT(id, 0);

  CSaveMessageArgs copy = sending;
  copy.keep_time = false;
  copy.sent_status = 30;
  copy.message_uid = "U1";
  copy.sent_time = 150;
  EXPECT_EQ(store_.SaveMessage(copy), id);
  EXPECT_EQ(Row(id, "send_status||','||extra_column5||','||send_time"), "30,U1,150");

  LogCapture log;
  copy.message_uid = "U2";
  EXPECT_EQ(store_.SaveMessage(copy), -1);
  EXPECT_TRUE(log.Contains("P-reason-C;;;save_msg;;;message exists:77"));
  EXPECT_EQ(db_.Int("SELECT COUNT(*) FROM KST_MESSAGE"), 1);
}

TEST_F(StoreSave, ConversationUpkeepFollowsTheMessageKind) {
  const int64_t newest = store_.SaveMessage(Incoming("alice", "n", 1000));
  ASSERT_EQ(Conversation("alice"), "1000," + std::to_string(newest) + ",1,0");

  struct Case {
    const char* what;
    const char* object_name;
    bool history;
    bool keep_time;
    bool latest_is_new_row;
    int64_t last_time;
  };
  const Case cases[] = {
      {"older pushed message", "KS:TxtMsg", false, false, true, 500},
      {"older message kept in time", "KS:TxtMsg", false, true, true, 500},
      {"older recall notice", "KS:RcNtf", false, false, false, 500},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Reset the conversation to a known latest message and time before each case.
    ASSERT_TRUE(store_.SetConversationLatest(1000, newest, "alice", 1));
    CSaveMessageArgs m = Incoming("alice", "c" + std::to_string(n++), 500);
    m.object_name = c.object_name;
    m.history = c.history;
    m.keep_time = c.keep_time;
    const int64_t id = store_.SaveMessage(m);
    ASSERT_GT(id, 0) << c.what;
    int64_t last_time = 0, latest = 0;
    int32_t unread = 0, mentions = 0;
    store_.GetConversationCounters("alice", 1, &last_time, &latest, &unread, &mentions);
    EXPECT_EQ(latest, c.latest_is_new_row ? id : newest) << c.what;
    EXPECT_EQ(last_time, c.keep_time ? 1000 : c.last_time) << c.what;
    EXPECT_EQ(unread, n + 1) << c.what;
  }

  // An older history message leaves the conversation untouched.
  const std::string before = Conversation("alice");
  CSaveMessageArgs history = Incoming("alice", "h", 10);
  history.history = true;
  history.mentioned = 1;
  ASSERT_GT(store_.SaveMessage(history), 0);
  EXPECT_EQ(Conversation("alice"), before);
}

TEST_F(StoreSave, UnfollowedPublicServiceGetsNoConversationAndNothingUnread) {
  store_.SetPublicServicesEnabled(true);
  CSaveMessageArgs m = Incoming("service", "p1", 100);
  m.category = 8;
  const int64_t id = store_.SaveMessage(m);
  ASSERT_GT(id, 0);
  EXPECT_FALSE(store_.HasConversation("service", 8));
  EXPECT_EQ(Row(id, "read_status||','||extra_column1||','||extra_column3"), "1,1,0");

  ASSERT_EQ(db_.Exec("INSERT INTO KST_USER(user_id,category_id,user_name) VALUES('followed',8,"
                     "'News')"),
            "");
  m.target_id = "followed";
  m.message_uid = "p2";
  ASSERT_GT(store_.SaveMessage(m), 0);
  EXPECT_EQ(db_.Text("SELECT conversation_title FROM KST_CONVERSATION WHERE target_id='followed'"),
            "News");
}

TEST_F(StoreSave, UpdateSentMessageMarksSentOrFailed) {
  CSaveMessageArgs first = Incoming("alice", "", 100);
  first.direction = 0;
  first.sent_status = 10;
  const int64_t a = store_.SaveMessage(first);
  first.sent_time = 200;
  const int64_t b = store_.SaveMessage(first);
  ASSERT_TRUE(store_.AddSendingMessage(a));
  ASSERT_TRUE(store_.AddSendingMessage(b));
  const std::string conversation = Conversation("alice");

  ASSERT_TRUE(store_.UpdateSentMessage(a, 0, "", "alice", 1));
  EXPECT_EQ(Row(a, "send_status"), "20");
  EXPECT_EQ(Conversation("alice"), conversation);

  ASSERT_TRUE(store_.UpdateSentMessage(b, 300, "UB", "alice", 1));
  EXPECT_EQ(Row(b, "send_status||','||extra_column5||','||send_time"), "30,UB,300");
  EXPECT_EQ(Conversation("alice"), "300," + std::to_string(b) + ",0,0");
  // A failure that comes after the row was found sent (the answer of an earlier attempt, given
  // when its connection ended) leaves it sent.
  ASSERT_TRUE(store_.UpdateSentMessage(b, 0, "", "alice", 1));
  EXPECT_EQ(Row(b, "send_status||','||extra_column5||','||send_time"), "30,UB,300");
  EXPECT_EQ(db_.Int("SELECT COUNT(*) FROM KST_MESSAGE_TMP"), 0);

  int64_t cuid = -5;
  store_.GetMessageCuid(b, &cuid);
  EXPECT_EQ(cuid, 0);
}

// Every conversation row as text, NULLs spelt out, for comparing two files.
std::vector<std::string> ConversationRows(RawDb& db) {
  return db.Column(
      "SELECT target_id||','||category_id||','||IFNULL(last_time,'N')||','||"
      "IFNULL(latest_msgid,'N')||','||IFNULL(unread_count,'N')||','||IFNULL(mention_count,'N') "
      "FROM KST_CONVERSATION ORDER BY target_id, category_id");
}

// The counters as the store itself reads them (defaults for a missing row).
std::string Counters(CMessageStore& store, const std::string& target) {
  int64_t last_time = 0, latest = -1;
  int32_t unread = 0, mentions = 0;
  store.GetConversationCounters(target, 1, &last_time, &latest, &unread, &mentions);
  return std::to_string(last_time) + "," + std::to_string(latest) + "," + std::to_string(unread) +
         "," + std::to_string(mentions);
}

// The saves and sent marks inside a caller's transaction keep their conversation rows in memory
// and write each once: whatever reads a row, inside the transaction or after it, finds what the
// same steps leave when each runs on its own.
TEST(StoreConversationBatch, RowsKeptInATransactionEndAsTheStepsOnTheirOwnLeaveThem) {
  const auto sending = [&](const std::string& target, int64_t time) {
    CSaveMessageArgs m = Incoming(target, "", time);
    m.direction = 0;
    m.sent_status = 10;
    return m;
  };
  // Each step saves or marks on one store; `ids` are the rows of that store's saves.
  using Step = std::function<void(CMessageStore&, std::vector<int64_t>&)>;
  const auto save = [](CSaveMessageArgs m) {
    return Step(
        [m](CMessageStore& s, std::vector<int64_t>& ids) { ids.push_back(s.SaveMessage(m)); });
  };
  const auto mark = [](size_t saved, int64_t time, std::string uid, std::string target) {
    return Step([=](CMessageStore& s, std::vector<int64_t>& ids) {
      ASSERT_TRUE(s.UpdateSentMessage(ids[saved], time, uid, target, 1));
    });
  };
  CSaveMessageArgs recall = Incoming("alice", "r1", 1000);
  recall.object_name = "KS:RcNtf";
  CSaveMessageArgs history = Incoming("alice", "h1", 10);
  history.history = true;
  history.mentioned = 1;
  CSaveMessageArgs kept = Incoming("alice", "", 100);
  kept.direction = 0;
  kept.keep_time = true;
  CSaveMessageArgs mentioned = Incoming("alice", "m1", 2300);
  mentioned.mentioned = 1;
  CSaveMessageArgs read = Incoming("bob", "b2", 2500);
  read.read_flag = 1;
  // Before the transaction: the conversations exist, two texts wait as sending.
  const std::vector<Step> before = {save(Incoming("alice", "a0", 900)),
                                    save(Incoming("bob", "b0", 950)), save(sending("alice", 960)),
                                    save(sending("alice", 970)), save(sending("bob", 980))};
  const std::vector<Step> steps = {
      save(Incoming("alice", "a1", 2000)),
      save(Incoming("bob", "b1", 2100)),
      mark(2, 2200, "S1", "alice"),
      save(Incoming("alice", "a2", 1500)),  // older than the latest
      save(recall),                         // an older recall notice keeps the latest message
      save(history),                        // an older history message changes nothing
      save(kept),                           // an older own message keeps the time
      save(mentioned),
      mark(3, 0, "", "alice"),  // failed: the conversation stays
      mark(4, 2400, "S2", "bob"),
      save(read),
      save(Incoming("carol", "c1", 50)),  // a row whose columns are NULL
  };
  for (const bool read_between : {false, true}) {
    SCOPED_TRACE(read_between ? "read after every step" : "read at the end");
    TempFolder alone_folder;
    TempFolder batched_folder;
    CMessageStore alone;
    CMessageStore batched;
    ASSERT_TRUE(alone.Open(alone_folder.path(), "key", "me"));
    ASSERT_TRUE(batched.Open(batched_folder.path(), "key", "me"));
    std::vector<int64_t> alone_ids;
    std::vector<int64_t> batched_ids;
    RawDb alone_db(alone_folder.file("storage"));
    RawDb batched_db(batched_folder.file("storage"));
    for (RawDb* db : {&alone_db, &batched_db}) {
      ASSERT_EQ(db->Exec("INSERT INTO KST_CONVERSATION(target_id,category_id,last_time,"
                         "latest_msgid,unread_count,mention_count) VALUES('carol',1,NULL,NULL,"
                         "NULL,NULL)"),
                "");
    }
    for (const Step& step : before) {
      step(alone, alone_ids);
      step(batched, batched_ids);
    }
    // Conversation writes of the transaction, counted on the store's own connection.
    int updates = 0;
    sqlite3_trace_v2(
        batched.HandleForTesting(), SQLITE_TRACE_STMT,
        [](unsigned, void* count, void* stmt, void*) {
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          if (sql != nullptr && std::string_view(sql).rfind("UPDATE KST_CONVERSATION", 0) == 0) {
            ++*static_cast<int*>(count);
          }
          return 0;
        },
        &updates);
    ASSERT_TRUE(batched.BeginTransaction());
    for (size_t i = 0; i < steps.size(); ++i) {
      steps[i](alone, alone_ids);
      steps[i](batched, batched_ids);
      if (!read_between) continue;
      for (const char* target : {"alice", "bob", "carol"}) {
        EXPECT_EQ(Counters(batched, target), Counters(alone, target)) << "step " << i << target;
      }
    }
    ASSERT_TRUE(batched.CommitTransaction());
    sqlite3_trace_v2(batched.HandleForTesting(), 0, nullptr, nullptr);
    EXPECT_EQ(batched_ids, alone_ids);
    EXPECT_EQ(ConversationRows(batched_db), ConversationRows(alone_db));
    // One write per conversation for the whole transaction when nothing reads in between.
    if (!read_between) {
      EXPECT_EQ(updates, 3);
    }
  }
}

TEST(StoreConversationBatch, RolledBackTransactionForgetsTheRowsItKept) {
  TempFolder folder;
  CMessageStore store;
  ASSERT_TRUE(store.Open(folder.path(), "key", "me"));
  CSaveMessageArgs m = Incoming("alice", "a1", 100);
  const int64_t first = store.SaveMessage(m);
  RawDb db(folder.file("storage"));
  const std::vector<std::string> before = ConversationRows(db);
  ASSERT_EQ(before, (std::vector<std::string>{"alice,1,100," + std::to_string(first) + ",1,0"}));

  ASSERT_TRUE(store.BeginTransaction());
  m.sent_time = 200;
  m.message_uid = "a2";
  ASSERT_GT(store.SaveMessage(m), 0);
  ASSERT_TRUE(store.SetConversationLatest(250, 77, "alice", 1));
  store.RollbackTransaction();
  EXPECT_EQ(ConversationRows(db), before);

  // The next save starts from the row as stored, not from what the undone one kept.
  m.sent_time = 300;
  m.message_uid = "a3";
  const int64_t third = store.SaveMessage(m);
  EXPECT_EQ(ConversationRows(db),
            (std::vector<std::string>{"alice,1,300," + std::to_string(third) + ",2,0"}));
}

// A sender reads a committed row's client sequence while another thread holds the store in an
// open transaction (waiting for it would never end here: that thread commits only after the
// read), and a row of the reader's own open transaction is found too.
TEST_F(StoreSave, MessageCuidIsReadBesideAnotherThreadsOpenTransaction) {
  CSaveMessageArgs sending = Incoming("alice", "", 100);
  sending.direction = 0;
  sending.sent_status = 10;
  sending.client_message_id = 4242;
  const int64_t row = store_.SaveMessage(sending);
  ASSERT_GT(row, 0);

  std::promise<void> holding, release;
  std::thread writer([&] {
    store_.BeginTransaction();
    CSaveMessageArgs other = sending;
    other.client_message_id = 4243;
    store_.SaveMessage(other);
    holding.set_value();
    release.get_future().wait();
    store_.CommitTransaction();
  });
  holding.get_future().wait();
  int64_t cuid = 0;
  store_.GetMessageCuid(row, &cuid);
  release.set_value();
  writer.join();
  EXPECT_EQ(cuid, 4242);

  ASSERT_TRUE(store_.BeginTransaction());
  sending.client_message_id = 77;
  const int64_t open_row = store_.SaveMessage(sending);
  int64_t own = 0;
  store_.GetMessageCuid(open_row, &own);
  EXPECT_TRUE(store_.CommitTransaction());
  EXPECT_EQ(own, 77);
  int64_t missing = -5;
  store_.GetMessageCuid(open_row + 1000, &missing);
  EXPECT_EQ(missing, -5);
}

// What the app saves just before sending it: an own text, sending, its time kept.
CSaveMessageArgs Sending(const std::string& target, int64_t client_message_id) {
  CSaveMessageArgs m;
  m.target_id = target;
  m.category = 1;
  m.object_name = "KS:TxtMsg";
  m.content = "{\"content\":\"on its way\"}";
  m.direction = 0;
  m.sent_status = 10;
  m.sent_time = 100;
  m.client_message_id = client_message_id;
  m.keep_time = true;
  return m;
}

// A sending row's client sequence is answered for as long as the row is stored: not once the row
// is deleted or its conversation cleared, and the same on a second look-up and after the file is
// reopened. Each case has a conversation of its own.
TEST_F(StoreSave, MessageCuidOfASendingRowFollowsTheStoredRow) {
  struct Case {
    const char* name;
    std::function<void(CMessageStore&, const std::string& target, int64_t row)> after_save;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"committed", [](CMessageStore&, const std::string&, int64_t) {}, true},
      {"deleted",
       [](CMessageStore& s, const std::string&, int64_t row) {
         EXPECT_TRUE(s.DeleteMessages(&row, 1));
       },
       false},
      {"conversation cleared",
       [](CMessageStore& s, const std::string& target, int64_t) {
         EXPECT_TRUE(s.ClearMessages(target, 1, false));
       },
       false},
      {"read before",
       [](CMessageStore& s, const std::string&, int64_t row) {
         int64_t first = 0;
         s.GetMessageCuid(row, &first);
         EXPECT_EQ(first, 1000 + row);
       },
       true},
      {"reopened",
       [this](CMessageStore& s, const std::string&, int64_t) {
         s.Close();
         ASSERT_TRUE(s.Open(folder_.path(), "key", "me"));
       },
       true},
  };
  int64_t row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = std::string("peer ") + c.name;
    ++row;
    ASSERT_EQ(store_.SaveMessage(Sending(target, 1000 + row)), row);
    c.after_save(store_, target, row);
    int64_t cuid = -5;
    store_.GetMessageCuid(row, &cuid);
    EXPECT_EQ(cuid, c.answered ? 1000 + row : -5);
  }
}

// Saves rolled back leave nothing to answer, also once later saves take their row ids again and
// commit: row 2 is answered with the later save's sequence and row 3, never committed, not at all.
TEST_F(StoreSave, MessageCuidOfARolledBackSaveIsNotAnswered) {
  ASSERT_EQ(store_.SaveMessage(Sending("peer", 51)), 1);
  ASSERT_TRUE(store_.BeginTransaction());
  ASSERT_EQ(store_.SaveMessage(Sending("peer", 52)), 2);
  ASSERT_EQ(store_.SaveMessage(Sending("peer", 53)), 3);
  store_.RollbackTransaction();
  ASSERT_EQ(store_.SaveMessage(Sending("other", 62)), 2);
  int64_t second = -5, third = -5;
  store_.GetMessageCuid(2, &second);
  store_.GetMessageCuid(3, &third);
  EXPECT_EQ(second, 62);
  EXPECT_EQ(third, -5);
}

TEST_F(StoreSave, SyncTimesOnlyMoveForward) {
  int64_t sync = -1, send = -1;
  ASSERT_TRUE(store_.GetSyncTime(&sync, &send));
  EXPECT_EQ(sync, -1);  // no row yet: outputs untouched

  EXPECT_TRUE(store_.SetSyncTime(500, true));
  EXPECT_FALSE(store_.SetSyncTime(500, true));  // equal: nothing written
  EXPECT_FALSE(store_.SetSyncTime(400, true));
  EXPECT_TRUE(store_.SetSyncTime(300, false));  // the sent side is separate
  EXPECT_TRUE(store_.SetSyncTime(1LL << 40, true));
  ASSERT_TRUE(store_.GetSyncTime(&sync, &send));
  EXPECT_EQ(sync, 1LL << 40);
  EXPECT_EQ(send, 300);

  ASSERT_TRUE(store_.ClearSyncTimes());
  EXPECT_TRUE(store_.SetSyncTime(1, false));
}

TEST_F(StoreSave, SyncTimesThatCannotBeReadAreAFailureNotAnEmptyRow) {
  ASSERT_TRUE(store_.SetSyncTime(500, true));
  ASSERT_TRUE(store_.SetSyncTime(300, false));
  int64_t sync = 7, send = 7;
  {
    StepsInterrupted interrupted(store_.HandleForTesting());
    EXPECT_FALSE(store_.GetSyncTime(&sync, &send));
  }
  EXPECT_EQ(sync, 7);
  EXPECT_EQ(send, 7);
  ASSERT_TRUE(store_.GetSyncTime(&sync, &send));
  EXPECT_EQ(sync, 500);
  EXPECT_EQ(send, 300);
}

// A save whose duplicate check cannot run is refused: stored anyway, a copy already stored
// under the same uid or client message id would be there twice.
TEST_F(StoreSave, SaveWhoseDuplicateCheckCannotRunIsRefused) {
  CSaveMessageArgs pushed = Incoming("alice", "dup", 100);
  CSaveMessageArgs own = Incoming("alice", "", 100);
  own.direction = 0;
  own.sent_status = 10;
  own.client_message_id = 77;
  struct Case {
    const char* what;
    CSaveMessageArgs args;
  };
  const Case cases[] = {{"same uid", pushed}, {"same client message id", own}};
  for (const Case& c : cases) {
    ASSERT_GT(store_.SaveMessage(c.args), 0) << c.what;
    const long long stored = db_.Int("SELECT COUNT(*) FROM KST_MESSAGE");
    {
      ReadDenied denied(store_.HandleForTesting(), "KST_MESSAGE", "extra_column5");
      EXPECT_EQ(store_.SaveMessage(c.args), -1) << c.what;
    }
    EXPECT_EQ(db_.Int("SELECT COUNT(*) FROM KST_MESSAGE"), stored) << c.what;
  }
}

// The counts are written back as absolute values; a failed read must not restart them at 0.
TEST_F(StoreSave, ConversationWhoseCountersCannotBeReadKeepsThem) {
  int64_t latest = 0;
  for (int i = 1; i <= 3; ++i) {
    latest = store_.SaveMessage(Incoming("alice", "a" + std::to_string(i), 100 * i));
  }
  const std::string before = Conversation("alice");
  ASSERT_EQ(before, "300," + std::to_string(latest) + ",3,0");
  {
    ReadDenied denied(store_.HandleForTesting(), "KST_CONVERSATION", "unread_count");
    EXPECT_FALSE(
        store_.UpdateConversationLatest("alice", 1, 900, "KS:TxtMsg", latest, 1, 0, false, false));
    // The message itself is stored; only its conversation upkeep failed.
    EXPECT_GT(store_.SaveMessage(Incoming("alice", "a4", 400)), 0);
  }
  EXPECT_EQ(Conversation("alice"), before);
}

TEST_F(StoreSave, ExistingUidsThatCannotBeLookedUpAreAFailure) {
  ASSERT_GT(store_.SaveMessage(Incoming("alice", "x1", 100)), 0);
  std::vector<std::string> existing;
  {
    StepsInterrupted interrupted(store_.HandleForTesting());
    EXPECT_FALSE(store_.GetExistingUids({"x1", "x2"}, &existing));
  }
  EXPECT_TRUE(existing.empty());
  ASSERT_TRUE(store_.GetExistingUids({"x1", "x2"}, &existing));
  EXPECT_EQ(existing, std::vector<std::string>{"x1"});
}

TEST_F(StoreSave, SyncBatchHelpers) {
  std::vector<CMessageInfo> batch(4);
  for (int i = 0; i < 4; ++i) {
    CMessageInfo& r = batch[i];
    r.target_id = "g1";
    r.category = 3;
    r.sender_id = "peer";
    r.object_name = "KS:TxtMsg";
    r.content = "{}";
    r.message_uid = "b" + std::to_string(i);
    r.incoming = true;
    r.sent_status = 30;
    r.sent_time = 100 * (i + 1);
    r.counted = i % 2;
    r.persisted = true;
    r.message_id = -1;
    r.client_sequence = 10 + i;
  }
  batch[2].persisted = false;
  batch[3].message_id = 55;  // already stored: left alone

  ASSERT_TRUE(store_.SaveMessages(batch));
  EXPECT_GT(batch[0].message_id, 0);
  EXPECT_EQ(batch[1].message_id, batch[0].message_id + 1);
  EXPECT_EQ(batch[2].message_id, 0);
  EXPECT_EQ(batch[3].message_id, 55);
  EXPECT_EQ(Row(batch[0].message_id, "extra_column1||','||msg_cuid"), "1,10");
  EXPECT_EQ(Row(batch[1].message_id, "extra_column1||','||msg_cuid"), "0,11");

  std::vector<std::string> existing;
  ASSERT_TRUE(store_.GetExistingUids({"b0", "zz", "b1", "b2"}, &existing));
  EXPECT_EQ(existing, (std::vector<std::string>{"b0", "b1"}));

  // An own message sent from this device, still without a uid, found by its client id.
  CSaveMessageArgs own = Incoming("alice", "", 100);
  own.direction = 0;
  own.sent_status = 10;
  own.client_message_id = 900;
  own.keep_time = true;
  const int64_t own_id = store_.SaveMessage(own);
  std::vector<CSentMessageLookup> lookups(2);
  lookups[0] = {1, 0, "alice", "me", "", "SYNCED", 777, 900};
  lookups[1] = {1, 0, "alice", "me", "", "OTHER", 778, 901};
  EXPECT_TRUE(store_.FindSentMessagesByCuid(lookups));
  EXPECT_EQ(lookups[0].row_id, own_id);
  EXPECT_EQ(lookups[1].row_id, 0);
  ASSERT_TRUE(store_.MarkFoundMessagesSent(lookups));
  EXPECT_EQ(Row(own_id, "send_status||','||extra_column5||','||send_time"), "30,SYNCED,777");

  // Group history older than the first counted message goes once the limit is reached.
  ASSERT_TRUE(store_.TrimGroupMessages({{"g1", {2, 200}}}, 3));
  EXPECT_EQ(db_.Int("SELECT COUNT(*) FROM KST_MESSAGE WHERE target_id='g1'"), 2);
  ASSERT_TRUE(store_.TrimGroupMessages({{"g1", {3, 200}}}, 3));
  EXPECT_EQ(db_.Column("SELECT extra_column5 FROM KST_MESSAGE WHERE target_id='g1' ORDER BY id"),
            std::vector<std::string>{"b1"});
}

TEST_F(StoreSave, GroupTrimThatCannotDeleteReportsFailure) {
  CSaveMessageArgs m = Incoming("g1", "t1", 100);
  m.category = 3;
  ASSERT_GT(store_.SaveMessage(m), 0);
  ASSERT_EQ(db_.Exec("CREATE TRIGGER keep BEFORE DELETE ON KST_MESSAGE BEGIN SELECT "
                     "RAISE(ABORT,'kept'); END"),
            "");
  EXPECT_FALSE(store_.TrimGroupMessages({{"g1", {3, 200}}}, 3));
  EXPECT_EQ(db_.Int("SELECT COUNT(*) FROM KST_MESSAGE WHERE target_id='g1'"), 1);
}

TEST_F(StoreSave, LatestSentCuidSeedsTheUidGenerator) {
  CSaveMessageArgs sent = Incoming("alice", "x1", 100);
  sent.direction = 0;
  sent.client_message_id = 4242;
  sent.keep_time = true;
  ASSERT_GT(store_.SaveMessage(sent), 0);
  sent.message_uid = "x2";
  sent.sent_time = 50;
  sent.client_message_id = 1;
  ASSERT_GT(store_.SaveMessage(sent), 0);
  int64_t counter = 0;
  store_.GetLatestSentCuid("alice", 1, &counter);
  EXPECT_EQ(counter, 4242);
  int64_t untouched = 9;
  store_.GetLatestSentCuid("nobody", 1, &untouched);
  EXPECT_EQ(untouched, 9);
}

}  // namespace
}  // namespace KeshCloud
