// The one clock that every timer, delay, display link, animation and engine time-out reads.
// Production runs on the real clock; tests install a ManualClock and advance it, so nothing in a
// test sleeps through a retry delay.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace base {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;

class Clock {
 public:
  using ObserverId = uint64_t;

  virtual ~Clock() = default;

  // Wall time (since 1970); may jump.
  virtual WallTime now() const = 0;
  // Monotonic time for time-outs and intervals; never goes back.
  virtual MonoTime monotonic() const = 0;

  // How long a waiter may block in real time before it must read this clock again to meet
  // `deadline`. The real clock answers the remaining time; a manual clock answers a short poll
  // interval while the deadline lies ahead, since only advance() can bring it nearer.
  virtual Nanos real_wait_for(MonoTime deadline) const = 0;

  // Called (on the advancing thread) whenever the clock moves by other means than real time,
  // so that sleeping loops can re-check their deadlines at once.
  ObserverId add_observer(std::function<void()> on_change);
  void remove_observer(ObserverId id);

  int64_t now_ms() const;        // wall milliseconds since 1970
  int64_t monotonic_ms() const;  // monotonic milliseconds from an arbitrary origin

 protected:
  void notify_observers();

 private:
  std::mutex observers_mu_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId next_id_ = 1;
};

class RealClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
  Nanos real_wait_for(MonoTime deadline) const override;
};

// A clock that moves only when told. Starts at 2026-01-01T00:00:00Z unless given a start.
class ManualClock final : public Clock {
 public:
  ManualClock();
  explicit ManualClock(WallTime start);

  WallTime now() const override;
  MonoTime monotonic() const override;
  Nanos real_wait_for(MonoTime deadline) const override;

  // Moves wall and monotonic time forward together.
  void advance(Nanos by);
  void advance_seconds(double seconds);
  // Sets the wall time only (a user changing the device clock); monotonic time is unaffected.
  void set_wall(WallTime t);

 private:
  mutable std::mutex mu_;
  WallTime wall_;
  MonoTime mono_;
};

// The process clock: the real clock unless a test installed another.
Clock& clock();

// Installs `c` as the process clock for the lifetime of this object (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

Nanos seconds(double s);

// Keeps `on_change` registered for the lifetime of this object; it is called whenever any clock
// moves by other means than real time, and whenever the process clock is replaced. Waiters on
// other threads use it instead of Clock::add_observer, so that they never hold on to a test's
// clock that may be destroyed while they sleep. The callback may still run once just after
// destruction, so it must capture only what outlives it (a shared state, weakly).
class ScopedClockObserver {
 public:
  explicit ScopedClockObserver(std::function<void()> on_change);
  ~ScopedClockObserver();
  ScopedClockObserver(const ScopedClockObserver&) = delete;
  ScopedClockObserver& operator=(const ScopedClockObserver&) = delete;

 private:
  uint64_t id_;
};

}  // namespace base
