#include "platform/base/uuid.h"

#include <sys/random.h>

#include <cerrno>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace base {

std::string uuid_v4() {
  std::array<uint8_t, 16> b{};
  // The kernel's generator, not libcrypto's: ids are also made on queues that outlive main, while
  // libcrypto's exit handlers free the tables its generator reads.
  size_t got = 0;
  while (got < b.size()) {
    const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Without randomness every id could collide with another; stopping is safer than that.
    if (n <= 0) std::abort();
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace base
