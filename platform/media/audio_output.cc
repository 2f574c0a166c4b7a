#include "platform/media/audio_output.h"

#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/log.h"
#include "platform/media/internal/sound_system_log.h"

namespace media {
namespace {

constexpr char kTag[] = "audio";

// ALSA prints its complaints to stderr: on a machine without a sound card, several lines for
// every device SDL probes or opens, again at each of SDL's device polls. They are of use only to
// whoever reads the log, so they go there, each once. SDL loads the same libasound, so the
// handler covers its calls as well.
bool audio_subsystem_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    const char* env = std::getenv("VELMORA_AUDIO");
    if (env && std::strcmp(env, "off") == 0) {
      base::log_info(kTag, "VELMORA_AUDIO=off: sounds play silently");
      return;
    }
    snd_lib_error_set_handler(&internal::alsa_to_log);
    ready = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (ready) {
      const char* driver = SDL_GetCurrentAudioDriver();
      base::log_info(kTag, std::string("sound system: ") + (driver ? driver : "?"));
    } else {
      base::log_info(kTag,
                     std::string("no sound system (") + SDL_GetError() + "): sounds play silently");
    }
  });
  return ready;
}

// Said once per process: a machine without a sound device fails every open alike.
void note_no_device() {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  base::log_info(kTag,
                 std::string("no sound device (") + SDL_GetError() + "): sounds play silently");
}

class SdlOutput final : public AudioOutput {
 public:
  ~SdlOutput() override { stop(); }

  void start(const PcmAudio& audio, double offset_seconds) override {
    stop();
    if (!audio_subsystem_ready() || audio.frames() == 0) return;
    SDL_AudioSpec want{}, have{};
    want.freq = audio.sample_rate;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(audio.channels);
    want.samples = 1024;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {  // no device: stay silent
      note_no_device();
      return;
    }
    size_t first = static_cast<size_t>(offset_seconds * audio.sample_rate) * audio.channels;
    if (first < audio.samples.size()) {
      SDL_QueueAudio(device_, audio.samples.data() + first,
                     static_cast<Uint32>((audio.samples.size() - first) * sizeof(int16_t)));
    }
    SDL_PauseAudioDevice(device_, 0);
  }

  void pause() override {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
  }

  void stop() override {
    if (device_ == 0) return;
    SDL_ClearQueuedAudio(device_);
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }

 private:
  SDL_AudioDeviceID device_ = 0;
};

}  // namespace

std::unique_ptr<AudioOutput> make_audio_output() { return std::make_unique<SdlOutput>(); }

}  // namespace media
