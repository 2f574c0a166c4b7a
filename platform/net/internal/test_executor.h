// For this folder's tests: an executor whose tasks run on the test's thread while it waits, in
// real time, for a condition (the network side stays real).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/base/executor.h"

namespace net::internal {

class TestExecutor final : public base::Executor {
 public:
  void post(base::Task task) override {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
  }

  // Runs posted tasks until `done` holds; false when `limit` passes first. `done` is also
  // re-checked every few milliseconds, for conditions that other threads make true.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      base::Task task;
      {
        std::unique_lock lock(mu_);
        auto wake = std::min(deadline, std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(5));
        if (!cv_.wait_until(lock, wake, [&] { return !tasks_.empty(); })) continue;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

  // Runs whatever is queued now, without waiting.
  size_t run_pending() {
    size_t ran = 0;
    while (true) {
      base::Task task;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<base::Task> tasks_;
};

}  // namespace net::internal
