#include "platform/media/image_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// The PNG and GIF decoder is built here, with its allocations counted against the budget of the
// decode that runs on this thread: whatever a file makes it allocate, it fails instead of going
// past the budget.
namespace media::stb_budget {
void* allocate(size_t size);
void* reallocate(void* p, size_t size);
void release(void* p);
}  // namespace media::stb_budget
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_MALLOC(size) media::stb_budget::allocate(size)
#define STBI_REALLOC(p, size) media::stb_budget::reallocate(p, size)
#define STBI_FREE(p) media::stb_budget::release(p)
#if defined(__GNUC__)
#pragma GCC diagnostic push
// First, so that each compiler passes over the names only the other one knows.
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#include <stb/stb_image_write.h>
#include <turbojpeg.h>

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

// Memory one decode may take at its peak, the decoder's buffers and the bitmap together. A
// phone affords a full picture of a few tens of megapixels (a 48 MP camera's JPEG just fits);
// a thumbnail or a message's preview, of which a screen shows many, gets far less: a baseline
// JPEG decodes at a small scale in little memory, while a PNG or GIF must be decoded whole
// first, so the largest of those with a thumbnail are screenshots of a few megapixels.
constexpr int64_t kFullDecodeBudgetBytes = int64_t{192} << 20;
constexpr int64_t kThumbnailDecodeBudgetBytes = int64_t{64} << 20;
constexpr char kOverBudget[] = "image too large to decode within its memory budget";

}  // namespace

// --- The decoder's allocations, counted per thread. ---
namespace stb_budget {
namespace {

struct Meter {
  int64_t limit = -1;  // -1: not counting (no decode of ours runs on this thread)
  int64_t in_use = 0;
};
thread_local Meter g_meter;

// Each block is preceded by its size, so that a free or a reallocation knows what it gives back.
constexpr size_t kHeader = alignof(std::max_align_t);

}  // namespace

void* allocate(size_t size) {
  Meter& m = g_meter;
  if (size > static_cast<size_t>(std::numeric_limits<int64_t>::max()) - kHeader) return nullptr;
  if (m.limit >= 0 && m.in_use + static_cast<int64_t>(size) > m.limit) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  m.in_use += static_cast<int64_t>(size);
  return block + kHeader;
}

void* reallocate(void* p, size_t size) {
  if (p == nullptr) return allocate(size);
  Meter& m = g_meter;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  if (size > static_cast<size_t>(std::numeric_limits<int64_t>::max()) - kHeader) return nullptr;
  const int64_t grown = static_cast<int64_t>(size) - static_cast<int64_t>(old);
  if (m.limit >= 0 && grown > 0 && m.in_use + grown > m.limit) return nullptr;
  auto* moved = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, &size, sizeof size);
  m.in_use += grown;
  return moved + kHeader;
}

void release(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  g_meter.in_use -= static_cast<int64_t>(size);
  std::free(block);
}

}  // namespace stb_budget

namespace {

// Counts the decoder's allocations against `limit` bytes while it lives.
class DecodeBudgetScope {
 public:
  explicit DecodeBudgetScope(int64_t limit) : saved_(stb_budget::g_meter.limit) {
    stb_budget::g_meter.limit = stb_budget::g_meter.in_use + std::max<int64_t>(0, limit);
  }
  ~DecodeBudgetScope() { stb_budget::g_meter.limit = saved_; }
  DecodeBudgetScope(const DecodeBudgetScope&) = delete;
  DecodeBudgetScope& operator=(const DecodeBudgetScope&) = delete;

 private:
  int64_t saved_;
};

// A JPEG is complete when its entropy-coded data ends with an end-of-image marker.
bool jpeg_is_complete(std::span<const uint8_t> j) {
  size_t p = 2;
  bool in_scan = false;
  while (p + 1 < j.size()) {
    if (in_scan) {
      if (j[p] != 0xFF) {
        // Entropy-coded bytes up to the next marker prefix, skipped in one search.
        const void* next = std::memchr(j.data() + p, 0xFF, j.size() - p);
        p = next != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(next) - j.data())
                            : j.size();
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

// A JPEG frame header's size and components, as far as the decoder's memory depends on them.
struct JpegFrame {
  bool found = false;
  bool progressive = false;
  int64_t coefficient_bytes = 0;  // a whole picture's coefficients, kept by a progressive decode
};

JpegFrame jpeg_frame(std::span<const uint8_t> j) {
  JpegFrame frame;
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    const uint8_t m = j[p + 1];
    if (m == 0xFF) {
      ++p;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      p += 2;
      continue;
    }
    if (m == 0xDA || m == 0xD9) break;  // a scan before any frame header: nothing to read
    const size_t len = (static_cast<size_t>(j[p + 2]) << 8) | j[p + 3];
    if (len < 2 || p + 2 + len > j.size()) break;
    const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof && len >= 8) {
      const uint8_t* f = j.data() + p + 4;
      const int64_t h = (int64_t{f[1]} << 8) | f[2];
      const int64_t w = (int64_t{f[3]} << 8) | f[4];
      const size_t n = f[5];
      if (len < 8 + 3 * n) break;
      int hmax = 1, vmax = 1;
      for (size_t c = 0; c < n; ++c) {
        hmax = std::max(hmax, f[7 + 3 * c] >> 4);
        vmax = std::max(vmax, f[7 + 3 * c] & 0x0F);
      }
      for (size_t c = 0; c < n; ++c) {
        const int hs = std::max(1, f[7 + 3 * c] >> 4), vs = std::max(1, f[7 + 3 * c] & 0x0F);
        const int64_t cw = (w * hs + hmax - 1) / hmax, ch = (h * vs + vmax - 1) / vmax;
        // Blocks of 8 x 8 coefficients of two bytes each, whole MCUs at the edges.
        const int64_t bw = (cw + 8 * hs - 1) / (8 * hs) * hs,
                      bh = (ch + 8 * vs - 1) / (8 * vs) * vs;
        frame.coefficient_bytes += bw * bh * 128;
      }
      frame.found = true;
      frame.progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
      return frame;
    }
    p += 2 + len;
  }
  return frame;
}

// The PNG's bytes of one decoded pixel before conversion (16-bit samples take two bytes each)
// and its samples' size in bytes.
struct PngLayout {
  int64_t raw_bytes = 0;        // the inflated rows, filter bytes included
  int64_t out_pixel_bytes = 4;  // a pixel of the decoder's own output, before any conversion
};

PngLayout png_layout(std::span<const uint8_t> b, int64_t w, int64_t h) {
  PngLayout layout;
  const int depth = b.size() > 24 ? b[24] : 8;
  const int type = b.size() > 25 ? b[25] : 6;
  const int channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  const int64_t row_bits = w * channels * std::max(1, depth);
  layout.raw_bytes = h * ((row_bits + 7) / 8 + 1);
  layout.out_pixel_bytes = depth == 16 ? 8 : 4;
  return layout;
}

// The most memory decoding `bytes` can take, from its headers: the decoder's buffers at their
// largest together with the bitmap it fills.
int64_t decode_cost(std::span<const uint8_t> bytes, const ImageInfo& info, int max_pixel_size) {
  const int64_t w = info.width, h = info.height, pixels = w * h;
  const int64_t file = static_cast<int64_t>(bytes.size());
  switch (info.format) {
    case ImageFormat::kJpeg: {
      const JpegFrame frame = jpeg_frame(bytes);
      const tjscalingfactor f =
          jpeg_scale_for(static_cast<int>(w), static_cast<int>(h), max_pixel_size);
      const int64_t out =
          int64_t{TJSCALED(static_cast<int>(w), f)} * TJSCALED(static_cast<int>(h), f) * 4;
      const int64_t turned = info.orientation == Orientation::kUp ? 0 : out;
      return out + turned + (frame.progressive ? frame.coefficient_bytes : 0);
    }
    case ImageFormat::kPng: {
      const PngLayout layout = png_layout(bytes, w, h);
      const int64_t out = pixels * layout.out_pixel_bytes;
      return file + std::max(layout.raw_bytes + out, out + pixels * 4) + pixels * 4;
    }
    case ImageFormat::kGif:
      // The frame, the background it is drawn over and a byte a pixel of history, then the
      // bitmap beside the decoder's frame: 18 bytes a pixel at the peak, as measured.
      return file + pixels * 18;
    case ImageFormat::kUnknown:
      break;
  }
  return std::numeric_limits<int64_t>::max();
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
  const int64_t budget = max_pixel_size > 0 ? kThumbnailDecodeBudgetBytes : kFullDecodeBudgetBytes;
  if (decode_cost(bytes, info, max_pixel_size) > budget) {
    return format_error(base::kFormatUnsupported, kOverBudget);
  }
  if (info.format == ImageFormat::kJpeg) {
    auto stored = decode_jpeg(bytes, max_pixel_size);
    if (!stored) return stored.error();
    if (info.orientation == Orientation::kUp) return stored;
    return apply_orientation(*stored, info.orientation);
  }
  int w = 0, h = 0, comp = 0;
  uint8_t* px = nullptr;
  {
    // The bitmap made from the decoder's output is not the decoder's: it is left out of its share.
    DecodeBudgetScope scope(budget - int64_t{info.width} * info.height * 4);
    px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
  }
  if (px == nullptr) {
    const std::string reason = stbi_failure_reason();
    if (reason == "outofmem") return format_error(base::kFormatUnsupported, kOverBudget);
    return format_error(base::kFormatDamaged, "cannot decode image: " + reason);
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
