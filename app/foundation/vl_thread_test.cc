/*
 * Exercises the shared background-work object: the limit of six, the choice of pool, the delays,
 * the serial section and operation dependencies. The tests of real workers hold threads at a Gate
 * or poll with wait_for, while the delay tests install a manual clock and move it by hand. All of
 * them use the one VLThread::shared(), so blocks left over from one test would take places from
 * the next.
 */
#include "app/foundation/vl_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/run_loop.h"

namespace {

using namespace std::chrono_literals;

// A gate that blocks workers until opened, and lets the test wait for a count of arrivals.
class Gate {
 public:
  // Records the id before blocking, so started() also lists blocks still held here. Each waiter
  // that leaves uses up one unit of open_: open(1) wakes every waiter, but only one gets past the
  // predicate.
  void arrive_and_wait(int id) {
    std::unique_lock lock(mu_);
    started_.push_back(id);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_ > 0; });
    --open_;
  }
  void open(int n) {
    std::lock_guard lock(mu_);
    // Units add up and stay until used, so places opened before a block arrives still let it
    // through.
    open_ += n;
    cv_.notify_all();
  }
  // Returns false when the limit passes first. The tests use it both ways: a long limit to await
  // arrivals, a short one to show that none came.
  bool wait_started(size_t n, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return started_.size() >= n; });
  }
  std::vector<int> started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> started_;
  int open_ = 0;
};

// Real-time limits are a safety net only: on a busy machine a thread may wait seconds for a core.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  // Polls once a millisecond on the steady clock, so the limit is real time even while a manual
  // project clock stands still.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(VLThread, SixBlocksRunAtOnceAndTheSeventhWaitsForAFreePlace) {
  auto& pool = VLThread::shared();
  // The exact counts below need all six places free, and the permits belong to an object shared by
  // the whole process.
  ASSERT_TRUE(wait_for([&] { return pool.available_permits() == VLThread::kMaxConcurrent; }));
  Gate gate;
  std::atomic<int> finished{0};
  // The blocks live in the shared pool: whatever fails below, they are let go and have finished
  // before the gate and the counter they use go away.
  struct Release {
    Gate& gate;
    std::atomic<int>& finished;
    // Locals are destroyed in reverse order, so this runs before finished and gate go, also when
    // an ASSERT returns early. Seven units are enough for all blocks, whatever was opened before;
    // spare units do no harm.
    ~Release() {
      gate.open(7);
      wait_for([&] { return finished.load() == 7; });
    }
  } release{gate, finished};
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < 7; ++i) {
    // The index is copied because the loop variable has moved on by the time a worker reads it.
    pool.thread([&, i] {
      gate.arrive_and_wait(i);
      ++finished;
    });
  }
  // The calls never wait for the blocks: the gate is shut, so a call that waited would never
  // have returned. The bound only catches a call that waits for a place with a time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);

  ASSERT_TRUE(gate.wait_started(6));
  // A negative check has to spend real time: the seventh block gets 200 ms in which to appear
  // wrongly.
  EXPECT_FALSE(gate.wait_started(7, 200ms)) << "a seventh block ran beside six";
  EXPECT_EQ(pool.available_permits(), 0);
  // Handed over in post order: the first six are the first six posted.
  auto first = gate.started();
  // Six workers may reach the gate in any order, so only the set of ids is fixed, not their
  // sequence.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3, 4, 5}));

  // One unit lets one block finish, which frees one place. Block 6 is the only one still waiting,
  // so it must be the seventh entry in started_.
  gate.open(1);
  ASSERT_TRUE(gate.wait_started(7));
  EXPECT_EQ(gate.started().back(), 6);
  gate.open(6);
  ASSERT_TRUE(wait_for([&] { return finished.load() == 7; }));
  // Polled separately, because finished is raised inside the block and so cannot show that its
  // permit has come back.
  EXPECT_TRUE(wait_for([&] { return pool.available_permits() == VLThread::kMaxConcurrent; }));
}

std::string thread_name() {
  // Zero-filled, so a failed call yields an empty name instead of stray bytes.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(VLThread, PriorityChoosesTheGlobalPoolOfThatPriority) {
  std::mutex mu;
  std::string background, normal;
  std::atomic<int> done{0};
  VLThread::shared().priority(base::kPriorityBackground, [&] {
    std::lock_guard lock(mu);
    background = thread_name();
    ++done;
  });
  VLThread::shared().thread([&] {
    std::lock_guard lock(mu);
    normal = thread_name();
    ++done;
  });
  ASSERT_TRUE(wait_for([&] { return done.load() == 2; }));
  // The count reaches 2 while the last block still holds mu. Taking mu here waits for that block
  // to let go before the names are read.
  std::lock_guard lock(mu);
  EXPECT_NE(background, normal);
  EXPECT_NE(background.find("bg"), std::string::npos) << background;
}

class VLThreadDelay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binding makes the test's own thread the main loop's thread, so blocks run only when the test
    // drives the loop. Discarding drops whatever an earlier test left queued.
    base::RunLoop::main().bind_to_current_thread();
    base::RunLoop::main().discard_all();
  }
  void TearDown() override { base::RunLoop::main().discard_all(); }

  base::ManualClock clock_;
  // Must stay below clock_: it is built from that clock and, by reverse destruction, goes away
  // before it.
  base::ScopedClock use_{clock_};
};

TEST_F(VLThreadDelay, MainDelayRunsOnTheMainLoopAfterFractionsOfASecond) {
  struct Case {
    double seconds;
    std::chrono::milliseconds before;
  };
  // Each `before` is one millisecond short of the delay: 0.25 s is 250 ms, so 249 ms must not fire
  // and the 1 ms added afterwards must.
  for (const Case& c : {Case{0.25, 249ms}, Case{2.5, 2499ms}, Case{15, 14999ms}}) {
    SCOPED_TRACE(c.seconds);
    bool ran = false;
    std::thread::id ran_on;
    VLThread::shared().delay_main(c.seconds, [&] {
      ran = true;
      ran_on = std::this_thread::get_id();
    });
    base::RunLoop::main().run_pending();
    EXPECT_FALSE(ran) << "ran at once";
    base::RunLoop::main().advance(clock_, c.before);
    EXPECT_FALSE(ran) << "ran early";
    base::RunLoop::main().advance(clock_, 1ms);
    EXPECT_TRUE(ran);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
  }
}

TEST_F(VLThreadDelay, DelayWithoutMainRunsOnThePoolOnceTheClockHasMoved) {
  std::atomic<bool> ran{false};
  std::atomic<bool> on_main{true};
  auto main_id = std::this_thread::get_id();
  VLThread::shared().delay(5, false, [&] {
    // Stored before ran, so a test that sees ran set also sees the final value here. It starts as
    // true, so the last check fails unless the block really wrote it.
    on_main = std::this_thread::get_id() == main_id;
    ran = true;
  });
  // Real time passes here but the project clock does not, so nothing may run. Then 4.9 s is still
  // short, and the last 0.1 s completes the 5.
  EXPECT_FALSE(wait_for([&] { return ran.load(); }, 100ms));
  clock_.advance_seconds(4.9);
  EXPECT_FALSE(wait_for([&] { return ran.load(); }, 100ms));
  clock_.advance_seconds(0.1);
  ASSERT_TRUE(wait_for([&] { return ran.load(); }));
  EXPECT_FALSE(on_main.load());
}

TEST(VLThread, SyncLetsOneBlockAtATimeIntoTheSection) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> runs{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 25; ++k) {
        VLThread::shared().sync([&] {
          int now = ++inside;
          int seen = most.load();
          // Raises most to now unless another thread has already stored something larger; a failed
          // exchange reloads seen and tries again.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          // Lingering inside widens the window in which a second caller would be caught. Four
          // callers with 25 rounds each give the 100 runs checked below.
          std::this_thread::sleep_for(100us);
          --inside;
          ++runs;
        });
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(runs.load(), 100);
  EXPECT_EQ(most.load(), 1);
}

TEST(VLThread, OperationHandsTheOperationOverBeforeItJoinsTheQueue) {
  std::mutex mu;
  std::vector<std::string> order;
  auto first = VLThread::shared().operation([&] {
    // The pause gives second ample time to overtake on a queue of width six if the dependency were
    // not honoured.
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(mu);
    order.push_back("first");
  });
  bool configured = false;
  auto second = VLThread::shared().operation(
      [&](const std::shared_ptr<base::Operation>& op) {
        configured = true;
        // Dependencies can only be added before the operation is queued.
        EXPECT_TRUE(op->add_dependency(first));
      },
      [&] {
        std::lock_guard lock(mu);
        order.push_back("second");
      });
  EXPECT_TRUE(configured);
  second->wait_until_finished();
  // second finishes only after first, so both writers are done and the vector is read without the
  // lock.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(VLThread::shared().operation_queue().max_concurrent(), 6);
}

}  // namespace
