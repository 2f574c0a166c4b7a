// Feeds arbitrary bytes to the image layer (format sniffing, header probe, EXIF reading and
// rewriting, full decode with orientation, thumbnails) and to the WAV reader. Besides not
// crashing, a decoded picture must have the size the probe announced, a rewritten EXIF segment
// must read back, and a WAV that parsed must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz/scratch.h"
#include "platform/media/exif.h"
#include "platform/media/image_codec.h"
#include "platform/media/wav.h"

namespace {

void CheckImage(std::span<const uint8_t> bytes) {
  auto info = media::probe_image(bytes);
  auto bitmap = media::decode_image(bytes);
  if (bitmap.ok()) {
    if (!info.ok()) std::abort();
    if (bitmap->width() != info->width || bitmap->height() != info->height) std::abort();
    auto small = media::thumbnail(*bitmap, 16);
    if (small.width() > 16 || small.height() > 16) std::abort();
  }
}

void CheckExif(std::span<const uint8_t> bytes) {
  (void)media::read_jpeg_exif(bytes);
  const auto segment = media::build_exif_segment(media::Orientation::kRight, "2021:02:03 04:05:06");
  const auto rewritten = media::insert_exif_segment(bytes, segment);
  if (rewritten.empty()) return;
  auto fields = media::read_jpeg_exif(rewritten);
  if (!fields || fields->orientation != media::Orientation::kRight ||
      fields->date_time != "2021:02:03 04:05:06") {
    std::abort();
  }
}

void CheckWav(std::span<const uint8_t> bytes) {
  auto audio = media::parse_wav(bytes);
  if (!audio.ok()) return;
  auto again = media::parse_wav(media::encode_wav(*audio));
  if (!again.ok() || again->samples != audio->samples || again->sample_rate != audio->sample_rate ||
      again->channels != audio->channels) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  velmora_fuzz::EnterScratch("media_decoders", argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  CheckImage(bytes);
  CheckExif(bytes);
  CheckWav(bytes);
  return 0;
}
