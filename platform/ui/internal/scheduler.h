// The one place the UI model schedules work on the main loop: animation ends, removal
// completions, recogniser timers and block completions.
#pragma once

#include <cstdint>
#include <functional>

namespace ui::internal {

using ScheduleId = uint64_t;

// Runs `task` on the main run loop once `seconds` have passed on the project clock (0: on the
// next turn).
ScheduleId runAfter(double seconds, std::function<void()> task);
// Cancels a call that has not run yet.
void cancelRun(ScheduleId id);

}  // namespace ui::internal
