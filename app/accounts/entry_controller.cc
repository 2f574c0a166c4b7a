#include "app/accounts/entry_controller.h"

#include "app/accounts/account_session.h"
#include "app/accounts/sign_in_controller.h"
#include "app/accounts/sign_up_controller.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/vl_color.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"

namespace {

std::shared_ptr<VLThrottleButton> entry_button(const std::string& title, uint32_t rgb) {
  auto b = VLButton::font<VLThrottleButton>(16, ui::FontWeight::Medium, title, ui::Color::white(),
                                            VLColorRGBA(rgb, 0.7));
  b->layer().setCornerRadius(VLScaled(22));
  return b;
}

}  // namespace

void VLEntryController::viewDidLoad() {
  VLViewController::viewDidLoad();
  navi_bar->setHidden(true);
  setOverrideUserInterfaceStyle(ui::InterfaceStyle::Light);
  iv = ui::make<ui::ImageView>(view()->bounds());
  iv->setContentMode(ui::ContentMode::ScaleAspectFill);
  view()->addSubview(iv);
  logo_imgV = ui::make<ui::ImageView>(VLScaledHeightFrame(false, 147, 65, 80, 80));
  logo_imgV->setImage(ui::Image::named("logo"));
  logo_imgV->setContentMode(ui::ContentMode::ScaleAspectFit);
  view()->addSubview(logo_imgV);
  up_butn = entry_button("Create an Account", 0x4F52C8);
  up_butn->setFrame(VLScaledHeightFrame(false, 67, 386, 250, 44));
  view()->addSubview(up_butn);
  in_butn = entry_button("Sign In", 0x989898);
  ui::Rect below = up_butn->frame();
  below.origin.y += VLScaled(75);
  in_butn->setFrame(below);
  view()->addSubview(in_butn);
  auto self = std::static_pointer_cast<VLEntryController>(this->self());
  up_butn->addTarget(self, &VLEntryController::clickSignUp, ui::kTouchUpInside);
  in_butn->addTarget(self, &VLEntryController::clickSignIn, ui::kTouchUpInside);
  iv->setImage(VLScreenPicture("entry"));
}

void VLEntryController::clickSignUp() {
  if (auto nav = navigationController())
    nav->pushViewController(std::make_shared<VLSignUpController>(), true);
}

void VLEntryController::clickSignIn() {
  if (auto nav = navigationController())
    nav->pushViewController(std::make_shared<VLSignInController>(), true);
}
