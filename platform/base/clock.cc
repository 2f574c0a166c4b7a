/*
 * Supplies the process clock and wakes waiting code when that clock moves or is replaced. clock()
 * reads an atomic pointer and falls back to the real clock when it is null. A ManualClock changes
 * its times under its own mutex, then runs its observers and after them the process-wide waiters;
 * ScopedClock swaps the pointer and wakes only the latter. Callbacks run on a copy of their list
 * with the list's lock released.
 */
#include "platform/base/clock.h"

#include <cmath>

namespace base {
namespace {

RealClock& real_clock() {
  // Never destroyed: threads still running at exit read the clock after statics are gone.
  static RealClock* instance = new RealClock();
  return *instance;
}

std::atomic<Clock*> g_clock{nullptr};

constexpr Nanos kManualPoll = std::chrono::milliseconds(5);

// Waiters that follow whichever clock is installed (ScopedClockObserver).
struct ProcessWaiters {
  std::mutex mu;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
};

ProcessWaiters& process_waiters() {
  static ProcessWaiters* instance = new ProcessWaiters();  // used by threads until exit
  return *instance;
}

void wake_process_waiters() {
  std::map<uint64_t, std::function<void()>> copy;
  {
    auto& w = process_waiters();
    std::lock_guard lock(w.mu);
    // Copying lets a callback register or remove waiters without deadlocking on w.mu. The price is
    // that a callback removed after this point still runs once.
    copy = w.callbacks;
  }
  for (auto& [id, fn] : copy) fn();
}

}  // namespace

Clock::ObserverId Clock::add_observer(std::function<void()> on_change) {
  std::lock_guard lock(observers_mu_);
  ObserverId id = next_id_++;
  observers_.emplace(id, std::move(on_change));
  return id;
}

void Clock::remove_observer(ObserverId id) {
  std::lock_guard lock(observers_mu_);
  observers_.erase(id);
}

void Clock::notify_observers() {
  std::map<ObserverId, std::function<void()>> copy;
  {
    std::lock_guard lock(observers_mu_);
    copy = observers_;
  }
  for (auto& [id, fn] : copy) fn();
  wake_process_waiters();
}

int64_t Clock::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

int64_t Clock::monotonic_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(monotonic().time_since_epoch())
      .count();
}

Nanos RealClock::real_wait_for(MonoTime deadline) const {
  // A deadline already passed gives zero, never a negative wait.
  auto left = deadline - monotonic();
  return left > Nanos::zero() ? std::chrono::duration_cast<Nanos>(left) : Nanos::zero();
}

ManualClock::ManualClock()
    : ManualClock(WallTime{std::chrono::seconds(1767225600)}) {}  // 2026-01-01T00:00:00Z

// Monotonic time starts at one hour, not zero, so code can subtract up to an hour from it without
// going negative.
ManualClock::ManualClock(WallTime start) : wall_(start), mono_(std::chrono::hours(1)) {}

WallTime ManualClock::now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

MonoTime ManualClock::monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

Nanos ManualClock::real_wait_for(MonoTime deadline) const {
  std::lock_guard lock(mu_);
  // The distance does not matter: a deadline 3 ms or 3 hours ahead both give the 5 ms poll.
  return deadline <= mono_ ? Nanos::zero() : kManualPoll;
}

void ManualClock::advance(Nanos by) {
  // A negative step counts as zero, which keeps monotonic time from going back; observers are
  // notified all the same.
  if (by < Nanos::zero()) by = Nanos::zero();
  {
    std::lock_guard lock(mu_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
    mono_ += std::chrono::duration_cast<MonoTime::duration>(by);
  }
  // Called after mu_ is released, because a callback that reads this clock would otherwise
  // deadlock.
  notify_observers();
}

void ManualClock::advance_seconds(double s) { advance(seconds(s)); }

void ManualClock::set_wall(WallTime t) {
  {
    std::lock_guard lock(mu_);
    wall_ = t;
  }
  notify_observers();
}

Clock& clock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : real_clock();
}

// The exchange remembers what was installed before, so nested scopes unwind correctly when
// destroyed in reverse order.
ScopedClock::ScopedClock(Clock& c) : previous_(g_clock.exchange(&c, std::memory_order_acq_rel)) {
  // Sleeping waiters worked out their wait from the old clock and must look at the new one.
  wake_process_waiters();
}

ScopedClock::~ScopedClock() {
  g_clock.store(previous_, std::memory_order_release);
  wake_process_waiters();
}

// Rounds to the nearest nanosecond instead of truncating: 2.5 becomes 2,500,000,000.
Nanos seconds(double s) { return Nanos(static_cast<int64_t>(std::llround(s * 1e9))); }

ScopedClockObserver::ScopedClockObserver(std::function<void()> on_change) {
  auto& w = process_waiters();
  std::lock_guard lock(w.mu);
  id_ = w.next_id++;
  w.callbacks.emplace(id_, std::move(on_change));
}

ScopedClockObserver::~ScopedClockObserver() {
  auto& w = process_waiters();
  std::lock_guard lock(w.mu);
  w.callbacks.erase(id_);
}

}  // namespace base
