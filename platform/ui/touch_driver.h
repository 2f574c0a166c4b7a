// Drives a window like a person would, for tests: taps and long presses on views or points
// (through hit-testing and gesture recognisers), pans along a path at a speed, swipes, typing
// into the first responder, and finding views by their text or accessibility identifier. Time
// moves on the project clock: a ManualClock is advanced through the main loop, so recogniser
// timers and animations fire on the way.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/gesture.h"
#include "platform/ui/index_path.h"
#include "platform/ui/window.h"

namespace ui {

class TableView;
class AlertController;

class TouchDriver {
 public:
  explicit TouchDriver(std::shared_ptr<Window> window);

  // Taps the centre of the view. False when the touch would land on something else (the view is
  // covered, hidden, disabled or off the window); nothing is sent then.
  bool tap(const View& view);
  bool tap(const std::shared_ptr<View>& view) { return view && tap(*view); }
  void tapAt(Point window_point);
  // Holds a finger on the view for `seconds`, then lifts it.
  bool longPress(const View& view, double seconds = 0.8);
  void longPressAt(Point window_point, double seconds);
  // Puts a finger down at the path's first point, moves through the others at `speed` points
  // per second in steps of a 60th of a second, and lifts it at the last.
  void pan(const std::vector<Point>& path, double speed);
  // A quick straight drag of `distance` points from the view's centre.
  bool swipe(const View& view, SwipeDirection direction, double distance = 120,
             double speed = 1200);

  // Drags from the view's centre by `by` at `speed`; with `holdBeforeLift` the finger stands
  // still for a fifth of a second before it lifts, so that nothing is thrown (a scroll view then
  // only springs back). False when the view's centre cannot be touched.
  bool drag(const View& view, Point by, double speed = 600, bool holdBeforeLift = false);

  // Swipes the row left by `distance` points (scrolling it into view first) and lifts the finger
  // without a throw; false when the row has no cell.
  bool swipeRow(TableView& table, const IndexPath& path, double distance);

  // Taps the button of the frontmost alert or action sheet whose title is `title`; false when no
  // alert shows such a button.
  bool answerAlert(const std::string& title);
  // The frontmost alert or sheet on the window, if any.
  std::shared_ptr<AlertController> visibleAlert() const;
  // Brings the keyboard up for the first responder (or bare), and takes it down, ending editing.
  void showKeyboard();
  void hideKeyboard();

  // Types into the first responder; false when none takes text.
  bool type(const std::string& text);
  bool deleteBackward(int count = 1);

  // Visible views only. A button's title finds the button.
  std::shared_ptr<View> findByText(const std::string& text) const;
  std::vector<std::shared_ptr<View>> findAllByText(const std::string& text) const;
  std::shared_ptr<View> findByAccessibilityIdentifier(const std::string& id) const;

  // Lets `seconds` pass on the project clock, running what falls due on the main loop.
  void advance(double seconds);

  Window& window() const { return *window_; }

 private:
  bool reaches(const View& view, Point* point) const;
  double timestamp() const;
  void send(TouchPhase phase, Point p);

  std::shared_ptr<Window> window_;
  uint64_t next_touch_id_ = 1;
  uint64_t touch_id_ = 0;
  // Time spent on a real clock without waiting (timestamps only).
  double virtual_offset_ = 0;
};

}  // namespace ui
