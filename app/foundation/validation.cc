/*
 * Rule checks, size arithmetic and bit-set conversion, none of which keep state between calls.
 * Both password checks end in the same character test, and both e-mail checks feed bytes to
 * EmailWalk, differing in which bytes they feed and what they demand afterwards. The longer link
 * overload gets the raw size from the shorter one and then scales it. The bit functions work on
 * unsigned copies so that the sign bit is handled like the others.
 */
#include "app/foundation/validation.h"

#include <algorithm>

#include "platform/base/utf16.h"

namespace {

constexpr size_t kPasswordMinLength = 6;
constexpr size_t kPasswordMaxBytes = 20;

// The three refusals shared by both e-mail rules, for one byte and the byte before it.
struct EmailWalk {
  bool seen_at = false;
  bool seen_dot = false;

  bool step(char byte, char previous) {
    if (byte == ' ') return false;
    if (byte == '.') {
      if (previous == '@') return false;
      seen_dot = true;
    } else if (byte == '@') {
      if (seen_at) return false;
      seen_at = true;
    }
    return true;
  }
};

// C++ keeps the sign of the dividend in %, so the width is added and reduced again: -1 with width
// 32 gives -1, then 31. A shift by a negative or too large count would be undefined.
int64_t bit_index(int64_t index, int64_t width) { return ((index % width) + width) % width; }

}  // namespace

VLAlgorithm& VLAlgorithm::shared() {
  static VLAlgorithm* instance = new VLAlgorithm();
  return *instance;
}

bool VLAlgorithm::userNameCorrect(std::string_view) const { return true; }

bool VLAlgorithm::passwordCorrect(std::string_view text) const {
  // The minimum counts UTF-16 units and the maximum counts bytes; the two agree for text that
  // passes the ASCII test in passwordMatch.
  if (base::utf16_length(text) < kPasswordMinLength) return false;
  return passwordMatch(text);
}

bool VLAlgorithm::passwordMatch(std::string_view text) const {
  if (!base::is_lossless_ascii(text)) return false;
  if (text.size() > kPasswordMaxBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return b >= 33 && b <= 127;
  });
}

bool VLAlgorithm::emailCorrect(std::string_view text) const {
  if (text.empty() || !base::is_lossless_ascii(text)) return false;
  if (text.front() == '@' || text.back() == '.' || text.back() == '@') return false;
  EmailWalk walk;
  // The first and last bytes are judged above, so only the inner ones are walked. Writing i + 1 <
  // size keeps the unsigned arithmetic from wrapping for short text.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (!walk.step(text[i], text[i - 1])) return false;
  }
  return walk.seen_at && walk.seen_dot;
}

bool VLAlgorithm::emailMatch(std::string_view text) const {
  if (text.empty() || !base::is_lossless_ascii(text)) return true;
  EmailWalk walk;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!walk.step(text[i], i == 0 ? '\0' : text[i - 1])) return false;
  }
  return true;
}

void VLAlgorithm::link(std::optional<std::string_view> link, double* width, double* height) const {
  if (!link || !width || !height) return;
  double w = 0, h = 0, place = 1;
  double* current = &h;
  bool inside = false, valid = true;
  // Reading backwards lets each digit take a growing place value: in "_750x1334_" the height
  // gathers 4 + 30 + 300 + 1000, then "x" switches to the width with place back at 1.
  for (size_t i = link->size(); i-- > 0;) {
    const char c = (*link)[i];
    if (!inside) {
      inside = c == '_';
      continue;
    }
    if (c == '_') break;
    if (c == 'x' || c == 'X') {
      current = &w;
      place = 1;
    } else if (c >= '0' && c <= '9') {
      *current += (c - '0') * place;
      place *= 10;
    } else {
      valid = false;  // not a size: a link such as ".../a_b_c.jpg"
      break;
    }
  }
  *width = valid ? w : 0;
  *height = valid ? h : 0;
}

void VLAlgorithm::link(std::optional<std::string_view> link, double* width, double* height,
                       double maxW, double maxH, double minW, double minH) const {
  if (!link || !width || !height) return;
  double W = 0, H = 0;
  // The parameter hides the method's name, hence this->.
  this->link(link, &W, &H);
  if (W < 1 || H < 1) {
    *width = minW;
    *height = minH;
  } else if (W >= maxW && H >= maxH) {
    // The larger ratio makes both sides fit: 1080x1440 in 300x180 gives ratios 3.6 and 8, so
    // 135x180. The minimum is applied afterwards and may change the proportions.
    const double r = std::max(W / maxW, H / maxH);
    *width = std::max(W / r, minW);
    *height = std::max(H / r, minH);
  } else if (W <= minW && H <= minH) {
    const double r = std::min(maxW / W, maxH / H);
    *width = std::min(W * r, maxW);
    *height = std::min(H * r, maxH);
  } else if (W <= minW) {
    *width = minW;
    *height = std::min(minW * H / W, maxH);
  } else if (H <= minH) {
    *height = minH;
    *width = std::min(minH * W / H, maxW);
  } else {
    *width = W;
    *height = H;
  }
}

int32_t VLAlgorithm::int32_reverse(int32_t set, int64_t index) {
  const uint32_t bit = uint32_t{1} << bit_index(index, 32);
  return static_cast<int32_t>(static_cast<uint32_t>(set) ^ bit);
}

int64_t VLAlgorithm::int64_reverse(int64_t set, int64_t index) {
  const uint64_t bit = uint64_t{1} << bit_index(index, 64);
  return static_cast<int64_t>(static_cast<uint64_t>(set) ^ bit);
}

std::vector<int32_t> VLAlgorithm::int32_convert(int32_t set, int32_t offset) {
  std::vector<int32_t> out;
  const uint32_t bits = static_cast<uint32_t>(set);
  for (int32_t i = 0; i < 32; ++i) {
    if (bits & (uint32_t{1} << i)) out.push_back(i + offset);
  }
  return out;
}

std::vector<int64_t> VLAlgorithm::int64_convert(int64_t set, int64_t offset) {
  std::vector<int64_t> out;
  const uint64_t bits = static_cast<uint64_t>(set);
  for (int64_t i = 0; i < 64; ++i) {
    if (bits & (uint64_t{1} << i)) out.push_back(i + offset);
  }
  return out;
}
