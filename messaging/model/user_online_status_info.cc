/*
 * Turns a platform name into its code by lowering a copy and comparing, so "iOS" gives 1 and an
 * unlisted name 0.
 */
#include "messaging/model/user_online_status_info.h"

#include <cctype>
#include <string>

uint32_t KSUserOnlineStatusInfo::platformForName(std::string_view name) {
  std::string lower(name);
  // std::tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "web") return kPlatformWeb;
  if (lower == "ios") return kPlatformIOS;
  if (lower == "android") return kPlatformAndroid;
  if (lower == "pc") return kPlatformPC;
  return kPlatformOther;
}
