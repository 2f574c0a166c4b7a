// Short videos exported here, checked with FFmpeg's own command-line tools: ffprobe reports the
// streams and settings of the export, and ffmpeg decodes every frame and sample without error.
#include <gtest/gtest.h>

#include <cstdlib>

#include "messaging/infra/internal/standard_tools.h"
#include "messaging/infra/video/internal/test_clip.h"
#include "messaging/infra/video/video_export.h"

namespace {

using ks_infra::testing::Probe;
using ks_infra::testing::RunTool;
using ks_infra::testing::ToolRun;

// Gives each test its own folder with a freshly written source clip, on top of the base fixture
// that supplies the paths of the tools.
class VideoWithStandardTools : public ks_infra::testing::StandardToolsTest {
 protected:
  void SetUp() override {
    StandardToolsTest::SetUp();
    // A skip in the base class returns only from that function, so it has to be checked here
    // before work is done.
    if (IsSkipped()) return;
    ASSERT_TRUE(ks_video::testing::WriteClip(source_, ks_video::testing::ClipSpec{}));
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // Must stay above the source path, whose initialiser calls path() and reads this folder; members
  // are built in the order of their declaration.
  base::TempDir dir_;
  std::string source_ = path("clip.mkv");
};

TEST_F(VideoWithStandardTools, ExportsDecodeWithFfmpegAtTheirSettings) {
  struct Case {
    const char* name;
    KSVideoExportSettings settings;
    int width, height;
    const char* profile;
    int channels, rate;
  };
  // The source is 320 × 240 with stereo sound. The first case pads it to the full 540 × 960. The
  // second fits it by min(480 / 320, 480 / 240) = 1.5 to 480 × 360 and keeps two channels. A null
  // profile is not checked.
  const Case cases[] = {
      {"short video", KSVideoExportSettings::shortVideo(), 540, 960, "High", 1, 44100},
      {"medium-quality fallback", KSVideoExportSettings::mediumQuality(), 480, 360, nullptr, 2,
       44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path("out.mp4");
    const KSVideoExportResult result = KSExportVideo(source_, out, c.settings);
    ASSERT_EQ(result.status, KSVideoExportStatus::kCompleted) << result.error;

    // Counting makes ffprobe decode the stream, which fills in nb_read_frames.
    auto probe = Probe(ffprobe_, out, dir_.path(), {"-count_frames"});
    ASSERT_TRUE(probe.has_value()) << "ffprobe cannot read the export";
    EXPECT_NE((*probe)["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    // The tolerance is needed because sound is coded in blocks, so its length seldom matches the
    // picture's exactly.
    EXPECT_NEAR(std::atof((*probe)["format"]["duration"].get<std::string>().c_str()), 2.0, 0.15);
    int videos = 0, audios = 0;
    for (const auto& stream : (*probe)["streams"]) {
      if (stream["codec_type"] == "video") {
        ++videos;
        EXPECT_EQ(stream["codec_name"], "h264");
        if (c.profile) {
          EXPECT_EQ(stream["profile"], c.profile);
        }
        EXPECT_EQ(stream["width"], c.width);
        EXPECT_EQ(stream["height"], c.height);
        EXPECT_EQ(stream["pix_fmt"], "yuv420p");
        // 2 seconds at 25 frames: none may be lost, including those the codecs hold back until the
        // end.
        EXPECT_EQ(stream["nb_read_frames"], "50");
      } else if (stream["codec_type"] == "audio") {
        ++audios;
        EXPECT_EQ(stream["codec_name"], "aac");
        EXPECT_EQ(stream["channels"], c.channels);
        EXPECT_EQ(stream["sample_rate"], std::to_string(c.rate));
      }
    }
    // Without these counts, an export that lacks a stream would pass, since the checks in the loop
    // would not run for it.
    EXPECT_EQ(videos, 1);
    EXPECT_EQ(audios, 1);

    // Every packet decodes: ffmpeg stops at the first error with -xerror and prints it.
    const ToolRun decode =
        RunTool(ffmpeg_, {"-v", "error", "-xerror", "-i", out, "-f", "null", "-"}, dir_.path());
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
    EXPECT_EQ(decode.err, "");
  }
}

}  // namespace
