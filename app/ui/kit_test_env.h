// Shared set-up of the kit's tests: the platform's UI test fixture with the screen metrics read
// afresh and the test window registered as the application's window.
#pragma once
#include <memory>

#include "app/foundation/screen_metrics.h"
#include "platform/ui/internal/test_env.h"

class KitTest : public ui::testing::UiTest {
 protected:
  KitTest() {
    vl_internal::ResetScreenMetrics();
    VLSetApplicationWindow(window_);
  }
  ~KitTest() override {
    VLSetApplicationWindow(nullptr);
    vl_internal::ResetScreenMetrics();
  }
  // Another main screen for the rest of the test, with a new key window on it.
  void useScreen(const ui::Screen& screen) {
    // The old override goes first: dropped after the new one, it would restore its own previous
    // screen over the new one.
    screen_override_.reset();
    screen_override_ = std::make_unique<ui::ScopedScreen>(screen);
    window_ = ui::make<ui::Window>();
    window_->makeKeyAndVisible();
    driver_ = std::make_unique<ui::TouchDriver>(window_);
    vl_internal::ResetScreenMetrics();
    VLSetApplicationWindow(window_);
  }
  std::unique_ptr<ui::ScopedScreen> screen_override_;
};
