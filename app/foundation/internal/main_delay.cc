/*
 * Passes the delay and the block on to the shared VLThread, which schedules them.
 */
#include "app/foundation/internal/main_delay.h"

#include "app/foundation/vl_thread.h"

namespace vl_internal {

void delay_main(double seconds, std::function<void()> block) {
  VLThread::shared().delay_main(seconds, std::move(block));
}

}  // namespace vl_internal
