// The test touch driver.
#include "platform/ui/touch_driver.h"

#include <cmath>
#include <functional>

#include "platform/base/run_loop.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/button.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"

namespace ui {
namespace {

// Plays a person's touches and typing into a window and lets time pass between them. Gestures
// aimed at a view first check through reaches that its centre can be touched, then send a Began,
// the moves if there are some, and an Ended, with advance in between so that timestamps grow and
// due work runs. The current touch id and the virtual time offset are shared by these calls, so
// one finger is down at a time. Searches walk the window's tree and report visible views only.
constexpr double kStep = 1.0 / 60;

// One hidden or nearly transparent superview hides the whole branch; the 0.01 limit is the one
// View::hitTest uses. Position is not looked at, so a view outside the window still passes.
bool visible(const View& v) {
  for (const View* p = &v; p; p = p->superview().get()) {
    if (p->isHidden() || p->alpha() < 0.01) return false;
  }
  return true;
}

// Visits a view before its subviews, and those from back to front, which sets the order of the
// search results.
void walk(const std::shared_ptr<View>& v,
          const std::function<void(const std::shared_ptr<View>&)>& f) {
  f(v);
  for (const auto& c : v->subviews()) walk(c, f);
}

}  // namespace

TouchDriver::TouchDriver(std::shared_ptr<Window> window) : window_(std::move(window)) {}

double TouchDriver::timestamp() const { return Window::now() + virtual_offset_; }

void TouchDriver::advance(double seconds) {
  // Zero is how the gestures ask for work already queued to run without time passing.
  if (seconds <= 0) {
    base::RunLoop::main().run_pending();
    return;
  }
  if (auto* manual = dynamic_cast<base::ManualClock*>(&base::clock())) {
    base::RunLoop::main().advance(*manual, base::seconds(seconds));
    base::RunLoop::main().run_pending();
  } else {
    // A real clock is not waited for: later touches carry later timestamps, but timers on that
    // clock come no closer to being due.
    virtual_offset_ += seconds;
    base::RunLoop::main().run_pending();
  }
}

void TouchDriver::send(TouchPhase phase, Point p) {
  // Only a Began takes a new id; the phases after it reuse that id, which ties them to the same
  // finger.
  if (phase == TouchPhase::Began) touch_id_ = next_touch_id_++;
  window_->sendTouches({{touch_id_, phase, p, timestamp()}});
}

bool TouchDriver::reaches(const View& view, Point* point) const {
  // Pending layout could still move the view, so it is done before the centre is worked out.
  window_->layoutIfNeeded();
  if (view.window() != window_) return false;
  Rect b = view.bounds();
  Point p = view.convertPointTo(b.center(), nullptr);
  if (!window_->bounds().contains(p)) return false;
  auto hit = window_->hitTest(p);
  if (!hit) return false;
  // A hit on a subview counts. A view with interaction off is never hit itself, so a hit on its
  // superview counts instead, as for a label inside a button; the bare window does not, since that
  // means nothing in between took the touch.
  bool ok = hit.get() == &view || hit->isDescendantOf(&view) ||
            (!view.isUserInteractionEnabled() && view.isDescendantOf(hit.get()) &&
             hit.get() != window_.get());
  if (ok && point) *point = p;
  return ok;
}

bool TouchDriver::tap(const View& view) {
  Point p;
  if (!reaches(view, &p)) return false;
  tapAt(p);
  return true;
}

void TouchDriver::tapAt(Point p) {
  send(TouchPhase::Began, p);
  advance(0.05);
  send(TouchPhase::Ended, p);
  advance(0);
}

bool TouchDriver::longPress(const View& view, double seconds) {
  Point p;
  if (!reaches(view, &p)) return false;
  longPressAt(p, seconds);
  return true;
}

void TouchDriver::longPressAt(Point p, double seconds) {
  send(TouchPhase::Began, p);
  advance(seconds);
  send(TouchPhase::Ended, p);
  advance(0);
}

void TouchDriver::pan(const std::vector<Point>& path, double speed) {
  if (path.empty()) return;
  if (speed <= 0) speed = 1000;
  send(TouchPhase::Began, path.front());
  Point at = path.front();
  double step_len = speed * kStep;
  for (size_t i = 1; i < path.size(); ++i) {
    Point to = path[i];
    double len = (to - at).length();
    // A segment is cut into equal steps no longer than one frame's travel. At 1200 points per
    // second a frame covers 20 points, so 50 points take ceil(2.5) = 3 steps of about 16.7. A
    // segment of no length still sends one Moved.
    int steps = std::max(1, static_cast<int>(std::ceil(len / step_len)));
    Point from = at;
    for (int s = 1; s <= steps; ++s) {
      Point p = from + (to - from) * (static_cast<double>(s) / steps);
      // The last step of a segment may be shorter: its time shrinks with it, keeping the speed.
      advance((p - at).length() / speed);
      send(TouchPhase::Moved, p);
      at = p;
    }
  }
  send(TouchPhase::Ended, at);
  advance(0);
}

bool TouchDriver::swipe(const View& view, SwipeDirection direction, double distance, double speed) {
  Point p;
  if (!reaches(view, &p)) return false;
  Point d;
  // Window y grows downwards, so up is negative.
  switch (direction) {
    case kSwipeRight:
      d = {distance, 0};
      break;
    case kSwipeLeft:
      d = {-distance, 0};
      break;
    case kSwipeUp:
      d = {0, -distance};
      break;
    case kSwipeDown:
      d = {0, distance};
      break;
  }
  pan({p, p + d}, speed);
  return true;
}

bool TouchDriver::drag(const View& view, Point by, double speed, bool holdBeforeLift) {
  Point p;
  if (!reaches(view, &p)) return false;
  if (speed <= 0) speed = 600;
  Point to = p + by;
  send(TouchPhase::Began, p);
  Point at = p;
  int steps = std::max(1, static_cast<int>(std::ceil(by.length() / (speed * kStep))));
  for (int s = 1; s <= steps; ++s) {
    // Each point is computed from the start rather than from the last one, so rounding does not
    // add up and the last step lands on the target.
    Point next = p + by * (static_cast<double>(s) / steps);
    advance((next - at).length() / speed);
    send(TouchPhase::Moved, next);
    at = next;
  }
  if (holdBeforeLift) {
    // The pause puts 0.2 seconds between the last move and the lift, so the drag's speed is not
    // carried into the release.
    advance(0.2);
    send(TouchPhase::Stationary, to);
  }
  send(TouchPhase::Ended, to);
  advance(0);
  return true;
}

bool TouchDriver::swipeRow(TableView& table, const IndexPath& path, double distance) {
  // Scrolling without animation puts the row in place at once, so its cell can be asked for on the
  // next line.
  table.scrollToRow(path, ScrollPosition::None, false);
  auto cell = table.cellForRow(path);
  if (!cell) return false;
  return drag(*cell, {-distance, 0}, 600, true);
}

std::shared_ptr<AlertController> TouchDriver::visibleAlert() const {
  const auto& views = window_->subviews();
  // Later subviews lie in front, so the reverse walk meets the frontmost alert first. Only the
  // window's direct subviews are looked at.
  for (auto it = views.rbegin(); it != views.rend(); ++it) {
    if (!visible(**it)) continue;
    if (auto alert = std::dynamic_pointer_cast<AlertController>((*it)->viewController())) {
      return alert;
    }
  }
  return nullptr;
}

bool TouchDriver::answerAlert(const std::string& title) {
  auto alert = visibleAlert();
  if (!alert) return false;
  for (const auto& action : alert->actions()) {
    if (action->title() != title) continue;
    // An action with the right title but no button is passed over. Once a button is found the
    // result is that of the tap, so a covered button gives false.
    if (auto button = alert->buttonFor(*action)) return tap(*button);
  }
  return false;
}

void TouchDriver::showKeyboard() {
  auto input = std::dynamic_pointer_cast<View>(Responder::firstResponder());
  std::shared_ptr<View> accessory;
  if (auto field = std::dynamic_pointer_cast<TextField>(input))
    accessory = field->inputAccessoryView();
  Keyboard::shared().show(window_, accessory);
  // Waits out the keyboard's animation, so callers see it in its final place.
  advance(Keyboard::kDuration);
}

void TouchDriver::hideKeyboard() {
  // Editing ends first and by force, so a responder that refuses to resign still loses its status
  // before the keyboard goes.
  window_->endEditing(true);
  Keyboard::shared().hide();
  advance(Keyboard::kDuration);
}

bool TouchDriver::type(const std::string& text) {
  auto r = Responder::firstResponder();
  if (!r || !r->acceptsTextInput()) return false;
  // The whole string goes in as one insertion, so a delegate is asked once about "\na\nb" and not
  // once per character.
  r->insertText(text);
  advance(0);
  return true;
}

bool TouchDriver::deleteBackward(int count) {
  auto r = Responder::firstResponder();
  if (!r || !r->acceptsTextInput()) return false;
  // The responder is looked up once and gets every deletion. A count of zero deletes nothing and
  // still returns true.
  for (int i = 0; i < count; ++i) r->deleteBackward();
  advance(0);
  return true;
}

std::vector<std::shared_ptr<View>> TouchDriver::findAllByText(const std::string& text) const {
  std::vector<std::shared_ptr<View>> out;
  walk(window_, [&](const std::shared_ptr<View>& v) {
    auto label = std::dynamic_pointer_cast<Label>(v);
    if (!label || label->text() != text || !visible(*label)) return;
    auto parent = label->superview();
    // A button's title label is reported as the button, so the result can be tapped and queried as
    // a control.
    if (auto button = std::dynamic_pointer_cast<Button>(parent);
        button && button->titleLabel() == label) {
      out.push_back(button);
    } else {
      out.push_back(label);
    }
  });
  return out;
}

std::shared_ptr<View> TouchDriver::findByText(const std::string& text) const {
  auto all = findAllByText(text);
  return all.empty() ? nullptr : all.front();
}

std::shared_ptr<View> TouchDriver::findByAccessibilityIdentifier(const std::string& id) const {
  std::shared_ptr<View> found;
  walk(window_, [&](const std::shared_ptr<View>& v) {
    // The walk cannot stop early, so the check on found keeps the first match.
    if (!found && v->accessibilityIdentifier() == id && visible(*v)) found = v;
  });
  return found;
}

}  // namespace ui
