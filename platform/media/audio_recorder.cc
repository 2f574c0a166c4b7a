/*
 * Makes samples from elapsed clock time instead of a running stream: pause(), stop() and
 * update_meters() each append what the time since the last capture calls for. record() checks
 * access, prepares the file if needed, loads the source and sets the starting time. The samples
 * stay in memory until stop() writes them, and one mutex guards the changing state.
 */
#include "platform/media/audio_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/media/capture_authorization.h"

namespace media {
namespace {
constexpr float kSilenceDb = -160.0f;

// Full scale is 32768, so 16384 gives about -6 dB. Zero has no logarithm and takes the floor.
float to_db(double amplitude) {
  if (amplitude <= 0) return kSilenceDb;
  return std::max(kSilenceDb, static_cast<float>(20.0 * std::log10(amplitude / 32768.0)));
}
}  // namespace

AudioRecorder::AudioRecorder(std::string path, AudioFormat format)
    : path_(std::move(path)), format_(format) {
  if (const char* env = std::getenv("VELMORA_MIC_SOURCE"); env && *env) source_path_ = env;
}

AudioRecorder::~AudioRecorder() = default;

void AudioRecorder::set_source_file(std::string wav_path) {
  std::lock_guard lock(mu_);
  source_path_ = std::move(wav_path);
  // The new file is read by the next record() that starts or resumes; until then source_sample()
  // gives silence.
  source_loaded_ = false;
}

void AudioRecorder::set_metering_enabled(bool enabled) {
  std::lock_guard lock(mu_);
  metering_ = enabled;
}

Status AudioRecorder::prepare() {
  std::lock_guard lock(mu_);
  if (format_.channels != 1 || (format_.sample_rate != 8000 && format_.sample_rate != 16000)) {
    return media_error(kMediaInvalidArgument,
                       "recording format must be one channel at 8000 or 16000 Hz");
  }
  PcmAudio empty{format_.sample_rate, format_.channels, {}};
  // Writing now makes an unwritable path fail before any recording, and prepared_ is set only on
  // success.
  if (auto st = write_wav_file(path_, empty); !st) return st;
  prepared_ = true;
  return {};
}

Status AudioRecorder::record() {
  if (CaptureAuthorization::shared().status(CaptureMediaType::kAudio) !=
      CaptureAuthorizationStatus::kAuthorized) {
    return media_error(kMediaNotAuthorized, "microphone access is not authorised");
  }
  bool prepared;
  {
    // prepare() locks the same non-recursive mutex, so the flag is read in its own scope and the
    // lock is released before that call.
    std::lock_guard lock(mu_);
    prepared = prepared_;
  }
  if (!prepared) {
    if (auto st = prepare(); !st) return st;
  }
  std::lock_guard lock(mu_);
  // Leaving here keeps last_capture_, so time not yet captured is not lost by a second record().
  if (recording_) return {};
  if (!source_path_.empty() && !source_loaded_) {
    auto src = read_wav_file(source_path_);
    if (!src) return with_context("microphone source", src.error());
    source_ = std::move(*src);
    source_loaded_ = true;
  }
  recording_ = true;
  last_capture_ = base::clock().monotonic();
  return {};
}

void AudioRecorder::pause() {
  std::lock_guard lock(mu_);
  if (!recording_) return;
  // Capture first: record() resets last_capture_ on resuming, and the time up to this pause would
  // be dropped.
  capture_until_now_locked();
  recording_ = false;
}

Status AudioRecorder::stop() {
  std::lock_guard lock(mu_);
  if (recording_) capture_until_now_locked();
  recording_ = false;
  if (!prepared_) return media_error(kMediaUnavailable, "nothing was recorded");
  // The samples are kept, so recording again after stop() extends them and the next stop() writes
  // the whole.
  PcmAudio out{format_.sample_rate, format_.channels, samples_};
  return write_wav_file(path_, out);
}

bool AudioRecorder::is_recording() const {
  std::lock_guard lock(mu_);
  return recording_;
}

double AudioRecorder::current_time() const {
  std::lock_guard lock(mu_);
  double recorded = static_cast<double>(samples_.size()) / format_.sample_rate;
  if (recording_) {
    recorded += std::chrono::duration<double>(base::clock().monotonic() - last_capture_).count();
  }
  return recorded;
}

// Call with mu_ held. At 8000 Hz from a 16000 Hz source, frame 100 reads source frame 200; of
// several channels the first is used.
int16_t AudioRecorder::source_sample(size_t frame) const {
  if (!source_loaded_ || source_.frames() == 0) return 0;
  // Nearest sample of the source at our rate; past its end the microphone hears silence.
  size_t at =
      static_cast<size_t>(static_cast<double>(frame) * source_.sample_rate / format_.sample_rate);
  if (at >= source_.frames()) return 0;
  return source_.samples[at * source_.channels];
}

void AudioRecorder::capture_until_now_locked() {
  auto now = base::clock().monotonic();
  double elapsed = std::chrono::duration<double>(now - last_capture_).count();
  // For example, 0.0004 s at 8000 Hz is 3.2, so 3 samples are added and last_capture_ moves on by
  // 0.000375 s.
  size_t wanted = static_cast<size_t>(std::llround(elapsed * format_.sample_rate));
  // The source is read at the recording's own length, so a pause does not skip any of it.
  size_t first = samples_.size();
  for (size_t i = 0; i < wanted; ++i) samples_.push_back(source_sample(first + i));
  // Keep the rounding remainder for the next capture so durations add up exactly.
  last_capture_ += std::chrono::duration_cast<base::Nanos>(
      std::chrono::duration<double>(static_cast<double>(wanted) / format_.sample_rate));
}

void AudioRecorder::update_meters() {
  std::lock_guard lock(mu_);
  // With metering off nothing is captured here and meter_from_ stays, so the first update after
  // enabling covers all samples since the last one.
  if (!metering_) return;
  if (recording_) capture_until_now_locked();
  double sum = 0, peak = 0;
  size_t n = samples_.size() - std::min(meter_from_, samples_.size());
  for (size_t i = meter_from_; i < samples_.size(); ++i) {
    double v = std::abs(static_cast<double>(samples_[i]));
    sum += v * v;
    peak = std::max(peak, v);
  }
  meter_from_ = samples_.size();
  // The average is the root mean square. With no new samples both levels fall to the floor, which
  // also avoids dividing by zero.
  average_db_ = n ? to_db(std::sqrt(sum / n)) : kSilenceDb;
  peak_db_ = n ? to_db(peak) : kSilenceDb;
}

float AudioRecorder::average_power(int channel) const {
  std::lock_guard lock(mu_);
  return channel == 0 && metering_ ? average_db_ : kSilenceDb;
}

float AudioRecorder::peak_power(int channel) const {
  std::lock_guard lock(mu_);
  return channel == 0 && metering_ ? peak_db_ : kSilenceDb;
}

}  // namespace media
