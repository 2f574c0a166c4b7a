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

// The end-to-end floor: bare PUBLISH/PUBACK round trips over one loopback connection, frames
// written and read by hand, to a server that answers each PUBLISH. Errors are texts, empty on
// success.
class RawFloor {
 public:
  RawFloor();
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

// The counter of the end-to-end benchmark: its rate over the floor's, the median of rounds
// that run both in turn.
inline constexpr char kFloorRatioCounter[] = "ratio_to_floor";

void RegisterRawRoundTrips();
void RegisterSync();
void RegisterEndToEnd();

}  // namespace velmora_bench
