// Where sound goes: the machine's audio device through SDL2 when one can be opened, otherwise
// nowhere. Playing never fails for want of a device; timing is kept by the player on the
// project clock, not by the device. What the sound system has to say (ALSA's complaints on a
// machine without a sound card among it) goes to the process log, not to stderr.
#pragma once

#include <memory>

#include "platform/media/wav.h"

namespace media {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Starts sounding `audio` from `offset_seconds`; replaces what was sounding.
  virtual void start(const PcmAudio& audio, double offset_seconds) = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
};

// A new output on the default device; silent when VELMORA_AUDIO=off or no device opens.
std::unique_ptr<AudioOutput> make_audio_output();

}  // namespace media
