// Delayed calls on the project clock for the media and device services: a task is posted to the
// caller's executor once base::clock() passes its deadline. base's own delayed calls run on the
// loop or queue that holds them; this forwards from one shared serial queue to any executor.
#pragma once

#include <cstddef>

#include "platform/base/clock.h"
#include "platform/base/dispatch.h"
#include "platform/base/executor.h"

namespace media {

class ClockTimer {
 public:
  static ClockTimer& shared();

  // Posts `task` to `on` once `delay` has passed on the project clock. Calls made with the same
  // non-null `owner` can be dropped together with cancel(); `on` must outlive the call or that
  // cancellation.
  void schedule(base::Nanos delay, base::Executor& on, base::Task task, const void* owner);
  // Drops the calls made with `owner` that have not been posted yet; answers how many.
  size_t cancel(const void* owner);

 private:
  ClockTimer() : queue_("media.clock-timer") {}

  base::SerialQueue queue_;
};

}  // namespace media
