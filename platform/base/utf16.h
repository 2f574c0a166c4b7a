// Text helpers: text is UTF-8 in std::string everywhere, but length limits and cuts count
// UTF-16 code units, as the product's limits do. Also the tolerant number readings that
// record filling and settings use for texts holding numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// UTF-8 → UTF-16. Each invalid byte becomes U+FFFD.
std::u16string to_utf16(std::string_view utf8);
// UTF-16 → UTF-8. An unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view utf16);
// Appends the UTF-8 bytes of one code point (the caller passes a valid scalar value).
void append_utf8(std::string& out, char32_t cp);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);
// The text with each byte that does not start a well-formed sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Number of UTF-16 code units the text takes (a character beyond U+FFFF counts 2).
size_t utf16_length(std::string_view utf8);

// The longest prefix of at most `max_units` UTF-16 units that does not split a surrogate pair.
std::string cut_utf16(std::string_view utf8, size_t max_units);
std::u16string cut_utf16(std::u16string_view utf16, size_t max_units);

// True when every byte is 7-bit ASCII, so the text converts to ASCII without loss.
bool is_lossless_ascii(std::string_view text);

// Leading whitespace, an optional sign, then decimal digits; anything else ends the number.
// No digits gives 0; a value beyond the 64-bit range saturates.
int64_t integer_value(std::string_view text);
// Leading whitespace, then a decimal floating-point number; none gives 0.
double double_value(std::string_view text);
// After whitespace, an optional sign and zeros: true when the next character is one of
// Y, y, T, t or a digit 1-9.
bool bool_value(std::string_view text);

// Removes ASCII whitespace and line breaks at both ends.
std::string trim(std::string_view text);

}  // namespace base
