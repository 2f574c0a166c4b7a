/*
 * Exercises the decoders, encoders, pixel operations and canvas of the media library on pictures
 * built in memory. Small painters put known colours in the four quadrants, so a test can tell from
 * a few pixels how a picture was turned, cut or scaled. Byte-level helpers then rewrite real
 * encoded files: they add an orientation tag, claim a false size in the header, or pad the file to
 * a wanted length. Decodes that must stay cheap run inside peak_bytes_during, which has one form
 * for address-checked builds and one that reads the kernel's figures. Its counters are shared by
 * the whole process, so measured sections must not nest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <stb/stb_image_resize.h>

#include "platform/base/base64.h"
#include "platform/media/bitmap.h"
#include "platform/media/canvas.h"
#include "platform/media/exif.h"
#include "platform/media/image_codec.h"
#include "platform/media/image_ops.h"

#if defined(__SANITIZE_ADDRESS__)
#define VL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in its own nested condition because a compiler without __has_feature could
// not parse the call, even behind a defined() check on the same line.
#define VL_TEST_ASAN 1
#endif
#endif
#ifdef VL_TEST_ASAN
// The address checker's allocator interface (its header ships with clang only).
extern "C" {
// Returns zero when the hooks could not be installed; hooks_installed turns that into false.
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

#include <atomic>
#include <fstream>
#include <sstream>

namespace media {
namespace {

// The most heap (or, without the address checker, resident memory) in use above the starting
// point while `work` runs: exact from the checker's allocation hooks, else the kernel's
// high-water mark, reset first.
#ifdef VL_TEST_ASAN
std::atomic<bool> g_counting{false};
// Bytes relative to the moment counting began, not totals. They are atomic because the hooks run
// on whichever thread allocates or frees.
std::atomic<int64_t> g_live{0}, g_peak{0};
void on_malloc(const volatile void*, size_t size) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  // fetch_add returns the value from before the addition, so the size is added once more to get
  // the level this allocation reached.
  int64_t now = g_live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = g_peak.load();
  // Raises the peak without a lock. A failed exchange reloads `peak`, so the loop ends either when
  // this level is stored or when another thread has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
// The hook receives only a pointer, so the checker is asked for the block's size. Blocks allocated
// before counting began are subtracted too, so the level may go below zero: freeing 100 old bytes
// and then allocating 40 leaves -60 and a peak of 0.
void on_free(const volatile void* p) {
  if (!g_counting.load(std::memory_order_relaxed) || p == nullptr) return;
  g_live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}
// Once a process: the hooks stay (the checker offers no removal, and has room for a few only),
// and a pair installed twice would count every allocation twice. They count only in
// peak_bytes_during.
bool hooks_installed() {
  // A function-local static is initialised once, even when threads race to it, which is what keeps
  // the pair from being installed twice.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return installed;
}
template <typename F>
int64_t peak_bytes_during(F&& work) {
  // Installing comes first and the counters are cleared while counting is still off, so nothing
  // from the setup leaks into the figure. Counting stops before the peak is read, so later
  // allocations by the test itself do not move it.
  EXPECT_TRUE(hooks_installed());
  g_live = 0;
  g_peak = 0;
  g_counting = true;
  work();
  g_counting = false;
  return g_peak.load();
}
#else
// Finds the line that starts with `field` and reads the number after it; stoll skips the blanks
// and stops at the unit, so "VmHWM:   5120 kB" gives 5120. An absent field gives 0.
int64_t status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  }
  return 0;
}
// Writing 5 to clear_refs resets the high-water mark to the present resident size. The temporary
// stream has to be closed before the work starts, or the write could still sit in its buffer. With
// 20000 kB before and a mark of 23000 kB after, the result is 3000 * 1024 = 3072000 bytes.
template <typename F>
int64_t peak_bytes_during(F&& work) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const int64_t before = status_kb("VmRSS:");
  work();
  return (status_kb("VmHWM:") - before) * 1024;
}
#endif

// Any two of these differ by the full 255 in at least one channel, so even a loose tolerance in
// near() cannot take one for another.
constexpr Color kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

// Compares channel by channel, alpha included, and each must be within `tol` by itself. The wide
// default leaves room for JPEG loss; a tolerance of 0 asks for equality.
bool near(Color a, Color b, int tol = 40) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
         std::abs(a.a - b.a) <= tol;
}

// Quadrants coloured tl, tr, bl, br: a picture whose corners tell how it was turned.
Bitmap quadrants(int w, int h, Color tl, Color tr, Color bl, Color br) {
  Bitmap b(w, h);
  // The right and bottom parts take the remainder of an odd size, so no row or column is left
  // unpainted: 9 x 7 splits into columns of 4 and 5 and rows of 3 and 4.
  b.fill_rect({0, 0, w / 2, h / 2}, tl);
  b.fill_rect({w / 2, 0, w - w / 2, h / 2}, tr);
  b.fill_rect({0, h / 2, w / 2, h - h / 2}, bl);
  b.fill_rect({w / 2, h / 2, w - w / 2, h - h / 2}, br);
  return b;
}

// The test's own EXIF writer, independent of the library's, in either byte order.
std::vector<uint8_t> exif_app1(int orientation, bool big_endian) {
  // Writes one 16-bit value in the chosen byte order: 42 becomes 00 2A for big-endian and 2A 00
  // for little-endian.
  auto u16 = [&](std::vector<uint8_t>& v, uint16_t x) {
    if (big_endian) {
      v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
    } else {
      v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
    }
  };
  // Builds on u16, so only the order of the two halves has to be chosen here; the bytes within
  // each half are already right.
  auto u32 = [&](std::vector<uint8_t>& v, uint32_t x) {
    u16(v, big_endian ? x >> 16 : x & 0xffff);
    u16(v, big_endian ? x & 0xffff : x >> 16);
  };
  // The TIFF block is built separately because its offsets count from its own first byte, not from
  // the start of the segment.
  std::vector<uint8_t> t;
  t.push_back(big_endian ? 'M' : 'I');
  t.push_back(big_endian ? 'M' : 'I');
  u16(t, 42);
  // Offset of the first directory: 8 is the byte right after this header of 2 + 2 + 4 bytes.
  u32(t, 8);
  u16(t, 1);       // one entry
  u16(t, 0x0112);  // orientation
  u16(t, 3);       // SHORT
  u32(t, 1);
  // A SHORT value occupies the first two bytes of the four-byte value field in either byte order,
  // so the padding follows it. Writing it with u32 would put a big-endian value in the wrong half.
  u16(t, static_cast<uint16_t>(orientation));
  u16(t, 0);
  // A next-directory offset of zero ends the chain.
  u32(t, 0);
  std::vector<uint8_t> seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  for (uint8_t b : t) seg.push_back(b);
  // The length counts its own two bytes but not the marker, and is big-endian whatever order the
  // TIFF block uses. Here the block has 26 bytes and the segment 36, so 34 is written as 00 22.
  seg[2] = uint8_t((seg.size() - 2) >> 8);
  seg[3] = uint8_t(seg.size() - 2);
  return seg;
}

std::vector<uint8_t> with_segment_after_soi(std::vector<uint8_t> jpeg,
                                            const std::vector<uint8_t>& seg) {
  // The start-of-image marker takes the first two bytes and must stay first, so the segment goes
  // in at offset 2. The input must hold at least those two bytes.
  jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
  return jpeg;
}

// One stored layout per tag, all of which must decode to the same upright picture. For tag 6 the
// stored corners are green, white over red, blue; a clockwise quarter turn brings the bottom-left
// red to the top left and the top-left green to the top right, which gives red, green over blue,
// white.
struct OrientationCase {
  int tag;
  bool swapped;          // stored width and height are the upright height and width
  Color tl, tr, bl, br;  // stored corners, for an upright picture red/green over blue/white
};

// Upright 48 x 32: red top-left, green top-right, blue bottom-left, white bottom-right.
const OrientationCase kOrientationCases[] = {
    {1, false, kRed, kGreen, kBlue, kWhite}, {2, false, kGreen, kRed, kWhite, kBlue},
    {3, false, kWhite, kBlue, kGreen, kRed}, {4, false, kBlue, kWhite, kRed, kGreen},
    {5, true, kRed, kBlue, kGreen, kWhite},  {6, true, kGreen, kWhite, kRed, kBlue},
    {7, true, kWhite, kGreen, kBlue, kRed},  {8, true, kBlue, kRed, kWhite, kGreen},
};

TEST(ImageDecode, ExifOrientationFixturesDecodeUpright) {
  for (bool big_endian : {false, true}) {
    for (const auto& c : kOrientationCases) {
      SCOPED_TRACE("orientation " + std::to_string(c.tag) + (big_endian ? " MM" : " II"));
      // The encoder gets the picture as a camera would store it, so tags 5 to 8 start from 32 x 48
      // and have to come out as 48 x 32.
      int sw = c.swapped ? 32 : 48, sh = c.swapped ? 48 : 32;
      auto jpeg = encode_jpeg(quadrants(sw, sh, c.tl, c.tr, c.bl, c.br), 0.95);
      ASSERT_TRUE(jpeg.ok()) << jpeg.error().message;
      auto file = with_segment_after_soi(*jpeg, exif_app1(c.tag, big_endian));

      auto info = probe_image(file);
      ASSERT_TRUE(info.ok()) << info.error().message;
      // The probe must report the upright size as well, or a caller that lays out from it would
      // disagree with the decoded bitmap.
      EXPECT_EQ(info->width, 48);
      EXPECT_EQ(info->height, 32);

      auto up = decode_image(file);
      ASSERT_TRUE(up.ok()) << up.error().message;
      ASSERT_EQ(up->width(), 48);
      ASSERT_EQ(up->height(), 32);
      // The sampled points lie at least nine pixels from the borders between quadrants, out of
      // reach of the colour bleeding that JPEG causes along an edge.
      EXPECT_TRUE(near(up->pixel(6, 6), kRed));
      EXPECT_TRUE(near(up->pixel(41, 6), kGreen));
      EXPECT_TRUE(near(up->pixel(6, 25), kBlue));
      EXPECT_TRUE(near(up->pixel(41, 25), kWhite));
    }
  }
}

TEST(ImageDecode, LibraryExifSegmentRoundTripsOrientationAndDate) {
  auto jpeg = encode_jpeg(quadrants(20, 10, kRed, kGreen, kBlue, kWhite), 0.9);
  ASSERT_TRUE(jpeg.ok());
  auto seg = build_exif_segment(Orientation::kLeft, "2025:06:01 10:20:30");
  auto file = insert_exif_segment(*jpeg, seg);
  auto exif = read_jpeg_exif(file);
  ASSERT_TRUE(exif.has_value());
  EXPECT_EQ(exif->orientation, Orientation::kLeft);
  EXPECT_EQ(exif->date_time, "2025:06:01 10:20:30");
  // Replacing keeps exactly one EXIF segment.
  auto again = insert_exif_segment(file, build_exif_segment(Orientation::kUp, ""));
  EXPECT_EQ(read_jpeg_exif(again)->orientation, Orientation::kUp);
  // Reading the tag back would not reveal an old segment left behind the new one. The length does:
  // the old segment's bytes must be gone and only the new one's added.
  EXPECT_EQ(again.size(),
            file.size() - seg.size() + build_exif_segment(Orientation::kUp, "").size());
}

TEST(ImageEncode, JpegQualityChangesTheSize) {
  // A noisy picture, so that quality has detail to keep or drop.
  Bitmap b(64, 64);
  uint32_t seed = 7;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // A linear congruential generator with a constant seed; unsigned overflow wraps by
      // definition, so each run encodes the same noise and the size comparisons are repeatable.
      seed = seed * 1103515245 + 12345;
      b.set_pixel(x, y, Color{uint8_t(seed >> 16), uint8_t(seed >> 8), uint8_t(x * 4), 255});
    }
  }
  auto low = encode_jpeg(b, 0.1), mid = encode_jpeg(b, 0.5), high = encode_jpeg(b, 1.0);
  ASSERT_TRUE(low.ok() && mid.ok() && high.ok());
  EXPECT_LT(low->size(), mid->size());
  EXPECT_LT(mid->size(), high->size());
  auto decoded = decode_image(*high);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->width(), 64);
}

TEST(ImageEncode, PngRoundTripIsExactIncludingAlpha) {
  // The quadrants cover opaque, half-transparent and fully clear pixels, and the odd size makes
  // them unequal. The result is compared with == and no tolerance, because PNG loses nothing.
  Bitmap b = quadrants(9, 7, kRed, Color{0, 255, 0, 128}, kBlue, Color{0, 0, 0, 0});
  auto png = encode_png(b);
  ASSERT_TRUE(png.ok());
  auto back = decode_image(*png);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_TRUE(*back == b);
}

TEST(ImageEncode, EmptyBitmapIsAReportedFailure) {
  EXPECT_FALSE(encode_jpeg(Bitmap(), 0.8).ok());
  EXPECT_FALSE(encode_png(Bitmap()).ok());
  EXPECT_FALSE(encode_png(Bitmap()).error().message.empty());
}

TEST(ImageDecode, BadInputGivesAClearFailure) {
  auto jpeg = *encode_jpeg(quadrants(40, 40, kRed, kGreen, kBlue, kWhite), 0.9);
  auto png = *encode_png(quadrants(40, 40, kRed, kGreen, kBlue, kWhite));
  std::string text = "this is a text file, not a picture";
  // Each case owns a copy of its bytes. Dropping the last 12 bytes of the PNG removes exactly its
  // IEND chunk (length, type and checksum of 4 bytes each, with no data), so the pixel data is
  // complete and still the file must be refused.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"text", std::vector<uint8_t>(text.begin(), text.end()), "not an image"},
      {"empty", {}, "not an image"},
      {"truncated jpeg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3),
       "truncated JPEG"},
      {"jpeg header only", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20), ""},
      {"truncated png", std::vector<uint8_t>(png.begin(), png.end() - 12), "truncated PNG"},
      {"png signature only", std::vector<uint8_t>(png.begin(), png.begin() + 8), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_image(c.bytes);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
  }
}

// A picture whose header claims `w` x `h`: a real small image with its size fields rewritten.
std::vector<uint8_t> claiming_size(ImageFormat format, int w, int h) {
  const Bitmap small = quadrants(8, 8, kRed, kGreen, kBlue, kWhite);
  std::vector<uint8_t> b;
  switch (format) {
    case ImageFormat::kJpeg: {
      b = *encode_jpeg(small, 0.9);
      // Looks for the first baseline or progressive frame header. After the two marker bytes come
      // a two-byte length and one byte of precision, so the height starts at offset 5 and the
      // width at 7, high byte first: 9728 is written as 26 00. The loop bound keeps offset 8
      // inside the file.
      for (size_t i = 2; i + 8 < b.size(); ++i) {
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
          b[i + 5] = static_cast<uint8_t>(h >> 8), b[i + 6] = static_cast<uint8_t>(h);
          b[i + 7] = static_cast<uint8_t>(w >> 8), b[i + 8] = static_cast<uint8_t>(w);
          break;
        }
      }
      break;
    }
    case ImageFormat::kPng: {
      b = *encode_png(small);
      // The 8-byte signature, the chunk length and the chunk type put the width at byte 16 and the
      // height at byte 20, high byte first: k = 0 takes the top eight bits. The chunk's checksum
      // is left as it was.
      for (int k = 0; k < 4; ++k) {
        b[16 + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
        b[20 + k] = static_cast<uint8_t>(h >> (24 - 8 * k));
      }
      break;
    }
    default:  // GIF: logical screen and first image both claim the size
      // GIF stores sizes low byte first, so 65535 x 2000 becomes FF FF and D0 07. Both places must
      // agree, as a frame smaller than the screen would claim fewer pixels. The pixel data stays
      // the same few bytes whatever size is claimed.
      b = {'G',
           'I',
           'F',
           '8',
           '9',
           'a',
           static_cast<uint8_t>(w),
           static_cast<uint8_t>(w >> 8),
           static_cast<uint8_t>(h),
           static_cast<uint8_t>(h >> 8),
           0xF1,
           0,
           0,
           255,
           0,
           0,
           0,
           0,
           255,
           0,
           255,
           0,
           0,
           0,
           0,
           0x2C,
           0,
           0,
           0,
           0,
           static_cast<uint8_t>(w),
           static_cast<uint8_t>(w >> 8),
           static_cast<uint8_t>(h),
           static_cast<uint8_t>(h >> 8),
           0,
           2,
           2,
           0x44,
           0x0A,
           0,
           0x3B};
  }
  return b;
}

TEST(ImageDecode, TinyFileClaimingAHugePictureIsRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    ImageFormat format;
    int width, height;
  } cases[] = {
      {"jpeg 9728 x 9728", ImageFormat::kJpeg, 9728, 9728},
      {"png 9000 x 9000", ImageFormat::kPng, 9000, 9000},
      {"gif 65535 x 2000", ImageFormat::kGif, 65535, 2000},
      {"png 16384 x 4097", ImageFormat::kPng, 16384, 4097},
  };
  // Each claim exceeds the pixel ceiling of 2^26 = 67108864. The last one does so by a single row:
  // 16384 * 4097 is 16384 more than the ceiling, while 4096 rows would meet it exactly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = claiming_size(c.format, c.width, c.height);
    ASSERT_LT(bytes.size(), 1000u);
    auto info = probe_image(bytes);
    // Probing still succeeds and reports the claimed size; only the decode applies the limit.
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    auto r = decode_image(bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("too large"), std::string::npos) << r.error().message;
  }
  // The same construction at a decodable size still decodes, so the refusal is the size's.
  auto r = decode_image(claiming_size(ImageFormat::kGif, 2, 1));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->width(), 2);
}

// A picture of many colours, as a photo has, so that its file is of a photo's size.
Bitmap photo_like(int w, int h) {
  Bitmap b(w, h);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const bool left = x < w / 2, top = y < h / 2;
      Color base = top ? (left ? kRed : kGreen) : (left ? kBlue : kWhite);
      // Noise from -10 to 10: the remainder runs from 0 to 20 before 10 is taken off.
      int n = static_cast<int>((seed >> 16) % 21) - 10;
      // The sum is formed as an int and clamped before it is narrowed; otherwise 255 + 10 would
      // wrap to 9 and turn a bright channel dark.
      auto mix = [n](uint8_t c) { return static_cast<uint8_t>(std::clamp(c + n, 0, 255)); };
      b.set_pixel(x, y, Color{mix(base.r), mix(base.g), mix(base.b), 255});
    }
  }
  return b;
}

TEST(ImageDecode, ImageBombIsRefusedWithoutAllocatingThePicture) {
  // Under a kilobyte that claims 64 megapixels: decoding it cost 248 MB and seconds.
  const std::vector<uint8_t> bomb = claiming_size(ImageFormat::kJpeg, 8192, 8192);
  // 8192 * 8192 is exactly the ceiling of 2^26, so the absolute limit would let it through. What
  // refuses it is the allowance for the file's size, which for so small a file is the floor of
  // 2^22 pixels.
  ASSERT_LT(bomb.size(), 1000u);
  ASSERT_TRUE(probe_image(bomb).ok());
  const std::vector<uint8_t> png_bomb = claiming_size(ImageFormat::kPng, 4096, 4096);
  for (const auto* bytes : {&bomb, &png_bomb}) {
    // Only the errors leave the measured section; the results themselves are destroyed inside it.
    std::optional<base::Error> full, thumb;
    const int64_t peak = peak_bytes_during([&] {
      auto a = decode_image(*bytes);
      auto b = decode_thumbnail(*bytes, 300);
      if (!a) full = a.error();
      if (!b) thumb = b.error();
    });
    ASSERT_TRUE(full && thumb);
    EXPECT_NE(full->message.find("too large for its file size"), std::string::npos)
        << full->message;
    EXPECT_NE(thumb->message.find("too large for its file size"), std::string::npos);
    // One MiB is far below the 64 MiB that 4096 x 4096 pixels of four bytes would take, so passing
    // means that no full-size bitmap was allocated.
    EXPECT_LT(peak, 1 << 20) << "bytes allocated at the peak";
  }
}

// `image` grown to `size` bytes by a comment (GIF) or a text chunk before IEND (PNG), so that
// its file is large enough for the pixels it claims.
std::vector<uint8_t> padded(std::vector<uint8_t> image, ImageFormat format, size_t size) {
  // The result is never shorter than `size`, though it may be slightly longer when the gap is too
  // small for the wrapper bytes. An image already long enough comes back unchanged.
  if (image.size() >= size) return image;
  size_t room = size - image.size();
  std::vector<uint8_t> pad;
  if (format == ImageFormat::kGif) {
    pad = {0x21, 0xFE};
    // Three bytes go to the two that open the comment and the zero that closes it.
    room = room > 3 ? room - 3 : 0;
    while (room > 0) {
      // A sub-block holds at most 255 bytes and costs one more for its length. A room of 300 gives
      // a block of 255 (256 bytes used) and one of 43 (the other 44). A room of 1 still needs two
      // bytes, so `room` is lowered by no more than what is left and cannot wrap below zero.
      const size_t n = std::min<size_t>(255, room > 1 ? room - 1 : 1);
      pad.push_back(static_cast<uint8_t>(n));
      pad.insert(pad.end(), n, 'x');
      room -= std::min(room, n + 1);
    }
    // An empty sub-block ends the comment; without it the trailer would be read as a block length.
    pad.push_back(0);
    image.insert(image.end() - 1, pad.begin(), pad.end());  // before the trailer
    return image;
  }
  // Length, type and checksum cost 12 bytes, and the rest is chunk data. That data includes the
  // keyword and its zero, 8 bytes: a gap of 1000 gives 988 bytes of data, of which 980 are filler.
  const size_t text = room > 12 ? room - 12 : 1;
  std::vector<uint8_t> chunk = {static_cast<uint8_t>(text >> 24),
                                static_cast<uint8_t>(text >> 16),
                                static_cast<uint8_t>(text >> 8),
                                static_cast<uint8_t>(text),
                                't',
                                'E',
                                'X',
                                't'};
  chunk.insert(chunk.end(), {'C', 'o', 'm', 'm', 'e', 'n', 't', 0});
  chunk.insert(chunk.end(), text > 8 ? text - 8 : 0, 'x');
  uint32_t crc = 0xFFFFFFFFu;
  // A PNG checksum covers the type and the data but not the length, so it starts at byte 4.
  for (size_t i = 4; i < chunk.size(); ++i) {
    crc ^= chunk[i];
    // CRC-32 one bit at a time, low bit first. Subtracting the low bit from zero gives a mask of
    // all ones or all zeros, which applies the polynomial only when the bit shifted out was set.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int k = 3; k >= 0; --k) chunk.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  image.insert(image.end() - 12, chunk.begin(), chunk.end());  // before IEND
  return image;
}

TEST(ImageDecode, PaddedBombWithinTheFileBudgetIsRefusedWithinTheMemoryBudget) {
  // Padded so that the file size allows the pixels claimed: they cost 515 MB and seconds to
  // decode, even for a thumbnail.
  const struct {
    const char* name;
    ImageFormat format;
    int width, height;
    size_t size;
    // Kept apart because the two calls have different memory limits, so a file may pass one and
    // fail the other.
    bool full_decodes, thumbnail_decodes;
  } cases[] = {
      {"gif 16384 x 4096", ImageFormat::kGif, 16384, 4096, 64 << 10, false, false},
      {"png 8192 x 8192", ImageFormat::kPng, 8192, 8192, 261 << 10, false, false},
      {"png 4096 x 4096", ImageFormat::kPng, 4096, 4096, 64 << 10, false, false},
      // Whole, a 7 MP GIF fits a full decode's budget, not a thumbnail's.
      {"gif 3000 x 2400", ImageFormat::kGif, 3000, 2400, 64 << 10, true, false},
      // A baseline JPEG's thumbnail decodes at an eighth of the size, in little memory.
      {"jpeg 8192 x 8192", ImageFormat::kJpeg, 8192, 8192, 64 << 10, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bomb =
        padded(claiming_size(c.format, c.width, c.height), c.format, c.size);
    ASSERT_GE(bomb.size(), c.size);
    auto info = probe_image(bomb);
    ASSERT_TRUE(info.ok()) << info.error().message;
    ASSERT_EQ(info->width, c.width);
    // Shows that the pixel allowance is not what refuses these files: 64 KiB at 1024 pixels a byte
    // allows 2^26 pixels, just what 16384 x 4096 needs. A refusal below must therefore come from
    // the memory limit.
    ASSERT_LE(int64_t{c.width} * c.height, decode_pixel_budget(bomb.size()));
    // Starts as a failure and lives outside the lambda, so the outcome can be checked after
    // measuring has stopped.
    Result<Bitmap> thumb = base::Error{};
    const int64_t thumb_peak = peak_bytes_during([&] { thumb = decode_thumbnail(bomb, 240); });
    ASSERT_EQ(thumb.ok(), c.thumbnail_decodes)
        << (thumb.ok() ? std::string() : thumb.error().message);
    if (thumb.ok()) {
      EXPECT_EQ(thumb->width(), 240);
      // At an eighth of the size the picture is 1024 x 1024, about 4 MiB at four bytes a pixel,
      // which leaves room for the decoder's own buffers.
      EXPECT_LT(thumb_peak, 16 << 20) << "bytes allocated at the peak";
    } else {
      EXPECT_EQ(thumb.error().code, base::kFormatUnsupported);
      EXPECT_NE(thumb.error().message.find("memory budget"), std::string::npos);
      // A refusal has to come before the pixel buffers are allocated, not after a failed attempt.
      EXPECT_LT(thumb_peak, 1 << 20) << "bytes allocated at the peak";
    }
    Result<Bitmap> full = base::Error{};
    const int64_t full_peak = peak_bytes_during([&] { full = decode_image(bomb); });
    ASSERT_EQ(full.ok(), c.full_decodes) << (full.ok() ? std::string() : full.error().message);
    if (full.ok()) {
      EXPECT_EQ(full->width(), c.width);
      EXPECT_LT(full_peak, int64_t{192} << 20) << "bytes allocated at the peak";
    } else {
      EXPECT_NE(full.error().message.find("memory budget"), std::string::npos);
      EXPECT_LT(full_peak, 1 << 20) << "bytes allocated at the peak";
    }
  }
}

TEST(ImageDecode, ScreenshotSizedPngAndGifStillGiveThumbnails) {
  Bitmap shot = quadrants(1290, 2796, kRed, kGreen, kBlue, kWhite);
  auto png = encode_png(shot);
  ASSERT_TRUE(png.ok());
  Result<Bitmap> t = base::Error{};
  const int64_t peak = peak_bytes_during([&] { t = decode_thumbnail(*png, 240); });
  ASSERT_TRUE(t.ok()) << t.error().message;
  EXPECT_EQ(t->height(), 240);
  // A quarter of the width and row 60 of 240 is the middle of the red quadrant, away from the
  // blended edges.
  EXPECT_TRUE(near(t->pixel(t->width() / 4, 60), kRed));
  EXPECT_LT(peak, int64_t{64} << 20) << "bytes allocated at the peak";
  // A GIF of a size real ones have, drawn over its whole frame.
  const std::vector<uint8_t> gif = claiming_size(ImageFormat::kGif, 1200, 900);
  // 1200 * 900 is 1080000 pixels, below the floor of 2^22, so even this tiny file may claim them.
  auto g = decode_thumbnail(gif, 240);
  ASSERT_TRUE(g.ok()) << g.error().message;
  EXPECT_EQ(g->width(), 240);
}

TEST(ImageDecode, PixelBudgetGrowsWithTheFileBetweenAFloorAndTheCeiling) {
  // The allowance is 1024 pixels for each byte of file, held between 2^22 and 2^26. 8192 bytes
  // land between the two, 65536 bytes meet the ceiling exactly, and the huge last size must
  // neither pass it nor overflow.
  struct {
    size_t bytes;
    int64_t pixels;
  } cases[] = {
      {0, int64_t{1} << 22},
      {935, int64_t{1} << 22},
      {8192, int64_t{8192} * 1024},
      {65536, int64_t{1} << 26},
      {size_t{1} << 40, int64_t{1} << 26},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pixel_budget(c.bytes), c.pixels) << c.bytes;
  // A flat picture, the best case of any real encoder, stays well inside its budget.
  Bitmap flat(3000, 2000);
  // Six million pixels are more than the floor grants, so each encoded file must have at least
  // 5860 bytes to be decoded.
  flat.fill(Color{40, 120, 200, 255});
  for (auto encoded : {*encode_png(flat), *encode_jpeg(flat, 0.9)}) {
    auto r = decode_image(encoded);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->width(), 3000);
  }
}

TEST(ImageDecode, ThumbnailOfAPhotoIsDecodedAtScale) {
  const Bitmap source = photo_like(2400, 1600);
  auto jpeg = encode_jpeg(source, 0.85);
  ASSERT_TRUE(jpeg.ok());
  Result<Bitmap> full = base::Error{};
  // Real photos still decode whole; the measure sees the whole bitmap then.
  const int64_t full_peak = peak_bytes_during([&] { full = decode_image(*jpeg); });
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_GE(full_peak, 2400 * 1600 * 4);
  EXPECT_EQ(full->width(), 2400);
  EXPECT_EQ(full->height(), 1600);

  // 300 and 600 are exactly an eighth and a quarter of 2400. 250 is neither, so a further resize
  // is needed, and 1600 * 250 / 2400 = 166.7 rounds to 167. 4000 exceeds the source, which must
  // keep its size.
  struct {
    int max, w, h;
  } cases[] = {{300, 300, 200}, {600, 600, 400}, {250, 250, 167}, {4000, 2400, 1600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    Result<Bitmap> t = base::Error{};
    const int64_t peak = peak_bytes_during([&] { t = decode_thumbnail(*jpeg, c.max); });
    ASSERT_TRUE(t.ok()) << t.error().message;
    EXPECT_EQ(t->width(), c.w);
    EXPECT_EQ(t->height(), c.h);
    // The tolerance is wider than the default because the source carries noise of its own on top
    // of the JPEG loss.
    EXPECT_TRUE(near(t->pixel(c.w / 4, c.h / 4), kRed, 50));
    EXPECT_TRUE(near(t->pixel(c.w * 3 / 4, c.h * 3 / 4), kWhite, 50));
    // At 1/8 or 1/4 of the size the decoder needs a small share of the full 15 MB bitmap.
    if (c.max <= 600) {
      EXPECT_LT(peak, 4 << 20) << "bytes allocated at the peak";
    }
  }
  // Turned by its EXIF tag, the thumbnail is upright at the same bound.
  auto turned = with_segment_after_soi(*jpeg, exif_app1(6, false));
  // Tag 6 makes the upright picture 1600 x 2400, so the bound applies to the height and 300 x 200
  // becomes 200 x 300.
  auto t = decode_thumbnail(turned, 300);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->width(), 200);
  EXPECT_EQ(t->height(), 300);
}

TEST(ImageDecode, DamagedJpegScanIsDecodedOrRefusedWithoutReadingPastTheFile) {
  // A camera JPEG with a few bits changed in its scan: it made the single-file decoder read far
  // outside its buffers.
  const std::optional<std::string> bytes = base::base64_decode(
      "/9j/"
      "4QBCRXhpZgAATU0AKgAAAAgAAgESAAMAAAABAAcAAAEyAAIAAAAUMAAAJgAAAAAyMDE5OjA1OjA2IDA3OjA4OjA5AP/g"
      "ABBKRklGAAEBAAABAAEAAP/"
      "bAIQABgQFBgUEBgYFBgcHBggKEAoKCQkKFA4PDBAXFBgYFxQWFhodJR8aGyMcFhYgLCAjJicp"
      "KikZHy0wLSgwJSgpKAEHBwcKCAoTCgoTKBoWGigoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgo"
      "KCgo"
      "KCgoKCgo/8AAEQgIJgAIAwEiAAIRAQMRAf/"
      "EAaIAAAEFAQEBAQEBAAAAAAAAAAABAgMEBQYHCAkKCwAAAgEDAwIEAwUFBAQA"
      "AAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpT"
      "VFVW"
      "V1hZWmNkZf/"
      "AaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ"
      "2uHi4+Tl5ufo6erx8vP09fb3+"
      "Pn6AQADAQEBAQEBAQEBAAAAAAAAAQIDBAUGBwgJCgsRAAIBAgQEAwQHBQQEAAECdwABAgMR"
      "BAUhMQYSQVEHYXETIjKBCBRCkaGxwQkjM1LwFWJy0QoWJDThJfEXGBkaJicoJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVW"
      "V1hZ"
      "WmNkZf/"
      "AaGlqc3R1dnd4eXqDhIWGh4iJipKWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uLj5OXm"
      "5+jp6vLz9PX29/j5+v/aAAwDAQACEQMRAD8Aq23iGbj71Wf+Ehm/2q5m27Var3eGsNS+ox0PvqXBuS8v+7o//9k=");
  ASSERT_TRUE(bytes);
  const std::vector<uint8_t> jpeg(bytes->begin(), bytes->end());
  // Makes sure the bytes still reach the JPEG decoder; if they were refused as an unknown format,
  // the test would pass without trying anything.
  ASSERT_EQ(sniff_image_format(jpeg), ImageFormat::kJpeg);
  auto r = decode_image(jpeg);
  // Either outcome is accepted, as long as a decoded picture has the size its header states and a
  // refusal gives a reason. Reads outside the buffers are for the address checker to catch.
  if (r.ok()) {
    auto info = probe_image(jpeg);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(r->width(), info->width);
    EXPECT_EQ(r->height(), info->height);
  } else {
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(ImageDecode, GifGivesItsFirstFrame) {
  // 2x1 GIF89a, two frames: first frame red/blue, second green/green.
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0xF1, 0, 0,
                                    // palette of 4: red, blue, green, black
                                    255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0,
                                    // frame 1
                                    0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x0A, 0,
                                    // frame 2 (graphic control then image of index 2)
                                    0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0,
                                    2, 2, 0x94, 0x0A, 0, 0x3B};
  auto r = decode_image(gif);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->width(), 2);
  // Palette colours are stored exactly, so the tolerance is 0. Were the second frame drawn over
  // the first, both pixels would be green.
  EXPECT_TRUE(near(r->pixel(0, 0), kRed, 0));
  EXPECT_TRUE(near(r->pixel(1, 0), kBlue, 0));
}

TEST(ImageOps, CropIsClippedToTheBitmap) {
  Bitmap b = quadrants(10, 10, kRed, kGreen, kBlue, kWhite);
  // Negative origins lose the part outside: from -3 with size 6 only 0 to 2 remains, which is 3
  // pixels. A rectangle that begins at column 10 of a 10-wide bitmap touches nothing, and neither
  // does one of zero width.
  struct {
    PixelRect rect;
    int w, h;
    Color first;
  } cases[] = {
      {{5, 0, 5, 5}, 5, 5, kGreen},
      {{-3, -3, 6, 6}, 3, 3, kRed},
      {{8, 8, 10, 10}, 2, 2, kWhite},
      {{0, 5, 10, 100}, 10, 5, kBlue},
  };
  for (const auto& c : cases) {
    Bitmap r = crop(b, c.rect);
    EXPECT_EQ(r.width(), c.w);
    EXPECT_EQ(r.height(), c.h);
    EXPECT_EQ(r.pixel(0, 0), c.first);
  }
  EXPECT_TRUE(crop(b, {10, 0, 5, 5}).empty());
  EXPECT_TRUE(crop(b, {2, 2, 0, 3}).empty());
}

TEST(ImageOps, QuarterTurnsAndFlipsMoveCorners) {
  Bitmap b = quadrants(6, 4, kRed, kGreen, kBlue, kWhite);
  // Odd turns swap the sides, so 6 x 4 becomes 4 x 6. Four turns must give the original back, and
  // one turn backwards moves the corners as three turns forwards would.
  struct {
    Bitmap out;
    int w, h;
    Color tl, tr, bl, br;
  } cases[] = {
      {rotate_quarter_turns(b, 1), 4, 6, kBlue, kRed, kWhite, kGreen},
      {rotate_quarter_turns(b, -1), 4, 6, kGreen, kWhite, kRed, kBlue},
      {rotate_quarter_turns(b, 2), 6, 4, kWhite, kBlue, kGreen, kRed},
      {rotate_quarter_turns(b, 4), 6, 4, kRed, kGreen, kBlue, kWhite},
      {flip_horizontal(b), 6, 4, kGreen, kRed, kWhite, kBlue},
      {flip_vertical(b), 6, 4, kBlue, kWhite, kRed, kGreen},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    ASSERT_EQ(c.out.width(), c.w);
    ASSERT_EQ(c.out.height(), c.h);
    EXPECT_EQ(c.out.pixel(0, 0), c.tl);
    EXPECT_EQ(c.out.pixel(c.w - 1, 0), c.tr);
    EXPECT_EQ(c.out.pixel(0, c.h - 1), c.bl);
    EXPECT_EQ(c.out.pixel(c.w - 1, c.h - 1), c.br);
  }
  // Compares whole bitmaps, which also catches pixels misplaced between the corners checked above.
  EXPECT_TRUE(rotate_quarter_turns(rotate_quarter_turns(b, 1), -1) == b);
}

TEST(ImageOps, ScaleAndThumbnailKeepContentAndBounds) {
  Bitmap b = quadrants(400, 200, kRed, kGreen, kBlue, kWhite);
  Bitmap s = scale(b, 40, 20);
  ASSERT_EQ(s.width(), 40);
  ASSERT_EQ(s.height(), 20);
  EXPECT_TRUE(near(s.pixel(5, 5), kRed));
  EXPECT_TRUE(near(s.pixel(35, 15), kWhite));
  EXPECT_TRUE(scale(b, 0, 10).empty());

  // 1000 x 1 bounded by 10 would have a height of 0.01, which is raised to 1 so that the thumbnail
  // is not empty. 80 x 60 already fits and stays as it is.
  struct {
    int w, h, max, tw, th;
  } sizes[] = {{400, 200, 100, 100, 50},
               {200, 400, 300, 150, 300},
               {80, 60, 300, 80, 60},
               {1000, 1, 10, 10, 1}};
  for (const auto& c : sizes) {
    PixelRect r = thumbnail_size(c.w, c.h, c.max);
    EXPECT_EQ(r.width, c.tw);
    EXPECT_EQ(r.height, c.th);
  }
  auto jpeg = *encode_jpeg(b, 0.8);
  auto t = decode_thumbnail(jpeg, 100);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->width(), 100);
  EXPECT_EQ(t->height(), 50);
}

// Shrinking has its own path; it must give the resize library's bytes exactly, whatever the
// sizes and alpha (opaque photos, cut-outs, clear pixels, translucent ones).
TEST(ImageOps, ShrinkingGivesTheResizeLibrarysBytes) {
  enum Alpha { kOpaque, kCutOut, kClear, kAny };
  // The cases include an axis that keeps its length, a shrink by a single pixel, and a collapse to
  // one pixel, where rounding and filter edges are most likely to differ.
  struct {
    int sw, sh, dw, dh;
    Alpha alpha;
  } cases[] = {{1000, 750, 600, 450, kOpaque}, {750, 1000, 450, 600, kOpaque},
               {333, 211, 100, 63, kCutOut},   {257, 129, 256, 128, kAny},
               {64, 64, 64, 1, kAny},          {97, 3, 1, 1, kClear},
               {5, 300, 5, 17, kAny},          {640, 480, 7, 5, kCutOut},
               {31, 29, 30, 3, kAny},          {2, 2, 1, 1, kAny}};
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    return static_cast<uint8_t>(seed >> 24);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) +
                 "x" + std::to_string(c.dh));
    Bitmap b(c.sw, c.sh);
    for (int y = 0; y < c.sh; ++y) {
      uint8_t* row = b.row(y);
      for (int x = 0; x < c.sw; ++x) {
        for (int ch = 0; ch < 3; ++ch) row[x * 4 + ch] = next();
        // Drawn even when the case ignores it, so each pixel uses four values whatever the alpha
        // kind. Colours stay random under zero alpha, so a wrong weighting of clear pixels would
        // change the result.
        const uint8_t a = next();
        row[x * 4 + 3] = c.alpha == kOpaque   ? 255
                         : c.alpha == kClear  ? 0
                         : c.alpha == kCutOut ? (a < 96 ? 0 : 255)
                                              : a;
      }
    }
    std::vector<uint8_t> expected(static_cast<size_t>(c.dw) * c.dh * 4, 0);
    // Four channels with alpha at index 3 and no flags: the library treats the colours as not
    // premultiplied and weights them by alpha. The linear colour space filters the bytes as they
    // are, without gamma conversion. scale() must match each of these choices, or the bytes
    // differ.
    stbir_resize_uint8_generic(b.data(), c.sw, c.sh, b.stride(), expected.data(), c.dw, c.dh,
                               c.dw * 4, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    const Bitmap s = scale(b, c.dw, c.dh);
    ASSERT_EQ(s.width(), c.dw);
    ASSERT_EQ(s.height(), c.dh);
    std::vector<uint8_t> got;
    // Copies only the pixels of each row, so any gap between rows is left out and the bytes line
    // up with the tightly packed expected buffer.
    for (int y = 0; y < c.dh; ++y) got.insert(got.end(), s.row(y), s.row(y) + c.dw * 4);
    EXPECT_EQ(got, expected);
  }
  // Growing is the library's own.
  Bitmap small = quadrants(4, 4, kRed, kGreen, kBlue, kWhite);
  // The width grows from 4 to 9 while the height shrinks from 4 to 3, so this also covers a resize
  // that goes opposite ways on its two axes.
  const Bitmap grown = scale(small, 9, 3);
  std::vector<uint8_t> expected(9 * 3 * 4);
  stbir_resize_uint8_generic(small.data(), 4, 4, small.stride(), expected.data(), 9, 3, 9 * 4, 4, 3,
                             0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR,
                             nullptr);
  EXPECT_EQ(std::vector<uint8_t>(grown.data(), grown.data() + 9 * 3 * 4), expected);
}

TEST(ImageOps, BlurSpreadsAnEdgeButKeepsFlatAreas) {
  Bitmap b(40, 10);
  b.fill_rect({0, 0, 20, 10}, Color{0, 0, 0, 255});
  b.fill_rect({20, 0, 20, 10}, kWhite);
  Bitmap out = blur(b, 3);
  // Three passes of radius 3 reach 9 pixels. Columns 2 and 37 are farther than that from the edge
  // at 20, so they must be unchanged, yet near enough to the bitmap's border that pixels beyond it
  // must not mix in as transparent.
  EXPECT_EQ(out.pixel(2, 5), (Color{0, 0, 0, 255}));
  EXPECT_EQ(out.pixel(37, 5), kWhite);
  Color edge = out.pixel(19, 5);
  // Column 19 is the last black one. After one pass 3 of the 7 pixels in its window are white,
  // about 109; the wide range leaves room for the later passes and their rounding.
  EXPECT_GT(edge.r, 60);
  EXPECT_LT(edge.r, 200);
  EXPECT_TRUE(blur(b, 0) == b);
}

TEST(Canvas, DrawsWithTransformAndClips) {
  Bitmap target(100, 100);
  {
    // The canvas lives in its own block, so it is gone before the target's pixels are read.
    Canvas c(target);
    c.clear(kWhite);
    c.save();
    c.clip_rect({0, 0, 50, 100});
    c.fill_rect({0, 0, 100, 20}, kRed);  // only the left half lands
    // Has to undo the clip; otherwise the blue bar below, which straddles column 50, would lose
    // its right half.
    c.restore();
    c.save();
    // Moving the origin before turning makes the turn go about (50, 50). A point (x, y) then lands
    // at (50 - y, 50 + x), so the bar covers columns 45 to 55 and rows 60 to 90. Without the turn
    // it would cover (75, 50), which is checked to be white.
    c.translate(50, 50);
    c.rotate(std::numbers::pi / 2);  // x axis now points down
    c.fill_rect({10, -5, 30, 10}, kBlue);
    c.restore();
  }
  EXPECT_EQ(target.pixel(10, 10), kRed);
  EXPECT_EQ(target.pixel(80, 10), kWhite);
  EXPECT_EQ(target.pixel(50, 75), kBlue);  // below the centre after the turn
  EXPECT_EQ(target.pixel(75, 50), kWhite);
}

TEST(Canvas, OvalClipMakesCornersTransparent) {
  Bitmap square(60, 60);
  square.fill(kGreen);
  Bitmap round = clip_to_oval(square);
  EXPECT_EQ(round.pixel(30, 30), kGreen);
  // The corner pixel lies about 40 from the centre, well beyond the radius of 30, so it must be
  // fully clear and not merely softened.
  EXPECT_EQ(round.pixel(1, 1).a, 0);
  EXPECT_EQ(round.pixel(58, 58).a, 0);

  Bitmap target(40, 20);
  {
    Canvas c(target);
    // Each source pixel is stretched over 20 x 10. The points checked lie between a source pixel's
    // centre and the outer corner, where smoothing has no second colour to blend in, so a
    // tolerance of 5 is enough.
    c.draw_bitmap(quadrants(2, 2, kRed, kGreen, kBlue, kWhite), {0, 0, 40, 20});
  }
  EXPECT_TRUE(near(target.pixel(2, 2), kRed, 5));
  EXPECT_TRUE(near(target.pixel(37, 17), kWhite, 5));
}

}  // namespace
}  // namespace media
