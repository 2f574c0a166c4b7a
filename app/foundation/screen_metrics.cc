/*
 * Converts lengths of a 375 by 667 layout to the real screen and keeps the measured values for the
 * process. Screen size and bar heights are two separate groups, each measured under the mutex at
 * its first use and read without a lock afterwards. The bar group looks at the application window,
 * so VLSetApplicationWindow has to run before the first bar height or below-bar frame is asked
 * for; otherwise the screen's own safe area decides and stays in force.
 */
#include "app/foundation/screen_metrics.h"

#include <atomic>
#include <mutex>

#include "platform/ui/screen.h"

namespace {

constexpr double kDesignWidth = 375;
constexpr double kDesignHeight = 667;
constexpr double kDesignBarHeight = 64;
constexpr double kNotchThreshold = 42;

// The plain values may be read only after their ready flag is seen true. The application window is
// held weakly, so this does not keep it alive; the first window is kept.
struct Metrics {
  std::mutex mu;
  std::atomic<bool> screen_ready{false};
  double width_factor = 1, height_factor = 1, width = kDesignWidth, height = kDesignHeight;
  std::atomic<bool> notch_ready{false};
  bool notched = false;
  double navigation_height = 64, bottom_inset = 0;
  std::shared_ptr<ui::Window> first_window;
  std::weak_ptr<ui::Window> app_window;
};

Metrics& metrics() {
  // Never deleted, so it can still be used while other statics are destroyed at exit.
  static Metrics* m = new Metrics();
  return *m;
}

const Metrics& screen_values() {
  Metrics& m = metrics();
  if (!m.screen_ready.load(std::memory_order_acquire)) {
    std::lock_guard lock(m.mu);
    // Another thread may have measured while this one waited for the lock; the mutex already
    // orders the reads, so relaxed is enough.
    if (!m.screen_ready.load(std::memory_order_relaxed)) {
      const ui::Size size = ui::Screen::main().size;
      m.width = size.width;
      m.height = size.height;
      m.width_factor = size.width / kDesignWidth;
      m.height_factor = size.height / kDesignHeight;
      // Stored last: the release pairs with the acquire above, so a reader that sees true also
      // sees all four values.
      m.screen_ready.store(true, std::memory_order_release);
    }
  }
  return m;
}

const Metrics& notch_values() {
  Metrics& m = metrics();
  if (!m.notch_ready.load(std::memory_order_acquire)) {
    std::lock_guard lock(m.mu);
    if (!m.notch_ready.load(std::memory_order_relaxed)) {
      auto window = m.app_window.lock();
      const double top = window ? window->safeAreaInsets().top : ui::Screen::main().safeArea.top;
      // A top inset of 44 gives 88 and 34, one of 20 gives 64 and 0; exactly 42 is not notched.
      m.notched = top > kNotchThreshold;
      m.navigation_height = m.notched ? 88 : 64;
      m.bottom_inset = m.notched ? 34 : 0;
      m.notch_ready.store(true, std::memory_order_release);
    }
  }
  return m;
}

ui::Rect frame(bool below_bar, double x, double y, double width, double height,
               double (*scale_y)(double)) {
  // The layout's 64 point bar is swapped for the real one, which is not scaled: y 164 at factor 2
  // on a notched screen gives (164 - 64) * 2 + 88 = 288.
  const double top = below_bar ? scale_y(y - kDesignBarHeight) + VLNavigationHeight() : scale_y(y);
  return ui::Rect{{VLScaled(x), top}, {VLScaled(width), VLScaled(height)}};
}

}  // namespace

double VLScaled(double length) { return length * screen_values().width_factor; }

double VLScaledHeight(double length) { return length * screen_values().height_factor; }

ui::Rect VLScaledFrame(bool below_bar, double x, double y, double width, double height) {
  return frame(below_bar, x, y, width, height, &VLScaled);
}

// Only the top follows the height factor; x, width and height still use the width factor, so
// shapes keep their proportions.
ui::Rect VLScaledHeightFrame(bool below_bar, double x, double y, double width, double height) {
  return frame(below_bar, x, y, width, height, &VLScaledHeight);
}

double VLScreenWidth() { return screen_values().width; }
double VLScreenHeight() { return screen_values().height; }
bool VLIsNotched() { return notch_values().notched; }
double VLNavigationHeight() { return notch_values().navigation_height; }
double VLBottomInset() { return notch_values().bottom_inset; }

// Returns null while there are no windows.
std::shared_ptr<ui::Window> VLFirstWindow() {
  Metrics& m = metrics();
  std::lock_guard lock(m.mu);
  // Kept once a window exists; an early call does not fix it at nothing.
  if (!m.first_window) {
    auto windows = ui::Window::windows();
    if (!windows.empty()) m.first_window = windows.front();
  }
  return m.first_window;
}

void VLSetApplicationWindow(const std::shared_ptr<ui::Window>& window) {
  Metrics& m = metrics();
  std::lock_guard lock(m.mu);
  m.app_window = window;
}

std::shared_ptr<ui::Window> VLApplicationWindow() {
  Metrics& m = metrics();
  std::lock_guard lock(m.mu);
  return m.app_window.lock();
}

namespace vl_internal {

void ResetScreenMetrics() {
  Metrics& m = metrics();
  std::lock_guard lock(m.mu);
  m.screen_ready.store(false);
  m.notch_ready.store(false);
  m.first_window.reset();
  m.app_window.reset();
}

}  // namespace vl_internal
