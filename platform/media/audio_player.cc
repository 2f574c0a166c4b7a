/*
 * Treats playback as timekeeping: play() notes the start time and schedules an end call for what
 * is left of the clip, while the output is just told to start, pause or stop and reports nothing
 * back. The state lives in a shared block so that an end call still under way can outlast the
 * player. Its mutex guards the changing fields, and a generation number tells a current end call
 * from a stale one.
 */
#include "platform/media/audio_player.h"

#include <algorithm>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/media/clock_timer.h"

namespace media {

struct AudioPlayer::State {
  PcmAudio audio;
  base::Executor* on = nullptr;
  std::unique_ptr<AudioOutput> output;
  std::mutex mu;
  std::function<void(bool)> on_finished;
  bool playing = false;
  double position = 0;      // seconds played before `started`
  base::MonoTime started;   // when the current run began
  uint64_t generation = 0;  // bumps on every play/pause/stop, so a stale end is ignored

  // Call with mu held. The clamp covers the time between the clip's end and the end call: a 2.5 s
  // clip resumed at 1.0 reads 2.4 after 1.4 s, and 2.5, not 3.0, after 2 s.
  double position_locked() const {
    if (!playing) return position;
    double run = std::chrono::duration<double>(base::clock().monotonic() - started).count();
    return std::min(audio.duration(), position + run);
  }
};

AudioPlayer::AudioPlayer(PcmAudio audio, base::Executor& on, std::unique_ptr<AudioOutput> output)
    : state_(std::make_shared<State>()) {
  state_->audio = std::move(audio);
  state_->on = &on;
  state_->output = output ? std::move(output) : make_audio_output();
}

Result<std::unique_ptr<AudioPlayer>> AudioPlayer::from_file(const std::string& path,
                                                            base::Executor& on,
                                                            std::unique_ptr<AudioOutput> output) {
  return make(read_wav_file(path), on, std::move(output));
}

Result<std::unique_ptr<AudioPlayer>> AudioPlayer::from_data(std::span<const uint8_t> wav,
                                                            base::Executor& on,
                                                            std::unique_ptr<AudioOutput> output) {
  return make(parse_wav(wav), on, std::move(output));
}

Result<std::unique_ptr<AudioPlayer>> AudioPlayer::make(Result<PcmAudio> audio, base::Executor& on,
                                                       std::unique_ptr<AudioOutput> output) {
  // Both factories pass their parse result here, so a read or header failure is returned before a
  // player exists.
  if (!audio) return audio.error();
  return std::unique_ptr<AudioPlayer>(
      new AudioPlayer(std::move(audio).value(), on, std::move(output)));
}

AudioPlayer::~AudioPlayer() {
  std::lock_guard lock(state_->mu);
  ClockTimer::shared().cancel(state_.get());
  // An end call that already holds the state waits for the mutex, then sees a changed generation
  // and leaves without calling the handler.
  ++state_->generation;
  state_->output->stop();
}

void AudioPlayer::set_on_finished(std::function<void(bool)> handler) {
  std::lock_guard lock(state_->mu);
  state_->on_finished = std::move(handler);
}

double AudioPlayer::duration() const { return state_->audio.duration(); }

double AudioPlayer::current_time() const {
  std::lock_guard lock(state_->mu);
  return state_->position_locked();
}

bool AudioPlayer::is_playing() const {
  std::lock_guard lock(state_->mu);
  return state_->playing;
}

bool AudioPlayer::play() {
  std::lock_guard lock(state_->mu);
  auto& s = *state_;
  if (s.audio.frames() == 0) return false;
  if (s.playing) return true;
  // A pause after the clip ran out but before its end call leaves the position at the duration;
  // playing then starts over.
  if (s.position >= s.audio.duration()) s.position = 0;
  s.playing = true;
  s.started = base::clock().monotonic();
  uint64_t gen = ++s.generation;
  s.output->start(s.audio, s.position);
  std::weak_ptr<State> weak = state_;
  // Resuming a 2.5 s clip at 1.0 schedules the end 1.5 s ahead. The state's address is the key for
  // cancelling.
  ClockTimer::shared().schedule(
      base::seconds(s.audio.duration() - s.position), *s.on,
      [weak, gen] {
        auto st = weak.lock();
        if (!st) return;
        std::function<void(bool)> handler;
        {
          std::lock_guard lock(st->mu);
          if (st->generation != gen) return;
          st->playing = false;
          st->position = 0;
          st->output->stop();
          // Copied out so that it runs without the mutex and may call play() or stop() itself.
          handler = st->on_finished;
        }
        if (handler) handler(true);
      },
      &s);
  return true;
}

void AudioPlayer::pause() {
  std::lock_guard lock(state_->mu);
  auto& s = *state_;
  if (!s.playing) return;
  // Must come before playing is cleared, since position_locked() adds the current run only while
  // playing.
  s.position = s.position_locked();
  s.playing = false;
  ++s.generation;
  ClockTimer::shared().cancel(&s);
  s.output->pause();
}

void AudioPlayer::stop() {
  std::lock_guard lock(state_->mu);
  auto& s = *state_;
  // Unlike pause(), this acts when not playing too, so a paused clip is rewound and its output
  // stopped.
  s.playing = false;
  s.position = 0;
  ++s.generation;
  ClockTimer::shared().cancel(&s);
  s.output->stop();
}

}  // namespace media
