// Archives of one Json value under a class name, for records kept across launches (the
// session, disk caches). Reading names the class it expects: a file of another class, another
// format version, or with damaged or missing bytes reads as nothing. Writes are atomic.
//
// Layout: "VLKA", format version (u16), class name (u16 length + bytes), payload length (u32),
// the value in CBOR, then the first 8 bytes of the SHA-1 of everything before. Integers are
// big-endian.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace base {

class KeyedArchive {
 public:
  static constexpr uint16_t kFormatVersion = 1;

  static std::string encode(std::string_view class_name, const Json& root);
  // The archived value, or kFormatDamaged / kFormatWrongVersion / kFormatWrongClass.
  static Result<Json> decode(std::string_view bytes, std::string_view expected_class);

  static Status write_file(const std::filesystem::path& path, std::string_view class_name,
                           const Json& root);
  // Nothing for a missing, empty, damaged or foreign file; reasons other than a missing file
  // are logged.
  static std::optional<Json> read_file(const std::filesystem::path& path,
                                       std::string_view expected_class);
};

}  // namespace base
