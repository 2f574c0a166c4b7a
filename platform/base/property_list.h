// XML property lists ↔ Json: the bundle's lists ("source", "flag", "gift"), Info.plist and the
// messaging configuration. dict → object, array → array, string → text, integer → integer,
// real → float, true/false → boolean, data → Json binary (the decoded bytes), and date → the
// number of seconds since 1970 (UTC), so a date written back becomes a number.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace base {

class PropertyList {
 public:
  // The value of the document's <plist> (or of a bare value element at the root). Malformed
  // XML, unknown elements, bad numbers, dates or base64 give a kFormatErrorDomain error.
  static Result<Json> parse(std::string_view xml);
  static Result<Json> read_file(const std::filesystem::path& path);

  // An XML property list of `value`; null (anywhere) cannot be written and is an error.
  static Result<std::string> write(const Json& value);
  static Status write_file(const std::filesystem::path& path, const Json& value);
};

}  // namespace base
