// "Password": a signed-in member changes the password by typing the current one and the new
// one twice. Success ends the session at once; the alert's "OK" leaves the sign-in screen as the
// only screen. "Forgot password?" leads to the reset screen.
#pragma once

#include <memory>
#include <string>

#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/view_controller.h"

class VLPasswordView : public ui::View {
 public:
  VLPasswordView(const std::string& title, const std::string& place, const ui::Rect& frame);
  std::shared_ptr<VLLable> title_wrte;
  std::shared_ptr<VLTextField> input_txtfd;

 protected:
  void didBecomeShared() override;

 private:
  std::string title_, place_;
};

class VLPasswordController : public VLViewController {
 public:
  std::shared_ptr<VLPasswordView> original_vieu;
  std::shared_ptr<VLPasswordView> currently_vieu;
  std::shared_ptr<VLPasswordView> recurrently_vieu;
  std::shared_ptr<VLButton> forget_butn;
  std::shared_ptr<VLGradientButton> submit_butn;

  void viewDidLoad() override;
  void clickForget();
  void clickSubmit();
  void sendRequest();
  void keyboardAppear(const base::Notification& noti) override;
  void keyboardDisappear(const base::Notification& noti) override;
  const char* className() const override { return "VLPasswordController"; }

  static void needLogin();
};
