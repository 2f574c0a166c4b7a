#include "platform/media/clock_timer.h"

#include <algorithm>
#include <vector>

namespace media {
namespace {
// How long the waiter sleeps at most before it reads the clock again; a clock that is swapped
// by a test is picked up within this time.
constexpr base::Nanos kMaxNap = std::chrono::milliseconds(20);
}  // namespace

ClockTimer& ClockTimer::shared() {
  // Never destroyed: its thread may still wait while static objects go away at exit.
  static ClockTimer* instance = new ClockTimer();
  return *instance;
}

ClockTimer::ClockTimer() : thread_([this] { run(); }) { thread_.detach(); }

ClockTimer::Id ClockTimer::schedule(base::Nanos delay, base::Executor& on, base::Task task) {
  if (delay < base::Nanos::zero()) delay = base::Nanos::zero();
  auto deadline = base::clock().monotonic() + delay;
  std::lock_guard lock(mu_);
  Id id = next_id_++;
  entries_.emplace(id, Entry{deadline, &on, std::move(task)});
  cv_.notify_all();
  return id;
}

void ClockTimer::cancel(Id id) {
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

bool ClockTimer::is_pending(Id id) const {
  std::lock_guard lock(mu_);
  return entries_.count(id) != 0;
}

void ClockTimer::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (entries_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto now = base::clock().monotonic();
    // Due calls go out in deadline order, ties in scheduling order.
    std::vector<std::pair<base::MonoTime, Id>> due;
    base::MonoTime earliest = base::MonoTime::max();
    for (auto& [id, e] : entries_) {
      if (e.deadline <= now) {
        due.emplace_back(e.deadline, id);
      } else {
        earliest = std::min(earliest, e.deadline);
      }
    }
    if (!due.empty()) {
      std::sort(due.begin(), due.end());
      std::vector<Entry> ready;
      for (auto& [deadline, id] : due) {
        auto it = entries_.find(id);
        ready.push_back(std::move(it->second));
        entries_.erase(it);
      }
      // Posting outside the lock lets an executor that runs tasks at once schedule again.
      lock.unlock();
      for (auto& e : ready) e.executor->post(std::move(e.task));
      lock.lock();
      continue;
    }
    base::Nanos nap = std::min(base::clock().real_wait_for(earliest), kMaxNap);
    cv_.wait_for(lock, std::max(nap, base::Nanos(std::chrono::milliseconds(1))));
  }
}

}  // namespace media
