#include "messaging/services/ks_call_room.h"

#include "platform/base/json.h"
#include "platform/base/json_text.h"

namespace {

std::string textOf(const std::map<std::string, std::string>& data) {
  base::Json object = base::Json::object();
  for (const auto& [key, value] : data) object[key] = value;
  // Texts from the server need not be UTF-8; a bad byte must not end the description.
  return base::json_text(object);
}

}  // namespace

std::string KSRTCUserInfo::description() const {
  return "userId:" + userId + " \n data:" + textOf(data);
}

std::string KSRTCRoomInfo::description() const {
  return "roomId:" + roomId + " \n memberCount:" + std::to_string(totalMemberCount) +
         " \n data:" + textOf(data);
}

std::string KSRTCCacheRoomInfo::description() const {
  return "status:" + std::to_string(status);
}
