// "Remove Account": the member types the password and taps "Remove"; the server deletes the
// account, the entry screen becomes the only screen with the toast "Account Deleted", and the
// session ends. The warning on the screen is the only caution; "Cancel" goes back.
#pragma once

#include <memory>

#include "app/ui/lable.h"
#include "app/ui/text_input.h"
#include "app/ui/view_controller.h"
#include "platform/ui/image_view.h"

class VLLogoffController : public VLViewController {
 public:
  std::shared_ptr<ui::ImageView> clouds_vieu;
  std::shared_ptr<VLTextField> password_txtfd;
  std::shared_ptr<VLButton> forget_butn;
  std::shared_ptr<VLButton> remove_butn;
  std::shared_ptr<VLGradientButton> cancel_butn;

  void viewDidLoad() override;
  void clickRemove();
  void clickForget();
  const char* className() const override { return "VLLogoffController"; }
};
