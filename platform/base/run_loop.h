// A thread's run loop: posted tasks, delayed calls, timers and display links, all scheduled on the
// project clock. RunLoop::main() is the process's main loop; other threads post to it, and tests
// pump it with run_until() or run_pending() while they move a ManualClock forward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/clock.h"
#include "platform/base/executor.h"

namespace base {

namespace internal {
class LoopCore;
}  // namespace internal

class RunLoop final : public Executor {
 public:
  using ScheduleId = uint64_t;
  using ObserverId = uint64_t;

  // A weak reference to a loop, for objects (timers, display links) that may outlive it. Every
  // call is a no-op answering false / nullopt once the loop is gone.
  class Handle {
   public:
    Handle() = default;
    bool post(Task task) const;
    std::optional<ScheduleId> post_at(MonoTime deadline, Task task,
                                      const void* owner = nullptr) const;
    bool cancel_scheduled(ScheduleId id) const;
    bool alive() const;

   private:
    friend class RunLoop;
    explicit Handle(std::weak_ptr<internal::LoopCore> core) : core_(std::move(core)) {}
    std::weak_ptr<internal::LoopCore> core_;
  };

  RunLoop();
  ~RunLoop() override;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The process's main loop. It belongs to the first thread that runs it (run, run_until,
  // run_pending) unless a thread binds it explicitly first.
  static RunLoop& main();
  // The calling thread's loop: the last one bound to it explicitly, else the first one it ran;
  // nullptr when it has none.
  static RunLoop* current();

  // Makes the calling thread the one that runs this loop (replacing an earlier binding).
  void bind_to_current_thread();
  bool runs_on_current_thread() const;

  // Runs `task` on the loop's thread, after the tasks posted before it. Any thread.
  void post(Task task) override;
  // Runs `task` once `delay` has passed on the project clock. Calls fire in deadline order, and
  // in the order they were made for equal deadlines. Any thread.
  ScheduleId post_after(Nanos delay, Task task, const void* owner = nullptr);
  ScheduleId post_at(MonoTime deadline, Task task, const void* owner = nullptr);
  // Cancels one delayed call; false when it already ran or was cancelled.
  bool cancel_scheduled(ScheduleId id);
  // Cancels every pending delayed call made with `owner`; answers how many. A null owner
  // cancels nothing.
  size_t cancel(const void* owner);

  // Runs until quit(). A quit() made while the loop is not running ends the next run().
  void run();
  // Any thread: makes run() return after the task in progress.
  void quit();
  // Pumps tasks, timers and delayed calls until `done` holds or `real_time_limit` of real time has
  // passed; answers whether `done` held. Waits on the project clock between passes.
  bool run_until(const std::function<bool()>& done, Nanos real_time_limit);
  // Runs everything that is due now, including what those tasks post, then tells the
  // before-waiting observers once; never waits. Answers the number of tasks run.
  size_t run_pending();
  // For tests: moves `clock` forward by `by`, stopping at every deadline on the way and running
  // what is due there, as if that time had passed for real. A repeating timer ticks at each of
  // its intervals in the span.
  void advance(ManualClock& clock, Nanos by);

  // `observer` runs on the loop's thread each time the loop is about to wait for work.
  ObserverId add_before_waiting(Task observer);
  void remove_before_waiting(ObserverId id);

  // Posted tasks plus pending delayed calls, timers and display links.
  size_t pending_count() const;
  // The earliest pending deadline, if any.
  std::optional<MonoTime> next_deadline() const;
  // Drops every posted task and delayed call (tests reset the shared main loop between cases).
  void discard_all();

  Handle handle() const { return Handle(core_); }

 private:
  std::shared_ptr<internal::LoopCore> core_;
};

}  // namespace base
