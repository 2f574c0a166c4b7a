// Ticks in step with the screen's refresh (60 frames a second, or a whole fraction of it) on a run
// loop and the project clock. Like a timer, the loop keeps a running link alive until it is
// invalidated, and an owner is held only weakly.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/clock.h"
#include "platform/base/executor.h"
#include "platform/base/run_loop.h"

namespace base {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
 public:
  static constexpr int kMaximumFramesPerSecond = 60;

  // The rate for "every n-th frame": 60 / n in whole numbers, n below 1 counting as 1.
  static int frames_per_second_for_divisor(int64_t n);

  // Starts ticking `tick` on `loop` at the next frame boundary.
  static std::shared_ptr<DisplayLink> create(Task tick, RunLoop& loop = RunLoop::main());
  // The same with an owner held weakly: the first frame that finds it gone invalidates the link.
  static std::shared_ptr<DisplayLink> create(std::weak_ptr<const void> owner, Task tick,
                                             RunLoop& loop = RunLoop::main());

  ~DisplayLink();
  DisplayLink(const DisplayLink&) = delete;
  DisplayLink& operator=(const DisplayLink&) = delete;

  // 0 or below, or above the maximum, means the maximum.
  void set_preferred_frames_per_second(int fps);
  int preferred_frames_per_second() const;

  // A paused link keeps its place in the loop but does not tick; resuming ticks at the next frame.
  void set_paused(bool paused);
  bool is_paused() const;

  void invalidate();
  bool is_valid() const;

  // The frame time of the latest tick.
  std::optional<MonoTime> timestamp() const;

 private:
  DisplayLink(std::weak_ptr<const void> owner, bool has_owner, Task tick, RunLoop::Handle loop);
  static std::shared_ptr<DisplayLink> start(std::weak_ptr<const void> owner, bool has_owner,
                                            Task tick, RunLoop& loop);
  // Under mu_: schedules the first frame of the current rate that lies after `after`.
  void schedule_after_locked(MonoTime after);
  void cancel_locked();
  MonoTime frame_time(int64_t index) const;
  void on_frame(uint64_t generation);

  const std::weak_ptr<const void> owner_;
  const bool has_owner_;
  const RunLoop::Handle loop_;
  mutable std::mutex mu_;
  std::shared_ptr<const Task> tick_;
  bool valid_ = true;
  bool paused_ = false;
  int fps_ = kMaximumFramesPerSecond;
  MonoTime origin_;  // frame 0 of the current rate
  int64_t next_index_ = 0;
  std::optional<MonoTime> timestamp_;
  std::optional<RunLoop::ScheduleId> pending_;
  uint64_t generation_ = 0;
};

}  // namespace base
