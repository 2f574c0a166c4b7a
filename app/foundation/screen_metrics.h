// Layout in design points: lengths of a 375 × 667-point design screen scaled to the main
// screen, the notch test, the navigation-bar height and bottom inset, and the first window.
// Each value is read from the platform once, at the first call that needs it, then kept.
#pragma once

#include <memory>

#include "platform/ui/geometry.h"
#include "platform/ui/window.h"

// Design length × screen width / 375.
double VLScaled(double length);
// Design length × screen height / 667.
double VLScaledHeight(double length);
// VLScaled in the short form the layout code is written with.
inline double S(double length) { return VLScaled(length); }
// A design frame in screen points. With `below_bar`, y is measured on a design screen whose
// bar is 64 points high: the result keeps content right under the real bar (88 when notched).
ui::Rect VLScaledFrame(bool below_bar, double x, double y, double width, double height);
// The same with y scaled by the height factor.
ui::Rect VLScaledHeightFrame(bool below_bar, double x, double y, double width, double height);

double VLScreenWidth();
double VLScreenHeight();
// The application window's top safe-area inset is more than 42 points.
bool VLIsNotched();
// 88 on a notched screen, else 64 (not scaled).
double VLNavigationHeight();
// 34 on a notched screen, else 0 (not scaled).
double VLBottomInset();
// The application's first window; screens end editing on it and show window-wide toasts there.
std::shared_ptr<ui::Window> VLFirstWindow();

// Start-up registers the application's window before any screen is built; the notch test reads
// its safe area. Until one is registered the main screen's safe area stands in for it.
void VLSetApplicationWindow(const std::shared_ptr<ui::Window>& window);
std::shared_ptr<ui::Window> VLApplicationWindow();

namespace vl_internal {
// Forgets every kept value, so that a test can switch screens.
void ResetScreenMetrics();
}  // namespace vl_internal
