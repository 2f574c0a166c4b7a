// Socket error numbers as the protocol reports them: the numbering of the phone platform the
// protocol was defined on, mapped from local errno values by name (never by arithmetic).
#pragma once

#include <cstdint>

namespace KeshCloud {

// The protocol's number for a local errno value; values without a counterpart pass unchanged.
int32_t ProtocolErrorNumber(int local_errno);
// 32000 plus the protocol's number (32054 connection reset, 32061 refused, ...).
int32_t SocketErrorCode(int local_errno);

}  // namespace KeshCloud
