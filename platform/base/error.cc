/*
 * Sorts an errno value into three I/O codes: a path that is absent or runs through a
 * non-directory, refused or read-only access, and a general failure for the rest.
 */
#include "platform/base/error.h"

#include <cerrno>
#include <cstring>

namespace base {

Error io_error(int errno_value, const std::string& what) {
  int64_t code = kIoFailed;
  if (errno_value == ENOENT || errno_value == ENOTDIR) code = kIoNotFound;
  if (errno_value == EACCES || errno_value == EPERM || errno_value == EROFS) code = kIoPermission;
  std::string message = what.empty() ? std::string(std::strerror(errno_value))
                                     : what + ": " + std::strerror(errno_value);
  return Error{kIoErrorDomain, code, std::move(message)};
}

}  // namespace base
