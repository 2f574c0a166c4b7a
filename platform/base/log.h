// The process log: every module writes lines with a level and a tag; the sink prints them to
// stderr from a minimum level. Tests install a ScopedLogCapture to read what was logged.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace base {

enum class LogLevel { kVerbose = 0, kDebug = 1, kInfo = 2, kWarning = 3, kError = 4 };

struct LogEntry {
  LogLevel level;
  std::string tag;
  std::string message;
};

// One letter per level: V, D, I, W, E.
char log_level_letter(LogLevel level);

void log(LogLevel level, std::string_view tag, std::string_view message);
inline void log_debug(std::string_view tag, std::string_view message) {
  log(LogLevel::kDebug, tag, message);
}
inline void log_info(std::string_view tag, std::string_view message) {
  log(LogLevel::kInfo, tag, message);
}
inline void log_warning(std::string_view tag, std::string_view message) {
  log(LogLevel::kWarning, tag, message);
}
inline void log_error(std::string_view tag, std::string_view message) {
  log(LogLevel::kError, tag, message);
}

// Lines below this level are not printed (captures still see them). The default is kInfo,
// or the level letter in the environment variable VELMORA_LOG_LEVEL.
void set_stderr_log_level(LogLevel level);
LogLevel stderr_log_level();

// Collects every line logged while it lives, from any thread. Captures nest; each sees all.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<LogEntry> entries() const;
  // True when some line's message (or tag) contains `text`.
  bool contains(std::string_view text) const;
  // Number of lines at `level` or above.
  size_t count_at_least(LogLevel level) const;
  void clear();

  // Called by the sink.
  void add(const LogEntry& entry);

 private:
  mutable std::mutex mu_;
  std::vector<LogEntry> entries_;
};

}  // namespace base
