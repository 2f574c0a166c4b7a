/*
 * Exercises serial queues, threads with their own loop, pools and counting semaphores, using real
 * threads. Results come back through atomics, or through plain variables that are read only after
 * a sync, a stop or an atomic flag has ordered the accesses. Where time matters, a ManualClock is
 * installed through a ScopedClock before the delayed task or timed wait begins, so hours pass by a
 * call to advance. What another thread brings about is polled with eventually, not slept for.
 */
#include "platform/base/dispatch.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/test_util.h"

namespace base {
namespace {

using std::chrono::seconds;

using testing::eventually;

// Asks the system rather than the Thread object, so a test sees the name as the system kept it.
std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(SerialQueue, KeepsFifoOrderUnderLoadFromSeveralThreads) {
  SerialQueue queue("base.test.fifo");
  constexpr int kThreads = 6, kEach = 300;
  std::vector<std::vector<int>> seen(kThreads);  // only touched on the queue
  std::atomic<int> overlapping{0}, inside{0}, off_queue{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        queue.post([&, t, i] {
          // fetch_add returns the count before this task entered, so anything but 0 means another
          // task is still inside.
          if (inside.fetch_add(1) != 0) ++overlapping;
          if (!queue.is_current()) ++off_queue;
          seen[t].push_back(i);
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  // A barrier: every post was made before the joins returned, so this empty task runs behind all
  // 1800 and the plain vectors can be read afterwards.
  queue.sync([] {});
  EXPECT_EQ(overlapping, 0);
  EXPECT_EQ(off_queue, 0);
  for (const auto& s : seen) {
    // Sortedness alone would also hold for a list with lost tasks, hence the size check first.
    // Order is promised per poster only; how the six interleave is left open.
    ASSERT_EQ(s.size(), static_cast<size_t>(kEach));
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  }
}

TEST(SerialQueue, SyncRunsAfterWhatIsQueuedAndReturnsOnceDone) {
  SerialQueue queue("base.test.sync");
  std::vector<int> order;
  Semaphore hold(0);
  queue.post([&] {
    hold.wait();
    order.push_back(1);
  });
  queue.post([&] { order.push_back(2); });
  std::thread releaser([&] {
    // Signals only once the first task is parked. It takes a thread of its own because the test
    // thread goes on to block in sync and could not release the task itself.
    EXPECT_TRUE(eventually([&] { return hold.waiters() == 1; }));
    hold.signal();
  });
  std::thread::id ran_on;
  queue.sync([&] {
    order.push_back(3);
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // The synced task runs on the queue's thread while the caller waits, not on the caller.
  EXPECT_NE(ran_on, std::this_thread::get_id());
  releaser.join();
}

TEST(SerialQueue, SyncFromInsideTheQueueRunsAtOnce) {
  SerialQueue queue("base.test.nest");
  std::vector<int> order;
  queue.sync([&] {
    order.push_back(1);
    // Waiting for a turn behind the task that is now running would never end, so the nested call
    // has to run in place, between 1 and 3.
    queue.sync([&] { order.push_back(2); });
    order.push_back(3);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, DelayedTaskWaitsForTheManualClock) {
  ManualClock clock;
  ScopedClock use(clock);
  SerialQueue queue("base.test.delay");
  std::atomic<bool> fired{false};
  queue.post_after(seconds(5), [&] { fired = true; });
  clock.advance(seconds(4));
  // Passes through the queue before the check, so a task released too early, at 4 s, would already
  // have run and be seen.
  queue.sync([] {});
  EXPECT_FALSE(fired);
  clock.advance(seconds(1));
  EXPECT_TRUE(eventually([&] { return fired.load(); }));
}

TEST(SerialQueue, CancelByOwnerDropsItsDelayedTasks) {
  ManualClock clock;
  ScopedClock use(clock);
  SerialQueue queue("base.test.cancel");
  std::atomic<int> ran{0};
  // Its address is the tag: the pointer given to post_after is the one given to cancel.
  const int owner = 0;
  queue.post_after(
      seconds(1), [&] { ran += 1; }, &owner);
  queue.post_after(seconds(1), [&] { ran += 10; });
  // Counts the dropped tasks: the one tagged with this owner, not the untagged one.
  EXPECT_EQ(queue.cancel(&owner), 1u);
  clock.advance(seconds(1));
  // The amounts tell the tasks apart: 10 means only the untagged one ran, 11 would mean both did.
  EXPECT_TRUE(eventually([&] { return ran.load() == 10; }));
  queue.sync([] {});
  EXPECT_EQ(ran, 10);
}

TEST(Thread, RunsItsOwnLoopUnderItsName) {
  Thread thread("base.test.loop");
  std::string name;
  bool current_loop = false;
  bool on_thread = false;
  std::atomic<bool> done{false};
  thread.post([&] {
    name = current_thread_name();
    current_loop = RunLoop::current() == &thread.loop();
    on_thread = thread.is_current();
    // Set last: a reader that sees true also sees the three plain variables written before it.
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(name, "base.test.loop");
  EXPECT_TRUE(current_loop);
  EXPECT_TRUE(on_thread);
  EXPECT_FALSE(thread.is_current());
  EXPECT_EQ(RunLoop::current() == &thread.loop(), false);
}

TEST(Thread, LongNamesAreKeptWhileTheSystemSeesTheirFirstFifteenBytes) {
  Thread thread("single.thread.deal");
  std::string seen;
  std::atomic<bool> done{false};
  thread.post([&] {
    seen = current_thread_name();
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(thread.name(), "single.thread.deal");
  // Linux keeps a thread name in 16 bytes with its closing zero, so 15 of these 18 characters
  // remain.
  EXPECT_EQ(seen, "single.thread.d");
}

TEST(Thread, StopRunsWhatWasPostedBeforeIt) {
  // Declared outside the block so that it outlives the thread writing to it. It needs no lock, as
  // it is read only after the thread has stopped.
  std::vector<int> order;
  {
    Thread thread("base.test.stop");
    for (int i = 0; i < 50; ++i) thread.post([&order, i] { order.push_back(i); });
    thread.stop();
    thread.stop();  // idempotent
  }
  ASSERT_EQ(order.size(), 50u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// Seven blocks handed to the pool through a dispatcher that takes one of six permits per block:
// six run at once, the seventh starts only when one of them returns its permit.
TEST(GlobalQueue, SemaphoreKeepsSixOfSevenBlockingBlocksInFlight) {
  SerialQueue dispatcher("single.thread.deal");
  Semaphore permits(6);
  Semaphore gate(0);
  std::atomic<int> started{0}, finished{0}, in_flight{0}, peak{0};
  for (int i = 0; i < 7; ++i) {
    dispatcher.post([&] {
      // The permit is taken on the dispatcher, before the block reaches the pool, so a missing
      // permit parks the dispatcher and not a pool thread.
      permits.wait();
      global_queue(kPriorityDefault).post([&] {
        ++started;
        int now = ++in_flight;
        int seen = peak.load();
        // Raises peak to the maximum. A failed exchange reloads seen: with now 5 and seen 3, if
        // another block stores 6 first, seen becomes 6 and the loop ends without lowering it.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        gate.wait();
        // Must come before the permit is returned; otherwise the seventh block could start while
        // this one still counts, and peak would read 7.
        --in_flight;
        permits.signal();
        ++finished;  // last: the test may end, and destroy the semaphores, once all finished
      });
    });
  }
  // All seven posts returned at once; the dispatcher is now parked on the seventh permit.
  ASSERT_TRUE(eventually([&] { return started == 6 && permits.waiters() == 1; }));
  EXPECT_EQ(started, 6);
  EXPECT_EQ(permits.available(), 0);
  // Lets one block finish; its permit frees the dispatcher, which then hands over the seventh.
  gate.signal();
  ASSERT_TRUE(eventually([&] { return started == 7; }));
  // With the signal above this makes seven, one for each block waiting at the gate.
  for (int i = 0; i < 6; ++i) gate.signal();
  ASSERT_TRUE(eventually([&] { return finished == 7; }));
  EXPECT_EQ(peak, 6);
  // Makes sure the dispatcher's last task has returned before the semaphores it uses are
  // destroyed.
  dispatcher.sync([] {});
}

TEST(GlobalQueue, PrioritiesMapToFourSharedPools) {
  struct Case {
    int64_t priority;
    int64_t same_as;
  };
  const std::vector<Case> cases = {{2, 2},   {7, 2},       {0, 0},           {-2, -2},
                                   {-1, -2}, {-32767, -2}, {-32768, -32768}, {-40000, -32768}};
  // Comparing addresses shows that two priorities share one pool object. Values between or beyond
  // the four levels fall to one of them: 7 to that of 2, -1 and -32767 to that of -2, -40000 to
  // that of -32768.
  for (const auto& c : cases) {
    EXPECT_EQ(&global_queue(c.priority), &global_queue(c.same_as)) << c.priority;
  }
  // Without these checks a single pool for every priority would pass the loop above.
  EXPECT_NE(&global_queue(2), &global_queue(0));
  EXPECT_NE(&global_queue(0), &global_queue(-2));
  EXPECT_NE(&global_queue(-2), &global_queue(-32768));
}

TEST(ConcurrentQueue, DelayedPostWaitsForTheManualClock) {
  ManualClock clock;
  ScopedClock use(clock);
  std::atomic<bool> fired{false};
  global_queue().post_after(std::chrono::milliseconds(250), [&] { fired = true; });
  clock.advance(std::chrono::milliseconds(249));
  // The delay thread has seen the move once a call posted after it has run there.
  std::atomic<bool> flushed{false};
  global_queue().post_after(Nanos::zero(), [&] { flushed = true; });
  ASSERT_TRUE(eventually([&] { return flushed.load(); }));
  EXPECT_FALSE(fired);
  // 249 + 1 ms reaches the deadline exactly, which must be enough to fire.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(eventually([&] { return fired.load(); }));
}

TEST(ConcurrentQueue, DestroyingAPoolRunsWhatWasPosted) {
  std::atomic<int> ran{0};
  {
    ConcurrentQueue pool("base.test.pool", 3);
    for (int i = 0; i < 40; ++i) pool.post([&] { ++ran; });
  }
  // Read without polling: the pool's destructor must not return before all 40 tasks have run.
  EXPECT_EQ(ran, 40);
}

TEST(Semaphore, TimedWaitRunsOnTheManualClock) {
  struct Case {
    const char* name;
    bool signal;
    bool expect;
  };
  for (const Case& c : {Case{"times out when the clock passes", false, false},
                        Case{"takes a permit given in time", true, true}}) {
    ManualClock clock;
    ScopedClock use(clock);
    Semaphore sem(0);
    // -1 while the wait lasts, then 0 for a timeout or 1 for a permit.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = sem.wait_for(std::chrono::hours(1)) ? 1 : 0; });
    // The clock may move only once the wait has begun; a deadline measured after the move would
    // lie an hour further on and not be reached.
    ASSERT_TRUE(eventually([&] { return sem.waiters() == 1; })) << c.name;
    if (c.signal) {
      // One minute short of the deadline, so only the permit can end this wait.
      clock.advance(std::chrono::minutes(59));
      sem.signal();
    } else {
      clock.advance(std::chrono::hours(1));  // a wait on real time would not end for an hour
    }
    ASSERT_TRUE(eventually([&] { return result.load() != -1; })) << c.name;
    waiter.join();
    EXPECT_EQ(result.load() == 1, c.expect) << c.name;
    EXPECT_EQ(sem.waiters(), 0) << c.name;
  }
}

TEST(Semaphore, TimedWaitEndsWhenItsClockIsReplacedAndDestroyed) {
  // Held by pointers so that the clock and its installation can each be ended in the middle of the
  // test.
  auto first = std::make_unique<ManualClock>();
  auto use_first = std::make_unique<ScopedClock>(*first);
  Semaphore sem(0);
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = sem.wait_for(std::chrono::hours(1)) ? 1 : 0; });
  ASSERT_TRUE(eventually([&] { return sem.waiters() == 1; }));
  // The installation goes before the clock it refers to.
  use_first.reset();
  first.reset();  // the waiter must not touch it any more
  // Never advanced, so the wait cannot end because an hour passed on this clock.
  ManualClock second;
  ScopedClock use_second(second);
  // Its deadline was measured on a clock that is gone: the wait ends as timed out.
  ASSERT_TRUE(eventually([&] { return result.load() != -1; }));
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(sem.waiters(), 0);
}

TEST(Semaphore, CountsPermits) {
  Semaphore sem(2);
  EXPECT_TRUE(sem.try_wait());
  EXPECT_TRUE(sem.try_wait());
  EXPECT_FALSE(sem.try_wait());
  // With no permit left, a zero timeout fails without waiting; further down it still takes a
  // permit that is there.
  EXPECT_FALSE(sem.wait_for(Nanos::zero()));
  sem.signal();
  EXPECT_EQ(sem.available(), 1);
  EXPECT_TRUE(sem.wait_for(Nanos::zero()));
}

}  // namespace
}  // namespace base
