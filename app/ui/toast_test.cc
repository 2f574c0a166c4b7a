// Toasts, overlays, alerts and keyboard avoidance on real views and controllers.
#include "app/ui/toast.h"

#include <gtest/gtest.h>

#include "app/ui/alert.h"
#include "app/ui/kit_test_env.h"
#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/scroll_view.h"

namespace {

using Overlays = KitTest;

// One row of the toast table: the text handed in and the text expected on screen. A null text is a
// separate case from an empty one, since the parameter is optional.
struct ToastCase {
  const char* name;
  std::optional<std::string> text;
  std::string shown;
};

class Toast : public KitTest, public ::testing::WithParamInterface<ToastCase> {};

TEST_P(Toast, ShowsTextOrTheDefaultErrorAndGoesAfterTwoAndAHalfSeconds) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  // Gives the new root screen time to settle before the toast is attached.
  advance(0.1);
  vl_showText(*screen, GetParam().text);
  auto label = driver_->findByText(GetParam().shown);
  ASSERT_NE(label, nullptr);
  // Holding the label and its parent keeps both alive after the toast goes, so the last check can
  // still ask for the parent's superview.
  auto container = label->superview();
  EXPECT_EQ(container->superview(), screen->view());
  // 2.4 s is just short of kVLToastSeconds (2.5), so the text must still be found. The further 0.7
  // s reaches 3.1 s, which leaves 0.6 s for the fade and the removal.
  advance(2.4);
  EXPECT_NE(driver_->findByText(GetParam().shown), nullptr);
  advance(0.7);
  EXPECT_EQ(driver_->findByText(GetParam().shown), nullptr);
  EXPECT_EQ(container->superview(), nullptr);
}

// The longest text still shown as given: 100 characters pass and 101 fall back to the default
// error, which pins the limit from both sides.
const std::string k100(100, 'a');
INSTANTIATE_TEST_SUITE_P(Texts, Toast,
                         ::testing::Values(ToastCase{"empty", std::string(), kVLDefaultErrorText},
                                           ToastCase{"none", std::nullopt, kVLDefaultErrorText},
                                           ToastCase{"over100", std::string(101, 'a'),
                                                     kVLDefaultErrorText},
                                           ToastCase{"exactly100", k100, k100},
                                           ToastCase{"plain", std::string("Saved"), "Saved"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Overlays, ToastRisesFromTheBottomByInsetPlus49) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  vl_showText(*screen, "Saved");
  auto container = driver_->findByText("Saved")->superview();
  // Long enough for the rise to end, yet well inside the 2.5 s, so the frame is read while the
  // toast rests.
  advance(1.2);
  const ui::Rect f = container->frame();
  // The bottom edge lands at 667 - 10 - 49 = 608 on the 667-point-high screen. The next check
  // centres it on half of the 375-point width.
  EXPECT_NEAR(f.y() + f.height(), 667 - 10 - 49, 1e-9);
  EXPECT_NEAR(f.x() + f.width() / 2, 187.5, 1e-9);
}

TEST_F(Overlays, SecondRequestOverlayIsNotStackedAndOneRemoveClearsIt) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  auto& view = *screen->view();
  // Counted after the screen has loaded, because it already has subviews of its own such as the
  // bar. The later counts are relative to this one.
  const size_t before = view.subviews().size();
  vl_showRequestView(*screen);
  auto first = vl_request_vieu(view);
  ASSERT_NE(first, nullptr);
  // The second show must find the overlay in the view's slot and leave it there. A new one would
  // change the pointer and raise the count to before + 2.
  vl_showRequestView(*screen);
  EXPECT_EQ(vl_request_vieu(view), first);
  EXPECT_EQ(view.subviews().size(), before + 1);
  EXPECT_DOUBLE_EQ(first->box->frame().width(), 85);
  // It takes the touches over the view.
  EXPECT_FALSE(driver_->tap(screen->navi_bar));
  // Shows are not counted: one remove undoes both shows, empties the slot and detaches the
  // overlay. The second remove further down finds nothing and must change nothing.
  vl_removeRequestView(*screen);
  EXPECT_EQ(vl_request_vieu(view), nullptr);
  EXPECT_EQ(view.subviews().size(), before);
  vl_removeRequestView(*screen);
  EXPECT_EQ(view.subviews().size(), before);
}

TEST_F(Overlays, LoadingOverlayKeepsTheScreensBarAbove) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  vl_showLoadingView(*screen);
  auto page = vl_loadin_vieu(*screen->view());
  ASSERT_NE(page, nullptr);
  // The last subview is drawn on top, so the bar being last means it stays visible and usable
  // above the loading page.
  EXPECT_EQ(screen->view()->subviews().back(), screen->navi_bar);
  EXPECT_NE(driver_->findByText("Just a moment~~~"), nullptr);
  // `page` still owns the overlay here, so its missing superview shows that it was detached, not
  // merely that the slot was emptied.
  vl_removeLoadingView(*screen);
  EXPECT_EQ(page->superview(), nullptr);

  // A view without a bar of its own has nothing to keep on top, so the overlay is the last subview
  // and covers the whole 300 by 400 bounds.
  auto plain = ui::make<ui::View>(ui::Rect{0, 0, 300, 400});
  window_->addSubview(plain);
  vl_showLoadingView(*plain);
  EXPECT_EQ(plain->subviews().back(), vl_loadin_vieu(*plain));
  EXPECT_EQ(vl_loadin_vieu(*plain)->frame(), (ui::Rect{0, 0, 300, 400}));
}

TEST_F(Overlays, RequestBoxScalesWithScreenWidth) {
  useScreen(ui::Screen::notched414());
  auto view = ui::make<ui::View>(ui::Rect{0, 0, 414, 896});
  window_->addSubview(view);
  vl_showRequestView(*view);
  // The box grows with the screen's width relative to 375 points: 85 * 414 / 375 = 93.84.
  EXPECT_NEAR(vl_request_vieu(*view)->box->frame().width(), 93.84, 1e-9);
}

using Alerts = KitTest;

// A handler may present another screen straight away, which needs the alert to have left first.
// The handler therefore records the presentation state at the moment it runs, not afterwards.
TEST_F(Alerts, ButtonHandlerRunsAfterTheAlertIsGone) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  bool ran = false, alert_gone = false;
  vl_alert(*screen, "Log Out", "Sure?", {"Cancel", "Log Out"},
           {[](ui::AlertAction&) {},
            [&](ui::AlertAction&) {
              ran = true;
              alert_gone = screen->presentedViewController() == nullptr;
            }});
  // Lets the alert finish appearing before the driver presses a button; the second wait covers its
  // dismissal and the handler that follows.
  advance(0.5);
  ASSERT_TRUE(driver_->answerAlert("Log Out"));
  advance(0.5);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(alert_gone);
  EXPECT_EQ(driver_->visibleAlert(), nullptr);
}

// Lengths of the two lists passed to vl_alert and the number of buttons expected from them,
// normally the smaller of the two.
struct PairCase {
  size_t titles, blocks, buttons;
};

class AlertPairs : public KitTest, public ::testing::WithParamInterface<PairCase> {};

// Builds lists of the given lengths and counts the resulting actions: 3 titles with 2 blocks give
// 2 buttons, and 2 titles with 3 blocks also give 2. The surplus entries are dropped, so no button
// lacks a handler.
TEST_P(AlertPairs, ButtonsArePairedUpToTheShorterList) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  std::vector<std::string> titles;
  for (size_t i = 0; i < GetParam().titles; ++i) titles.push_back("B" + std::to_string(i));
  std::vector<VLAlertBlock> blocks(GetParam().blocks, [](ui::AlertAction&) {});
  auto alert = vl_alert(*screen, "T", std::nullopt, titles, blocks);
  EXPECT_EQ(alert->actions().size(), GetParam().buttons);
  // A missing message must stay missing and not turn into an empty string.
  EXPECT_EQ(alert->message(), std::nullopt);
  EXPECT_EQ(alert->modalPresentationStyle(), ui::ModalPresentationStyle::FullScreen);
}

INSTANTIATE_TEST_SUITE_P(Lists, AlertPairs,
                         ::testing::Values(PairCase{3, 2, 2}, PairCase{2, 3, 2}, PairCase{1, 1, 1},
                                           // Never an alert that cannot be closed: "OK".
                                           PairCase{0, 0, 1}));

TEST_F(Alerts, SheetEndsWithCancelThatOnlyCloses) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  // Starts at a value neither handler writes, so -1 at the end proves that no choice ran.
  int chosen = -1;
  auto sheet =
      vl_sheet(*screen, std::nullopt, std::nullopt, {"Camera", "Library"},
               {[&](ui::AlertAction&) { chosen = 0; }, [&](ui::AlertAction&) { chosen = 1; }});
  // Two choices were passed in and the sheet adds its own Cancel as the third action, after them.
  ASSERT_EQ(sheet->actions().size(), 3u);
  EXPECT_EQ(sheet->actions().back()->title(), "Cancel");
  EXPECT_EQ(sheet->actions().back()->style(), ui::AlertAction::Style::Cancel);
  EXPECT_EQ(sheet->preferredStyle(), ui::AlertController::Style::ActionSheet);
  advance(0.5);
  ASSERT_TRUE(driver_->answerAlert("Cancel"));
  advance(0.5);
  EXPECT_EQ(chosen, -1);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
}

// The pointer and the flag are checked without advancing time, so the config block must have run
// before vl_alert returns. The alert must also be reachable through the weak pointer while the
// block runs.
TEST_F(Alerts, TextFieldAlertHandsTheFieldToTheConfigBlock) {
  auto screen = std::make_shared<VLViewController>();
  window_->setRootViewController(screen);
  advance(0.1);
  ui::TextField* configured = nullptr;
  bool had_alert = false;
  auto alert = vl_alert(*screen, "Quantity", std::nullopt, {"Cancel", "OK"},
                        {[](ui::AlertAction&) {}, [](ui::AlertAction&) {}},
                        [&](ui::TextField& field, std::weak_ptr<ui::AlertController> a) {
                          configured = &field;
                          had_alert = a.lock() != nullptr;
                        });
  ASSERT_EQ(alert->textFields().size(), 1u);
  // Compares addresses: the block has to receive the very field the alert shows, or its settings
  // would be lost on another one.
  EXPECT_EQ(configured, alert->textFields().front().get());
  EXPECT_TRUE(had_alert);
}

// Keyboard avoidance with a keyboard whose top is at y = 400.
base::Notification keyboardNote(double top, double duration = 0.25) {
  base::Notification n;
  n.name = ui::kKeyboardWillShowNotification;
  n.user_info = base::Json::object();
  // The keyboard fills the screen from `top` down to 667, so a top of 400 gives it a height of
  // 267.
  n.user_info[ui::kKeyboardFrameEndUserInfoKey] = ui::rectToJson({0, top, 375, 667 - top});
  n.user_info[ui::kKeyboardAnimationDurationUserInfoKey] = duration;
  n.user_info[ui::kKeyboardAnimationCurveUserInfoKey] = 7;
  return n;
}

// `input_bottom` is in window coordinates, because the form starts at the origin. `moved` is the
// expected lift, max(0, input_bottom + distance - 400).
struct AvoidCase {
  const char* name;
  double input_bottom;
  double distance;
  double moved;
};

class KeyboardAvoidance : public KitTest, public ::testing::WithParamInterface<AvoidCase> {};

// For "distanceCounts" the input ends at 390, above the keyboard, but the 20-point distance asks
// for 410, so the form rises by 10. Touching the keyboard's top exactly, as in "atTheTop", moves
// nothing.
TEST_P(KeyboardAvoidance, MovesTheViewUpByTheOverlapAndBack) {
  auto form = ui::make<ui::View>(ui::Rect{0, 0, 375, 667});
  window_->addSubview(form);
  auto input = ui::make<ui::View>(ui::Rect{20, GetParam().input_bottom - 30, 300, 30});
  form->addSubview(input);
  vl_keyboardAppear(*form, *input, keyboardNote(400), GetParam().distance);
  // Slightly longer than the 0.25 s duration in the notification, so the frames are read after the
  // animation has ended.
  advance(0.3);
  EXPECT_DOUBLE_EQ(form->frame().y(), -GetParam().moved);
  // A plain view is moved and never shortened, unlike the scroll view tested below.
  EXPECT_DOUBLE_EQ(form->frame().height(), 667);
  vl_keyboardDisappear(*form, {0, 0, 375, 667}, keyboardNote(400));
  advance(0.3);
  EXPECT_DOUBLE_EQ(form->frame().y(), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, KeyboardAvoidance,
                         ::testing::Values(AvoidCase{"onePointAbove", 399, 0, 0},
                                           AvoidCase{"atTheTop", 400, 0, 0},
                                           AvoidCase{"fortyBelow", 440, 0, 40},
                                           AvoidCase{"distanceCounts", 390, 20, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// The input ends at 430 in the content and so at 100 + 430 = 530 in the window, which is 130 below
// the keyboard's top. The list shrinks from 567 to 300 points and takes up the 130 by scrolling.
TEST_F(Overlays, ScrollViewEndsAtTheKeyboardTopAndScrollsItsContentByTheOverlap) {
  auto list = ui::make<ui::ScrollView>(ui::Rect{0, 100, 375, 567});
  list->setContentSize({375, 1000});
  window_->addSubview(list);
  auto input = ui::make<ui::View>(ui::Rect{20, 400, 300, 30});
  list->addSubview(input);
  vl_keyboardAppear(*list, *input, keyboardNote(400), 0);
  advance(0.3);
  // Its top stays where it was (under a bar it would slide beneath); the input meets the
  // keyboard's top.
  EXPECT_DOUBLE_EQ(list->frame().y(), 100);
  EXPECT_DOUBLE_EQ(list->frame().y() + list->frame().height(), 400);
  EXPECT_DOUBLE_EQ(list->contentOffset().y, 130);
  // Converting to window coordinates takes in both the list's position and its scroll offset, so
  // this checks what the user sees: 100 + 430 - 130 = 400.
  const ui::Rect r = input->convertRectTo(input->bounds(), window_.get());
  EXPECT_DOUBLE_EQ(r.maxY(), 400);
  // A second notice scrolls by what still overlaps: nothing here.
  vl_keyboardAppear(*list, *input, keyboardNote(400), 0);
  advance(0.3);
  EXPECT_DOUBLE_EQ(list->contentOffset().y, 130);
  // With the full height back, the 1000-point content can scroll up to 1000 - 567 = 433, so an
  // offset of 130 remains valid.
  vl_keyboardDisappear(*list, {0, 100, 375, 567}, keyboardNote(400));
  advance(0.3);
  EXPECT_EQ(list->frame(), (ui::Rect{0, 100, 375, 567}));
  // Its content still reaches that far: the scroll stays.
  EXPECT_DOUBLE_EQ(list->contentOffset().y, 130);
}

TEST_F(Overlays, AFormPageNoTallerThanItsContentScrollsBackWhenTheKeyboardGoes) {
  auto page = ui::make<ui::ScrollView>(ui::Rect{0, 64, 375, 603});
  // Content and frame are both 603 high, so without a keyboard the only valid offset is 0, and
  // whatever was scrolled has to be given back.
  page->setContentSize({375, 603});
  window_->addSubview(page);
  auto button = ui::make<ui::View>(ui::Rect{60, 460, 250, 40});
  page->addSubview(button);
  vl_keyboardAppear(*page, *button, keyboardNote(400), 10);
  advance(0.3);
  // The button's bottom is at 460 + 40 = 500 in the content, and the page starts at 64. With the
  // distance of 10 the overlap is 174.
  EXPECT_DOUBLE_EQ(page->contentOffset().y, 64 + 500 + 10 - 400);
  EXPECT_DOUBLE_EQ(button->convertRectTo(button->bounds(), window_.get()).maxY(), 390);
  vl_keyboardDisappear(*page, {0, 64, 375, 603}, keyboardNote(400));
  advance(0.3);
  EXPECT_EQ(page->frame(), (ui::Rect{0, 64, 375, 603}));
  EXPECT_DOUBLE_EQ(page->contentOffset().y, 0);
}

// The first notice lifts the form by 440 - 400 = 40. The lower input then ends at 510 - 40 = 470,
// so the second adds only 70 and reaches -110. Measuring from the unlifted position would add 110
// and end at -150.
TEST_F(Overlays, SecondNoticeMovesOnlyByTheRemainingOverlap) {
  auto form = ui::make<ui::View>(ui::Rect{0, 0, 375, 667});
  window_->addSubview(form);
  auto upper = ui::make<ui::View>(ui::Rect{20, 410, 300, 30});
  auto lower = ui::make<ui::View>(ui::Rect{20, 480, 300, 30});
  form->addSubview(upper);
  form->addSubview(lower);
  vl_keyboardAppear(*form, *upper, keyboardNote(400), 0);
  advance(0.3);
  EXPECT_DOUBLE_EQ(form->frame().y(), -40);
  vl_keyboardAppear(*form, *lower, keyboardNote(400), 0);
  advance(0.3);
  EXPECT_DOUBLE_EQ(form->frame().y(), -110);
}

// Runs the whole path: a tap focuses the field, the controller's keyboard hooks are called, and
// these move the form. The other keyboard tests build the notification by hand.
TEST_F(Overlays, KeyboardFromTheDriverLiftsTheRespondersForm) {
  class FormScreen : public VLViewController {
   public:
    std::shared_ptr<ui::View> form;
    std::shared_ptr<ui::TextField> field;
    void viewDidLoad() override {
      VLViewController::viewDidLoad();
      vl_keyboard_noti = true;
      form = ui::make<ui::View>(view()->bounds());
      field = ui::make<ui::TextField>(ui::Rect{20, 600, 300, 40});
      form->addSubview(field);
      view()->addSubview(form);
    }
    void keyboardAppear(const base::Notification& n) override {
      vl_keyboardAppear(*form, *field, n, 0);
    }
    void keyboardDisappear(const base::Notification& n) override {
      // The form was created with these same bounds, so this is its resting frame.
      vl_keyboardDisappear(*form, view()->bounds(), n);
    }
  };
  auto screen = std::make_shared<FormScreen>();
  window_->setRootViewController(screen);
  advance(0.1);
  ASSERT_TRUE(driver_->tap(screen->field));
  advance(0.5);
  auto keyboard = ui::Keyboard::shared().frame();
  // Stops here if no keyboard came up, since its frame would then give nothing to compare the
  // field with.
  ASSERT_GT(keyboard.height(), 0);
  const ui::Rect f = screen->field->convertRectTo(screen->field->bounds(), window_.get());
  EXPECT_NEAR(f.y() + f.height(), keyboard.y(), 1e-9);
  driver_->hideKeyboard();
  advance(0.5);
  EXPECT_DOUBLE_EQ(screen->form->frame().y(), 0);
}

}  // namespace

namespace {

TEST_F(Overlays, IndicatorRestartsItsTurnWhenShownAgain) {
  auto indicator = ui::make<VLImageIndicator>(ui::Rect{0, 0, 40, 40});
  window_->addSubview(indicator);
  auto first = indicator->loadin_vieu->layer().animationForKey("basic");
  // The animation is expected as soon as the view is attached, with no call to addAnimations from
  // the test.
  ASSERT_NE(first, nullptr);
  EXPECT_DOUBLE_EQ(first->duration, 0.7);
  advance(0.3);
  indicator->setHidden(true);
  EXPECT_EQ(indicator->loadin_vieu->layer().animationForKey("basic"), nullptr);
  // Moves the clock on while hidden, so a restarted animation must carry a later start than the
  // first.
  advance(0.2);
  indicator->setHidden(false);
  auto again = indicator->loadin_vieu->layer().animationForKey("basic");
  ASSERT_NE(again, nullptr);
  // Both times are optional, so they are checked before the next line dereferences them.
  ASSERT_TRUE(first->addedAt && again->addedAt);
  EXPECT_GT(*again->addedAt, *first->addedAt);
  // The 20-point image is centred in the 40-point view, which leaves 10 points on each side.
  EXPECT_EQ(indicator->loadin_vieu->frame(), (ui::Rect{10, 10, 20, 20}));
}

}  // namespace
