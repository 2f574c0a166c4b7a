// The root screen of the "Me" tab and the profile model it shows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/foundation/user_model.h"
#include "app/ui/lable.h"
#include "app/ui/view_controller.h"
#include "platform/base/json.h"

// A member's profile. vl_copyModel gives every field the session's value of the same name.
struct VLCenterModel {
  std::string userId;
  std::string userName;
  std::string avatarImg;
  std::string avatarImgThumb;
  int64_t age = 0;
  int64_t gendr = 0;
  static std::shared_ptr<VLCenterModel> vl_copyModel(const VLUserModel& session);
  // Key-value filling from a server answer: unknown keys ignored, "userId" takes the text of any
  // value, "age" a number or numeric text, "gender" goes to gendr.
  void setValuesForKeys(const base::Json& dictionary);
};

class VLMineController : public VLViewController {
 public:
  void viewDidLoad() override;
  void setModel(std::shared_ptr<VLCenterModel> model) { model_ = std::move(model); }
  const std::shared_ptr<VLCenterModel>& model() const { return model_; }
  // Reloads the member's own profile and shows it; a failure shows the error's text as a toast.
  void getInfo();
  // The member's name and age line.
  std::shared_ptr<VLLable> name_wrte;
  const char* className() const override { return "VLMineController"; }

 private:
  void showModel();
  std::shared_ptr<VLCenterModel> model_;
};
