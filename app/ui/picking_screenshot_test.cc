// Screenshots of the photo picker with two photos ticked, the avatar cropper and the photo
// browser, on the classic and the notched screen, drawn with real text, with a few pixel checks.
// The PNGs go to VELMORA_SHOT_DIR (else ./screenshots) for a person to look at.
#include <gtest/gtest.h>

#include "app/ui/album.h"
#include "app/ui/image_picker_view.h"
#include "app/ui/picking_test_env.h"
#include "app/ui/tailor.h"
#include "platform/ui/pango_text.h"

namespace {

using picking_test::Host;
using picking_test::PickingTest;

struct Preset {
  const char* name;
  ui::Screen screen;
};
const Preset kPresets[] = {{"classic375", ui::Screen::classic375()},
                           {"notched375", ui::Screen::notched375()}};

bool near(const ui::RenderPixel& p, uint32_t rgb, int tol = 14) {
  return std::abs(p.r - int((rgb >> 16) & 0xff)) <= tol &&
         std::abs(p.g - int((rgb >> 8) & 0xff)) <= tol && std::abs(p.b - int(rgb & 0xff)) <= tol;
}

class PickingShots : public PickingTest {
 protected:
  PickingShots() : pango_(std::make_shared<ui::PangoTextMeasurer>()) {}
  // A fresh window on the preset's screen with the host at the root of a stack.
  void onScreen(const Preset& preset) {
    // The previous override goes first, or its end would put its own previous screen back.
    screen_override_.reset();
    useScreen(preset.screen);
    window_->setBackgroundColor(ui::Color::rgb(0x161934));
    host = std::make_shared<Host>();
    host->setTitle("Profile");
    nav = VLNavigationController::build(host);
    window_->setRootViewController(nav);
    advance(0.5);
  }
  // Pixel of a point of the window on a screen drawn at scale 2.
  static ui::RenderPixel at(const ui::RenderSurface& s, double x, double y) {
    return s.pixel(static_cast<int>(x * 2), static_cast<int>(y * 2));
  }
  ui::ScopedTextMeasurer pango_;
};

TEST_F(PickingShots, PickerWithTwoPhotosTicked) {
  for (const auto& preset : kPresets) {
    onScreen(preset);
    auto album = std::make_shared<VLAlbumController>();
    album->max_assets = 3;
    nav->pushViewController(album, false);
    ASSERT_TRUE(until([&] { return album->data_sources.size() == 4; })) << preset.name;
    advance(0.5);
    auto cell = [&](int64_t i) {
      return std::static_pointer_cast<VLAlbumCell>(
          album->collections_vieu->cellForItem(ui::IndexPath::forItem(i, 0)));
    };
    ASSERT_TRUE(until([&] {
      for (int64_t i = 0; i < 4; ++i)
        if (!cell(i)->image_vieu->image()) return false;
      return true;
    }));
    ASSERT_TRUE(driver_->tap(cell(0)->select_butn));
    ASSERT_TRUE(driver_->tap(cell(2)->select_butn));
    advance(0.5);
    auto s = shoot(std::string("picker_") + preset.name);
    // The ticks are drawn in coral on the chosen photos only.
    auto tick_centre = [&](int64_t i) {
      auto b = cell(i)->select_butn;
      return b->imageView()->convertRectTo(b->imageView()->bounds(), nullptr).center();
    };
    const ui::Point t0 = tick_centre(0), t1 = tick_centre(1);
    EXPECT_TRUE(near(at(s, t0.x, t0.y), 0xFF8176)) << preset.name;
    EXPECT_FALSE(near(at(s, t1.x, t1.y), 0xFF8176)) << preset.name;
  }
}

TEST_F(PickingShots, CropperOverASamplePhoto) {
  for (const auto& preset : kPresets) {
    onScreen(preset);
    auto photo = ui::Image::fromFile(
        (base::Bundle::main().resource_path() / "samples" / "garden.png").string(), 1);
    ASSERT_TRUE(photo);
    auto cropper = std::make_shared<VLTailorController>(photo);
    nav->pushViewController(cropper, false);
    advance(0.5);
    auto s = shoot(std::string("cropper_") + preset.name);
    EXPECT_EQ(s.width(), static_cast<int>(preset.screen.size.width * 2));
    EXPECT_EQ(s.height(), static_cast<int>(preset.screen.size.height * 2));
    const ui::Rect w = cropper->scol->frame();
    // Covers above and below, the dimmed photo beside the window, the frame's white border.
    EXPECT_TRUE(near(at(s, 10, cropper->hint->frame().maxY() + 2), 0x2A2A2A)) << preset.name;
    EXPECT_TRUE(near(at(s, w.midX(), cropper->left->frame().y() - 2), 0x2A2A2A)) << preset.name;
    EXPECT_TRUE(near(at(s, w.x(), w.midY()), 0xFFFFFF, 40)) << preset.name;
    const ui::RenderPixel inside = at(s, w.midX(), w.midY());
    const ui::RenderPixel beside = at(s, w.x() / 2, w.midY());
    EXPECT_GT(inside.r + inside.g + inside.b, beside.r + beside.g + beside.b) << preset.name;
    const ui::Rect done = cropper->done->frame();
    EXPECT_TRUE(near(at(s, done.x() + 4, done.midY()), 0x8C64F0)) << preset.name;
  }
}

TEST_F(PickingShots, BrowserOnTheSecondOfFivePhotos) {
  for (const auto& preset : kPresets) {
    onScreen(preset);
    std::vector<VLBrowserItem> pages;
    for (const auto& a : library_.fetch_assets())
      pages.push_back(VLBrowserItem::ofAsset(VLMakeAsset(a)));
    show(*window_, std::nullopt, std::nullopt, kVLBrowserAssets, 1, pages);
    auto b = VLOpenBrowser(*window_);
    ASSERT_TRUE(b);
    b->setBackgroundColor(ui::Color::black());
    b->layoutIfNeeded();
    auto page = std::static_pointer_cast<VLImagePickerCell>(
        b->collections_vieu->cellForItem(ui::IndexPath::forItem(1, 0)));
    ASSERT_TRUE(until([&] { return page->image_vieu->image() != nullptr; }));
    advance(0.5);
    auto s = shoot(std::string("browser_") + preset.name);
    EXPECT_EQ(b->index_wrte->text(), "2/5");
    // Black above and below the picture, the picture across the middle.
    EXPECT_TRUE(near(at(s, 187, 30), 0x000000)) << preset.name;
    const ui::Rect pic = page->image_vieu->convertRectTo(page->image_vieu->bounds(), nullptr);
    const ui::RenderPixel mid = at(s, pic.midX(), pic.midY());
    EXPECT_GT(mid.r + mid.g + mid.b, 30) << preset.name;
    removeImagePickerView(*window_);
  }
}

}  // namespace
