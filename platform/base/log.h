// The process log: every module writes lines with a level and a tag. The sink prints them to
// stderr from a minimum level and, once a program opened its log file, writes every line there
// too. Tests install a ScopedLogCapture to read what was logged.
#pragma once

#include <filesystem>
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

// Lines below this level are not printed (captures and the log file still get them). The
// default is kInfo, kWarning while a log file is open (the rest is in the file), or the level
// letter in the environment variable VELMORA_LOG_LEVEL either way.
void set_stderr_log_level(LogLevel level);
// Back to the level VELMORA_LOG_LEVEL names now, else the default.
void reset_stderr_log_level();
LogLevel stderr_log_level();

// From now on every line, at any level, goes to `file` as well ("<local time> <letter> <tag>:
// <message>"), and stderr takes the level above. A log of an earlier run at `file` is kept as
// `previous_log_file(file)`, replacing the one kept before; missing folders are created. False,
// with the reason in `error`, when the file cannot be opened: the lines then go on to stderr as
// without a file.
bool open_log_file(const std::filesystem::path& file, std::string* error = nullptr);
// Closes the log file; stderr goes back to its level without one.
void close_log_file();
// "velmora.log" keeps the earlier run as "velmora.previous.log".
std::filesystem::path previous_log_file(const std::filesystem::path& file);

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
