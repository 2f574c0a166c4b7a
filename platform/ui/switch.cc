// The switch: track and knob subviews, animated on the clock.
#include "platform/ui/switch.h"

#include "platform/ui/animation.h"

namespace ui {
namespace {
// Builds a fixed-size toggle from two subviews and redraws both from stored state. The state
// setters store a value and then have show() turn it into colours, border width and knob position.
// A tap goes through setOn() as well and only then sends the event, so changes made from code stay
// silent.
constexpr double kKnob = 27;
constexpr double kMargin = 2;
constexpr double kAnimationSeconds = 0.25;
}  // namespace

Switch::Switch(const Rect& frame) : Control({frame.origin, kSize}) {}

void Switch::didBecomeShared() {
  Control::didBecomeShared();
  track_ = make<View>(Rect{{0, 0}, kSize});
  track_->layer().setCornerRadius(kSize.height / 2);
  track_->layer().setBorderColor(Color::rgb(0xE5E5EA));
  track_->setUserInteractionEnabled(false);
  addSubview(track_);
  knob_ = make<View>(Rect{kMargin, kMargin, kKnob, kKnob});
  knob_->layer().setCornerRadius(kKnob / 2);
  knob_->layer().setShadowOpacity(0.25);
  knob_->layer().setShadowOffset({0, 2});
  knob_->layer().setShadowRadius(2);
  knob_->setUserInteractionEnabled(false);
  addSubview(knob_);
  show();
}

void Switch::setFrame(const Rect& r) { Control::setFrame({r.origin, kSize}); }

void Switch::setOn(bool on, bool animated) {
  if (on == on_) return;
  on_ = on;
  if (animated) {
    std::weak_ptr<View> weak = weakSelf();
    animate(kAnimationSeconds, [weak] {
      if (auto self = std::static_pointer_cast<Switch>(weak.lock())) self->show();
    });
  } else {
    show();
  }
}

void Switch::setOnTintColor(std::optional<Color> c) {
  on_tint_ = c;
  show();
}

void Switch::setThumbTintColor(std::optional<Color> c) {
  thumb_tint_ = c;
  show();
}

void Switch::show() {
  // The subviews exist only once didBecomeShared() has run; a value set earlier is just stored,
  // and the show() at its end applies it.
  if (!track_) return;
  track_->setBackgroundColor(on_ ? onTintColor() : Color::white());
  track_->layer().setBorderWidth(on_ ? 0 : 1.5);
  knob_->setBackgroundColor(thumbTintColor());
  // When on, x is 51 - 2 - 27 = 22, which leaves the same 2-point margin on the right.
  knob_->setFrame({on_ ? kSize.width - kMargin - kKnob : kMargin, kMargin, kKnob, kKnob});
}

void Switch::layoutSubviews() { track_->setFrame(bounds()); }

void Switch::touchesEnded(const Touches& touches) {
  bool inside = !touches.empty() && bounds().contains(touches.front()->locationInView(this));
  // Read before the base class handles the touch, since that call may end tracking.
  bool tracking = isTracking();
  Control::touchesEnded(touches);
  if (inside && tracking) {
    setOn(!on_, true);
    sendActionsForControlEvents(kValueChanged);
  }
}

}  // namespace ui
