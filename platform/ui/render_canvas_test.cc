// Pixel checks of the drawing primitives, read back from PNG files the canvas wrote.
#include "platform/ui/render_canvas.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/container.h"
#include "platform/ui/render_surface.h"

namespace ui {
namespace {

constexpr Rgba kRed{1, 0, 0, 1};
constexpr Rgba kBlue{0, 0, 1, 1};
constexpr Rgba kWhite{1, 1, 1, 1};

// In this process's own folder: other test processes write files of the same names meanwhile.
std::filesystem::path temp_png(const std::string& name) {
  static const base::TempDir dir;
  return dir.path() / (name + ".png");
}

// Writes the surface as PNG and reads it back, so every check goes through the file.
RenderSurface round_trip(const RenderSurface& s, const std::string& name) {
  auto path = temp_png(name);
  std::string error;
  EXPECT_TRUE(s.write_png(path.string(), &error)) << error;
  auto loaded = RenderSurface::load_png(path.string(), &error);
  EXPECT_TRUE(loaded.has_value()) << error;
  return loaded ? std::move(*loaded) : RenderSurface(1, 1);
}

bool near(const RenderPixel& p, int r, int g, int b, int a, int tolerance = 3) {
  return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
         std::abs(p.b - b) <= tolerance && std::abs(p.a - a) <= tolerance;
}

std::string str(const RenderPixel& p) {
  char text[64];
  std::snprintf(text, sizeof text, "(%d,%d,%d,%d)", int(p.r), int(p.g), int(p.b), int(p.a));
  return text;
}

TEST(RenderSurface, PngRoundTripKeepsSizeAndPixels) {
  RenderSurface s(30, 20);
  {
    RenderCanvas c(s, 1);
    c.fill({0, 0, 15, 20}, {}, {0, 1, 0, 0.5});
  }
  RenderSurface back = round_trip(s, "round_trip");
  EXPECT_EQ(back.width(), 30);
  EXPECT_EQ(back.height(), 20);
  EXPECT_TRUE(near(back.pixel(5, 5), 0, 255, 0, 128)) << str(back.pixel(5, 5));
  EXPECT_EQ(back.pixel(25, 5).a, 0);
}

TEST(RenderSurface, WritingIntoMissingFolderFailsWithError) {
  RenderSurface s(4, 4);
  std::string error;
  EXPECT_FALSE(s.write_png("/nonexistent-folder/x/y.png", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(RenderSurface::load_png("/nonexistent-folder/none.png", &error).has_value());
}

TEST(RenderCanvas, ScaleMapsPointsToDevicePixels) {
  RenderSurface s(40, 40);
  {
    RenderCanvas c(s, 2);
    c.fill({5, 5, 10, 10}, {}, kRed);  // device pixels 10..30
  }
  RenderSurface back = round_trip(s, "scale");
  EXPECT_TRUE(near(back.pixel(11, 11), 255, 0, 0, 255));
  EXPECT_TRUE(near(back.pixel(29, 29), 255, 0, 0, 255));
  EXPECT_EQ(back.pixel(9, 9).a, 0);
  EXPECT_EQ(back.pixel(31, 31).a, 0);
}

TEST(RenderCanvas, PerCornerRadiiRoundOnlyTheirCorners) {
  RenderSurface s(100, 100);
  {
    RenderCanvas c(s, 1);
    c.fill({0, 0, 100, 100}, {30, 0, 0, 30}, kRed);  // top-left and bottom-left round
  }
  RenderSurface back = round_trip(s, "corners");
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {
      {2, 2, false},   // outside the rounded top-left corner
      {2, 97, false},  // outside the rounded bottom-left corner
      {97, 2, true},   // square top-right corner
      {97, 97, true},  // square bottom-right corner
      {15, 15, true},  // inside the arc of the top-left corner
      {50, 50, true},
  };
  for (const auto& k : cases) {
    RenderPixel p = back.pixel(k.x, k.y);
    if (k.inside) {
      EXPECT_TRUE(near(p, 255, 0, 0, 255)) << k.x << "," << k.y << " " << str(p);
    } else {
      EXPECT_EQ(p.a, 0) << k.x << "," << k.y << " " << str(p);
    }
  }
}

TEST(RenderCanvas, OversizedRadiiShrinkToACapsule) {
  RenderSurface s(100, 40);
  {
    RenderCanvas c(s, 1);
    c.fill({0, 0, 100, 40}, CornerRadii::all(500), kRed);
  }
  EXPECT_TRUE(near(s.pixel(50, 20), 255, 0, 0, 255));
  EXPECT_TRUE(near(s.pixel(20, 20), 255, 0, 0, 255));  // the ends are half circles of 20
  EXPECT_EQ(s.pixel(2, 2).a, 0);
  EXPECT_TRUE(near(s.pixel(1, 20), 255, 0, 0, 255, 90));
}

TEST(RenderCanvas, BorderIsDrawnInsideTheEdge) {
  RenderSurface s(50, 50);
  {
    RenderCanvas c(s, 1);
    c.fill({0, 0, 50, 50}, {}, kWhite);
    c.stroke_inside({0, 0, 50, 50}, {}, 4, kBlue);
  }
  RenderSurface back = round_trip(s, "border");
  EXPECT_TRUE(near(back.pixel(0, 25), 0, 0, 255, 255));
  EXPECT_TRUE(near(back.pixel(3, 25), 0, 0, 255, 255));
  EXPECT_TRUE(near(back.pixel(49, 49), 0, 0, 255, 255));
  EXPECT_TRUE(near(back.pixel(5, 25), 255, 255, 255, 255));
  EXPECT_TRUE(near(back.pixel(25, 25), 255, 255, 255, 255));
}

TEST(RenderCanvas, LinearGradientHitsStartMiddleAndEnd) {
  RenderSurface s(101, 10);
  {
    RenderCanvas c(s, 1);
    c.fill_linear_gradient({0, 0, 101, 10}, {}, {{0, kRed}, {1, kBlue}}, 0, 0.5, 1, 0.5);
  }
  RenderSurface back = round_trip(s, "gradient");
  EXPECT_TRUE(near(back.pixel(0, 5), 253, 0, 2, 255, 4)) << str(back.pixel(0, 5));
  EXPECT_TRUE(near(back.pixel(50, 5), 128, 0, 128, 255, 4)) << str(back.pixel(50, 5));
  EXPECT_TRUE(near(back.pixel(100, 5), 2, 0, 253, 255, 4)) << str(back.pixel(100, 5));
}

TEST(RenderCanvas, GradientStopsOutOfOrderAreSorted) {
  RenderSurface s(100, 10);
  {
    RenderCanvas c(s, 1);
    c.fill_linear_gradient({0, 0, 100, 10}, {}, {{1, kBlue}, {0, kRed}}, 0, 0, 1, 0);
  }
  EXPECT_GT(s.pixel(2, 5).r, 240);
  EXPECT_GT(s.pixel(97, 5).b, 240);
}

TEST(RenderCanvas, ShadowIsBlurredAndOffset) {
  RenderSurface s(120, 120);
  {
    RenderCanvas c(s, 1);
    Rect box{30, 30, 40, 40};
    c.shadow([&](cairo_t* cr) { RenderCanvas::add_rounded_rect(cr, box, {}); }, box, {0, 0, 0, 1},
             0.8, 10, 10, 8);
    c.fill(box, {}, kWhite);
  }
  RenderSurface back = round_trip(s, "shadow");
  // The box covers its own shadow; the moved shadow shows below-right of it and fades out.
  EXPECT_TRUE(near(back.pixel(50, 50), 255, 255, 255, 255));
  int under = back.pixel(75, 75).a;
  int edge = back.pixel(84, 60).a;
  int far = back.pixel(110, 110).a;
  EXPECT_GT(under, 120);
  EXPECT_LT(under, 215);
  EXPECT_GT(edge, 5);
  EXPECT_LT(edge, under);
  EXPECT_EQ(far, 0);
  EXPECT_EQ(back.pixel(22, 22).a, 0);  // the up-left side, away from the offset
}

TEST(RenderCanvas, GroupShadowFollowsWhatTheGroupDrew) {
  RenderSurface s(240, 240);
  {
    RenderCanvas c(s, 2);
    c.translate(5, 5);
    c.begin_group();
    c.fill({20, 20, 40, 40}, CornerRadii::all(20), kWhite);  // a circle
    c.end_group_with_shadow({0, 0, 0, 1}, 1, 20, 0, 2, 1);
  }
  // Device pixels: the circle is centred at (90, 90) with radius 40; its shadow at (130, 90).
  EXPECT_TRUE(near(s.pixel(90, 90), 255, 255, 255, 255));
  EXPECT_GT(s.pixel(150, 90).a, 200);  // inside the shadow circle, beside the white one
  EXPECT_EQ(s.pixel(130, 40).a, 0);    // above the shadow circle: round, not a box
  EXPECT_EQ(s.pixel(44, 90).a, 0);     // nothing to the left
}

TEST(RenderCanvas, GroupOpacityFadesOverlapsOnce) {
  RenderSurface s(60, 20);
  {
    RenderCanvas c(s, 1);
    c.begin_group();
    c.fill({0, 0, 40, 20}, {}, kRed);
    c.fill({20, 0, 40, 20}, {}, kRed);
    c.end_group(0.5);
  }
  // In one group the overlap is as faint as the rest.
  EXPECT_TRUE(near(s.pixel(10, 10), 255, 0, 0, 128));
  EXPECT_TRUE(near(s.pixel(30, 10), 255, 0, 0, 128));
}

TEST(RenderCanvas, MaskKeepsOnlyItsShape) {
  RenderSurface s(40, 40);
  {
    RenderCanvas c(s, 1);
    c.begin_group();
    c.fill({0, 0, 40, 40}, {}, kRed);
    c.end_group_masked([&] { c.fill({0, 0, 20, 40}, {}, {0, 0, 0, 1}); }, 1);
  }
  EXPECT_TRUE(near(s.pixel(5, 20), 255, 0, 0, 255));
  EXPECT_EQ(s.pixel(30, 20).a, 0);
}

TEST(RenderCanvas, ImageStretchesAndNineSliceKeepsCaps) {
  // A 3×1 image: red, green, blue.
  const uint8_t px[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
  CanvasImageSurface image({px, 3, 1, 0});
  RenderSurface s(90, 20);
  {
    RenderCanvas c(s, 1);
    c.draw_image(image, {0, 0, 90, 10}, 1);
    c.draw_image_nine(image, {1, 0, 1, 0}, 1, {0, 10, 90, 10}, 1);
  }
  RenderSurface back = round_trip(s, "image");
  EXPECT_TRUE(near(back.pixel(5, 5), 255, 0, 0, 255, 10)) << str(back.pixel(5, 5));
  EXPECT_TRUE(near(back.pixel(45, 5), 0, 255, 0, 255, 10)) << str(back.pixel(45, 5));
  EXPECT_TRUE(near(back.pixel(85, 5), 0, 0, 255, 255, 10));
  // Nine-slice row: one red column at the left, one blue at the right, green between.
  EXPECT_GT(back.pixel(0, 15).r, 200);
  EXPECT_TRUE(near(back.pixel(45, 15), 0, 255, 0, 255, 10));
  EXPECT_TRUE(near(back.pixel(5, 15), 0, 255, 0, 255, 10));
  EXPECT_GT(back.pixel(89, 15).b, 200);
}

TEST(RenderCanvas, BlurSpreadsAndKeepsMass) {
  std::vector<uint8_t> a(41 * 41, 0);
  for (int y = 15; y < 26; ++y) {
    for (int x = 15; x < 26; ++x) a[y * 41 + x] = 255;
  }
  long before = 0;
  for (uint8_t v : a) before += v;
  blur_alpha(a.data(), 41, 41, 41, 3);
  long after = 0;
  for (uint8_t v : a) after += v;
  EXPECT_NEAR(after, before, before * 0.03);
  EXPECT_GT(a[20 * 41 + 10], 0);    // spread beyond the square
  EXPECT_LT(a[20 * 41 + 20], 255);  // the middle softened but stays strongest
  EXPECT_GT(a[20 * 41 + 20], a[20 * 41 + 14]);
}

// Each pass is the rounded mean of its window with zeros outside, rows then columns, for the
// three boxes of the sigma: checked against that definition summed pixel by pixel, on a buffer
// whose rows are longer than its width.
TEST(RenderCanvas, BlurIsThreeRoundedBoxMeansOfItsRowsAndColumns) {
  const int width = 37, height = 23, stride = 40;
  for (double sigma : {1.2, 3.0, 5.5}) {
    SCOPED_TRACE(sigma);
    std::vector<uint8_t> pixels(stride * height, 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        pixels[y * stride + x] = static_cast<uint8_t>((x * 37 + y * 91) % 256);
    }
    std::vector<int> expected(pixels.begin(), pixels.end());
    // The box widths of three passes approximating a Gaussian of sigma.
    int lower = static_cast<int>(std::floor(std::sqrt(4 * sigma * sigma + 1)));
    if (lower % 2 == 0) --lower;
    const int smaller = static_cast<int>(std::lround(
        (12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4.0 * lower - 4)));
    for (int pass = 0; pass < 3; ++pass) {
      const int r = ((pass < smaller ? lower : lower + 2) - 1) / 2;
      const int window = 2 * r + 1;
      for (int along_rows : {1, 0}) {
        std::vector<int> next = expected;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            int sum = 0;
            for (int d = -r; d <= r; ++d) {
              const int xx = along_rows ? x + d : x, yy = along_rows ? y : y + d;
              if (xx >= 0 && xx < width && yy >= 0 && yy < height)
                sum += expected[yy * stride + xx];
            }
            next[y * stride + x] = (sum + window / 2) / window;
          }
        }
        expected = next;
      }
    }
    blur_alpha(pixels.data(), width, height, stride, sigma);
    int differing = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        differing += pixels[y * stride + x] != expected[y * stride + x];
    }
    EXPECT_EQ(differing, 0);
    // Bytes past the width in each row are not the picture's and stay as they were.
    EXPECT_EQ(pixels[stride - 1], 0);
  }
}

}  // namespace
}  // namespace ui
