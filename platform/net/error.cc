// Construction and naming of net errors.
#include "platform/net/error.h"

namespace net {

base::Error make_error(ErrorCode code, std::string message) {
  return base::Error{kErrorDomain, code, std::move(message)};
}

// The domain is compared too because codes overlap between domains: 3 is a time-out here but
// kMediaUnavailable in the media domain.
bool is_error(const base::Error& error, ErrorCode code) {
  return error.domain == kErrorDomain && error.code == code;
}

// Takes a plain integer, so numbers outside the enum are accepted and give "unknown". For the same
// reason a compiler will not point out a missing case, so a new ErrorCode needs one added here.
const char* error_code_name(int64_t code) {
  switch (code) {
    case kErrorHostUnreachable:
      return "host unreachable";
    case kErrorConnectionRefused:
      return "connection refused";
    case kErrorTimedOut:
      return "timed out";
    case kErrorTlsFailure:
      return "TLS failure";
    case kErrorBadResponse:
      return "bad response";
    case kErrorCancelled:
      return "cancelled";
    case kErrorRedirectRefused:
      return "redirect refused";
    case kErrorTooManyRedirects:
      return "too many redirects";
    case kErrorConnectionLost:
      return "connection lost";
    case kErrorBadRequest:
      return "bad request";
    case kErrorCacheMiss:
      return "not in cache";
    case kErrorOther:
      return "network failure";
  }
  return "unknown";
}

}  // namespace net
