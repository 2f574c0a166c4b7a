// One finger on the screen, as seen by responders and gesture recognisers: where it is (in the
// window and in any view), where it was, when, and which view it landed on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/geometry.h"

namespace ui {

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class Touch {
 public:
  uint64_t id() const { return id_; }
  TouchPhase phase() const { return phase_; }
  // Seconds on the project clock's monotonic scale.
  double timestamp() const { return timestamp_; }
  int tapCount() const { return tap_count_; }
  std::shared_ptr<View> view() const { return view_.lock(); }
  std::shared_ptr<Window> window() const { return window_.lock(); }
  Point locationInWindow() const { return location_; }
  Point previousLocationInWindow() const { return previous_; }
  // In `view`'s bounds space; the window's space for nullptr.
  Point locationInView(const View* view) const;
  Point previousLocationInView(const View* view) const;

 private:
  friend class Window;
  friend class GestureRecognizer;
  uint64_t id_ = 0;
  TouchPhase phase_ = TouchPhase::Began;
  double timestamp_ = 0;
  int tap_count_ = 1;
  Point location_, previous_;
  std::weak_ptr<View> view_;
  std::weak_ptr<Window> window_;
  std::vector<std::weak_ptr<GestureRecognizer>> recognizers_;
  bool delivered_to_view_ = true;
};

using Touches = std::vector<std::shared_ptr<Touch>>;

}  // namespace ui
