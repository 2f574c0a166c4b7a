// PUBLISH/PUBACK round trips over one loopback TCP connection with nothing else in the way: frames
// written and read by the bench's own code on both ends (no engine or testkit code on the timed
// path), the client on a non-blocking socket that polls only when it can neither send nor read,
// the server on a blocking one answering every PUBLISH of a read with one send(). No store, no
// message bodies to encode. The window is how many PUBLISH frames may wait for their PUBACK; the
// whole count at once is what the engine does when a member sends many messages, one is the
// latency of a single round trip.
//
// How the floor is kept honest: before a run, one PUBLISH of its frame code is decoded by the
// testkit's server codec (an independent implementation of the frames, MD5 check included) and
// one PUBACK is compared byte for byte with the codec's; afterwards the server must have counted
// every PUBLISH well formed and the client every message id answered exactly once. Beside it a
// plain echo of the same PUBLISH bytes runs as a yardstick, and the summary prints the floor's
// rate over the echo's. The persisted
// floor adds both members' SQLite work in the bench's own SQL, statement for statement what the
// engines run for a text sent as the app sends it, and checks both files' rows.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/engine/engine_bench_support.h"
#include "bench/engine/engine_benchmarks.h"
#include "bench/engine/floor_frames.h"
#include "platform/base/container.h"
#include "testkit/messaging/server_codec.h"

namespace velmora_bench {
namespace {

constexpr int kPollMs = 50;
constexpr int kStallMs = 10000;  // no progress for this long fails the run
constexpr char kTopic[] = "ppMsgP";
constexpr char kTarget[] = "member-b";
constexpr char kSender[] = "member-a";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The persisted floor's own SQL: the message table and its indexes as the engine's store has
// them, the sending list, the sync times and the conversation columns a text touches.
constexpr const char* kFloorSchema[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=NORMAL",
    "CREATE TABLE IF NOT EXISTS KST_MESSAGE (id INTEGER PRIMARY KEY AUTOINCREMENT, target_id "
    "VARCHAR (64) NOT NULL, category_id SMALLINT, message_direction BOOLEAN, read_status SMALLINT "
    "DEFAULT 0, receive_time INTEGER, send_time INTEGER, clazz_name VARCHAR (64), content TEXT, "
    "send_status SMALLINT DEFAULT 0, sender_id VARCHAR (64), extra_content VARCHAR(1024), "
    "extra_column1 INTEGER DEFAULT 0, extra_column2 INTEGER DEFAULT 0, extra_column3 INTEGER "
    "DEFAULT 0, extra_column4 TEXT, extra_column5 TEXT, extra_column6 TEXT, delete_time INTEGER "
    "DEFAULT 0, source TEXT, msg_cuid INTEGER DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS kst_mi ON KST_MESSAGE (target_id,category_id,send_time)",
    "CREATE INDEX IF NOT EXISTS kst_uid ON KST_MESSAGE (extra_column5)",
    "CREATE INDEX IF NOT EXISTS kst_sendtime ON KST_MESSAGE (send_time)",
    "CREATE INDEX IF NOT EXISTS kst_cuid ON KST_MESSAGE (target_id,category_id,msg_cuid,sender_id)",
    "CREATE TABLE IF NOT EXISTS KST_MESSAGE_TMP (msgid INTEGER PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS KST_SYNC (user_id VARCHAR(64) PRIMARY KEY NOT NULL, sync_time "
    "INTEGER, send_time INTEGER)",
    "CREATE TABLE IF NOT EXISTS KST_CONVERSATION (target_id VARCHAR (64) NOT NULL, category_id "
    "SMALLINT NOT NULL, last_time INTEGER, latest_msgid INTEGER, unread_count INTEGER DEFAULT 0, "
    "mention_count INTEGER DEFAULT 0, PRIMARY KEY (target_id, category_id))",
};
// A text's row, all the columns a save writes.
constexpr char kFloorInsert[] =
    "INSERT INTO KST_MESSAGE(target_id,category_id,clazz_name,sender_id,content,message_direction,"
    "read_status,send_status,receive_time,send_time,extra_column1,extra_column5,extra_column3,"
    "extra_column6,source,msg_cuid) VALUES(?1,1,'KS:TxtMsg',?2,?3,?4,?5,?6,?7,?7,?8,?9,0,?10,'',"
    "?11)";
// The conversation's latest message and unread count (?4 more texts, ?3 the last row).
constexpr char kTouchConversation[] =
    "INSERT INTO KST_CONVERSATION(target_id,category_id,last_time,latest_msgid,unread_count) "
    "VALUES(?1,1,?2,?3,?4) ON CONFLICT(target_id,category_id) DO UPDATE SET last_time=?2,"
    "latest_msgid=?3,unread_count=unread_count+?4";
// What a batch's conversation upkeep reads first.
constexpr char kReadConversation[] =
    "SELECT last_time,latest_msgid,unread_count,mention_count FROM KST_CONVERSATION WHERE "
    "target_id=?1 AND category_id=1";
// A batch's newest time, read and written back.
constexpr char kReadSync[] = "SELECT sync_time,send_time FROM KST_SYNC WHERE user_id=?1";
constexpr char kWriteSync[] = "REPLACE INTO KST_SYNC(user_id,sync_time,send_time) VALUES(?1,?2,?3)";

std::string OpenFloorDatabase(const std::string& path, sqlite3** db) {
  if (sqlite3_open(path.c_str(), db) != SQLITE_OK) return "cannot open " + path;
  for (const char* sql : kFloorSchema) {
    if (sqlite3_exec(*db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::string("floor schema: ") + sqlite3_errmsg(*db);
    }
  }
  return {};
}

std::string Prepare(sqlite3* db, const char* sql, sqlite3_stmt** statement) {
  if (sqlite3_prepare_v2(db, sql, -1, statement, nullptr) == SQLITE_OK) return {};
  return std::string("prepare: ") + sqlite3_errmsg(db);
}

// Binds ?1 to `text` and steps `s` to its end; false when a step failed.
bool StepWithText(sqlite3_stmt* s, std::string_view text) {
  sqlite3_bind_text(s, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE;
}

// Steps `s` once as it is bound; whether it ran.
bool StepOnce(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// The batch's sync time of `user`: read, then written back as the newest.
bool WriteSyncTime(sqlite3_stmt* read, sqlite3_stmt* write, const char* user, int64_t time) {
  if (!StepWithText(read, user)) return false;
  sqlite3_bind_text(write, 1, user, -1, SQLITE_STATIC);
  sqlite3_bind_int64(write, 2, time);
  sqlite3_bind_int64(write, 3, time);
  return StepOnce(write);
}

bool TouchConversation(sqlite3_stmt* s, const char* target, int64_t time, int64_t row,
                       int64_t unread) {
  sqlite3_bind_text(s, 1, target, -1, SQLITE_STATIC);
  sqlite3_bind_int64(s, 2, time);
  sqlite3_bind_int64(s, 3, row);
  sqlite3_bind_int64(s, 4, unread);
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE;
}

int64_t CountRows(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    n = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  return n;
}

// What a PUBLISH carried, as member B stores it: the server's uid, the sender's client id and
// the text.
struct Routed {
  std::string uid;
  int64_t client_id;
  std::string text;
};

// Member B's side of the persisted floor: its own SQLite file, the same table and indexes as
// the engine's store, each batch the server hands over stored in one transaction with prepared
// statements: per text the uid and client id look-ups and the insert, per batch the
// conversation's counters read and written and the sync time. Runs on its own thread, as B's
// engine stores on its own.
class FloorStoreB {
 public:
  explicit FloorStoreB(const std::string& path) {
    error_ = OpenFloorDatabase(path, &db_);
    if (error_.empty()) error_ = Prepare(db_, kFloorInsert, &insert_);
    if (error_.empty()) {
      error_ = Prepare(db_, "SELECT 1 FROM KST_MESSAGE WHERE extra_column5=?1 LIMIT 1", &has_uid_);
    }
    if (error_.empty()) {
      error_ = Prepare(db_,
                       "SELECT id,extra_column5 FROM KST_MESSAGE WHERE target_id=?1 AND "
                       "category_id=1 AND msg_cuid=?2 AND sender_id=?1 LIMIT 1",
                       &find_cuid_);
    }
    if (error_.empty()) error_ = Prepare(db_, kReadConversation, &read_conversation_);
    if (error_.empty()) error_ = Prepare(db_, kTouchConversation, &conversation_);
    if (error_.empty()) error_ = Prepare(db_, kReadSync, &read_sync_);
    if (error_.empty()) error_ = Prepare(db_, kWriteSync, &write_sync_);
    thread_ = std::thread([this] { Run(); });
  }
  ~FloorStoreB() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    for (sqlite3_stmt* s : {insert_, has_uid_, find_cuid_, read_conversation_, conversation_,
                            read_sync_, write_sync_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }
  void Hand(std::vector<Routed>&& batch) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      for (Routed& r : batch) queue_.push_back(std::move(r));
    }
    cv_.notify_all();
  }
  // Waits until `n` texts are committed in all; false after kRealLimit or on an error.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_for(hold, kRealLimit, [&] { return stored_ >= n || !error_.empty(); }) &&
           error_.empty();
  }
  std::string error() {
    std::lock_guard<std::mutex> hold(mu_);
    return error_;
  }

 private:
  void Run() {
    std::vector<Routed> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(mu_);
        cv_.wait(hold, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch.swap(queue_);
      }
      std::string error = error_.empty() ? Store(batch) : std::string();
      batch.clear();
      std::lock_guard<std::mutex> hold(mu_);
      if (!error.empty()) error_ = error;
      cv_.notify_all();
    }
  }
  std::string Store(const std::vector<Routed>& batch) {
    const int64_t now = NowMs();
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return "B: begin";
    for (const Routed& r : batch) {
      // Neither look-up finds a row: each text is new.
      sqlite3_bind_int64(find_cuid_, 2, r.client_id);
      if (!StepWithText(has_uid_, r.uid) || !StepWithText(find_cuid_, kSender)) {
        return std::string("B: look-up: ") + sqlite3_errmsg(db_);
      }
      sqlite3_bind_text(insert_, 1, kSender, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert_, 2, kSender, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert_, 3, r.text.data(), static_cast<int>(r.text.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert_, 4, 1);   // incoming
      sqlite3_bind_int64(insert_, 5, 0);   // not read
      sqlite3_bind_int64(insert_, 6, 30);  // sent
      sqlite3_bind_int64(insert_, 7, now);
      sqlite3_bind_int64(insert_, 8, 0);  // counted
      sqlite3_bind_text(insert_, 9, r.uid.data(), static_cast<int>(r.uid.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert_, 10, r.text.data(), static_cast<int>(r.text.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(insert_, 11, r.client_id);
      if (!StepOnce(insert_)) return std::string("B: insert: ") + sqlite3_errmsg(db_);
    }
    const int64_t last = sqlite3_last_insert_rowid(db_);
    if (!StepWithText(read_conversation_, kSender) ||
        !TouchConversation(conversation_, kSender, now, last, static_cast<int64_t>(batch.size())) ||
        !WriteSyncTime(read_sync_, write_sync_, kTarget, now) ||
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::string("B: ") + sqlite3_errmsg(db_);
    }
    std::lock_guard<std::mutex> hold(mu_);
    stored_ += batch.size();
    return {};
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* has_uid_ = nullptr;
  sqlite3_stmt* find_cuid_ = nullptr;
  sqlite3_stmt* read_conversation_ = nullptr;
  sqlite3_stmt* conversation_ = nullptr;
  sqlite3_stmt* read_sync_ = nullptr;
  sqlite3_stmt* write_sync_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Routed> queue_;
  size_t stored_ = 0;
  bool stop_ = false;
  std::string error_;
  std::thread thread_;
};

// The floor's server, sharing no code with the project: one accepted connection on its own
// blocking socket, every complete frame of a read answered, the PUBACKs of the whole read sent
// with one send(). A PUBLISH is checked with the least parsing that still catches a wrong frame:
// the header's check byte, the type, and topic, target and payload size of the unscrambled body
// (its MD5 check bytes are left to the engine's path, whose server verifies them). With a store
// for B, what each read carried is handed to it in one batch after the answers went out.
class BareServer {
 public:
  explicit BareServer(FloorStoreB* store_b) : store_b_(store_b) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        listen(listener_, 1) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~BareServer() {
    stop_ = true;
    thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  uint16_t port() const { return port_; }
  size_t published() const { return published_.load(); }
  // PUBLISH frames whose header, type, topic, target or payload size was wrong.
  size_t bad() const { return bad_.load(); }

 private:
  void Run() {
    int fd = -1;
    while (!stop_ && fd < 0 && port_ != 0) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, kPollMs) > 0) fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint8_t> in, out, body;
    std::vector<Routed> routed;
    uint64_t uid = 0;
    char uid_text[24];
    for (;;) {
      const size_t had = in.size();
      in.resize(had + 65536);
      const ssize_t n = recv(fd, in.data() + had, 65536, 0);
      if (n <= 0 && !(n < 0 && errno == EINTR)) break;  // the client closed
      in.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      size_t at = 0;
      const int64_t now_ms = NowMs();
      for (;;) {
        uint8_t type = 0;
        const uint8_t* scrambled = nullptr;
        size_t body_length = 0, frame_length = 0;
        const int parsed = floor::SplitFrame(in.data() + at, in.size() - at, &type, &scrambled,
                                             &body_length, &frame_length);
        if (parsed == 0) break;
        if (parsed < 0) {
          ++bad_;
          close(fd);
          return;
        }
        at += frame_length;
        body.assign(scrambled, scrambled + body_length);
        floor::Xor(body.data(), body.size(), kKey0);
        floor::PublishView view;
        if (type != 3 || !floor::ViewPublish(body.data(), body.size(), &view) ||
            view.topic != kTopic || view.target != kTarget || view.payload_length != kTextBytes) {
          ++bad_;
          continue;
        }
        const int length = std::snprintf(uid_text, sizeof uid_text, "R-%llu",
                                         static_cast<unsigned long long>(++uid));
        const std::string_view uid_view(uid_text, static_cast<size_t>(length));
        floor::AppendPubAck(view.id, static_cast<uint32_t>(now_ms / 1000),
                            static_cast<uint16_t>(now_ms % 1000), uid_view, kKey0, &out);
        if (store_b_) {
          // The floor's client ids are the server's count: one per text, as the sender's are.
          routed.push_back(
              {std::string(uid_view), static_cast<int64_t>(uid),
               std::string(reinterpret_cast<const char*>(view.payload), view.payload_length)});
        }
        ++published_;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
      for (size_t sent = 0; sent < out.size();) {
        const ssize_t w = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          close(fd);
          return;
        }
        sent += static_cast<size_t>(w);
      }
      out.clear();
      if (store_b_ && !routed.empty()) {
        store_b_->Hand(std::move(routed));
        routed.clear();
      }
    }
    close(fd);
  }

  FloorStoreB* store_b_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> published_{0};
  std::atomic<size_t> bad_{0};
  std::thread thread_;
};

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One PUBACK as the client reads it.
struct Ack {
  uint16_t id;
  std::string_view uid;
};

// One run of `count` round trips with at most `window` unanswered; fills `acks` (how often each
// message id was answered), hands each read's PUBACKs to `on_acks` (may be empty) and returns an
// error text, empty on success. The socket is polled only when it could neither send nor read.
std::string RoundTrips(int fd, size_t count, size_t window, const std::vector<uint8_t>& payload,
                       uint16_t* next_id, std::vector<uint32_t>* acks,
                       const std::function<std::string(const std::vector<Ack>&)>& on_acks) {
  std::vector<uint8_t> out;
  size_t out_at = 0;
  std::vector<uint8_t> in;
  std::vector<Ack> batch;
  size_t sent = 0;
  size_t acked = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (acked < count) {
    while (sent < count && sent - acked < window) {
      *next_id = *next_id == 65535 ? 1 : *next_id + 1;
      floor::AppendPublish(*next_id, kTopic, kTarget, payload.data(), payload.size(), kKey0, &out);
      ++sent;
    }
    bool progress = false;
    if (out_at < out.size()) {
      const ssize_t n = send(fd, out.data() + out_at, out.size() - out_at, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return "send failed";
      if (n > 0) {
        progress = true;
        out_at += static_cast<size_t>(n);
      }
      if (out_at == out.size()) {
        out.clear();
        out_at = 0;
      }
    }
    const size_t had = in.size();
    in.resize(had + 65536);
    const ssize_t n = recv(fd, in.data() + had, 65536, 0);
    if (n == 0) return "connection closed by the server";
    if (n < 0 && errno != EAGAIN && errno != EINTR) return "recv failed";
    in.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) {
      progress = true;
      size_t at = 0;
      batch.clear();
      for (;;) {
        uint8_t type = 0;
        const uint8_t* scrambled = nullptr;
        size_t body_length = 0, frame_length = 0;
        const int parsed = floor::SplitFrame(in.data() + at, in.size() - at, &type, &scrambled,
                                             &body_length, &frame_length);
        if (parsed == 0) break;
        if (parsed < 0) return "bad frame from the server";
        if (type != 4) return "unexpected frame type";  // PUBACK
        if (body_length < 12) return "short PUBACK";
        // Unscrambled in place: the frame is consumed here.
        uint8_t* body = in.data() + at + (frame_length - body_length);
        floor::Xor(body, body_length, kKey0);
        at += frame_length;
        const auto id = static_cast<uint16_t>((body[0] << 8) | body[1]);
        if (body[6] != 0 || body[7] != 0) return "PUBACK with a non-zero status";
        const size_t uid_length = static_cast<size_t>(body[10] << 8 | body[11]);
        if (12 + uid_length > body_length) return "PUBACK with a cut uid";
        batch.push_back({id, {reinterpret_cast<const char*>(body + 12), uid_length}});
        ++(*acks)[id];
        ++acked;
      }
      // The uids point into `in`: handed over before it moves.
      if (on_acks && !batch.empty()) {
        std::string error = on_acks(batch);
        if (!error.empty()) return error;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
      last_progress = std::chrono::steady_clock::now();
    }
    if (!progress) {
      pollfd p{fd, static_cast<short>(POLLIN | (out_at < out.size() ? POLLOUT : 0)), 0};
      if (poll(&p, 1, kPollMs) < 0 && errno != EINTR) return "poll failed";
      if (p.revents & (POLLERR | POLLHUP)) return "connection closed by the server";
      if (std::chrono::steady_clock::now() - last_progress > std::chrono::milliseconds(kStallMs)) {
        return "no PUBACK for " + std::to_string(kStallMs) + " ms";
      }
    }
  }
  return {};
}

// The yardstick of the bare floor: a server that sends back every byte it reads, unparsed, and
// a client that sends the floor's PUBLISH frames and reads the same bytes back. The bare floor
// does more (its server answers with PUBACKs it frames, its client parses them), so it should
// not come out much faster than this echo; far slower would mean work it need not do.
class EchoServer {
 public:
  EchoServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        listen(listener_, 1) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  void Run() {
    int fd = -1;
    while (!stop_ && fd < 0 && port_ != 0) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, kPollMs) > 0) fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t sent = 0; sent < n;) {
        const ssize_t w =
            send(fd, buffer.data() + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          close(fd);
          return;
        }
        sent += w;
      }
    }
    close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends `frames` whole and reads them back; an error text, empty when every byte came back as
// it went.
std::string EchoOnce(int fd, const std::vector<uint8_t>& frames, std::vector<uint8_t>* back) {
  back->clear();
  size_t out_at = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (back->size() < frames.size()) {
    bool progress = false;
    if (out_at < frames.size()) {
      const ssize_t n = send(fd, frames.data() + out_at, frames.size() - out_at, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return "send failed";
      if (n > 0) {
        progress = true;
        out_at += static_cast<size_t>(n);
      }
    }
    const size_t had = back->size();
    back->resize(had + 65536);
    const ssize_t n = recv(fd, back->data() + had, 65536, 0);
    if (n == 0) return "connection closed by the echo server";
    if (n < 0 && errno != EAGAIN && errno != EINTR) return "recv failed";
    back->resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) {
      progress = true;
      last_progress = std::chrono::steady_clock::now();
    }
    if (!progress) {
      pollfd p{fd, static_cast<short>(POLLIN | (out_at < frames.size() ? POLLOUT : 0)), 0};
      if (poll(&p, 1, kPollMs) < 0 && errno != EINTR) return "poll failed";
      if (std::chrono::steady_clock::now() - last_progress > std::chrono::milliseconds(kStallMs)) {
        return "the echo stalled";
      }
    }
  }
  if (*back != frames) return "the echo came back different";
  return {};
}

// kMessages PUBLISH frames of the floor, all in flight, echoed back byte for byte.
void BM_EchoOfFloorBytes(benchmark::State& state) {
  EchoServer server;
  const int fd = ConnectLoopback(server.port());
  if (fd < 0) {
    state.SkipWithError("cannot connect to the echo server");
    return;
  }
  const std::string text = Text(0);
  std::vector<uint8_t> frames, back;
  uint16_t id = 0;
  double seconds = 0;
  size_t sent = 0;
  std::string error;
  for (auto _ : state) {
    frames.clear();
    const auto start = std::chrono::steady_clock::now();
    // Framed inside the clock, as the floor's client frames its PUBLISHes.
    for (size_t i = 0; i < kMessages; ++i) {
      id = id == 65535 ? 1 : id + 1;
      floor::AppendPublish(id, kTopic, kTarget, reinterpret_cast<const uint8_t*>(text.data()),
                           text.size(), kKey0, &frames);
    }
    error = EchoOnce(fd, frames, &back);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!error.empty()) break;
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    sent += kMessages;
  }
  close(fd);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters[kRateCounter] = static_cast<double>(sent) / seconds;
  state.SetItemsProcessed(static_cast<int64_t>(sent));
}

void BM_RawRoundTrips(benchmark::State& state) {
  const size_t window = static_cast<size_t>(state.range(0));
  RawFloor floor;
  std::string error = floor.Start();
  double seconds = 0;
  size_t sent = 0;
  for (auto _ : state) {
    if (!error.empty()) break;
    double elapsed = 0;
    error = floor.Run(kMessages, window, &elapsed);
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    sent += kMessages;
  }
  if (error.empty()) error = floor.Finish();
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters[kRateCounter] = static_cast<double>(sent) / seconds;
  state.SetItemsProcessed(static_cast<int64_t>(sent));
}

// Member A's side of the persisted floor: its own SQLite file, each text stored as sending
// before it goes out, as the client's save does it: the row and the conversation in one
// transaction with its own commit, then the row on the sending list in a commit of its own.
// Each read's PUBACKs are marked sent in one transaction: per answer the row and the sending
// list, per read the conversation's latest message and the sync time.
struct FloorStoreA {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* add_sending = nullptr;
  sqlite3_stmt* mark_sent = nullptr;
  sqlite3_stmt* remove_sending = nullptr;
  sqlite3_stmt* read_conversation = nullptr;
  sqlite3_stmt* conversation = nullptr;
  sqlite3_stmt* read_sync = nullptr;
  sqlite3_stmt* write_sync = nullptr;
  int64_t client_id = 0;
  std::vector<int64_t> rows = std::vector<int64_t>(65536, 0);  // row of each message id

  std::string Open(const std::string& path) {
    std::string error = OpenFloorDatabase(path, &db);
    const std::pair<const char*, sqlite3_stmt**> statements[] = {
        {kFloorInsert, &insert},
        {"INSERT INTO KST_MESSAGE_TMP(msgid) VALUES(?1)", &add_sending},
        {"UPDATE KST_MESSAGE SET extra_column5=?1,send_status=30,send_time=?2 WHERE id=?3",
         &mark_sent},
        {"DELETE FROM KST_MESSAGE_TMP WHERE msgid=?1", &remove_sending},
        {kReadConversation, &read_conversation},
        {kTouchConversation, &conversation},
        {kReadSync, &read_sync},
        {kWriteSync, &write_sync},
    };
    for (const auto& [sql, statement] : statements) {
      if (error.empty()) error = Prepare(db, sql, statement);
    }
    return error;
  }
  ~FloorStoreA() {
    for (sqlite3_stmt* s : {insert, add_sending, mark_sent, remove_sending, read_conversation,
                            conversation, read_sync, write_sync}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
  }
  // Stores `count` texts as sending, one by one, for the ids after `id`.
  std::string SaveSending(size_t count, uint16_t id, const std::vector<uint8_t>& text) {
    const std::string_view words(reinterpret_cast<const char*>(text.data()), text.size());
    for (size_t i = 0; i < count; ++i) {
      const int64_t now = NowMs();
      id = id == 65535 ? 1 : id + 1;
      if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return "A: begin";
      sqlite3_bind_text(insert, 1, kTarget, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, kSender, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, words.data(), static_cast<int>(words.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 4, 0);   // outgoing
      sqlite3_bind_int64(insert, 5, 1);   // read
      sqlite3_bind_int64(insert, 6, 10);  // sending
      sqlite3_bind_int64(insert, 7, now);
      sqlite3_bind_int64(insert, 8, 1);  // not counted
      sqlite3_bind_text(insert, 9, "", 0, SQLITE_STATIC);
      sqlite3_bind_text(insert, 10, words.data(), static_cast<int>(words.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 11, ++client_id);
      if (!StepOnce(insert)) return std::string("A: insert: ") + sqlite3_errmsg(db);
      rows[id] = sqlite3_last_insert_rowid(db);
      if (!TouchConversation(conversation, kTarget, now, rows[id], 0) ||
          sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return std::string("A: ") + sqlite3_errmsg(db);
      }
      sqlite3_bind_int64(add_sending, 1, rows[id]);
      if (!StepOnce(add_sending)) return std::string("A: sending list: ") + sqlite3_errmsg(db);
    }
    return {};
  }
  std::string MarkSent(const std::vector<Ack>& acks) {
    const int64_t now = NowMs();
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return "A: begin";
    for (const Ack& ack : acks) {
      sqlite3_bind_text(mark_sent, 1, ack.uid.data(), static_cast<int>(ack.uid.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(mark_sent, 2, now);
      sqlite3_bind_int64(mark_sent, 3, rows[ack.id]);
      if (!StepOnce(mark_sent) || sqlite3_changes(db) != 1) return "A: a PUBACK matched no row";
      sqlite3_bind_int64(remove_sending, 1, rows[ack.id]);
      if (!StepOnce(remove_sending)) return std::string("A: sending list: ") + sqlite3_errmsg(db);
    }
    if (!StepWithText(read_conversation, kTarget) ||
        !TouchConversation(conversation, kTarget, now, rows[acks.back().id], 0) ||
        !WriteSyncTime(read_sync, write_sync, kSender, now) ||
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::string("A: commit: ") + sqlite3_errmsg(db);
    }
    return {};
  }
};

// A PUBLISH and a PUBACK of the floor's own frame code read back by the testkit's codec, an
// independent implementation of the same frames: the floor must not be fast by being wrong.
std::string CheckFramesAgainstTestkit(const std::vector<uint8_t>& payload) {
  namespace kmtp = testkit::kmtp;
  std::vector<uint8_t> publish;
  floor::AppendPublish(4242, kTopic, kTarget, payload.data(), payload.size(), kKey0, &publish);
  kmtp::FrameParser parser(ServerKey());
  parser.Feed(publish.data(), publish.size());
  const auto frame = parser.Next();
  const auto fields = frame ? kmtp::DecodePublish(frame->body) : std::nullopt;
  if (!fields || frame->type != kmtp::kPublish || !fields->check_ok || fields->msg_id != 4242 ||
      fields->topic != kTopic || fields->payload.size() != payload.size()) {
    return "the floor's PUBLISH does not decode as the server's codec reads it";
  }
  std::vector<uint8_t> ack;
  floor::AppendPubAck(4242, 1700000000, 123, "R-77", kKey0, &ack);
  const kmtp::Bytes expected = kmtp::PubAck(4242, 1700000000, 0, 123, "R-77", ServerKey());
  if (kmtp::Bytes(ack.begin(), ack.end()) != expected) {
    return "the floor's PUBACK differs from the server codec's";
  }
  return {};
}

}  // namespace

struct RawFloor::State {
  explicit State(bool persisted) {
    if (persisted) {
      store_b = std::make_unique<FloorStoreB>((root.path() / "b.db").string());
      store_a = std::make_unique<FloorStoreA>();
    }
    server = std::make_unique<BareServer>(store_b.get());
  }
  base::TempDir root;
  std::unique_ptr<FloorStoreB> store_b;
  std::unique_ptr<FloorStoreA> store_a;
  std::unique_ptr<BareServer> server;
  int fd = -1;
  uint16_t next_id = 0;
  size_t expected = 0;
  std::vector<uint8_t> payload;
};

RawFloor::RawFloor(bool persisted) : state_(std::make_unique<State>(persisted)) {}

RawFloor::~RawFloor() {
  if (state_->fd >= 0) close(state_->fd);
  // The server ends on the close, before the store it hands to goes.
  state_->server.reset();
}

std::string RawFloor::Start() {
  const std::string text = Text(0);
  state_->payload.assign(text.begin(), text.end());
  if (std::string error = CheckFramesAgainstTestkit(state_->payload); !error.empty()) return error;
  if (state_->store_a) {
    if (std::string error = state_->store_a->Open((state_->root.path() / "a.db").string());
        !error.empty()) {
      return error;
    }
    if (std::string error = state_->store_b->error(); !error.empty()) return error;
  }
  state_->fd = ConnectLoopback(state_->server->port());
  if (state_->fd < 0) return "cannot connect to the loopback server";
  return {};
}

std::string RawFloor::Run(size_t count, size_t window, double* seconds) {
  std::vector<uint32_t> acks(65536, 0);
  FloorStoreA* a = state_->store_a.get();
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  if (a) error = a->SaveSending(count, state_->next_id, state_->payload);
  if (error.empty()) {
    error = RoundTrips(state_->fd, count, window, state_->payload, &state_->next_id, &acks,
                       a ? std::function<std::string(const std::vector<Ack>&)>(
                               [a](const std::vector<Ack>& batch) { return a->MarkSent(batch); })
                         : nullptr);
  }
  if (error.empty() && state_->store_b && !state_->store_b->WaitFor(state_->expected + count)) {
    error = "member B's floor store: " + state_->store_b->error();
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!error.empty()) return error;
  state_->expected += count;
  // Every message id of this run answered once: ids run 1..65535 and one run uses fewer.
  size_t once = 0;
  for (uint32_t n : acks) {
    if (n > 1) return "a message id was answered twice";
    once += n == 1 ? 1 : 0;
  }
  if (once != count) return "not every message was answered";
  return {};
}

std::string RawFloor::Finish() {
  if (state_->fd >= 0) close(state_->fd);
  state_->fd = -1;
  // The server reads what was sent before the close; give it the time it needs.
  const auto deadline = std::chrono::steady_clock::now() + kRealLimit;
  while (state_->server->published() < state_->expected &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (state_->server->published() != state_->expected) return "the server missed a PUBLISH";
  if (state_->server->bad() != 0) return "the server got a malformed PUBLISH";
  if (state_->store_a) {
    const auto n = static_cast<int64_t>(state_->expected);
    if (CountRows(state_->store_a->db,
                  "SELECT COUNT(DISTINCT extra_column5) FROM KST_MESSAGE WHERE send_status=30") !=
        n) {
      return "member A's floor store did not mark every text sent";
    }
    if (CountRows(state_->store_a->db, "SELECT COUNT(*) FROM KST_MESSAGE_TMP") != 0) {
      return "member A's floor store left a text on the sending list";
    }
    sqlite3* b = nullptr;
    const std::string path = (state_->root.path() / "b.db").string();
    const bool open = sqlite3_open_v2(path.c_str(), &b, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    const int64_t stored =
        open ? CountRows(b, "SELECT COUNT(DISTINCT extra_column5) FROM KST_MESSAGE") : -1;
    const int64_t client_ids =
        open ? CountRows(b, "SELECT COUNT(DISTINCT msg_cuid) FROM KST_MESSAGE") : -1;
    sqlite3_close(b);
    if (stored != n || client_ids != n) {
      return "member B's floor store does not hold every text once with its client id";
    }
  }
  return {};
}

void RegisterRawRoundTrips() {
  benchmark::RegisterBenchmark("BM_RawRoundTrips", BM_RawRoundTrips)
      ->ArgName("window")
      ->Arg(1)
      ->Arg(kMessages)  // every message in flight at once
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_EchoOfFloorBytes", BM_EchoOfFloorBytes)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace velmora_bench
