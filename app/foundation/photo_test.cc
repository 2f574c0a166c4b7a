// Upload and thumbnail sizes of the local photo store, and upright redrawing.
#include "app/foundation/photo.h"

#include <gtest/gtest.h>

#include "platform/ui/screen.h"

namespace {

media::Asset asset(int w, int h) {
  return {.local_identifier = "a", .pixel_width = w, .pixel_height = h};
}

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
  EXPECT_EQ(VLPhoto::getRealImage(up), up);
  auto turned = ui::Image::fromBitmap(b, 1, ui::ImageOrientation::Right);
  auto real = VLPhoto::getRealImage(turned);
  ASSERT_TRUE(real);
  EXPECT_EQ(real->orientation(), ui::ImageOrientation::Up);
  EXPECT_EQ(real->size().width, turned->size().width);
  EXPECT_EQ(real->bitmap().width, 1);
  EXPECT_EQ(real->bitmap().height, 2);
}

}  // namespace
