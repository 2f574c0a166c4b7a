// The dictionary/array value of the whole system: JSON answers, user info of notifications,
// property-list values and archived records all travel as base::Json.
#pragma once

#include <nlohmann/json.hpp>

namespace base {

using Json = nlohmann::json;

}  // namespace base
