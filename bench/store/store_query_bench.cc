// The store's reads and deletes on a file of 1,000,000 messages in 10,000 conversations, each
// beside the same statements run through raw SQLite in the same binary and filling the same
// records, so the ratio is the store's own cost: a 20-message history page, the conversation
// list, the total unread count, a keyword search and deleting 1,000 messages with the repair of
// their conversations. Prints each ratio (target <= 1.5) and whether the history page and the
// unread total reach their rows through an index.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_util.h"

namespace {

using KeshCloud::CConversationInfo;
using KeshCloud::CMessageInfo;
using KeshCloud::CMessageStore;

// Each benchmark draws on one lazily built Fixture, which holds the store and a raw SQLite
// connection to the same file. Run, or the loop of a delete benchmark, times the operation with
// its own steady clock, and Record leaves the mean in g_ns under a name such as "list" or "raw
// list". After the benchmarks have finished, main pairs those names into ratios and asks UsesIndex
// about two of the raw query texts. The reads are registered before the deletes, because a delete
// changes the file for whatever runs after it.
constexpr int kMessages = 1000000;
constexpr int kConversations = 10000;
constexpr int kPage = 20;
constexpr int kDeleteBatch = 1000;

// ---------------------------------------------------------------------------------------------
// The shared fixture: one file, the store and a raw connection on it.

struct Fixture {
  // The store opens first because this code creates no tables itself: Fill inserts into the ones
  // that exist once Open has succeeded. If Open fails, ok stays false and db stays null, and Run
  // checks ok before it calls a body.
  Fixture() {
    // mkdtemp replaces the X characters in place, so the path has to sit in a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vl_qbench_XXXXXX").string();
    folder = mkdtemp(pattern.data());
    folder += "/";
    ok = store.Open(folder, "bench", "me");
    if (!ok) return;
    sqlite3_open((folder + "storage").c_str(), &db);
    // These run before Fill because SQLite does not change journal_mode to WAL, or change
    // synchronous, inside an open transaction. Apart from WAL mode, which the file remembers, they
    // apply to this connection only. secure_delete matters for the delete figures, as it
    // overwrites removed content with zeros.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA mmap_size=20971520",
                               "PRAGMA temp_store=2", "PRAGMA synchronous=NORMAL",
                               "PRAGMA secure_delete=ON", "PRAGMA wal_autocheckpoint=5000"}) {
      sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
    }
    Fill();
  }
  ~Fixture() {
    store.Close();
    sqlite3_close(db);
    std::filesystem::remove_all(folder);
  }

  // Writes the messages first and then derives the conversation rows from them in the same
  // transaction, so counts and latest ids agree with the messages. One transaction also avoids a
  // commit for each of the million inserts.
  void Fill() {
    std::printf("building %d messages in %d conversations...\n", kMessages, kConversations);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO KST_MESSAGE(target_id,category_id,clazz_name,sender_id,"
                       "content,message_direction,read_status,send_status,receive_time,send_time,"
                       "extra_column1,extra_column3,extra_column5,extra_column6) "
                       "VALUES(?,?,'KS:TxtMsg',?,?,1,0,30,?,?,?,?,?,?)",
                       -1, &insert, nullptr);
    // The fixed seed gives the same messages on every run. Adding, removing or reordering a
    // random() call below changes all the data that follows it.
    std::mt19937 random(11);
    for (int i = 0; i < kMessages; ++i) {
      const int c = static_cast<int>(random() % kConversations);
      const std::string target = "peer" + std::to_string(c);
      const std::string words =
          "message number " + std::to_string(i) + " about topic " + std::to_string(random() % 1000);
      const std::string content = "{\"content\":\"" + words + "\"}";
      const std::string uid = "UID" + std::to_string(i);
      // A statement that has been stepped must be reset before it takes new bindings; on the first
      // pass the reset has no effect.
      sqlite3_reset(insert);
      sqlite3_bind_text(insert, 1, target.c_str(), -1, SQLITE_TRANSIENT);
      // The category depends only on c, so a target never spans two categories. The test for 50
      // comes first: 350 divides by both 50 and 7 and gets 5, while 14 gets 3 and 15 gets 1.
      sqlite3_bind_int(insert, 2, c % 50 == 0 ? 5 : c % 7 == 0 ? 3 : 1);
      sqlite3_bind_text(insert, 3, target.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, content.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 5, 1767225600000 + i);
      // Three messages in a row share a send time: i = 3, 4 and 5 all add 1. Ordering by send_time
      // alone would leave ties, which is why the queries also order by id.
      sqlite3_bind_int64(insert, 6, 1767225600000 + i / 3);
      // About one message in four gets 0, which counts as unread in the conversation sums below.
      sqlite3_bind_int(insert, 7, random() % 4 == 0 ? 0 : 1);
      sqlite3_bind_int(insert, 8, random() % 40 == 0 ? 1 : 0);
      sqlite3_bind_text(insert, 9, uid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 10, words.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    // A message with extra_column1 = 0 and extra_column3 = 1 adds one to both counts; with
    // extra_column1 = 1 it adds nothing to either. MAX(id) is also the newest by send time, since
    // send times never fall as ids grow. Targets ending in 3, such as peer13, are put on top.
    sqlite3_exec(db,
                 "INSERT INTO KST_CONVERSATION(target_id,category_id,last_time,latest_msgid,"
                 "unread_count,mention_count,is_top) SELECT target_id,category_id,MAX(send_time),"
                 "MAX(id),SUM(1-extra_column1),SUM(extra_column3*(1-extra_column1)),"
                 "CASE WHEN target_id LIKE '%3' THEN 1 ELSE 0 END FROM KST_MESSAGE GROUP BY "
                 "target_id,category_id",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Moves the whole write-ahead log into the database file and empties it, so the reads that
    // follow do not have to look up pages in a huge log. It has to come after COMMIT, as a
    // checkpoint cannot run inside the transaction.
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }

  // Message ids of the file in a random order, handed out in batches of kDeleteBatch.
  std::vector<int64_t> NextDeleteBatch() {
    // Built on the first call, relying on the inserts having received ids 1 to kMessages in a new
    // file. The fixed seed repeats the same order on every run.
    if (delete_order.empty()) {
      for (int64_t id = 1; id <= kMessages; ++id) delete_order.push_back(id);
      std::shuffle(delete_order.begin(), delete_order.end(), std::mt19937(5));
    }
    // Needs kDeleteBatch ids still unused; there is no wrap to the start. The list holds 1,000
    // batches, and the two delete benchmarks take 40 each per run, 80,000 ids in all. Because they
    // share next_delete, neither is handed an id the other has already removed.
    std::vector<int64_t> batch(delete_order.begin() + next_delete,
                               delete_order.begin() + next_delete + kDeleteBatch);
    next_delete += kDeleteBatch;
    return batch;
  }

  std::string folder;
  bool ok = false;
  CMessageStore store;
  sqlite3* db = nullptr;
  std::vector<int64_t> delete_order;
  size_t next_delete = 0;
};

// The first caller pays for building the file, which is why Run and the delete benchmarks call
// this before their timed loops. Later callers get the same object, including the rows already
// deleted from it.
Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// A raw counterpart must be stored under "raw " plus the store's name, since main builds its
// lookup key that way.
std::map<std::string, double> g_ns;  // name -> ns per operation

// The library may call a benchmark function several times while it settles on an iteration count.
// Each call overwrites the entry, so the last run is the one main reports.
void Record(benchmark::State& state, const std::string& name, double total_ns) {
  g_ns[name] = total_ns / static_cast<double>(state.iterations());
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

std::string Text(sqlite3_stmt* s, int column) {
  // The text is fetched before its length, so that sqlite3_column_bytes reports the size of the
  // UTF-8 form. Passing that length keeps any embedded zero bytes, and a NULL column becomes an
  // empty string.
  const unsigned char* text = sqlite3_column_text(s, column);
  return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(s, column))
              : std::string();
}

// ---------------------------------------------------------------------------------------------
// Raw equivalents: the store's statements, prepared, bound and read directly.

constexpr char kRawHistory[] =
    "SELECT id,content,message_direction,read_status,receive_time,send_time,clazz_name,"
    "send_status,sender_id,extra_content,extra_column5,extra_column4,delete_time FROM KST_MESSAGE "
    "WHERE target_id=? AND category_id=? AND send_time<? ORDER BY send_time DESC,id DESC LIMIT ?";

// Prepares and finalizes on each call, so the raw time includes compiling the SQL. The column
// numbers below follow the order of the SELECT list in kRawHistory and must change with it.
void RawHistory(sqlite3* db, const std::string& target, std::vector<CMessageInfo>* out) {
  out->clear();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, kRawHistory, -1, &s, nullptr);
  sqlite3_bind_text(s, 1, target.c_str(), -1, SQLITE_TRANSIENT);
  // Category 1 is fixed here, so a target that Fill placed in category 3 or 5 gives an empty page;
  // peer0, the target for i = 0, is one of these.
  sqlite3_bind_int(s, 2, 1);
  // The query wants send_time strictly below this bound, so the largest value starts the page at
  // the newest message.
  sqlite3_bind_int64(s, 3, INT64_MAX);
  sqlite3_bind_int(s, 4, kPage);
  while (sqlite3_step(s) == SQLITE_ROW) {
    CMessageInfo& r = out->emplace_back();
    r.target_id = target;
    r.category = 1;
    r.message_id = sqlite3_column_int64(s, 0);
    // Calling the same helper library here counts the trimming as part of the raw cost instead of
    // leaving the raw side with less work per record.
    r.content = KeshCloud::TrimAfterLastBrace(Text(s, 1));
    r.incoming = sqlite3_column_int(s, 2) != 0;
    r.received_status = sqlite3_column_int(s, 3);
    r.received_time = sqlite3_column_int64(s, 4);
    r.sent_time = sqlite3_column_int64(s, 5);
    r.object_name = Text(s, 6);
    r.sent_status = sqlite3_column_int(s, 7);
    r.sender_id = Text(s, 8);
    r.extra = Text(s, 9);
    r.message_uid = Text(s, 10);
    r.read_receipt_info = Text(s, 11);
    r.destruct_time = sqlite3_column_int64(s, 12);
  }
  sqlite3_finalize(s);
}

// The activity value is the later of top_time and the latest message's send time, with last_time
// standing in when latest_msgid is -1. With no top_time, a latest message sent at 500 gives 500;
// with latest_msgid -1 and last_time 300 the result is 300. The LEFT JOIN keeps conversations that
// have no matching message.
constexpr char kRawList[] =
    "SELECT c.target_id,c.category_id,c.conversation_title,c.draft_message,c.is_top,c.last_time,"
    "c.extra_column5,c.extra_column1,c.unread_count,c.mention_count,c.block_status,"
    "c.latest_msgid,MAX(IFNULL(c.top_time,0),CASE WHEN c.latest_msgid=-1 THEN "
    "IFNULL(c.last_time,0) ELSE IFNULL(m.send_time,0) END) AS activity,m.content,m.clazz_name,"
    "m.sender_id,m.message_direction,m.read_status,m.send_status,m.receive_time,m.extra_column5,"
    "m.extra_column4,m.delete_time FROM KST_CONVERSATION c LEFT JOIN KST_MESSAGE m ON "
    "m.id=c.latest_msgid AND m.target_id=c.target_id AND m.category_id=c.category_id WHERE 1 "
    "ORDER BY c.is_top DESC,activity DESC,c.target_id,c.category_id";

// Reads every conversation, as the query has no limit. Where the join found no message, the m
// columns are NULL and arrive as empty strings and zeros.
void RawList(sqlite3* db, std::vector<CConversationInfo>* out) {
  out->clear();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, kRawList, -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    CConversationInfo& c = out->emplace_back();
    c.target_id = Text(s, 0);
    c.category = sqlite3_column_int(s, 1);
    c.title = Text(s, 2);
    c.draft = Text(s, 3);
    c.top = sqlite3_column_int(s, 4);
    c.last_time = sqlite3_column_int64(s, 5);
    c.extra = Text(s, 6);
    c.mark = sqlite3_column_int(s, 7);
    c.unread_count = sqlite3_column_int(s, 8);
    c.mention_count = sqlite3_column_int(s, 9);
    c.block_status = sqlite3_column_int(s, 10);
    c.latest.message_id = sqlite3_column_int64(s, 11);
    // Column 12 is the computed activity, not the message's own send_time, so a later top_time
    // shows up here.
    c.latest.sent_time = sqlite3_column_int64(s, 12);
    c.latest.content = KeshCloud::TrimAfterLastBrace(Text(s, 13));
    c.latest.object_name = Text(s, 14);
    c.latest.sender_id = Text(s, 15);
    c.latest.incoming = sqlite3_column_int(s, 16) != 0;
    c.latest.received_status = sqlite3_column_int(s, 17);
    c.latest.sent_status = sqlite3_column_int(s, 18);
    c.latest.received_time = sqlite3_column_int64(s, 19);
    c.latest.message_uid = Text(s, 20);
    c.latest.read_receipt_info = Text(s, 21);
    c.latest.destruct_time = sqlite3_column_int64(s, 22);
  }
  sqlite3_finalize(s);
}

// Rows with a zero count would not change the sum; the condition only narrows what must be read.
// Category 5 is left out, which in this file means the 200 conversations whose number divides by
// 50. IFNULL turns the sum over no rows into 0.
constexpr char kRawTotalUnread[] =
    "SELECT IFNULL(SUM(unread_count),0) FROM KST_CONVERSATION WHERE unread_count>0 AND "
    "category_id!=5";

int RawTotalUnread(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, kRawTotalUnread, -1, &s, nullptr);
  // An aggregate without GROUP BY yields one row even for an empty table, so -1 means the
  // statement failed, not that nothing is unread.
  int total = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
  sqlite3_finalize(s);
  return total;
}

constexpr char kRawSearch[] =
    "SELECT id,message_direction,read_status,receive_time,send_time,clazz_name,content,"
    "send_status,sender_id,extra_content,extra_column5,extra_column4,delete_time FROM KST_MESSAGE "
    "WHERE target_id=? AND category_id=? AND send_time<? AND extra_column6 LIKE ? ESCAPE '/' "
    "ORDER BY send_time DESC,id DESC LIMIT ?";

void RawSearch(sqlite3* db, const std::string& target, const std::string& keyword,
               std::vector<CMessageInfo>* out) {
  out->clear();
  // The keyword is escaped before the wildcards go on, so only the outer percent signs act as
  // wildcards. The escape character in kRawSearch has to match the one EscapeLike writes.
  std::string pattern = "%";
  pattern += KeshCloud::EscapeLike(keyword, nullptr);
  pattern += '%';
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, kRawSearch, -1, &s, nullptr);
  sqlite3_bind_text(s, 1, target.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 2, 1);
  sqlite3_bind_int64(s, 3, INT64_MAX);
  sqlite3_bind_text(s, 4, pattern.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 5, kPage);
  // The leading wildcard means the text of each candidate row is tested. "topic 1" matches topics
  // 1, 10 to 19 and 100 to 199, 111 of 1,000, so a conversation of about 100 messages yields
  // around 11 hits, and the search usually reads it to the end without filling a page of 20.
  while (sqlite3_step(s) == SQLITE_ROW) {
    CMessageInfo& r = out->emplace_back();
    r.target_id = target;
    r.category = 1;
    r.message_id = sqlite3_column_int64(s, 0);
    r.incoming = sqlite3_column_int(s, 1) != 0;
    r.received_status = sqlite3_column_int(s, 2);
    r.received_time = sqlite3_column_int64(s, 3);
    r.sent_time = sqlite3_column_int64(s, 4);
    r.object_name = Text(s, 5);
    r.content = KeshCloud::TrimAfterLastBrace(Text(s, 6));
    r.sent_status = sqlite3_column_int(s, 7);
    r.sender_id = Text(s, 8);
    r.extra = Text(s, 9);
    r.message_uid = Text(s, 10);
    r.read_receipt_info = Text(s, 11);
    r.destruct_time = sqlite3_column_int64(s, 12);
  }
  sqlite3_finalize(s);
}

// The same work as the store's delete: sum the unread rows per conversation, find the
// conversations whose latest message goes, delete, lower the counts, repair the latest messages,
// all in one transaction.
void RawDelete(sqlite3* db, const std::vector<int64_t>& ids) {
  // The ids travel as one JSON array, such as [5,9], bound to a single parameter that json_each
  // expands into rows. The SQL text therefore stays the same for any number of ids.
  std::string json = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) json += ',';
    json += std::to_string(ids[i]);
  }
  json += "]";
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    return s;
  };
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  // Keyed by target and category, with the unread count first and the mention count second. It
  // must be filled before the DELETE, while the rows can still be read.
  std::map<std::pair<std::string, int>, std::pair<int, int>> unread;
  sqlite3_stmt* s = prepare(
      "SELECT target_id,category_id,extra_column1,extra_column3 FROM KST_MESSAGE WHERE id IN "
      "(SELECT value FROM json_each(?))");
  sqlite3_bind_text(s, 1, json.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(s) == SQLITE_ROW) {
    // A message that is read and has no mention changes neither count, so it creates no entry.
    if (sqlite3_column_int(s, 2) != 0 && sqlite3_column_int(s, 3) == 0) continue;
    auto& e = unread[{Text(s, 0), sqlite3_column_int(s, 1)}];
    e.first += sqlite3_column_int(s, 2) == 0 ? 1 : 0;
    e.second += sqlite3_column_int(s, 3);
  }
  sqlite3_finalize(s);
  std::vector<std::pair<std::string, int>> latest;
  // This also has to run before the DELETE, because the join finds a conversation through the
  // message row its latest_msgid points at.
  s = prepare(
      "SELECT DISTINCT c.target_id,c.category_id FROM KST_MESSAGE m JOIN KST_CONVERSATION c ON "
      "c.target_id=m.target_id AND c.category_id=m.category_id AND c.latest_msgid=m.id WHERE m.id "
      "IN (SELECT value FROM json_each(?)) ORDER BY c.target_id,c.category_id");
  sqlite3_bind_text(s, 1, json.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(s) == SQLITE_ROW) latest.emplace_back(Text(s, 0), sqlite3_column_int(s, 1));
  sqlite3_finalize(s);
  s = prepare("DELETE FROM KST_MESSAGE WHERE id IN (SELECT value FROM json_each(?))");
  sqlite3_bind_text(s, 1, json.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(s);
  sqlite3_finalize(s);
  // MAX(...,0) stops a stored count that is lower than the number removed from going negative: 2
  // unread minus 3 gives 0.
  s = prepare(
      "UPDATE KST_CONVERSATION SET unread_count=MAX(unread_count-?,0),"
      "mention_count=MAX(mention_count-?,0) WHERE target_id=? AND category_id=?");
  for (const auto& [key, counts] : unread) {
    // An entry that came only from read messages with a mention has no unread rows, and its
    // conversation is left as it is.
    if (counts.first == 0) continue;
    sqlite3_reset(s);
    sqlite3_bind_int(s, 1, counts.first);
    sqlite3_bind_int(s, 2, counts.second);
    sqlite3_bind_text(s, 3, key.first.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 4, key.second);
    sqlite3_step(s);
  }
  sqlite3_finalize(s);
  // Run after the DELETE, so the newest row found is one that survived. Its ordering matches
  // kRawHistory, so the repaired latest message is also the first row of the history page.
  sqlite3_stmt* newest = prepare(
      "SELECT id,send_time FROM KST_MESSAGE WHERE target_id=? AND category_id=? ORDER BY "
      "send_time DESC,id DESC LIMIT 1");
  sqlite3_stmt* set = prepare(
      "UPDATE KST_CONVERSATION SET latest_msgid=?,last_time=? WHERE target_id=? AND "
      "category_id=?");
  for (const auto& [target, category] : latest) {
    sqlite3_reset(newest);
    sqlite3_bind_text(newest, 1, target.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(newest, 2, category);
    // These values stay when the conversation has no messages left. The -1 is the marker kRawList
    // tests for, which makes it fall back to last_time, here 0.
    int64_t id = -1;
    int64_t time = 0;
    if (sqlite3_step(newest) == SQLITE_ROW) {
      id = sqlite3_column_int64(newest, 0);
      time = sqlite3_column_int64(newest, 1);
    }
    sqlite3_reset(set);
    sqlite3_bind_int64(set, 1, id);
    sqlite3_bind_int64(set, 2, time);
    sqlite3_bind_text(set, 3, target.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(set, 4, category);
    sqlite3_step(set);
  }
  sqlite3_finalize(newest);
  sqlite3_finalize(set);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Benchmarks, in store/raw pairs.

std::string Target(int i) { return "peer" + std::to_string((i * 7919) % kConversations); }

template <typename Body>
void Run(benchmark::State& state, const std::string& name, Body body) {
  Fixture& f = Shared();
  // Returning before Record leaves the name out of g_ns, and main then prints no ratio for it.
  if (!f.ok) {
    state.SkipWithError("store did not open");
    return;
  }
  double total = 0;
  int i = 0;
  for (auto _ : state) {
    // Timed separately from the library's own clock, because main needs figures it can look up by
    // name once the library has finished.
    const auto start = std::chrono::steady_clock::now();
    body(f, i++);
    total += Since(start);
  }
  Record(state, name, total);
}

void BM_StoreHistoryPage(benchmark::State& state) {
  // Declared outside the body so that the vector's storage can be reused from one iteration to the
  // next; the raw version does the same.
  std::vector<CMessageInfo> records;
  Run(state, "history", [&](Fixture& f, int i) {
    f.store.GetHistoryMessages(Target(i), 1, {}, 0, kPage, &records, true);
    benchmark::DoNotOptimize(records.data());
  });
}
void BM_RawHistoryPage(benchmark::State& state) {
  std::vector<CMessageInfo> records;
  Run(state, "raw history", [&](Fixture& f, int i) {
    RawHistory(f.db, Target(i), &records);
    benchmark::DoNotOptimize(records.data());
  });
}
void BM_StoreConversationList(benchmark::State& state) {
  std::vector<CConversationInfo> list;
  Run(state, "list", [&](Fixture& f, int) {
    f.store.GetConversationList({}, &list, false, false);
    benchmark::DoNotOptimize(list.data());
  });
}
void BM_RawConversationList(benchmark::State& state) {
  std::vector<CConversationInfo> list;
  Run(state, "raw list", [&](Fixture& f, int) {
    RawList(f.db, &list);
    benchmark::DoNotOptimize(list.data());
  });
}
void BM_StoreTotalUnread(benchmark::State& state) {
  Run(state, "unread",
      [&](Fixture& f, int) { benchmark::DoNotOptimize(f.store.GetTotalUnreadCount()); });
}
void BM_RawTotalUnread(benchmark::State& state) {
  Run(state, "raw unread",
      [&](Fixture& f, int) { benchmark::DoNotOptimize(RawTotalUnread(f.db)); });
}
void BM_StoreSearch(benchmark::State& state) {
  std::vector<CMessageInfo> records;
  Run(state, "search", [&](Fixture& f, int i) {
    f.store.SearchMessages(Target(i), 1, "topic 1", 0, kPage, &records, nullptr);
    benchmark::DoNotOptimize(records.data());
  });
}
void BM_RawSearch(benchmark::State& state) {
  std::vector<CMessageInfo> records;
  Run(state, "raw search", [&](Fixture& f, int i) {
    RawSearch(f.db, Target(i), "topic 1", &records);
    benchmark::DoNotOptimize(records.data());
  });
}
void BM_StoreDelete1000(benchmark::State& state) {
  Fixture& f = Shared();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Copying the batch, and shuffling the ids on the first call, happens while the library's
    // timer is paused and before start is taken, so neither figure includes it.
    std::vector<int64_t> batch = f.NextDeleteBatch();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!f.store.DeleteMessages(batch.data(), kDeleteBatch)) state.SkipWithError("delete failed");
    total += Since(start);
  }
  Record(state, "delete", total);
}
void BM_RawDelete1000(benchmark::State& state) {
  Fixture& f = Shared();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<int64_t> batch = f.NextDeleteBatch();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    RawDelete(f.db, batch);
    total += Since(start);
  }
  Record(state, "raw delete", total);
}

// The library runs benchmarks in registration order by default, so the reads see the full million
// messages as long as the deletes stay last.
BENCHMARK(BM_StoreHistoryPage)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RawHistoryPage)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_StoreConversationList)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawConversationList)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StoreTotalUnread)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RawTotalUnread)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_StoreSearch)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RawSearch)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
// Alternating store and raw batches from one shuffled id list keeps the two on equal footing.
BENCHMARK(BM_StoreDelete1000)->Unit(benchmark::kMillisecond)->Iterations(40);
// A fixed count bounds what is removed: 40 batches of 1,000 ids. With a minimum time instead, the
// number of batches drawn from the id list would depend on the machine's speed.
BENCHMARK(BM_RawDelete1000)->Unit(benchmark::kMillisecond)->Iterations(40);

// Whether the plan of `sql` reaches its rows through an index (and not by a plain table scan).
bool UsesIndex(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  // EXPLAIN QUERY PLAN describes the plan without running the query, so the parameters can stay
  // unbound. Column 3 of each row holds the readable description.
  sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &s, nullptr);
  bool index = false;
  bool table_scan = false;
  while (sqlite3_step(s) == SQLITE_ROW) {
    const std::string detail = Text(s, 3);
    if (detail.find("INDEX") != std::string::npos) index = true;
    // A row such as "SCAN t USING INDEX i" walks an index and is accepted, while "SCAN t" alone is
    // a table scan. One such scan anywhere in the plan makes the answer false, even if another
    // step uses an index.
    if (detail.find("SCAN") != std::string::npos && detail.find("INDEX") == std::string::npos) {
      table_scan = true;
    }
  }
  sqlite3_finalize(s);
  return index && !table_scan;
}

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the flags it knows from argv, so whatever is left over is reported as a
  // mistake and ends the program before the costly file is built.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nstore / raw SQLite (target <= 1.5):\n");
  for (const char* name : {"history", "list", "unread", "search", "delete"}) {
    // A benchmark that was filtered out or skipped has no entry, and operator[] then gives 0, so
    // the check below drops the whole row and avoids dividing by zero.
    const double store = g_ns[name];
    const double raw = g_ns[std::string("raw ") + name];
    if (store > 0 && raw > 0) {
      // Times are kept in nanoseconds and printed in microseconds. A store time of 120 against a
      // raw 100 prints 1.20, while 160 prints 1.60 and is marked as over target.
      std::printf("  %-8s store %12.1f us  raw %12.1f us  ratio %.2f%s\n", name, store / 1e3,
                  raw / 1e3, store / raw, store / raw <= 1.5 ? "" : "  OVER TARGET");
    }
  }
  // If the filter left no benchmark to run, this call is the one that builds the file. The plans
  // are examined after the deletes, on the same raw connection the benchmarks used.
  if (Shared().ok) {
    std::printf("history page uses an index: %s\n",
                UsesIndex(Shared().db, kRawHistory) ? "yes" : "NO");
    std::printf("total unread uses an index: %s\n",
                UsesIndex(Shared().db, kRawTotalUnread) ? "yes" : "NO");
  }
  return 0;
}
