// The protocol log sink: every engine log line leaves the engine here, as printf-style text
// handed to one LogInfoListener, filtered by a level (0 nothing, 1 high-level lines, 2 all).
#pragma once

namespace KeshCloud {

// Implemented by the messaging infrastructure's logger; not owned by the engine.
class LogInfoListener {
 public:
  virtual ~LogInfoListener() = default;
  // `high_level` is 1 for ProtocolLog lines, 0 for ProtocolLogDetail lines. Called with the log
  // lock held, one thread at a time; must not log through the engine itself.
  virtual void OnLogInfo(const char* text, int high_level) = 0;
};

// Longest line handed to the listener; longer output is cut.
inline constexpr int kProtocolLogLineMax = 1023;

void set_protocol_log_listener(int level, LogInfoListener* listener);

// High-level line: reaches the listener when the level is at least 1.
void ProtocolLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Detail line: reaches the listener when the level is at least 2.
void ProtocolLogDetail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace KeshCloud
