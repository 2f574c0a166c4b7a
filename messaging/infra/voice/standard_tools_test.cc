// AMR and WAV files made by the voice converter, checked with FFmpeg's own command-line tools:
// ffprobe names their codec, rate and length, and ffmpeg decodes them into a signal that
// follows the speech they were made from.
#include <gtest/gtest.h>

#include <cstdlib>

#include "messaging/infra/internal/standard_tools.h"
#include "messaging/infra/voice/amr_data_converter.h"
#include "messaging/infra/voice/internal/voice_test_util.h"

namespace {

using namespace ks_voice::testing;
using ks_infra::testing::Probe;
using ks_infra::testing::RunTool;
using ks_infra::testing::ToolRun;

constexpr double kSeconds = 1.0;

class VoiceWithStandardTools : public ks_infra::testing::StandardToolsTest {
 protected:
  std::string path(const std::string& name) const { return (home_.path() / name).string(); }

  // The single audio stream ffprobe finds, and the file's length where the file states it (a raw
  // AMR file has no index: its length is an estimate from the bit rate, and the decoded samples
  // are counted instead).
  void ExpectAudio(const std::string& file, const std::string& codec, int rate,
                   std::optional<double> seconds) {
    auto probe = Probe(ffprobe_, file, home_.path());
    ASSERT_TRUE(probe.has_value()) << "ffprobe cannot read " << file;
    const auto& streams = (*probe)["streams"];
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_type"], "audio");
    EXPECT_EQ(streams[0]["codec_name"], codec);
    EXPECT_EQ(streams[0]["sample_rate"], std::to_string(rate));
    EXPECT_EQ(streams[0]["channels"], 1);
    if (!seconds) return;
    const double length = std::atof((*probe)["format"]["duration"].get<std::string>().c_str());
    EXPECT_NEAR(length, *seconds, 0.05);
  }

  // ffmpeg's decoding of the file as 16-bit mono samples at their own rate.
  std::vector<int16_t> DecodeWithFfmpeg(const std::string& file) {
    const std::string raw = path("decoded.raw");
    const ToolRun run = RunTool(
        ffmpeg_, {"-v", "error", "-y", "-i", file, "-f", "s16le", "-ac", "1", raw}, home_.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "") << "ffmpeg complained about " << file;
    return SamplesOf(ReadFile(raw));
  }

  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  KSAMRDataConverter& converter_ = KSAMRDataConverter::sharedAMRDataConverter();
};

TEST_F(VoiceWithStandardTools, AmrAndWavFilesMadeHereDecodeWithFfmpeg) {
  const std::vector<int16_t> narrow = SpeechLike(8000, kSeconds);
  const std::vector<int16_t> wide = SpeechLike(16000, kSeconds);
  struct Case {
    const char* name;
    std::optional<std::string> amr;
    const char* codec;
    int rate;
    const std::vector<int16_t>& speech;
  };
  const Case cases[] = {
      {"narrow band from a WAV", converter_.encodeWAVEToAMR(Wav(narrow, 8000)), "amr_nb", 8000,
       narrow},
      {"wide band from a WAV", converter_.encodeWAVEToAMR(Wav(wide, 16000)), "amr_wb", 16000, wide},
      {"narrow band in memory at the configured mode",
       converter_.encodeWAVEToAMR(BytesOf(narrow), 1, 16), "amr_nb", 8000, narrow},
      {"narrow band from a stereo 44100 Hz WAV", converter_.encodeWAVEToAMR([] {
         std::vector<int16_t> stereo;
         for (int16_t s : SpeechLike(44100, kSeconds)) stereo.insert(stereo.end(), {s, s});
         return Wav(stereo, 44100, 2);
       }()),
       "amr_nb", 8000, narrow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.amr.has_value());
    const std::string amr = path("voice.amr");
    WriteFile(amr, *c.amr);
    ExpectAudio(amr, c.codec, c.rate, std::nullopt);
    const std::vector<int16_t> by_ffmpeg = DecodeWithFfmpeg(amr);
    // All frames (a resampled input may lose its last one to the filter's delay).
    EXPECT_NEAR(static_cast<double>(by_ffmpeg.size()), kSeconds * c.rate, c.rate / 50.0);
    ExpectFollows(c.speech, c.rate, by_ffmpeg, c.rate);

    // The WAV our decoder makes of it reads as the same samples.
    auto wav = converter_.decodeAMRToWAVE(*c.amr);
    ASSERT_TRUE(wav.has_value());
    const std::string wav_path = path("voice.wav");
    WriteFile(wav_path, *wav);
    ExpectAudio(wav_path, "pcm_s16le", c.rate, kSeconds);
    const size_t header = c.rate == 8000 ? 48 : 44;
    EXPECT_EQ(DecodeWithFfmpeg(wav_path), SamplesOf(*wav, header));
  }
}

}  // namespace
