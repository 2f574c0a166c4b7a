// The benchmarks of the engine program, registered by main in the order the summary reads them,
// and the message counts they share.
#pragma once

#include <cstddef>

namespace velmora_bench {

// PUBLISH/PUBACK round trips of the raw benchmark and messages of the end-to-end one.
inline constexpr size_t kMessages = 20000;
// Messages the routing server holds for the member who syncs, and how many one answer carries.
inline constexpr size_t kSyncMessages = 50000;
inline constexpr size_t kSyncBatch = 500;

void RegisterRawRoundTrips();
void RegisterSync();
void RegisterEndToEnd();

}  // namespace velmora_bench
