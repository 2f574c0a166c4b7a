// The screen that greets a visitor who is not signed in: a full-screen picture, the logo,
// "Create an Account" (the sign-up flow) and "Sign In". Always the root of a new navigation
// controller; it sends no request and keeps no state.
#pragma once

#include <memory>

#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/ui/image_view.h"

class VLEntryController : public VLViewController {
 public:
  std::shared_ptr<ui::ImageView> iv;
  std::shared_ptr<ui::ImageView> logo_imgV;
  std::shared_ptr<VLThrottleButton> up_butn;
  std::shared_ptr<VLThrottleButton> in_butn;

  void viewDidLoad() override;
  void clickSignUp();
  void clickSignIn();
  bool prefersStatusBarHidden() const override { return true; }
  const char* className() const override { return "VLEntryController"; }
};
