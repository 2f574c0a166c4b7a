/*
 * Builds the password reset screen and turns what is typed there into one reset request. Two forms
 * share a frame; each has a step row that asks for the code above three rows laid out by a common
 * base class. "Done" reads the selected state of style_butn to pick the form, the checks stop at
 * the first refusal, and sendRequest takes the finished parameters. The country list stays in
 * country_vieu from opening until its closing callback. The fields are made in didBecomeShared, so
 * viewDidLoad must make the forms before it attaches targets to their buttons.
 */
#include "app/accounts/reset_controller.h"

#include "app/accounts/account_session.h"
#include "app/accounts/regiseter_model.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/validation.h"
#include "app/foundation/vl_color.h"
#include "app/ui/alert.h"
#include "app/ui/toast.h"
#include "platform/base/utf16.h"

namespace {

// Answers with the whole row instead of the field, so the keyboard handler gets the title and the
// field as one piece. A null field counts as not being edited.
std::shared_ptr<ui::View> editing_row(const std::shared_ptr<ui::View>& row,
                                      const std::shared_ptr<VLTextField>& field) {
  return field && field->isFirstResponder() ? row : nullptr;
}

}  // namespace

// Keeps the texts for didBecomeShared; until that has run, title_wrte and input_txtfd are null.
VLResetSub::VLResetSub(const std::string& title, const std::string& place, const ui::Rect& frame)
    : ui::View(frame), title_(title), place_(place) {}

void VLResetSub::didBecomeShared() {
  ui::View::didBecomeShared();
  const double w = bounds().width();
  title_wrte = VLLable::font(17, ui::FontWeight::Medium, ui::Color::white(), title_);
  title_wrte->setFrame({0, 0, w, VLScaled(24)});
  addSubview(title_wrte);
  input_txtfd = VLTextField::font(13, ui::FontWeight::Medium, place_);
  input_txtfd->setBackgroundColor(ui::Color::white());
  input_txtfd->layer().setCornerRadius(VLScaled(20));
  input_txtfd->forbid = kVLForbidPaste | kVLForbidSelect | kVLForbidSelectAll;
  input_txtfd->has_edge = true;
  input_txtfd->setFrame({0, VLScaled(32), w, VLScaled(40)});
  addSubview(input_txtfd);
}

// Lays out the three common rows from 100 down and leaves the top free, because the subclasses put
// their 72-high step row at 0. The last row ends at 300 + 72 = 372 before scaling, just inside the
// 375 that the controller gives the form.
void VLResetView::didBecomeShared() {
  ui::View::didBecomeShared();
  setBackgroundColor(VLColorRGB(0x161934));
  const double w = bounds().width();
  // Sets the keyboard traits right after ui::make, which works because the row's field already
  // exists by then.
  auto row = [&](const char* title, const char* place, double y, ui::KeyboardType keyboard,
                 bool secure) {
    auto sub = ui::make<VLResetSub>(title, place, ui::Rect{0, VLScaled(y), w, VLScaled(72)});
    sub->input_txtfd->traits().keyboardType = keyboard;
    sub->input_txtfd->traits().secureTextEntry = secure;
    addSubview(sub);
    return sub;
  };
  verifyCode_vieu =
      row("Verification code", "Verification code", 100, ui::KeyboardType::NumberPad, false);
  currently_vieu = row("New Password", "Please enter a new password", 200,
                       ui::KeyboardType::AsciiCapable, true);
  recurrently_vieu = row("Confirm the new password", "Please confirm the new password", 300,
                         ui::KeyboardType::AsciiCapable, true);
}

// Asks the rows from top to bottom and stops at the first one being edited. The rows are used
// without a null check, so didBecomeShared must have run.
std::shared_ptr<ui::View> VLResetView::responseView() const {
  for (const auto& row : {verifyCode_vieu, currently_vieu, recurrently_vieu})
    if (auto r = editing_row(row, row->input_txtfd)) return r;
  return nullptr;
}

void VLResetEmailView::didBecomeShared() {
  VLResetView::didBecomeShared();
  email_vieu = ui::make<VLResetEmailSub>(ui::Rect{0, 0, bounds().width(), VLScaled(72)});
  addSubview(email_vieu);
}

// The base class doesn't know the step row, so its field is tested here before the three common
// ones.
std::shared_ptr<ui::View> VLResetEmailView::responseView() const {
  if (auto r = editing_row(email_vieu, email_vieu->input_txtfd)) return r;
  return VLResetView::responseView();
}

void VLResetPhoneView::didBecomeShared() {
  VLResetView::didBecomeShared();
  mobi_vieu = ui::make<VLResetPhoneSub>(ui::Rect{0, 0, bounds().width(), VLScaled(72)});
  addSubview(mobi_vieu);
}

// The step row wraps a phone view, so the field to test lies one level deeper than in the e-mail
// form.
std::shared_ptr<ui::View> VLResetPhoneView::responseView() const {
  if (auto r = editing_row(mobi_vieu, mobi_vieu->mobi_vieu->phone_txtfd)) return r;
  return VLResetView::responseView();
}

void VLResetController::viewDidLoad() {
  VLViewController::viewDidLoad();
  vl_keyboard_noti = true;
  setTitle("Reset Password");
  setOverrideUserInterfaceStyle(ui::InterfaceStyle::Light);
  auto self = std::static_pointer_cast<VLResetController>(this->self());
  ui::View& v = *view();
  const ui::Rect forms = VLScaledHeightFrame(true, 40, 100, 295, 375);
  mobi_vieu = ui::make<VLResetPhoneView>(forms);
  v.addSubview(mobi_vieu);
  // Added after the phone form with the same frame, so the e-mail form lies on top at the start.
  // This matches style_butn, which is selected below.
  email_vieu = ui::make<VLResetEmailView>(forms);
  v.addSubview(email_vieu);
  done_butn = VLButton::font<VLThrottleButton>(16, ui::FontWeight::Semibold, "Done",
                                               ui::Color::white(), VLColorRGB(0x8C64F0));
  done_butn->layer().setCornerRadius(VLScaled(20));
  done_butn->setFrame(VLScaledHeightFrame(true, 62, 530, 250, 40));
  v.addSubview(done_butn);
  style_butn = VLButton::font(14, ui::FontWeight::Medium, "Reset password by email",
                              VLColorRGB(0x68699D));
  // The title names the way to switch to, not the one in use: while the e-mail form shows, the
  // button is selected and offers the phone.
  style_butn->setTitle("Reset password by phone#", ui::kStateSelected);
  style_butn->titleLabel()->setAdjustsFontSizeToFitWidth(true);
  style_butn->setSelected(true);
  style_butn->setFrame(VLScaledHeightFrame(true, 90, 605, 195, 40));
  v.addSubview(style_butn);

  // The chain goes from the phone form to its step row to the phone view, which owns the
  // calling-code button.
  mobi_vieu->mobi_vieu->mobi_vieu->area_butn->addTarget(self, &VLResetController::selectArea,
                                                        ui::kTouchUpInside);
  done_butn->addTarget(self, &VLResetController::clickDone, ui::kTouchUpInside);
  style_butn->addTarget(self, &VLResetController::clickStyle, ui::kTouchUpInside);
}

void VLResetController::clickStyle() {
  VLSwitchBlocks(*view(), *email_vieu, *mobi_vieu, *style_butn);
}

// Relies on style_butn being selected exactly while the e-mail form shows; if the two got out of
// step, the hidden form would be checked and sent.
void VLResetController::clickDone() {
  if (style_butn->isSelected()) {
    checkEmail();
  } else {
    checkPhone();
  }
}

// The address is checked before the common rows, so the refusal shown belongs to the topmost
// faulty row. The text is read once, and the same string is checked and sent.
void VLResetController::checkEmail() {
  const std::string email = email_vieu->email_vieu->input_txtfd->text();
  if (email.empty()) {
    vl_showText(*this, "Please enter your email address");
    return;
  }
  if (!VLAlgorithm::shared().emailCorrect(email)) {
    vl_showText(*this, "Invalid email address");
    return;
  }
  // judgeResetView has already shown its refusal, so there is nothing more to tell the user here.
  if (!judgeResetView(*email_vieu)) return;
  base::ParamMap param;
  param.set("newPassword", email_vieu->currently_vieu->input_txtfd->text());
  param.set("verifyCode", email_vieu->verifyCode_vieu->input_txtfd->text());
  param.set("type", kResetByEmail);
  param.set("email", email);
  sendRequest(param);
}

// Of the number itself, just its being empty is refused here. The calling code comes from the same
// step row as the number, so the two belong together.
void VLResetController::checkPhone() {
  const VLResetPhoneSub& step = *mobi_vieu->mobi_vieu;
  const std::string phone = step.mobi_vieu->phone_txtfd->text();
  if (phone.empty()) {
    vl_showText(*this, "Please enter phone number");
    return;
  }
  if (!judgeResetView(*mobi_vieu)) return;
  base::ParamMap param;
  param.set("newPassword", mobi_vieu->currently_vieu->input_txtfd->text());
  param.set("verifyCode", mobi_vieu->verifyCode_vieu->input_txtfd->text());
  param.set("type", kResetByPhone);
  // step.area is a position in the country list, not a calling code, so it has to be looked up:
  // the entry shown as "+44 United Kingdom" is sent as "44".
  param.set("areaCode", VLFlagAt(step.area).area);
  param.set("phoneNum", phone);
  sendRequest(param);
}

// The conditions form one chain, so the order decides which message wins. The password's own form
// is judged before the comparison: a password that is too short gets the length message even if
// both rows agree, and "Passwords don’t match" appears just for an acceptable new password.
bool VLResetController::judgeResetView(const VLResetView& form) {
  const std::string code = form.verifyCode_vieu->input_txtfd->text();
  const std::string password = form.currently_vieu->input_txtfd->text();
  const std::string again = form.recurrently_vieu->input_txtfd->text();
  // The code is measured in UTF-16 units, not bytes: "123" gives 3 and is refused, "1234" gives 4
  // and passes. An empty code gives 0 and is refused by the same test.
  const char* refusal =
      base::utf16_length(code) != 4 ? "Verification code is invalid"
      : password.empty()            ? "New password is required"
      : !VLAlgorithm::shared().passwordCorrect(password)
          ? "New Password should be 6 - 20 characters long & no space"
      : again != password ? "Passwords don’t match"
                          : nullptr;
  if (refusal) vl_showText(*this, refusal);
  return refusal == nullptr;
}

// The callbacks hold the controller weakly, so a pending request doesn't keep a closed screen
// alive, and the toast and the indicator are skipped once it is gone.
void VLResetController::sendRequest(const base::ParamMap& param) {
  vl_showRequestView(*this);
  auto weak = std::weak_ptr<VLResetController>(std::static_pointer_cast<VLResetController>(self()));
  VLRequest::shared().putB(
      VLURL::resetPassword(), param,
      [](const base::Json&) {
        // Neither call needs the controller, so the old session ends and the alert appears even if
        // the screen was left while waiting. The session is cleared first, before the alert leads
        // to sign-in.
        VLUserModel::clear();
        VLResetController::needLogin();
      },
      [weak](const base::Error& error) {
        if (auto self = weak.lock()) vl_showText(*self, error.domain);
      },
      [weak] {
        if (auto self = weak.lock()) vl_removeRequestView(*self);
      });
}

void VLResetController::needLogin() { VLNeedLogin(); }

// A non-null country_vieu means a list is already up, so a second tap is ignored. The row's
// current index is passed along as the starting choice.
void VLResetController::selectArea() {
  if (country_vieu) return;
  country_vieu = VLOpenCountryView(std::static_pointer_cast<VLResetController>(self()), *view(),
                                   mobi_vieu->mobi_vieu->area, &VLResetController::sureCountryView,
                                   &VLResetController::clearCountryView);
}

// The index must be read before the list is closed, as closing lets go of country_vieu.
void VLResetController::sureCountryView() {
  if (!country_vieu) return;
  mobi_vieu->mobi_vieu->setArea(country_vieu->selectIndex);
  clearCountryView();
}

// Serves both cancelling and the end of a confirmed choice. country_vieu is reset in the callback,
// so until then selectArea refuses to open another list.
void VLResetController::clearCountryView() {
  auto weak = std::weak_ptr<VLResetController>(std::static_pointer_cast<VLResetController>(self()));
  VLCloseCountryView(country_vieu, [weak] {
    if (auto self = weak.lock()) self->country_vieu.reset();
  });
}

// One field at most has the focus, so asking the phone form first changes nothing. If no row of
// either form is being edited, the view stays where it is.
void VLResetController::keyboardAppear(const base::Notification& noti) {
  auto row = mobi_vieu->responseView();
  if (!row) row = email_vieu->responseView();
  if (row) vl_keyboardAppear(*view(), *row, noti, 0);
}

void VLResetController::keyboardDisappear(const base::Notification& noti) {
  vl_keyboardDisappear(*view(), view()->bounds(), noti);
}
