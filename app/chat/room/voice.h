// The chat's sound: VLRecord records a voice note into a WAVE file (16-bit, one channel,
// 8000 samples a second), VLPlay plays voice notes and the short receive sound, and
// VLConvVoiceView is the "Tap & Talk" panel with its 40-second countdown.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/vl_timer.h"
#include "app/ui/lable.h"
#include "platform/media/audio_player.h"
#include "platform/media/audio_recorder.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

class VLRecord {
 public:
  static constexpr int kSampleRate = 8000;
  static VLRecord& shared();

  // A new, empty file in the folder.
  std::string wavPath();
  // Stops a running recording (its file stays) and records into a new file.
  void start();
  // Ends the recording; the file stays.
  void finish();
  // Ends the recording and removes its file.
  void cancel();
  void removeWav();
  const std::optional<std::string>& getWavPath() const { return wav_path_; }
  bool isRecording() const { return record_ != nullptr; }
  // Removes the folder with every recording.
  void clear();
  // The recordings' folder under the caches, created when missing.
  std::filesystem::path store_dir();
  // The input of recordings to come in place of the platform's microphone (a WAVE file;
  // empty: the microphone, which VELMORA_MIC_SOURCE configures).
  void setSourceFile(std::string path) { source_ = std::move(path); }

 private:
  VLRecord() = default;
  std::optional<std::string> wav_path_;
  std::unique_ptr<media::AudioRecorder> record_;
  std::string source_;
};

class VLPlay {
 public:
  static VLPlay& shared();
  // The block runs when the clip ends, fails to decode or is interrupted; at once for no data.
  void playData(const std::string& data, std::function<void()> done);
  void playFile(const std::string& path, std::function<void()> done);
  void voice_pause();
  void voice_goOn();
  // Stops at once, without the done block.
  void voice_stop();
  void receiveSound();
  // The named sound of the bundle, beside any voice playing; nothing when it is missing.
  void playSound(const std::string& name, const std::string& suffix);
  // An audio interruption: the latest done block runs.
  void interrupt();
  bool isPlaying() const { return player_ && player_->is_playing(); }

 private:
  VLPlay() = default;
  void play(std::unique_ptr<media::AudioPlayer> player);
  void finished();
  std::unique_ptr<media::AudioPlayer> player_;
  std::function<void()> callback_;
};

class VLConvVoiceView : public ui::View {
 public:
  static constexpr double kHeight = 160;
  static constexpr int64_t kSeconds = 40;
  static constexpr char kIdleText[] = "Tap & Talk";

  using ui::View::View;
  ~VLConvVoiceView() override;

  std::shared_ptr<VLLable> time_wrte;
  std::shared_ptr<VLThrottleButton> micro_butn;
  std::shared_ptr<VLThrottleButton> cancel_butn;
  std::shared_ptr<VLThrottleButton> send_butn;
  std::shared_ptr<ui::ShapeLayer> shape;
  std::shared_ptr<VLTimer> timer;
  int64_t count = 0;
  // Called when the countdown runs out.
  std::function<void()> done;

  void startRecord();
  void timeCount();
  void stopRecord();
  bool isCounting() const { return timer != nullptr; }

 protected:
  void didBecomeShared() override;
};
