// The short-video export on a generated clip: the fixed settings, the medium-quality fallback,
// cancellation, foreign input, and the frame read for thumbnails.
#include "messaging/infra/video/video_export.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "messaging/infra/video/internal/test_clip.h"
#include "platform/base/container.h"

namespace {

namespace fs = std::filesystem;
using ks_video::testing::ClipSpec;
using ks_video::testing::WriteClip;

// Each test gets a fresh fixture object, hence its own temporary folder and its own copy of the
// default clip. The assertion in SetUp is fatal, so a test body does not run when the clip could
// not be written.
class VideoExport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(WriteClip(source_, ClipSpec{})); }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // This must stay declared above source_, whose initialiser calls path() and so reads dir_.
  // Members are built in order of declaration.
  base::TempDir dir_;
  std::string source_ = path("clip.mkv");
};

TEST_F(VideoExport, ShortVideoIsH264HighAndAacMonoAtItsSize) {
  const std::string out = path("out.mp4");
  const KSVideoExportResult result =
      KSExportVideo(source_, out, KSVideoExportSettings::shortVideo());
  ASSERT_EQ(result.status, KSVideoExportStatus::kCompleted) << result.error;
  auto info = KSReadVideoInfo(out);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 540);
  EXPECT_EQ(info->height, 960);
  EXPECT_EQ(info->videoCodec, "h264");
  EXPECT_EQ(info->videoProfile, "High");
  EXPECT_EQ(info->audioCodec, "aac");
  EXPECT_EQ(info->audioChannels, 1);
  EXPECT_EQ(info->audioSampleRate, 44100);
  EXPECT_NEAR(info->duration, 2.0, 0.15);
  // 50 frames over two seconds is 25 a second, so a dropped or doubled frame fails here even when
  // the length is right.
  EXPECT_EQ(info->videoFrames, 50);
  // About the two bit rates over two seconds, never many times that.
  const auto size = fs::file_size(out);
  EXPECT_GT(size, 20000u);
  // The two rates add up to 1132800 bits, or 141600 bytes, a second. Two seconds make 283200
  // bytes, and the limit is twice that, 566400.
  EXPECT_LT(size, 2 * (1036800 + 96000) / 8 * 2);

  // The landscape clip is fitted into the portrait frame: black above and below, the blue
  // field and the red square in the middle.
  auto frame = KSVideoFrame(out, 0.0);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width(), 540);
  EXPECT_EQ(frame->height(), 960);
  // A 4:3 picture fitted to a width of 540 is 405 high, so it covers roughly rows 278 to 682. Row
  // 100 lies in the upper bar, row 330 inside the picture and row 480 at its centre. The colour
  // limits are loose because the encoding is lossy.
  const media::Color top = frame->pixel(270, 100);
  EXPECT_LT(top.r + top.g + top.b, 60);
  const media::Color field = frame->pixel(500, 480 - 150);
  EXPECT_GT(field.b, 150);
  EXPECT_LT(field.r, 90);
  const media::Color square = frame->pixel(60, 480);
  EXPECT_GT(square.r, 150);
  EXPECT_LT(square.b, 90);
}

TEST_F(VideoExport, MediumQualityKeepsTheAspect) {
  const std::string out = path("medium.mp4");
  ASSERT_EQ(KSExportVideo(source_, out, KSVideoExportSettings::mediumQuality()).status,
            KSVideoExportStatus::kCompleted);
  auto info = KSReadVideoInfo(out);
  ASSERT_TRUE(info.has_value());
  // The longer side is held to 480 and the other follows from 4:3, 480 × 3 / 4 = 360, with no
  // padding.
  EXPECT_EQ(info->width, 480);
  EXPECT_EQ(info->height, 360);
  EXPECT_EQ(info->audioCodec, "aac");
  EXPECT_EQ(info->audioChannels, 2);
  EXPECT_NEAR(info->duration, 2.0, 0.15);
}

TEST_F(VideoExport, SilentClipsFailuresAndCancellation) {
  ASSERT_TRUE(WriteClip(path("silent.mkv"),
                        ClipSpec{.width = 200, .height = 400, .seconds = 1.0, .sound = false}));
  ASSERT_EQ(
      KSExportVideo(path("silent.mkv"), path("silent.mp4"), KSVideoExportSettings::shortVideo())
          .status,
      KSVideoExportStatus::kCompleted);
  auto info = KSReadVideoInfo(path("silent.mp4"));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->audioCodec, "");
  EXPECT_EQ(info->videoFrames, 25);

  // Only the encoder list differs from the working settings, so the refusal can come from nothing
  // else. The exact error text is part of what is checked.
  KSVideoExportSettings missing = KSVideoExportSettings::shortVideo();
  missing.videoEncoders = {"no-such-encoder"};
  const KSVideoExportResult refused = KSExportVideo(source_, path("a.mp4"), missing);
  EXPECT_EQ(refused.status, KSVideoExportStatus::kFailed);
  EXPECT_EQ(refused.error, "no video encoder");
  EXPECT_FALSE(fs::exists(path("a.mp4")));

  ASSERT_TRUE(base::Container::write_file_atomically(path("x.txt"), "not a video").ok());
  EXPECT_EQ(KSExportVideo(path("x.txt"), path("b.mp4"), KSVideoExportSettings::shortVideo()).status,
            KSVideoExportStatus::kFailed);
  EXPECT_EQ(
      KSExportVideo(path("none.mkv"), path("b.mp4"), KSVideoExportSettings::shortVideo()).status,
      KSVideoExportStatus::kFailed);
  // Both failing exports above aim at b.mp4, so this one check covers the text file and the
  // missing source.
  EXPECT_FALSE(fs::exists(path("b.mp4")));
  EXPECT_FALSE(KSReadVideoInfo(path("x.txt")).has_value());
  EXPECT_FALSE(KSVideoFrame(path("x.txt")).has_value());

  // The flag is already true when the export starts, which makes the outcome independent of
  // timing.
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(
      KSExportVideo(source_, path("c.mp4"), KSVideoExportSettings::shortVideo(), &cancel).status,
      KSVideoExportStatus::kCancelled);
  EXPECT_FALSE(fs::exists(path("c.mp4")));
}

TEST_F(VideoExport, AsynchronousExportReportsOnItsThread) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<KSVideoExportResult> result;
  KSExportVideoAsynchronously(source_, path("async.mp4"), KSVideoExportSettings::mediumQuality(),
                              [&](KSVideoExportResult r) {
                                // The result is set and the waiter notified under the mutex, as
                                // this runs on the exporting thread while the test thread reads
                                // the same locals.
                                std::lock_guard<std::mutex> hold(mu);
                                result = std::move(r);
                                cv.notify_all();
                              });
  // The export may finish before this lock is taken. The predicate then finds the result at once,
  // so a notification sent early is not missed.
  std::unique_lock<std::mutex> hold(mu);
  // A real-time guard only: the export itself is real work on a real thread.
  ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(120), [&] { return result.has_value(); }));
  EXPECT_EQ(result->status, KSVideoExportStatus::kCompleted);
  EXPECT_TRUE(fs::exists(path("async.mp4")));
}

}  // namespace
