// One place where the foundation schedules work on the main queue after a delay of the project
// clock (retries, the sign-out guard), so the scheduler behind it can change in one spot.
#pragma once

#include <functional>

namespace vl_internal {

void delay_main(double seconds, std::function<void()> block);

}  // namespace vl_internal
