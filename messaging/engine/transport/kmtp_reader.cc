#include "messaging/engine/transport/kmtp_reader.h"

#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

uint64_t CKmtpReader::ReadInt(size_t n) {
  if ((n != 1 && n != 2 && n != 4 && n != 8) || Remaining() < n) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value = (value << 8) | body_[position_ + i];
  position_ += n;
  return value;
}

void CKmtpReader::Skip(size_t n) { position_ += n < Remaining() ? n : Remaining(); }

const uint8_t* CKmtpReader::ReadBytes(size_t n) {
  if (Remaining() < n) return nullptr;
  const uint8_t* p = body_ + position_;
  position_ += n;
  return p;
}

std::optional<std::string> CKmtpReader::ReadString() {
  if (Remaining() < 2) {
    ProtocolLogDetail("P-reason-C;;;parse;;;no data left");
    return std::nullopt;
  }
  size_t count = static_cast<size_t>(ReadInt(2));
  if (count == 0 || count > Remaining()) {
    ProtocolLogDetail("P-reason-C;;;parse;;;no data left");
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(body_ + position_), count);
  position_ += count;
  return text;
}

}  // namespace KeshCloud
