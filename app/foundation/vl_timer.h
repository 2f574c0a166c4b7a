// A repeating timer owned by one screen object: a tick block every interval, or a counter that
// goes up or down by a step every interval, with pause and go-on. It ticks on the run loop of
// the thread that started it (the main loop for every caller) and on the project clock. The
// loop holds the timer through a weak proxy, so releasing the VLTimer stops it.
#pragma once

#include <functional>
#include <memory>

#include "platform/base/timer.h"

class VLTimer : public std::enable_shared_from_this<VLTimer> {
 public:
  // `timer` — a new, idle instance.
  static std::shared_ptr<VLTimer> timer();
  ~VLTimer();
  VLTimer(const VLTimer&) = delete;
  VLTimer& operator=(const VLTimer&) = delete;

  // Calls `callback` at once, then every `interval` seconds.
  void count(double interval, std::function<void()> callback);
  // Calls `callback` with `start` at once, then every `duration` seconds adds (or takes away)
  // `step` and calls it with the new value. There is no bound; the owner calls destory().
  void increase(double start, double duration, double step, std::function<void(double)> callback);
  void decrease(double start, double duration, double step, std::function<void(double)> callback);

  // Holds the ticks until goOn().
  void pause();
  // Fires at the loop's next pass, then keeps the interval.
  void goOn();
  bool isPause() const { return is_pause_; }
  // Stops the timer for good.
  void destory();

  // The tick handlers.
  void timeCount();
  void increase();
  void decrease();

  bool isRunning() const { return timer_ != nullptr; }
  double currentCount() const { return count_; }

 private:
  VLTimer() = default;
  void start(double interval, void (VLTimer::*action)());

  bool is_pause_ = false;
  std::shared_ptr<base::RepeatingTimer> timer_;
  double count_ = 0;
  double step_ = 0;
  std::function<void(double)> callback_;
  std::function<void()> countBlock_;
};
