// The device screen of a run: its size in points, its scale and its safe-area insets. One is the
// main screen; runs and tests pick it before building windows.
#pragma once

#include "platform/ui/geometry.h"

namespace ui {

struct Screen {
  Size size{375, 667};
  double scale = 2;
  EdgeInsets safeArea{20, 0, 0, 0};

  Rect bounds() const { return {{0, 0}, size}; }
  // Pixels of a full-screen picture at the screen's scale.
  Size pixelSize() const { return {size.width * scale, size.height * scale}; }

  static Screen classic375(double scale = 2) { return {{375, 667}, scale, {20, 0, 0, 0}}; }
  static Screen notched375(double scale = 3) { return {{375, 812}, scale, {44, 0, 34, 0}}; }
  static Screen notched414(double scale = 2) { return {{414, 896}, scale, {44, 0, 34, 0}}; }

  static const Screen& main();
  static void setMain(const Screen& screen);

  bool operator==(const Screen&) const = default;
};

// Sets the main screen for a scope (tests).
class ScopedScreen {
 public:
  explicit ScopedScreen(const Screen& screen) : previous_(Screen::main()) {
    Screen::setMain(screen);
  }
  ~ScopedScreen() { Screen::setMain(previous_); }
  ScopedScreen(const ScopedScreen&) = delete;
  ScopedScreen& operator=(const ScopedScreen&) = delete;

 private:
  Screen previous_;
};

}  // namespace ui
