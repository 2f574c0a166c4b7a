// Delayed calls on the project clock for the media and device services: a task is posted to the
// caller's executor once base::clock() reaches its deadline. One background thread waits for
// all of them, so a manual clock in tests fires them as soon as it is advanced past the deadline.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/executor.h"

namespace media {

class ClockTimer {
 public:
  using Id = uint64_t;

  static ClockTimer& shared();

  // Posts `task` to `on` once `delay` has passed on the project clock. `on` must outlive the
  // call or its cancellation.
  Id schedule(base::Nanos delay, base::Executor& on, base::Task task);
  // Drops a call that has not been posted yet; unknown or fired ids are ignored.
  void cancel(Id id);
  bool is_pending(Id id) const;

 private:
  ClockTimer();
  void run();

  struct Entry {
    base::MonoTime deadline;
    base::Executor* executor;
    base::Task task;
  };

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<Id, Entry> entries_;
  Id next_id_ = 1;
  std::thread thread_;
};

}  // namespace media
