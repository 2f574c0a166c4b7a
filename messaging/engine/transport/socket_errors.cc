/*
 * Maps errno values by name to BSD-style numbers, then adds the code base: on Linux, ECONNRESET is
 * 104, becomes 54 and leaves as 32054.
 */
#include "messaging/engine/transport/socket_errors.h"

#include <cerrno>

#include "messaging/engine/transport/engine_codes.h"

namespace KeshCloud {

int32_t ProtocolErrorNumber(int e) {
  switch (e) {
    case EPIPE:
      return 32;
    // EWOULDBLOCK has the same value on Linux, so a case of its own would not compile.
    case EAGAIN:
      return 35;
    case EINPROGRESS:
      return 36;
    case EALREADY:
      return 37;
    case ENOTSOCK:
      return 38;
    case EMSGSIZE:
      return 40;
    case EADDRINUSE:
      return 48;
    case EADDRNOTAVAIL:
      return 49;
    case ENETDOWN:
      return 50;
    case ENETUNREACH:
      return 51;
    case ENETRESET:
      return 52;
    case ECONNABORTED:
      return 53;
    case ECONNRESET:
      return 54;
    case ENOBUFS:
      return 55;
    case EISCONN:
      return 56;
    case ENOTCONN:
      return 57;
    case ETIMEDOUT:
      return 60;
    case ECONNREFUSED:
      return 61;
    case EHOSTDOWN:
      return 64;
    case EHOSTUNREACH:
      return 65;
    default:
      // Older numbers such as EINTR 4 and EINVAL 22 agree on both sides.
      return e;
  }
}

int32_t SocketErrorCode(int local_errno) {
  return kCodeSocketErrorBase + ProtocolErrorNumber(local_errno);
}

}  // namespace KeshCloud
