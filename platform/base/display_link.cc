/*
 * Turns a frame rate into single bookings on a run loop: a frame that fires records its time,
 * books the next one and then runs the tick. The mutable state is shared by the loop and the
 * callers under mu_. A booking carries the generation current when it was made and a cancel raises
 * that number, so on_frame can drop a call that was already on its way. Invalidating ends a link
 * for good.
 */
#include "platform/base/display_link.h"

#include <utility>

namespace base {

int DisplayLink::frames_per_second_for_divisor(int64_t n) {
  if (n < 1) n = 1;
  return static_cast<int>(kMaximumFramesPerSecond / n);
}

std::shared_ptr<DisplayLink> DisplayLink::create(Task tick, RunLoop& loop) {
  return start({}, false, std::move(tick), loop);
}

std::shared_ptr<DisplayLink> DisplayLink::create(std::weak_ptr<const void> owner, Task tick,
                                                 RunLoop& loop) {
  return start(std::move(owner), true, std::move(tick), loop);
}

std::shared_ptr<DisplayLink> DisplayLink::start(std::weak_ptr<const void> owner, bool has_owner,
                                                Task tick, RunLoop& loop) {
  // The private constructor rules out make_shared. The link must belong to a shared_ptr before it
  // is scheduled, since the booking calls shared_from_this.
  std::shared_ptr<DisplayLink> link(
      new DisplayLink(std::move(owner), has_owner, std::move(tick), loop.handle()));
  std::lock_guard lock(link->mu_);
  link->origin_ = clock().monotonic();
  // Frame 0 is the origin itself, so the first tick is frame 1, one period later.
  link->schedule_after_locked(link->origin_);
  return link;
}

DisplayLink::DisplayLink(std::weak_ptr<const void> owner, bool has_owner, Task tick,
                         RunLoop::Handle loop)
    : owner_(std::move(owner)),
      has_owner_(has_owner),
      loop_(std::move(loop)),
      tick_(std::make_shared<const Task>(std::move(tick))) {}

DisplayLink::~DisplayLink() = default;

MonoTime DisplayLink::frame_time(int64_t index) const {
  // Computed from the frame index, not by adding periods, so 1/60 s never drifts.
  return origin_ + Nanos(index * int64_t{1'000'000'000} / fps_);
}

void DisplayLink::schedule_after_locked(MonoTime after) {
  cancel_locked();
  // The first frame strictly after `after`.
  const int64_t elapsed = std::max<int64_t>(0, (after - origin_).count());
  // The division rounds down and frame times are cut to whole nanoseconds, so the loop corrects
  // the guess. At 60 fps, 16666666 ns gives index 0; frames 0 and 1 are not later than that, so 2
  // is chosen.
  int64_t index = elapsed * fps_ / int64_t{1'000'000'000};
  while (frame_time(index) <= after) ++index;
  next_index_ = index;
  const uint64_t generation = generation_;
  pending_ = loop_.post_at(frame_time(index),
                           [self = shared_from_this(), generation] { self->on_frame(generation); });
  // No booking means no further frame could come, so the link counts as ended.
  if (!pending_) valid_ = false;
}

void DisplayLink::cancel_locked() {
  ++generation_;
  if (pending_) loop_.cancel_scheduled(*pending_);
  pending_.reset();
}

void DisplayLink::set_preferred_frames_per_second(int fps) {
  if (fps <= 0 || fps > kMaximumFramesPerSecond) fps = kMaximumFramesPerSecond;
  std::lock_guard lock(mu_);
  if (!valid_ || fps == fps_) return;
  fps_ = fps;
  // Frames of the new rate count from the latest tick (or from now before the first one).
  const MonoTime now = clock().monotonic();
  // With a last tick at 50 ms and a new rate of 10, the next frames fall at 150 and 250 ms.
  origin_ = timestamp_.value_or(now);
  if (!paused_) schedule_after_locked(now);
}

int DisplayLink::preferred_frames_per_second() const {
  std::lock_guard lock(mu_);
  return fps_;
}

void DisplayLink::set_paused(bool paused) {
  std::lock_guard lock(mu_);
  if (!valid_ || paused == paused_) return;
  paused_ = paused;
  if (paused) {
    cancel_locked();
  } else {
    schedule_after_locked(clock().monotonic());
  }
}

bool DisplayLink::is_paused() const {
  std::lock_guard lock(mu_);
  return paused_;
}

void DisplayLink::invalidate() {
  // Declared before the lock so that it is destroyed after unlocking: destroying the tick's
  // captures may run code that calls this link, and mu_ is not recursive.
  std::shared_ptr<const Task> released;
  std::lock_guard lock(mu_);
  if (!valid_) return;
  valid_ = false;
  cancel_locked();
  released = std::move(tick_);
}

bool DisplayLink::is_valid() const {
  std::lock_guard lock(mu_);
  return valid_ && loop_.alive();
}

std::optional<MonoTime> DisplayLink::timestamp() const {
  std::lock_guard lock(mu_);
  return timestamp_;
}

void DisplayLink::on_frame(uint64_t generation) {
  std::shared_ptr<const void> owner;
  // Tells a link made without an owner from one whose owner is gone, as both lock to null. The
  // strong reference keeps the owner alive through the tick.
  if (has_owner_) {
    owner = owner_.lock();
    if (!owner) {
      invalidate();
      return;
    }
  }
  std::shared_ptr<const Task> tick;
  {
    std::lock_guard lock(mu_);
    if (!valid_ || paused_ || generation != generation_) return;
    pending_.reset();
    timestamp_ = frame_time(next_index_);
    // Frames missed while the loop was busy are skipped, as a screen would.
    schedule_after_locked(std::max(*timestamp_, clock().monotonic()));
    tick = tick_;
  }
  // Runs unlocked, so the tick may pause or invalidate its own link; the local copy keeps the
  // function alive if it does.
  if (tick && *tick) (*tick)();
}

}  // namespace base
