/*
 * Supplies the fixed texts the benchmarks send, the listeners they block on, and the query that
 * checks what was stored. The two listeners share one pattern: an engine callback updates fields
 * under the mutex and signals the condition variable, while the benchmark sleeps on it. The row
 * count stands apart from them, opening its own SQLite connection on each call and closing it
 * before it returns.
 */
#include "bench/engine/engine_bench_support.h"

#include <sqlite3.h>

#include <optional>

#include "messaging/engine/transport/tcp_socket.h"

namespace velmora_bench {

void ConfigureEngineTransport() {
  KeshCloud::SetScrambleKeys(kKey0, kKey1);
  KeshCloud::SelectScrambleKey(false);
  KeshCloud::SetNat64PrefixDiscovery([] { return std::nullopt; });
}

std::string Text(size_t n) {
  // Letters are added ten at a time, so the text can overshoot and is then cut: for 12 the start
  // has 11 bytes, nine rounds make 101, and the resize leaves 100.
  std::string text = "message " + std::to_string(n) + " ";
  while (text.size() < kTextBytes) text += "abcdefghij";
  text.resize(kTextBytes);
  return text;
}

std::string TextContent(size_t n) { return "{\"content\":\"" + Text(n) + "\"}"; }

std::vector<std::string> TextContents(size_t count) {
  std::vector<std::string> contents;
  contents.reserve(count);
  for (size_t i = 0; i < count; ++i) contents.push_back(TextContent(i));
  return contents;
}

void MessageCounter::OnReceived(const KeshCloud::CMessageInfo&, int, bool, int, int) {
  std::lock_guard<std::mutex> hold(mu_);
  ++count_;
  // The waiter is woken once, at its count, not by every message before it.
  if (count_ >= waited_) cv_.notify_all();
}

void MessageCounter::OnReceivedBatch(const std::vector<KeshCloud::CMessageInfo>& records, int,
                                     int) {
  std::lock_guard<std::mutex> hold(mu_);
  count_ += records.size();
  if (count_ >= waited_) cv_.notify_all();
}

// The count is never reset, so `n` is a total since construction: after 500 records, waiting for
// 500 more takes 1000. There is one `waited_`, so only one thread may wait at a time.
bool MessageCounter::WaitFor(size_t n, const std::function<bool()>& finished) {
  const auto deadline = std::chrono::steady_clock::now() + kRealLimit;
  std::unique_lock<std::mutex> hold(mu_);
  waited_ = n;
  bool arrived = true;
  while (count_ < n) {
    if (finished) {
      // `finished` runs unlocked so that callbacks can go on counting meanwhile; the count is
      // therefore read again afterwards.
      hold.unlock();
      const bool done = finished();
      hold.lock();
      // What the engine handed over before it said it was done is counted by now.
      if (done) {
        arrived = count_ >= n;
        break;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      arrived = false;
      break;
    }
    // The timeout brings the loop back to `finished` and the deadline even when no record arrives.
    cv_.wait_for(hold, std::chrono::milliseconds(5));
  }
  waited_ = 0;
  return arrived;
}

size_t MessageCounter::count() {
  std::lock_guard<std::mutex> hold(mu_);
  return count_;
}

void ConnectWaiter::OnConnectAck(int32_t code, const std::string&, int32_t, int32_t,
                                 const std::string&) {
  std::lock_guard<std::mutex> hold(mu_);
  if (answered_) return;
  answered_ = true;
  code_ = code;
  cv_.notify_all();
}

void ConnectWaiter::OnDatabaseOpened(int32_t) {}

int32_t ConnectWaiter::Wait() {
  std::unique_lock<std::mutex> hold(mu_);
  if (!cv_.wait_for(hold, kRealLimit, [&] { return answered_; })) return -1;
  return code_;
}

bool CountStoredRows(const std::string& database_path, const std::string& target_id,
                     const std::string& uid_prefix, StoredRows* out, std::string* error) {
  // SUM over no rows is NULL, which COALESCE turns into 0. NULLIF hides zero ids from COUNT: ids
  // 0, 0, 7, 7, 9 give 2.
  static constexpr char kCount[] =
      "SELECT COUNT(*), COUNT(DISTINCT extra_column5), "
      "COALESCE(SUM(substr(extra_column5, 1, length(?2)) = ?2), 0), "
      "COUNT(DISTINCT NULLIF(msg_cuid, 0)) "
      "FROM KST_MESSAGE WHERE target_id = ?1 AND category_id = 1";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    *error = "cannot open " + database_path + ": " + sqlite3_errmsg(db);
    // SQLite usually hands back a handle even when opening fails; it carries the message and must
    // still be closed.
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* statement = nullptr;
  bool ok =
      sqlite3_prepare_v2(db, kCount, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(statement, 1, target_id.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_bind_text(statement, 2, uid_prefix.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW;
  if (ok) {
    out->rows = sqlite3_column_int64(statement, 0);
    out->distinct_uids = sqlite3_column_int64(statement, 1);
    out->prefixed_uids = sqlite3_column_int64(statement, 2);
    out->client_ids = sqlite3_column_int64(statement, 3);
  } else {
    *error = std::string("count failed: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return ok;
}

}  // namespace velmora_bench
