// The size at which the process's log file starts again (open_log_file, log.h): the full file
// is kept as the previous log, replacing the one kept before, and a new one begins, so that the
// two together never hold much more than twice the limit, as a phone keeps its logs.
#pragma once

#include <cstdint>

namespace base {

inline constexpr uintmax_t kDefaultLogFileLimit = 4 * 1024 * 1024;

// Takes effect at the next line; tests set a small one.
void set_log_file_limit(uintmax_t bytes);
uintmax_t log_file_limit();

}  // namespace base
