// A repeating timer on a run loop, ticking on the project clock. The loop keeps a scheduled timer
// alive until it is invalidated; the owner is held weakly, so a timer never keeps its owner alive
// and stops by itself once the owner is gone.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/clock.h"
#include "platform/base/executor.h"
#include "platform/base/run_loop.h"

namespace base {

class RepeatingTimer : public std::enable_shared_from_this<RepeatingTimer> {
 public:
  // Intervals below this are raised to it, so that a zero interval cannot spin the loop.
  static constexpr Nanos kMinimumInterval = std::chrono::microseconds(100);

  // Ticks `fire` every `interval` on `loop`, the first time one interval from now. A caller that
  // must not be kept alive captures itself weakly in `fire`.
  static std::shared_ptr<RepeatingTimer> schedule(Nanos interval, Task fire,
                                                  RunLoop& loop = RunLoop::main());
  // The same with an owner: each tick holds the owner for the duration of `fire`; the first tick
  // that finds it gone invalidates the timer instead.
  static std::shared_ptr<RepeatingTimer> schedule(Nanos interval, std::weak_ptr<const void> owner,
                                                  Task fire, RunLoop& loop = RunLoop::main());

  // Next-fire dates that pause the timer, and that make it fire at the next pass.
  static MonoTime distant_future() { return MonoTime::max(); }
  static MonoTime distant_past() { return MonoTime::min(); }

  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // Stops the timer for good; `fire` is released. Any thread.
  void invalidate();
  bool is_valid() const;

  // Moves the next tick to `when`. distant_future() (or any date a year away or more) pauses the
  // timer; a date in the past makes it fire at the loop's next pass. Later ticks follow at the
  // interval from that tick.
  void set_next_fire(MonoTime when);
  // The next tick, or nullopt while paused or after invalidate().
  std::optional<MonoTime> next_fire() const;
  Nanos interval() const { return interval_; }

 private:
  RepeatingTimer(Nanos interval, std::weak_ptr<const void> owner, bool has_owner, Task fire,
                 RunLoop::Handle loop);
  static std::shared_ptr<RepeatingTimer> start(Nanos interval, std::weak_ptr<const void> owner,
                                               bool has_owner, Task fire, RunLoop& loop);
  // Under mu_: replaces the pending tick with one at `when`.
  void schedule_locked(MonoTime when);
  void tick(uint64_t generation);

  const Nanos interval_;
  const std::weak_ptr<const void> owner_;
  const bool has_owner_;
  const RunLoop::Handle loop_;
  mutable std::mutex mu_;
  std::shared_ptr<const Task> fire_;
  bool valid_ = true;
  std::optional<MonoTime> next_;
  std::optional<RunLoop::ScheduleId> pending_;
  uint64_t generation_ = 0;
};

}  // namespace base
