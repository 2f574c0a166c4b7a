#include "platform/media/clock_timer.h"

#include <utility>

namespace media {

ClockTimer& ClockTimer::shared() {
  // Never destroyed: calls may still be pending while static objects go away at exit.
  static ClockTimer* instance = new ClockTimer();
  return *instance;
}

void ClockTimer::schedule(base::Nanos delay, base::Executor& on, base::Task task,
                          const void* owner) {
  if (delay < base::Nanos::zero()) delay = base::Nanos::zero();
  queue_.post_after(
      delay, [&on, task = std::move(task)]() mutable { on.post(std::move(task)); }, owner);
}

size_t ClockTimer::cancel(const void* owner) { return queue_.cancel(owner); }

}  // namespace media
