#include "platform/media/audio_output.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace media {
namespace {

bool audio_subsystem_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    const char* env = std::getenv("VELMORA_AUDIO");
    if (env && std::strcmp(env, "off") == 0) return;
    ready = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  });
  return ready;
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
    if (device_ == 0) return;  // no device: stay silent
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
