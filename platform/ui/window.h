// The window: the root of a view tree on a screen. It owns the root view controller's view,
// knows the safe area, is the key window once made key, and turns touches into hit-tested
// deliveries to views and gesture recognisers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/screen.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller_base.h"

namespace ui {

// One finger's report for Window::sendTouches.
struct TouchInput {
  uint64_t id = 1;
  TouchPhase phase = TouchPhase::Began;
  Point location;  // window space
  // Seconds on the project clock's monotonic scale; now when not given.
  std::optional<double> timestamp;
};

class Window : public View {
 public:
  explicit Window(const Screen& screen = Screen::main());
  ~Window() override;

  const Screen& screen() const { return screen_; }
  EdgeInsets safeAreaInsets() const { return screen_.safeArea; }

  // Makes this the key window and adds it to the application's window list.
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  static std::shared_ptr<Window> keyWindow();
  // Windows made visible, in the order they first were.
  static std::vector<std::shared_ptr<Window>> windows();

  std::shared_ptr<ViewControllerBase> rootViewController() const { return root_; }
  // Replaces the root: the old root's view leaves the window, the new one fills it.
  void setRootViewController(std::shared_ptr<ViewControllerBase> controller);

  // Delivers touches: a new touch is hit-tested (after pending layout) and goes to the view it
  // landed on and to the recognisers of that view and its ancestors.
  void sendTouches(const std::vector<TouchInput>& inputs);
  size_t activeTouchCount() const { return touches_.size(); }

  std::shared_ptr<Responder> nextResponder() const override { return nullptr; }
  void layoutSubviews() override;

  // Seconds on the monotonic scale of the project clock.
  static double now();

 private:
  Screen screen_;
  std::shared_ptr<ViewControllerBase> root_;
  std::map<uint64_t, std::shared_ptr<Touch>> touches_;
  uint64_t layout_observer_ = 0;
  // For counting taps of a multiple tap.
  Point last_tap_location_;
  double last_tap_time_ = -1;
  int last_tap_count_ = 0;
};

}  // namespace ui
