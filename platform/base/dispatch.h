// Work off the main thread: named threads that run their own loop, serial queues, the global
// concurrent pools by priority, and counting semaphores. Delays run on the project clock, so a
// test's ManualClock drives them as it drives the main loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/executor.h"
#include "platform/base/run_loop.h"

namespace base {

// A thread with a name, running its own RunLoop until stopped.
class Thread final : public Executor {
 public:
  explicit Thread(std::string name);
  // Stops the thread (see stop()).
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  const std::string& name() const { return name_; }
  RunLoop& loop() { return loop_; }
  bool is_current() const { return loop_.runs_on_current_thread(); }

  void post(Task task) override { loop_.post(std::move(task)); }
  RunLoop::ScheduleId post_after(Nanos delay, Task task, const void* owner = nullptr) {
    return loop_.post_after(delay, std::move(task), owner);
  }

  // Runs the tasks posted before this call, then ends the thread and joins it; delayed calls not
  // yet due are dropped. Idempotent. Must not be called on the thread itself.
  void stop();

 private:
  std::string name_;
  RunLoop loop_;
  std::thread thread_;
};

// Tasks run one at a time, in the order posted, on one named thread.
class SerialQueue final : public Executor {
 public:
  explicit SerialQueue(std::string name) : thread_(std::move(name)) {}

  const std::string& name() const { return thread_.name(); }
  bool is_current() const { return thread_.is_current(); }

  void post(Task task) override { thread_.post(std::move(task)); }
  RunLoop::ScheduleId post_after(Nanos delay, Task task, const void* owner = nullptr) {
    return thread_.post_after(delay, std::move(task), owner);
  }
  size_t cancel(const void* owner) { return thread_.loop().cancel(owner); }
  // Runs `task` on the queue after what is already queued and returns once it has run. Called on
  // the queue itself, it runs `task` at once instead of waiting for itself.
  void sync(Task task);

 private:
  Thread thread_;
};

// The platform's global-queue priorities.
inline constexpr int64_t kPriorityHigh = 2;
inline constexpr int64_t kPriorityDefault = 0;
inline constexpr int64_t kPriorityLow = -2;
inline constexpr int64_t kPriorityBackground = -32768;

// A pool of threads that runs tasks at once and in any order. It adds a thread whenever every
// thread it has is busy (up to `max_threads`), so tasks that block do not starve later ones.
class ConcurrentQueue final : public Executor {
 public:
  explicit ConcurrentQueue(std::string name, size_t max_threads = 64);
  // Runs what was posted, then joins the threads.
  ~ConcurrentQueue() override;
  ConcurrentQueue(const ConcurrentQueue&) = delete;
  ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

  const std::string& name() const;
  void post(Task task) override;
  // Posts `task` once `delay` has passed on the project clock; dropped if the pool is gone.
  void post_after(Nanos delay, Task task);

  class Pool;

 private:
  std::shared_ptr<Pool> pool_;
};

// The shared pool of a priority: 2 high, 0 default, -2 low, -32768 background. Other values go to
// the nearest of these by sign (above 0 high, between -32768 and 0 low, below -32768 background).
ConcurrentQueue& global_queue(int64_t priority = kPriorityDefault);

// A counting semaphore. Timed waits run on the project clock.
class Semaphore {
 public:
  explicit Semaphore(int64_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void signal();
  void wait();
  // False when no permit came within `timeout` on the project clock, or when the process clock
  // was replaced meanwhile (a deadline on the old clock can no longer be met).
  bool wait_for(Nanos timeout);
  bool try_wait();

  int64_t available() const;
  // Threads blocked in wait() or wait_for() right now.
  int waiters() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace base
