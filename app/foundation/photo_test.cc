// Upload and thumbnail sizes of the local photo store, upright redrawing, and uploaded photos
// stored in the image caches under their new links.
#include "app/foundation/photo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/foundation/internal/test_env.h"
#include "platform/base/container.h"
#include "platform/media/image_codec.h"
#include "platform/ui/screen.h"

namespace {

media::Asset asset(int w, int h) {
  return {.local_identifier = "a", .pixel_width = w, .pixel_height = h};
}

// Each row is pixel width and height, then the expected size. 4032x3024 is scaled by 960/4032, so
// 3024 becomes 720, and the same photo on its side gives the mirrored result. 800x600 is already
// under the limit and is not enlarged. 961x100 gives a height of about 99.896, which shows that
// the size is not rounded, and a zero width gives an empty size.
TEST(Photo, UploadSizeBringsTheLongerSideTo960) {
  struct {
    int w, h;
    double ow, oh;
  } cases[] = {{4032, 3024, 960, 720},
               {3024, 4032, 720, 960},
               {800, 600, 800, 600},
               {961, 100, 960, 100 * 960.0 / 961},
               {0, 100, 0, 0}};
  for (const auto& c : cases) {
    ui::Size s = VLPhoto::shared().originSize(asset(c.w, c.h));
    EXPECT_DOUBLE_EQ(s.width, c.ow) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(s.height, c.oh) << c.w << "x" << c.h;
  }
}

TEST(Photo, ThumbnailSizeCoversTheExpectedBoxInDevicePixels) {
  // At two pixels per point the 100-point box needs 200 pixels on both sides. The shorter side
  // decides: 3000 is brought down to 200, a fifteenth, so 4000 becomes 266.67. An 80x60 photo
  // would have to grow to cover the box, so it keeps its own size.
  ui::ScopedScreen screen(ui::Screen::classic375(2));
  ui::Size big = VLPhoto::shared().thumbSize(asset(4000, 3000), {100, 100});
  EXPECT_NEAR(big.width, 266.67, 0.01);
  EXPECT_NEAR(big.height, 200, 0.01);
  ui::Size small = VLPhoto::shared().thumbSize(asset(80, 60), {100, 100});
  EXPECT_EQ(small.width, 80);
  EXPECT_EQ(small.height, 60);
  EXPECT_EQ(VLPhoto::shared().thumbSize(asset(80, 60), {0, 0}).width, 0);
}

TEST(Photo, TurnedPictureIsRedrawnUprightAndAnUprightOneIsKept) {
  ui::Bitmap b{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
  auto up = ui::Image::fromBitmap(b, 1);
  // Comparing the references checks that the same picture comes back, not an equal copy.
  EXPECT_EQ(VLPhoto::getRealImage(up), up);
  auto turned = ui::Image::fromBitmap(b, 1, ui::ImageOrientation::Right);
  auto real = VLPhoto::getRealImage(turned);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->orientation(), ui::ImageOrientation::Up);
  // The displayed size stays that of the turned picture, while the pixels themselves change from
  // 2x1 to 1x2.
  EXPECT_EQ(real->size().width, turned->size().width);
  EXPECT_EQ(real->bitmap().width, 1);
  EXPECT_EQ(real->bitmap().height, 2);
}

class PhotoStoreTest : public vl_test::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    // The cache is shared by the whole process, so it is emptied before and after each test to
    // keep entries from leaking between them.
    VLCache::shared().removeAllObjects();
    library_.set_authorization_status(media::PhotoAuthorizationStatus::kAuthorized);
    VLPhoto::shared().setLibrary(&library_);
  }
  void TearDown() override {
    // The shared store holds a plain pointer to library_, so it must let go before the fixture's
    // members are destroyed.
    VLPhoto::shared().setLibrary(nullptr);
    VLCache::shared().removeAllObjects();
    FoundationTest::TearDown();
  }
  // Reads the cache file itself, so the disk checks do not depend on what objectForKey returns.
  std::optional<std::string> disk(const std::string& link) {
    auto bytes = base::Container::read_file(VLCache::shared().fileName(link));
    return bytes.ok() ? std::optional(*bytes) : std::nullopt;
  }
  // Must stay declared before library_, whose initializer uses this directory's path.
  base::TempDir photos_;
  media::PhotoLibrary library_{photos_.path().string()};
};

TEST_F(PhotoStoreTest, StoredImageIsOneEncodingUnderBothLinks) {
  ui::Bitmap b{60, 40, std::vector<uint8_t>(60 * 40 * 4, 180)};
  auto image = ui::Image::fromBitmap(b, 1);
  // The thumbnail link names 30x20, yet the same 60x40 picture is expected under it: storeImage
  // does not resize.
  const std::string origin = "http://img.test/k_60x40_", thumb = "http://img.test/k_60x40_t_30x20_";
  int done = 0;
  VLPhoto::shared().storeImage(image, origin, thumb, [&] { ++done; });
  EXPECT_EQ(done, 1);  // on the calling thread, before it returns
  auto a = disk(origin), t = disk(thumb);
  ASSERT_TRUE(a && t);
  EXPECT_EQ(*a, *t);
  EXPECT_EQ(
      media::sniff_image_format(std::span(reinterpret_cast<const uint8_t*>(a->data()), a->size())),
      media::ImageFormat::kJpeg);
  EXPECT_EQ(VLCache::shared().objectForKey(origin), image);
  EXPECT_EQ(VLCache::shared().objectForKey(thumb), image);
  // Each entry costs the encoding's length.
  EXPECT_EQ(VLCache::shared().totalCost(), 2 * a->size());
}

TEST_F(PhotoStoreTest, StoredAssetIsRenderedAtEachLinksSizeAndDoneRunsOnce) {
  media::Bitmap b(800, 600);
  b.fill({40, 160, 90, 255});
  auto asset = library_.save_image(b);
  ASSERT_TRUE(asset.ok());
  const std::string origin = "http://img.test/a_800x600_",
                    thumb = "http://img.test/a_800x600_t_200x150_";
  int done = 0;
  VLPhoto::shared().storeAsset(*asset, origin, thumb, [&] { ++done; });
  // Rendering happens off the main thread, so the loop is pumped until the callback arrives.
  ASSERT_TRUE(pump_until([&] { return done > 0; }));
  EXPECT_EQ(done, 1);
  auto big = VLCache::shared().objectForKey(origin), small = VLCache::shared().objectForKey(thumb);
  ASSERT_TRUE(big && small);
  EXPECT_EQ(big->size().width, 800);
  EXPECT_EQ(small->size().width, 200);
  EXPECT_EQ(small->size().height, 150);
  ASSERT_TRUE(disk(origin) && disk(thumb));
  EXPECT_NE(*disk(origin), *disk(thumb));

  // A photo that can no longer be rendered stores nothing and still says it is done, once.
  std::filesystem::remove(asset->path);
  // New links are needed here, since the earlier ones still hold the renderings stored above.
  const std::string gone = "http://img.test/g_800x600_",
                    gone_thumb = "http://img.test/g_800x600_t_200x150_";
  done = 0;
  VLPhoto::shared().storeAsset(*asset, gone, gone_thumb, [&] { ++done; });
  ASSERT_TRUE(pump_until([&] { return done > 0; }));
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(VLCache::shared().objectForKey(gone));
  EXPECT_FALSE(disk(gone));
  EXPECT_FALSE(disk(gone_thumb));
}

}  // namespace
