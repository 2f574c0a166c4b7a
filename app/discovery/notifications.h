// The application-wide notifications of member lists, each name defined once.
//   "favourUser": a favourite toggle started; user_info {"ID": user id, "select": new state,
//                 "count": 0} (the fields of VLValueModel).
//   "blackUser":  a member was blocked; user_info is the member's user id (text).
//   "getUnread":  the activity unread counters were refreshed; no object, no user_info.
//   "updateInformation": the member saved their own profile; user_info is the edited profile's
//                 fields by key (the lists read "seek").
#pragma once

#include <string>

#include "app/foundation/sources.h"
#include "platform/base/json.h"

inline constexpr char kVLFavourUser[] = "favourUser";
inline constexpr char kVLBlackUser[] = "blackUser";
inline constexpr char kVLGetUnread[] = "getUnread";
inline constexpr char kVLUpdateInformation[] = "updateInformation";

inline base::Json VLFavourInfo(const VLValueModel& value) {
  return {{"ID", value.ID}, {"select", value.select}, {"count", value.count}};
}

// The favourite change a "favourUser" notification carries; an empty ID when it carries none.
inline VLValueModel VLFavourFrom(const base::Json& info) {
  VLValueModel value;
  if (!info.is_object()) return value;
  if (auto it = info.find("ID"); it != info.end() && it->is_string()) value.ID = *it;
  if (auto it = info.find("select"); it != info.end() && it->is_boolean()) value.select = *it;
  return value;
}

// The blocked member's id a "blackUser" notification carries, or "".
inline std::string VLBlockedFrom(const base::Json& info) {
  return info.is_string() ? info.get<std::string>() : std::string();
}
