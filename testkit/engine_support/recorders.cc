/*
 * Engine threads report through the listener overrides, which append to a recorder's lists inside
 * Notify; the test's thread waits on those lists with WaitFor or copies them with Read, under the
 * same lock. The free functions frame a test around this: PrepareTestEngines sets process-wide
 * engine state before it, and EndTestEngines stops the engines and their threads after it. The
 * remaining helpers build inputs or inspect the process and its store files from outside the
 * engine.
 */
#include "testkit/engine_support/recorders.h"

#include <dirent.h>
#include <google/protobuf/message.h>
#include <sqlite3.h>

#include <optional>
#include <thread>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/tcp_socket.h"

namespace testkit {

using namespace KeshCloud;

// Runs on the steady clock, so moving a ManualClock does not shorten the wait. The condition is
// tested before the deadline, hence at least once even with a zero limit, and it runs without any
// recorder's lock.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Changing and notifying under the lock means a waiter cannot miss a change between testing its
// condition and going to sleep.
void Waiter::Notify(const std::function<void()>& change) {
  std::lock_guard<std::recursive_mutex> hold(mu_);
  change();
  cv_.notify_all();
}

// Returns the condition's last value, so a change that arrives right at the limit still counts. Do
// not call it while holding Hold() or inside Read: the wait releases only one level of the
// recursive lock, and the engine's threads would stay blocked.
bool Waiter::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  std::unique_lock<std::recursive_mutex> hold(mu_);
  return cv_.wait_for(hold, limit, done);
}

void ConnectRecorder::OnConnectAck(int32_t code, const std::string& user_id, int32_t detail,
                                   int32_t round_trip, const std::string& text) {
  Notify([&] { acks.push_back({code, user_id, detail, round_trip, text}); });
}

void ConnectRecorder::OnDatabaseOpened(int32_t code) {
  Notify([&] { opened.push_back(code); });
}

std::vector<int32_t> ConnectRecorder::Codes() {
  return Read([&] {
    std::vector<int32_t> codes;
    for (const ConnectAck& a : acks) codes.push_back(a.code);
    return codes;
  });
}

void SendRecorder::OnComplete(int32_t code, const std::string& uid, int64_t time) {
  Notify([&] { results.push_back({code, uid, time}); });
}

std::vector<int32_t> SendRecorder::Codes() {
  return Read([&] {
    std::vector<int32_t> codes;
    for (const SendResult& r : results) codes.push_back(r.code);
    return codes;
  });
}

void MessageRecorder::OnReceived(const CMessageInfo& record, int, bool, int, int) {
  Notify([&] { received.push_back(record); });
}

// Both lists grow in one change, so under the lock batch_flags[i] belongs to batches[i].
void MessageRecorder::OnReceivedBatch(const std::vector<CMessageInfo>& records, int more,
                                      int signal_count) {
  Notify([&] {
    batches.push_back(records);
    batch_flags.push_back({more, signal_count});
  });
}

std::vector<CMessageInfo> MessageRecorder::Synced() {
  return Read([&] {
    std::vector<CMessageInfo> all;
    for (const auto& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
    return all;
  });
}

size_t MessageRecorder::SyncedCount() {
  return Read([&] {
    size_t n = 0;
    for (const auto& batch : batches) n += batch.size();
    return n;
  });
}

std::vector<std::string> MessageRecorder::ReceivedUids() {
  return Read([&] {
    std::vector<std::string> uids;
    for (const CMessageInfo& r : received) uids.push_back(r.message_uid);
    return uids;
  });
}

// One outer Read makes both parts come from the same moment; ReceivedUids locks again inside it,
// which needs the recursive mutex.
std::vector<std::string> MessageRecorder::Uids() {
  return Read([&] {
    std::vector<std::string> uids = ReceivedUids();
    for (const auto& batch : batches) {
      for (const CMessageInfo& r : batch) uids.push_back(r.message_uid);
    }
    return uids;
  });
}

// WaitException counts only codes, but the matching text is there too once it returns, as both are
// added under one lock.
void ExceptionRecorder::OnException(int32_t code, int32_t, const std::string& text) {
  Notify([&] {
    codes.push_back(code);
    texts.push_back(text);
  });
}

void ExceptionRecorder::OnPingResponse() {
  Notify([&] { ++pongs; });
}

void TokenRecorder::OnComplete(int32_t code, const std::string& text) {
  Notify([&] { results.emplace_back(code, text); });
}

void ProfileRecorder::OnSuccess(const std::string& user_id, const std::string& name,
                                const std::string& portrait_uri) {
  Notify([&] { profiles.push_back({user_id, name, portrait_uri}); });
}

void ProfileRecorder::OnError(int32_t code) {
  Notify([&] { errors.push_back(code); });
}

bool ProfileRecorder::WaitAnswer(std::chrono::milliseconds limit) {
  return WaitFor([&] { return !profiles.empty() || !errors.empty(); }, limit);
}

void StatusRecorder::OnNotify(const std::string& chatroom_id) {
  Notify([&] { rooms.push_back(chatroom_id); });
}

void LogRecorder::OnRealTimeLog(const CRealTimeLogRecord& record) {
  Notify([&] { logs.push_back(record); });
}

void LogRecorder::OnLogUpload(const std::string& text) {
  Notify([&] { uploads.push_back(text); });
}

collectionEntry LocalServer(uint16_t port) {
  collectionEntry entry;
  entry.host = "127.0.0.1";
  entry.port = port;
  entry.network_status = 1;
  return entry;
}

// The partial form also encodes a message whose required fields are unset, so tests can send
// incomplete ones.
kmtp::Bytes Serialized(const google::protobuf::Message& message) {
  std::string s;
  message.SerializePartialToString(&s);
  return kmtp::Bytes(s.begin(), s.end());
}

void PrepareTestEngines(base::ManualClock& clock) {
  // One count for the whole process: tests of different fixtures follow each other too.
  static int days = 0;
  // The nth call moves its clock by n days, the third by 72 hours, so fresh clocks that start at
  // the same time end up a day apart.
  clock.advance(std::chrono::hours(24 * ++days));
  SetScrambleKeys(kTestKey0, kTestKey1);
  SelectScrambleKey(false);
  SetNat64PrefixDiscovery([] { return std::nullopt; });
}

// The engines are ended before the wait, since their threads would otherwise keep running. The
// NAT64 stub is removed only after the wait, so threads that are winding down still find it.
bool EndTestEngines(std::unique_ptr<CClient>* second) {
  app_terminate(0);
  if (second != nullptr) second->reset();
  const bool ended = WaitAllWorkThreads(std::chrono::seconds(10));
  SetNat64PrefixDiscovery(nullptr);
  return ended;
}

// Linux lists one entry per thread here, the caller's included; names starting with a dot are the
// directory links. 0 means the directory could not be opened.
size_t ThreadCount() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

int RowsWithUid(const std::string& path, const std::string& uid) {
  sqlite3* db = nullptr;
  // Without the create flag a missing file is an error rather than a new empty database. A failed
  // open can still leave a handle, which has to be closed.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  sqlite3_stmt* statement = nullptr;
  // Stays -1 unless every step below succeeds, so 0 means the table was read and holds no such
  // row.
  int rows = -1;
  if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM KST_MESSAGE WHERE extra_column5 = ?", -1,
                         &statement, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(statement, 1, uid.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    rows = sqlite3_column_int(statement, 0);
  }
  // The statement must go before the connection, because sqlite3_close refuses while one is open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

}  // namespace testkit
