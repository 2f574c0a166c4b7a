/*
 * Exercises the operation queue with real threads: the limit on running work, dependencies, start
 * order, cancellation and the waiting done by the destructor. Several tests park work on a
 * semaphore, poll until the expected number of waiters is there, and only then release it, so
 * their checks do not rest on sleeps. Results are gathered in atomics or in a locked journal,
 * because the work runs on other threads than the checks.
 */
#include "platform/base/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/dispatch.h"
#include "platform/base/test_util.h"

namespace base {
namespace {

using testing::eventually;

// Records the order in which operations start, from any thread.
struct Journal {
  void add(const std::string& what) {
    std::lock_guard lock(mu);
    entries.push_back(what);
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads still add
  // entries.
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return entries;
  }
  std::mutex mu;
  std::vector<std::string> entries;
};

TEST(OperationQueue, NeverRunsMoreThanItsMaximumAtOnce) {
  for (int max : {1, 2, 6}) {
    OperationQueue queue(max);
    constexpr int kOps = 9;
    Semaphore gate(0);
    std::atomic<int> started{0}, finished{0}, running{0}, peak{0};
    for (int i = 0; i < kOps; ++i) {
      queue.add([&] {
        ++started;
        int now = ++running;
        int seen = peak.load();
        // Raises peak to now by compare-and-swap. A failed exchange reloads seen with the current
        // peak, so the loop ends once this thread has stored its value or finds one at least as
        // high.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        gate.wait();
        --running;
        ++finished;
      });
    }
    // Each released operation makes room for exactly one more.
    for (int done = 0; done < kOps; ++done) {
      // With max 2 this is 2 when done is 0 and 7 when done is 5. From done 7 on it stays at 9, so
      // the last round expects a single waiter.
      const int expected_started = std::min(kOps, done + max);
      ASSERT_TRUE(eventually([&] {
        return started == expected_started && gate.waiters() == expected_started - done;
      })) << "max "
          << max << " after " << done;
      EXPECT_EQ(started, expected_started) << "max " << max;
      gate.signal();
      ASSERT_TRUE(eventually([&] { return finished == done + 1; }));
    }
    queue.wait_until_all_finished();
    // Equality shows two things: the limit was not exceeded, and the queue did use every place it
    // had.
    EXPECT_EQ(peak, max);
    EXPECT_EQ(queue.operation_count(), 0u);
  }
}

TEST(OperationQueue, DependentStartsOnlyAfterEveryDependencyFinished) {
  OperationQueue queue(6);
  OperationQueue other_queue(1);
  Journal journal;
  Semaphore hold_a(0);
  auto a = Operation::create([&] {
    hold_a.wait();
    journal.add("a");
  });
  auto b = Operation::create([&] { journal.add("b"); });
  auto c = Operation::create([&] { journal.add("c"); });
  ASSERT_TRUE(c->add_dependency(a));
  ASSERT_TRUE(c->add_dependency(b));
  EXPECT_FALSE(c->is_ready());
  // The dependent goes in first: with six places free it would start at once if its dependencies
  // were ignored.
  queue.add(c);
  queue.add(a);
  other_queue.add(b);  // dependencies may live on another queue
  // Waiting until b has finished while a is still parked fixes the journal order as b, a.
  ASSERT_TRUE(eventually([&] { return b->is_finished() && hold_a.waiters() == 1; }));
  EXPECT_FALSE(c->is_executing() || c->is_finished());
  hold_a.signal();
  c->wait_until_finished();
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(OperationQueue, DependenciesThatWouldDeadlockAreRefused) {
  auto a = Operation::create([] {});
  auto b = Operation::create([] {});
  auto c = Operation::create([] {});
  EXPECT_FALSE(a->add_dependency(a));
  EXPECT_FALSE(a->add_dependency(nullptr));
  EXPECT_TRUE(b->add_dependency(a));
  EXPECT_TRUE(c->add_dependency(b));
  EXPECT_FALSE(a->add_dependency(c));  // a -> c -> b -> a
  EXPECT_TRUE(c->add_dependency(b));   // repeated: kept once
  EXPECT_EQ(c->dependencies().size(), 1u);
}

TEST(OperationQueue, ReadyOperationsStartByPriorityThenInOrderAdded) {
  OperationQueue queue(1);
  Journal journal;
  Semaphore hold(0);
  queue.add([&] { hold.wait(); });  // takes the only place while the rest is queued
  struct Case {
    const char* name;
    Operation::Priority priority;
  };
  const std::vector<Case> cases = {
      {"low", Operation::Priority::kLow},           {"normal1", Operation::Priority::kNormal},
      {"veryhigh", Operation::Priority::kVeryHigh}, {"high", Operation::Priority::kHigh},
      {"normal2", Operation::Priority::kNormal},    {"verylow", Operation::Priority::kVeryLow}};
  for (const auto& c : cases) {
    auto op = Operation::create([&journal, name = std::string(c.name)] { journal.add(name); });
    ASSERT_TRUE(op->set_priority(c.priority));
    queue.add(op);
    EXPECT_FALSE(op->set_priority(Operation::Priority::kHigh));  // fixed once queued
  }
  ASSERT_TRUE(eventually([&] { return hold.waiters() == 1; }));
  hold.signal();
  // The journal is declared after the queue and so is destroyed before it. The work must be done
  // by here, as the wait in the queue's destructor would come too late.
  queue.wait_until_all_finished();
  // The priority values run 8, 4, 0, 0, -4, -8; the two equal ones keep the order in which they
  // were added.
  EXPECT_EQ(journal.get(),
            (std::vector<std::string>{"veryhigh", "high", "normal1", "normal2", "low", "verylow"}));
}

TEST(OperationQueue, CancelledOperationSkipsItsWorkAndReleasesDependents) {
  OperationQueue queue(2);
  Semaphore hold(0);
  std::atomic<bool> cancelled_ran{false}, dependent_ran{false};
  // These two fill both places, so that doomed cannot start before it is cancelled.
  queue.add([&] { hold.wait(); });
  queue.add([&] { hold.wait(); });
  auto doomed = Operation::create([&] { cancelled_ran = true; });
  auto dependent = Operation::create([&] { dependent_ran = true; });
  dependent->add_dependency(doomed);
  queue.add(dependent);
  queue.add(doomed);
  doomed->cancel();
  hold.signal();
  hold.signal();
  queue.wait_until_all_finished();
  EXPECT_FALSE(cancelled_ran);
  EXPECT_TRUE(doomed->is_cancelled());
  // A cancelled operation still counts as finished. Otherwise its dependent would never become
  // ready and the wait above would not return.
  EXPECT_TRUE(doomed->is_finished());
  EXPECT_TRUE(dependent_ran);
}

TEST(OperationQueue, CancelAllSkipsEverythingNotYetStarted) {
  OperationQueue queue(1);
  Semaphore hold(0);
  std::atomic<int> runs{0};
  auto running = queue.add([&] {
    hold.wait();
    ++runs;
  });
  // Each of these would add 100, so a final count of 1 shows that only the parked operation ran.
  for (int i = 0; i < 5; ++i) queue.add([&] { runs += 100; });
  // The first operation must be inside its work before cancel_all; cancelled any earlier, it could
  // be skipped too and leave the count at 0.
  ASSERT_TRUE(eventually([&] { return hold.waiters() == 1; }));
  queue.cancel_all();
  EXPECT_FALSE(running->is_cancelled());
  hold.signal();
  queue.wait_until_all_finished();
  EXPECT_EQ(runs, 1);
}

TEST(OperationQueue, AnOperationJoinsOneQueueOnce) {
  OperationQueue first(1), second(1);
  std::atomic<int> runs{0};
  auto op = Operation::create([&] { ++runs; });
  EXPECT_TRUE(first.add(op));
  EXPECT_FALSE(second.add(op));
  EXPECT_FALSE(first.add(op));
  first.wait_until_all_finished();
  EXPECT_FALSE(first.add(op));
  EXPECT_FALSE(op->add_dependency(Operation::create([] {})));
  EXPECT_EQ(runs, 1);
}

TEST(OperationQueue, DestroyingTheQueueWaitsForItsOperations) {
  std::atomic<int> runs{0};
  {
    // The counter lives outside this scope, so it is still there while the destructor waits. It is
    // read only after the closing brace.
    OperationQueue queue(3);
    for (int i = 0; i < 20; ++i) queue.add([&] { ++runs; });
  }
  EXPECT_EQ(runs, 20);
}

}  // namespace
}  // namespace base
