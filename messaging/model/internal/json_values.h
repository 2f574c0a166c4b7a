// Reading and writing the JSON of message contents: bounded parsing of bytes that may come from a
// peer, compact serialisation that never throws, and the conversions of "plain reads" (a value
// taken as it is) into the fields' own types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

namespace ks_model {

// Content JSON larger than one wire frame body, or nested deeper than any content needs, is not
// parsed: serialising such a value again would recurse once per level.
inline constexpr size_t kMaxContentJsonBytes = 4 * 1024 * 1024;
inline constexpr int kMaxContentJsonDepth = 64;

// The parsed value, or nothing for bytes that are absent, oversized, too deep or not JSON.
std::optional<base::Json> ParseContentJson(const std::optional<std::string>& bytes);
// The parsed value when it is a JSON object.
std::optional<base::Json> ParseContentObject(const std::optional<std::string>& bytes);

// Compact UTF-8 text; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string DumpCompact(const base::Json& value);

// The value under `key` of an object, or nothing.
std::optional<base::Json> Member(const base::Json& object, std::string_view key);

// Plain read into a text field: a string as it is, null or missing as absent, any other value as
// its compact JSON text.
std::optional<std::string> PlainText(const std::optional<base::Json>& value);
// Plain read into a list of texts: an array whose elements are read as by PlainText (null
// elements dropped); anything else is absent.
std::optional<std::vector<std::string>> PlainTextList(const std::optional<base::Json>& value);

// A number or boolean as it is, a text by its leading integer; anything else (and missing) is 0.
// Values beyond the range saturate; negatives read as 0 for the unsigned form.
int64_t IntegerOf(const std::optional<base::Json>& value);
uint64_t UnsignedOf(const std::optional<base::Json>& value);
bool BoolOf(const std::optional<base::Json>& value);

// The longest prefix of at most `max_bytes` bytes that ends on a whole UTF-8 sequence; malformed
// sequences are replaced by U+FFFD.
std::string Utf8Prefix(std::string_view text, size_t max_bytes);

// True for an address that names a file on this device: the "file" scheme, or a path that is
// absolute or starts at a home folder.
bool IsLocalFileAddress(std::string_view address);

}  // namespace ks_model

namespace ks_model {

// A store row's value read as the model field's type (missing or unusable: 0, false, empty).
inline int32_t Int32Of(const std::optional<base::Json>& value) {
  const int64_t v = IntegerOf(value);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
inline uint32_t Uint32Of(const std::optional<base::Json>& value) {
  const int64_t v = IntegerOf(value);
  return v < 0 ? 0 : v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}
inline std::string RowText(const base::Json& row, std::string_view key) {
  return PlainText(Member(row, key)).value_or("");
}

}  // namespace ks_model
