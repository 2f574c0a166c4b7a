// Controls: views with states (enabled, selected, highlighted) that turn touches into control
// events and send each event to its target-action pairs. Targets are held weakly: an action
// whose target is gone is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/view.h"

namespace ui {

enum ControlState : uint32_t {
  kStateNormal = 0,
  kStateHighlighted = 1,
  kStateDisabled = 2,
  kStateSelected = 4,
};

enum ControlEvent : uint32_t {
  kTouchDown = 1u << 0,
  kTouchDownRepeat = 1u << 1,
  kTouchDragInside = 1u << 2,
  kTouchDragOutside = 1u << 3,
  kTouchDragEnter = 1u << 4,
  kTouchDragExit = 1u << 5,
  kTouchUpInside = 1u << 6,
  kTouchUpOutside = 1u << 7,
  kTouchCancel = 1u << 8,
  kValueChanged = 1u << 12,
  kPrimaryActionTriggered = 1u << 13,
  kEditingDidBegin = 1u << 16,
  kEditingChanged = 1u << 17,
  kEditingDidEnd = 1u << 18,
  kEditingDidEndOnExit = 1u << 19,
  kAllTouchEvents = 0x00000FFFu,
  kAllEditingEvents = 0x000F0000u,
  kAllEvents = 0xFFFFFFFFu,
};

enum class ContentHorizontalAlignment { Center, Left, Right, Fill };
enum class ContentVerticalAlignment { Center, Top, Bottom, Fill };

class Control;

struct ControlAction {
  uint32_t events = 0;
  const void* target = nullptr;  // identity for removeTarget; null for plain actions
  std::function<bool()> targetAlive;
  std::function<void(Control&)> call;
};

class Control : public View {
 public:
  using View::View;

  // `method` runs on `target` for each of `events` while `target` lives.
  template <class T>
  void addTarget(const std::shared_ptr<T>& target, void (T::*method)(), uint32_t events) {
    std::weak_ptr<T> weak = target;
    addEntry({events, target.get(), [weak] { return !weak.expired(); },
              [weak, method](Control&) {
                if (auto t = weak.lock()) ((*t).*method)();
              }});
  }
  template <class T, class Sender>
  void addTarget(const std::shared_ptr<T>& target, void (T::*method)(Sender&), uint32_t events) {
    std::weak_ptr<T> weak = target;
    addEntry({events, target.get(), [weak] { return !weak.expired(); },
              [weak, method](Control& c) {
                if (auto t = weak.lock()) ((*t).*method)(static_cast<Sender&>(c));
              }});
  }
  // A block action; it must capture what it uses weakly where ownership matters.
  void addAction(std::function<void(Control&)> action, uint32_t events);
  // Removes the pairs of `target` (every target for nullptr) for `events`.
  void removeTarget(const void* target, uint32_t events = kAllEvents);
  size_t actionCount(uint32_t events = kAllEvents) const;

  // Sends every live action registered for any of `events`.
  void sendActionsForControlEvents(uint32_t events);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool e);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h);
  bool isTracking() const { return tracking_; }
  uint32_t state() const;

  ContentHorizontalAlignment contentHorizontalAlignment() const { return h_align_; }
  void setContentHorizontalAlignment(ContentHorizontalAlignment a);
  ContentVerticalAlignment contentVerticalAlignment() const { return v_align_; }
  void setContentVerticalAlignment(ContentVerticalAlignment a);

  bool acceptsTouches() const override { return enabled_; }
  // A single tap recogniser on an ancestor does not take a control's taps.
  bool gestureRecognizerShouldBegin(const GestureRecognizer& recognizer) const override;

  void touchesBegan(const Touches& touches) override;
  void touchesMoved(const Touches& touches) override;
  void touchesEnded(const Touches& touches) override;
  void touchesCancelled(const Touches& touches) override;

 protected:
  // Every action message goes through here (a throttling control drops some).
  virtual void sendAction(const ControlAction& action, uint32_t event);
  // Called when the state changed, for subclasses that show it.
  virtual void stateDidChange() {}

 private:
  void addEntry(ControlAction action);
  bool inside(const Touch& t) const;

  std::vector<ControlAction> actions_;
  bool enabled_ = true, selected_ = false, highlighted_ = false, tracking_ = false;
  bool was_inside_ = false;
  ContentHorizontalAlignment h_align_ = ContentHorizontalAlignment::Center;
  ContentVerticalAlignment v_align_ = ContentVerticalAlignment::Center;
};

}  // namespace ui
