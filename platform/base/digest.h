// MD5 and SHA-1 of byte strings, as raw digests or lower-case hexadecimal (image cache keys,
// request signatures, file names of cached media).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

std::array<uint8_t, 16> md5(std::string_view bytes);
std::array<uint8_t, 20> sha1(std::string_view bytes);

std::string md5_hex(std::string_view bytes);   // 32 lower-case hex digits
std::string sha1_hex(std::string_view bytes);  // 40 lower-case hex digits

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex_lower(std::string_view bytes);

}  // namespace base
