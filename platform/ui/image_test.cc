/*
 * Checks decoding, bundle lookup, caching and derived images, largely against PNG files that the
 * tests write themselves, plus the placement arithmetic of contentRect. The fixture makes a
 * temporary directory, sets it as the main bundle and empties the named-image cache; its
 * destructor clears all three again. The cache is shared by the whole process, so without this a
 * test could be handed an image that another one loaded under the same name.
 */
#include "platform/ui/image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/bundle.h"
#include "platform/ui/image_view.h"
#include "platform/ui/screen.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace ui {
namespace {

namespace fs = std::filesystem;

class ImageTest : public ::testing::Test {
 protected:
  ImageTest() {
    // The process id and test name keep concurrent runs out of each other's directories.
    dir_ = fs::temp_directory_path() /
           ("vl_ui_image_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "images");
    base::Bundle::set_main_path(dir_);
    Image::clearNamedCache();
  }
  ~ImageTest() override {
    Image::clearNamedCache();
    base::Bundle::set_main_path({});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A w × h PNG whose pixels are all `rgba`.
  void writePng(const fs::path& path, int w, int h, uint32_t rgba) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
      // Unpacks from the top byte down: 0xFF817680 becomes FF, 81, 76, 80, that is red, green,
      // blue and alpha.
      px[i] = rgba >> 24, px[i + 1] = (rgba >> 16) & 0xFF, px[i + 2] = (rgba >> 8) & 0xFF;
      px[i + 3] = rgba & 0xFF;
    }
    ASSERT_TRUE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4));
  }

  fs::path dir_;
};

TEST_F(ImageTest, DecodesAFileIntoRgbaWithTheScaleOfItsName) {
  writePng(dir_ / "dot@2x.png", 6, 4, 0xFF817680);
  std::string error;
  auto image = Image::fromFile((dir_ / "dot@2x.png").string(), 0, &error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_EQ(image->scale(), 2);
  EXPECT_EQ(image->size(), (Size{3, 2}));
  ASSERT_EQ(image->bitmap().rgba.size(), 6u * 4 * 4);
  // An alpha of 0x80 with unchanged colour bytes shows that the pixels aren't premultiplied.
  EXPECT_EQ(image->bitmap().rgba[0], 0xFF);
  EXPECT_EQ(image->bitmap().rgba[1], 0x81);
  EXPECT_EQ(image->bitmap().rgba[2], 0x76);
  EXPECT_EQ(image->bitmap().rgba[3], 0x80);
  EXPECT_EQ(image->withOrientation(ImageOrientation::Right)->size(), (Size{2, 3}));
}

TEST_F(ImageTest, BadInputFailsWithAReason) {
  std::string error;
  EXPECT_EQ(Image::fromFile((dir_ / "missing.png").string(), 0, &error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  error.clear();
  EXPECT_EQ(Image::fromBytes(junk, sizeof junk, 1, &error), nullptr);
  EXPECT_NE(error.find("cannot decode"), std::string::npos);
  EXPECT_EQ(Image::fromBytes(nullptr, 0, 1, &error), nullptr);
  // A truncated PNG is refused too.
  writePng(dir_ / "whole.png", 8, 8, 0x000000FF);
  std::ifstream in(dir_ / "whole.png", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(Image::fromBytes(bytes.data(), bytes.size() / 2, 1, &error), nullptr);
}

TEST_F(ImageTest, NamedImagesComeFromTheBundleAtTheScreensScaleAndAreCached) {
  writePng(dir_ / "images" / "back_white@2x.png", 24, 24, 0xFFFFFFFF);
  writePng(dir_ / "images" / "back_white@3x.png", 36, 36, 0xFFFFFFFF);
  writePng(dir_ / "navi.png", 10, 64, 0x161936FF);
  {
    ScopedScreen screen(Screen::notched375(3));
    auto back = Image::named("back_white");
    ASSERT_NE(back, nullptr);
    // Both files are 12 points wide, 24 / 2 and 36 / 3, so the scale is what tells which was
    // loaded.
    EXPECT_EQ(back->scale(), 3);
    EXPECT_EQ(back->size(), (Size{12, 12}));
    EXPECT_EQ(back->name(), "back_white");
    EXPECT_EQ(Image::named("back_white"), back);  // cached
  }
  // navi.png lies in the bundle's root, not in images, and has no suffix, so its scale is 1.
  auto navi = Image::named("navi");
  ASSERT_NE(navi, nullptr);
  EXPECT_EQ(navi->scale(), 1);
  EXPECT_EQ(Image::named("nothing_here"), nullptr);
  EXPECT_EQ(Image::named("../outside"), nullptr);
  EXPECT_EQ(Image::named(""), nullptr);
}

TEST_F(ImageTest, DerivedImagesShareThePixels) {
  auto base = Image::fromBitmap({20, 10, std::vector<uint8_t>(800, 255)}, 2);
  auto original = base->asOriginal();
  EXPECT_EQ(original->renderingMode(), ImageRenderingMode::AlwaysOriginal);
  EXPECT_EQ(base->renderingMode(), ImageRenderingMode::Automatic);
  // Comparing addresses shows that the buffer is shared, not just equal.
  EXPECT_EQ(&original->bitmap(), &base->bitmap());
  auto caps = base->resizable({1, 2, 3, 4}, ImageResizingMode::Stretch);
  EXPECT_EQ(caps->capInsets(), (EdgeInsets{1, 2, 3, 4}));
  EXPECT_EQ(caps->resizingMode(), ImageResizingMode::Stretch);
  auto old_style = base->stretchable(4, 2);
  // 20 × 10 pixels at scale 2 are 10 × 5 points, with half a point to a pixel: bottom is 5 - 2 -
  // 0.5 = 2.5 and right is 10 - 4 - 0.5 = 5.5.
  EXPECT_EQ(old_style->capInsets(), (EdgeInsets{2, 4, 2.5, 5.5}));
}

TEST(ContentRect, PlacesAnImageByContentMode) {
  Rect b{0, 0, 100, 100};
  Size wide{200, 100};
  struct Case {
    ContentMode mode;
    Rect expected;
  } cases[] = {
      {ContentMode::ScaleToFill, {0, 0, 100, 100}},
      {ContentMode::ScaleAspectFit, {0, 25, 100, 50}},
      {ContentMode::ScaleAspectFill, {-50, 0, 200, 100}},
      {ContentMode::Center, {-50, 0, 200, 100}},
      {ContentMode::TopLeft, {0, 0, 200, 100}},
      {ContentMode::BottomRight, {-100, 0, 200, 100}},
      {ContentMode::Top, {-50, 0, 200, 100}},
  };
  // Fit uses the smaller ratio, 100 / 200, giving 100 × 50 with 25 points above; fill uses the
  // larger, 1, and overhangs by 50 on each side. The positional modes keep 200 × 100 and only
  // shift it, so BottomRight starts at 100 - 200 = -100.
  for (const Case& c : cases) {
    EXPECT_EQ(contentRect(c.mode, wide, b), c.expected) << static_cast<int>(c.mode);
  }
}

}  // namespace
}  // namespace ui
