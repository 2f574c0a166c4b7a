#include "platform/media/image_codec.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/base/container.h"
#include "platform/media/exif.h"

namespace media {
namespace {

constexpr int kMaxDimension = 1 << 14;
// The decoders allocate the whole picture before reading its data, so a few bytes claiming a
// huge size would cost gigabytes and seconds: above 64 megapixels a picture is refused.
constexpr int64_t kMaxPixels = int64_t{1} << 26;
// Below that, a picture may not claim more pixels than its file could hold. Flat graphics
// reach a few hundred pixels a byte (a one-colour PNG about 260, a one-colour progressive JPEG
// under 200); a photo stays under 10. Four times the best real case still refuses the few
// hundred bytes that claim tens of megapixels.
constexpr int64_t kMaxPixelsPerByte = 1024;
// Pictures this small always pass: their bitmap costs 16 MB at most.
constexpr int64_t kBudgetFloorPixels = int64_t{1} << 22;

// A JPEG is complete when its entropy-coded data ends with an end-of-image marker.
bool jpeg_is_complete(std::span<const uint8_t> j) {
  size_t p = 2;
  bool in_scan = false;
  while (p + 1 < j.size()) {
    if (in_scan) {
      if (j[p] != 0xFF) {
        ++p;
        continue;
      }
      uint8_t m = j[p + 1];
      if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
        p += (m == 0xFF) ? 1 : 2;
        continue;
      }
      in_scan = false;  // a marker ends the scan; handle it below
    }
    if (j[p] != 0xFF) return false;
    uint8_t m = j[p + 1];
    if (m == 0xFF) {
      ++p;
      continue;
    }
    if (m == 0xD9) return true;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      p += 2;
      continue;
    }
    if (p + 4 > j.size()) return false;
    size_t len = (static_cast<size_t>(j[p + 2]) << 8) | j[p + 3];
    if (len < 2 || p + 2 + len > j.size()) return false;
    p += 2 + len;
    if (m == 0xDA) in_scan = true;
  }
  return false;
}

// A PNG is complete when its chunks run, length-checked, to an IEND chunk.
bool png_is_complete(std::span<const uint8_t> b, std::string* creation_time) {
  size_t p = 8;
  while (p + 12 <= b.size()) {
    uint32_t len =
        (uint32_t{b[p]} << 24) | (uint32_t{b[p + 1]} << 16) | (uint32_t{b[p + 2]} << 8) | b[p + 3];
    if (len > b.size() - p - 12) return false;
    const char* type = reinterpret_cast<const char*>(b.data() + p + 4);
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    if (creation_time && std::memcmp(type, "tEXt", 4) == 0) {
      std::string text(reinterpret_cast<const char*>(b.data() + p + 8), len);
      auto z = text.find('\0');
      if (z != std::string::npos && text.substr(0, z) == "Creation Time") {
        *creation_time = text.substr(z + 1);
      }
    }
    p += 12 + len;
  }
  return false;
}

bool gif_is_complete(std::span<const uint8_t> b) { return !b.empty() && b.back() == 0x3B; }

Status check_complete(ImageFormat f, std::span<const uint8_t> bytes) {
  switch (f) {
    case ImageFormat::kJpeg:
      if (!jpeg_is_complete(bytes))
        return format_error(base::kFormatDamaged, "truncated JPEG: no end-of-image marker");
      break;
    case ImageFormat::kPng:
      if (!png_is_complete(bytes, nullptr))
        return format_error(base::kFormatDamaged, "truncated PNG: no IEND chunk");
      break;
    case ImageFormat::kGif:
      if (!gif_is_complete(bytes))
        return format_error(base::kFormatDamaged, "truncated GIF: no trailer");
      break;
    case ImageFormat::kUnknown:
      return format_error(base::kFormatUnsupported, "not an image: unknown signature");
  }
  return {};
}

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

bool fits_int(size_t n) { return n <= static_cast<size_t>(std::numeric_limits<int>::max()); }

}  // namespace

ImageFormat sniff_image_format(std::span<const uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::kJpeg;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return ImageFormat::kPng;
  if (b.size() >= 6 &&
      (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0)) {
    return ImageFormat::kGif;
  }
  return ImageFormat::kUnknown;
}

namespace {

// JPEG goes through the widely hardened JPEG library rather than the single-file decoder, which
// reads past its buffers on some damaged files.
class JpegDecoder {
 public:
  JpegDecoder() : handle_(tjInitDecompress()) {}
  ~JpegDecoder() {
    if (handle_ != nullptr) tjDestroy(handle_);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  tjhandle get() const { return handle_; }
  std::string error() const { return handle_ != nullptr ? tjGetErrorStr2(handle_) : "no decoder"; }

 private:
  tjhandle handle_;
};

Result<void> jpeg_header(std::span<const uint8_t> bytes, int* width, int* height) {
  JpegDecoder decoder;
  int subsampling = 0, colorspace = 0;
  if (decoder.get() == nullptr ||
      tjDecompressHeader3(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                          width, height, &subsampling, &colorspace) != 0) {
    return format_error(base::kFormatDamaged, "unreadable image header: " + decoder.error());
  }
  return {};
}

// The smallest of the library's scaling factors (at most 1) whose picture still has a longer
// side of `max_pixel_size`; 1 when no smaller picture is asked for.
tjscalingfactor jpeg_scale_for(int w, int h, int max_pixel_size) {
  tjscalingfactor best{1, 1};
  if (max_pixel_size <= 0) return best;
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  for (int i = 0; factors != nullptr && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num * best.denom >= best.num * f.denom) continue;  // not smaller than the best yet
    if (std::max(TJSCALED(w, f), TJSCALED(h, f)) >= max_pixel_size) best = f;
  }
  return best;
}

// Decodes straight into the bitmap, at the scale that still covers `max_pixel_size` (0: full),
// so that a thumbnail never costs the full picture's memory.
Result<Bitmap> decode_jpeg(std::span<const uint8_t> bytes, int max_pixel_size) {
  JpegDecoder decoder;
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  if (decoder.get() == nullptr ||
      tjDecompressHeader3(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w,
                          &h, &subsampling, &colorspace) != 0 ||
      w <= 0 || h <= 0) {
    return format_error(base::kFormatDamaged, "cannot decode image: " + decoder.error());
  }
  const tjscalingfactor f = jpeg_scale_for(w, h, max_pixel_size);
  const int sw = TJSCALED(w, f), sh = TJSCALED(h, f);
  Bitmap stored(sw, sh);
  if (stored.empty())
    return format_error(base::kFormatDamaged, "cannot decode image: empty picture");
  if (tjDecompress2(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                    stored.data(), sw, stored.stride(), sh, TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(decoder.get()) == TJERR_FATAL) {
    return format_error(base::kFormatDamaged, "cannot decode image: " + decoder.error());
  }
  return stored;
}

// Everything decode_image and decode_thumbnail refuse before a decoder allocates anything.
Result<ImageInfo> check_decodable(std::span<const uint8_t> bytes) {
  auto info = probe_image(bytes);
  if (!info) return info.error();
  if (auto complete = check_complete(info->format, bytes); !complete) {
    return complete.error();
  }
  if (info->width > kMaxDimension || info->height > kMaxDimension) {
    return format_error(base::kFormatUnsupported, "image too large to decode");
  }
  const int64_t pixels = static_cast<int64_t>(info->width) * info->height;
  if (pixels > decode_pixel_budget(bytes.size())) {
    return format_error(base::kFormatUnsupported,
                        pixels > kMaxPixels ? "image too large to decode"
                                            : "image too large for its file size to decode");
  }
  return info;
}

Result<Bitmap> decode_checked(std::span<const uint8_t> bytes, const ImageInfo& info,
                              int max_pixel_size) {
  if (info.format == ImageFormat::kJpeg) {
    auto stored = decode_jpeg(bytes, max_pixel_size);
    if (!stored) return stored.error();
    if (info.orientation == Orientation::kUp) return stored;
    return apply_orientation(*stored, info.orientation);
  }
  int w = 0, h = 0, comp = 0;
  uint8_t* px =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
  if (px == nullptr) {
    return format_error(base::kFormatDamaged,
                        std::string("cannot decode image: ") + stbi_failure_reason());
  }
  Bitmap stored = Bitmap::from_rgba(w, h, px, w * 4);
  stbi_image_free(px);
  if (stored.empty())
    return format_error(base::kFormatDamaged, "cannot decode image: empty picture");
  if (info.orientation == Orientation::kUp) return stored;
  return apply_orientation(stored, info.orientation);
}

}  // namespace

Result<ImageInfo> probe_image(std::span<const uint8_t> bytes) {
  ImageInfo info;
  info.format = sniff_image_format(bytes);
  if (info.format == ImageFormat::kUnknown) {
    return format_error(base::kFormatUnsupported, "not an image: unknown signature");
  }
  if (!fits_int(bytes.size())) return format_error(base::kFormatUnsupported, "image too large");
  int w = 0, h = 0, comp = 0;
  if (info.format == ImageFormat::kJpeg) {
    if (auto header = jpeg_header(bytes, &w, &h); !header) return header.error();
  } else if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp)) {
    return format_error(base::kFormatDamaged,
                        std::string("unreadable image header: ") + stbi_failure_reason());
  }
  if (info.format == ImageFormat::kJpeg) {
    if (auto exif = read_jpeg_exif(bytes)) {
      info.orientation = exif->orientation;
      info.date_time = exif->date_time;
    }
  } else if (info.format == ImageFormat::kPng) {
    png_is_complete(bytes, &info.date_time);
  }
  bool swap = orientation_swaps_axes(info.orientation);
  info.width = swap ? h : w;
  info.height = swap ? w : h;
  return info;
}

int64_t decode_pixel_budget(size_t file_bytes) {
  const int64_t by_size = file_bytes > static_cast<size_t>(kMaxPixels / kMaxPixelsPerByte)
                              ? kMaxPixels
                              : static_cast<int64_t>(file_bytes) * kMaxPixelsPerByte;
  return std::min(kMaxPixels, std::max(kBudgetFloorPixels, by_size));
}

Result<Bitmap> decode_image(std::span<const uint8_t> bytes) {
  auto info = check_decodable(bytes);
  if (!info) return info.error();
  return decode_checked(bytes, *info, 0);
}

Result<Bitmap> decode_thumbnail(std::span<const uint8_t> bytes, int max_pixel_size) {
  auto info = check_decodable(bytes);
  if (!info) return info.error();
  auto decoded = decode_checked(bytes, *info, std::max(0, max_pixel_size));
  if (!decoded || max_pixel_size <= 0 ||
      std::max(decoded->width(), decoded->height()) <= max_pixel_size) {
    return decoded;
  }
  return thumbnail(*decoded, max_pixel_size);
}

Result<std::vector<uint8_t>> encode_jpeg(const Bitmap& bitmap, double quality) {
  if (bitmap.empty()) return media_error(kMediaInvalidArgument, "cannot encode an empty bitmap");
  int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
  q = std::clamp(q, 1, 100);
  // JPEG has no alpha: composite over white so transparent areas do not turn black.
  std::vector<uint8_t> rgb(static_cast<size_t>(bitmap.width()) * bitmap.height() * 3);
  for (int y = 0; y < bitmap.height(); ++y) {
    const uint8_t* s = bitmap.row(y);
    uint8_t* d = rgb.data() + static_cast<size_t>(y) * bitmap.width() * 3;
    for (int x = 0; x < bitmap.width(); ++x) {
      unsigned a = s[x * 4 + 3];
      for (int c = 0; c < 3; ++c) d[x * 3 + c] = (s[x * 4 + c] * a + 255 * (255 - a) + 127) / 255;
    }
  }
  std::vector<uint8_t> out;
  if (!stbi_write_jpg_to_func(append_bytes, &out, bitmap.width(), bitmap.height(), 3, rgb.data(),
                              q) ||
      out.empty()) {
    return media_error(kMediaFailed, "JPEG encoder produced no data");
  }
  return out;
}

Result<std::vector<uint8_t>> encode_png(const Bitmap& bitmap) {
  if (bitmap.empty()) return media_error(kMediaInvalidArgument, "cannot encode an empty bitmap");
  std::vector<uint8_t> out;
  if (!stbi_write_png_to_func(append_bytes, &out, bitmap.width(), bitmap.height(), 4, bitmap.data(),
                              bitmap.stride()) ||
      out.empty()) {
    return media_error(kMediaFailed, "PNG encoder produced no data");
  }
  return out;
}

Result<std::vector<uint8_t>> read_file_bytes(const std::string& path) {
  auto read = base::Container::read_file(path);
  if (!read) {
    base::Error error = read.error();
    error.message = "cannot open " + error.message;
    return error;
  }
  const std::string& bytes = *read;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

Status write_file_atomic(const std::string& path, std::span<const uint8_t> bytes) {
  return base::Container::write_file_atomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<Bitmap> decode_image_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return bytes.error();
  auto bitmap = decode_image(*bytes);
  if (!bitmap) return with_context(path, bitmap.error());
  return bitmap;
}

}  // namespace media
