// The library's utilities: base64, text helpers, thumbnails and image sizes, path correction,
// folders and the device and network words.
#include "messaging/infra/utilities.h"

#include <gtest/gtest.h>

#include "messaging/infra/local_configuration.h"
#include "platform/base/container.h"
#include "platform/media/image_codec.h"

namespace {

namespace fs = std::filesystem;

// The colour is red, green, blue, alpha, so the default picture is fully opaque. The size tests
// look only at dimensions, and one flat colour is enough for them.
KSImage Picture(int w, int h, media::Color c = {200, 100, 50, 255}) {
  KSImage image(w, h);
  image.fill(c);
  return image;
}

TEST(Utilities, Base64BothWays) {
  EXPECT_EQ(KSUtilities::base64EncodedStringFrom("abc"), "YWJj");
  EXPECT_EQ(KSUtilities::base64EncodedStringFrom("ab"), "YWI=");
  EXPECT_EQ(KSUtilities::base64EncodedStringFrom(""), "");
  // The length is given because the first byte is zero: built from the bare literal, the string
  // would end there and be empty. The bytes also include values above 0x7F, which would show up a
  // sign error in either direction.
  const std::string binary("\x00\xFF\x10\x80\x7F", 5);
  const std::string encoded = KSUtilities::base64EncodedStringFrom(binary);
  EXPECT_EQ(KSUtilities::dataWithBase64EncodedString(encoded), binary);

  // A missing value means that the text is refused, which is a different answer from the empty
  // bytes expected for empty text.
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  // White space and a stray '=' in the middle are skipped, and missing padding is accepted. Three
  // characters carry 18 bits, enough for two bytes, so "YWI" gives "ab". A single character left
  // over after the groups of four carries only 6 bits, less than one byte, so "Y" and "YWJjZ" are
  // refused, as are characters outside the standard alphabet, including the '-' of the URL
  // variant.
  const Case cases[] = {
      {"YWJj", "abc"},
      {" Y W\nJ\r\nj\t", "abc"},
      {"YW=Jj", "abc"},
      {"YWI", "ab"},
      {"YWI=", "ab"},
      {"YQ", "a"},
      {"", ""},
      {"Y", std::nullopt},
      {"YWJjZ", std::nullopt},
      {"YW*j", std::nullopt},
      {"YWJ\xC3\xA9", std::nullopt},
      {"YW-j", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KSUtilities::dataWithBase64EncodedString(c.text), c.bytes);
  }
}

TEST(Utilities, TextHelpers) {
  // A CR LF pair becomes one space, not two, and a CR on its own stays in the text.
  EXPECT_EQ(KSUtilities::getNowrapString("a\r\nb\nc\rd"), "a b c\rd");
  // Only white space is escaped, including the wide spaces U+3000 and U+2003, while '/', '?' and
  // the accented letter pass through. The literal is split because 'd' and 'e' are hexadecimal
  // digits and would otherwise be read as part of the escape before them.
  EXPECT_EQ(KSUtilities::encodeURL("a b\tc\xE3\x80\x80"
                                   "d\xE2\x80\x83"
                                   "e/é?"),
            "a%20b%09c%E3%80%80d%E2%80%83e/é?");
  for (const char* ok : {"room_1", "A+b=c-d", "9"}) EXPECT_TRUE(KSUtilities::checkChatroomKey(ok));
  // The last key is a letter outside ASCII, so the check must not accept letters by a locale's or
  // Unicode's idea of them.
  for (const char* bad : {"", "room 1", "a/b", "é"})
    EXPECT_FALSE(KSUtilities::checkChatroomKey(bad));
  // A missing key is refused in the same way as an empty one.
  EXPECT_FALSE(KSUtilities::checkChatroomKey(std::nullopt));
  EXPECT_EQ(KSUtilities::getMediaTypeString(1), "image");
  EXPECT_EQ(KSUtilities::getMediaTypeString(4), "file");
  EXPECT_EQ(KSUtilities::getMediaTypeString(5), "");

  const ui::Font font = ui::Font::system(10);
  EXPECT_EQ(KSUtilities::getTextDrawingSize("", font, {100, 100}), (ui::Size{0, 0}));
  // The height of this single line is the unit for the box below, so the test does not depend on
  // the metrics of the font.
  const ui::Size one = KSUtilities::getTextDrawingSize("abcd", font, {100, 100});
  EXPECT_GT(one.width, 0);
  EXPECT_GT(one.height, 0);
  // A long text inside a short box shows only the lines that fit.
  std::string long_text;
  // 400 characters need far more than three lines at a width of 50, so the height limit is what
  // ends the text.
  for (int i = 0; i < 80; ++i) long_text += "word ";
  const ui::Size cut = KSUtilities::getTextDrawingSize(long_text, font, {50, 3 * one.height});
  EXPECT_LE(cut.width, 50);
  EXPECT_LE(cut.height, 3 * one.height);
  // More than one line must remain, which rules out a result that wraps nothing.
  EXPECT_GT(cut.height, one.height);
}

TEST(Utilities, ThumbnailsKeepTheAspectOrCutAStripOfVeryLongPictures) {
  // The picture's size, the target size and the expected size of the thumbnail, in that order.
  struct Case {
    int w, h;
    int tw, th;
    int expect_w, expect_h;
  };
  // Ordinary pictures are fitted whole: 1000 × 500 is scaled by 0.24 to 240 × 120. Very long ones
  // get a short side of 100 instead and the long side is cut to 240. In the 2.4 row the width
  // becomes 100, and 1000 / 24 = 41.67 is rounded to 42.
  const Case cases[] = {
      {1000, 500, 240, 240, 240, 120},
      {500, 1000, 240, 240, 120, 240},
      {3000, 500, 240, 240, 240, 100},  // a 600 × 100 drawing cut to its middle
      {500, 3000, 240, 240, 100, 240},
      {2400, 1000, 240, 240, 100, 42},  // exactly 2.4: the strip rule by width, nothing cut
      {100, 50, 240, 240, 240, 120},    // small pictures are enlarged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto thumb = KSUtilities::generateThumbnail(Picture(c.w, c.h), {double(c.tw), double(c.th)});
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->width(), c.expect_w);
    EXPECT_EQ(thumb->height(), c.expect_h);
  }
  // The strip is the middle 1200 of the 3000: red outside it is cut away.
  KSImage wide = Picture(3000, 500, {0, 0, 255, 255});
  // The kept strip runs from column 900 to 2099, while blue runs from 850 to 2149. The spare 50
  // columns on each side are 10 thumbnail pixels, so smoothing at the cut cannot mix red into the
  // edge pixels that are checked.
  wide.fill_rect({0, 0, 850, 500}, {255, 0, 0, 255});
  wide.fill_rect({2150, 0, 850, 500}, {255, 0, 0, 255});
  auto strip = KSUtilities::generateThumbnail(wide, {240, 240});
  ASSERT_TRUE(strip.has_value());
  // Columns 0 and 239 are the two ends of the strip, so a cut that is off centre by more than the
  // margin shows red in one of them.
  EXPECT_EQ(strip->pixel(0, 50).b, 255);
  EXPECT_EQ(strip->pixel(239, 50).b, 255);
  // An empty image gives no thumbnail rather than an empty one.
  EXPECT_FALSE(KSUtilities::generateThumbnail(KSImage(), {240, 240}).has_value());
}

TEST(Utilities, ScalingOperations) {
  // The whole picture is fitted and nothing is cut: the factor is 100 / 400 = 0.25, so the height
  // becomes 50 and not 100.
  auto fitted = KSUtilities::imageByScalingAndCropSize(Picture(400, 200), {100, 100});
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->width(), 100);
  EXPECT_EQ(fitted->height(), 50);
  auto half = KSUtilities::scaleImage(Picture(400, 200), 0.5f);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width(), 200);
  // A factor of zero would leave no pixels, and the answer is no image.
  EXPECT_FALSE(KSUtilities::scaleImage(Picture(400, 200), 0.0f).has_value());

  // Here the result has the full size of the box. The picture is fitted to 100 × 50 and centred,
  // so it covers rows 25 to 74; rows 24 and 26 are checked on either side of its upper edge.
  auto boxed = KSUtilities::scaleToSize({100, 100}, Picture(400, 200));
  ASSERT_TRUE(boxed);
  EXPECT_EQ(boxed->width(), 100);
  EXPECT_EQ(boxed->height(), 100);
  EXPECT_EQ(boxed->pixel(50, 10).a, 0);  // the border stays transparent
  EXPECT_EQ(boxed->pixel(50, 50).a, 255);
  EXPECT_EQ(boxed->pixel(50, 26).a, 255);
  EXPECT_EQ(boxed->pixel(50, 24).a, 0);

  // True is expected for alpha 128 and false for alpha 255, so a caller gets true when the picture
  // has transparency.
  EXPECT_TRUE(KSUtilities::isOpaque(Picture(4, 4, {1, 2, 3, 128})));
  EXPECT_FALSE(KSUtilities::isOpaque(Picture(4, 4)));
}

TEST(Utilities, ImageMessageSizes) {
  struct Case {
    double w, h, expect_w, expect_h;
  };
  // Up to a ratio of 1.5 in these rows the long side becomes 960, also by enlarging: 500 × 400
  // times 1.92 is 960 × 768. From a ratio of 2.5 the short side is held to 960 instead, so 4000 ×
  // 1000 becomes 3840 × 960, and a picture whose short side is already smaller, such as 3000 ×
  // 100, keeps its size.
  const Case cases[] = {
      {2000, 1500, 960, 720}, {4000, 1000, 3840, 960}, {500, 400, 960, 768},
      {960, 960, 960, 960},   {3000, 100, 3000, 100},  {1500, 2000, 720, 960},
      {800, 1200, 640, 960},  {800, 2000, 800, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(KSUtilities::compressedSize(c.w, c.h, 960), (media::Size{c.expect_w, c.expect_h}));
  }
  // No limit is passed, and the result has the size of the first row above, so the default limit
  // gives the same answer as 960.
  auto jpeg = KSUtilities::compressImage(Picture(2000, 1500));
  ASSERT_TRUE(jpeg);
  auto info = media::probe_image({reinterpret_cast<const uint8_t*>(jpeg->data()), jpeg->size()});
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().format, media::ImageFormat::kJpeg);
  EXPECT_EQ(info.value().width, 960);
  EXPECT_EQ(info.value().height, 720);
}

// Noise compresses badly, so quality has to give way to the byte limit.
KSImage Noise(int w, int h) {
  KSImage image(w, h);
  uint32_t seed = 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A fixed seed and unsigned arithmetic, which wraps at 32 bits by definition, give the same
      // picture in every run.
      seed = seed * 1103515245 + 12345;
      // The lowest byte is left out because the low bits of such a generator repeat after short
      // cycles and would be easier to compress.
      image.set_pixel(x, y, {uint8_t(seed >> 16), uint8_t(seed >> 8), uint8_t(seed >> 24), 255});
    }
  }
  return image;
}

TEST(Utilities, CompressionHonoursItsLimitAndQuality) {
  const KSImage noise = Noise(300, 300);
  auto full = KSUtilities::compressedImage(noise, 1.0f);
  auto limited = KSUtilities::compressedImageWithMaxDataLength(noise, 20000);
  ASSERT_TRUE(full && limited);
  // Full quality has to exceed the limit, or the comparison that follows would say nothing about
  // the limit.
  EXPECT_GT(full->size(), 20000u);
  EXPECT_LT(limited->size(), full->size());
  // When the limit is not reached, the bytes are exactly those of quality 1.0, so the search for a
  // size must begin at full quality.
  EXPECT_EQ(KSUtilities::compressedImageWithMaxDataLength(noise, 10'000'000), full);

  auto scaled = KSUtilities::compressedImageAndScalingSize(noise, {100, 100}, uint64_t{1'000'000});
  ASSERT_TRUE(scaled);
  auto info =
      media::probe_image({reinterpret_cast<const uint8_t*>(scaled->data()), scaled->size()});
  EXPECT_EQ(info.value().width, 100);
  // A target larger than the picture does not enlarge it: the width stays 300. Thumbnails behave
  // differently and do grow.
  auto larger_target =
      KSUtilities::compressedImageAndScalingSize(std::optional<KSImage>(noise), {1000, 1000}, 0.5f);
  ASSERT_TRUE(larger_target);
  info = media::probe_image(
      {reinterpret_cast<const uint8_t*>(larger_target->data()), larger_target->size()});
  EXPECT_EQ(info.value().width, 300);
  // No picture gives no data, and an optional image can be passed without a check beforehand.
  EXPECT_FALSE(KSUtilities::compressedImageAndScalingSize(std::nullopt, {10, 10}, 0.5f));
}

TEST(Utilities, PathWords) {
  // The scheme is matched without regard to case, and a leading '~' counts as local.
  for (const char* local : {"/a", "~/b", "FILE:///c", "file:///d"}) {
    EXPECT_TRUE(KSUtilities::isLocalPath(local)) << local;
  }
  // A file URL that names a host is not local, nor is a relative path.
  for (const char* other : {"", "a/b", "file://host/x", "http://x"}) {
    EXPECT_FALSE(KSUtilities::isLocalPath(other)) << other;
  }
  for (const char* remote : {"http://a", "HTTPS://b", "ftp://c", "Ftps://d"}) {
    EXPECT_TRUE(KSUtilities::isRemoteUrl(remote)) << remote;
  }
  // The scheme must stand at the very start and be complete; "htt" is shorter than any scheme and
  // must not match by its prefix.
  for (const char* other : {"", "/http", "file:///x", "htt"}) {
    EXPECT_FALSE(KSUtilities::isRemoteUrl(other)) << other;
  }
}

TEST(Utilities, StoredPathsFollowTheHomeFolder) {
  base::TempDir home;
  // Declared after the folder object, so it is destroyed first, while that object still exists.
  base::ScopedContainerRoot root(home.path());
  const fs::path existing = home.path() / "Documents" / "MyFile" / "a.txt";
  ASSERT_TRUE(base::Container::write_file_atomically(existing, "x").ok());
  // A path that already exists comes back unchanged.
  EXPECT_EQ(KSUtilities::getCorrectedFilePath(existing.string()), existing.string());

  const std::string root_str = home.path().string();
  struct Case {
    std::string stored;
    std::string corrected;
  };
  // The part before Documents, Library or tmp is replaced by the present home. These target files
  // do not exist, so the correction does not depend on finding them. Paths without such a folder,
  // relative paths and web addresses come back as they were.
  const Case cases[] = {
      {"/old/home/Documents/MyFile/a.txt", root_str + "/Documents/MyFile/a.txt"},
      {"/old/home/Library/Caches/KeshCloud/b.jpg", root_str + "/Library/Caches/KeshCloud/b.jpg"},
      {"/old/home/tmp/c.mp4", root_str + "/tmp/c.mp4"},
      // A simulator's own Library does not count; its Documents does.
      {"/Users/me/Library/Developer/CoreSimulator/Devices/X/data/Containers/Data/App/Y/"
       "Documents/d.amr",
       root_str + "/Documents/d.amr"},
      {"/nowhere/e.txt", "/nowhere/e.txt"},
      {"relative/Documents/f", "relative/Documents/f"},
      {"https://cdn.example/Documents/g", "https://cdn.example/Documents/g"},
      // The corrected path never leaves the home.
      {"/old/Documents/../../etc/passwd", "/old/Documents/../../etc/passwd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KSUtilities::getCorrectedFilePath(c.stored), c.corrected) << c.stored;
  }

  EXPECT_EQ(KSUtilities::applicationDocumentsDirectory(), root_str + "/Documents");
  EXPECT_EQ(KSUtilities::keshDocumentsDirectory(), root_str + "/Documents/zi.dezadavuz");
  EXPECT_EQ(KSUtilities::keshImageCacheDirectory(), root_str + "/Library/Caches/KeshCloud");
  EXPECT_EQ(KSUtilities::getFileStoragePath(), root_str + "/Documents/MyFile");
  // The mark is read back through the container, so the test does not rely on the returned value
  // alone.
  EXPECT_TRUE(KSUtilities::excludeBackupKeyForURL(existing));
  EXPECT_TRUE(base::Container::is_excluded_from_backup(existing));
  EXPECT_FALSE(KSUtilities::excludeBackupKeyForURL(home.path() / "missing" / "x"));
}

TEST(Utilities, DeviceAndNetworkWords) {
  EXPECT_EQ(KSUtilities::getDateFormatter().pattern(), "yyyy'-'MM'-'dd' 'HH':'mm':'ss");
  const std::string now = KSUtilities::currentSystemTime();
  // The current time is parsed with the same formatter, which checks its form without depending on
  // the clock.
  EXPECT_TRUE(KSUtilities::getDateFormatter().parse(now).has_value()) << now;
  EXPECT_FALSE(KSUtilities::currentSystemVersion().empty());
  const std::string model = KSUtilities::currentDeviceModel();
  EXPECT_FALSE(model.empty());
  EXPECT_NE(model, "x86_64");

  // The setter hands back the reader it replaces, which is kept so that it can be put back after
  // the fake ones.
  auto previous = KSUtilities::setTelephonyReader([] {
    return KSTelephonyInfo{"310", "260", std::string("CTRadioAccessTechnologyHSDPA")};
  });
  // The carrier is the first two fields joined without a separator.
  EXPECT_EQ(KSUtilities::currentCarrier(), "310260");
  EXPECT_EQ(KSUtilities::networkWordForStatus(2), "CTRadioAccessTechnologyHSDPA");
  EXPECT_EQ(KSUtilities::networkTypeForStatus(2), "3G");
  // An empty technology and a missing one are different cases: the empty one gives the word
  // "WWAN", the missing one below gives no word at all.
  KSUtilities::setTelephonyReader([] { return KSTelephonyInfo{"", "", std::string()}; });
  EXPECT_EQ(KSUtilities::networkWordForStatus(2), "WWAN");
  EXPECT_EQ(KSUtilities::networkTypeForStatus(2), "unknown");
  KSUtilities::setTelephonyReader([] { return KSTelephonyInfo{}; });
  EXPECT_EQ(KSUtilities::networkWordForStatus(2), std::nullopt);
  EXPECT_EQ(KSUtilities::currentCarrier(), "");
  // The checks since the first replacement are EXPECTs, which do not leave the test when they
  // fail, so this line is still reached and later tests get the original reader.
  KSUtilities::setTelephonyReader(std::move(previous));

  EXPECT_EQ(KSUtilities::networkWordForStatus(0), "KS_NotReachable");
  EXPECT_EQ(KSUtilities::networkWordForStatus(1), "WIFI");
  // For an unknown status the word is empty, while the type, tested below with 9, is "unknown".
  EXPECT_EQ(KSUtilities::networkWordForStatus(7), "");
  EXPECT_EQ(KSUtilities::networkTypeForStatus(1), "wifi");
  EXPECT_EQ(KSUtilities::networkTypeForStatus(0), "none");
  EXPECT_EQ(KSUtilities::networkTypeForStatus(9), "unknown");
  struct Rat {
    const char* name;
    const char* generation;
  };
  // The last row pins that a technology outside the known names is reported as "unknown" and not
  // as the nearest generation.
  for (const Rat& r :
       {Rat{"CTRadioAccessTechnologyGPRS", "2G"}, Rat{"CTRadioAccessTechnologyEdge", "2G"},
        Rat{"CTRadioAccessTechnologyCDMA1x", "2G"}, Rat{"CTRadioAccessTechnologyWCDMA", "3G"},
        Rat{"CTRadioAccessTechnologyCDMAEVDORevB", "3G"}, Rat{"CTRadioAccessTechnologyeHRPD", "3G"},
        Rat{"CTRadioAccessTechnologyLTE", "4G"}, Rat{"CTRadioAccessTechnologyNR", "unknown"}}) {
    EXPECT_EQ(KSUtilities::generationOfRadioAccessTechnology(std::string(r.name)), r.generation)
        << r.name;
  }
  EXPECT_EQ(KSUtilities::generationOfRadioAccessTechnology(std::nullopt), "unknown");
}

}  // namespace
