/*
 * Parses message JSON under a size and depth limit and converts loosely typed values into the
 * fixed types of model fields. The pieces chain: ParseContentObject yields an object, Member takes
 * one value from it, and PlainText or IntegerOf accepts that optional as it is, so a missing key
 * needs no separate check. The functions share no state, and unusable input comes back as nothing,
 * 0 or false. Utf8Prefix cuts text by bytes without splitting a character.
 */
#include "messaging/model/internal/json_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "platform/base/json_text.h"
#include "platform/base/utf16.h"

namespace ks_model {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when it is malformed.
size_t SequenceLength(std::string_view s) {
  // The first byte is read unchecked, so the view must not be empty; Utf8Prefix calls this only
  // while i < text.size().
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0;
  // 0xC0 and 0xC1 could only start overlong two-byte forms and are left out here, which is why the
  // overlong test below has no case for n == 2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::optional<base::Json> ParseContentJson(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->empty() || bytes->size() > kMaxContentJsonBytes) return std::nullopt;
  base::Json value = base::parse_json(*bytes, static_cast<size_t>(kMaxContentJsonDepth));
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<base::Json> ParseContentObject(const std::optional<std::string>& bytes) {
  auto value = ParseContentJson(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::string DumpCompact(const base::Json& value) { return base::json_text(value); }

std::optional<base::Json> Member(const base::Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> PlainText(const std::optional<base::Json>& value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return DumpCompact(*value);
}

std::optional<std::vector<std::string>> PlainTextList(const std::optional<base::Json>& value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const base::Json& element : *value) {
    if (auto text = PlainText(element)) out.push_back(std::move(*text));
  }
  return out;
}

int64_t IntegerOf(const std::optional<base::Json>& value) {
  if (!value) return 0;
  const base::Json& v = *value;
  // Unsigned values are handled first so that one above INT64_MAX is capped instead of being read
  // as int64_t.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d)) return 0;
    // This bound is 2^63, the nearest double to INT64_MAX. Casting NaN or a double at or above it
    // to int64_t is undefined, so both are settled before the cast, which then truncates toward
    // zero (-2.9 becomes -2).
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return base::integer_value(v.get_ref<const std::string&>());
  return 0;
}

uint64_t UnsignedOf(const std::optional<base::Json>& value) {
  if (value && value->is_number_unsigned()) return value->get<uint64_t>();
  if (value && value->is_number_float() && value->get<double>() >= 1.8446744073709552e19) {
    return std::numeric_limits<uint64_t>::max();
  }
  const int64_t v = IntegerOf(value);
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

bool BoolOf(const std::optional<base::Json>& value) {
  // Floats are compared directly, since IntegerOf would truncate 0.5 to 0 and make it false.
  if (value && value->is_number_float()) return value->get<double>() != 0;
  return IntegerOf(value) != 0;
}

std::string Utf8Prefix(std::string_view text, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = SequenceLength(text.substr(i));
    const std::string_view piece = n == 0 ? kReplacement : text.substr(i, n);
    // Stops at the first piece that does not fit, so the result stays a prefix: "a" followed by
    // the three-byte euro sign with max_bytes 3 gives just "a".
    if (out.size() + piece.size() > max_bytes) break;
    out.append(piece);
    // A malformed sequence costs one input byte, so the bytes after a bad lead byte are examined
    // again: E2 41 becomes U+FFFD and then A.
    i += n == 0 ? 1 : n;
  }
  return out;
}

bool IsLocalFileAddress(std::string_view address) {
  const std::string trimmed = base::trim(address);
  if (trimmed.empty()) return false;
  if (trimmed[0] == '/' || trimmed[0] == '~' || trimmed[0] == '\\') return true;
  const size_t colon = trimmed.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = trimmed.substr(0, colon);
  // Lower-casing makes "FILE:" match too; the cast to unsigned char is needed because tolower is
  // undefined for negative values.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "file";
}

}  // namespace ks_model
