// KSUserOnlineStatusInfo: one platform on which a user is online, from the online-status answer.
#pragma once

#include <cstdint>
#include <string_view>

class KSUserOnlineStatusInfo {
 public:
  static constexpr uint32_t kPlatformOther = 0;
  static constexpr uint32_t kPlatformIOS = 1;
  static constexpr uint32_t kPlatformAndroid = 2;
  static constexpr uint32_t kPlatformWeb = 3;
  static constexpr uint32_t kPlatformPC = 4;

  // The platform an answer names, compared without regard to case: "web", "ios", "android",
  // "pc"; any other name is kPlatformOther.
  static uint32_t platformForName(std::string_view name);

  uint32_t platform = kPlatformOther;
  int32_t ksServiceStatus = 0;
  int32_t customerStatus = 0;
};
