// CMD5: the MD5 digest (RFC 1321) of one byte range, as lower-case hexadecimal text. Used for the
// check field of PUBLISH and QUERY frames and by the message store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KeshCloud {

class CMD5 {
 public:
  CMD5(const void* data, size_t length);

  // The 32-character lower-case hexadecimal digest; computed on the first call only.
  std::string HexDigest();
  // The 16 raw digest bytes.
  const uint8_t* Digest();

 private:
  void Finish();

  const uint8_t* data_;
  size_t length_;
  bool finished_ = false;
  uint8_t digest_[16] = {};
};

}  // namespace KeshCloud
