/*
 * Drives display links on a run loop of their own under a manual clock, so tick counts and times
 * are exact. Advancing the loop moves the clock and runs the frames that fall due. Tests that hold
 * a link invalidate it when done, because its booking would otherwise keep it alive in the loop.
 */
#include "platform/base/display_link.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Member order matters: the clock is installed before start_ is read, and the loop is destroyed
// before the clock.
class DisplayLinkTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  ScopedClock use_{clock_};
  RunLoop loop_;
  const MonoTime start_ = clock_.monotonic();
};

TEST_F(DisplayLinkTest, EveryNthFrameTicksSixtyOverNTimesASecond) {
  struct Case {
    int64_t n;
    int fps;
  };
  const std::vector<Case> cases = {{1, 60}, {2, 30}, {3, 20}, {4, 15}, {7, 8}, {0, 60}, {-3, 60}};
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayLink::frames_per_second_for_divisor(c.n), c.fps) << "n=" << c.n;
    int ticks = 0;
    auto link = DisplayLink::create([&] { ++ticks; }, loop_);
    link->set_preferred_frames_per_second(DisplayLink::frames_per_second_for_divisor(c.n));
    EXPECT_EQ(link->preferred_frames_per_second(), c.fps);
    loop_.advance(clock_, seconds(1));
    EXPECT_EQ(ticks, c.fps) << "n=" << c.n;
    // Keeps this link from ticking in the next round, when the counter it refers to is gone.
    link->invalidate();
  }
}

TEST_F(DisplayLinkTest, OutOfRangeRatesMeanTheMaximum) {
  auto link = DisplayLink::create([] {}, loop_);
  for (int fps : {0, -1, 61, 240}) {
    link->set_preferred_frames_per_second(fps);
    EXPECT_EQ(link->preferred_frames_per_second(), 60) << fps;
  }
  link->invalidate();
}

TEST_F(DisplayLinkTest, TicksLandOnFrameBoundariesWithoutDrift) {
  auto link = DisplayLink::create([] {}, loop_);
  loop_.advance(clock_, seconds(10));
  ASSERT_TRUE(link->timestamp().has_value());
  // Adding a rounded period of 16666666 ns 600 times would end 400 ns short.
  EXPECT_EQ(*link->timestamp(), start_ + seconds(10));  // frame 600, exactly
  link->invalidate();
}

TEST_F(DisplayLinkTest, PausedLinkDoesNotTickAndResumesAtTheNextFrame) {
  std::vector<MonoTime> ticks;
  std::shared_ptr<DisplayLink> link;
  // The tick reads link by reference, which works because no frame runs before the loop is
  // advanced, after the assignment.
  link = DisplayLink::create([&] { ticks.push_back(*link->timestamp()); }, loop_);
  link->set_preferred_frames_per_second(10);
  loop_.advance(clock_, milliseconds(250));
  EXPECT_EQ(ticks.size(), 2u);
  link->set_paused(true);
  EXPECT_TRUE(link->is_paused());
  loop_.advance(clock_, seconds(5));
  EXPECT_EQ(ticks.size(), 2u);
  link->set_paused(false);
  loop_.run_pending();
  EXPECT_EQ(ticks.size(), 2u);  // not at once: at the next frame
  loop_.advance(clock_, milliseconds(100));
  ASSERT_EQ(ticks.size(), 3u);
  // Resumed at 5250 ms, the link keeps its old frame grid, so the next tick is at 5300 and not
  // 5350.
  EXPECT_EQ(ticks.back() - start_, milliseconds(5300));
  link->invalidate();
}

TEST_F(DisplayLinkTest, InvalidateStopsTicksAndReleasesTheBlock) {
  auto captured = std::make_shared<int>(0);
  auto link = DisplayLink::create([captured] { ++*captured; }, loop_);
  loop_.advance(clock_, milliseconds(50));
  // Frame 3 falls exactly on 50 ms and counts.
  EXPECT_EQ(*captured, 3);
  link->invalidate();
  EXPECT_FALSE(link->is_valid());
  // The tick's copy is released although the link itself is still held.
  EXPECT_EQ(captured.use_count(), 1);
  // Resuming an invalidated link must not book a frame again.
  link->set_paused(false);
  loop_.advance(clock_, seconds(1));
  EXPECT_EQ(*captured, 3);
  EXPECT_EQ(loop_.pending_count(), 0u);
}

TEST_F(DisplayLinkTest, OwnerGoneMeansNoMoreTicks) {
  auto owner = std::make_shared<int>(0);
  int ticks = 0;
  // Held weakly, so only the loop's booking keeps the link alive. The first frame without the
  // owner books no other, and the link expires.
  std::weak_ptr<DisplayLink> link = DisplayLink::create(
      std::weak_ptr<const void>(owner), [&] { ++ticks; }, loop_);
  loop_.advance(clock_, milliseconds(100));
  EXPECT_EQ(ticks, 6);
  owner.reset();
  loop_.advance(clock_, seconds(1));
  EXPECT_EQ(ticks, 6);
  EXPECT_TRUE(link.expired());
}

}  // namespace
}  // namespace base
