// Control states, tracking and action dispatch.
#include "platform/ui/control.h"

#include <algorithm>

#include "platform/ui/gesture.h"

namespace ui {

// Turns a touch sequence into control events and delivers them to registered actions. The touch
// handlers update tracking and highlight first, then pass a mask of events to
// sendActionsForControlEvents, which calls sendAction for each matching entry. Moves, ends and
// cancels count only after a begin that was accepted while enabled.
void Control::addEntry(ControlAction action) { actions_.push_back(std::move(action)); }

void Control::addAction(std::function<void(Control&)> action, uint32_t events) {
  if (action) addEntry({events, nullptr, nullptr, std::move(action)});
}

// Clears event bits rather than whole entries: a pair registered for down and up survives losing
// down, and goes once no bit is left. Block actions have a null target, so only a null argument
// reaches them.
void Control::removeTarget(const void* target, uint32_t events) {
  for (auto& a : actions_) {
    if (!target || a.target == target) a.events &= ~events;
  }
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                [](const ControlAction& a) { return a.events == 0; }),
                 actions_.end());
}

size_t Control::actionCount(uint32_t events) const {
  return std::count_if(actions_.begin(), actions_.end(), [events](const ControlAction& a) {
    return (a.events & events) && (!a.targetAlive || a.targetAlive());
  });
}

void Control::sendActionsForControlEvents(uint32_t events) {
  // Holds the control for the whole send, since an action may release its last other owner.
  auto keep = self();
  // Drop the pairs whose target is gone, then send to a snapshot (actions may edit the list).
  actions_.erase(
      std::remove_if(actions_.begin(), actions_.end(),
                     [](const ControlAction& a) { return a.targetAlive && !a.targetAlive(); }),
      actions_.end());
  std::vector<ControlAction> snapshot = actions_;
  for (const ControlAction& a : snapshot) {
    uint32_t hit = a.events & events;
    // One call per entry even if several bits match: an action registered for both kTouchUpInside
    // and kPrimaryActionTriggered runs once per tap.
    if (hit) sendAction(a, hit);
  }
}

void Control::sendAction(const ControlAction& action, uint32_t) {
  // Checked again because an earlier action in the same snapshot may have released this target.
  if (action.targetAlive && !action.targetAlive()) return;
  action.call(*this);
}

void Control::setEnabled(bool e) {
  if (enabled_ == e) return;
  enabled_ = e;
  // Written directly, not through setHighlighted, so stateDidChange runs once for both changes.
  if (!e) highlighted_ = false;
  stateDidChange();
  setNeedsDisplay();
}

void Control::setSelected(bool s) {
  if (selected_ == s) return;
  selected_ = s;
  stateDidChange();
  setNeedsDisplay();
}

void Control::setHighlighted(bool h) {
  if (highlighted_ == h) return;
  highlighted_ = h;
  stateDidChange();
  setNeedsDisplay();
}

// Flags combine: highlighted and selected give 1 | 4 = 5.
uint32_t Control::state() const {
  uint32_t s = kStateNormal;
  if (highlighted_) s |= kStateHighlighted;
  if (!enabled_) s |= kStateDisabled;
  if (selected_) s |= kStateSelected;
  return s;
}

void Control::setContentHorizontalAlignment(ContentHorizontalAlignment a) {
  h_align_ = a;
  setNeedsLayout();
}

void Control::setContentVerticalAlignment(ContentVerticalAlignment a) {
  v_align_ = a;
  setNeedsLayout();
}

bool Control::gestureRecognizerShouldBegin(const GestureRecognizer& recognizer) const {
  auto* tap = dynamic_cast<const TapGestureRecognizer*>(&recognizer);
  if (tap && tap->numberOfTapsRequired == 1 && tap->numberOfTouchesRequired == 1) {
    // A single tap may begin only if its recogniser sits on this very control; double taps and
    // other gestures pass.
    return recognizer.view().get() == this;
  }
  return true;
}

bool Control::inside(const Touch& t) const { return pointInside(t.locationInView(this)); }

void Control::touchesBegan(const Touches& touches) {
  if (!enabled_ || touches.empty()) return;
  tracking_ = true;
  // A touch starts inside, so a first move outside reports kTouchDragExit along with
  // kTouchDragOutside.
  was_inside_ = true;
  setHighlighted(true);
  uint32_t events = kTouchDown;
  if (touches.front()->tapCount() > 1) events |= kTouchDownRepeat;
  sendActionsForControlEvents(events);
}

void Control::touchesMoved(const Touches& touches) {
  if (!tracking_ || touches.empty()) return;
  bool in = inside(*touches.front());
  uint32_t events = in ? kTouchDragInside : kTouchDragOutside;
  if (in != was_inside_) events |= in ? kTouchDragEnter : kTouchDragExit;
  was_inside_ = in;
  setHighlighted(in);
  sendActionsForControlEvents(events);
}

void Control::touchesEnded(const Touches& touches) {
  if (!tracking_ || touches.empty()) return;
  // Cleared before sending, so actions see a control that is no longer tracking or highlighted.
  tracking_ = false;
  bool in = inside(*touches.front());
  setHighlighted(false);
  sendActionsForControlEvents(in ? (kTouchUpInside | kPrimaryActionTriggered) : kTouchUpOutside);
}

void Control::touchesCancelled(const Touches&) {
  if (!tracking_) return;
  tracking_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(kTouchCancel);
}

}  // namespace ui
