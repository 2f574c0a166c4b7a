// An executor for tests of asynchronous services: tasks wait in a queue until the test pumps
// them on its own thread, so a test sees exactly when a completion arrives.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/base/executor.h"

namespace media::internal {

class TestQueue final : public base::Executor {
 public:
  void post(base::Task task) override {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }

  // Runs what is queued now (and what those tasks queue); returns how many ran.
  int run_pending() {
    int n = 0;
    for (;;) {
      base::Task t;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return n;
        t = std::move(tasks_.front());
        tasks_.pop_front();
      }
      t();
      ++n;
    }
  }

  // Pumps until `done()` holds or `limit` of real time passes (work on other threads).
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      run_pending();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return tasks_.size();
  }

 private:
  mutable std::mutex mu_;
  std::deque<base::Task> tasks_;
};

}  // namespace media::internal
