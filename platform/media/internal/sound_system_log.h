// What the sound system says, on its way to the process log. ALSA repeats the same complaints
// every time SDL polls for devices (every few seconds on a machine without a sound card), so
// each different line is logged once per process, and past a bound no new line is kept either.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace media::internal {

class SoundSystemLog {
 public:
  // The different lines remembered; the one after them says that the rest goes unlogged.
  static constexpr size_t kMaxLines = 200;

  // The line to log for `entry`, or nothing when it was logged before or the bound is reached.
  // Any thread: ALSA speaks from SDL's device thread too.
  std::optional<std::string> admit(const std::string& entry);

 private:
  std::mutex mu_;
  std::unordered_set<std::string> seen_;
  bool full_ = false;
};

// ALSA's error handler (snd_lib_error_set_handler): formats the complaint and logs it at debug
// level through the process's SoundSystemLog.
__attribute__((format(printf, 5, 6))) void alsa_to_log(const char* file, int line,
                                                       const char* function, int err,
                                                       const char* format, ...);

}  // namespace media::internal
