/*
 * Plays gestures against the recognisers and checks who recognised, in which states and with what
 * numbers. Each test adds a view to the fixture's window, attaches a recogniser and has the driver
 * perform taps, drags or presses. Results come back through actions writing to locals captured by
 * reference, or through a view that logs its touch calls. Counters are not zeroed between
 * gestures, so an unchanged count shows that a gesture was refused. Several expectations rest on
 * default limits in gesture.h, such as the 0.5 s press, and have to move with them.
 */
#include "platform/ui/gesture.h"

#include <gtest/gtest.h>

#include "platform/ui/button.h"
#include "platform/ui/internal/test_env.h"

namespace ui {
namespace {

using GestureTest = testing::UiTest;
using State = GestureRecognizer::State;

// Answers the three delegate questions from plain flags, so a test can change the answers between
// gestures; the defaults match the base class. asked_begin counts how often the begin question was
// put.
struct Vetoing : GestureRecognizerDelegate {
  bool begin = true, receive = true, together = false;
  int asked_begin = 0;
  bool gestureRecognizerShouldBegin(GestureRecognizer&) override {
    ++asked_begin;
    return begin;
  }
  bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) override {
    return receive;
  }
  bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer&,
                                                      GestureRecognizer&) override {
    return together;
  }
};

TEST_F(GestureTest, PanReportsTheVelocityTheDriverAskedFor) {
  auto area = make<View>(Rect{0, 0, 375, 667});
  window_->addSubview(area);
  auto pan = std::make_shared<PanGestureRecognizer>();
  std::vector<State> states;
  Point velocity, translation;
  pan->addAction([&](GestureRecognizer& g) {
    states.push_back(g.state());
    auto& p = static_cast<PanGestureRecognizer&>(g);
    velocity = p.velocityInView(area.get());
    translation = p.translationInView(area.get());
  });
  area->addGestureRecognizer(pan);
  driver_->pan({{100, 100}, {100, 400}}, 900);
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states.front(), State::Began);
  EXPECT_EQ(states[1], State::Changed);
  EXPECT_EQ(states.back(), State::Ended);
  EXPECT_NEAR(velocity.x, 0, 1e-6);
  EXPECT_NEAR(velocity.y, 900, 1);
  // The full 300 points count, including those covered before the 10-point hysteresis let the pan
  // begin.
  EXPECT_EQ(translation, (Point{0, 300}));
  EXPECT_EQ(pan->state(), State::Possible);  // ready for the next gesture

  // A diagonal drag: the velocity points along it.
  states.clear();
  // The path runs (300, 400), which is 500 points long, so 1000 points per second splits into 600
  // across and 800 down.
  driver_->pan({{50, 50}, {350, 450}}, 1000);
  EXPECT_NEAR(velocity.x, 600, 1);
  EXPECT_NEAR(velocity.y, 800, 1);
}

TEST_F(GestureTest, PanVelocityAndTranslationFollowAViewsScale) {
  auto area = make<View>(Rect{0, 0, 200, 200});
  area->setTransform(AffineTransform::scale(2, 2));
  window_->addSubview(area);
  auto pan = std::make_shared<PanGestureRecognizer>();
  Point velocity, translation;
  pan->addAction([&](GestureRecognizer& g) {
    auto& p = static_cast<PanGestureRecognizer&>(g);
    velocity = p.velocityInView(area.get());
    translation = p.translationInView(area.get());
  });
  area->addGestureRecognizer(pan);
  driver_->pan({{100, 100}, {300, 100}}, 600);
  // At scale 2 one view point covers two window points: 200 window points at 600 per second become
  // 100 and 300 in the view's own space.
  EXPECT_NEAR(velocity.x, 300, 1);
  EXPECT_NEAR(translation.x, 100, 1e-9);
}

TEST_F(GestureTest, DelegateVetoesBeginAndTouches) {
  auto area = make<View>(Rect{0, 0, 300, 300});
  window_->addSubview(area);
  auto delegate = std::make_shared<Vetoing>();
  int taps = 0;
  auto tap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; });
  tap->setDelegate(delegate);
  area->addGestureRecognizer(tap);

  EXPECT_TRUE(driver_->tap(*area));
  EXPECT_EQ(taps, 1);

  delegate->begin = false;
  EXPECT_TRUE(driver_->tap(*area));
  EXPECT_EQ(taps, 1);
  EXPECT_GE(delegate->asked_begin, 2);

  delegate->begin = true;
  delegate->receive = false;
  int asked = delegate->asked_begin;
  EXPECT_TRUE(driver_->tap(*area));
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(delegate->asked_begin, asked);  // never saw the touch

  delegate->receive = true;
  delegate.reset();  // a delegate that is gone vetoes nothing
  EXPECT_TRUE(driver_->tap(*area));
  EXPECT_EQ(taps, 2);
}

TEST_F(GestureTest, PanDelegateCanRefuseHorizontalDrags) {
  struct VerticalOnly : GestureRecognizerDelegate {
    bool gestureRecognizerShouldBegin(GestureRecognizer& g) override {
      // The velocity has to be worked out before the pan asks to begin. If it were still zero
      // here, 0 <= 0 would let the horizontal drag through.
      Point v = static_cast<PanGestureRecognizer&>(g).velocityInView(nullptr);
      return std::abs(v.x) <= std::abs(v.y);
    }
  };
  auto area = make<View>(Rect{0, 0, 375, 667});
  window_->addSubview(area);
  auto delegate = std::make_shared<VerticalOnly>();
  auto pan = std::make_shared<PanGestureRecognizer>();
  int began = 0;
  pan->addAction([&](GestureRecognizer& g) { began += g.state() == State::Began; });
  pan->setDelegate(delegate);
  area->addGestureRecognizer(pan);
  driver_->pan({{50, 300}, {300, 310}}, 800);
  EXPECT_EQ(began, 0);
  driver_->pan({{100, 100}, {110, 400}}, 800);
  EXPECT_EQ(began, 1);
}

TEST_F(GestureTest, FirstRecogniserWinsUnlessBothMayRun) {
  auto outer = make<View>(Rect{0, 0, 300, 300});
  auto inner = make<View>(Rect{50, 50, 100, 100});
  window_->addSubview(outer);
  outer->addSubview(inner);
  int inner_taps = 0, outer_taps = 0;
  auto inner_tap =
      std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++inner_taps; });
  auto outer_tap =
      std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++outer_taps; });
  inner->addGestureRecognizer(inner_tap);
  outer->addGestureRecognizer(outer_tap);
  // The touch lands in a descendant of outer, so both recognisers are in the running and the inner
  // one's win makes the outer one fail.
  driver_->tap(*inner);
  EXPECT_EQ(inner_taps, 1);
  EXPECT_EQ(outer_taps, 0);
  auto delegate = std::make_shared<Vetoing>();
  delegate->together = true;
  // Only the outer recogniser gets a delegate, so one side's consent is enough for both to run.
  outer_tap->setDelegate(delegate);
  driver_->tap(*inner);
  EXPECT_EQ(inner_taps, 2);
  EXPECT_EQ(outer_taps, 1);
}

TEST_F(GestureTest, RecognisedTapCancelsTheViewsTouches) {
  struct Recording : View {
    using View::View;
    std::vector<std::string> log;
    void touchesBegan(const Touches&) override { log.push_back("began"); }
    void touchesEnded(const Touches&) override { log.push_back("ended"); }
    void touchesCancelled(const Touches&) override { log.push_back("cancelled"); }
  };
  auto v = make<Recording>(Rect{0, 0, 100, 100});
  window_->addSubview(v);
  auto tap = std::make_shared<TapGestureRecognizer>();
  v->addGestureRecognizer(tap);
  driver_->tap(*v);
  // Recognition turns the end of the touch into a cancel for the view, so it sees one or the
  // other, not both.
  EXPECT_EQ(v->log, (std::vector<std::string>{"began", "cancelled"}));
  v->log.clear();
  tap->setCancelsTouchesInView(false);
  driver_->tap(*v);
  EXPECT_EQ(v->log, (std::vector<std::string>{"began", "ended"}));
}

TEST_F(GestureTest, ButtonKeepsItsTapsFromAnAncestorsTapRecogniser) {
  auto screen = make<View>(Rect{0, 0, 375, 667});
  window_->addSubview(screen);
  int background_taps = 0, presses = 0;
  screen->addGestureRecognizer(
      std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++background_taps; }));
  auto button = make<Button>(Rect{100, 100, 100, 44});
  button->addAction([&](Control&) { ++presses; }, kTouchUpInside);
  screen->addSubview(button);
  driver_->tap(*button);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(background_taps, 0);
  // (300, 500) is on the screen view but outside the button's 100 by 44 area, which shows that the
  // recogniser does work when the button isn't touched.
  driver_->tapAt({300, 500});
  EXPECT_EQ(background_taps, 1);
}

TEST_F(GestureTest, LongPressBeginsAfterItsDurationOnTheClock) {
  auto v = make<View>(Rect{0, 0, 100, 100});
  window_->addSubview(v);
  auto press = std::make_shared<LongPressGestureRecognizer>();
  std::vector<State> states;
  press->addAction([&](GestureRecognizer& g) { states.push_back(g.state()); });
  v->addGestureRecognizer(press);
  // The default duration is 0.5 s, so 0.4 s falls short, while 0.6 s begins with the finger still
  // down and ends when it lifts.
  driver_->longPress(*v, 0.4);
  EXPECT_TRUE(states.empty());
  driver_->longPress(*v, 0.6);
  EXPECT_EQ(states, (std::vector<State>{State::Began, State::Ended}));
  // A finger that wanders off is no long press.
  states.clear();
  // At 50 points per second the 10-point allowance is used up after 0.2 s, well before the press
  // would begin at 0.5 s.
  driver_->pan({{50, 50}, {90, 50}}, 50);  // 0.8 s, but moved 40 points before that
  EXPECT_TRUE(states.empty());
}

TEST_F(GestureTest, SwipeRecognisesOnlyItsDirection) {
  auto row = make<View>(Rect{0, 100, 375, 60});
  window_->addSubview(row);
  int swipes = 0;
  auto swipe = std::make_shared<SwipeGestureRecognizer>([&](GestureRecognizer&) { ++swipes; });
  swipe->direction = kSwipeLeft;
  row->addGestureRecognizer(swipe);
  driver_->swipe(*row, kSwipeRight);
  EXPECT_EQ(swipes, 0);
  driver_->swipe(*row, kSwipeLeft);
  EXPECT_EQ(swipes, 1);
  // Same direction and more than the 50-point minimum, so only the 0.5 s limit can turn this one
  // down.
  driver_->swipe(*row, kSwipeLeft, 120, 100);  // too slow: 1.2 s
  EXPECT_EQ(swipes, 1);
}

TEST_F(GestureTest, DoubleTapNeedsTwoTapsInTime) {
  auto v = make<View>(Rect{0, 0, 100, 100});
  window_->addSubview(v);
  int doubles = 0;
  auto twice = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++doubles; });
  twice->numberOfTapsRequired = 2;
  v->addGestureRecognizer(twice);
  driver_->tap(*v);
  driver_->tap(*v);
  EXPECT_EQ(doubles, 1);
  // The third tap starts a new pair after the recognised one. One second is longer than the 0.35 s
  // interval, so the fourth tap cannot complete it.
  driver_->tap(*v);
  advance(1);
  driver_->tap(*v);
  EXPECT_EQ(doubles, 1);
}

}  // namespace
}  // namespace ui
