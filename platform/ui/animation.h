// Animations of the UI model. Model values change at once; an animation only records how the
// change is shown (key path, values, timing) under a key on a layer, and ends on the project
// clock: its completion runs once the clock passes its end, or with finished = false when it is
// removed or replaced first. Block animations record one animation per changed view property.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

namespace ui {

class View;

using AnimationValue = std::variant<std::monostate, double, Point, Size, Rect, Color,
                                    AffineTransform, std::vector<Color>>;

enum class FillMode { Removed, Forwards, Backwards, Both };
enum class TimingCurve { Default, Linear, EaseIn, EaseOut, EaseInEaseOut };

// The repeat count that never ends (as large as single precision goes).
inline constexpr double kRepeatForever = std::numeric_limits<float>::max();

class Animation {
 public:
  virtual ~Animation() = default;
  virtual std::shared_ptr<Animation> clone() const = 0;

  double duration = 0;    // 0 means the default 0.25 s
  double beginDelay = 0;  // seconds after being added
  double repeatCount = 0;
  bool autoreverses = false;
  bool removedOnCompletion = true;
  FillMode fillMode = FillMode::Removed;
  TimingCurve timing = TimingCurve::Default;
  // Runs once with finished = true when the clock passes the end, false when removed before.
  std::function<void(bool finished)> completion;

  double effectiveDuration() const { return duration > 0 ? duration : 0.25; }
  // Delay plus every repetition; infinity for an endless repetition.
  double totalSeconds() const;
  // Set when a layer takes the animation.
  std::optional<base::MonoTime> addedAt;
  bool ended() const { return ended_; }

 private:
  friend class Layer;
  friend struct AnimationAccess;
  bool ended_ = false;
};

class PropertyAnimation : public Animation {
 public:
  std::string
      keyPath;  // "position", "opacity", "transform.scale", "transform.rotation.z", "colors"…
};

class BasicAnimation : public PropertyAnimation {
 public:
  static std::shared_ptr<BasicAnimation> withKeyPath(std::string key_path);
  std::shared_ptr<Animation> clone() const override;
  AnimationValue fromValue, toValue, byValue;
};

class SpringAnimation : public BasicAnimation {
 public:
  static std::shared_ptr<SpringAnimation> withKeyPath(std::string key_path);
  std::shared_ptr<Animation> clone() const override;
  double dampingRatio = 1;
  double initialVelocity = 0;
};

class KeyframeAnimation : public PropertyAnimation {
 public:
  static std::shared_ptr<KeyframeAnimation> withKeyPath(std::string key_path);
  std::shared_ptr<Animation> clone() const override;
  std::vector<AnimationValue> values;
  std::vector<double> keyTimes;  // 0..1, one per value; empty spreads the values evenly
};

class AnimationGroup : public Animation {
 public:
  static std::shared_ptr<AnimationGroup> make(std::vector<std::shared_ptr<Animation>> animations);
  std::shared_ptr<Animation> clone() const override;
  std::vector<std::shared_ptr<Animation>> animations;
};

class Transition : public Animation {
 public:
  // Types: "fade", "moveIn", "push", "reveal", and named effects such as "oglFlip" or "pageCurl".
  static std::shared_ptr<Transition> make(std::string type, std::string subtype = {});
  std::shared_ptr<Animation> clone() const override;
  std::string type = "fade";
  std::string subtype;  // "fromLeft", "fromRight", "fromTop", "fromBottom"
};

// Options of block animations, combinable with |.
enum class AnimationOptions : uint32_t {
  None = 0,
  AllowUserInteraction = 1u << 1,
  BeginFromCurrentState = 1u << 2,
  Repeat = 1u << 3,
  Autoreverse = 1u << 4,
  CurveEaseInOut = 0,
  CurveEaseIn = 1u << 16,
  CurveEaseOut = 2u << 16,
  CurveLinear = 3u << 16,
  TransitionFlipFromLeft = 1u << 20,
  TransitionFlipFromRight = 2u << 20,
  TransitionCurlUp = 3u << 20,
  TransitionCurlDown = 4u << 20,
  TransitionCrossDissolve = 5u << 20,
  TransitionFlipFromTop = 6u << 20,
  TransitionFlipFromBottom = 7u << 20,
};
constexpr AnimationOptions operator|(AnimationOptions a, AnimationOptions b) {
  return static_cast<AnimationOptions>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool hasOption(AnimationOptions set, AnimationOptions o) {
  return (static_cast<uint32_t>(set) & static_cast<uint32_t>(o)) == static_cast<uint32_t>(o);
}

using AnimationBlock = std::function<void()>;
using CompletionBlock = std::function<void(bool finished)>;

// Runs `animations` at once; every view frame/bounds/center/transform/alpha/background colour it
// changes is recorded as an animation of `duration` after `delay`. `completion` runs once all of
// them have ended (finished only if none was cut short). With nothing to animate, or a duration
// of 0, it runs on the next turn of the main loop.
void animate(double duration, AnimationBlock animations, CompletionBlock completion = {});
void animate(double duration, double delay, AnimationOptions options, AnimationBlock animations,
             CompletionBlock completion = {});
// The same, recorded as spring animations with the damping ratio and initial velocity.
void animateSpring(double duration, double delay, double dampingRatio, double initialVelocity,
                   AnimationOptions options, AnimationBlock animations,
                   CompletionBlock completion = {});
// A key-frame block: `animations` calls addKeyframe() for each phase.
void animateKeyframes(double duration, double delay, AnimationOptions options,
                      AnimationBlock animations, CompletionBlock completion = {});
// Inside animateKeyframes: a phase starting at `relativeStart` for `relativeDuration` (both 0..1).
void addKeyframe(double relativeStart, double relativeDuration, AnimationBlock changes);
// Changes made inside are never animated, even within an animation block.
void performWithoutAnimation(AnimationBlock changes);
// A transition of `view` (flip, curl, cross-dissolve by the options) under the key "transition".
void transition(View& view, double duration, AnimationOptions options, AnimationBlock animations,
                CompletionBlock completion = {});

}  // namespace ui
