/*
 * Exercises the run loop from one thread and from several. Tests that need exact times install a
 * ManualClock through ScopedClock, so delays pass only when the test moves the clock; the loop is
 * declared after both and is therefore destroyed first. Where another thread has to wake the loop,
 * a before-waiting observer signals that the loop has run out of work, and the other thread acts
 * only then.
 */
#include "platform/base/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Real time that a successful wait should not come near; only a failing test lasts this long.
constexpr Nanos kLimit = std::chrono::seconds(10);

TEST(RunLoop, DelayedCallsFireInDeadlineOrderWithTiesInCallOrder) {
  ManualClock clock;
  ScopedClock use(clock);
  RunLoop loop;
  std::string order;
  struct Call {
    int delay_ms;
    char name;
  };
  // In deadline order this is e at 0, b and d at 100, c at 200 and a at 300; b precedes d because
  // it was made first.
  const std::vector<Call> calls = {{300, 'a'}, {100, 'b'}, {200, 'c'}, {100, 'd'}, {0, 'e'}};
  for (const auto& c : calls) {
    loop.post_after(milliseconds(c.delay_ms), [&order, n = c.name] { order += n; });
  }
  loop.run_pending();
  EXPECT_EQ(order, "e");
  clock.advance(milliseconds(99));
  loop.run_pending();
  EXPECT_EQ(order, "e");
  clock.advance(milliseconds(201));  // everything is due in one pass
  loop.run_pending();
  EXPECT_EQ(order, "ebdca");
  EXPECT_EQ(loop.pending_count(), 0u);
}

TEST(RunLoop, CancelByOwnerDropsEveryCallOfThatOwnerOnly) {
  ManualClock clock;
  ScopedClock use(clock);
  RunLoop loop;
  int mine = 0, other = 0, unowned = 0;
  const int me = 0, them = 0;
  loop.post_after(
      seconds(1), [&] { ++mine; }, &me);
  loop.post_after(
      seconds(2), [&] { ++mine; }, &me);
  loop.post_after(
      seconds(1), [&] { ++other; }, &them);
  loop.post_after(seconds(1), [&] { ++unowned; });
  EXPECT_EQ(loop.cancel(&me), 2u);
  EXPECT_EQ(loop.cancel(nullptr), 0u);  // a null owner is not "every call without an owner"
  clock.advance(seconds(3));
  loop.run_pending();
  EXPECT_EQ(mine, 0);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(unowned, 1);
  EXPECT_EQ(loop.cancel(&them), 0u);  // already ran
}

TEST(RunLoop, CancelScheduledDropsOneCallAndReleasesItsCaptures) {
  ManualClock clock;
  ScopedClock use(clock);
  RunLoop loop;
  auto captured = std::make_shared<int>(0);
  auto id = loop.post_after(seconds(1), [captured] { ++*captured; });
  // One count is the local pointer, the other the capture inside the stored task. Dropping to 1
  // later shows that the task was destroyed and not merely skipped.
  EXPECT_EQ(captured.use_count(), 2);
  EXPECT_TRUE(loop.cancel_scheduled(id));
  EXPECT_FALSE(loop.cancel_scheduled(id));
  EXPECT_EQ(captured.use_count(), 1);
  clock.advance(seconds(2));
  loop.run_pending();
  EXPECT_EQ(*captured, 0);
}

TEST(RunLoop, RunUntilWakesWhenAnotherThreadAdvancesTheManualClock) {
  ManualClock clock;
  ScopedClock use(clock);
  RunLoop loop;
  bool fired = false;
  loop.post_after(seconds(5), [&] { fired = true; });
  std::atomic<bool> waiting{false};
  // Holds the other thread back until the loop is about to wait. Whether the clock moves just
  // before the wait or during it, run_until() must notice; otherwise it would end at kLimit with
  // false.
  loop.add_before_waiting([&] { waiting = true; });
  std::thread mover([&] {
    while (!waiting) std::this_thread::yield();
    clock.advance(seconds(5));
  });
  EXPECT_TRUE(loop.run_until([&] { return fired; }, kLimit));
  mover.join();
}

TEST(RunLoop, RunUntilGivesUpAtTheRealTimeLimit) {
  ManualClock clock;
  ScopedClock use(clock);
  RunLoop loop;
  bool fired = false;
  loop.post_after(std::chrono::hours(1), [&] { fired = true; });
  EXPECT_FALSE(loop.run_until([] { return false; }, milliseconds(30)));
  EXPECT_FALSE(fired);  // real time passing does not move the manual clock
  EXPECT_EQ(loop.pending_count(), 1u);
}

TEST(RunLoop, RunUntilStopsRightAfterTheTaskThatMadeThePredicateTrue) {
  RunLoop loop;
  int ran = 0;
  for (int i = 0; i < 5; ++i) loop.post([&] { ++ran; });
  EXPECT_TRUE(loop.run_until([&] { return ran == 2; }, kLimit));
  // The predicate is asked after each task, so three of the five stay queued although they
  // belonged to the same pass.
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(loop.pending_count(), 3u);
}

TEST(RunLoop, TasksPostedFromOtherThreadsRunOnTheLoopThreadInPostOrder) {
  RunLoop loop;
  loop.bind_to_current_thread();
  const auto loop_thread = std::this_thread::get_id();
  constexpr int kThreads = 4, kEach = 200;
  // seen and total need no lock, because only tasks on the loop's thread change them. Order is
  // certain only within one poster, hence one list for each.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> wrong_thread{0};
  int total = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        loop.post([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) ++wrong_thread;
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  EXPECT_TRUE(loop.run_until([&] { return total == kThreads * kEach; }, kLimit));
  for (auto& p : posters) p.join();
  EXPECT_EQ(wrong_thread, 0);
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(s[i], i);
  }
}

TEST(RunLoop, QuitEndsRunAfterTheTaskInProgress) {
  RunLoop loop;
  std::string order;
  loop.post([&] { order += 'a'; });
  loop.post([&] {
    order += 'q';
    loop.quit();
  });
  loop.post([&] { order += 'b'; });
  loop.run();
  EXPECT_EQ(order, "aq");
  EXPECT_EQ(loop.run_pending(), 1u);
  EXPECT_EQ(order, "aqb");
}

TEST(RunLoop, QuitFromAnotherThreadEndsAWaitingRun) {
  RunLoop loop;
  std::atomic<bool> waiting{false};
  // If quit() lands between this observer and the wait, run() finds it when it checks again; if
  // later, it has to wake the sleeping loop.
  loop.add_before_waiting([&] { waiting = true; });
  std::thread quitter([&] {
    while (!waiting) std::this_thread::yield();
    loop.quit();
  });
  loop.run();  // returns only through quit(); a hang would fail by the test's time-out
  quitter.join();
  EXPECT_TRUE(waiting);
}

TEST(RunLoop, BeforeWaitingObserverRunsOncePerIdlePass) {
  RunLoop loop;
  int passes = 0;
  auto id = loop.add_before_waiting([&] { ++passes; });
  loop.run_pending();
  EXPECT_EQ(passes, 1);
  for (int i = 0; i < 3; ++i) loop.post([] {});
  loop.post([&loop] { loop.post([] {}); });  // work made during the pass does not add passes
  // Three empty tasks, the posting task and the one it posts make 5. That takes two passes inside
  // run_pending(), yet the observer is told once.
  EXPECT_EQ(loop.run_pending(), 5u);
  EXPECT_EQ(passes, 2);
  loop.remove_before_waiting(id);
  loop.run_pending();
  EXPECT_EQ(passes, 2);
}

TEST(RunLoop, IdleQueueRunsOneBlockPerPassInOrder) {
  RunLoop loop;
  std::vector<Task> idle_blocks;
  std::string order;
  loop.add_before_waiting([&] {
    if (idle_blocks.empty()) return;
    Task first = std::move(idle_blocks.front());
    idle_blocks.erase(idle_blocks.begin());
    first();
  });
  for (char c : std::string("xyz")) idle_blocks.push_back([&order, c] { order += c; });
  // Each run_pending() tells the observer once and so runs one block; the fourth finds the list
  // empty and leaves the order unchanged.
  for (const char* expected : {"x", "xy", "xyz", "xyz"}) {
    loop.run_pending();
    EXPECT_EQ(order, expected);
  }
}

TEST(RunLoop, ObserverRemovingAnotherDuringAPassStopsIt) {
  RunLoop loop;
  int second_calls = 0;
  // Captured by reference below, because the id is known only once the second observer is added,
  // and that one has to be added later to run second.
  RunLoop::ObserverId second = 0;
  loop.add_before_waiting([&] { loop.remove_before_waiting(second); });
  second = loop.add_before_waiting([&] { ++second_calls; });
  loop.run_pending();
  EXPECT_EQ(second_calls, 0);
}

TEST(RunLoop, AdvanceStopsAtEveryDeadlineOnTheWay) {
  ManualClock clock;
  ScopedClock use(clock);
  RunLoop loop;
  const MonoTime start = clock.monotonic();
  std::vector<int64_t> fired_at_ms;
  std::function<void()> again = [&] {
    fired_at_ms.push_back(
        std::chrono::duration_cast<milliseconds>(clock.monotonic() - start).count());
    loop.post_after(seconds(1), again);
  };
  loop.post_after(seconds(1), again);
  loop.advance(clock, milliseconds(3500));
  EXPECT_EQ(fired_at_ms, (std::vector<int64_t>{1000, 2000, 3000}));
  EXPECT_EQ(clock.monotonic() - start, milliseconds(3500));
  // The call for 4000 ms is still pending, and it refers to locals of this test.
  loop.discard_all();
}

TEST(RunLoop, DelayedCallOnTheRealClockWaitsItsDelay) {
  RunLoop loop;  // the process clock is the real one here
  const MonoTime start = clock().monotonic();
  MonoTime fired{};
  loop.post_after(milliseconds(20), [&] { fired = clock().monotonic(); });
  // A value other than the initial MonoTime{} marks the call as done. Only a lower bound is
  // checked, as a busy machine may fire it late.
  EXPECT_TRUE(loop.run_until([&] { return fired != MonoTime{}; }, kLimit));
  EXPECT_GE(fired - start, milliseconds(20));
}

TEST(RunLoop, MainLoopBelongsToTheThreadThatRunsIt) {
  RunLoop& main = RunLoop::main();
  EXPECT_EQ(&main, &RunLoop::main());
  int ran = 0;
  std::thread other([&] { main.post([&] { ++ran; }); });
  // Joined first, so the task is certainly queued when run_pending() looks. That call also binds
  // the main loop to this thread if nothing did so before.
  other.join();
  main.run_pending();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(main.runs_on_current_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = main.runs_on_current_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST(RunLoop, HandleOutlivingItsLoopDoesNothing) {
  RunLoop::Handle handle;
  {
    RunLoop loop;
    handle = loop.handle();
    EXPECT_TRUE(handle.alive());
  }
  // The handle held only a weak reference, so leaving the block ended the core.
  EXPECT_FALSE(handle.alive());
  EXPECT_FALSE(handle.post([] {}));
  EXPECT_FALSE(handle.post_at(MonoTime{}, [] {}).has_value());
}

}  // namespace
}  // namespace base
