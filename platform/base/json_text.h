// JSON text of values that may hold bytes from outside (a peer's, a member's, a request's).
// nlohmann's dump() throws on a text that is not UTF-8, and a thread with no catch then ends the
// program: every JSON text is written through json_text(), which cannot throw on such bytes.
#pragma once

#include <string>

#include "platform/base/json.h"

namespace base {

// The value's JSON text, bytes that are not UTF-8 written as U+FFFD. `indent` as dump() takes it
// (-1: compact).
std::string json_text(const Json& value, int indent = -1);
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);
// A text as a JSON string: quoted, control characters escaped, bytes that are not UTF-8 as
// U+FFFD. What a log line shows of a peer's text, which then cannot break the line.
std::string json_text(const std::string& text);

}  // namespace base
