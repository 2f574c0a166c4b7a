// The "Me" tab's root screen.
#include "app/profiles/mine_controller.h"

std::shared_ptr<VLCenterModel> VLCenterModel::vl_copyModel(const VLUserModel& session) {
  auto model = std::make_shared<VLCenterModel>();
  model->userId = session.userId;
  model->userName = session.userName;
  model->avatarImg = session.avatarImg;
  model->avatarImgThumb = session.avatarImgThumb;
  model->age = session.age;
  model->gendr = session.gendr;
  return model;
}

void VLMineController::viewDidLoad() {
  VLViewController::viewDidLoad();
  setTitle("Me");
}
