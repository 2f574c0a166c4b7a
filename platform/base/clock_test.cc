/*
 * Checks that a ManualClock moves only as told, notifies its observers and reports reached
 * deadlines, and that ScopedClock puts the earlier process clock back.
 */
#include "platform/base/clock.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ManualClock, AdvanceMovesWallAndMonotonicTogether) {
  ManualClock c;
  auto wall = c.now();
  auto mono = c.monotonic();
  c.advance_seconds(2.5);
  EXPECT_EQ(c.now() - wall, std::chrono::milliseconds(2500));
  EXPECT_EQ(c.monotonic() - mono, std::chrono::milliseconds(2500));
  // The default start is 1767225600 seconds, so 2.5 seconds later reads 1767225602500 ms.
  EXPECT_EQ(c.now_ms(), 1767225600000 + 2500);
}

TEST(ManualClock, SettingWallTimeLeavesMonotonicAlone) {
  ManualClock c;
  auto mono = c.monotonic();
  // Wall time may jump backwards, here from 2026 to 1970.
  c.set_wall(WallTime{std::chrono::seconds(0)});
  EXPECT_EQ(c.now_ms(), 0);
  EXPECT_EQ(c.monotonic(), mono);
}

TEST(ManualClock, ObserversHearEveryMoveUntilRemoved) {
  ManualClock c;
  int calls = 0;
  auto id = c.add_observer([&] { ++calls; });
  c.advance_seconds(1);
  c.advance_seconds(1);
  c.remove_observer(id);
  c.advance_seconds(1);
  EXPECT_EQ(calls, 2);
}

TEST(ManualClock, RealWaitIsZeroOnlyOnceTheDeadlineIsReached) {
  ManualClock c;
  auto deadline = c.monotonic() + std::chrono::seconds(3);
  EXPECT_GT(c.real_wait_for(deadline), Nanos::zero());
  // Lands exactly on the deadline, which already counts as reached.
  c.advance_seconds(3);
  EXPECT_EQ(c.real_wait_for(deadline), Nanos::zero());
}

TEST(ScopedClock, InstallsAndRestoresTheProcessClock) {
  Clock* before = &clock();
  {
    ManualClock manual;
    // Declared after manual, so it is destroyed first and the process never points at a dead
    // clock.
    ScopedClock use(manual);
    EXPECT_EQ(&clock(), &manual);
  }
  EXPECT_EQ(&clock(), before);
}

}  // namespace
}  // namespace base
