/*
 * Drives a callback from a display link that reaches this object only through a weak proxy.
 * display() creates the link, timeCount() passes each tick on, and destory() ends it; pausing and
 * rate changes have no effect without a link.
 */
#include "app/foundation/vl_display.h"

#include <utility>

#include "app/foundation/vl_proxy.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"

std::shared_ptr<VLDisplay> VLDisplay::display() {
  return std::shared_ptr<VLDisplay>(new VLDisplay());
}

VLDisplay::~VLDisplay() {
  destory();
  base::log_debug("VLDisplay", "----VLDisplay---destoried---");
}

void VLDisplay::display(int64_t n, std::function<void()> callback) {
  // Called before the move below, which would leave `callback` unusable.
  if (callback) callback();
  countBlock_ = std::move(callback);
  destory();  // a second start replaces the running link
  base::RunLoop* loop = base::RunLoop::current();
  // Needs an owning shared_ptr, which the display() factory guarantees since the constructor is
  // private.
  auto proxy = VLProxy<VLDisplay>::proxy(shared_from_this());
  link_ = base::DisplayLink::create(proxy.forward(&VLDisplay::timeCount),
                                    loop ? *loop : base::RunLoop::main());
  // Has to follow the link's creation, as setFrame() does nothing without one.
  setFrame(n);
}

void VLDisplay::setFrame(int64_t n) {
  if (link_) {
    link_->set_preferred_frames_per_second(base::DisplayLink::frames_per_second_for_divisor(n));
  }
}

void VLDisplay::pause() {
  if (link_) link_->set_paused(true);
}

void VLDisplay::goOn() {
  if (link_) link_->set_paused(false);
}

bool VLDisplay::isPause() const { return link_ && link_->is_paused(); }

void VLDisplay::destory() {
  if (link_) link_->invalidate();
  link_.reset();
}

void VLDisplay::timeCount() {
  if (countBlock_) countBlock_();
}

int VLDisplay::framesPerSecond() const { return link_ ? link_->preferred_frames_per_second() : 0; }
