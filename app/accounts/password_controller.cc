/*
 * Builds a form of three secure password rows and turns a tap on "Submit" into one PUT request.
 * clickSubmit() reads the rows and stops at the first rule that fails; sendRequest() runs only
 * when none does, and reads the rows again for its parameters. A reply that accepts the change
 * drops the stored user and then asks for a new sign-in, while an error leaves the form as it is
 * and shows the error's text. The two keyboard handlers move the view for the row being edited and
 * put it back afterwards.
 */
#include "app/accounts/password_controller.h"

#include "app/accounts/account_session.h"
#include "app/accounts/reset_controller.h"
#include "app/foundation/request.h"
#include "app/foundation/screen_metrics.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "app/foundation/validation.h"
#include "app/foundation/vl_color.h"
#include "app/ui/alert.h"
#include "app/ui/toast.h"
#include "platform/ui/navigation_controller.h"

VLPasswordView::VLPasswordView(const std::string& title, const std::string& place,
                               const ui::Rect& frame)
    : ui::View(frame), title_(title), place_(place) {}

// The constructor only keeps the two strings; the label and the field are made here, so title_wrte
// and input_txtfd are null until this has run.
void VLPasswordView::didBecomeShared() {
  ui::View::didBecomeShared();
  const double w = bounds().width(), h = bounds().height();
  title_wrte = VLLable::font(15, ui::FontWeight::Medium, ui::Color::white(), title_);
  title_wrte->setFrame({VLScaled(5), 0, 300, VLScaled(20)});
  addSubview(title_wrte);
  input_txtfd = VLTextField::font(13, ui::FontWeight::Medium, place_);
  input_txtfd->traits().keyboardType = ui::KeyboardType::AsciiCapable;
  input_txtfd->traits().secureTextEntry = true;
  input_txtfd->setBackgroundColor(VLColorRGB(0x262B5B));
  input_txtfd->setTextColor(VLColorRGB(0x8C8C8C));
  input_txtfd->has_edge = true;
  // The field takes what the 25-unit title strip leaves. The frame has to be set before the corner
  // radius, which is read from it: at a scale of 1, a row 67 high gives a field 42 high and a
  // radius of 21, which makes round ends.
  input_txtfd->setFrame({0, VLScaled(25), w, h - VLScaled(25)});
  input_txtfd->layer().setCornerRadius(input_txtfd->frame().height() / 2);
  addSubview(input_txtfd);
}

void VLPasswordController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Password");
  vl_keyboard_noti = true;
  auto self = std::static_pointer_cast<VLPasswordController>(this->self());
  ui::View& v = *view();
  const ui::Rect first = VLScaledFrame(true, 26, 80, 323, 67);
  original_vieu = ui::make<VLPasswordView>("Original Password", "enter password", first);
  v.addSubview(original_vieu);
  // Takes the rectangle by value, so `first` stays unchanged and both offsets count from the first
  // row. The 110 step leaves 43 units under a 67-unit row, room for the 30-unit "Forgot password?"
  // button; the next row follows 80 units later, with a gap of 13.
  const auto lower = [](ui::Rect r, double by) {
    r.origin.y += VLScaled(by);
    return r;
  };
  currently_vieu = ui::make<VLPasswordView>("New Password", "Please enter a new password",
                                            lower(first, 110));
  v.addSubview(currently_vieu);
  recurrently_vieu = ui::make<VLPasswordView>(
      "Confirm New Password", "Please confirm new password", lower(first, 190));
  v.addSubview(recurrently_vieu);
  forget_butn = VLButton::font(10, ui::FontWeight::Medium, "Forgot password?", VLColorRGB(0xFF7281));
  forget_butn->titleLabel()->setAdjustsFontSizeToFitWidth(true);
  forget_butn->setContentHorizontalAlignment(ui::ContentHorizontalAlignment::Right);
  // The top edge comes from the first row's frame, so original_vieu must exist by now.
  forget_butn->setFrame(
      {VLScaled(245), original_vieu->frame().maxY(), VLScaled(95), VLScaled(30)});
  v.addSubview(forget_butn);
  submit_butn =
      VLButton::font<VLGradientButton>(18, ui::FontWeight::Medium, "Submit", ui::Color::white());
  submit_butn->layer().setCornerRadius(VLScaled(25));
  h_from(submit_butn->gradient(), VLColorRGB(0xFF7282), VLColorRGB(0xFFB14E));
  submit_butn->setFrame(VLScaledHeightFrame(true, 44, 442, 286, 50));
  v.addSubview(submit_butn);
  forget_butn->addTarget(self, &VLPasswordController::clickForget, ui::kTouchUpInside);
  submit_butn->addTarget(self, &VLPasswordController::clickSubmit, ui::kTouchUpInside);
}

void VLPasswordController::clickForget() {
  if (auto nav = navigationController())
    nav->pushViewController(std::make_shared<VLResetController>(), true);
}

void VLPasswordController::clickSubmit() {
  const std::string current = original_vieu->input_txtfd->text();
  const std::string password = currently_vieu->input_txtfd->text();
  const std::string again = recurrently_vieu->input_txtfd->text();
  const VLAlgorithm& check = VLAlgorithm::shared();
  // The chain yields the first refusal only, so its order decides which message shows. A new
  // password that fails passwordCorrect is reported as such even when the confirmation differs
  // too, and null means that every check passed.
  const char* refusal =
      current.empty()                 ? "Please enter original password"
      : !check.passwordCorrect(current) ? "Original Password should be 6 - 20 characters long & no space"
      : password.empty()                ? "Please enter new password"
      : !check.passwordCorrect(password)
          ? "New Password should be 6 - 20 characters long & no space"
      : again != password ? "Passwords don’t match"
                          : nullptr;
  if (refusal) {
    vl_showText(*this, refusal);
    return;
  }
  sendRequest();
}

// Does no checking of its own, so it relies on clickSubmit() having accepted the same fields just
// before.
void VLPasswordController::sendRequest() {
  base::ParamMap param;
  param.set("password", original_vieu->input_txtfd->text());
  param.set("newPassword", currently_vieu->input_txtfd->text());
  vl_showRequestView(*this);
  // The error and clean-up closures hold the screen weakly: a pending request does not keep a
  // closed screen alive, and they do nothing once it is gone.
  auto weak =
      std::weak_ptr<VLPasswordController>(std::static_pointer_cast<VLPasswordController>(self()));
  VLRequest::shared().putB(
      VLURL::modifyPassword(), param,
      [](const base::Json&) {
        // This closure captures nothing, so the session ends even if the member has left the
        // screen before the reply. The user is cleared before the sign-in is asked for.
        VLUserModel::clear();
        VLPasswordController::needLogin();
      },
      [weak](const base::Error& error) {
        if (auto self = weak.lock()) vl_showText(*self, error.domain);
      },
      [weak] {
        if (auto self = weak.lock()) vl_removeRequestView(*self);
      });
}

void VLPasswordController::needLogin() { VLNeedLogin(); }

void VLPasswordController::keyboardAppear(const base::Notification& noti) {
  // Only the row whose field has the focus matters, and at most one has it, so the loop ends at
  // the first match. The whole row is handed over, title included, not just the field.
  for (const auto& row : {recurrently_vieu, currently_vieu, original_vieu}) {
    if (row->input_txtfd->isFirstResponder()) {
      vl_keyboardAppear(*view(), *row, noti, 0);
      return;
    }
  }
}

void VLPasswordController::keyboardDisappear(const base::Notification& noti) {
  vl_keyboardDisappear(*view(), view()->bounds(), noti);
}
