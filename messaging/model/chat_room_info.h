// KSChatRoomInfo and KSChatRoomMemberInfo: a chat room's member count and the members an
// information request returned.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KSChatRoomMemberInfo {
 public:
  std::optional<std::string> userId;
  int64_t joinTime = 0;  // ms since 1970
};

class KSChatRoomInfo {
 public:
  static constexpr uint32_t kOrderAscending = 1;
  static constexpr uint32_t kOrderDescending = 2;

  std::optional<std::string> targetId;
  uint32_t memberOrder = kOrderAscending;
  std::vector<std::shared_ptr<KSChatRoomMemberInfo>> memberInfoArray;  // in the answer's order
  int32_t totalMemberCount = 0;
};
