// The dictionary/array value of the whole system: JSON answers, user info of notifications,
// property-list values and archived records all travel as base::Json.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects accepted from outside. Copying, comparing and dumping a
// value recurse once per level, so a deeper value from a peer could end the process on a stack
// overflow; no answer or file of ours comes near this.
inline constexpr size_t kJsonMaxDepth = 128;

// How deep `text` nests arrays and objects, counted without parsing (brackets inside strings do
// not count). Stops counting once past `limit`.
size_t json_depth(std::string_view text, size_t limit = kJsonMaxDepth);

// Parses JSON text that came from outside (a peer, a file). Text that is not JSON, or nests
// deeper than `max_depth`, gives a discarded value (is_discarded()); nothing throws.
Json parse_json(std::string_view text, size_t max_depth = kJsonMaxDepth);

}  // namespace base
