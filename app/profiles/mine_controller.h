// The root screen of the "Me" tab and the profile model it shows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/profiles/center_model.h"
#include "platform/base/notification_center.h"
#include "app/ui/lable.h"
#include "app/ui/view_controller.h"

class VLMineController : public VLViewController {
 public:
  void viewDidLoad() override;
  void setModel(std::shared_ptr<VLCenterModel> model) { model_ = std::move(model); }
  const std::shared_ptr<VLCenterModel>& model() const { return model_; }
  // Reloads the member's own profile and shows it; a failure shows the error's text as a toast.
  void getInfo();
  // "updateInformation" from an editor: only the edited fields it carries change the profile,
  // so fields an editor does not handle (review states, album, verification) stay as loaded.
  void getNewModel(const base::Json& fields);
  // The member's name and age line.
  std::shared_ptr<VLLable> name_wrte;
  const char* className() const override { return "VLMineController"; }

 private:
  void showModel();
  std::shared_ptr<VLCenterModel> model_;
  base::ObserverToken info_token_;
};
