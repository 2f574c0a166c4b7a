// Animation objects and the block-animation recorder.
#include "platform/ui/animation.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/ui/internal/animation_recorder.h"
#include "platform/ui/internal/scheduler.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

namespace ui {

// Makes and copies animation objects, and turns property changes made inside an animation block
// into animations on layers. animate() and its variants push a Frame holding the timing, run the
// block and pop the frame; meanwhile recordChange() reads the innermost frame and adds or extends
// an animation for that layer and key. Animations of one block share a BlockState, which counts
// them and calls the completion once the last has ended. The frame stack and the disabled depth
// are per thread, so a block affects only changes made on its own thread.
double Animation::totalSeconds() const {
  // A count of 0, the default, plays once. A delay of 0.5 with two autoreversing repeats of 1 s
  // gives 0.5 + 1 * 2 * 2 = 4.5.
  double repeats = repeatCount > 0 ? repeatCount : 1;
  // kRepeatForever is a large finite number, so it has to be caught before the multiplication to
  // give a true infinity.
  if (repeats >= kRepeatForever) return std::numeric_limits<double>::infinity();
  return beginDelay + effectiveDuration() * repeats * (autoreverses ? 2 : 1);
}

std::shared_ptr<BasicAnimation> BasicAnimation::withKeyPath(std::string key_path) {
  auto a = std::make_shared<BasicAnimation>();
  a->keyPath = std::move(key_path);
  return a;
}
std::shared_ptr<Animation> BasicAnimation::clone() const {
  return std::make_shared<BasicAnimation>(*this);
}

std::shared_ptr<SpringAnimation> SpringAnimation::withKeyPath(std::string key_path) {
  auto a = std::make_shared<SpringAnimation>();
  a->keyPath = std::move(key_path);
  return a;
}
// Without this override a spring would be copied by BasicAnimation::clone() and lose its damping
// and velocity.
std::shared_ptr<Animation> SpringAnimation::clone() const {
  return std::make_shared<SpringAnimation>(*this);
}

std::shared_ptr<KeyframeAnimation> KeyframeAnimation::withKeyPath(std::string key_path) {
  auto a = std::make_shared<KeyframeAnimation>();
  a->keyPath = std::move(key_path);
  return a;
}
std::shared_ptr<Animation> KeyframeAnimation::clone() const {
  return std::make_shared<KeyframeAnimation>(*this);
}

std::shared_ptr<AnimationGroup> AnimationGroup::make(
    std::vector<std::shared_ptr<Animation>> animations) {
  auto g = std::make_shared<AnimationGroup>();
  g->animations = std::move(animations);
  return g;
}
std::shared_ptr<Animation> AnimationGroup::clone() const {
  auto g = std::make_shared<AnimationGroup>(*this);
  // Copying the group copies only the pointers, so each child is cloned too; otherwise both groups
  // would share and alter the same children.
  for (auto& a : g->animations) a = a->clone();
  return g;
}

std::shared_ptr<Transition> Transition::make(std::string type, std::string subtype) {
  auto t = std::make_shared<Transition>();
  t->type = std::move(type);
  t->subtype = std::move(subtype);
  return t;
}
std::shared_ptr<Animation> Transition::clone() const { return std::make_shared<Transition>(*this); }

namespace internal {
namespace {

// What one call of animate()/animateSpring()/animateKeyframes() shares between the animations
// it recorded: the completion runs when the last of them has ended.
struct BlockState {
  // Recorded animations that have not ended yet.
  int pending = 0;
  bool allFinished = true;
  // Set once the block has returned, so an animation that ends while others are still being
  // recorded cannot fire the completion early.
  bool closed = false;
  CompletionBlock completion;

  // One unfinished animation makes the whole block unfinished: with two pending, true and then
  // false leads to a single completion call with false.
  void finishOne(bool finished) {
    allFinished = allFinished && finished;
    --pending;
    fireIfDone();
  }
  void fireIfDone() {
    if (!closed || pending > 0 || !completion) return;
    // Moved out and cleared before the call, so the completion runs at most once even if it leads
    // back here.
    CompletionBlock c = std::move(completion);
    completion = nullptr;
    c(allFinished);
  }
};

enum class Kind { Basic, Spring };

struct Frame {
  Kind kind = Kind::Basic;
  double duration = 0;
  double delay = 0;
  AnimationOptions options = AnimationOptions::None;
  double damping = 1, velocity = 0;
  std::shared_ptr<BlockState> state;
  // Animations this block recorded, so a second change of the same property updates them.
  std::shared_ptr<std::set<std::pair<const Layer*, std::string>>> recorded;
};

std::vector<Frame>& stack() {
  thread_local std::vector<Frame> frames;
  return frames;
}

// Inside performWithoutAnimation nothing records, not even a nested animation block.
int& disabledDepth() {
  thread_local int depth = 0;
  return depth;
}

TimingCurve curveOf(AnimationOptions o) {
  // The curve is a number in bits 16 to 19, not a set of flags: CurveLinear is 3 << 16, which
  // shifts down to 3. No curve option gives 0 and so ease-in-ease-out.
  switch ((static_cast<uint32_t>(o) >> 16) & 0xF) {
    case 1:
      return TimingCurve::EaseIn;
    case 2:
      return TimingCurve::EaseOut;
    case 3:
      return TimingCurve::Linear;
    default:
      return TimingCurve::EaseInEaseOut;
  }
}

}  // namespace

struct AnimationRecorder {
  static void record(Layer& layer, const std::string& key, const AnimationValue& from,
                     const AnimationValue& to) {
    auto& frames = stack();
    if (frames.empty() || disabledDepth() > 0) return;
    Frame& f = frames.back();
    // With no duration nothing is recorded and the change simply takes effect; runBlock() then
    // sees nothing pending and posts the completion.
    if (f.duration <= 0) return;
    auto id = std::make_pair(static_cast<const Layer*>(&layer), key);
    if (f.recorded->count(id)) {
      // Same property changed again in the same block: extend the recorded animation.
      for (auto& [k, anim] : layer.animations_) {
        if (k != key) continue;
        if (auto* basic = dynamic_cast<BasicAnimation*>(anim.get())) {
          basic->toValue = to;
          // The span grows to cover both changes while fromValue stays. A phase from 0 to 0.5 s
          // followed by one from 0.5 to 1 s becomes a single animation with delay 0 and duration
          // 1, ending at the later value.
          double end = std::max(basic->beginDelay + basic->duration, f.delay + f.duration);
          basic->beginDelay = std::min(basic->beginDelay, f.delay);
          basic->duration = end - basic->beginDelay;
        }
        return;
      }
    }
    // Also reached when the earlier animation has already left the layer, in which case a fresh
    // one is recorded.
    std::shared_ptr<BasicAnimation> anim;
    if (f.kind == Kind::Spring) {
      auto spring = SpringAnimation::withKeyPath(key);
      spring->dampingRatio = f.damping;
      spring->initialVelocity = f.velocity;
      anim = spring;
    } else {
      anim = BasicAnimation::withKeyPath(key);
    }
    anim->fromValue = from;
    anim->toValue = to;
    anim->duration = f.duration;
    anim->beginDelay = f.delay;
    anim->timing = curveOf(f.options);
    if (hasOption(f.options, AnimationOptions::Repeat)) anim->repeatCount = kRepeatForever;
    anim->autoreverses = hasOption(f.options, AnimationOptions::Autoreverse);
    // The layer runs the completion of its own copy; the block state is shared by all copies.
    std::shared_ptr<BlockState> state = f.state;
    anim->completion = [state](bool finished) { state->finishOne(finished); };
    // Counted before the layer takes the animation, so the count is right even if it ends at once.
    ++state->pending;
    f.recorded->insert(id);
    layer.addAnimation(*anim, key);
  }
};

void recordChange(Layer& layer, const std::string& key, const AnimationValue& from,
                  const AnimationValue& to) {
  AnimationRecorder::record(layer, key, from, to);
}

namespace {

void runBlock(Frame frame, const AnimationBlock& animations, CompletionBlock completion) {
  frame.state = std::make_shared<BlockState>();
  frame.state->completion = std::move(completion);
  frame.recorded = std::make_shared<std::set<std::pair<const Layer*, std::string>>>();
  // The stack holds a copy, but state and recorded are shared pointers set beforehand, so that
  // copy and any phase frames made from it work on the same objects.
  stack().push_back(frame);
  if (animations) animations();
  stack().pop_back();
  std::shared_ptr<BlockState> state = frame.state;
  state->closed = true;
  // Covers a block that recorded nothing and one whose animations ended before closed was set.
  // Posting the call means the completion does not run inside animate() itself.
  if (state->pending == 0 && state->completion) {
    runAfter(0, [state] { state->fireIfDone(); });
  }
}

}  // namespace
}  // namespace internal

void animate(double duration, AnimationBlock animations, CompletionBlock completion) {
  animate(duration, 0, AnimationOptions::None, std::move(animations), std::move(completion));
}

void animate(double duration, double delay, AnimationOptions options, AnimationBlock animations,
             CompletionBlock completion) {
  internal::Frame f;
  f.duration = duration;
  f.delay = delay;
  f.options = options;
  internal::runBlock(f, animations, std::move(completion));
}

void animateSpring(double duration, double delay, double dampingRatio, double initialVelocity,
                   AnimationOptions options, AnimationBlock animations,
                   CompletionBlock completion) {
  internal::Frame f;
  f.kind = internal::Kind::Spring;
  f.duration = duration;
  f.delay = delay;
  f.options = options;
  f.damping = dampingRatio;
  f.velocity = initialVelocity;
  internal::runBlock(f, animations, std::move(completion));
}

void animateKeyframes(double duration, double delay, AnimationOptions options,
                      AnimationBlock animations, CompletionBlock completion) {
  // The frame pushed here is the timeline that addKeyframe() divides up. Changes made in the block
  // outside any phase run over the full duration.
  animate(duration, delay, options, std::move(animations), std::move(completion));
}

void addKeyframe(double relativeStart, double relativeDuration, AnimationBlock changes) {
  auto& frames = internal::stack();
  // Outside a block there is no timeline, so the changes are applied without animation.
  if (frames.empty()) {
    if (changes) changes();
    return;
  }
  // The copied frame keeps the parent's state and record set, so phases count towards the same
  // completion and can extend each other's animations.
  internal::Frame phase = frames.back();
  // In a block with delay 1 and duration 2, a phase at 0.5 lasting 0.25 gets delay 2 and duration
  // 0.5.
  phase.delay = frames.back().delay + relativeStart * frames.back().duration;
  phase.duration = relativeDuration * frames.back().duration;
  frames.push_back(phase);
  if (changes) changes();
  frames.pop_back();
}

void performWithoutAnimation(AnimationBlock changes) {
  // A depth rather than a flag, so that after nested calls recording resumes only when the
  // outermost one returns.
  ++internal::disabledDepth();
  if (changes) changes();
  --internal::disabledDepth();
}

void transition(View& view, double duration, AnimationOptions options, AnimationBlock animations,
                CompletionBlock completion) {
  Transition t;
  // The transition is a number in bits 20 to 23. Cross-dissolve, 5, has no case of its own and
  // takes the default fade, as does having no transition option.
  switch ((static_cast<uint32_t>(options) >> 20) & 0xF) {
    case 1:
      t.type = "oglFlip", t.subtype = "fromLeft";
      break;
    case 2:
      t.type = "oglFlip", t.subtype = "fromRight";
      break;
    case 3:
      t.type = "pageCurl";
      break;
    case 4:
      t.type = "pageUnCurl";
      break;
    case 6:
      t.type = "oglFlip", t.subtype = "fromTop";
      break;
    case 7:
      t.type = "oglFlip", t.subtype = "fromBottom";
      break;
    default:
      t.type = "fade";
  }
  t.duration = duration;
  t.completion = std::move(completion);
  // The changes take effect without animations of their own, even inside an outer block; the
  // transition added next is what shows them. Its completion belongs to the transition alone and
  // does not count towards that outer block.
  performWithoutAnimation(animations);
  view.layer().addAnimation(t, "transition");
}

}  // namespace ui
