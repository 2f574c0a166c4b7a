/*
 * Converts text between UTF-8 and UTF-16, measures and cuts it in UTF-16 units, and reads numbers
 * and flags from the start of loose text. The functions that walk UTF-8 share next_code_point(),
 * so conversion, length, cutting and validation agree on where characters start and on how many
 * units a bad byte takes. Encoding goes through append_utf8(). Nothing here keeps state between
 * calls, and bad input gives a replacement character or a default value instead of an error.
 */
#include "platform/base/utf16.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Decodes one code point at `i`, advancing it; invalid input yields U+FFFD for one byte.
char32_t next_code_point(std::string_view s, size_t& i) {
  // The caller guarantees i < s.size(). The cast matters because a plain char may be signed, which
  // would make bytes from 0x80 up compare as negative.
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  // The smallest value that needs this sequence length; a smaller result is an overlong form. C0
  // AF decodes to 0x2F, below the two-byte minimum 0x80, and is refused.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Step over the lead byte only, so the byte that broke the sequence is decoded afresh: C3
      // followed by "(" gives U+FFFD and then "(".
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: one to three bytes give at most one unit each, and four bytes give two.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = next_code_point(utf8, i);
    if (cp >= 0x10000) {
      // A surrogate pair carries 20 bits, ten in each half. U+1F600 leaves 0xF600: the high ten
      // bits, 0x3D, give 0xD83D and the low ten, 0x200, give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      // The low half has been used up with its partner; without this step it would be seen again
      // as unpaired.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

// next_code_point() steps one byte past what does not decode; a real U+FFFD takes three.
bool is_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = i;
    if (next_code_point(text, i) == kReplacement && i - at == 1) return false;
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = i;
    const char32_t cp = next_code_point(text, i);
    if (cp == kReplacement && i - at == 1) {
      append_utf8(out, kReplacement);
    } else {
      // Copies the source bytes instead of encoding cp again, which gives the same text because
      // overlong forms have already been refused.
      out.append(text.substr(at, i - at));
    }
  }
  return out;
}

size_t utf16_length(std::string_view utf8) {
  size_t n = 0;
  size_t i = 0;
  while (i < utf8.size()) n += next_code_point(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

// Counts as utf16_length() does, with a bad byte taking one unit and staying unchanged in the
// result. For "a" plus an emoji and a limit of 2, the emoji would bring the count to 3, so only
// "a" is returned.
std::string cut_utf16(std::string_view utf8, size_t max_units) {
  size_t units = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t start = i;
    size_t width = next_code_point(utf8, i) >= 0x10000 ? 2 : 1;
    if (units + width > max_units) {
      i = start;
      break;
    }
    units += width;
  }
  return std::string(utf8.substr(0, i));
}

std::u16string cut_utf16(std::u16string_view utf16, size_t max_units) {
  if (utf16.size() <= max_units) return std::u16string(utf16);
  size_t n = max_units;
  // A high surrogate at the cut would lose its partner: leave it out too.
  if (n > 0 && utf16[n - 1] >= 0xD800 && utf16[n - 1] <= 0xDBFF) --n;
  return std::u16string(utf16.substr(0, n));
}

bool is_lossless_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

int64_t integer_value(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate negatively so that INT64_MIN is reachable without overflow.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (saturated) continue;
    // Division truncates toward zero, so this is the smallest value that can still take the digit.
    // At -922337203685477580 a digit 8 lands exactly on kMin, while for 9 the bound is
    // -922337203685477579 and the value saturates.
    if (value < (kMin + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) {
    return negative ? kMin : std::numeric_limits<int64_t>::max();
  }
  if (negative) return value;
  // For "9223372036854775808" without a minus the accumulator holds kMin, whose negation does not
  // fit in int64_t.
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

double double_value(std::string_view text) {
  // strtod needs a terminating zero, which a string_view does not promise.
  std::string copy(text);
  size_t i = 0;
  while (i < copy.size() && is_space(copy[i])) ++i;
  // Only plain decimal forms count; strtod would also take hex, "inf" and "nan".
  size_t j = i;
  if (j < copy.size() && (copy[j] == '+' || copy[j] == '-')) ++j;
  if (j >= copy.size() || !((copy[j] >= '0' && copy[j] <= '9') || copy[j] == '.')) return 0;
  if (copy.compare(j, 2, "0x") == 0 || copy.compare(j, 2, "0X") == 0) return 0;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(copy.c_str() + i, &end);
  // A lone "." passes the check on the first character but converts nothing, leaving end at the
  // start.
  if (end == copy.c_str() + i) return 0;
  return v;
}

bool bool_value(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  // Skipping zeros lets "007" be judged by its 7, while "000" runs to the end and is false. "0.5"
  // stops at the dot and is false too.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string trim(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// The lead byte carries the length mark and the top bits, and each later byte carries six more.
// U+20AC takes three bytes: 0xE0|2, 0x80|2 and 0x80|0x2C, that is E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace base
