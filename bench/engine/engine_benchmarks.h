// The benchmarks of the engine program, registered by main in the order the summary reads them,
// and the message counts they share.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace velmora_bench {

// PUBLISH/PUBACK round trips of the raw benchmark and messages of the end-to-end one.
inline constexpr size_t kMessages = 20000;
// Messages the routing server holds for the member who syncs, and how many one answer carries.
inline constexpr size_t kSyncMessages = 50000;
inline constexpr size_t kSyncBatch = 500;

// The end-to-end floors: bare PUBLISH/PUBACK round trips over one loopback connection, frames
// written and read by hand on both ends by code of the bench's own, to a server that answers
// every PUBLISH of a read with one send; with `persisted`, plus the SQLite work the two members'
// stores do for a text sent as the app sends it (A's commit per text, the sending list, B's
// look-ups by uid and client id), statement for statement in the bench's own SQL. Errors are
// texts, empty on success.
class RawFloor {
 public:
  // `persisted`: both members keep the texts in SQLite files as the engines do (the floor that
  // persists); otherwise nothing is stored.
  explicit RawFloor(bool persisted = false);
  ~RawFloor();
  std::string Start();
  // `count` round trips with at most `window` unanswered, each message answered exactly once.
  std::string Run(size_t count, size_t window, double* seconds);
  // Closes the connection; the server must have received every PUBLISH, all well formed.
  std::string Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The counters of the end-to-end benchmark: its rate over the bare floor's and over the
// persisted floor's, each the median of rounds that run the three in turn, and both floors'
// rates.
inline constexpr char kFloorRatioCounter[] = "ratio_to_floor";
inline constexpr char kPersistedRatioCounter[] = "ratio_to_persisted";
inline constexpr char kBareFloorRateCounter[] = "bare_floor_msg_per_s";
inline constexpr char kPersistedFloorRateCounter[] = "persisted_floor_msg_per_s";

// The connect benchmark's medians: connect call to CONNACK answer, and to the first synced text,
// for a new member (store created on the way) and for the same member again.
inline constexpr char kConnAckMsCounter[] = "connack_ms";
inline constexpr char kFirstMessageMsCounter[] = "first_message_ms";
inline constexpr char kReturningConnAckMsCounter[] = "again_connack_ms";
inline constexpr char kReturningFirstMessageMsCounter[] = "again_first_message_ms";

void RegisterRawRoundTrips();
void RegisterSync();
void RegisterEndToEnd();
void RegisterConnect();

}  // namespace velmora_bench
