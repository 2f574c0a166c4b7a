// Helpers for tests: waiting, in real time, for work posted on other threads to show its effect,
// and lowering a resource limit of the process for a while.
#pragma once

#include <sys/resource.h>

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

// Lowers the soft limit of one resource of the process (RLIMIT_NOFILE, RLIMIT_FSIZE, ...) for
// its lifetime and then puts the old limits back. A lowered limit holds for root too.
class ScopedSoftLimit {
 public:
  ScopedSoftLimit(int resource, rlim_t soft) : resource_(resource) {
    getrlimit(resource_, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = setrlimit(resource_, &lowered) == 0;
  }
  ~ScopedSoftLimit() { setrlimit(resource_, &saved_); }
  ScopedSoftLimit(const ScopedSoftLimit&) = delete;
  ScopedSoftLimit& operator=(const ScopedSoftLimit&) = delete;

  // Whether the limit was lowered.
  bool ok() const { return ok_; }

 private:
  int resource_;
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace base::testing
