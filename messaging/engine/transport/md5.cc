#include "messaging/engine/transport/md5.h"

#include <openssl/evp.h>

namespace KeshCloud {

CMD5::CMD5(const void* data, size_t length)
    : data_(static_cast<const uint8_t*>(data)), length_(data == nullptr ? 0 : length) {}

void CMD5::Finish() {
  if (finished_) return;
  finished_ = true;
  unsigned int out_len = 0;
  static const uint8_t kEmpty = 0;
  // EVP_Digest only fails on allocation; the digest then stays all zero.
  EVP_Digest(length_ ? data_ : &kEmpty, length_, digest_, &out_len, EVP_md5(), nullptr);
}

const uint8_t* CMD5::Digest() {
  Finish();
  return digest_;
}

std::string CMD5::HexDigest() {
  static constexpr char kHex[] = "0123456789abcdef";
  Finish();
  std::string hex(32, '0');
  for (int i = 0; i < 16; ++i) {
    hex[2 * i] = kHex[digest_[i] >> 4];
    hex[2 * i + 1] = kHex[digest_[i] & 0x0F];
  }
  return hex;
}

}  // namespace KeshCloud
