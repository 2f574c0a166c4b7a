// Scheduling on base::RunLoop::main().
#include "platform/ui/internal/scheduler.h"

#include "platform/base/run_loop.h"

namespace ui::internal {

// Queues delayed tasks on the main run loop and cancels them by the id that queueing returned; a
// negative delay counts as zero.
ScheduleId runAfter(double seconds, std::function<void()> task) {
  if (seconds < 0) seconds = 0;
  return base::RunLoop::main().post_after(base::seconds(seconds), std::move(task));
}

void cancelRun(ScheduleId id) { base::RunLoop::main().cancel_scheduled(id); }

}  // namespace ui::internal
