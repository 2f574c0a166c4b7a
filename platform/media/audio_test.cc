/*
 * Exercises the WAVE functions, player, recorder, sound log and system sounds without needing a
 * sound card. Timed tests install a manual clock and advance it by hand, so durations come out the
 * same on any machine. The finished handler arrives through a run loop, so player tests move the
 * clock first and then run the loop. A recording output stands in for the device and logs the
 * calls it gets.
 */
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/media/audio_player.h"
#include "platform/media/audio_recorder.h"
#include "platform/media/capture_authorization.h"
#include "platform/media/internal/sound_system_log.h"
#include "platform/media/system_sounds.h"
#include "platform/media/wav.h"

namespace media {
namespace {
namespace fs = std::filesystem;
using base::TempDir;

// How long a test waits in real time for work finishing on other threads.
constexpr base::Nanos kWait = std::chrono::seconds(3);

// One channel of a 440 Hz sine. The sample count is cut to a whole number: 8000 Hz for 0.25 s
// gives 2000.
PcmAudio tone(int rate, double seconds, int amplitude = 8000) {
  PcmAudio a{rate, 1, {}};
  size_t n = static_cast<size_t>(rate * seconds);
  for (size_t i = 0; i < n; ++i) {
    a.samples.push_back(
        static_cast<int16_t>(amplitude * std::sin(2 * 3.14159265 * 440 * i / rate)));
  }
  return a;
}

// Records what a player asks of the sound device.
struct RecordingOutput final : AudioOutput {
  // The log belongs to the test and must outlive the player, whose destructor still calls stop()
  // on its output.
  explicit RecordingOutput(std::vector<std::string>* log) : log(log) {}
  void start(const PcmAudio&, double offset) override {
    // Whole milliseconds make offsets comparable as text: 1.0 s becomes start@1000.
    log->push_back("start@" + std::to_string(static_cast<int>(std::lround(offset * 1000))));
  }
  void pause() override { log->push_back("pause"); }
  void stop() override { log->push_back("stop"); }
  std::vector<std::string>* log;
};

TEST(Wav, RoundTripKeepsFormatAndSamples) {
  TempDir dir;
  for (int rate : {8000, 16000}) {
    PcmAudio a = tone(rate, 0.25);
    std::string path = dir.path().string() + "/t" + std::to_string(rate) + ".wav";
    ASSERT_TRUE(write_wav_file(path, a).ok());
    // A 44-byte header and two bytes per sample, so 2000 samples make 4044 bytes.
    EXPECT_EQ(fs::file_size(path), 44 + a.samples.size() * 2);
    auto back = read_wav_file(path);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(back->sample_rate, rate);
    EXPECT_EQ(back->channels, 1);
    EXPECT_EQ(back->samples, a.samples);
    EXPECT_DOUBLE_EQ(back->duration(), 0.25);
  }
}

TEST(Wav, WrongHeadersAreClearFailures) {
  // 80 samples, thus 160 bytes of data after the header.
  std::vector<uint8_t> good = encode_wav(tone(8000, 0.01));
  // Overwrites bytes of a copy without changing its length, so a case differs from a valid file in
  // one field.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    auto v = good;
    std::copy(bytes.begin(), bytes.end(), v.begin() + at);
    return v;
  };
  // Offsets follow the plain 44-byte header: format tag at 20, channels at 22, rate at 24, bits
  // per sample at 34, data chunk at 36. Numbers are little-endian, so {6, 0} reads as 6. Cutting
  // at 12 leaves just the RIFF and WAVE marks.
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"empty", {}, "too short"},
      {"not riff", patched(0, {'R', 'I', 'F', 'X'}), "no RIFF"},
      {"not wave", patched(8, {'A', 'V', 'I', ' '}), "not WAVE"},
      {"float format", patched(20, {3, 0}), "not PCM"},
      {"8-bit", patched(34, {8, 0}), "8-bit"},
      {"six channels", patched(22, {6, 0}), "6 channels"},
      {"rate 1 Hz", patched(24, {1, 0, 0, 0}), "sample rate"},
      {"no data", std::vector<uint8_t>(good.begin(), good.begin() + 36), "no data chunk"},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12), "no fmt chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_wav(c.bytes);
    ASSERT_FALSE(r.ok());
    // Checking the reason shows that the case failed on its own field and not on some other check.
    EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
  }
  // A recording cut short keeps the samples that reached the disk.
  auto cut = std::vector<uint8_t>(good.begin(), good.end() - 20);
  auto r = parse_wav(cut);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The 20 bytes cut off are 10 samples, while the header still announces all 80.
  EXPECT_EQ(r->samples.size(), 80u - 10u);
}

TEST(AudioPlayer, FinishedHandlerFiresAtTheClipDurationOnTheClock) {
  base::ManualClock clock;
  // Installed before the player is made, so the start time and the end call both use the manual
  // clock.
  base::ScopedClock scoped(clock);
  base::RunLoop q;
  std::vector<std::string> log;
  auto bytes = encode_wav(tone(8000, 2.5));
  auto player = AudioPlayer::from_data(bytes, q, std::make_unique<RecordingOutput>(&log));
  ASSERT_TRUE(player.ok()) << player.error().message;
  auto& p = **player;
  EXPECT_DOUBLE_EQ(p.duration(), 2.5);
  int finished = 0;
  // A false result would add 100, so a total of 1 means exactly one call, with true.
  p.set_on_finished([&](bool ok) { finished += ok ? 1 : 100; });
  ASSERT_TRUE(p.play());

  clock.advance_seconds(1.0);
  EXPECT_DOUBLE_EQ(p.current_time(), 1.0);
  p.pause();  // paused time does not count
  // Far past the clip's end, so an end call left over from the first run would come due here.
  clock.advance_seconds(10);
  EXPECT_DOUBLE_EQ(p.current_time(), 1.0);
  // The condition is never met, so the loop runs its full 40 ms and a wrongly scheduled handler
  // has time to show up.
  q.run_until([] { return false; }, std::chrono::milliseconds(40));
  EXPECT_EQ(finished, 0);

  ASSERT_TRUE(p.play());
  // Position 1.0 plus 1.4 is 2.4, just short of the 2.5 s end.
  clock.advance_seconds(1.4);
  q.run_until([] { return false; }, std::chrono::milliseconds(40));
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(p.is_playing());
  // Reaches 2.5 s of played time, which makes the end call due.
  clock.advance_seconds(0.1);
  ASSERT_TRUE(q.run_until([&] { return finished > 0; }, kWait));
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(p.is_playing());
  EXPECT_DOUBLE_EQ(p.current_time(), 0);
  // The resume starts the output at 1000 ms, and the natural end stops it once. The player is
  // still alive here, so its destructor has added nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"start@0", "pause", "start@1000", "stop"}));
}

TEST(AudioPlayer, StopAndDestructionNeverCallTheFinishedHandler) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  base::RunLoop q;
  auto bytes = encode_wav(tone(8000, 1.0));
  int finished = 0;
  // Declared outside the block because the player writes to it while being destroyed.
  std::vector<std::string> log;
  {
    auto player = AudioPlayer::from_data(bytes, q, std::make_unique<RecordingOutput>(&log));
    ASSERT_TRUE(player.ok());
    (*player)->set_on_finished([&](bool) { ++finished; });
    (*player)->play();
    clock.advance_seconds(0.5);
    (*player)->stop();
    EXPECT_DOUBLE_EQ((*player)->current_time(), 0);
    // The stopped run would have ended 0.5 s later, so its end call would be overdue by now.
    clock.advance_seconds(5);
    q.run_until([] { return false; }, std::chrono::milliseconds(40));
    (*player)->play();
  }  // destroyed while playing
  // Passes the end of the second run, whose player no longer exists.
  clock.advance_seconds(5);
  q.run_until([] { return false; }, std::chrono::milliseconds(40));
  EXPECT_EQ(finished, 0);
}

TEST(AudioPlayer, BadDataOrMissingFileIsAFailureAndNoDeviceIsNoProblem) {
  base::RunLoop q;
  // Four bytes are too few for a WAVE header.
  std::vector<uint8_t> junk = {'n', 'o', 'p', 'e'};
  EXPECT_FALSE(AudioPlayer::from_data(junk, q).ok());
  auto missing = AudioPlayer::from_file("/nonexistent/voice.wav", q);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("cannot open"), std::string::npos);

  // The default output with no usable driver stays silent; playing still keeps time.
  ::setenv("SDL_AUDIODRIVER", "velmora-no-such-driver", 1);
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  auto bytes = encode_wav(tone(16000, 0.3));
  // No output is given, so the default one is made. It sets up the sound system once per process,
  // at the first start with sound enabled, so the driver variable has to be in place before
  // play().
  auto player = AudioPlayer::from_data(bytes, q);
  ASSERT_TRUE(player.ok());
  bool done = false;
  (*player)->set_on_finished([&](bool) { done = true; });
  EXPECT_TRUE((*player)->play());
  // The whole clip length passes on the clock, and the handler comes although no device took the
  // samples.
  clock.advance_seconds(0.3);
  EXPECT_TRUE(q.run_until([&] { return done; }, kWait));

  // A header without samples is a valid file, so the player is made, but play() has nothing to
  // sound and returns false.
  auto empty = encode_wav(PcmAudio{8000, 1, {}});
  auto silent = AudioPlayer::from_data(empty, q);
  ASSERT_TRUE(silent.ok());
  EXPECT_FALSE((*silent)->play());
}

// ALSA says the same things at every device poll of SDL; the log takes each once.
TEST(SoundSystemLog, AlsaRepeatingItselfIsLoggedOnce) {
  // Installed here directly, because the default output does so only when it first sets up the
  // sound system.
  snd_lib_error_set_handler(&internal::alsa_to_log);
  base::ScopedLogCapture log;
  auto alsa_lines = [&] {
    size_t n = 0;
    for (const base::LogEntry& e : log.entries())
      n += e.tag == "audio" && e.message.rfind("ALSA", 0) == 0;
    return n;
  };
  // The first open has to produce a line not logged before, so the name must be one that no
  // earlier open has used.
  const std::string name = "velmora-no-such-pcm-" + std::to_string(::getpid());
  auto open_missing = [&] {
    snd_pcm_t* pcm = nullptr;
    EXPECT_LT(snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0), 0);
    if (pcm) snd_pcm_close(pcm);
  };
  open_missing();
  // One failed open may log several different lines, so the count is taken as a baseline and not
  // assumed to be 1.
  const size_t first = alsa_lines();
  ASSERT_GE(first, 1u);
  EXPECT_TRUE(log.contains(name));
  // The same five failures again must leave the count as it was.
  for (int poll = 0; poll < 5; ++poll) open_missing();
  EXPECT_EQ(alsa_lines(), first);
}

TEST(SoundSystemLog, EachLineOnceAndNoNewOnesPastTheBound) {
  // A separate instance starts empty, whatever the process has already logged.
  internal::SoundSystemLog said;
  EXPECT_EQ(said.admit("ALSA a"), "ALSA a");
  EXPECT_EQ(said.admit("ALSA a"), std::nullopt);
  // The first line took one place, so counting from 1 fills the rest up to kMaxLines exactly.
  for (size_t i = 1; i < internal::SoundSystemLog::kMaxLines; ++i) {
    ASSERT_TRUE(said.admit("ALSA line " + std::to_string(i)).has_value()) << i;
  }
  // The first new line past the bound still yields text, a closing notice; after it new lines
  // yield nothing.
  const auto last = said.admit("ALSA one too many");
  ASSERT_TRUE(last.has_value());
  EXPECT_NE(last->find("no more follow"), std::string::npos) << *last;
  EXPECT_EQ(said.admit("ALSA yet another"), std::nullopt);
  EXPECT_EQ(said.admit("ALSA a"), std::nullopt);
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The authorisation is shared by the process and one test below denies it, so it is set again
    // before each test.
    CaptureAuthorization::shared().set_status(CaptureMediaType::kAudio,
                                              CaptureAuthorizationStatus::kAuthorized);
  }
  base::ManualClock clock;
  // Declared after the clock, so it is removed before the clock it refers to is destroyed.
  base::ScopedClock scoped{clock};
  TempDir dir;
};

TEST_F(RecorderTest, DurationFollowsTheClockAcrossPauses) {
  AudioRecorder rec(dir.path().string() + "/voice.wav", AudioFormat{8000, 1});
  ASSERT_TRUE(rec.prepare().ok());
  EXPECT_EQ(fs::file_size(dir.path().string() + "/voice.wav"), 44u);  // an empty WAVE until stopped
  ASSERT_TRUE(rec.record().ok());
  clock.advance_seconds(1.25);
  // No samples have been captured yet; the time comes from the clock since record().
  EXPECT_DOUBLE_EQ(rec.current_time(), 1.25);
  rec.pause();
  // These 3 s fall in the pause and must not appear in the file.
  clock.advance_seconds(3);
  ASSERT_TRUE(rec.record().ok());
  clock.advance_seconds(0.65);
  ASSERT_TRUE(rec.stop().ok());
  EXPECT_FALSE(rec.is_recording());
  auto wav = read_wav_file(dir.path().string() + "/voice.wav");
  ASSERT_TRUE(wav.ok()) << wav.error().message;
  EXPECT_EQ(wav->sample_rate, 8000);
  // 1.25 + 0.65 = 1.9 s, or 15200 samples at 8000 Hz, with one sample of tolerance.
  EXPECT_NEAR(wav->duration(), 1.9, 1.0 / 8000);
  for (int16_t s : wav->samples) ASSERT_EQ(s, 0);  // no source: silence
}

TEST_F(RecorderTest, RecordsFromTheSourceAndMetersItsLevel) {
  // The source has twice the recorder's rate, so every second sample is taken. It lasts 0.5 s.
  ASSERT_TRUE(write_wav_file(dir.path().string() + "/mic.wav", tone(16000, 0.5, 16384)).ok());
  AudioRecorder rec(dir.path().string() + "/out.wav", AudioFormat{8000, 1});
  rec.set_source_file(dir.path().string() + "/mic.wav");
  rec.set_metering_enabled(true);
  // Called without prepare(), which record() then does itself.
  ASSERT_TRUE(rec.record().ok());
  clock.advance_seconds(0.4);
  rec.update_meters();
  EXPECT_NEAR(rec.peak_power(0), -6.0, 0.5);     // half of full scale
  EXPECT_NEAR(rec.average_power(0), -9.0, 0.6);  // a sine's RMS is 3 dB under its peak
  clock.advance_seconds(0.1);
  // Takes the recording to the source's end at 0.5 s and closes the meter window, so the next one
  // holds silence alone.
  rec.update_meters();
  clock.advance_seconds(0.4);  // past the end of the source: silence
  rec.update_meters();
  EXPECT_EQ(rec.average_power(0), -160.0f);
  EXPECT_EQ(rec.peak_power(0), -160.0f);
  ASSERT_TRUE(rec.stop().ok());
  auto wav = read_wav_file(dir.path().string() + "/out.wav");
  ASSERT_TRUE(wav.ok());
  // 0.4 + 0.1 + 0.4 = 0.9 s: the recording goes on after the source has run out.
  EXPECT_NEAR(wav->duration(), 0.9, 1e-3);
  // Sample 10 is source sample 20, about -5063. Sample 0 would not do, as a sine starts at zero.
  EXPECT_NE(wav->samples[10], 0);
  EXPECT_EQ(wav->samples.back(), 0);
}

TEST_F(RecorderTest, RefusesWithoutMicrophoneAccessOrWithABadSetup) {
  CaptureAuthorization::shared().set_status(CaptureMediaType::kAudio,
                                            CaptureAuthorizationStatus::kDenied);
  AudioRecorder denied(dir.path().string() + "/a.wav", AudioFormat{8000, 1});
  // Access is checked before the file is prepared, so the error names the microphone.
  auto st = denied.record();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("microphone"), std::string::npos);
  // Access is granted again so that the failures below come from the setup.
  CaptureAuthorization::shared().set_status(CaptureMediaType::kAudio,
                                            CaptureAuthorizationStatus::kAuthorized);
  // Refused for its format before any file is written.
  EXPECT_FALSE(AudioRecorder(dir.path().string() + "/b.wav", AudioFormat{44100, 2}).prepare().ok());
  std::ofstream(dir.path().string() + "/file") << "x";  // a file where a folder should be
  EXPECT_FALSE(
      AudioRecorder(dir.path().string() + "/file/c.wav", AudioFormat{8000, 1}).prepare().ok());
  std::ofstream(dir.path().string() + "/bad.wav") << "garbage";
  AudioRecorder bad_source(dir.path().string() + "/d.wav", AudioFormat{8000, 1});
  bad_source.set_source_file(dir.path().string() + "/bad.wav");
  // The output path is fine and prepare() succeeds; reading the source is what fails.
  EXPECT_FALSE(bad_source.record().ok());
}

TEST(SystemSounds, PlaysBundleSoundsByNameAndIgnoresMissingOnes) {
  TempDir dir;
  fs::create_directories(dir.path().string() + "/sounds");
  ASSERT_TRUE(write_wav_file(dir.path().string() + "/sounds/receive.wav", tone(8000, 0.1)).ok());
  // The file exists, so this case fails on its content, unlike the missing one.
  std::ofstream(dir.path().string() + "/broken.wav") << "not a sound";
  std::vector<std::string> log;
  SystemSounds sounds(dir.path().string(), std::make_unique<RecordingOutput>(&log));
  EXPECT_TRUE(sounds.play("receive", "wav"));
  EXPECT_FALSE(sounds.play("missing", "wav"));
  EXPECT_FALSE(sounds.play("broken", "wav"));
  // Joined to the sounds folder, this path leads back to the existing receive.wav, so a missing
  // file there would not explain the refusal.
  EXPECT_FALSE(sounds.play("../sounds/receive", "wav"));
  EXPECT_EQ(sounds.played(), std::vector<std::string>{"receive.wav"});
  // One start and nothing else: the refused names never reached the output.
  EXPECT_EQ(log, std::vector<std::string>{"start@0"});
}

}  // namespace
}  // namespace media
