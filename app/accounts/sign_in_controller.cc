/*
 * Runs the sign-in screen: two blocks of fields, one shown at a time, feed one login request.
 * "Sign In" picks the block from the selected state of style_butn, the first refusal is shown as a
 * toast, and otherwise the parameters go through sendRequest to the static signIn, which needs no
 * screen and can be called without one. The chosen country lives in select_flag and is copied to
 * the calling-code button whenever it changes. viewDidLoad must finish before the keyboard
 * handlers run, since it creates the scroll view they use.
 */
#include "app/accounts/sign_in_controller.h"

#include <cstdlib>

#include "app/accounts/account_session.h"
#include "app/accounts/credential_checks.h"
#include "app/accounts/regiseter_model.h"
#include "app/accounts/reset_controller.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_color.h"
#include "app/ui/alert.h"
#include "app/ui/toast.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"

namespace {

// Sent as loginType, these tell the server which account fields to expect: phoneNum with areaCode
// for the first, email for the second.
constexpr int64_t kLoginByPhone = 1;
constexpr int64_t kLoginByEmail = 2;

std::shared_ptr<VLButton> plain_button(const std::string& title, double size) {
  auto b = VLButton::font(size, ui::FontWeight::Medium, title, VLColorRGB(0x4D4E77));
  b->titleLabel()->setAdjustsFontSizeToFitWidth(true);
  return b;
}

}  // namespace

// The password is placed from the bottom edge, leaving the top for the subclass's account field.
// In a block 104 high before scaling it starts at 64, which leaves 24 below an account field of
// 40.
void VLSignInView::didBecomeShared() {
  ui::View::didBecomeShared();
  password_txtfd = VLAccountField("Password", ui::KeyboardType::AsciiCapable, true);
  // Zero forbids none of the editing actions, so a password can be pasted here, unlike in the
  // fields of the reset form.
  password_txtfd->forbid = 0;
  password_txtfd->setFrame({0, bounds().height() - VLScaled(40), bounds().width(), VLScaled(40)});
  addSubview(password_txtfd);
}

void VLEmailSignInView::didBecomeShared() {
  VLSignInView::didBecomeShared();
  email_txtfd = VLAccountField("Email", ui::KeyboardType::EmailAddress, false);
  email_txtfd->setFrame({0, 0, bounds().width(), VLScaled(40)});
  addSubview(email_txtfd);
}

void VLPhoneSignInView::didBecomeShared() {
  VLSignInView::didBecomeShared();
  mobi_vieu = ui::make<VLPhoneView>(ui::Rect{0, 0, bounds().width(), VLScaled(40)});
  addSubview(mobi_vieu);
}

void VLSignInController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Sign In");
  vl_keyboard_noti = true;
  setOverrideUserInterfaceStyle(ui::InterfaceStyle::Light);
  auto self = std::static_pointer_cast<VLSignInController>(this->self());
  ui::View& v = *view();
  iv = ui::make<ui::ImageView>(v.bounds());
  iv->setContentMode(ui::ContentMode::ScaleAspectFill);
  v.addSubview(iv);
  mainpic_vieu = ui::make<ui::ImageView>(VLScaledHeightFrame(false, 152, 110, 72, 72));
  mainpic_vieu->setImage(ui::Image::named("logo"));
  mainpic_vieu->setContentMode(ui::ContentMode::ScaleToFill);
  v.addSubview(mainpic_vieu);
  const ui::Rect blocks = VLScaledHeightFrame(false, 62, 278, 250, 104);
  email_vieu = ui::make<VLEmailSignInView>(blocks);
  v.addSubview(email_vieu);
  mobi_vieu = ui::make<VLPhoneSignInView>(blocks);
  // Hidden to agree with style_butn, which starts out selected for the e-mail block.
  mobi_vieu->setHidden(true);
  v.insertSubview(mobi_vieu, 0);

  sign_butn = VLButton::font(16, ui::FontWeight::Semibold, "Sign In", ui::Color::white(),
                             VLColorRGB(0x8C64F0));
  sign_butn->layer().setCornerRadius(VLScaled(20));
  // The controls below hang together: "Sign In" is placed from the top of the blocks, the reset
  // button and the label from "Sign In", and "Contact us" from the label. Measured from that top
  // before scaling, they start at 180, 130, 290 and 335, so moving "Sign In" moves the rest too.
  sign_butn->setFrame({VLScaled(62), blocks.origin.y + VLScaled(180), VLScaled(250), VLScaled(40)});
  v.addSubview(sign_butn);
  forget_butn = plain_button("Retrieve Password？", 12);
  forget_butn->setFrame({VLScreenWidth() / 2 - VLScaled(80),
                         sign_butn->frame().origin.y - VLScaled(50), VLScaled(160), VLScaled(40)});
  v.addSubview(forget_butn);
  auto label = VLLable::font(14, ui::FontWeight::Medium, VLColorRGB(0x4D4E77), "Or sign in with");
  label->setTextAlignment(ui::TextAlignment::Right);
  label->setAdjustsFontSizeToFitWidth(true);
  label->setFrame(
      {VLScaled(10), sign_butn->frame().origin.y + VLScaled(110), VLScaled(230), VLScaled(20)});
  v.addSubview(label);
  style_butn = ui::make<VLButton>();
  style_butn->normal("signEmail", "signPhone");
  style_butn->setSelected(true);
  style_butn->setFrame(
      {VLScaled(250), label->frame().midY() - VLScaled(20), VLScaled(40), VLScaled(40)});
  v.addSubview(style_butn);
  contact_butn = plain_button("Contact us", 14);
  contact_butn->setFrame(
      {VLScaled(138), label->frame().origin.y + VLScaled(45), VLScaled(100), VLScaled(40)});
  v.addSubview(contact_butn);

  sign_butn->addTarget(self, &VLSignInController::clickSign, ui::kTouchUpInside);
  style_butn->addTarget(self, &VLSignInController::clickStyle, ui::kTouchUpInside);
  contact_butn->addTarget(self, &VLSignInController::clickContact, ui::kTouchUpInside);
  forget_butn->addTarget(self, &VLSignInController::clickForget, ui::kTouchUpInside);
  // Puts the starting country on the button, so that what is shown and what checkPhone sends agree
  // before anything is chosen.
  mobi_vieu->mobi_vieu->setArea(select_flag);
  mobi_vieu->mobi_vieu->area_butn->addTarget(self, &VLSignInController::clickFlag,
                                             ui::kTouchUpInside);
  // Called once the views and their targets are in place. The keyboard handlers use the result
  // without a null check.
  scorol_vieu = VLAccountPage(*this, *iv);
  iv->setImage(VLScreenPicture("bg"));
}

void VLSignInController::keyboardAppear(const base::Notification& noti) {
  // "Sign In" lies below both fields: above the keyboard, the field being edited shows as well.
  VLAccountPageKeyboardAppear(*scorol_vieu, *sign_butn, noti);
}

void VLSignInController::keyboardDisappear(const base::Notification& noti) {
  VLAccountPageKeyboardDisappear(*scorol_vieu, noti);
}

// Editing ends first, so the keyboard goes away whether the form is refused or sent.
void VLSignInController::clickSign() {
  view()->endEditing(true);
  if (style_butn->isSelected()) {
    checkEmail();
  } else {
    checkPhone();
  }
}

// The password is judged only after the address has passed, so an empty form asks for the address
// first.
void VLSignInController::checkEmail() {
  const std::string email = email_vieu->email_txtfd->text();
  const std::string password = email_vieu->password_txtfd->text();
  const char* refusal = VLEmailRefusal(email);
  if (!refusal) refusal = VLPasswordRefusal(password);
  if (refusal) {
    vl_showText(*this, refusal);
    return;
  }
  sendRequest(emailParam(email, password));
}

// Static, so that a sign-in without the form can build the same parameters and hand them to
// signIn.
base::ParamMap VLSignInController::emailParam(const std::string& email,
                                              const std::string& password) {
  base::ParamMap param;
  param.set("email", email);
  param.set("password", password);
  param.set("loginType", kLoginByEmail);
  return param;
}

void VLSignInController::checkPhone() {
  const std::string phone = mobi_vieu->mobi_vieu->phone_txtfd->text();
  const std::string password = mobi_vieu->password_txtfd->text();
  // VLPasswordRefusal runs only when there is a number; its null for an acceptable password then
  // means that the form may be sent.
  const char* refusal = phone.empty() ? "Please enter phone number" : VLPasswordRefusal(password);
  if (refusal) {
    vl_showText(*this, refusal);
    return;
  }
  base::ParamMap param;
  param.set("phoneNum", phone);
  param.set("password", password);
  // select_flag is a position in the country list; the lookup turns it into the code to send, such
  // as "44" for "+44 United Kingdom".
  param.set("areaCode", VLFlagAt(select_flag).area);
  param.set("loginType", kLoginByPhone);
  sendRequest(param);
}

// Wraps signIn for the form. The weak pointer matters on success as well: the new root may have
// released this controller by the time the indicator is to be removed.
void VLSignInController::sendRequest(const base::ParamMap& param) {
  vl_showRequestView(*this);
  auto weak =
      std::weak_ptr<VLSignInController>(std::static_pointer_cast<VLSignInController>(self()));
  signIn(
      param,
      [weak](const std::string& text) {
        if (auto self = weak.lock()) vl_showText(*self, text);
      },
      [weak] {
        if (auto self = weak.lock()) vl_removeRequestView(*self);
      });
}

// Both callbacks may be empty, as each is tested before its call. `refused` is copied because two
// handlers need it, while `done` has one user and is moved.
void VLSignInController::signIn(const base::ParamMap& param,
                                std::function<void(const std::string&)> refused,
                                std::function<void()> done) {
  VLRequest::shared().postB(
      VLURL::login(), param,
      [refused](const base::Json& result) {
        // An accepted request can still carry an answer that makes no session, for example one
        // without a token. The early return then leaves the sign-up data and the current screen as
        // they are.
        if (!VLAccountSession::signIn(result)) {
          if (refused) refused(kVLUnexpectedError);
          return;
        }
        // Reached once the session is in place, so the tab bar starts with a signed-in member.
        VLRegiseterModel::clear();
        VLAccountSession::showTabBar();
      },
      [refused](const base::Error& error) {
        if (refused) refused(error.domain);
      },
      [done = std::move(done)] {
        if (done) done();
      });
}

void VLSignInController::clickStyle() {
  VLSwitchBlocks(*view(), *email_vieu, *mobi_vieu, *style_butn);
}

// Makes a new reset screen for each tap, so nothing typed earlier comes back. Outside a navigation
// controller the tap does nothing.
void VLSignInController::clickForget() {
  if (auto nav = navigationController())
    nav->pushViewController(std::make_shared<VLResetController>(), true);
}

// A variable that is set but empty counts as not set and gives the default. The environment is
// read again at each call.
std::string VLSignInController::supportAddress() {
  const char* address = std::getenv(kSupportAddressEnvironment);
  return address && *address ? address : kDefaultSupportAddress;
}

void VLSignInController::clickContact() {
  VLManager::shared().openURL("mailto://" + supportAddress());
}

// Ignored while a list is open; otherwise the list starts at the country now in use.
void VLSignInController::clickFlag() {
  if (country_vieu) return;
  country_vieu = VLOpenCountryView(std::static_pointer_cast<VLSignInController>(self()), *view(),
                                   select_flag, &VLSignInController::sureCountryView,
                                   &VLSignInController::clearCountryView);
}

// select_flag changes here and nowhere else after the start, so cancelling keeps the old country.
// It is stored and shown together because checkPhone sends the stored index, not the button's
// text.
void VLSignInController::sureCountryView() {
  if (!country_vieu) return;
  select_flag = country_vieu->selectIndex;
  mobi_vieu->mobi_vieu->setArea(select_flag);
  clearCountryView();
}

// Closes the list without touching select_flag. The pointer is dropped in the callback, which is
// what lets clickFlag open the next list.
void VLSignInController::clearCountryView() {
  auto weak =
      std::weak_ptr<VLSignInController>(std::static_pointer_cast<VLSignInController>(self()));
  VLCloseCountryView(country_vieu, [weak] {
    if (auto self = weak.lock()) self->country_vieu.reset();
  });
}
