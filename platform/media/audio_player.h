// Plays one WAVE clip: duration from the file, play, pause, stop and the current time, all on
// the project clock; when the clip has played to its end the finished handler runs on the
// executor the player was made with. Sound goes to an AudioOutput (silent without a device).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/base/executor.h"
#include "platform/media/audio_output.h"
#include "platform/media/result.h"
#include "platform/media/wav.h"

namespace media {

class AudioPlayer {
 public:
  // A player for a WAVE file or WAVE bytes; a missing file or a bad header is a failure.
  // `output` null means the default device.
  static Result<std::unique_ptr<AudioPlayer>> from_file(
      const std::string& path, base::Executor& on, std::unique_ptr<AudioOutput> output = nullptr);
  static Result<std::unique_ptr<AudioPlayer>> from_data(
      std::span<const uint8_t> wav, base::Executor& on,
      std::unique_ptr<AudioOutput> output = nullptr);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Runs with `true` when the clip played to its end. Not called for stop().
  void set_on_finished(std::function<void(bool successfully)> handler);

  double duration() const;
  double current_time() const;
  bool is_playing() const;

  // Starts or resumes; false for a clip without samples.
  bool play();
  // Keeps the position.
  void pause();
  // Back to the start, without the finished handler.
  void stop();

 private:
  struct State;
  AudioPlayer(PcmAudio audio, base::Executor& on, std::unique_ptr<AudioOutput> output);
  static Result<std::unique_ptr<AudioPlayer>> make(Result<PcmAudio> audio, base::Executor& on,
                                                   std::unique_ptr<AudioOutput> output);
  std::shared_ptr<State> state_;
};

}  // namespace media
