// The application-wide notifications of the Moments area, each name defined once.
//   "updatePraiseState": a praise toggle started; user_info {"ID": moment id, "select": new
//                        state, "count": new praise count} (the fields of VLValueModel).
//   "buildNewSquare":    the member posted a moment; user_info is the moment's server object.
//   "delSquare":         a moment was deleted; user_info is its id (text).
//   "delMoment":         a comment was deleted; user_info is its id (text).
#pragma once

#include <string>

#include "app/foundation/sources.h"
#include "platform/base/json.h"

inline constexpr char kVLUpdatePraiseState[] = "updatePraiseState";
inline constexpr char kVLBuildNewSquare[] = "buildNewSquare";
inline constexpr char kVLDelSquare[] = "delSquare";
inline constexpr char kVLDelMoment[] = "delMoment";

inline base::Json VLPraiseInfo(const VLValueModel& value) {
  return {{"ID", value.ID}, {"select", value.select}, {"count", value.count}};
}

// The praise change an "updatePraiseState" notification carries; an empty ID when none.
inline VLValueModel VLPraiseFrom(const base::Json& info) {
  VLValueModel value;
  if (!info.is_object()) return value;
  if (auto it = info.find("ID"); it != info.end() && it->is_string()) value.ID = *it;
  if (auto it = info.find("select"); it != info.end() && it->is_boolean()) value.select = *it;
  if (auto it = info.find("count"); it != info.end() && it->is_number_integer())
    value.count = *it;
  return value;
}
