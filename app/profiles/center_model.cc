// Profile model filling.
#include "app/profiles/center_model.h"

#include <cstdlib>

namespace {

std::string text(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) return v.dump();
  return {};
}

int64_t integer(const base::Json& v) {
  if (v.is_number()) return v.get<int64_t>();
  if (v.is_string()) return std::strtoll(v.get<std::string>().c_str(), nullptr, 10);
  return 0;
}

}  // namespace

void VLCenterModel::setValuesForKeys(const base::Json& d) {
  if (!d.is_object()) return;
  if (d.contains("userId")) userId = text(d["userId"]);
  if (d.contains("userName") && d["userName"].is_string()) userName = d["userName"];
  if (d.contains("avatarImg") && d["avatarImg"].is_string()) avatarImg = d["avatarImg"];
  if (d.contains("avatarImgThumb") && d["avatarImgThumb"].is_string())
    avatarImgThumb = d["avatarImgThumb"];
  if (d.contains("age")) age = integer(d["age"]);
  if (d.contains("gender")) gendr = integer(d["gender"]);
}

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
