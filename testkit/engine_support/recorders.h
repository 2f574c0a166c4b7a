// Listeners that record what an engine reports on its own threads, with bounded real-time waits,
// and the set-up every engine test against a local server shares. For tests and benchmarks only:
// what a recorder holds is read under its lock (Read, Hold) or after a Wait/WaitFor has returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "platform/base/clock.h"
#include "testkit/messaging/server_codec.h"

namespace google::protobuf {
class Message;
}

namespace KeshCloud {
class CClient;
}

namespace testkit {

// Upper bound of real time for what an engine reports; a wait returns as soon as it holds.
inline constexpr std::chrono::milliseconds kWait = std::chrono::seconds(30);

// The scramble keys of the test servers.
inline constexpr KeshCloud::KmtpKey kTestKey0 = {0x21, 0x93, 0x4E, 0x17, 0xB8, 0x54, 0xC2, 0x0B};
inline constexpr KeshCloud::KmtpKey kTestKey1 = {0x67, 0x18, 0xF1, 0x4A, 0x3F, 0xD6, 0x83, 0x50};

// Polls state that no listener reports, every 2 ms of real time, until `done` or `limit`.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait);

// A lock and a condition for what an engine's threads record. The lock is recursive, so that a
// wait's condition may call the recorder's own reading helpers.
class Waiter {
 public:
  void Notify(const std::function<void()>& change);
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait);
  // Reads what was recorded under the lock: the engines' threads may still be adding to it.
  template <class F>
  auto Read(F read) {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    return read();
  }
  [[nodiscard]] std::unique_lock<std::recursive_mutex> Hold() {
    return std::unique_lock<std::recursive_mutex>(mu_);
  }
  // Waits until `list` holds at least `n` entries; `list` must be one of this recorder's.
  template <class T>
  bool WaitSize(const std::vector<T>& list, size_t n, std::chrono::milliseconds limit = kWait) {
    return WaitFor([&] { return list.size() >= n; }, limit);
  }
  // A copy of one of this recorder's lists, taken under the lock.
  template <class T>
  std::vector<T> Copy(const std::vector<T>& list) {
    return Read([&] { return list; });
  }

 private:
  std::recursive_mutex mu_;
  std::condition_variable_any cv_;
};

struct ConnectAck {
  int32_t code = -1;
  std::string user_id;
  int32_t detail = 0;
  int32_t round_trip = -1;
  std::string text;
};

class ConnectRecorder : public KeshCloud::ConnectAckListener, public Waiter {
 public:
  void OnConnectAck(int32_t code, const std::string& user_id, int32_t detail, int32_t round_trip,
                    const std::string& text) override;
  void OnDatabaseOpened(int32_t code) override;
  bool WaitAck(size_t n = 1, std::chrono::milliseconds limit = kWait) {
    return WaitSize(acks, n, limit);
  }
  std::vector<int32_t> Codes();
  std::vector<ConnectAck> acks;
  std::vector<int32_t> opened;
};

struct SendResult {
  int32_t code = -1;
  std::string uid;
  int64_t time = 0;
};

class SendRecorder : public KeshCloud::PublishAckListener, public Waiter {
 public:
  void OnComplete(int32_t code, const std::string& uid, int64_t time) override;
  bool WaitResult(size_t n = 1, std::chrono::milliseconds limit = kWait) {
    return WaitSize(results, n, limit);
  }
  std::vector<int32_t> Codes();
  std::vector<SendResult> results;
};

// Every message an engine hands over: pushed one by one (`received`) or synced in batches.
class MessageRecorder : public KeshCloud::MessageListener, public Waiter {
 public:
  void OnReceived(const KeshCloud::CMessageInfo& record, int left, bool offline, int flag1,
                  int flag2) override;
  void OnReceivedBatch(const std::vector<KeshCloud::CMessageInfo>& records, int more,
                       int signal_count) override;
  bool WaitReceived(size_t n, std::chrono::milliseconds limit = kWait) {
    return WaitSize(received, n, limit);
  }
  // The synced records in the order they came, all batches joined.
  std::vector<KeshCloud::CMessageInfo> Synced();
  size_t SyncedCount();
  // Uids of the pushed messages, then of the synced ones.
  std::vector<std::string> ReceivedUids();
  std::vector<std::string> Uids();
  std::vector<KeshCloud::CMessageInfo> received;
  std::vector<std::vector<KeshCloud::CMessageInfo>> batches;
  // The two numbers each batch came with, one entry per batch.
  struct BatchFlags {
    int more = 0;
    int signal_count = 0;
    bool operator==(const BatchFlags&) const = default;
  };
  std::vector<BatchFlags> batch_flags;
};

class ExceptionRecorder : public KeshCloud::ExceptionListener, public Waiter {
 public:
  void OnException(int32_t code, int32_t detail, const std::string& text) override;
  void OnPingResponse() override;
  bool WaitException(size_t n = 1, std::chrono::milliseconds limit = kWait) {
    return WaitSize(codes, n, limit);
  }
  // One entry per exception in each list.
  std::vector<int32_t> codes;
  std::vector<std::string> texts;
  int pongs = 0;
};

class TokenRecorder : public KeshCloud::TokenListener, public Waiter {
 public:
  void OnComplete(int32_t code, const std::string& text) override;
  bool WaitResult(size_t n = 1, std::chrono::milliseconds limit = kWait) {
    return WaitSize(results, n, limit);
  }
  std::vector<std::pair<int32_t, std::string>> results;
};

class ProfileRecorder : public KeshCloud::UserInfoListener, public Waiter {
 public:
  void OnSuccess(const std::string& user_id, const std::string& name,
                 const std::string& portrait_uri) override;
  void OnError(int32_t code) override;
  // Until a profile or an error has come.
  bool WaitAnswer(std::chrono::milliseconds limit = kWait);
  std::vector<std::vector<std::string>> profiles;  // {id, name, portrait}
  std::vector<int32_t> errors;
};

class StatusRecorder : public KeshCloud::StatusNotificationListener, public Waiter {
 public:
  void OnNotify(const std::string& chatroom_id) override;
  std::vector<std::string> rooms;
};

class LogRecorder : public KeshCloud::RealTimeLogListener, public Waiter {
 public:
  void OnRealTimeLog(const KeshCloud::CRealTimeLogRecord& record) override;
  void OnLogUpload(const std::string& text) override;
  std::vector<KeshCloud::CRealTimeLogRecord> logs;
  std::vector<std::string> uploads;
};

// The address of a server on 127.0.0.1, reachable as the client's cache says.
KeshCloud::collectionEntry LocalServer(uint16_t port);

// The wire bytes of a protocol message.
kmtp::Bytes Serialized(const google::protobuf::Message& message);

// Readies the process's engines for a test against a local server: the test keys (the first one
// selected), no NAT64 lookup, and `clock` one day further than the previous test's in this
// process, so that an earlier test's quick-reconnect refusal lies in the past.
void PrepareTestEngines(base::ManualClock& clock);

// Ends the default engine and `second` (when given), then waits for every worker thread; false
// when some is still running after 10 s.
bool EndTestEngines(std::unique_ptr<KeshCloud::CClient>* second = nullptr);

// Threads of this process.
size_t ThreadCount();

// Rows of a member's store file holding `uid`, read through a read-only connection of its own;
// -1 when the file cannot be read.
int RowsWithUid(const std::string& path, const std::string& uid);

}  // namespace testkit
