// The members' message lists kept in a SQLite file, so that a restarted server hands out what it
// had stored and never repeats a uid of an earlier run.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "platform/base/clock.h"
#include "testkit/routing/routing_server.h"

namespace testkit {
namespace {

// Loads members' stored messages and first-seen times from SQLite at start, then mirrors later
// additions and removals into the same tables. KeepMessagesIn reads all rows into local maps first
// and touches the server's own state once every read has succeeded, so a failed open leaves memory
// as it was. From then on state_db_ is the switch: while it is null, saving and forgetting skip
// the database. Failures there are printed and, inside a batch, also recorded in batch_->failed,
// which stops further message writes of that batch. CloseState ends the use of the file.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS runs (run INTEGER PRIMARY KEY AUTOINCREMENT, started_ms INTEGER "
    "NOT NULL);"
    "CREATE TABLE IF NOT EXISTS messages (position INTEGER PRIMARY KEY AUTOINCREMENT, owner TEXT "
    "NOT NULL, own INTEGER NOT NULL, type INTEGER NOT NULL, group_id TEXT NOT NULL, sender TEXT "
    "NOT NULL, object_name TEXT NOT NULL, content TEXT NOT NULL, uid TEXT NOT NULL, time_ms "
    "INTEGER NOT NULL, mentions INTEGER NOT NULL, client_sequence INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS messages_owner_uid ON messages (owner, uid);"
    // When each member was first seen, for the places kept for members known before a flood.
    "CREATE TABLE IF NOT EXISTS members (user_id TEXT PRIMARY KEY, first_seen_ms INTEGER NOT "
    "NULL);";
constexpr char kNewRun[] = "INSERT INTO runs (started_ms) VALUES (?)";
// Position order is the order of insertion, so each list comes back in the sequence it was
// written; the first-seen step for sent lists relies on this when it looks at the front alone.
constexpr char kLoad[] =
    "SELECT owner, own, type, group_id, sender, object_name, content, uid, time_ms, mentions, "
    "client_sequence FROM messages ORDER BY position";
constexpr char kInsert[] =
    "INSERT INTO messages (owner, own, type, group_id, sender, object_name, content, uid, time_ms, "
    "mentions, client_sequence) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// `own` is part of the match because one owner can hold a sent and a received copy under the same
// uid.
constexpr char kDelete[] = "DELETE FROM messages WHERE owner = ? AND own = ? AND uid = ?";
constexpr char kLoadSeen[] = "SELECT user_id, first_seen_ms FROM members";
constexpr char kInsertSeen[] =
    "INSERT INTO members (user_id, first_seen_ms) VALUES (?, ?) ON CONFLICT(user_id) DO NOTHING";

// Copies the column at once, since SQLite's pointer is valid only until the statement steps again
// or is finalized. NULL reads as an empty string.
std::string Text(sqlite3_stmt* s, int column) {
  const unsigned char* text = sqlite3_column_text(s, column);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace

bool RoutingServer::KeepMessagesIn(const std::string& path) {
  std::lock_guard lock(mu_);
  // One file per server at a time: a second call while one is open returns false and leaves the
  // first in use.
  if (state_db_ != nullptr) return false;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    std::fprintf(stderr, "routing: cannot open %s: %s\n", path.c_str(), sqlite3_errmsg(db));
    // SQLite usually hands back a handle even when opening fails, so it is closed here too, after
    // its error text has been printed.
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 5000);
  // A killed server loses at most what the system had not written; nothing half written.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                   nullptr) != SQLITE_OK ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "routing: cannot use %s: %s\n", path.c_str(), sqlite3_errmsg(db));
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* s = nullptr;
  // Each start adds a row to runs, and its AUTOINCREMENT id, which SQLite does not hand out twice,
  // becomes the run's tag.
  bool ok = sqlite3_prepare_v2(db, kNewRun, -1, &s, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_int64(s, 1, base::clock().now_ms());
    ok = sqlite3_step(s) == SQLITE_DONE;
  }
  sqlite3_finalize(s);
  // Not finalised twice when the run cannot be written (a full disk) and the load never starts.
  s = nullptr;
  // Row ids start at 1 here, so 0 can stand for a run that was not written; the error message
  // below picks its wording by it.
  const int64_t run = ok ? sqlite3_last_insert_rowid(db) : 0;
  std::map<std::string, std::vector<Stored>> lists, sent;
  int64_t newest = 0;
  ok = ok && sqlite3_prepare_v2(db, kLoad, -1, &s, nullptr) == SQLITE_OK;
  int step = SQLITE_DONE;
  while (ok && (step = sqlite3_step(s)) == SQLITE_ROW) {
    Stored m;
    const std::string owner = Text(s, 0);
    const bool own = sqlite3_column_int(s, 1) != 0;
    m.own = own;
    m.type = sqlite3_column_int(s, 2);
    m.group_id = Text(s, 3);
    m.from = Text(s, 4);
    m.object_name = Text(s, 5);
    m.content = Text(s, 6);
    m.uid = Text(s, 7);
    m.time_ms = sqlite3_column_int64(s, 8);
    m.mentions = sqlite3_column_int(s, 9) != 0;
    m.client_sequence = sqlite3_column_int64(s, 10);
    newest = std::max(newest, m.time_ms);
    (own ? sent : lists)[owner].push_back(std::move(m));
  }
  // The loop also ends when a step fails. Only SQLITE_DONE shows that the last row was reached, so
  // a partly read table is not taken for the whole.
  ok = ok && step == SQLITE_DONE;
  sqlite3_finalize(s);
  std::map<std::string, int64_t> seen;
  ok = ok && sqlite3_prepare_v2(db, kLoadSeen, -1, &s, nullptr) == SQLITE_OK;
  while (ok && (step = sqlite3_step(s)) == SQLITE_ROW)
    seen[Text(s, 0)] = sqlite3_column_int64(s, 1);
  ok = ok && step == SQLITE_DONE;
  sqlite3_finalize(s);
  if (!ok) {
    std::fprintf(stderr, "routing: cannot %s %s: %s\n", run == 0 ? "write to" : "read",
                 path.c_str(), sqlite3_errmsg(db));
    sqlite3_close(db);
    return false;
  }
  // Set before the trimming at the end, so that copies dropped there are deleted from the file as
  // well and don't return at the next start.
  state_db_ = db;
  run_tag_ = std::to_string(run);
  // Raised, not lowered: a clock set back between two runs cannot leave last_time_ behind a
  // message already kept.
  last_time_ = std::max(last_time_, newest);
  // A member with kept messages was there at the first of them at the latest.
  const auto saw = [&](const std::string& id, int64_t at) {
    // The earliest evidence wins: a member recorded at 500 with a message at 300 ends up as first
    // seen at 300.
    auto [it, added] = seen.emplace(id, at);
    if (!added) it->second = std::min(it->second, at);
  };
  for (const auto& [owner, list] : lists) {
    for (const Stored& m : list) saw(owner, m.time_ms), saw(m.from, m.time_ms);
  }
  for (const auto& [owner, list] : sent) {
    if (!list.empty()) saw(owner, list.front().time_ms);
  }
  for (const auto& [id, at] : seen) {
    // Entries already in first_seen_ are merged by the same rule, and last_seen_ becomes at least
    // the latest of the resulting first-seen times.
    auto [it, added] = first_seen_.emplace(id, at);
    if (!added) it->second = std::min(it->second, at);
    last_seen_ = std::max(last_seen_, it->second);
  }
  for (auto& [owner, list] : lists) {
    for (Stored& m : list) {
      // A resend of a message routed before the restart is answered, not routed again.
      if (m.client_sequence > 0) {
        // The key is sender, target and client sequence. Without a group_id the target is the
        // list's owner: a message from a in b's list with sequence 7 is found under {a, b, 7}.
        first_routes_[{m.from, m.group_id.empty() ? owner : m.group_id, m.client_sequence}] = {
            m.uid, m.time_ms};
      }
      // The cost is taken before the move below empties m. DropCopiesLocked later subtracts from
      // these same totals, so each loaded copy has to be counted here once.
      received_bytes_[owner] += CostOf(m);
      kept_total_ += CostOf(m);
      // History and list share one object. DropCopiesLocked finds copies by address, so a separate
      // copy in the history would stay behind when the message is dropped.
      const Kept kept = std::make_shared<const Stored>(std::move(m));
      KeepHistoryLocked(owner, kept);
      lists_[owner].push_back(kept);
    }
  }
  for (auto& [owner, list] : sent) {
    for (Stored& m : list) {
      // Sent copies are charged to their owner and count toward the total, but enter neither the
      // histories nor first_routes_ here.
      sent_bytes_[owner] += CostOf(m);
      kept_total_ += CostOf(m);
      sent_[owner].push_back(std::make_shared<const Stored>(std::move(m)));
    }
  }
  // What an earlier run left past the bound (a bound lowered since) is trimmed as a new message
  // would trim it, so that a restart never starts full.
  MakeRoomLocked(0);
  return true;
}

// With run 3, kind "m" and n 12 give "m3-12". A counter that starts over after a restart still
// yields new uids, because the run number differs.
std::string RoutingServer::RunUid(const std::string& kind, size_t n) const {
  return kind + run_tag_ + "-" + std::to_string(n);
}

// The copy is noted in the batch before the early return, so the batch lists it even with no file
// open or after an earlier write failed.
void RoutingServer::SaveStoredLocked(const std::string& owner, bool own, const Stored& m) {
  if (batch_) batch_->copies.push_back({owner, own, m.uid, m.from});
  if (state_db_ == nullptr || (batch_ && batch_->failed)) return;
  sqlite3_stmt* s = nullptr;
  bool ok = sqlite3_prepare_v2(state_db_, kInsert, -1, &s, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(s, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, own ? 1 : 0);
    sqlite3_bind_int(s, 3, m.type);
    sqlite3_bind_text(s, 4, m.group_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 5, m.from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 6, m.object_name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 7, m.content.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 8, m.uid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 9, m.time_ms);
    sqlite3_bind_int(s, 10, m.mentions ? 1 : 0);
    sqlite3_bind_int64(s, 11, m.client_sequence);
    ok = sqlite3_step(s) == SQLITE_DONE;
  }
  if (!ok) {
    std::fprintf(stderr, "routing: cannot keep message %s: %s\n", m.uid.c_str(),
                 sqlite3_errmsg(state_db_));
    if (batch_) batch_->failed = true;
  }
  sqlite3_finalize(s);
}

// A repeated call for the same member leaves the stored time alone, because the insert does
// nothing on a conflict.
void RoutingServer::SaveSeenLocked(const std::string& user_id, int64_t time_ms) {
  if (state_db_ == nullptr) return;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(state_db_, kInsertSeen, -1, &s, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(s, 1, user_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, time_ms);
    sqlite3_step(s);
  }
  sqlite3_finalize(s);
}

// Deleting a uid that has no row counts as success, since the statement still ends in SQLITE_DONE.
void RoutingServer::ForgetStoredLocked(const std::string& owner, const std::string& uid, bool own) {
  if (state_db_ == nullptr || (batch_ && batch_->failed)) return;
  // Making room for a full store forgets many at a time: the statement is prepared once.
  bool ok = forget_ != nullptr ||
            sqlite3_prepare_v2(state_db_, kDelete, -1, &forget_, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(forget_, 1, owner.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(forget_, 2, own ? 1 : 0);
    sqlite3_bind_text(forget_, 3, uid.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(forget_) == SQLITE_DONE;
    // The shared statement must be reset before it can be bound again, and a reset also ends its
    // hold on the database. This happens after a failed step too.
    sqlite3_reset(forget_);
  }
  if (!ok) {
    std::fprintf(stderr, "routing: cannot forget message %s: %s\n", uid.c_str(),
                 sqlite3_errmsg(state_db_));
    if (batch_) batch_->failed = true;
  }
}

void RoutingServer::CloseState() {
  // Finalized first, because sqlite3_close refuses to close a connection that still has a prepared
  // statement. Finalizing null does nothing, so it doesn't matter whether a delete ever ran.
  sqlite3_finalize(forget_);
  forget_ = nullptr;
  if (state_db_ != nullptr) sqlite3_close(state_db_);
  state_db_ = nullptr;
}

}  // namespace testkit
