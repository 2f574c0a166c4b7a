/*
 * Checks the shared timer against a manual clock, so deadlines pass when a test advances the time.
 * Callbacks record themselves in a vector while the test pumps the run loop, and the vector's
 * order and size show what fired.
 */
#include "platform/media/clock_timer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/run_loop.h"

namespace media {
namespace {

// The limit for a call that should arrive; kSettle is the short wait used to see that none does.
constexpr base::Nanos kWait = std::chrono::seconds(3);
constexpr base::Nanos kSettle = std::chrono::milliseconds(40);

TEST(ClockTimer, PostsToTheCallersExecutorOnlyOnceTheClockPassesTheDeadline) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  base::RunLoop loop;
  std::vector<int> fired;
  std::vector<std::thread::id> threads;
  int owner = 0;
  auto record = [&](int n) {
    return [&, n] {
      fired.push_back(n);
      threads.push_back(std::this_thread::get_id());
    };
  };
  // Scheduled out of order on purpose: the results must follow the deadlines.
  ClockTimer::shared().schedule(base::seconds(2), loop, record(2), &owner);
  ClockTimer::shared().schedule(base::seconds(1), loop, record(1), &owner);
  ClockTimer::shared().schedule(base::seconds(-5), loop, record(0), &owner);  // due at once

  ASSERT_TRUE(loop.run_until([&] { return fired.size() == 1; }, kWait));
  // One millisecond short of the 1 s deadline, so just the overdue call may have run.
  clock.advance(std::chrono::milliseconds(999));
  loop.run_until([] { return false; }, kSettle);
  EXPECT_EQ(fired, (std::vector<int>{0}));

  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(loop.run_until([&] { return fired.size() == 2; }, kWait));
  clock.advance_seconds(5);
  ASSERT_TRUE(loop.run_until([&] { return fired.size() == 3; }, kWait));
  EXPECT_EQ(fired, (std::vector<int>{0, 1, 2}));
  // The callbacks must run on the thread that pumps the loop, not on the timer's queue.
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(ClockTimer, CancelDropsOnlyTheOwnersPendingCalls) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  base::RunLoop loop;
  std::vector<char> fired;
  int mine = 0, theirs = 0;
  ClockTimer::shared().schedule(
      base::seconds(1), loop, [&] { fired.push_back('a'); }, &mine);
  ClockTimer::shared().schedule(
      base::seconds(3), loop, [&] { fired.push_back('b'); }, &mine);
  ClockTimer::shared().schedule(
      base::seconds(2), loop, [&] { fired.push_back('c'); }, &theirs);

  clock.advance_seconds(1);
  ASSERT_TRUE(loop.run_until([&] { return fired.size() == 1; }, kWait));
  // Call 'b', due at 3 s, is the one still pending for this owner.
  EXPECT_EQ(ClockTimer::shared().cancel(&mine), 1u);  // 'a' is gone already
  // A null owner matches nothing, even though 'c' is still waiting.
  EXPECT_EQ(ClockTimer::shared().cancel(nullptr), 0u);
  clock.advance_seconds(5);
  ASSERT_TRUE(loop.run_until([&] { return fired.size() == 2; }, kWait));
  loop.run_until([] { return false; }, kSettle);
  EXPECT_EQ(fired, (std::vector<char>{'a', 'c'}));
  EXPECT_EQ(ClockTimer::shared().cancel(&theirs), 0u);
}

}  // namespace
}  // namespace media
