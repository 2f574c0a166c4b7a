// The root screen of the "Me" tab and the profile model it shows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/foundation/user_model.h"
#include "app/ui/view_controller.h"

// A member's profile. vl_copyModel gives every field the session's value of the same name.
struct VLCenterModel {
  std::string userId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  int64_t age = 0;
  int64_t gendr = 0;
  static std::shared_ptr<VLCenterModel> vl_copyModel(const VLUserModel& session);
};

class VLMineController : public VLViewController {
 public:
  void viewDidLoad() override;
  void setModel(std::shared_ptr<VLCenterModel> model) { model_ = std::move(model); }
  const std::shared_ptr<VLCenterModel>& model() const { return model_; }
  const char* className() const override { return "VLMineController"; }

 private:
  std::shared_ptr<VLCenterModel> model_;
};
