// Shared set-up for the UI tests: a manual clock, an empty main loop, the fixed text metric and
// a key window on a chosen screen.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/base/clock.h"
#include "platform/base/run_loop.h"
#include "platform/ui/text_measure.h"
#include "platform/ui/touch_driver.h"
#include "platform/ui/window.h"

namespace ui::testing {

class UiTest : public ::testing::Test {
 protected:
  UiTest()
      : scoped_clock_(clock_),
        screen_(Screen::classic375()),
        measurer_(std::make_shared<FixedTextMeasurer>()) {
    base::RunLoop::main().bind_to_current_thread();
    base::RunLoop::main().discard_all();
    window_ = ui::make<Window>();
    window_->makeKeyAndVisible();
    driver_ = std::make_unique<TouchDriver>(window_);
  }
  ~UiTest() override {
    Responder::clearFirstResponder();
    base::RunLoop::main().discard_all();
  }

  void advance(double seconds) { driver_->advance(seconds); }

  base::ManualClock clock_;
  base::ScopedClock scoped_clock_;
  ScopedScreen screen_;
  ScopedTextMeasurer measurer_;
  std::shared_ptr<Window> window_;
  std::unique_ptr<TouchDriver> driver_;
};

}  // namespace ui::testing
