// "About": the application's logo, display name and version and its legal line, on a light page.
#pragma once
#include <memory>

#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/ui/image_view.h"

class VLAboutController : public VLViewController {
 public:
  static constexpr char kNotice[] = "Copyright \u00A9 2026 Velmora. All rights reserved.";
  // Dark status-bar content, unlike the dark screens around it.
  VLAboutController();
  std::shared_ptr<ui::ImageView> logos_vieu;
  std::shared_ptr<VLLable> name_wrte;
  std::shared_ptr<VLLable> version_wrte;
  std::shared_ptr<VLLable> value_wrte;
  void viewDidLoad() override;
  const char* className() const override { return "VLAboutController"; }
};
