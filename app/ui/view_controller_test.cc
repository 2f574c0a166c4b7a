// The base screen driven like a person: back button, bar geometry, titles, keyboard hooks.
#include "app/ui/view_controller.h"

#include <gtest/gtest.h>

#include "app/ui/kit_test_env.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/toast.h"
#include "platform/base/log.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/text_field.h"

namespace {

using BaseScreen = KitTest;

// Runs the whole path: the push loads the view with two screens on the stack, which creates the
// button, and the tap goes through its closure to gotoback. The 0.5 s steps leave time for the
// animated push and pop to finish.
TEST_F(BaseScreen, PushedScreenShowsBackWhiteAndTappingItPops) {
  auto root = std::make_shared<VLViewController>();
  auto nav = VLNavigationController::build(root);
  window_->setRootViewController(nav);
  advance(0.1);
  EXPECT_EQ(root->navi_item->leftBarButtonItem(), nullptr);

  auto pushed = std::make_shared<VLViewController>();
  nav->pushViewController(pushed, true);
  advance(0.5);
  auto back = pushed->navi_item->leftBarButtonItem();
  ASSERT_NE(back, nullptr);
  ASSERT_NE(back->image(), nullptr);
  // The image must be drawn in its own colours, not tinted by the bar.
  EXPECT_EQ(back->image()->renderingMode(), ui::ImageRenderingMode::AlwaysOriginal);
  EXPECT_EQ(back->image()->size(), ui::Image::named("back_white")->size());
  EXPECT_EQ(back->style(), ui::BarButtonItemStyle::Done);
  ASSERT_TRUE(driver_->tap(back->view()));
  advance(0.5);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(nav->topViewController(), root);
}

// The item itself still exists without a navigation controller; only its left button is missing.
TEST_F(BaseScreen, ScreenWithoutNavigationControllerHasNoBackButton) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  EXPECT_EQ(screen->navi_item->leftBarButtonItem(), nullptr);
  EXPECT_EQ(screen->navi_bar->items().size(), 1u);
}

// One screen kind with the values expected on it: the bar height is the status area plus the
// 44-point row, and content_y is the status area alone.
struct BarCase {
  const char* name;
  ui::Screen screen;
  double bar_height;
  double content_y;
};

class BarGeometry : public KitTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(BarGeometry, BarCoversStatusAreaAndContentRowStartsBelowIt) {
  // The screen has to be switched before the controller loads its view, because viewDidLoad reads
  // the width and the bar height just once.
  useScreen(GetParam().screen);
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(VLNavigationController::build(screen));
  advance(0.1);
  // Forces the pending layout so that the frames below come from layoutSubviews and not from
  // construction.
  screen->navi_bar->layoutIfNeeded();
  const ui::Rect bar = screen->navi_bar->frame();
  EXPECT_DOUBLE_EQ(bar.height(), GetParam().bar_height);
  EXPECT_DOUBLE_EQ(bar.x(), -0.5);
  EXPECT_DOUBLE_EQ(bar.width(), GetParam().screen.size.width + 1);
  EXPECT_DOUBLE_EQ(screen->navi_bar->contentView()->frame().y(), GetParam().content_y);
  EXPECT_DOUBLE_EQ(screen->navi_bar->contentView()->frame().height(), 44);
  EXPECT_EQ(screen->navi_bar->backgroundView()->frame(), screen->navi_bar->bounds());
}

// 64 = 20 + 44 and 88 = 44 + 44. The lambda gives each case its readable name in the test output.
INSTANTIATE_TEST_SUITE_P(Screens, BarGeometry,
                         ::testing::Values(BarCase{"classic", ui::Screen::classic375(), 64, 20},
                                           BarCase{"notched", ui::Screen::notched375(), 88, 44}),
                         [](const auto& info) { return std::string(info.param.name); });

// The title is set after the view has loaded, so this covers the path through setTitle and not the
// one in viewDidLoad. Clearing must leave no value at all, which differs from an empty string.
TEST_F(BaseScreen, TitleShowsKeyWhenUntranslatedAndNilClearsIt) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  screen->setTitle("No.such.key.in.table");
  EXPECT_EQ(screen->navi_item->title(), "No.such.key.in.table");
  EXPECT_EQ(screen->title(), "No.such.key.in.table");
  screen->setTitle(std::nullopt);
  EXPECT_EQ(screen->navi_item->title(), std::nullopt);
}

// The images are told apart by height: the transparent one is a single pixel high, the "navi"
// picture is higher. The platform's flag must stay true even while the picture shows.
TEST_F(BaseScreen, TranslucencySwitchesTheNaviImage) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  auto see_through = screen->navi_bar->backgroundImage();
  screen->navi_bar->setTranslucent(false);
  auto navi = screen->navi_bar->backgroundImage();
  ASSERT_NE(navi, nullptr);
  EXPECT_EQ(navi->resizingMode(), ui::ImageResizingMode::Stretch);
  EXPECT_GT(navi->size().height, 1);
  EXPECT_TRUE(screen->navi_bar->isTranslucent());
  screen->navi_bar->setTranslucent(true);
  EXPECT_NE(screen->navi_bar->backgroundImage(), navi);
  EXPECT_LE(screen->navi_bar->backgroundImage()->size().height, 1);
  (void)see_through;
}

// Counts the hook calls, which also shows that the notifications reach a subclass's overrides.
class KeyboardScreen : public VLViewController {
 public:
  int shown = 0, hidden = 0;
  void keyboardAppear(const base::Notification&) override { ++shown; }
  void keyboardDisappear(const base::Notification&) override { ++hidden; }
};

// The switch goes on after the first appearance, so the first show and hide of the keyboard count
// nothing. Covering the screen and coming back makes it appear again, this time with the switch
// on, and the next show and hide count one each.
TEST_F(BaseScreen, KeyboardHooksRunOnlyFromTheAppearanceAfterSwitchingOn) {
  auto root = std::make_shared<KeyboardScreen>();
  auto nav = VLNavigationController::build(root);
  window_->setRootViewController(nav);
  advance(0.1);
  // Confirms that the first appearance has already happened, without which the zero below would
  // prove nothing.
  EXPECT_TRUE(root->vl_repeat_in);
  root->vl_keyboard_noti = true;
  auto field = ui::make<ui::TextField>(ui::Rect{20, 200, 200, 30});
  root->view()->addSubview(field);
  field->becomeFirstResponder();
  driver_->hideKeyboard();
  EXPECT_EQ(root->shown, 0);

  // Another screen on top and its removal give the root a second viewWillAppear, where the
  // observers are registered.
  nav->pushViewController(std::make_shared<VLViewController>(), false);
  advance(0.5);
  nav->popViewController(false);
  advance(0.5);
  field->becomeFirstResponder();
  EXPECT_EQ(root->shown, 1);
  driver_->hideKeyboard();
  EXPECT_EQ(root->hidden, 1);
}

TEST_F(BaseScreen, TappingBackgroundEndsEditing) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  auto field = ui::make<ui::TextField>(ui::Rect{20, 200, 200, 30});
  screen->view()->addSubview(field);
  ASSERT_TRUE(field->becomeFirstResponder());
  // The field spans y 200 to 230, so a tap at y 150 lands outside it, on the bare background.
  driver_->tapAt({150, 150});
  advance(0.1);
  EXPECT_FALSE(field->isFirstResponder());
}

// Here the bar is deliberately raised above the overlay before the first appearance.
// viewWillAppear then has to restore the order: overlay last in the subview list, hence on top,
// with the bar right below it.
TEST_F(BaseScreen, RequestOverlayAttachedBeforeFirstAppearanceStaysAboveTheBar) {
  auto screen = std::make_shared<VLViewController>();
  // The view must exist before the overlay can be attached to it, and loading it does not count as
  // an appearance.
  screen->loadViewIfNeeded();
  vl_showRequestView(*screen->view());
  screen->view()->bringSubviewToFront(screen->navi_bar.get());
  window_->setRootViewController(screen);
  advance(0.1);
  const auto& subs = screen->view()->subviews();
  ASSERT_GE(subs.size(), 2u);
  EXPECT_EQ(subs.back(), vl_request_vieu(*screen->view()));
  EXPECT_EQ(subs[subs.size() - 2], screen->navi_bar);
}

// Three positions are checked: the first screen refuses, a pushed one accepts, and one that
// belongs to no navigation controller accepts too.
TEST_F(BaseScreen, GestureDelegateRefusesOnlyOnStackRoot) {
  auto root = std::make_shared<VLViewController>();
  auto nav = VLNavigationController::build(root);
  window_->setRootViewController(nav);
  auto pushed = std::make_shared<VLViewController>();
  nav->pushViewController(pushed, false);
  advance(0.5);
  ui::TapGestureRecognizer tap;
  EXPECT_FALSE(root->gestureRecognizerShouldReceiveTouch(tap));
  EXPECT_TRUE(pushed->gestureRecognizerShouldReceiveTouch(tap));
  EXPECT_TRUE(std::make_shared<VLViewController>()->gestureRecognizerShouldReceiveTouch(tap));
}

}  // namespace

namespace {

// Overrides only the name, so the log line shows whether a subclass's name survives into the base
// destructor.
class NamedScreen : public VLViewController {
 public:
  const char* className() const override { return "NamedScreen"; }
};

// Loading the view is what stores the name. By the time the base destructor runs the subclass part
// is gone, and a virtual call there would give the base name.
TEST_F(BaseScreen, DestroyedScreenLogsItsClassName) {
  base::ScopedLogCapture capture;
  {
    auto screen = std::make_shared<NamedScreen>();
    screen->loadViewIfNeeded();
  }
  bool found = false;
  for (const auto& e : capture.entries())
    found = found ||
            (e.message == "---NamedScreen--destroied---" && e.level == base::LogLevel::kDebug);
  EXPECT_TRUE(found);
}

}  // namespace
