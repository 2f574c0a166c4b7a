// The image caches across sign-outs: VLCache::removeEverything (a sign-out) counts a
// generation, and a download started before it stores nothing of the previous member's.
#pragma once

#include <cstdint>
#include <string>

#include "app/foundation/cache.h"

uint64_t VLCacheGeneration();
// The picture in memory and its bytes on disk under `link`, unless removeEverything ran since
// `generation` was read (then nothing is stored, on disk either, and the answer is false).
bool VLCacheStoreDownload(uint64_t generation, VLImageRef image, std::string bytes,
                          const std::string& link);
