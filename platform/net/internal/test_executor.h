// For this folder's tests: an executor whose tasks run on the test's thread while it waits, in
// real time, for a condition (the network side stays real).
#pragma once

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

  // Runs posted tasks until `done` holds; false when `limit` passes first.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      base::Task task;
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return done();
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
