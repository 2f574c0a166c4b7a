// Shared set-up of the kit's tests: the platform's UI test fixture with the screen metrics read
// afresh and the test window registered as the application's window.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/foundation/screen_metrics.h"
#include "platform/ui/internal/test_env.h"
#include "testkit/api/api_server.h"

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

// Taps `at` twice in a row, as a hurried finger does. The second tap comes while the first tap's
// request to `path` is unanswered: the server handles it at once but holds its answer until both
// taps are done, as a person's taps land well within a round trip. (The driver runs the main loop
// between taps, where an early answer would make the second tap a request of its own.) `pump`
// runs the main loop until its condition holds.
inline ::testing::AssertionResult DoubleTapWhileAnswerHeld(
    ui::TouchDriver& driver, testkit::ApiServer& api, const std::string& method,
    const std::string& path, ui::Point at, const std::function<bool(std::function<bool()>)>& pump) {
  const size_t before = api.count(path);
  if (!api.hold(method, path)) return ::testing::AssertionFailure() << "no route " << path;
  driver.tapAt(at);
  const bool reached = pump([&] { return api.count(path) > before; });
  driver.tapAt(at);
  api.restore(method, path);
  api.release_held();
  if (!reached) return ::testing::AssertionFailure() << "the first tap sent nothing to " << path;
  return ::testing::AssertionSuccess();
}
