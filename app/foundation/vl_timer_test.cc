// Timers, display ticks and the idle-time queue on the main loop and the manual clock.
#include "app/foundation/vl_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/foundation/vl_display.h"
#include "app/foundation/vl_runloop.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace {

using namespace std::chrono_literals;

// Shared by the three suites below: the test thread acts as the main loop and time moves only
// through advance(), so tick times can be compared exactly.
class OnMainLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    loop().bind_to_current_thread();
    loop().discard_all();
  }
  void TearDown() override { loop().discard_all(); }

  static base::RunLoop& loop() { return base::RunLoop::main(); }
  void advance(base::Nanos by) { loop().advance(clock_, by); }
  int64_t elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic() - start_)
        .count();
  }

  base::ManualClock clock_;
  base::ScopedClock use_{clock_};
  // Declared after clock_ because its initial value is read from it; members are initialised in
  // declaration order.
  const base::MonoTime start_ = clock_.monotonic();
};

using VLTimerTest = OnMainLoop;

TEST_F(VLTimerTest, CountCallsOnceAtOnceThenEveryInterval) {
  auto timer = VLTimer::timer();
  std::vector<int64_t> at;
  timer->count(1, [&] { at.push_back(elapsed_ms()); });
  EXPECT_EQ(at, (std::vector<int64_t>{0}));
  advance(999ms);
  EXPECT_EQ(at.size(), 1u);
  // 999 + 2001 ms brings the clock to exactly 3000, so the ticks at 1000, 2000 and 3000 are all
  // due.
  advance(2001ms);
  EXPECT_EQ(at, (std::vector<int64_t>{0, 1000, 2000, 3000}));
  EXPECT_TRUE(timer->isRunning());
}

TEST_F(VLTimerTest, CountersStepWithoutABound) {
  struct Case {
    bool up;
    double start;
    double step;
    std::vector<double> want;
  };
  // Each list holds the immediate call plus five ticks. Steps of 1 and 0.5 are exact in binary, so
  // the doubles can be compared for equality.
  const Case cases[] = {
      {false, 3, 1, {3, 2, 1, 0, -1, -2}},
      {true, 0, 0.5, {0, 0.5, 1, 1.5, 2, 2.5}},
      {true, 59, 1, {59, 60, 61, 62, 63, 64}},
  };
  for (const auto& c : cases) {
    auto timer = VLTimer::timer();
    std::vector<double> seen;
    auto record = [&](double v) { seen.push_back(v); };
    if (c.up) {
      timer->increase(c.start, 1, c.step, record);
    } else {
      timer->decrease(c.start, 1, c.step, record);
    }
    advance(5s);
    EXPECT_EQ(seen, c.want);
    EXPECT_EQ(timer->currentCount(), c.want.back());
    // The stored block refers to seen, which ends with this iteration, so the timer is stopped
    // first.
    timer->destory();
  }
}

TEST_F(VLTimerTest, GoOnAfterPauseFiresAtOnceThenKeepsTheInterval) {
  auto timer = VLTimer::timer();
  std::vector<int64_t> at;
  timer->count(3, [&] { at.push_back(elapsed_ms()); });
  advance(3500ms);
  timer->pause();
  EXPECT_TRUE(timer->isPause());
  advance(20s);
  // The tick due at 6 s fell inside the pause and is not made up for in the list.
  EXPECT_EQ(at, (std::vector<int64_t>{0, 3000}));

  timer->goOn();  // at 23.5 s
  EXPECT_FALSE(timer->isPause());
  // The resumed tick needs a loop pass but no clock movement, hence 23500. The interval then
  // counts from there: 26500, and 29500 after the 6 s.
  loop().run_pending();
  advance(6s);
  EXPECT_EQ(at, (std::vector<int64_t>{0, 3000, 23500, 26500, 29500}));
}

TEST_F(VLTimerTest, DestoryStopsTheTicksForGood) {
  auto timer = VLTimer::timer();
  int ticks = 0;
  timer->count(1, [&] { ++ticks; });
  advance(2s);
  timer->destory();
  EXPECT_FALSE(timer->isRunning());
  advance(5s);
  // One call at once and two ticks in 2 s make three.
  EXPECT_EQ(ticks, 3);
  timer->goOn();  // nothing to resume
  advance(5s);
  EXPECT_EQ(ticks, 3);
}

TEST_F(VLTimerTest, ReleasingTheOwnerStopsTheTicksAndLogsTheTeardown) {
  base::ScopedLogCapture log;
  struct Owner {
    std::shared_ptr<VLTimer> timer = VLTimer::timer();
  };
  auto owner = std::make_unique<Owner>();
  int ticks = 0;
  owner->timer->count(1, [&] { ++ticks; });
  // Watches the timer without owning it, so it expires only if the owner's reference was the last
  // one.
  std::weak_ptr<VLTimer> weak = owner->timer;
  advance(1s);
  owner.reset();
  EXPECT_TRUE(weak.expired()) << "the loop must not keep the timer's owner alive";
  advance(10s);
  // The immediate call and the tick at 1 s; ten more seconds add nothing.
  EXPECT_EQ(ticks, 2);
  EXPECT_TRUE(log.contains("----VLTimer---destoried---"));
}

TEST_F(VLTimerTest, StartingAgainReplacesTheRunningTimer) {
  auto timer = VLTimer::timer();
  int first = 0, second = 0;
  timer->count(1, [&] { ++first; });
  timer->count(1, [&] { ++second; });
  advance(3s);
  // The first block gets only its immediate call, because the second count() replaces its
  // schedule. The second gets its own immediate call and three ticks, so four.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 4);
}

using VLDisplayTest = OnMainLoop;

TEST_F(VLDisplayTest, FrameDivisorSetsTicksPerSecond) {
  struct Case {
    int64_t n;
    int fps;
  };
  // The expected rate is 60 / n rounded down, so 7 gives 8 (60 / 7 is about 8.57). Zero and
  // negative divisors count as 1.
  for (const Case& c : {Case{1, 60}, Case{2, 30}, Case{3, 20}, Case{4, 15}, Case{7, 8}, Case{0, 60},
                        Case{-5, 60}}) {
    SCOPED_TRACE(c.n);
    auto display = VLDisplay::display();
    int ticks = 0;
    display->display(c.n, [&] { ++ticks; });
    EXPECT_EQ(ticks, 1) << "once at the call";
    EXPECT_EQ(display->framesPerSecond(), c.fps);
    advance(1s);
    // One is taken off for the call made at once. The tolerance of one covers a tick that falls on
    // the edge of the second.
    EXPECT_NEAR(ticks - 1, c.fps, 1);
    display->destory();
    advance(1s);
    // The same bound after a further second shows that no ticks followed destory().
    EXPECT_NEAR(ticks - 1, c.fps, 1);
  }
}

TEST_F(VLDisplayTest, PauseHoldsTheTicksAndGoOnResumes) {
  auto display = VLDisplay::display();
  int ticks = 0;
  display->display(1, [&] { ++ticks; });
  display->pause();
  EXPECT_TRUE(display->isPause());
  advance(1s);
  EXPECT_EQ(ticks, 1);
  display->goOn();
  EXPECT_FALSE(display->isPause());
  advance(500ms);
  // Half a second at 60 a second is 30 ticks, plus the one at the call.
  EXPECT_NEAR(ticks, 31, 1);
}

TEST_F(VLDisplayTest, ReleasingTheOwnerStopsTheTicks) {
  base::ScopedLogCapture log;
  auto display = VLDisplay::display();
  int ticks = 0;
  display->display(1, [&] { ++ticks; });
  advance(100ms);
  // Taken just before the release, so the check depends on no particular frame count.
  int before = ticks;
  display.reset();
  advance(1s);
  EXPECT_EQ(ticks, before);
  EXPECT_TRUE(log.contains("----VLDisplay---destoried---"));
}

using VLRunloopTest = OnMainLoop;

TEST_F(VLRunloopTest, OneBlockRunsPerIdlePassInOrder) {
  auto& queue = VLRunloop::shared();
  // The queue is shared by the process, so the exact counts below hold only if it starts empty.
  ASSERT_EQ(queue.pending(), 0u);
  queue.add(nullptr);
  EXPECT_EQ(queue.pending(), 0u) << "an empty block is ignored";

  std::vector<int> ran;
  for (int i = 1; i <= 3; ++i) queue.add([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(queue.pending(), 3u);
  // Each run_pending() is one idle pass and takes one block off the front, however many wait.
  loop().run_pending();
  EXPECT_EQ(ran, (std::vector<int>{1}));
  loop().run_pending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  loop().run_pending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(queue.pending(), 0u);
  // A pass over an empty queue must neither fail nor run an old block again.
  loop().run_pending();
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(VLRunloopTest, WaitingBlocksKeepTheLoopPassingEveryFrame) {
  auto& queue = VLRunloop::shared();
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) queue.add([&ran, i] { ran.push_back(i); });
  // Nothing else is scheduled: the frame ticks alone bring the loop round for each block.
  advance(100ms);
  // One block a frame at 60 frames a second needs about 83 ms for five, which fits into the 100
  // ms.
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(loop().pending_count(), 0u) << "an empty queue lets the loop sleep";
}

}  // namespace
