// CKmtpPacket: one received KMTP frame as the frame parser hands it out. The body (scrambled as
// received) carries one extra zero byte; the receiver owns the packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace KeshCloud {

struct CKmtpPacket {
  uint8_t type = 0;
  uint8_t dup = 0;  // 8 or 0
  uint8_t qos = 0;
  size_t length = 0;                // body length
  size_t received = 0;              // body bytes received so far
  std::unique_ptr<uint8_t[]> body;  // none for an empty body

  uint8_t* Body() { return body.get(); }
  bool Complete() const { return received == length; }
};

}  // namespace KeshCloud
