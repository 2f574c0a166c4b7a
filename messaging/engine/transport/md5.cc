/*
 * Borrows a byte range and hashes it when a digest is first asked for, so the bytes must stay
 * alive and unchanged until then.
 */
#include "messaging/engine/transport/md5.h"

#include <algorithm>
#include <string_view>

#include "platform/base/digest.h"

namespace KeshCloud {

// A null pointer is hashed as an empty range, whatever length is given.
CMD5::CMD5(const void* data, size_t length)
    : data_(static_cast<const uint8_t*>(data)), length_(data == nullptr ? 0 : length) {}

void CMD5::Finish() {
  if (finished_) return;
  finished_ = true;
  const auto digest = base::md5(std::string_view(reinterpret_cast<const char*>(data_), length_));
  std::copy(digest.begin(), digest.end(), digest_);
}

const uint8_t* CMD5::Digest() {
  Finish();
  return digest_;
}

std::string CMD5::HexDigest() {
  Finish();
  return base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest_), sizeof digest_));
}

}  // namespace KeshCloud
