/*
 * Ends a sign-in and supplies the building blocks of the account forms. signIn turns the server's
 * answer into the current session but touches no window, so moving on is a separate showTabBar
 * call. showTabBar and VLNeedLogin both replace the root of the application's first window. The
 * remaining functions keep no state of their own: they load pictures, make fields, and rearrange
 * views that the calling screen passes in. VLAccountPage must run before the two keyboard
 * functions, since they work on the page it returns.
 */
#include "app/accounts/account_session.h"

#include "app/accounts/regiseter_model.h"
#include "app/accounts/sign_in_controller.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/user_model.h"
#include "app/ui/alert.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/toast.h"
#include "platform/base/bundle.h"
#include "platform/base/log.h"
#include "platform/ui/animation.h"

namespace {

constexpr char kLogTag[] = "accounts";

}  // namespace

// The new member is filled and checked on the side, so a refused answer leaves the current session
// as it was. An answer that is not an object is refused without a log line.
bool VLAccountSession::signIn(const base::Json& result) {
  if (!result.is_object()) return false;
  auto member = std::make_shared<VLUserModel>();
  member->setValuesForKeys(result);
  if (member->userId.empty() || member->token.empty()) {
    base::log_warning(kLogTag, "a sign-in answer without a member id or token was refused");
    return false;
  }
  // The member has to be installed first: achiver takes no argument and so works from the shared
  // session.
  VLUserModel::resetModel(member);
  VLUserModel::achiver();
  return true;
}

void VLAccountSession::showTabBar() {
  if (auto window = VLFirstWindow())
    window->setRootViewController(std::make_shared<VLTabBarController>());
}

// Does nothing without a window or when its root is not a view controller. The walk up the
// presented screens stops beneath one that is being dismissed, because an alert shown on that one
// would leave with it.
void VLNeedLogin() {
  auto window = VLFirstWindow();
  auto top = window ? std::dynamic_pointer_cast<ui::ViewController>(window->rootViewController())
                    : nullptr;
  if (!top) return;
  // The root cannot present while it already presents something (a sheet, a picker, an
  // alert); the alert must show all the same.
  while (top->presentedViewController() && !top->presentedViewController()->isBeingDismissed())
    top = top->presentedViewController();
  // The alert's handler does not keep the window alive; if the window is gone when "OK" is tapped,
  // nothing happens.
  std::weak_ptr<ui::Window> weak = window;
  vl_alert(*top, "Password reset successfully",
           "For account security, please re-log in with your new password", {"OK"},
           {[weak](ui::AlertAction&) {
             if (auto w = weak.lock())
               w->setRootViewController(
                   VLNavigationController::build(std::make_shared<VLSignInController>()));
           }});
}

std::shared_ptr<ui::Image> VLBundlePicture(const std::string& name) {
  const base::Bundle& bundle = base::Bundle::main();
  auto path = bundle.path("images/" + name + "@2x", "png");
  if (!path) path = bundle.path("images/" + name, "png");
  if (!path) path = bundle.path(name, "png");
  return path ? ui::Image::fromFile(path->string()) : nullptr;
}

std::shared_ptr<ui::Image> VLScreenPicture(const std::string& name) {
  return VLBundlePicture(VLIsNotched() ? name + "X" : name);
}

std::shared_ptr<VLTextField> VLAccountField(const std::string& place, ui::KeyboardType keyboard,
                                            bool secure) {
  auto field = VLTextField::font(14, ui::FontWeight::Medium, place);
  field->traits().keyboardType = keyboard;
  field->traits().secureTextEntry = secure;
  if (secure) field->forbid = kVLForbidPaste | kVLForbidSelect | kVLForbidSelectAll;
  field->setBackgroundColor(ui::Color::white());
  field->layer().setCornerRadius(VLScaled(20));
  field->has_edge = true;
  return field;
}

void VLSwitchBlocks(ui::View& screen, ui::View& email_block, ui::View& phone_block,
                    VLButton& style_butn) {
  auto flip = ui::Transition::make("oglFlip", "fromLeft");
  flip->duration = 0.5;
  screen.layer().addAnimation(*flip, "tran");
  // The mode is read before it is flipped at the end. If the button is selected (e-mail mode), the
  // phone block comes forward, the e-mail block hides and the button ends up unselected.
  const bool email_mode = style_butn.isSelected();
  ui::View& front = email_mode ? phone_block : email_block;
  ui::View& back = email_mode ? email_block : phone_block;
  // Each block is reordered within its own parent, so this works both on the screen's view and
  // after VLAccountPage has moved the blocks into the page.
  if (auto holder = front.superview()) holder->bringSubviewToFront(&front);
  if (auto holder = back.superview()) holder->sendSubviewToBack(&back);
  front.setHidden(false);
  back.setHidden(true);
  style_butn.setSelected(!email_mode);
}

std::shared_ptr<ui::ScrollView> VLAccountPage(VLViewController& screen,
                                              const ui::View& background) {
  ui::View& v = *screen.view();
  const double bar = VLNavigationHeight();
  auto page =
      ui::make<ui::ScrollView>(ui::Rect{0, bar, v.bounds().width(), v.bounds().height() - bar});
  page->setBackgroundColor(ui::Color::clear());
  page->setShowsVerticalScrollIndicator(false);
  page->setShowsHorizontalScrollIndicator(false);
  // The content is exactly as large as the page, so there is nothing to scroll until the keyboard
  // shortens the page.
  page->setContentSize(page->bounds().size);
  // Iterates over a copy, because removing a view changes the screen's own list during the loop.
  const std::vector<std::shared_ptr<ui::View>> views = v.subviews();
  for (const auto& sub : views) {
    if (sub.get() == &background || sub == screen.navi_bar) continue;
    sub->removeFromSuperview();
    // The page starts at the bar's bottom, so positions shift up by the bar's height. With a bar
    // of 64, a view at y 100 goes to 36 in the page and still appears at 100.
    sub->setFrame(sub->frame().offsetBy(0, -bar));
    page->addSubview(sub);
  }
  v.insertSubviewAbove(page, &background);
  return page;
}

void VLAccountPageKeyboardAppear(ui::ScrollView& page, const ui::View& button,
                                 const base::Notification& noti) {
  vl_keyboardAppear(page, button, noti, VLScaled(10));
}

void VLAccountPageKeyboardDisappear(ui::ScrollView& page, const base::Notification& noti) {
  auto screen = page.superview();
  if (!screen) return;
  // The resting frame is worked out again from the parent's present size. It must match the frame
  // VLAccountPage gives the page, or the form would jump after the first use of the keyboard.
  const double bar = VLNavigationHeight();
  vl_keyboardDisappear(page, {0, bar, screen->bounds().width(), screen->bounds().height() - bar},
                       noti);
}
