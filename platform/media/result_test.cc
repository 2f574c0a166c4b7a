/*
 * Provokes real failures in the image and WAVE code and checks the domain and code that each error
 * carries, then checks how context is added to an error. The failures sit in one table, built by
 * calling error() on results that must have failed, and a single loop compares them.
 */
#include "platform/media/result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/container.h"
#include "platform/media/bitmap.h"
#include "platform/media/image_codec.h"
#include "platform/media/wav.h"

namespace media {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(MediaErrors, FailuresCarryTheDomainAndCodeOfTheirCause) {
  Bitmap picture(16, 16);
  picture.fill(Color{10, 20, 30, 255});
  auto jpeg = encode_jpeg(picture, 0.8);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message;
  // Half of the file keeps the JPEG signature, so the decoder recognises the format and must
  // report damage, not an unsupported type.
  std::vector<uint8_t> truncated(jpeg->begin(), jpeg->begin() + jpeg->size() / 2);
  base::TempDir dir;
  const std::string missing = (dir.path() / "missing.wav").string();

  // "RIFF....WAVEjunk" passes both signature checks but leaves 4 bytes, too few for an 8-byte
  // chunk header, so parsing ends without a fmt chunk.
  struct {
    const char* what;
    base::Error error;
    const char* domain;
    int64_t code;
  } cases[] = {
      {"unknown signature", decode_image(bytes_of("hello, world")).error(),
       base::kFormatErrorDomain, base::kFormatUnsupported},
      {"truncated jpeg", decode_image(truncated).error(), base::kFormatErrorDomain,
       base::kFormatDamaged},
      {"bad wave", parse_wav(bytes_of("RIFF....WAVEjunk")).error(), base::kFormatErrorDomain,
       base::kFormatDamaged},
      {"missing file", read_wav_file(missing).error(), base::kIoErrorDomain, base::kIoNotFound},
      {"empty bitmap", encode_png(Bitmap()).error(), kMediaErrorDomain, kMediaInvalidArgument},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.domain, c.domain) << c.what;
    EXPECT_EQ(c.error.code, c.code) << c.what;
    EXPECT_FALSE(c.error.message.empty()) << c.what;
  }
  // Index 3 is the missing-file row; keep it in step when adding rows.
  EXPECT_NE(cases[3].error.message.find(missing), std::string::npos);
}

TEST(MediaErrors, ContextIsPrefixedAndTheCauseKept) {
  base::Error cause = media_error(kMediaNotAuthorized, "microphone access is not authorised");
  base::Error wrapped = with_context("recording", cause);
  // The messages differ by now, so equality of errors does not take the message into account.
  EXPECT_EQ(wrapped, cause);
  EXPECT_EQ(wrapped.message, "recording: microphone access is not authorised");
}

}  // namespace
}  // namespace media
