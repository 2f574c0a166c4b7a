/*
 * Drives repeating timers with a hand-moved clock, so that tick times can be compared exactly and
 * no test sleeps. The tasks record the elapsed milliseconds or count their calls. Advancing
 * through the loop runs each tick at its due time, while advancing the clock alone leaves ticks
 * overdue until run_pending(). The cases cover the normal rhythm, moving and pausing, and the ways
 * a timer ends: by a call, with its owner or with its loop.
 */
#include "platform/base/timer.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The order of the members matters: use_ and start_ refer to clock_, so it comes first, and loop_
// is destroyed while the manual clock is still there.
class RepeatingTimerTest : public ::testing::Test {
 protected:
  int64_t elapsed_ms() const {
    return std::chrono::duration_cast<milliseconds>(clock_.monotonic() - start_).count();
  }

  ManualClock clock_;
  ScopedClock use_{clock_};
  RunLoop loop_;
  const MonoTime start_ = clock_.monotonic();
};

TEST_F(RepeatingTimerTest, TicksEveryIntervalStartingOneIntervalAfterScheduling) {
  std::vector<int64_t> ticks;
  auto timer = RepeatingTimer::schedule(
      seconds(1), [&] { ticks.push_back(elapsed_ms()); }, loop_);
  loop_.run_pending();
  // One millisecond short of the first tick; the 3001 ms that follow end at exactly 4000, so a
  // tick due at the very end of an advance counts too.
  clock_.advance(milliseconds(999));
  loop_.run_pending();
  EXPECT_TRUE(ticks.empty());
  loop_.advance(clock_, milliseconds(3001));
  EXPECT_EQ(ticks, (std::vector<int64_t>{1000, 2000, 3000, 4000}));
  EXPECT_EQ(timer->next_fire(), start_ + seconds(5));
  timer->invalidate();
}

TEST_F(RepeatingTimerTest, PauseThenResumeFiresAtOnceAndThenKeepsTheInterval) {
  std::vector<int64_t> ticks;
  auto timer = RepeatingTimer::schedule(
      seconds(1), [&] { ticks.push_back(elapsed_ms()); }, loop_);
  loop_.advance(clock_, milliseconds(1500));
  timer->set_next_fire(RepeatingTimer::distant_future());
  EXPECT_FALSE(timer->next_fire().has_value());
  EXPECT_TRUE(timer->is_valid());
  // The pause begins at 1.5 s and lasts to 11.5 s without a tick, and the ticks missed in it are
  // not made up later.
  loop_.advance(clock_, seconds(10));
  EXPECT_EQ(ticks, (std::vector<int64_t>{1000}));

  timer->set_next_fire(RepeatingTimer::distant_past());  // at 11.5 s
  loop_.run_pending();
  loop_.advance(clock_, milliseconds(2200));
  EXPECT_EQ(ticks, (std::vector<int64_t>{1000, 11500, 12500, 13500}));
  timer->invalidate();
}

TEST_F(RepeatingTimerTest, NextFireDateMovesTheTick) {
  std::vector<int64_t> ticks;
  auto timer = RepeatingTimer::schedule(
      seconds(3), [&] { ticks.push_back(elapsed_ms()); }, loop_);
  // Replaces the tick due at 3000. The following one is counted from the moved tick, 500 + 3000 =
  // 3500, and not from the start.
  timer->set_next_fire(start_ + milliseconds(500));
  loop_.advance(clock_, seconds(4));
  EXPECT_EQ(ticks, (std::vector<int64_t>{500, 3500}));
  timer->invalidate();
}

TEST_F(RepeatingTimerTest, InvalidateStopsTicksAndReleasesTheBlock) {
  auto captured = std::make_shared<int>(0);
  auto timer = RepeatingTimer::schedule(
      seconds(1), [captured] { ++*captured; }, loop_);
  loop_.advance(clock_, seconds(2));
  EXPECT_EQ(*captured, 2);
  timer->invalidate();
  EXPECT_FALSE(timer->is_valid());
  EXPECT_FALSE(timer->next_fire().has_value());
  // Only the local pointer is left although `timer` still exists: invalidate() lets go of the task
  // itself and does not wait for the timer's destruction.
  EXPECT_EQ(captured.use_count(), 1);
  timer->set_next_fire(RepeatingTimer::distant_past());  // an ended timer stays ended
  loop_.advance(clock_, seconds(5));
  EXPECT_EQ(*captured, 2);
  EXPECT_EQ(loop_.pending_count(), 0u);
}

TEST_F(RepeatingTimerTest, TickBlockMayInvalidateItsOwnTimer) {
  int ticks = 0;
  // Declared ahead and captured by reference, because the task needs the pointer that schedule()
  // has yet to return.
  std::shared_ptr<RepeatingTimer> timer;
  timer = RepeatingTimer::schedule(
      seconds(1),
      [&] {
        // The tick at 4 s is already posted when the third one runs, so invalidate() has to cancel
        // it from inside the task.
        if (++ticks == 3) timer->invalidate();
      },
      loop_);
  loop_.advance(clock_, seconds(10));
  EXPECT_EQ(ticks, 3);
}

TEST_F(RepeatingTimerTest, OwnerGoneMeansNoMoreTicks) {
  struct Screen {
    int ticks = 0;
  };
  auto screen = std::make_shared<Screen>();
  std::weak_ptr<Screen> weak = screen;
  int calls = 0;
  // Kept weakly, so that the loop's posted tick is all that holds the timer.
  std::weak_ptr<RepeatingTimer> timer = RepeatingTimer::schedule(
      seconds(1), std::weak_ptr<const void>(screen),
      [weak, &calls] {
        ++calls;
        weak.lock()->ticks++;  // the owner is held for the length of the tick
      },
      loop_);
  loop_.advance(clock_, seconds(2));
  EXPECT_EQ(screen->ticks, 2);
  EXPECT_EQ(weak.use_count(), 1);  // the timer does not keep its owner alive
  // The tick due at 3 s is still posted; it finds the owner gone and invalidates the timer without
  // calling the task.
  screen.reset();
  loop_.advance(clock_, seconds(3));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(timer.expired());  // the loop let go of it once it invalidated itself
  EXPECT_EQ(loop_.pending_count(), 0u);
}

TEST_F(RepeatingTimerTest, LoopThatFellBehindSkipsMissedTicksAndKeepsThePhase) {
  std::vector<int64_t> ticks;
  auto timer = RepeatingTimer::schedule(
      seconds(1), [&] { ticks.push_back(elapsed_ms()); }, loop_);
  clock_.advance(milliseconds(3500));  // nothing ran meanwhile
  loop_.run_pending();
  // One late tick stands for those due at 1, 2 and 3 s. The next is due at 4 s, on the original
  // grid, and not at 4.5 s.
  EXPECT_EQ(ticks, (std::vector<int64_t>{3500}));
  EXPECT_EQ(timer->next_fire(), start_ + seconds(4));
  timer->invalidate();
}

TEST_F(RepeatingTimerTest, ZeroIntervalIsRaisedToTheMinimum) {
  auto timer = RepeatingTimer::schedule(
      Nanos::zero(), [] {}, loop_);
  EXPECT_EQ(timer->interval(), RepeatingTimer::kMinimumInterval);
  timer->invalidate();
}

TEST_F(RepeatingTimerTest, TimerOfADestroyedLoopEnds) {
  std::weak_ptr<RepeatingTimer> weak;
  std::shared_ptr<RepeatingTimer> kept;
  {
    RunLoop loop;
    // One timer is held from outside and the other only by the loop, to show what the loop's end
    // does to each.
    kept = RepeatingTimer::schedule(
        seconds(1), [] {}, loop);
    weak = RepeatingTimer::schedule(
        seconds(1), [] {}, loop);
  }
  EXPECT_TRUE(weak.expired());
  // No call has touched the timer since the loop went, so this answer comes from asking the loop.
  // The reschedule below then fails to post and clears the timer's own flag.
  EXPECT_FALSE(kept->is_valid());
  kept->set_next_fire(RepeatingTimer::distant_past());  // reschedules into nothing, safely
  EXPECT_FALSE(kept->is_valid());
  kept->invalidate();
}

}  // namespace
}  // namespace base
