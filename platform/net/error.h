// Failures of URL loading as base::Error values in the "net" domain, one named code per cause,
// so callers tell a refused connection from a time-out or a bad certificate without parsing text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/error.h"

namespace net {

inline constexpr char kErrorDomain[] = "net";

enum ErrorCode : int64_t {
  kErrorHostUnreachable = 1,  // the name did not resolve, or no route to the address
  kErrorConnectionRefused = 2,
  kErrorTimedOut = 3,
  kErrorTlsFailure = 4,   // handshake, certificate or host-name verification
  kErrorBadResponse = 5,  // not a well-formed HTTP answer
  kErrorCancelled = 6,
  kErrorRedirectRefused = 7,  // a redirect outside the protocol policy (https to http)
  kErrorTooManyRedirects = 8,
  kErrorConnectionLost = 9,  // the peer closed or reset the connection mid-exchange
  kErrorBadRequest = 10,     // the request itself is invalid (URL, method)
  kErrorCacheMiss = 11,      // cache-only policy and nothing stored
  kErrorOther = 12,
};

base::Error make_error(ErrorCode code, std::string message);
bool is_error(const base::Error& error, ErrorCode code);
const char* error_code_name(int64_t code);

}  // namespace net
