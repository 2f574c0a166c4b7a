// How media and device operations report failure: base::Result and base::Status carrying an
// Error. Damaged or unknown file contents use base's format domain, file access its I/O domain,
// and everything else the media domain below; the message is a short sentence for logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace media {

using base::Result;
using base::Status;

inline constexpr char kMediaErrorDomain[] = "media";

enum MediaErrorCode : int64_t {
  kMediaInvalidArgument = 1,  // a request the service cannot take (format, identifier, interval)
  kMediaNotAuthorized = 2,    // the person has not granted access
  kMediaUnavailable = 3,      // no device, nothing recorded, nothing delivered yet
  kMediaCancelled = 4,
  kMediaFailed = 5,  // an encoder or a remote service that gave no result
};

inline base::Error media_error(MediaErrorCode code, std::string message) {
  return base::Error{kMediaErrorDomain, code, std::move(message)};
}

inline base::Error format_error(base::FormatErrorCode code, std::string message) {
  return base::Error{base::kFormatErrorDomain, code, std::move(message)};
}

// The same error with "<context>: " before its message.
inline base::Error with_context(std::string_view context, base::Error error) {
  error.message = std::string(context) + ": " + error.message;
  return error;
}

}  // namespace media
