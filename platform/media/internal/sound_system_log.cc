/*
 * Formats ALSA's printf-style complaint into one line, then asks a mutex-guarded set of earlier
 * lines whether it may reach the debug log.
 */
#include "platform/media/internal/sound_system_log.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>

#include "platform/base/log.h"

namespace media::internal {

std::optional<std::string> SoundSystemLog::admit(const std::string& entry) {
  std::lock_guard lock(mu_);
  if (full_ || seen_.count(entry)) return std::nullopt;
  // With 200 lines remembered, the 201st different one is replaced by this notice. From then on
  // full_ turns every entry away, so the set is no longer needed.
  if (seen_.size() >= kMaxLines) {
    full_ = true;
    seen_.clear();
    return "ALSA: " + std::to_string(kMaxLines) + " different messages logged, no more follow";
  }
  seen_.insert(entry);
  return entry;
}

void alsa_to_log(const char* file, int line, const char* function, int err, const char* format,
                 ...) {
  // Never destroyed: SDL's device thread may still speak while the process exits.
  static auto* said = new SoundSystemLog;
  // Longer messages are cut to 511 characters before they are compared.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string entry = std::string("ALSA ") + (file ? file : "?") + ":" + std::to_string(line) +
                      " (" + (function ? function : "?") + ") " + text;
  if (err != 0) entry += std::string(": ") + snd_strerror(err);
  if (auto admitted = said->admit(entry)) base::log_debug("audio", *admitted);
}

}  // namespace media::internal
