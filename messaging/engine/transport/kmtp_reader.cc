/*
 * Gives ReadString's failed reads one shared exit that logs and returns no text.
 */
#include "messaging/engine/transport/kmtp_reader.h"

#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

std::optional<std::string> CKmtpReader::Short() {
  ProtocolLogDetail("P-reason-C;;;parse;;;no data left");
  return std::nullopt;
}

}  // namespace KeshCloud
