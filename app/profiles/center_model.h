// The profile model of a member: the fields the "Me" tab and its profile load fill, copied by
// name from the signed-in session or filled from the server's profile records.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/foundation/user_model.h"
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
