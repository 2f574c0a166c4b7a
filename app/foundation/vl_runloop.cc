/*
 * Hands queued blocks to the run loop one per before-waiting call, while a display link keeps the
 * loop waking up. The queue and the link change together under mu_.
 */
#include "app/foundation/vl_runloop.h"

#include <utility>

VLRunloop& VLRunloop::shared() {
  static VLRunloop* instance = new VLRunloop();
  return *instance;
}

VLRunloop::VLRunloop() {
  base::RunLoop* current = base::RunLoop::current();
  loop_ = current ? current : &base::RunLoop::main();
  loop_->add_before_waiting([this] { before_waiting(); });
}

void VLRunloop::add(base::Task block) {
  if (!block) return;
  std::lock_guard lock(mu_);
  const bool was_empty = callbacks_.empty();
  callbacks_.push_back(std::move(block));
  // The link runs only while blocks wait, so an idle queue lets the loop sleep.
  if (was_empty || !link_) {
    if (link_) link_->invalidate();
    link_ = base::DisplayLink::create([this] { repeat(); }, *loop_);
  }
}

size_t VLRunloop::pending() const {
  std::lock_guard lock(mu_);
  return callbacks_.size();
}

void VLRunloop::before_waiting() {
  base::Task block;
  {
    std::lock_guard lock(mu_);
    if (callbacks_.empty()) return;
    block = std::move(callbacks_.front());
    callbacks_.pop_front();
    // Stopped before the last block runs; if that block adds another, add() finds an empty queue
    // and makes a new link.
    if (callbacks_.empty() && link_) {
      link_->invalidate();
      link_.reset();
    }
  }
  // Runs outside the lock, so a block may call add() itself.
  block();
}
