// Records one WAVE file at a format (16-bit PCM, one channel, 8 or 16 kHz). The microphone on
// this platform is a configured WAVE source (VELMORA_MIC_SOURCE or set_source_file), else
// silence; the recording is as long as it ran on the project clock. Metering reports the
// average and peak power, in decibels from -160 to 0, of what came in since the last update.
#pragma once

#include <mutex>
#include <string>

#include "platform/base/clock.h"
#include "platform/media/result.h"
#include "platform/media/wav.h"

namespace media {

struct AudioFormat {
  int sample_rate = 8000;
  int channels = 1;
};

class AudioRecorder {
 public:
  AudioRecorder(std::string path, AudioFormat format);
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Empty: record silence.
  void set_source_file(std::string wav_path);
  void set_metering_enabled(bool enabled);

  // Creates the file with an empty WAVE header; fails for an unwritable path or a bad format.
  Status prepare();
  // Starts or resumes; fails without microphone access or when the source is unreadable.
  Status record();
  void pause();
  // Ends the recording and writes the file with everything recorded.
  Status stop();

  bool is_recording() const;
  // Seconds recorded so far.
  double current_time() const;
  const std::string& path() const { return path_; }

  void update_meters();
  float average_power(int channel) const;
  float peak_power(int channel) const;

 private:
  void capture_until_now_locked();
  int16_t source_sample(size_t frame) const;

  const std::string path_;
  const AudioFormat format_;
  mutable std::mutex mu_;
  std::string source_path_;
  PcmAudio source_;
  bool source_loaded_ = false;
  bool metering_ = false;
  bool prepared_ = false;
  bool recording_ = false;
  base::MonoTime last_capture_;
  std::vector<int16_t> samples_;
  size_t meter_from_ = 0;
  float average_db_ = -160.0f;
  float peak_db_ = -160.0f;
};

}  // namespace media
