// What the engine benchmarks share: the scramble keys both ends use, the 100-byte texts, a
// listener that counts what an engine hands over, a connect waiter, and a read-only count of the
// rows a member's SQLite file holds. Every wait is bounded in real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "testkit/messaging/server_codec.h"

namespace velmora_bench {

inline constexpr KeshCloud::KmtpKey kKey0 = {0x21, 0x93, 0x4E, 0x17, 0xB8, 0x54, 0xC2, 0x0B};
inline constexpr KeshCloud::KmtpKey kKey1 = {0x67, 0x18, 0xF1, 0x4A, 0x3F, 0xD6, 0x83, 0x50};
inline constexpr size_t kTextBytes = 100;
// Longest real time a benchmark waits for what the engine reports before it gives up.
inline constexpr auto kRealLimit = std::chrono::seconds(180);

inline testkit::kmtp::Key ServerKey() { return testkit::kmtp::Key(kKey0); }

// Scramble keys and no NAT64 look-up, so that nothing leaves the machine.
void ConfigureEngineTransport();

// A text of exactly kTextBytes bytes that names its number.
std::string Text(size_t n);
// The message body the app sends for a text.
std::string TextContent(size_t n);
std::vector<std::string> TextContents(size_t count);

// Counts every record an engine hands over (pushed one by one or synced in batches).
class MessageCounter : public KeshCloud::MessageListener {
 public:
  void OnReceived(const KeshCloud::CMessageInfo& record, int left, bool offline, int flag1,
                  int flag2) override;
  void OnReceivedBatch(const std::vector<KeshCloud::CMessageInfo>& records, int more,
                       int signal_count) override;
  // Waits until at least `n` records were handed over, or `finished` (read every few ms) says
  // that no more will come; false unless `n` arrived within kRealLimit.
  bool WaitFor(size_t n, const std::function<bool()>& finished = nullptr);
  size_t count();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t count_ = 0;
  size_t waited_ = 0;  // the count a waiter waits for; 0 when none waits
};

class ConnectWaiter : public KeshCloud::ConnectAckListener {
 public:
  void OnConnectAck(int32_t code, const std::string& user_id, int32_t detail, int32_t round_trip,
                    const std::string& text) override;
  void OnDatabaseOpened(int32_t code) override;
  // The connect result, or -1 when none came within kRealLimit.
  int32_t Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool answered_ = false;
  int32_t code_ = -1;
};

// Counts the private conversation's rows with `target_id` in a member's SQLite file, opened
// read-only: all rows, rows with distinct server uids, rows whose uid starts with `uid_prefix`,
// and distinct client message ids (0, none, not counted). False (with `error`) when the file
// cannot be read.
struct StoredRows {
  int64_t rows = 0;
  int64_t distinct_uids = 0;
  int64_t prefixed_uids = 0;
  int64_t client_ids = 0;
};
bool CountStoredRows(const std::string& database_path, const std::string& target_id,
                     const std::string& uid_prefix, StoredRows* out, std::string* error);

// Names the rates the summary prints; each benchmark sets its own as a counter.
inline constexpr char kRateCounter[] = "msg_per_s";

}  // namespace velmora_bench
