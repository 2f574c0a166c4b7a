// The simulated keyboard: notifications with the end frame, focus moves and the accessory view.
#include "platform/ui/keyboard.h"

#include <gtest/gtest.h>

#include "platform/base/notification_center.h"
#include "platform/ui/internal/test_env.h"
#include "platform/ui/text_field.h"

namespace ui {
namespace {

// Checks the simulated keyboard by tapping text fields with the touch driver and looking at what
// gets posted. The fixture records the end frame and duration of each will-show and counts the
// will-hides, and the tests compare these with frames worked out for a window 375 wide and 667
// high. The keyboard is shared by the whole process, so it is hidden before the observers are
// added and a will-hide from that clean-up is not counted.
class KeyboardTest : public testing::UiTest {
 protected:
  KeyboardTest() {
    Keyboard::shared().hide();
    shows = base::NotificationCenter::shared().add_observer(
        kKeyboardWillShowNotification, [this](const base::Notification& n) {
          show_frames.push_back(rectFromJson(n.user_info, kKeyboardFrameEndUserInfoKey));
          durations.push_back(n.user_info[kKeyboardAnimationDurationUserInfoKey].get<double>());
        });
    hides = base::NotificationCenter::shared().add_observer(
        kKeyboardWillHideNotification, [this](const base::Notification&) { ++hide_count; });
    field = make<TextField>(Rect{20, 300, 200, 40});
    other = make<TextField>(Rect{20, 360, 200, 40});
    window_->addSubview(field);
    window_->addSubview(other);
  }
  std::vector<Rect> show_frames;
  std::vector<double> durations;
  int hide_count = 0;
  base::ObserverToken shows, hides;
  std::shared_ptr<TextField> field, other;
};

TEST(KeyboardHeight, FollowsTheScreen) {
  struct Case {
    Screen screen;
    // Expected heights are 216 for the keys alone, 216 + 34 + 41 = 291 and 226 + 34 + 41 = 301
    // with a bottom safe area.
    double height;
  } cases[] = {
      {Screen::classic375(), 216}, {Screen::notched375(), 291}, {Screen::notched414(), 301}};
  for (const auto& c : cases) EXPECT_EQ(Keyboard::heightFor(c.screen), c.height);
}

TEST_F(KeyboardTest, WillShowCarriesTheEndFrameOfTheScreen) {
  ASSERT_TRUE(driver_->tap(field));
  ASSERT_EQ(show_frames.size(), 1u);
  EXPECT_EQ(show_frames[0], (Rect{0, 667 - 216, 375, 216}));
  EXPECT_EQ(durations[0], 0.25);
  // Steps past the 0.25 second slide, so the view has reached its end frame.
  advance(0.3);
  EXPECT_EQ(Keyboard::shared().keyboardView()->frame(), show_frames[0]);
  field->resignFirstResponder();
  EXPECT_EQ(hide_count, 1);
  EXPECT_FALSE(Keyboard::shared().isVisible());
}

TEST_F(KeyboardTest, MovingToAnotherInputAnnouncesAgainWithoutHiding) {
  driver_->tap(field);
  driver_->tap(other);
  EXPECT_EQ(show_frames.size(), 2u);
  // The first field resigns while the switch is under way, so hide is not called.
  EXPECT_EQ(hide_count, 0);
  EXPECT_TRUE(other->isFirstResponder());
}

TEST_F(KeyboardTest, AccessoryViewSitsOnTopOfTheKeys) {
  auto bar = make<View>(Rect{0, 0, 375, 50});
  field->setInputAccessoryView(bar);
  driver_->tap(field);
  ASSERT_EQ(show_frames.size(), 1u);
  // 216 for the keys plus 50 for the bar gives 266, which puts the top edge at 401.
  EXPECT_EQ(show_frames[0], (Rect{0, 667 - 266, 375, 266}));
  advance(0.3);
  // The bar's origin is converted to window coordinates, where it meets the top of the keyboard.
  EXPECT_EQ(bar->convertPointTo({0, 0}, nullptr), (Point{0, 667 - 266}));
}

TEST_F(KeyboardTest, DriverShowsAndHidesOnDemand) {
  driver_->tap(field);
  driver_->hideKeyboard();
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_EQ(hide_count, 1);
  driver_->showKeyboard();
  EXPECT_TRUE(Keyboard::shared().isVisible());
  // The tap posted the first will-show; showing again after the hide posted the second.
  EXPECT_EQ(show_frames.size(), 2u);
}

}  // namespace
}  // namespace ui
