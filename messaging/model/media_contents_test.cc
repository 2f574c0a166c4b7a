// The media contents on real files: image thumbnails and the sending sizes of JPEG, PNG and GIF
// files, voice contents through the AMR converter, a short video exported from a generated
// clip (and its fallback), file and location contents, and peer data that may not name files of
// this device.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "messaging/infra/utilities.h"
#include "messaging/infra/video/internal/test_clip.h"
#include "messaging/infra/video/video_export.h"
#include "messaging/infra/voice/amr_data_converter.h"
#include "messaging/infra/voice/internal/voice_test_util.h"
#include "messaging/model/file_message.h"
#include "messaging/model/image_message.h"
#include "messaging/model/internal/model_test_util.h"
#include "messaging/model/sight_message.h"
#include "messaging/model/voice_message.h"
#include "platform/base/base64.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/media/image_codec.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using ks_model::testing::Decode;
using ks_model::testing::Encoded;

// The view does not own the bytes, so the string must outlive it. Passing a temporary, as in
// Span(*base::base64_decode(...)), works because the temporary lives until the end of the whole
// call expression; keeping such a span in a variable would leave it dangling.
std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Red grows with x and green with y, so the picture has real detail to scale and encode: at w =
// 1000, x = 500 gives red 500 * 255 / 1000 = 127. An alpha below 255 is what makes the sending
// code choose PNG over JPEG.
media::Bitmap Gradient(int w, int h, uint8_t alpha = 255) {
  media::Bitmap b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.set_pixel(x, y, {uint8_t(x * 255 / w), uint8_t(y * 255 / h), 90, alpha});
    }
  }
  return b;
}

// Copies an encoder's output into the string form the messages take. The result must hold a value,
// as it is read without a check.
std::string Bytes(const base::Result<std::vector<uint8_t>>& r) {
  return std::string(r.value().begin(), r.value().end());
}

// A one-pixel red GIF89a.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00!\xf9\x04\x00\x00\x00\x00\x00,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
    43);

// Each test gets its own temporary home folder, so files and stored paths of one test cannot reach
// another.
class MediaContents : public ::testing::Test {
 protected:
  // The name may contain subfolders, as "MyFile/p.jpg" does. A failed write marks the test as
  // failed but still returns the path, so the test runs on.
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path p = home_.path() / "Documents" / name;
    EXPECT_TRUE(base::Container::write_file_atomically(p, bytes).ok());
    return p.string();
  }
  base::TempDir home_;
  // Declared after home_ because it is built from home_.path(). Destruction runs in reverse, so
  // the container root is put back before the folder is removed.
  base::ScopedContainerRoot root_{home_.path()};
};

TEST_F(MediaContents, ImageFromFilesMakesThumbnailAndSendingBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    int thumb_w, thumb_h;
    bool png;
  };
  // The longer side of a thumbnail becomes 240: 1000x500 scales by 0.24 to 240x120, and 300x600 by
  // 0.4 to 120x240. The one-pixel GIF shows that small pictures are scaled up as well.
  const Case cases[] = {
      {"photo.jpg", Bytes(media::encode_jpeg(Gradient(1000, 500), 0.9)), 240, 120, false},
      {"shot.png", Bytes(media::encode_png(Gradient(300, 600, 128))), 120, 240, true},
      {"pixel.gif", kGif, 240, 240, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file(c.name, c.bytes);
    auto image = KSImageMessage::messageWithImageURI(path);
    ASSERT_TRUE(image->originalImage.has_value());
    auto thumb = image->thumbnailImage();
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->width(), c.thumb_w);
    EXPECT_EQ(thumb->height(), c.thumb_h);
    EXPECT_EQ(image->imageUrl(), path);
    auto upload = image->originalImageData();
    ASSERT_TRUE(upload.has_value());
    // The sending format follows the picture's transparency, not the file name: the
    // half-transparent PNG stays PNG, while the GIF goes out as a JPEG.
    EXPECT_EQ(media::sniff_image_format(Span(*upload)),
              c.png ? media::ImageFormat::kPng : media::ImageFormat::kJpeg);

    const Json json = Encoded(*image);
    ASSERT_TRUE(json.contains("content"));
    // "content" carries the thumbnail as base64, not the full picture, so the decoded width must
    // be the thumbnail's, for example 120 for the 300x600 file.
    auto sent_thumb =
        media::decode_image(Span(*base::base64_decode(json["content"].get<std::string>())));
    ASSERT_TRUE(sent_thumb.ok());
    EXPECT_EQ(sent_thumb.value().width(), c.thumb_w);
    EXPECT_EQ(json["imageUri"], path);
  }

  // Built from bytes: the bytes are sent as they are.
  const std::string jpeg = cases[0].bytes;
  // Building from bytes keeps them undecoded in originalImage, yet a thumbnail can still be made
  // for "content". With no file behind the message there is no "imageUri" to write.
  auto from_data = KSImageMessage::messageWithImageData(jpeg);
  EXPECT_EQ(from_data->originalImageData(), jpeg);
  EXPECT_FALSE(from_data->originalImage.has_value());
  EXPECT_TRUE(Encoded(*from_data).contains("content"));
  EXPECT_FALSE(Encoded(*from_data).contains("imageUri"));
  // Encoding reads the content and changes nothing of it.
  EXPECT_FALSE(from_data->originalImage.has_value());
  EXPECT_EQ(from_data->originalImageData(), jpeg);

  // The file exists and can be read, so what fails here is the decoding. Without a thumbnail the
  // address is left out too, although the message was built from one.
  auto missing = KSImageMessage::messageWithImageURI(file("x.jpg", "not an image"));
  EXPECT_FALSE(missing->thumbnailImage().has_value());
  EXPECT_FALSE(missing->originalImageData().has_value());
  EXPECT_FALSE(Encoded(*missing).contains("content"));
  EXPECT_FALSE(Encoded(*missing).contains("imageUri"));
}

TEST_F(MediaContents, ImageForSendingStaysWithinItsByteLimit) {
  media::Bitmap noise(2400, 1800);
  // The fixed seed gives the same noise on every run, so the measured JPEG sizes do not vary
  // between runs with the same encoder.
  uint32_t seed = 7;
  for (int y = 0; y < noise.height(); ++y) {
    for (int x = 0; x < noise.width(); ++x) {
      // The product is meant to overflow: uint32_t arithmetic wraps modulo 2^32, which is well
      // defined. The colours come from the upper 24 bits, as the low bits of such a generator
      // repeat with short periods.
      seed = seed * 1664525 + 1013904223;
      noise.set_pixel(x, y, {uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8), 255});
    }
  }
  auto jpeg = KSUtilities::compressImage(noise);
  ASSERT_TRUE(jpeg.has_value());
  auto info = media::probe_image(Span(*jpeg));
  ASSERT_TRUE(info.ok());
  // 2400x1800 shrinks by 0.4 to 960x720, which keeps the 4:3 shape.
  EXPECT_EQ(info.value().width, 960);
  EXPECT_EQ(info.value().height, 720);
  // Noise at full quality is far above 512000 bytes; the second pass at 0.7 is what is sent.
  auto full = KSUtilities::compressedImage(*KSUtilities::scaleToSize({960, 720}, noise), 1.0f);
  EXPECT_GT(full->size(), 512000u);
  EXPECT_LT(jpeg->size(), full->size());
}

TEST_F(MediaContents, ImageJsonFormsAndStoredPaths) {
  auto with_thumb = KSImageMessage::messageWithImage(Gradient(100, 100));
  EXPECT_TRUE(Encoded(*with_thumb).contains("content"));
  EXPECT_FALSE(Encoded(*with_thumb).contains("imageUri"));
  auto url_only = std::make_shared<KSImageMessage>();
  url_only->setImageUrl("https://cdn.example/i.jpg");
  // An address with no picture encodes to an empty object: "imageUri" is not written on its own.
  EXPECT_EQ(Encoded(*url_only), Json::object());

  EXPECT_TRUE(Decode<KSImageMessage>(R"({"isFull":true})")->full);
  // When both keys are present, "full" wins over "isFull"; with neither, the flag is false.
  EXPECT_FALSE(Decode<KSImageMessage>(R"({"isFull":true,"full":false})")->full);
  EXPECT_FALSE(Decode<KSImageMessage>(R"({})")->full);

  // An alpha picture goes as PNG, an opaque one as JPEG.
  EXPECT_EQ(media::sniff_image_format(Span(
                *KSImageMessage::messageWithImage(Gradient(20, 20, 100))->originalImageData())),
            media::ImageFormat::kPng);
  EXPECT_EQ(media::sniff_image_format(
                Span(*KSImageMessage::messageWithImage(Gradient(20, 20))->originalImageData())),
            media::ImageFormat::kJpeg);

  // A stored address under an earlier home folder is found under the current one.
  const std::string now = file("MyFile/p.jpg", "x");
  // The part of the path from "Documents" on is kept and the home folder before it replaced. The
  // local source matters: decoded as a peer's data, the path would be dropped.
  auto stored = Decode<KSImageMessage>(R"({"imageUri":"/var/old-home/Documents/MyFile/p.jpg"})",
                                       KSDecodeSource::kLocal);
  EXPECT_EQ(stored->imageUrl(), now);
}

TEST_F(MediaContents, GifFromFileAndItsJson) {
  const std::string path = file("a.gif", kGif);
  auto gif = KSGIFMessage::messageWithGIFURI(path, 1, 1);
  EXPECT_EQ(gif->gifData, kGif);
  // The count includes the zero bytes inside the GIF, which is why kGif is built with an explicit
  // length; a plain C string would end at the first zero.
  EXPECT_EQ(gif->gifDataSize, 43);
  EXPECT_EQ(Encoded(*gif)["gifDataSize"], 43);
  // A file that cannot be read still gives a message, with size 0, and a zero size is left out of
  // the JSON.
  auto unreadable = KSGIFMessage::messageWithGIFURI((home_.path() / "none.gif").string(), 5, 5);
  EXPECT_EQ(unreadable->gifDataSize, 0);
  EXPECT_FALSE(Encoded(*unreadable).contains("gifDataSize"));
  // Numbers are read leniently here: 320.7 is cut to 320, not rounded to 321, and the text "240"
  // is taken as a number.
  auto decoded = Decode<KSGIFMessage>(R"({"width":320.7,"height":"240","gifDataSize":9})");
  EXPECT_EQ(decoded->width, 320);
  EXPECT_EQ(decoded->height, 240);
  EXPECT_EQ(decoded->gifDataSize, 9);
}

TEST_F(MediaContents, VoiceTravelsAsAmrAndPlaysAsWav) {
  using namespace ks_voice::testing;
  // Two seconds at 8000 Hz are 16000 samples. AMR works in 20 ms frames of 160 samples, which
  // makes the 100 frames the size checks below count on.
  const std::vector<int16_t> speech = SpeechLike(8000, 2.0);
  auto sent = KSVoiceMessage::messageWithAudio(Wav(speech, 8000), 2);
  const Json json = Encoded(*sent);
  EXPECT_EQ(json["duration"], 2);
  auto amr = base::base64_decode(json["content"].get<std::string>());
  ASSERT_TRUE(amr.has_value());
  EXPECT_EQ(amr->substr(0, 6), "#!AMR\n");
  // The 6-byte file header is followed by 100 frames of 32 bytes, 3206 bytes in all.
  EXPECT_EQ(amr->size(), 6u + 100u * 32u);

  auto received = Decode<KSVoiceMessage>(json.dump());
  EXPECT_TRUE(received->amrBase64Content().has_value());
  // This call converts the AMR to WAV and lets go of the AMR text, so amrBase64Content() must be
  // checked both before and after it. Swapping the steps would make the first check fail.
  auto wav = received->wavAudioData();
  ASSERT_TRUE(wav.has_value());
  EXPECT_FALSE(received->amrBase64Content().has_value());
  // Each frame decodes to 160 samples of 2 bytes, 320 bytes, behind a 48-byte WAV header: 32048
  // bytes in all. The same 48 is the offset at which the samples are read below.
  EXPECT_EQ(wav->size(), 48u + 100u * 320u);
  // AMR is lossy, so the decoded samples cannot be compared with the speech for equality.
  ExpectFollows(speech, 8000, SamplesOf(*wav, 48), 8000);
  // Sent on again, the same AMR goes out, not a second encoding of the decoded sound.
  EXPECT_EQ(Encoded(*received)["content"], json["content"]);

  auto broken = KSVoiceMessage::messageWithAudio(std::string("no wav"), 3);
  // Sound that cannot be converted is written as an empty "content" and not as a missing key, and
  // the duration stays.
  EXPECT_EQ(Encoded(*broken), (Json{{"content", ""}, {"duration", 3}}));
  // Unlike the GIF sizes, a voice duration given as text is not converted and reads as 0.
  EXPECT_EQ(Decode<KSVoiceMessage>(R"({"content":"","duration":"7"})")->duration, 0);
  // Received bytes that are no AMR give no sound, are not sent on, and leave no file behind.
  auto foreign = Decode<KSVoiceMessage>(R"({"content":"bm90IGFtcg==","duration":1})");
  EXPECT_FALSE(foreign->wavAudioData().has_value());
  EXPECT_FALSE(foreign->amrBase64Content().has_value());
  EXPECT_EQ(Encoded(*foreign)["content"], "");
  EXPECT_TRUE(base::Container::list(KSAMRDataConverter::temporaryFolder()).empty());

  auto hq = KSHQVoiceMessage::messageWithPath("/tmp/r.aac", 4);
  // The name is made from the path's extension: 14 characters and then ".aac", 18 in all.
  ASSERT_TRUE(hq->name().has_value());
  EXPECT_EQ(hq->name()->size(), 14u + 4u);
  EXPECT_EQ(hq->name()->substr(14), ".aac");
  // Empty strings count as absent when encoding, so neither key may appear in the JSON.
  hq->setRemoteUrl("");
  hq->setName("");
  const Json hq_json = Encoded(*hq);
  EXPECT_FALSE(hq_json.contains("remoteUrl"));
  EXPECT_FALSE(hq_json.contains("name"));
  EXPECT_EQ(KSGetMediaType(*hq), 2u);
  // A plain voice message has no media type of its own and gets the largest 64-bit value, while
  // the high-quality one above gets 2.
  EXPECT_EQ(KSGetMediaType(*sent), UINT64_MAX);
}

class ShortVideo : public MediaContents {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ks_video::testing::WriteClip(source_, ks_video::testing::ClipSpec{}));
    // A copy, not a reference: the settings are static and shared by all messages, and a test may
    // change them.
    primary_ = KSSightMessage::exportSettings();
  }
  // Puts the primary settings back, so an encoder list broken by one test does not reach the next.
  // The fallback settings are not covered here; a test that changes them must restore them itself.
  void TearDown() override { KSSightMessage::exportSettings() = primary_; }

  // Waits for the export's callback (real work on a real thread; the limit is only a guard).
  std::optional<std::shared_ptr<KSSightMessage>> compress(std::shared_ptr<KSSightMessage> m) {
    struct State {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<std::shared_ptr<KSSightMessage>> result;
    };
    // The callback holds its own reference to the state. If the wait times out and this function
    // returns, a late callback still writes into live memory.
    auto state = std::make_shared<State>();
    m->compressAsynchronouslyWithCompletion([state](std::shared_ptr<KSSightMessage> done) {
      std::lock_guard<std::mutex> hold(state->mu);
      // The two levels mean different things: an empty optional says the callback never came, a
      // null pointer inside it says the export ran and gave no video.
      state->result = std::move(done);
      state->cv.notify_all();
    });
    // The lock is taken after the export has started, so a callback that runs inside that call
    // cannot deadlock on the mutex.
    std::unique_lock<std::mutex> hold(state->mu);
    // The predicate is tested before sleeping, so a callback that has already run is not missed,
    // and spurious wakeups are ignored. After 120 seconds the result is returned empty.
    state->cv.wait_for(hold, std::chrono::seconds(120), [&] { return state->result.has_value(); });
    return state->result;
  }

  // Relies on home_ being built already, which holds because base class members are initialised
  // first.
  std::string source_ = (home_.path() / "clip.mkv").string();
  KSVideoExportSettings primary_;
};

TEST_F(ShortVideo, ExportedVideoHasItsSizeLengthAndThumbnail) {
  auto frame = KSVideoFrame(source_);
  ASSERT_TRUE(frame.has_value());
  auto sight = KSSightMessage::messageWithLocalPath(source_, frame, 2);
  // Before the export the size is that of the source clip; the check after it expects the size of
  // the new file.
  EXPECT_EQ(sight->size, static_cast<int64_t>(fs::file_size(source_)));
  ASSERT_TRUE(sight->thumbnailImage().has_value());
  EXPECT_EQ(sight->thumbnailImage()->width(), 240);
  EXPECT_EQ(sight->thumbnailImage()->height(), 180);

  auto done = compress(sight);
  ASSERT_TRUE(done.has_value());
  // The message is changed in place and handed back as the same object, so its path, name and size
  // below now describe the exported file.
  ASSERT_EQ(*done, sight);
  const std::string out = *sight->localPath();
  EXPECT_EQ(fs::path(out).parent_path(), base::Container::tmp());
  EXPECT_EQ(fs::path(out).filename().string(), *sight->name());
  EXPECT_EQ(sight->name()->rfind("video_", 0), 0u);
  EXPECT_EQ(sight->size, static_cast<int64_t>(fs::file_size(out)));
  auto info = KSReadVideoInfo(out);
  ASSERT_TRUE(info.has_value());
  // The 540x960 frame marks the primary settings. The fallback export of the same clip gives
  // 480x360, so the size tells which of the two ran.
  EXPECT_EQ(info->width, 540);
  EXPECT_EQ(info->height, 960);
  EXPECT_EQ(info->videoCodec, "h264");
  EXPECT_EQ(info->audioCodec, "aac");
  // Encoders work in whole frames, so the length may differ slightly from two seconds.
  EXPECT_NEAR(info->duration, 2.0, 0.15);

  const Json json = Encoded(*sight);
  // Duration and size are written as text, while decoding accepts either form, as the mixed JSON
  // below shows.
  EXPECT_EQ(json["duration"], "2");
  EXPECT_EQ(json["size"], std::to_string(sight->size));
  auto thumb = media::decode_image(Span(*base::base64_decode(json["content"].get<std::string>())));
  ASSERT_TRUE(thumb.ok());
  EXPECT_EQ(thumb.value().width(), 240);
  auto decoded = Decode<KSSightMessage>(R"({"duration":15,"size":"123456"})");
  EXPECT_EQ(decoded->duration, 15u);
  EXPECT_EQ(decoded->size, 123456);
}

TEST_F(ShortVideo, FallbackExportWhenTheFirstFails) {
  // No encoder has this name, so the primary export must fail. The change stays in force for the
  // second half of the test, where the fallback is broken as well.
  KSSightMessage::exportSettings().videoEncoders = {"no-such-encoder"};
  auto sight = KSSightMessage::messageWithAsset(
      std::make_shared<KSVideoAsset>(KSVideoAsset{source_, true}), std::nullopt, 2);
  EXPECT_EQ(sight->size, static_cast<int64_t>(fs::file_size(source_)));
  auto done = compress(sight);
  ASSERT_TRUE(done.has_value());
  ASSERT_EQ(*done, sight);
  auto info = KSReadVideoInfo(*sight->localPath());
  ASSERT_TRUE(info.has_value());
  // 480x360 proves that the fallback made this file, as the primary settings give 540x960.
  EXPECT_EQ(info->width, 480);
  EXPECT_EQ(info->height, 360);

  // Both failing reports nothing.
  KSVideoExportSettings& fallback = KSSightMessage::fallbackExportSettings();
  // This must be a copy: through the reference, the change on the next line would alter the kept
  // value too.
  const KSVideoExportSettings kept = fallback;
  fallback.videoEncoders = {"no-such-encoder"};
  auto again = KSSightMessage::messageWithLocalPath(source_, std::nullopt, 2);
  auto none = compress(again);
  // Restored before the assertions, because a failing ASSERT leaves the function at once and would
  // keep the broken fallback for later tests.
  fallback = kept;
  // The callback must still come when both exports fail; it then carries a null message.
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, nullptr);
}

TEST_F(ShortVideo, WithoutVideoOrFromADerivedAsset) {
  auto empty = std::make_shared<KSSightMessage>();
  empty->setLocalPath("");
  // With no video to export, the callback is still called, with null, and the empty path is left
  // as it was.
  auto done = compress(empty);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, nullptr);
  EXPECT_EQ(empty->localPath(), "");

  auto derived = KSSightMessage::messageWithAsset(
      std::make_shared<KSVideoAsset>(KSVideoAsset{source_, false}), std::nullopt, 1);
  // With the asset's flag set to false the size stays 0, although the same clip with true had its
  // file size at once.
  EXPECT_EQ(derived->size, 0);

  base::ManualClock clock;
  // Installed after the clock is built and therefore removed before it is destroyed. A standing
  // clock lets the millisecond in the name be predicted.
  base::ScopedClock use(clock);
  auto unnamed = std::make_shared<KSSightMessage>();
  const std::string expected = "video_" + std::to_string(clock.now_ms()) + ".mp4";
  EXPECT_EQ(Encoded(*unnamed)["name"], expected);
  // A name made anew now would contain a time 5000 ms later, so the unchanged name shows that
  // encoding stored the first one in the message.
  clock.advance_seconds(5);
  EXPECT_EQ(unnamed->name(), expected);  // kept once made
}

TEST_F(MediaContents, FileContents) {
  const std::string path = file("MyFile/report.pdf", std::string(1500, 'r'));
  auto m = KSFileMessage::messageWithFile(path);
  EXPECT_EQ(m->name(), "report.pdf");
  EXPECT_EQ(m->size, 1500);
  EXPECT_EQ(m->type, "pdf");
  EXPECT_EQ(m->getSearchableWords(), (std::vector<std::string>{"report.pdf"}));
  EXPECT_EQ(m->conversationDigest(), "[File] report.pdf");
  EXPECT_EQ(KSGetMediaType(*m), 4u);

  // The name is what follows the last slash, so a path without a slash has none, and the values
  // that depend on it are absent too.
  auto bare = KSFileMessage::messageWithFile("noslash");
  EXPECT_FALSE(bare->name().has_value());
  EXPECT_FALSE(Encoded(*bare).contains("name"));
  EXPECT_FALSE(bare->getSearchableWords().has_value());
  auto no_ext = KSFileMessage::messageWithFile(file("README", "x"));
  EXPECT_EQ(no_ext->type, "bin");
  // The default type is applied again at encoding, so a type emptied by hand still goes out as
  // "bin".
  no_ext->type.clear();
  EXPECT_EQ(Encoded(*no_ext)["type"], "bin");
  // Nothing follows the last slash here, so there is no name; a missing file has size 0 and raises
  // no error.
  EXPECT_EQ(KSFileMessage::getFileName("/a/"), std::nullopt);
  EXPECT_EQ(KSFileMessage::getFileSize((home_.path() / "none").string()), 0);

  auto stored = Decode<KSFileMessage>(R"({"localPath":"/old/Documents/MyFile/report.pdf"})",
                                      KSDecodeSource::kLocal);
  EXPECT_EQ(stored->localPath(), path);
}

TEST_F(MediaContents, LocationThumbnailsAndNames) {
  auto place = KSLocationMessage::messageWithLocationImage(Gradient(1000, 1000), {52.5, 13.25},
                                                           std::nullopt);
  ASSERT_TRUE(place->thumbnailImage.has_value());
  EXPECT_EQ(place->thumbnailImage->width(), 240);
  EXPECT_EQ(place->thumbnailImage->height(), 240);
  // The coordinate is given latitude first, but the name made for a place without one puts the
  // longitude first, with six decimals.
  EXPECT_EQ(place->locationName, "13.250000 52.500000");
  EXPECT_EQ(place->description(), "location info (13.250000, 52.500000)");
  auto wide = KSLocationMessage::messageWithLocationImage(Gradient(1000, 400), {1, 2}, "Here");
  // A wide map may be larger than a square one: 1000x400 becomes 408 wide, and 408 * 0.4 = 163.2
  // is cut to 163.
  EXPECT_EQ(wide->thumbnailImage->width(), 408);
  EXPECT_EQ(wide->thumbnailImage->height(), 163);

  const Json json = Encoded(*wide);
  ASSERT_TRUE(json.contains("content"));
  auto map = media::decode_image(Span(*base::base64_decode(json["content"].get<std::string>())));
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map.value().width(), 408);
  auto back = Decode<KSLocationMessage>(json.dump());
  EXPECT_EQ(back->location, (KSLocationCoordinate{1, 2}));
  EXPECT_EQ(back->locationName, "Here");
  ASSERT_TRUE(back->thumbnailImage.has_value());
  EXPECT_EQ(back->thumbnailImage->height(), 163);

  // A received map picture is sent on in the text it came in, not encoded a second time; once
  // the picture is replaced, the new one is encoded.
  EXPECT_EQ(Encoded(*back)["content"], json["content"]);
  back->thumbnailImage = Gradient(40, 30);
  const Json replaced = Encoded(*back);
  ASSERT_TRUE(replaced.contains("content"));
  EXPECT_NE(replaced["content"], json["content"]);
  auto new_map =
      media::decode_image(Span(*base::base64_decode(replaced["content"].get<std::string>())));
  ASSERT_TRUE(new_map.ok());
  EXPECT_EQ(new_map.value().width(), 40);
  // A "content" that holds no picture is not passed on.
  auto garbled =
      Decode<KSLocationMessage>(R"({"latitude":1,"longitude":2,"poi":"P","content":"QUJD"})");
  EXPECT_FALSE(garbled->thumbnailImage.has_value());
  EXPECT_FALSE(Encoded(*garbled).contains("content"));

  // Without a name, no picture either; a string latitude keeps the coordinate.
  wide->locationName.reset();
  EXPECT_EQ(Encoded(*wide), (Json{{"longitude", 2.0}, {"latitude", 1.0}}));
  // The pair is taken whole or not at all: the latitude is text, so the valid longitude 6 is
  // ignored too and {1, 2} stays.
  back->decodeWithData(std::string(R"({"latitude":"5","longitude":6})"));
  EXPECT_EQ(back->location, (KSLocationCoordinate{1, 2}));
}

TEST(MediaPeerData, PeersCannotPointContentsAtFilesOfThisDevice) {
  const std::string cases[][2] = {
      {"KS:ImgMsg", R"({"imageUri":"file:///etc/passwd","localPath":"/etc/shadow","content":"x"})"},
      {"KS:GIFMsg", R"({"remoteUrl":"/etc/passwd","localPath":"/etc/shadow"})"},
      {"KS:HQVCMsg", R"({"remoteUrl":"~/.ssh/id_rsa","localPath":"/etc/shadow"})"},
      {"KS:SightMsg", R"({"sightUrl":"file:///etc/passwd","localPath":"/etc/shadow"})"},
      {"KS:FileMsg", R"({"fileUrl":"/etc/passwd","localPath":"/etc/shadow"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    // Called without a source, the registry treats the JSON as a peer's. The message is still
    // built; what it loses is the addresses that name local files and the local path.
    auto content = std::dynamic_pointer_cast<KSMediaMessageContent>(
        ks_model::testing::Registry().messageContentWithTypeIdentifier(c[0], c[1]));
    ASSERT_NE(content, nullptr);
    EXPECT_FALSE(content->remoteUrl().has_value());
    EXPECT_FALSE(content->localPath().has_value());
    // The same JSON written by this device keeps its paths.
    auto own = std::dynamic_pointer_cast<KSMediaMessageContent>(
        ks_model::testing::Registry().messageContentWithTypeIdentifier(c[0], c[1],
                                                                       KSDecodeSource::kLocal));
    EXPECT_EQ(own->localPath(), "/etc/shadow");
  }
}

// A content whose encoding is given, for the shapes no built-in content has.
class FixedContent : public KSMessageContent {
 public:
  explicit FixedContent(std::string json) : json_(std::move(json)) {}
  // encodeForWire() is inherited, so the tests below run the base class's removal of local paths
  // on exactly this text.
  std::optional<std::string> encode() const override { return json_; }

 private:
  std::string json_;
};

TEST(MediaWireForm, NoLocalPathLeavesInTheWireFormOfAnyContent) {
  const std::string cases[][2] = {
      {"KS:ImgMsg",
       R"({"imageUri":"https://m.example/a.jpg","localPath":"/home/a/p.jpg","content":"x"})"},
      {"KS:GIFMsg", R"({"remoteUrl":"https://m.example/a.gif","localPath":"/home/a/p.gif"})"},
      {"KS:HQVCMsg", R"({"remoteUrl":"https://m.example/a.aac","localPath":"/home/a/p.aac"})"},
      {"KS:SightMsg", R"({"sightUrl":"https://m.example/a.mp4","localPath":"/home/a/p.mp4"})"},
      {"KS:FileMsg", R"({"fileUrl":"https://m.example/a.pdf","localPath":"/home/a/p.pdf"})"},
      {"KS:CombineMsg", R"({"remoteUrl":"https://m.example/a.html","localPath":"/home/a/p.html"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    auto own = std::dynamic_pointer_cast<KSMediaMessageContent>(
        ks_model::testing::Registry().messageContentWithTypeIdentifier(c[0], c[1],
                                                                       KSDecodeSource::kLocal));
    ASSERT_NE(own, nullptr);
    const std::optional<std::string> path = own->localPath();
    // Without a path at the start, the comparison below would pass even if nothing were removed.
    ASSERT_TRUE(path && !path->empty());
    Json stored = Json::parse(*own->encode());
    ASSERT_TRUE(stored.contains("localPath"));
    const Json wire = Json::parse(*own->encodeForWire());
    // Erasing the one key from the stored form gives the expected wire form, so any other lost or
    // changed key shows up. Comparing parsed JSON makes key order and spacing irrelevant.
    stored.erase("localPath");
    EXPECT_EQ(wire, stored);
    // Making the wire form must not clear the path in the message itself, which this device still
    // needs.
    EXPECT_EQ(own->localPath(), path);
  }
  // Nested forms lose it at every depth; what is no JSON, or holds no such key, stays as it is.
  const std::string shapes[][2] = {
      {R"({"a":{"localPath":"/x","b":1},"list":[{"localPath":"/y"}],"localPath":"/z"})",
       R"({"a":{"b":1},"list":[{}]})"},
      {R"(not json "localPath")", R"(not json "localPath")"},
      {R"({"text":"localPath"})", R"({"text":"localPath"})"},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape[0]);
    // Removal works on keys, not on text: the value "localPath" survives, and a list entry that
    // loses its last key stays as an empty object.
    EXPECT_EQ(FixedContent(shape[0]).encodeForWire(), shape[1]);
  }
}

// Read back from the store, a received content keeps the path this device gave it after a
// download (a file inside the library's cache folder or the file messages' folder, recorded by
// the media store for the content's address), and nothing else.
TEST_F(MediaContents, StoredReceivedContentsKeepOnlyTheirCachedDownloads) {
  // The media store as the check sees it: the address and file of each download.
  std::vector<std::pair<std::string, std::string>> recorded;
  // The list is captured by reference, so entries added or replaced later count at once without
  // installing the check again.
  ks_model::testing::Registry().setRecordedFileCheck(
      [&recorded](const std::string& url, const std::string& path) {
        return std::find(recorded.begin(), recorded.end(), std::pair(url, path)) != recorded.end();
      });
  // Declared after the list, so it is destroyed first and the shared registry never holds a check
  // that refers to a dead list. It also runs when an ASSERT leaves the test early.
  struct Uninstall {
    ~Uninstall() { ks_model::testing::Registry().setRecordedFileCheck(nullptr); }
  } uninstall;
  const fs::path cache = KSUtilities::keshImageCacheDirectory();
  const fs::path got = cache / "u1" / "Cache" / "private" / "u2" / "image" / "a.jpg";
  ASSERT_TRUE(base::Container::write_file_atomically(got, "jpeg bytes").ok());
  const std::string outside = file("b.jpg", "other bytes");
  std::error_code ec;
  fs::create_directories(cache / "u1", ec);
  // The link lies inside the cache folder but leads out of it, so comparing the path's text alone
  // would accept it.
  fs::create_symlink(outside, cache / "u1" / "link.jpg", ec);
  ASSERT_FALSE(ec) << ec.message();
  struct Case {
    std::string path;
    bool kept;
  };
  // Paths are judged by where they lead: ".." that stays inside the cache is kept, while ".." or a
  // link leading out is not. Missing files, folders and relative or empty paths are refused as
  // well.
  const Case cases[] = {
      {got.string(), true},
      {(cache / "u1" / "Cache" / ".." / "Cache" / "private" / "u2" / "image" / "a.jpg").string(),
       true},
      {(cache / "u1" / "missing.jpg").string(), false},
      {(cache / "u1").string(), false},
      {cache.string(), false},
      {outside, false},
      {(cache / ".." / "Documents" / "b.jpg").string(), false},
      {(cache / "u1" / "link.jpg").string(), false},
      {file("MyFile/report.pdf", "pdf bytes"), true},
      {file("MyFile/../b.jpg", "pdf bytes"), false},
      {"/etc/passwd", false},
      {"relative/a.jpg", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Every path is recorded, even those to be refused, so a lost path is due to its location or
    // file and not to a missing record.
    recorded.emplace_back("https://media.example/a.jpg", c.path);
    const std::string json =
        Json{{"imageUri", "https://media.example/a.jpg"}, {"localPath", c.path}}.dump();
    // The last argument says whether the message was received: true puts the path through the
    // check, false keeps it as it stands.
    auto stored = std::dynamic_pointer_cast<KSMediaMessageContent>(
        ks_model::testing::Registry().storedMessageContent("KS:ImgMsg", json, true));
    ASSERT_NE(stored, nullptr);
    // A kept path comes back exactly as written, with its ".." and not in a shortened form.
    EXPECT_EQ(stored->localPath(), c.kept ? std::optional(c.path) : std::nullopt);
    // What this device sent keeps its path as written.
    auto own = std::dynamic_pointer_cast<KSMediaMessageContent>(
        ks_model::testing::Registry().storedMessageContent("KS:ImgMsg", json, false));
    EXPECT_EQ(own->localPath(), std::optional(c.path));
  }
  // A downloaded file the store recorded for another address, or for none: the peer pointed
  // the message at a file it did not bring.
  const std::string other =
      (cache / "u1" / "Cache" / "private" / "u3" / "image" / "b.jpg").string();
  ASSERT_TRUE(base::Container::write_file_atomically(other, "other jpeg").ok());
  // Replaces the whole list, so the address a.jpg from the loop above no longer has any record,
  // and b.jpg is the one address tied to this file.
  recorded = {{"https://media.example/b.jpg", other}};
  for (const std::string url : {"https://media.example/a.jpg", "", "https://media.example/c.jpg"}) {
    SCOPED_TRACE(url);
    const std::string json = Json{{"imageUri", url}, {"localPath", other}}.dump();
    auto stored = std::dynamic_pointer_cast<KSMediaMessageContent>(
        ks_model::testing::Registry().storedMessageContent("KS:ImgMsg", json, true));
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->localPath());
  }
  const std::string json =
      Json{{"imageUri", "https://media.example/b.jpg"}, {"localPath", other}}.dump();
  auto own_download = std::dynamic_pointer_cast<KSMediaMessageContent>(
      ks_model::testing::Registry().storedMessageContent("KS:ImgMsg", json, true));
  // The same file as in the loop above, now with the address it was recorded for: the pair of
  // address and path decides, not the path alone.
  EXPECT_EQ(own_download->localPath(), other);
  // Without a media store nothing received keeps a path.
  ks_model::testing::Registry().setRecordedFileCheck(nullptr);
  auto unchecked = std::dynamic_pointer_cast<KSMediaMessageContent>(
      ks_model::testing::Registry().storedMessageContent("KS:ImgMsg", json, true));
  EXPECT_FALSE(unchecked->localPath());

  // A local path that is not text, or no JSON at all, leaves the content as decoded.
  auto number = std::dynamic_pointer_cast<KSMediaMessageContent>(
      ks_model::testing::Registry().storedMessageContent(
          "KS:ImgMsg", std::string(R"({"localPath":5})"), true));
  ASSERT_NE(number, nullptr);
  EXPECT_FALSE(number->localPath());
  // Text that cannot be parsed still yields a content object and not null, so a damaged entry in
  // the store does not lose the message.
  EXPECT_NE(ks_model::testing::Registry().storedMessageContent("KS:ImgMsg", std::string("["), true),
            nullptr);
}

}  // namespace
