/*
 * Exercises animations made through blocks (plain, spring, keyframe and transition) and animation
 * objects added straight to a layer. The usual path is to change a view or layer, look up what its
 * layer now holds by key, then step the clock with advance() and check the completion. Model
 * values such as alpha and frame take their end state as soon as the block has run, while
 * completions wait for a later turn, which advance(0) is enough to deliver. The flag given to a
 * completion tells a run that reached its end from one that was removed or replaced.
 */
#include "platform/ui/animation.h"

#include <gtest/gtest.h>

#include <numbers>
#include <optional>

#include "platform/ui/internal/test_env.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

namespace ui {
namespace {

using AnimationTest = testing::UiTest;

TEST_F(AnimationTest, ModelChangesAtOnceAndCompletionWaitsForTheClock) {
  auto v = make<View>(Rect{0, 0, 10, 10});
  window_->addSubview(v);
  std::optional<bool> finished;
  animate(
      0.5, 0.25, AnimationOptions::CurveLinear,
      [&] {
        v->setAlpha(0);
        v->setFrame({0, 100, 10, 10});
      },
      [&](bool f) { finished = f; });
  EXPECT_EQ(v->alpha(), 0);
  EXPECT_EQ(v->frame(), (Rect{0, 100, 10, 10}));
  auto opacity =
      std::dynamic_pointer_cast<const BasicAnimation>(v->layer().animationForKey("opacity"));
  ASSERT_NE(opacity, nullptr);
  EXPECT_EQ(std::get<double>(opacity->fromValue), 1);
  EXPECT_EQ(std::get<double>(opacity->toValue), 0);
  EXPECT_EQ(opacity->duration, 0.5);
  EXPECT_EQ(opacity->beginDelay, 0.25);
  EXPECT_EQ(opacity->timing, TimingCurve::Linear);
  EXPECT_NE(v->layer().animationForKey("position"), nullptr);
  // The run ends at 0.25 delay + 0.5 duration = 0.75 s, so 0.74 stops just short of it and the
  // next 0.02 passes it.
  advance(0.74);
  EXPECT_FALSE(finished.has_value());
  advance(0.02);
  ASSERT_TRUE(finished.has_value());
  EXPECT_TRUE(*finished);
  EXPECT_TRUE(v->layer().animationKeys().empty());
}

TEST_F(AnimationTest, CompletionRunsForARemovedView) {
  auto toast = make<View>(Rect{0, 0, 10, 10});
  window_->addSubview(toast);
  bool done = false;
  animate(
      0.5, [&] { toast->setAlpha(0); },
      [&](bool f) {
        done = f;
        toast->removeFromSuperview();
      });
  // The view leaves the window while its animation still runs. The completion must come all the
  // same, and its own removal then meets a view that has already been taken out.
  toast->removeFromSuperview();
  std::weak_ptr<View> watch = toast;
  advance(0.6);
  EXPECT_TRUE(done);
  // This drops the test's own pointer. The blocks capture it by reference and hold no share, so
  // the view expires only if the finished animation kept none either.
  toast.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(AnimationTest, RemovingOrReplacingEndsUnfinished) {
  auto v = make<View>(Rect{0, 0, 10, 10});
  std::vector<bool> ends;
  animate(
      1, [&] { v->setAlpha(0.5); }, [&](bool f) { ends.push_back(f); });
  // Both blocks animate "opacity", so the second takes the key and the first ends with false,
  // delivered on the next turn.
  animate(
      1, [&] { v->setAlpha(0.2); }, [&](bool f) { ends.push_back(f); });  // same key
  advance(0);
  EXPECT_EQ(ends, (std::vector<bool>{false}));
  v->layer().removeAnimation("opacity");
  advance(0);
  EXPECT_EQ(ends, (std::vector<bool>{false, false}));
  // Two seconds is past the one-second duration of both animations, so a completion left scheduled
  // by mistake would show up as a third entry.
  advance(2);
  EXPECT_EQ(ends.size(), 2u);  // never a second time
}

TEST_F(AnimationTest, NothingToAnimateCompletesOnTheNextTurn) {
  auto v = make<View>(Rect{0, 0, 10, 10});
  std::optional<bool> finished;
  // Alpha is already 1, so the block changes nothing and no animation can carry the completion. It
  // still runs with true, but on the next turn and not inside the call.
  animate(
      1, [&] { v->setAlpha(1); }, [&](bool f) { finished = f; });
  EXPECT_FALSE(finished.has_value());
  advance(0);
  EXPECT_EQ(finished, std::optional<bool>(true));
  std::optional<bool> quiet;
  performWithoutAnimation([&] {
    animate(
        1, [&] { v->setAlpha(0); }, [&](bool f) { quiet = f; });
  });
  // Alpha did change from 1 to 0 here, so only the surrounding performWithoutAnimation explains
  // the empty key list.
  EXPECT_TRUE(v->layer().animationKeys().empty());
}

TEST_F(AnimationTest, SpringRecordsDampingAndVelocity) {
  auto v = make<View>(Rect{0, 600, 100, 30});
  animateSpring(1, 0, 0.55, 0.5, AnimationOptions::None,
                [&] { v->setFrame(v->frame().offsetBy(0, -49)); });
  auto spring =
      std::dynamic_pointer_cast<const SpringAnimation>(v->layer().animationForKey("position"));
  ASSERT_NE(spring, nullptr);
  EXPECT_EQ(spring->dampingRatio, 0.55);
  EXPECT_EQ(spring->initialVelocity, 0.5);
  // "position" follows the view's centre, not its origin: the frame moves from y 600 to 551, and
  // half of 100 by 30 added to (0, 551) gives (50, 566).
  EXPECT_EQ(std::get<Point>(spring->toValue), (Point{50, 566}));
}

TEST_F(AnimationTest, LayerAnimationsLiveUnderKeys) {
  auto layer = std::make_shared<Layer>();
  auto spin = BasicAnimation::withKeyPath("transform.rotation.z");
  spin->toValue = -2 * std::numbers::pi;
  spin->duration = 0.7;
  spin->repeatCount = kRepeatForever;
  spin->removedOnCompletion = false;
  int spin_ends = 0;
  spin->completion = [&](bool) { ++spin_ends; };
  layer->addAnimation(*spin, "basic");
  layer->addAnimation(*spin, "basic");  // a new call replaces the running one
  advance(0);
  // Only the replaced run has ended. Its successor repeats forever, so the count would be 2 only
  // if that one had been stopped as well.
  EXPECT_EQ(spin_ends, 1);
  EXPECT_EQ(layer->animationKeys(), (std::vector<std::string>{"basic"}));
  advance(100);
  EXPECT_NE(layer->animationForKey("basic"), nullptr);  // endless

  auto pulse = KeyframeAnimation::withKeyPath("transform.scale");
  pulse->values = {1.0, 1.2, 0.8, 1.0};
  pulse->keyTimes = {0, 0.25, 0.75, 1};
  pulse->duration = 0.25;
  std::optional<bool> pulse_end;
  pulse->completion = [&](bool f) { pulse_end = f; };
  layer->addAnimation(*pulse, "anim");
  auto flip = Transition::make("oglFlip", "fromLeft");
  flip->duration = 0.5;
  flip->removedOnCompletion = false;
  layer->addAnimation(*flip, "tran");
  auto group = AnimationGroup::make({BasicAnimation::withKeyPath("opacity")});
  group->duration = 2;
  layer->addAnimation(*group, "");
  // The endless spin plus the three just added; the group counts as one entry, whatever it
  // contains.
  EXPECT_EQ(layer->animationKeys().size(), 4u);
  // 0.3 s is past the pulse's 0.25 s, and as its removedOnCompletion was left at the default, it
  // leaves the layer. The transition, at 0.5 s, is still running.
  advance(0.3);
  EXPECT_EQ(pulse_end, std::optional<bool>(true));
  EXPECT_EQ(layer->animationForKey("anim"), nullptr);
  advance(0.3);
  EXPECT_NE(layer->animationForKey("tran"), nullptr);  // kept after its end
  layer->removeAllAnimations();
  EXPECT_TRUE(layer->animationKeys().empty());
}

TEST_F(AnimationTest, RepeatAndAutoreverseLengthenTheRun) {
  BasicAnimation a;
  a.duration = 0.5;
  a.beginDelay = 1;
  a.repeatCount = 3;
  a.autoreverses = true;
  // The delay counts once, while autoreverse doubles each of the three repeats: 1 + 3 = 4 s.
  EXPECT_DOUBLE_EQ(a.totalSeconds(), 1 + 0.5 * 3 * 2);
  a.repeatCount = kRepeatForever;
  EXPECT_EQ(a.totalSeconds(), std::numeric_limits<double>::infinity());
  BasicAnimation d;
  EXPECT_DOUBLE_EQ(d.totalSeconds(), 0.25);
}

TEST_F(AnimationTest, KeyframePhasesStartWithinTheBlock) {
  auto v = make<View>(Rect{0, 0, 10, 10});
  animateKeyframes(2, 0, AnimationOptions::None,
                   [&] { addKeyframe(0.5, 0.5, [&] { v->setAlpha(0); }); });
  auto a = v->layer().animationForKey("opacity");
  ASSERT_NE(a, nullptr);
  // Keyframe start and length are fractions of the whole: 0.5 of 2 s gives a delay of 1 s and a
  // duration of 1 s.
  EXPECT_DOUBLE_EQ(a->beginDelay, 1);
  EXPECT_DOUBLE_EQ(a->duration, 1);
}

TEST_F(AnimationTest, TransitionBlockAddsATransitionWithoutPropertyAnimations) {
  auto v = make<View>(Rect{0, 0, 10, 10});
  bool done = false;
  transition(
      *v, 0.5, AnimationOptions::TransitionFlipFromLeft, [&] { v->setAlpha(0.5); },
      [&](bool f) { done = f; });
  auto t = std::dynamic_pointer_cast<const Transition>(v->layer().animationForKey("transition"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, "oglFlip");
  EXPECT_EQ(t->subtype, "fromLeft");
  // The alpha set in the block is covered by the transition and must not get an animation of its
  // own.
  EXPECT_EQ(v->layer().animationForKey("opacity"), nullptr);
  advance(0.51);
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace ui
