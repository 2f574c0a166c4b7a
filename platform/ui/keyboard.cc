// The simulated keyboard: a view at the window's bottom and its notifications.
#include "platform/ui/keyboard.h"

#include "platform/base/notification_center.h"
#include "platform/ui/animation.h"
#include "platform/ui/internal/scheduler.h"
#include "platform/ui/window.h"

namespace ui {

// Simulates the on-screen keyboard as one shared view that slides in and out of a window and
// announces its moves through the notification center. Text inputs report focus changes: gaining
// focus leads to show, and losing it leads to hide unless another input is about to take over.
// Both show and hide work out the begin and end frames, post the "will" notification and then
// animate. The completion posts the "did" notification only if visible_ still agrees with it,
// since the opposite call may have come during the slide.
base::Json rectToJson(const Rect& r) {
  return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
}

Rect rectFromJson(const base::Json& info, const char* key) {
  if (!info.is_object() || !info.contains(key)) return {};
  const auto& v = info[key];
  if (!v.is_object()) return {};
  auto num = [&](const char* k) {
    return v.contains(k) && v[k].is_number() ? v[k].get<double>() : 0.0;
  };
  return {num("x"), num("y"), num("width"), num("height")};
}

Keyboard& Keyboard::shared() {
  static Keyboard k;
  return k;
}

double Keyboard::heightFor(const Screen& screen) {
  // A screen at least 400 wide with a bottom safe area of 34 gets 226 + 34 + 41 = 301.
  double keys = screen.size.width >= 400 ? 226 : 216;
  if (screen.safeArea.bottom > 0) keys += screen.safeArea.bottom + 41;
  return keys;
}

// The window is held weakly, so a destroyed one counts as hidden even while visible_ is still
// true.
bool Keyboard::isVisible() const { return visible_ && !window_.expired(); }

Rect Keyboard::frame() const {
  auto w = window_.lock();
  if (!visible_ || !w) return Rect::null();
  double h = heightFor(w->screen()) + (accessory_ ? accessory_->frame().height() : 0);
  Rect b = w->bounds();
  return {0, b.height() - h, b.width(), h};
}

void Keyboard::post(const char* name, const Rect& begin, const Rect& end) {
  base::Json info = {{kKeyboardFrameBeginUserInfoKey, rectToJson(begin)},
                     {kKeyboardFrameEndUserInfoKey, rectToJson(end)},
                     {kKeyboardAnimationDurationUserInfoKey, kDuration},
                     {kKeyboardAnimationCurveUserInfoKey, kCurve}};
  base::NotificationCenter::shared().post(name, nullptr, std::move(info));
}

void Keyboard::show(const std::shared_ptr<Window>& window, std::shared_ptr<View> accessory) {
  if (!window) return;
  // Must be taken before the members change below, because frame() reads window_, accessory_ and
  // visible_. A hidden keyboard starts just under the window's bottom edge.
  Rect begin = isVisible() ? frame()
                           : Rect{0, window->bounds().height(), window->bounds().width(),
                                  heightFor(window->screen())};
  if (window_.lock() != window && view_) view_->removeFromSuperview();
  window_ = window;
  // An accessory passed in again stays where it is; a different one has to leave the view before
  // its pointer is replaced.
  if (accessory_ && accessory_ != accessory) accessory_->removeFromSuperview();
  accessory_ = std::move(accessory);
  visible_ = true;
  Rect end = frame();
  if (!view_) {
    view_ = make<View>();
    view_->setBackgroundColor(Color::rgb(0xD1D4D9));
    view_->setAccessibilityIdentifier("keyboard");
  }
  double accessory_h = accessory_ ? accessory_->frame().height() : 0;
  if (accessory_) {
    accessory_->setFrame({0, 0, end.width(), accessory_h});
    view_->addSubview(accessory_);
  }
  window->addSubview(view_);
  // The start frame is set outside any animation, so that the slide below runs from here to `end`.
  performWithoutAnimation([&] { view_->setFrame(begin.isNull() ? end : begin); });
  post(kKeyboardWillShowNotification, begin, end);
  std::weak_ptr<View> weak = view_;
  animate(
      kDuration,
      [weak, end] {
        if (auto v = weak.lock()) v->setFrame(end);
      },
      [this, begin, end](bool) {
        if (visible_) post(kKeyboardDidShowNotification, begin, end);
      });
}

void Keyboard::hide() {
  if (!isVisible()) {
    // Clears a flag left over from a window that was destroyed while the keyboard was up; nothing
    // is posted then.
    visible_ = false;
    return;
  }
  auto w = window_.lock();
  // Read before visible_ is cleared, after which frame() returns the null rectangle.
  Rect begin = frame();
  Rect end{0, w->bounds().height(), begin.width(), begin.height()};
  visible_ = false;
  post(kKeyboardWillHideNotification, begin, end);
  std::weak_ptr<View> weak = view_;
  animate(
      kDuration,
      [weak, end] {
        if (auto v = weak.lock()) v->setFrame(end);
      },
      [this, weak, begin, end](bool) {
        if (visible_) return;  // shown again meanwhile
        // The views come off only once the slide has ended, so they stay in the window while
        // moving.
        if (auto v = weak.lock()) v->removeFromSuperview();
        if (accessory_) accessory_->removeFromSuperview();
        accessory_.reset();
        post(kKeyboardDidHideNotification, begin, end);
      });
}

// Raised before focus moves, so that the old input's resign finds it set and skips hide. It must
// be lowered again by inputDidBecomeFirstResponder or, when the move fails, by inputSwitchEnded;
// otherwise later resigns would leave the keyboard up.
void Keyboard::inputWillBecomeFirstResponder() { switching_ = true; }

void Keyboard::inputDidBecomeFirstResponder(View& input, std::shared_ptr<View> accessory) {
  switching_ = false;
  auto w = input.window();
  // An input outside any window uses the key window; if there is none either, show does nothing.
  if (!w) w = Window::keyWindow();
  show(w, std::move(accessory));
}

void Keyboard::inputDidResign(View& /*input*/) {
  if (switching_) return;
  hide();
}

}  // namespace ui
