/*
 * Repeats a task on a run loop by posting one tick at a time: a tick first posts its successor and
 * then calls the task. The loop's thread and the callers share the state under mu_. A generation
 * number, raised by each reschedule, pause and invalidation, lets a tick that was already on its
 * way find itself stale. The posted closure owns the timer, which keeps it alive between ticks.
 */
#include "platform/base/timer.h"

#include <utility>

namespace base {
namespace {

// A next-fire date this far ahead is a pause, not a tick to schedule.
constexpr auto kPauseHorizon = std::chrono::hours(24 * 365);

}  // namespace

std::shared_ptr<RepeatingTimer> RepeatingTimer::schedule(Nanos interval, Task fire, RunLoop& loop) {
  return start(interval, {}, false, std::move(fire), loop);
}

std::shared_ptr<RepeatingTimer> RepeatingTimer::schedule(Nanos interval,
                                                         std::weak_ptr<const void> owner, Task fire,
                                                         RunLoop& loop) {
  return start(interval, std::move(owner), true, std::move(fire), loop);
}

// Posting needs shared_from_this(), which works only once a shared_ptr owns the object, so the
// first tick is posted here and not in the constructor.
std::shared_ptr<RepeatingTimer> RepeatingTimer::start(Nanos interval,
                                                      std::weak_ptr<const void> owner,
                                                      bool has_owner, Task fire, RunLoop& loop) {
  std::shared_ptr<RepeatingTimer> timer(new RepeatingTimer(std::max(interval, kMinimumInterval),
                                                           std::move(owner), has_owner,
                                                           std::move(fire), loop.handle()));
  std::lock_guard lock(timer->mu_);
  timer->schedule_locked(clock().monotonic() + timer->interval_);
  return timer;
}

RepeatingTimer::RepeatingTimer(Nanos interval, std::weak_ptr<const void> owner, bool has_owner,
                               Task fire, RunLoop::Handle loop)
    : interval_(interval),
      owner_(std::move(owner)),
      has_owner_(has_owner),
      loop_(std::move(loop)),
      fire_(std::make_shared<const Task>(std::move(fire))) {}

RepeatingTimer::~RepeatingTimer() = default;

void RepeatingTimer::schedule_locked(MonoTime when) {
  ++generation_;
  if (pending_) loop_.cancel_scheduled(*pending_);
  pending_.reset();
  next_ = when;
  const uint64_t generation = generation_;
  pending_ =
      loop_.post_at(when, [self = shared_from_this(), generation] { self->tick(generation); });
  if (!pending_) valid_ = false;  // the loop is gone; nothing will ever tick
}

void RepeatingTimer::invalidate() {
  // Declared before the lock so that it is destroyed after the unlock: the task's captures may
  // have destructors that call back into this timer.
  std::shared_ptr<const Task> released;
  std::lock_guard lock(mu_);
  if (!valid_) return;
  valid_ = false;
  ++generation_;
  if (pending_) loop_.cancel_scheduled(*pending_);
  pending_.reset();
  next_.reset();
  released = std::move(fire_);
}

bool RepeatingTimer::is_valid() const {
  std::lock_guard lock(mu_);
  // A loop destroyed since the last post has not cleared valid_, so it is asked as well.
  return valid_ && loop_.alive();
}

void RepeatingTimer::set_next_fire(MonoTime when) {
  std::lock_guard lock(mu_);
  if (!valid_) return;
  const MonoTime now = clock().monotonic();
  if (when >= now + kPauseHorizon) {
    ++generation_;
    if (pending_) loop_.cancel_scheduled(*pending_);
    pending_.reset();
    next_.reset();
    return;
  }
  // The clamped date becomes next_, from which tick() counts on: resumed with distant_past() at
  // 11.5 s, a one-second timer ticks at 11.5 s, 12.5 s and so on.
  schedule_locked(std::max(when, now));
}

std::optional<MonoTime> RepeatingTimer::next_fire() const {
  std::lock_guard lock(mu_);
  return valid_ ? next_ : std::nullopt;
}

void RepeatingTimer::tick(uint64_t generation) {
  std::shared_ptr<const void> owner;
  // An empty weak_ptr looks the same as an expired one, so the flag tells a timer without an owner
  // from one whose owner is gone.
  if (has_owner_) {
    owner = owner_.lock();
    if (!owner) {
      invalidate();
      return;
    }
  }
  std::shared_ptr<const Task> fire;
  {
    std::lock_guard lock(mu_);
    if (!valid_ || generation != generation_ || !next_) return;
    pending_.reset();
    // A loop that fell behind skips the ticks it missed and keeps the timer's phase.
    const MonoTime now = clock().monotonic();
    MonoTime next = *next_ + interval_;
    // Due at 1 s with an interval of 1 s but run at 3.5 s: next is 2 s, (3.5 - 2) / 1 + 1 gives 2
    // intervals, so the next tick is at 4 s. The + 1 puts it strictly after now.
    if (next <= now) next += ((now - next) / interval_ + 1) * interval_;
    schedule_locked(next);
    fire = fire_;
  }
  // Called without mu_, since the task may call invalidate() or set_next_fire() on this timer. The
  // local shared_ptr keeps the task alive if it does invalidate.
  if (fire && *fire) (*fire)();
}

}  // namespace base
