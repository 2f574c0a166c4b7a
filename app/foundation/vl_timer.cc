/*
 * Runs a repeating tick that calls a block or steps a counter. count(), increase() and decrease()
 * report once at the call, store their block and go through start(), which schedules the matching
 * no-argument handler on a run loop. The schedule reaches the object through a proxy, and pause()
 * and goOn() only move its next fire time.
 */
#include "app/foundation/vl_timer.h"

#include <utility>

#include "app/foundation/vl_proxy.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace {

// A thread without a run loop of its own falls back to the main loop.
base::RunLoop& current_loop() {
  base::RunLoop* loop = base::RunLoop::current();
  return loop ? *loop : base::RunLoop::main();
}

}  // namespace

std::shared_ptr<VLTimer> VLTimer::timer() { return std::shared_ptr<VLTimer>(new VLTimer()); }

VLTimer::~VLTimer() {
  destory();
  base::log_debug("VLTimer", "----VLTimer---destoried---");
}

void VLTimer::start(double interval, void (VLTimer::*action)()) {
  // A second start replaces the running timer instead of leaving it ticking beside the new one.
  destory();
  is_pause_ = false;
  // shared_from_this() needs an owning shared_ptr, which timer() supplies.
  auto proxy = VLProxy<VLTimer>::proxy(shared_from_this());
  timer_ = base::RepeatingTimer::schedule(base::seconds(interval), proxy.forward(action),
                                          current_loop());
}

void VLTimer::count(double interval, std::function<void()> callback) {
  if (callback) callback();
  // Moved only after the first call, since the move empties callback.
  countBlock_ = std::move(callback);
  start(interval, &VLTimer::timeCount);
}

void VLTimer::increase(double start_value, double duration, double step,
                       std::function<void(double)> callback) {
  if (callback) callback(start_value);
  count_ = start_value;
  step_ = step;
  callback_ = std::move(callback);
  // The cast picks the tick handler from the two overloads of the same name.
  start(duration, static_cast<void (VLTimer::*)()>(&VLTimer::increase));
}

void VLTimer::decrease(double start_value, double duration, double step,
                       std::function<void(double)> callback) {
  if (callback) callback(start_value);
  count_ = start_value;
  step_ = step;
  callback_ = std::move(callback);
  start(duration, static_cast<void (VLTimer::*)()>(&VLTimer::decrease));
}

void VLTimer::pause() {
  if (timer_) timer_->set_next_fire(base::RepeatingTimer::distant_future());
  is_pause_ = true;
}

void VLTimer::goOn() {
  if (timer_) timer_->set_next_fire(base::RepeatingTimer::distant_past());
  is_pause_ = false;
}

void VLTimer::destory() {
  if (timer_) timer_->invalidate();
  // With the pointer gone, isRunning() is false and goOn() has nothing to revive.
  timer_.reset();
}

void VLTimer::timeCount() {
  if (countBlock_) countBlock_();
}

void VLTimer::increase() {
  // Steps before reporting: from 3 with step 1, a decrease first ticks with 2.
  count_ += step_;
  if (callback_) callback_(count_);
}

void VLTimer::decrease() {
  count_ -= step_;
  if (callback_) callback_(count_);
}
