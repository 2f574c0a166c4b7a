#include "app/accounts/logoff_controller.h"

#include "app/accounts/entry_controller.h"
#include "app/accounts/reset_controller.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/validation.h"
#include "app/foundation/vl_color.h"
#include "app/ui/alert.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/toast.h"
#include "platform/ui/image.h"

namespace {

std::shared_ptr<VLLable> fitted(double size, const ui::Color& color, const std::string& text) {
  auto label = VLLable::font(size, ui::FontWeight::Medium, color, text);
  label->setAdjustsFontSizeToFitWidth(true);
  return label;
}

}  // namespace

void VLLogoffController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Remove Account");
  auto self = std::static_pointer_cast<VLLogoffController>(this->self());
  ui::View& v = *view();
  clouds_vieu = ui::make<ui::ImageView>(VLScaledFrame(true, 137, 76, 100, 82));
  clouds_vieu->setImage(ui::Image::named("cloud"));
  clouds_vieu->setContentMode(ui::ContentMode::ScaleAspectFit);
  v.addSubview(clouds_vieu);
  auto privacy = fitted(12, VLColorRGB(0xEBEBF5),
                        "Your privacy is important to us. Please enter your password to proceed");
  privacy->setNumberOfLines(2);
  privacy->setFrame(VLScaledFrame(true, 12, 191, 351, 30));
  v.addSubview(privacy);
  auto box = ui::make<ui::View>(ui::Rect{VLScaled(12), privacy->frame().origin.y + VLScaled(36),
                                         VLScaled(351), VLScaled(45)});
  box->setBackgroundColor(VLColorRGB(0x262B5B));
  box->layer().setCornerRadius(VLScaled(5));
  box->setClipsToBounds(true);
  v.addSubview(box);
  auto caption = fitted(15, ui::Color::white(), "Password:");
  caption->setFrame(VLScaledFrame(false, 12, 0, 86, 45));
  box->addSubview(caption);
  password_txtfd = VLTextField::font(15, ui::FontWeight::Medium, "enter the password");
  password_txtfd->traits().keyboardType = ui::KeyboardType::AsciiCapable;
  password_txtfd->traits().secureTextEntry = true;
  password_txtfd->setTextColor(ui::Color::white());
  password_txtfd->setFrame({VLScaled(98), 0, box->bounds().width() - VLScaled(108), VLScaled(45)});
  box->addSubview(password_txtfd);
  auto warning = fitted(11, VLColorRGB(0xFF6470), "ATT: This action is irreversible!");
  warning->setFrame({VLScaled(12), box->frame().maxY() + VLScaled(5), VLScaled(180), VLScaled(15)});
  v.addSubview(warning);
  forget_butn = VLButton::font(11, ui::FontWeight::Medium, "Forgot password?", VLColorRGB(0xFF6470));
  forget_butn->titleLabel()->setAdjustsFontSizeToFitWidth(true);
  forget_butn->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Right);
  forget_butn->setContentVerticalAlignment(ui::ContentVerticalAlignment::Top);
  forget_butn->setFrame({VLScaled(255), warning->frame().origin.y, VLScaled(108), VLScaled(40)});
  v.addSubview(forget_butn);
  remove_butn = VLButton::font(17, ui::FontWeight::Medium, "Remove", ui::Color::white(),
                               VLColorRGB(0xCACACA));
  remove_butn->layer().setCornerRadius(VLScaled(22));
  remove_butn->setFrame(VLScaledHeightFrame(true, 52, 420, 270, 44));
  v.addSubview(remove_butn);
  cancel_butn =
      VLButton::font<VLGradientButton>(17, ui::FontWeight::Medium, "Cancel", ui::Color::white());
  cancel_butn->layer().setCornerRadius(VLScaled(22));
  h_from(cancel_butn->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  cancel_butn->setFrame(VLScaledHeightFrame(true, 52, 490, 270, 44));
  v.addSubview(cancel_butn);
  remove_butn->addTarget(self, &VLLogoffController::clickRemove, ui::kTouchUpInside);
  forget_butn->addTarget(self, &VLLogoffController::clickForget, ui::kTouchUpInside);
  cancel_butn->addTarget(std::static_pointer_cast<VLViewController>(self), &VLViewController::gotoback,
                         ui::kTouchUpInside);
}

void VLLogoffController::clickForget() {
  if (auto nav = navigationController())
    nav->pushViewController(std::make_shared<VLResetController>(), true);
}

void VLLogoffController::clickRemove() {
  const std::string password = password_txtfd->text();
  if (password.empty()) {
    vl_showText(*this, "password needed");
    return;
  }
  if (!VLAlgorithm::shared().passwordCorrect(password)) {
    vl_showText(*this, "password incorrect");
    return;
  }
  vl_showRequestView(*this);
  base::ParamMap param;
  param.set("password", password);
  auto weak =
      std::weak_ptr<VLLogoffController>(std::static_pointer_cast<VLLogoffController>(self()));
  VLRequest::shared().delB(
      VLURL::logoff(), param,
      [](const base::Json&) {
        if (auto window = VLFirstWindow()) {
          window->setRootViewController(
              VLNavigationController::build(std::make_shared<VLEntryController>()));
          vl_showText(*window, "Account Deleted");
        }
        VLUserModel::clear();
      },
      [weak](const base::Error& error) {
        if (auto self = weak.lock()) vl_showText(*self, error.domain);
      },
      [weak] {
        if (auto self = weak.lock()) vl_removeRequestView(*self);
      });
}
