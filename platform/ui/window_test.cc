/*
 * Exercises a window together with the views, controls and controller placed in it, then colours
 * and appearance defaults on their own. The window tests share a fixture that supplies `window_`
 * and `driver_`; each builds a small view tree, acts on it through window calls or driver taps and
 * typing, and reads the outcome from the views or from counters in their callbacks. The last two
 * tests change process-wide state and put it back before they end.
 */
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include "platform/ui/appearance.h"
#include "platform/ui/button.h"
#include "platform/ui/color.h"
#include "platform/ui/internal/test_env.h"
#include "platform/ui/label.h"

namespace ui {
namespace {

using WindowTest = testing::UiTest;

// The least a controller does: own a root view and be its next responder.
class Controller : public ViewControllerBase {
 public:
  // Builds the view on first use and returns the same one afterwards, so tests can compare
  // `view()` by pointer. weak_from_this() gives a usable pointer only when a shared_ptr owns the
  // controller, which is why the tests create it with std::make_shared.
  std::shared_ptr<View> view() override {
    if (!view_) {
      view_ = make<View>();
      view_->setViewController(weak_from_this());
    }
    return view_;
  }
  // Touches reach the controller through its own view, so `view_` is already set when this runs.
  void touchesBegan(const Touches&) override {
    ++background_touches;
    view_->endEditing(true);
  }
  int background_touches = 0;

 private:
  std::shared_ptr<View> view_;
};

// A minimal text input that records what it is sent. Deleting drops one byte, not one character,
// so tests should type ASCII into it.
struct Field : View {
  using View::View;
  std::string text;
  bool canBecomeFirstResponder() const override { return true; }
  bool acceptsTextInput() const override { return true; }
  void insertText(const std::string& t) override { text += t; }
  void deleteBackward() override {
    if (!text.empty()) text.pop_back();
  }
};

TEST_F(WindowTest, ScreensSetSizeScaleAndSafeArea) {
  struct Case {
    Screen screen;
    Size size;
    double scale;
    double top, bottom;
  } cases[] = {
      {Screen::classic375(), {375, 667}, 2, 20, 0},
      {Screen::notched375(), {375, 812}, 3, 44, 34},
      {Screen::notched414(), {414, 896}, 2, 44, 34},
      {Screen::notched414(3), {414, 896}, 3, 44, 34},
  };
  for (const Case& c : cases) {
    // Must come before the window is made: a window made without a screen takes Screen::main() at
    // that moment.
    ScopedScreen s(c.screen);
    auto w = make<Window>();
    EXPECT_EQ(w->bounds().size, c.size);
    EXPECT_EQ(w->screen().scale, c.scale);
    // For the notched 375 screen at scale 3 this expects 375 * 3 = 1125 by 812 * 3 = 2436 pixels.
    EXPECT_EQ(w->screen().pixelSize(), (Size{c.size.width * c.scale, c.size.height * c.scale}));
    EXPECT_EQ(w->safeAreaInsets().top, c.top);
    EXPECT_EQ(w->safeAreaInsets().bottom, c.bottom);
  }
}

TEST_F(WindowTest, KeyWindowAndWindowList) {
  EXPECT_EQ(Window::keyWindow(), window_);
  auto second = make<Window>();
  second->makeKeyAndVisible();
  EXPECT_EQ(Window::keyWindow(), second);
  EXPECT_FALSE(window_->isKeyWindow());
  auto list = Window::windows();
  // The list is shared by the whole process and may hold other windows, so only its last two
  // entries are checked. The assertion also keeps `list.size() - 2` from wrapping below zero.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[list.size() - 2], window_);
  EXPECT_EQ(list.back(), second);
  EXPECT_EQ(make<View>()->window(), nullptr);
}

TEST_F(WindowTest, RootControllerViewFillsTheWindowAndIsReplaced) {
  auto first = std::make_shared<Controller>();
  window_->setRootViewController(first);
  EXPECT_EQ(first->view()->window(), window_);
  EXPECT_EQ(first->view()->frame(), window_->bounds());
  auto second = std::make_shared<Controller>();
  window_->setRootViewController(second);
  EXPECT_EQ(first->view()->superview(), nullptr);
  EXPECT_EQ(window_->subviews().front(), second->view());
  EXPECT_EQ(window_->rootViewController(), second);
}

TEST_F(WindowTest, UnhandledTouchesClimbToTheControllerWhichEndsEditing) {
  auto c = std::make_shared<Controller>();
  window_->setRootViewController(c);
  auto field = make<Field>(Rect{20, 100, 200, 40});
  c->view()->addSubview(field);
  ASSERT_TRUE(field->becomeFirstResponder());
  // The field covers x 20 to 220 and y 100 to 140, so this point misses it and lands on the
  // controller's view.
  driver_->tapAt({300, 500});
  EXPECT_EQ(c->background_touches, 1);
  EXPECT_FALSE(field->isFirstResponder());
}

TEST_F(WindowTest, DriverTypesIntoTheFirstResponderOnly) {
  auto field = make<Field>(Rect{0, 0, 100, 40});
  window_->addSubview(field);
  // Nothing is first responder yet, so the driver has nowhere to type and reports false.
  EXPECT_FALSE(driver_->type("hello"));
  ASSERT_TRUE(field->becomeFirstResponder());
  EXPECT_TRUE(driver_->type("hello"));
  EXPECT_TRUE(driver_->deleteBackward(2));
  EXPECT_EQ(field->text, "hel");
}

TEST_F(WindowTest, FindsVisibleViewsByTextAndIdentifier) {
  auto title = make<Label>();
  title->setText("Just a moment~~~");
  auto hidden = make<Label>();
  hidden->setText("Msg");
  hidden->setHidden(true);
  auto send = make<Button>(Rect{0, 200, 80, 40});
  send->setTitle("Send", kStateNormal);
  auto avatar = make<View>(Rect{0, 300, 40, 40});
  avatar->setAccessibilityIdentifier("avatar");
  auto faded = make<View>();
  // The label inside is neither hidden nor transparent itself; the search must skip it because of
  // its parent's alpha.
  faded->setAlpha(0);
  auto inside_faded = make<Label>();
  inside_faded->setText("Me");
  faded->addSubview(inside_faded);
  for (const auto& v : std::vector<std::shared_ptr<View>>{title, hidden, send, avatar, faded}) {
    window_->addSubview(v);
  }
  EXPECT_EQ(driver_->findByText("Just a moment~~~"), title);
  EXPECT_EQ(driver_->findByText("Send"), send);  // the button, not its title label
  EXPECT_EQ(driver_->findByText("Msg"), nullptr);
  EXPECT_EQ(driver_->findByText("Me"), nullptr);
  EXPECT_EQ(driver_->findByText("Nobody"), nullptr);
  EXPECT_EQ(driver_->findByAccessibilityIdentifier("avatar"), avatar);
  int sent = 0;
  send->addAction([&](Control&) { ++sent; }, kTouchUpInside);
  EXPECT_TRUE(driver_->tap(driver_->findByText("Send")));
  EXPECT_EQ(sent, 1);
}

TEST_F(WindowTest, TapOnACoveredViewIsRefused) {
  auto button = make<Button>(Rect{0, 0, 100, 100});
  auto overlay = make<View>(Rect{0, 0, 375, 667});  // a request overlay takes every touch
  window_->addSubview(button);
  window_->addSubview(overlay);
  int presses = 0;
  button->addAction([&](Control&) { ++presses; }, kTouchUpInside);
  // The overlay was added last and so lies on top. The count of 1 at the end shows that this
  // refused tap never reached the button.
  EXPECT_FALSE(driver_->tap(*button));
  overlay->removeFromSuperview();
  EXPECT_TRUE(driver_->tap(*button));
  EXPECT_EQ(presses, 1);
}

TEST(Color, FromHexAlphaAndDarkTwin) {
  // The bytes of the hex value are red, green and blue in that order: 0x16 = 22, 0x19 = 25, 0x34 =
  // 52.
  Rgba c = Color::rgb(0x161934).resolved();
  EXPECT_DOUBLE_EQ(c.r, 22 / 255.0);
  EXPECT_DOUBLE_EQ(c.g, 25 / 255.0);
  EXPECT_DOUBLE_EQ(c.b, 52 / 255.0);
  EXPECT_EQ(c.a, 1);
  EXPECT_EQ(Color::rgb(0x000000, 0.9).resolved().a, 0.9);
  Color twin = Color::dynamic(Color::black(), Color::white());
  EXPECT_EQ(twin.resolved(InterfaceStyle::Light), Color::black().resolved());
  EXPECT_EQ(twin.resolved(InterfaceStyle::Dark), Color::white().resolved());
  // The style is global and decides what resolved() without an argument returns, so it is set back
  // to Light below for the tests that follow.
  setInterfaceStyle(InterfaceStyle::Dark);
  EXPECT_EQ(twin.resolved(), Color::white().resolved());
  EXPECT_EQ(Color::rgb(0xFF8176).resolved(), Color::rgb(0xFF8176).resolved(InterfaceStyle::Light));
  setInterfaceStyle(InterfaceStyle::Light);
  EXPECT_EQ(twin.withAlpha(0.5).resolved(InterfaceStyle::Dark).a, 0.5);
}

TEST(Appearance, DefaultsArePlainSharedState) {
  // A copy, not a reference: the shared defaults are edited in place below and restored from it at
  // the end.
  AppearanceDefaults saved = appearance();
  appearance().navigationBarTitle = {Font::bold(17), Color::white()};
  appearance().tabBarTitleColorSelected = Color::rgb(0xFF8176);
  appearance().tableEstimatedRowHeight = 0;
  EXPECT_EQ(appearance().navigationBarTitle.font, Font::bold(17));
  EXPECT_EQ(appearance().tabBarTitleColorSelected, Color::rgb(0xFF8176));
  EXPECT_EQ(appearance().tableEstimatedRowHeight, 0);
  appearance() = saved;
}

}  // namespace
}  // namespace ui
