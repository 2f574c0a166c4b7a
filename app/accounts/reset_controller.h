// "Reset Password": a member who forgot the password proves the account's e-mail address or
// phone number with a code the server sends there and chooses a new password. Two complete
// forms, one visible at a time; "Done" checks the visible one and sends the reset. Success ends
// any session and, after the alert, leaves the sign-in screen as the only screen.
#pragma once

#include <memory>
#include <string>

#include "app/accounts/phone_view.h"
#include "app/accounts/reset_code_rows.h"
#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/view_controller.h"
#include "platform/base/param_map.h"

// One titled input row.
class VLResetSub : public ui::View {
 public:
  VLResetSub(const std::string& title, const std::string& place, const ui::Rect& frame);
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLTextField> input_txtfd;

 protected:
  void didBecomeShared() override;

 private:
  std::string title_, place_;
};

// A form: the code, new-password and confirmation rows.
class VLResetView : public ui::View {
 public:
  using ui::View::View;
  std::shared_ptr<VLResetSub> verifyCode_vieu;
  std::shared_ptr<VLResetSub> currently_vieu;
  std::shared_ptr<VLResetSub> recurrently_vieu;
  // The row whose field is being edited, or none.
  virtual std::shared_ptr<ui::View> responseView() const;

 protected:
  void didBecomeShared() override;
};

class VLResetEmailView : public VLResetView {
 public:
  using VLResetView::VLResetView;
  std::shared_ptr<VLResetEmailSub> email_vieu;
  std::shared_ptr<ui::View> responseView() const override;

 protected:
  void didBecomeShared() override;
};

class VLResetPhoneView : public VLResetView {
 public:
  using VLResetView::VLResetView;
  std::shared_ptr<VLResetPhoneSub> mobi_vieu;
  std::shared_ptr<ui::View> responseView() const override;

 protected:
  void didBecomeShared() override;
};

class VLResetController : public VLViewController {
 public:
  static constexpr int64_t kResetByPhone = 1;
  static constexpr int64_t kResetByEmail = 2;

  std::shared_ptr<VLResetPhoneView> mobi_vieu;
  std::shared_ptr<VLResetEmailView> email_vieu;
  std::shared_ptr<VLThrottleButton> done_butn;
  // Selected exactly while the e-mail form is shown.
  std::shared_ptr<VLButton> style_butn;
  std::shared_ptr<VLCountryView> country_vieu;

  void viewDidLoad() override;
  void clickStyle();
  void clickDone();
  void checkEmail();
  void checkPhone();
  // Validates the form's code, new-password and confirmation rows; shows the first refusal.
  bool judgeResetView(const VLResetView& form);
  void sendRequest(const base::ParamMap& param);
  void selectArea();
  void sureCountryView();
  void clearCountryView();
  void keyboardAppear(const base::Notification& noti) override;
  void keyboardDisappear(const base::Notification& noti) override;
  const char* className() const override { return "VLResetController"; }

  // The alert after a new password: its "OK" makes a new sign-in screen the only screen.
  static void needLogin();
};
