#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/digest.h"

namespace velmora_fuzz {

// base::KeyedArchive's framing around raw `payload` bytes for `class_name`, with a matching
// checksum, so that fuzzed payloads get past the frame to the reader's own checks.
// (KeyedArchive::encode takes a JSON value, not the raw bytes a fuzzer supplies.)
inline std::string WrapArchive(std::string_view class_name, std::string_view payload) {
  auto put_big = [](std::string& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  std::string out = "VLKA";
  put_big(out, 1, 2);
  put_big(out, class_name.size(), 2);
  out.append(class_name);
  put_big(out, payload.size(), 4);
  out.append(payload);
  const std::array<uint8_t, 20> digest = base::sha1(out);
  out.append(reinterpret_cast<const char*>(digest.data()), 8);
  return out;
}

}  // namespace velmora_fuzz
