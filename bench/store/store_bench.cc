// Saving a sync batch of 500 messages through the store (one transaction, one prepared insert
// reset per row) beside raw SQLite inserting the same rows into the same schema; one
// SaveMessage of a received text that carries its sender's client id (its uid and client id
// look-ups, the insert and the conversation's counters) beside raw SQLite writing what that save
// writes: BEGIN; the message INSERT; the conversation's counter UPDATE; COMMIT, with both
// statements kept prepared; and the received text's save in a conversation of 100,000 messages
// beside the same in one of 1,000, as the engine saves a pushed batch. Prints each ratio (and,
// for reference, the save against the bare insert), and checks afterwards that every message
// was stored once and counted unread once.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/paired_ratio.h"
#include "messaging/engine/store/message_store.h"

namespace {

constexpr int kBatch = 500;
// One save against BEGIN; INSERT; COMMIT, in the thread's CPU time: the waits for the disk are
// the same on both sides and, on a busy machine, larger than either.
constexpr double kSingleSaveGoal = 1.2;

constexpr char kInsert[] =
    "INSERT INTO KST_MESSAGE(target_id,category_id,clazz_name,sender_id,content,message_direction,"
    "read_status,send_status,receive_time,send_time,extra_column1,extra_column5,extra_column3,"
    "extra_column6,source,msg_cuid) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vl_bench_XXXXXX").string();
    path = mkdtemp(pattern.data());
    path += "/";
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string path;
};

std::vector<KeshCloud::CMessageInfo> MakeBatch(int64_t* next) {
  std::vector<KeshCloud::CMessageInfo> batch(kBatch);
  for (KeshCloud::CMessageInfo& r : batch) {
    const int64_t n = (*next)++;
    r.target_id = "peer" + std::to_string(n % 20);
    r.sender_id = r.target_id;
    r.category = 1;
    r.object_name = "KS:TxtMsg";
    r.content = "{\"content\":\"message number " + std::to_string(n) + " of the sync\"}";
    r.message_uid = "UID" + std::to_string(n);
    r.message_id = -1;
    r.incoming = true;
    r.sent_status = 30;
    r.sent_time = 1767225600000 + n;
    r.received_time = r.sent_time + 3;
    r.counted = 1;
    r.persisted = true;
    r.search_words = "message number";
  }
  return batch;
}

double g_store_ns = 0;
double g_raw_ns = 0;

void BM_StoreSyncBatch(benchmark::State& state) {
  Folder folder;
  KeshCloud::CMessageStore store;
  if (!store.Open(folder.path, "bench", "me")) {
    state.SkipWithError("store did not open");
    return;
  }
  int64_t next = 0;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<KeshCloud::CMessageInfo> batch = MakeBatch(&next);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    store.BeginTransaction();
    store.SaveMessages(batch);
    if (!store.CommitBatch(batch)) state.SkipWithError("commit failed");
    total +=
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  g_store_ns = total / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void Bind(sqlite3_stmt* stmt, const KeshCloud::CMessageInfo& r) {
  auto text = [&](int i, const std::string& s) {
    sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  };
  text(1, r.target_id);
  sqlite3_bind_int64(stmt, 2, r.category);
  text(3, r.object_name);
  text(4, r.sender_id);
  text(5, r.content);
  sqlite3_bind_int64(stmt, 6, r.incoming ? 1 : 0);
  sqlite3_bind_int64(stmt, 7, r.received_status);
  sqlite3_bind_int64(stmt, 8, r.sent_status);
  sqlite3_bind_int64(stmt, 9, r.received_time);
  sqlite3_bind_int64(stmt, 10, r.sent_time);
  sqlite3_bind_int64(stmt, 11, 1 - r.counted);
  text(12, r.message_uid);
  sqlite3_bind_int64(stmt, 13, r.mentioned);
  text(14, r.search_words);
  text(15, r.source);
  sqlite3_bind_int64(stmt, 16, r.client_sequence);
}

void BM_RawSqliteSyncBatch(benchmark::State& state) {
  Folder folder;
  {
    // The same schema and file settings, created by the store and then left to raw SQLite.
    KeshCloud::CMessageStore store;
    if (!store.Open(folder.path, "bench", "me")) {
      state.SkipWithError("store did not open");
      return;
    }
  }
  sqlite3* db = nullptr;
  sqlite3_open((folder.path + "storage").c_str(), &db);
  for (const char* pragma :
       {"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=5000", "PRAGMA mmap_size=20971520",
        "PRAGMA temp_store=2", "PRAGMA synchronous=NORMAL", "PRAGMA secure_delete=ON"}) {
    sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
  }
  int64_t next = 0;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<KeshCloud::CMessageInfo> batch = MakeBatch(&next);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
    for (KeshCloud::CMessageInfo& r : batch) {
      sqlite3_reset(stmt);
      Bind(stmt, r);
      r.message_id = sqlite3_step(stmt) == SQLITE_DONE ? sqlite3_last_insert_rowid(db) : -1;
    }
    sqlite3_finalize(stmt);
    if (sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("commit failed");
    }
    total +=
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  sqlite3_close(db);
  g_raw_ns = total / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_StoreSyncBatch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawSqliteSyncBatch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---------------------------------------------------------------------------------------------
// One save

// The raw connection on a file whose schema the store created, with the store's settings.
sqlite3* OpenRaw(const Folder& folder) {
  {
    KeshCloud::CMessageStore store;
    if (!store.Open(folder.path, "bench", "me")) return nullptr;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open((folder.path + "storage").c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  for (const char* pragma :
       {"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=5000", "PRAGMA mmap_size=20971520",
        "PRAGMA temp_store=2", "PRAGMA synchronous=NORMAL", "PRAGMA secure_delete=ON"}) {
    sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
  }
  return db;
}

// The raw side's conversation: a received text adds one to its unread count and becomes its
// latest message, as every received text does to the member's conversation.
constexpr char kRawConversation[] =
    "INSERT INTO KST_CONVERSATION(target_id,category_id,last_time,unread_count,mention_count,"
    "latest_msgid) VALUES('peer7',1,0,0,0,-1)";
constexpr char kRawCounters[] =
    "UPDATE KST_CONVERSATION SET unread_count=unread_count+1,latest_msgid=?,last_time=? WHERE "
    "target_id=? AND category_id=?";

// A pushed text as the raw side inserts it, and the same text as SaveMessage takes it.
KeshCloud::CMessageInfo ReceivedRecord(int64_t n) {
  KeshCloud::CMessageInfo r;
  r.target_id = "peer7";
  r.sender_id = r.target_id;
  r.category = 1;
  r.object_name = "KS:TxtMsg";
  r.content = "{\"content\":\"message number " + std::to_string(n) + " pushed\"}";
  r.incoming = true;
  r.sent_status = 30;
  r.sent_time = 1767225600000 + n;
  r.received_time = r.sent_time + 3;
  r.counted = 1;
  r.message_uid = "PUSH" + std::to_string(n);
  r.search_words = "message number";
  // The sender's own count, which the server forwards with every text.
  r.client_sequence = n + 1;
  return r;
}

KeshCloud::CSaveMessageArgs ReceivedText(int64_t n) {
  const KeshCloud::CMessageInfo r = ReceivedRecord(n);
  KeshCloud::CSaveMessageArgs args;
  args.target_id = r.target_id;
  args.category = r.category;
  args.object_name = r.object_name;
  args.sender_id = r.sender_id;
  args.content = r.content;
  args.direction = 1;
  args.read_flag = 1 - r.counted;
  args.sent_status = r.sent_status;
  args.sent_time = r.sent_time;
  args.received_time = r.received_time;
  args.message_uid = r.message_uid;
  args.search_text = r.search_words;
  args.client_message_id = r.client_sequence;
  return args;
}

int64_t Count(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    n = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  return n;
}

// One raw transaction: the message insert and, when `counters` is given, the conversation's
// counter update; false when a step failed.
bool RawSave(sqlite3* db, sqlite3_stmt* insert, sqlite3_stmt* counters,
             const KeshCloud::CMessageInfo& r) {
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_reset(insert);
  Bind(insert, r);
  ok = sqlite3_step(insert) == SQLITE_DONE && ok;
  if (counters != nullptr) {
    sqlite3_reset(counters);
    sqlite3_bind_int64(counters, 1, sqlite3_last_insert_rowid(db));
    sqlite3_bind_int64(counters, 2, r.sent_time);
    sqlite3_bind_text(counters, 3, r.target_id.data(), static_cast<int>(r.target_id.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(counters, 4, r.category);
    ok = sqlite3_step(counters) == SQLITE_DONE && sqlite3_changes(db) == 1 && ok;
  }
  return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

// Runs the paired single-save comparisons; false when a check failed.
bool SingleSave() {
  Folder store_folder;
  Folder raw_folder;
  Folder bare_folder;
  KeshCloud::CMessageStore store;
  sqlite3* raw = OpenRaw(raw_folder);
  sqlite3* bare = OpenRaw(bare_folder);
  if (!store.Open(store_folder.path, "bench", "me") || raw == nullptr || bare == nullptr ||
      sqlite3_exec(raw, kRawConversation, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::printf("CHECK FAILED: a store did not open\n");
    sqlite3_close(raw);
    sqlite3_close(bare);
    return false;
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* counters = nullptr;
  sqlite3_stmt* bare_insert = nullptr;
  sqlite3_prepare_v3(raw, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
  sqlite3_prepare_v3(raw, kRawCounters, -1, SQLITE_PREPARE_PERSISTENT, &counters, nullptr);
  sqlite3_prepare_v3(bare, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &bare_insert, nullptr);
  int64_t store_saves = 0;
  int64_t raw_saves = 0;
  int64_t bare_saves = 0;
  bool ok = true;
  auto save = [&] {
    if (store.SaveMessage(ReceivedText(store_saves)) <= 0) ok = false;
    ++store_saves;
  };
  const auto result = velmora_bench::RunPaired(
      save,
      [&] {
        if (!RawSave(raw, insert, counters, ReceivedRecord(raw_saves++))) ok = false;
      },
      9);
  // For reference: the same save against the bare insert, which leaves the conversation alone.
  const auto bare_result = velmora_bench::RunPaired(
      save,
      [&] {
        if (!RawSave(bare, bare_insert, nullptr, ReceivedRecord(bare_saves++))) ok = false;
      },
      9);
  sqlite3_finalize(insert);
  sqlite3_finalize(counters);
  sqlite3_finalize(bare_insert);
  store.Close();
  velmora_bench::PrintRatio("one SaveMessage", result, kSingleSaveGoal);
  velmora_bench::PrintCpuRatio("one SaveMessage", result, kSingleSaveGoal);
  std::printf("%-40s project %11.1f ns  floor %11.1f ns  ratio %5.2f  (cpu, reference)\n",
              "one SaveMessage, bare insert as floor", bare_result.project_cpu_ns,
              bare_result.floor_cpu_ns, bare_result.cpu_ratio);
  // Every save stored once, and counted unread once in its conversation.
  sqlite3* check = nullptr;
  sqlite3_open((store_folder.path + "storage").c_str(), &check);
  const int64_t rows = Count(check, "SELECT COUNT(DISTINCT extra_column5) FROM KST_MESSAGE");
  const int64_t all = Count(check, "SELECT COUNT(*) FROM KST_MESSAGE");
  constexpr char kUnread[] =
      "SELECT unread_count FROM KST_CONVERSATION WHERE target_id='peer7' AND category_id=1";
  const int64_t unread = Count(check, kUnread);
  sqlite3_close(check);
  const int64_t raw_rows = Count(raw, "SELECT COUNT(*) FROM KST_MESSAGE");
  const int64_t raw_unread = Count(raw, kUnread);
  const int64_t bare_rows = Count(bare, "SELECT COUNT(*) FROM KST_MESSAGE");
  sqlite3_close(raw);
  sqlite3_close(bare);
  if (!ok || rows != store_saves || all != store_saves || unread != store_saves ||
      raw_rows != raw_saves || raw_unread != raw_saves || bare_rows != bare_saves) {
    std::printf(
        "CHECK FAILED: %lld saves gave %lld rows (%lld uids), %lld unread; raw %lld rows and "
        "%lld unread of %lld; bare %lld of %lld\n",
        static_cast<long long>(store_saves), static_cast<long long>(all),
        static_cast<long long>(rows), static_cast<long long>(unread),
        static_cast<long long>(raw_rows), static_cast<long long>(raw_unread),
        static_cast<long long>(raw_saves), static_cast<long long>(bare_rows),
        static_cast<long long>(bare_saves));
    return false;
  }
  return true;
}


// ---------------------------------------------------------------------------------------------
// A received text's save against the length of its conversation

constexpr int kShortConversation = 1000;
constexpr int kLongConversation = 100000;
// A pushed batch as the engine saves it: one transaction, one SaveMessage per text.
constexpr int kPushBatch = 50;
constexpr int kLengthRounds = 21;
// Batches a round runs until it has taken this long (at least one).
constexpr double kLengthRoundSeconds = 0.05;
// The long conversation's save over the short one's.
constexpr double kLengthGoal = 1.2;

// A store whose conversation with peer7 holds `rows` messages, as a long chat leaves it: half
// sent by the member, half received, each with its uid and its sender's client id.
struct LongChat {
  explicit LongChat(int rows) : length(rows) {
    ok = store.Open(folder.path, "bench", "me") &&
         sqlite3_open((folder.path + "storage").c_str(), &db) == SQLITE_OK && Fill(rows);
  }
  ~LongChat() {
    store.Close();
    sqlite3_close(db);
  }
  bool Fill(int rows) {
    sqlite3_stmt* insert = nullptr;
    bool filled = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr) == SQLITE_OK;
    for (int i = 0; filled && i < rows; ++i) {
      KeshCloud::CMessageInfo r = ReceivedRecord(-1 - i);
      r.message_uid = "OLD" + std::to_string(i);
      r.sent_time = 1767225600000 - rows + i;
      r.client_sequence = i / 2 + 1;
      if (i % 2 == 0) {
        r.sender_id = "me";
        r.incoming = false;
      }
      sqlite3_reset(insert);
      Bind(insert, r);
      filled = sqlite3_step(insert) == SQLITE_DONE;
    }
    sqlite3_finalize(insert);
    filled = filled &&
             sqlite3_exec(db,
                          "INSERT INTO KST_CONVERSATION(target_id,category_id,last_time,"
                          "unread_count,mention_count,latest_msgid) SELECT 'peer7',1,"
                          "MAX(send_time),0,0,MAX(id) FROM KST_MESSAGE",
                          nullptr, nullptr, nullptr) == SQLITE_OK;
    return sqlite3_exec(db, filled ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) ==
               SQLITE_OK &&
           filled;
  }
  // One pushed batch of new texts, each with a client id the conversation does not hold yet;
  // false when a save failed.
  bool SaveBatch() {
    bool saved = store.BeginTransaction();
    for (int i = 0; i < kPushBatch; ++i) {
      KeshCloud::CSaveMessageArgs args = ReceivedText(next);
      args.client_message_id = length / 2 + 1 + next++;
      const int64_t row = store.SaveMessage(args);
      saved_rows.push_back(row);
      saved = row > 0 && saved;
    }
    return store.CommitTransaction() && saved;
  }
  // Removes the last batch, so that the conversation keeps its length; untimed. Through the
  // store's own connection: a write by another one would make the store read its pages afresh.
  bool Trim() {
    const bool done =
        store.DeleteMessages(saved_rows.data(), static_cast<int32_t>(saved_rows.size()));
    if (done) trimmed += static_cast<int64_t>(saved_rows.size());
    saved_rows.clear();
    return done;
  }

  const int length;
  Folder folder;
  KeshCloud::CMessageStore store;
  sqlite3* db = nullptr;
  bool ok = false;
  int64_t next = 0;
  std::vector<int64_t> saved_rows;  // the last batch's rows
  int64_t trimmed = 0;              // texts the batches added and Trim removed
};

struct RoundTime {
  double wall_ns = 0;
  double cpu_ns = 0;
};

// Batches for about kLengthRoundSeconds, each trimmed away untimed; the time of one save.
RoundTime SaveRound(LongChat& chat, bool* ok) {
  RoundTime spent;
  int64_t saves = 0;
  while (saves == 0 || spent.wall_ns < kLengthRoundSeconds * 1e9) {
    const double cpu = velmora_bench::paired_internal::ThreadCpuNs();
    const auto start = std::chrono::steady_clock::now();
    *ok = chat.SaveBatch() && *ok;
    spent.wall_ns +=
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    spent.cpu_ns += velmora_bench::paired_internal::ThreadCpuNs() - cpu;
    saves += kPushBatch;
    *ok = chat.Trim() && *ok;
  }
  return {spent.wall_ns / static_cast<double>(saves), spent.cpu_ns / static_cast<double>(saves)};
}

// Runs the paired conversation-length comparison; false when a check failed.
bool SaveAgainstConversationLength() {
  LongChat short_chat(kShortConversation);
  LongChat long_chat(kLongConversation);
  if (!short_chat.ok || !long_chat.ok) {
    std::printf("CHECK FAILED: a conversation could not be filled\n");
    return false;
  }
  bool ok = true;
  std::vector<double> long_ns, short_ns, ratios, long_cpu, short_cpu, cpu_ratios;
  for (int r = 0; r < kLengthRounds && ok; ++r) {
    RoundTime a, b;
    // The side that goes first alternates.
    if (r % 2 == 0) {
      a = SaveRound(long_chat, &ok);
      b = SaveRound(short_chat, &ok);
    } else {
      b = SaveRound(short_chat, &ok);
      a = SaveRound(long_chat, &ok);
    }
    long_ns.push_back(a.wall_ns);
    short_ns.push_back(b.wall_ns);
    ratios.push_back(a.wall_ns / b.wall_ns);
    long_cpu.push_back(a.cpu_ns);
    short_cpu.push_back(b.cpu_ns);
    cpu_ratios.push_back(b.cpu_ns > 0 ? a.cpu_ns / b.cpu_ns : 0);
  }
  using velmora_bench::paired_internal::Median;
  velmora_bench::PairedResult result{Median(long_ns),  Median(short_ns),  Median(ratios),
                                     Median(long_cpu), Median(short_cpu), Median(cpu_ratios)};
  std::printf("\n== a received text's save, %d messages in its conversation against %d "
              "(median of %d interleaved rounds, batches of %d)\n",
              kLongConversation, kShortConversation, kLengthRounds, kPushBatch);
  velmora_bench::PrintRatio("received text, long conversation", result, kLengthGoal);
  velmora_bench::PrintCpuRatio("received text, long conversation", result, kLengthGoal);
  // Every save was stored and trimmed, and the conversations kept their length.
  for (LongChat* chat : {&short_chat, &long_chat}) {
    const int64_t expected = chat->length;
    const int64_t rows = Count(chat->db, "SELECT COUNT(*) FROM KST_MESSAGE");
    if (!ok || rows != expected || chat->trimmed != chat->next) {
      std::printf("CHECK FAILED: %lld saves, %lld trimmed, %lld rows left of %lld\n",
                  static_cast<long long>(chat->next), static_cast<long long>(chat->trimmed),
                  static_cast<long long>(rows), static_cast<long long>(expected));
      return false;
    }
  }
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_store_ns > 0 && g_raw_ns > 0) {
    std::printf("sync batch of %d: store %.3f ms, raw SQLite %.3f ms, ratio %.2f (target <= 2)\n",
                kBatch, g_store_ns / 1e6, g_raw_ns / 1e6, g_store_ns / g_raw_ns);
  }
  std::printf("\n== one save against its floor (median of 9 interleaved rounds)\n");
  const bool single = SingleSave();
  const bool length = SaveAgainstConversationLength();
  return single && length ? 0 : 1;
}
