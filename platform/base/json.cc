#include "platform/base/json.h"

#include "platform/base/json_text.h"
#include "platform/base/utf16.h"

namespace base {

size_t json_depth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included, does not end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Json parse_json(std::string_view text, size_t max_depth) {
  if (json_depth(text, max_depth) > max_depth) return Json(Json::value_t::discarded);
  // A peer's bytes that are not UTF-8 read as U+FFFD: the rest of what the text says is kept.
  if (!is_utf8(text)) {
    return Json::parse(valid_utf8(text), nullptr, /*allow_exceptions=*/false);
  }
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::string json_text(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string json_text(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_text(const std::string& text) { return json_text(Json(text)); }

}  // namespace base
