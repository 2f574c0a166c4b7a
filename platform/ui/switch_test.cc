// Switches, page controls and activity indicators.
#include "platform/ui/switch.h"

#include <gtest/gtest.h>

#include "platform/ui/activity_indicator.h"
#include "platform/ui/internal/test_env.h"
#include "platform/ui/page_control.h"

namespace ui {
namespace {

using ControlsTest = testing::UiTest;

// Drives real controls in the fixture's window: a test adds one, taps it or calls its setters,
// moves the clock on with advance() where animation matters, then checks state, event counts and
// layers.
TEST_F(ControlsTest, SwitchHasItsNaturalSizeAndFlipsOnTap) {
  auto s = make<Switch>(Rect{100, 100, 200, 80});
  window_->addSubview(s);
  EXPECT_EQ(s->frame(), (Rect{100, 100, 51, 31}));
  int changes = 0;
  s->addAction([&](Control&) { ++changes; }, kValueChanged);
  ASSERT_TRUE(driver_->tap(s));
  EXPECT_TRUE(s->isOn());
  EXPECT_EQ(changes, 1);
  // 0.3 s outlasts the switch's 0.25 s animation, so the knob has settled at x = 22.
  advance(0.3);
  EXPECT_EQ(s->knobView()->frame().x(), 51 - 2 - 27);
  EXPECT_EQ(s->trackView()->backgroundColor(), Color::rgb(0x34C759));
  s->setOn(false, false);  // from code: no event
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(s->knobView()->frame().x(), 2);
}

TEST_F(ControlsTest, SwitchAnimatesTheKnobOnTheClock) {
  auto s = make<Switch>();
  window_->addSubview(s);
  s->setOn(true, true);
  // The second half accepts any key, so the test does not depend on the move being recorded as a
  // position animation.
  EXPECT_TRUE(s->knobView()->layer().animationForKey("position") != nullptr ||
              !s->knobView()->layer().animationKeys().empty());
  advance(0.3);
  EXPECT_TRUE(s->knobView()->layer().animationKeys().empty());
}

TEST_F(ControlsTest, SwitchThatTakesNoTouchesIsOnlyChangedByItsOwner) {
  // The empty size still becomes 51 × 31, so the tap at (30, 25) lands within the switch and only
  // the disabled interaction keeps it off.
  auto s = make<Switch>(Rect{10, 10, 0, 0});
  s->setUserInteractionEnabled(false);
  window_->addSubview(s);
  driver_->tapAt({30, 25});
  EXPECT_FALSE(s->isOn());
}

TEST_F(ControlsTest, PageControlTurnsOnePageTowardsTheTap) {
  auto p = make<PageControl>(Rect{0, 600, 375, 37});
  p->setNumberOfPages(4);
  window_->addSubview(p);
  int changes = 0;
  p->addAction([&](Control&) { ++changes; }, kValueChanged);
  driver_->tapAt({350, 618});
  EXPECT_EQ(p->currentPage(), 1);
  // The first of these taps goes from page 1 back to 0 and the second has nowhere to go, so with
  // the tap on the right there are two changes.
  driver_->tapAt({20, 618});
  driver_->tapAt({20, 618});
  EXPECT_EQ(p->currentPage(), 0);
  EXPECT_EQ(changes, 2);  // the tap at page 0 going back changed nothing
  EXPECT_EQ(p->dots()[0]->backgroundColor(), p->currentPageIndicatorTintColor());
  EXPECT_EQ(p->sizeForNumberOfPages(4).width, 4 * 7 + 3 * 9);
  p->setHidesForSinglePage(true);
  p->setNumberOfPages(1);
  EXPECT_TRUE(p->isHidden());
}

TEST_F(ControlsTest, ActivityIndicatorSpinsOnlyWhileAnimating) {
  auto a = make<ActivityIndicatorView>(ActivityIndicatorStyle::Large);
  a->setColor(Color::rgb(0x8C8C8C));
  window_->addSubview(a);
  EXPECT_EQ(a->frame().size, (Size{37, 37}));
  EXPECT_TRUE(a->isHidden());
  a->startAnimating();
  EXPECT_FALSE(a->isHidden());
  auto spokes = a->layer().sublayers().back();
  EXPECT_EQ(spokes->name(), "spokes");
  EXPECT_EQ(spokes->sublayers().size(), 12u);
  EXPECT_TRUE(spokes->animationForKey("spin"));
  // The spin must still be attached after five seconds: it ends by stopAnimating(), not by running
  // out.
  advance(5);
  EXPECT_TRUE(spokes->animationForKey("spin"));
  a->stopAnimating();
  EXPECT_FALSE(spokes->animationForKey("spin"));
  EXPECT_TRUE(a->isHidden());
}

}  // namespace
}  // namespace ui
