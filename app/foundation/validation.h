// The shared checker and converter: input rules for user names, passwords and e-mail
// addresses, the photo size carried in an image link and its fitting into a box, and the
// 32/64-bit sets in which multi-choice answers live, with their conversion to index lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class VLAlgorithm {
 public:
  static VLAlgorithm& shared();

  // Every name passes; the server decides.
  bool userNameCorrect(std::string_view text) const;
  // 6 to 20 ASCII characters with codes 33 to 127: no spaces, no control characters.
  bool passwordCorrect(std::string_view text) const;
  // The character part of the password rule (at most 20 bytes, codes 33 to 127).
  bool passwordMatch(std::string_view text) const;
  // A finished address: not starting with "@", not ending with "." or "@", and holding inside
  // one "@" and a "." with no space, no second "@" and no "." right after the "@".
  bool emailCorrect(std::string_view text) const;
  // An address being typed: the same refusals over every byte, with no demand for "@" or ".".
  bool emailMatch(std::string_view text) const;

  // The width and height that `link` carries between its last two underscores ("_750x1334_");
  // 0 × 0 when it carries none. Nothing is written for a missing link or out-parameter.
  void link(std::optional<std::string_view> link, double* width, double* height) const;
  // The displayed size of the link's picture fitted between the minimum and maximum boxes.
  void link(std::optional<std::string_view> link, double* width, double* height, double maxW,
            double maxH, double minW, double minH) const;

  // The set with bit `index` (taken modulo 32 or 64) flipped.
  static int32_t int32_reverse(int32_t set, int64_t index);
  static int64_t int64_reverse(int64_t set, int64_t index);
  // i + offset for each set bit i, ascending; empty for 0.
  static std::vector<int32_t> int32_convert(int32_t set, int32_t offset);
  static std::vector<int64_t> int64_convert(int64_t set, int64_t offset);

 private:
  VLAlgorithm() = default;
};
