#include "messaging/engine/transport/protocol_log.h"

#include <cstdarg>
#include <cstdio>

#include "messaging/engine/transport/mutex.h"

namespace KeshCloud {
namespace {

struct LogSink {
  Mutex lock;
  int level = 0;
  LogInfoListener* listener = nullptr;
};

LogSink& sink() {
  // Never destroyed: engine threads may still log while static destructors run.
  static LogSink* instance = new LogSink();
  return *instance;
}

// Set while this thread is inside the sink, so a failing log lock (which logs) cannot recurse.
thread_local bool t_in_log = false;

void Emit(int min_level, int high_level, const char* format, va_list args) {
  if (t_in_log) return;
  t_in_log = true;
  LogSink& s = sink();
  if (s.lock.Lock()) {
    if (s.level >= min_level && s.listener != nullptr) {
      char line[kProtocolLogLineMax + 1];
      std::vsnprintf(line, sizeof line, format, args);
      s.listener->OnLogInfo(line, high_level);
    }
    s.lock.Unlock();
  }
  t_in_log = false;
}

}  // namespace

void set_protocol_log_listener(int level, LogInfoListener* listener) {
  LogSink& s = sink();
  t_in_log = true;
  bool locked = s.lock.Lock();
  s.level = level;
  s.listener = listener;
  if (locked) s.lock.Unlock();
  t_in_log = false;
}

void ProtocolLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(1, 1, format, args);
  va_end(args);
}

void ProtocolLogDetail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(2, 0, format, args);
  va_end(args);
}

}  // namespace KeshCloud
