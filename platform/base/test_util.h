// Helpers for the base folder's tests that watch other threads: waiting, in real time, for work
// posted elsewhere to show its effect.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace base::testing {

// Waits for another thread to make `done` true; false if it takes more than ten real seconds.
inline bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace base::testing
