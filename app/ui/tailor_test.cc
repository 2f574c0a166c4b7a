// The avatar cropper driven by touch: the window's geometry on both screens, the crop's size and
// content checked by pixels (upright and after a turn), quarter turns that come back upright,
// corner drags inward and outward, and empty pictures refused with a message.
#include "app/ui/tailor.h"

#include <gtest/gtest.h>

#include "app/foundation/vl_color.h"
#include "app/ui/image_picker.h"
#include "app/ui/picking_test_env.h"
#include "app/ui/toast.h"

namespace {

using picking_test::PickingTest;

const media::Color kRed{220, 40, 40, 255}, kGreen{40, 200, 80, 255}, kBlue{40, 80, 220, 255},
    kYellow{240, 210, 40, 255};

// Four coloured quadrants: red, green above blue, yellow.
VLImageRef quadrants(int w, int h) {
  media::Bitmap b(w, h);
  b.fill_rect({0, 0, w / 2, h / 2}, kRed);
  b.fill_rect({w / 2, 0, w - w / 2, h / 2}, kGreen);
  b.fill_rect({0, h / 2, w / 2, h - h / 2}, kBlue);
  b.fill_rect({w / 2, h / 2, w - w / 2, h - h / 2}, kYellow);
  return VLImageFromBitmap(b, 1);
}

::testing::AssertionResult colour(const VLImageRef& image, int x, int y, media::Color want) {
  const ui::Bitmap& b = image->bitmap();
  const uint8_t* p = &b.rgba[(static_cast<size_t>(y) * b.width + x) * 4];
  if (std::abs(p[0] - want.r) < 8 && std::abs(p[1] - want.g) < 8 && std::abs(p[2] - want.b) < 8)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << int(p[0]) << ","
                                       << int(p[1]) << "," << int(p[2]);
}

class Tailor : public PickingTest {
 protected:
  std::shared_ptr<VLTailorController> open(VLImageRef image) {
    auto cropper = std::make_shared<VLTailorController>(std::move(image));
    cropper->setCall([this](VLImageRef cut) { crops.push_back(std::move(cut)); });
    nav->pushViewController(cropper, true);
    advance(0.5);
    return cropper;
  }
  std::vector<VLImageRef> crops;
};

TEST_F(Tailor, WindowSitsInTheMiddleWithTheButtonsBelow) {
  auto c = open(quadrants(640, 824));
  const ui::Rect w = c->scol->frame();
  EXPECT_DOUBLE_EQ(w.width(), 260);
  EXPECT_DOUBLE_EQ(w.height(), 334.75);
  EXPECT_DOUBLE_EQ(w.y(), 156.125);
  EXPECT_DOUBLE_EQ(c->hws, 334.75 / 260);
  EXPECT_EQ(c->cutV->frame(), w);
  EXPECT_GT(c->left->frame().y(), w.maxY());
  EXPECT_GT(c->done->frame().y(), c->left->frame().maxY());
  EXPECT_TRUE(driver_->findByText("Edit Avatar"));
  EXPECT_TRUE(driver_->findByText("Looks Good!"));

  useScreen(ui::Screen::notched375());
  auto navi = VLNavigationController::build(std::make_shared<VLViewController>());
  window_->setRootViewController(navi);
  auto notched = std::make_shared<VLTailorController>(quadrants(640, 824));
  navi->pushViewController(notched, false);
  advance(0.5);
  EXPECT_DOUBLE_EQ(notched->scol->frame().width(), 320);
  EXPECT_DOUBLE_EQ(notched->scol->frame().height(), 412);
}

TEST_F(Tailor, LooksGoodCutsWhatTheWindowShowsInImagePixels) {
  auto c = open(quadrants(640, 824));
  // Same aspect as the window: zoom 1 fills it; the start zoom is 1.2, centred.
  const double m = 640 / 260.0;
  EXPECT_NEAR(c->scol->maximumZoomScale(), m, 1e-9);
  EXPECT_DOUBLE_EQ(c->scol->zoomScale(), 1.2);
  ASSERT_TRUE(driver_->tap(c->done));
  ASSERT_EQ(crops.size(), 1u);
  const VLImageRef cut = crops[0];
  ASSERT_TRUE(cut);
  EXPECT_NEAR(cut->size().width, 260 * m / 1.2, 1.0);
  EXPECT_NEAR(cut->size().height, 334.75 * m / 1.2, 1.0);
  const int w = cut->bitmap().width, h = cut->bitmap().height;
  EXPECT_TRUE(colour(cut, 5, 5, kRed));
  EXPECT_TRUE(colour(cut, w - 5, 5, kGreen));
  EXPECT_TRUE(colour(cut, 5, h - 5, kBlue));
  EXPECT_TRUE(colour(cut, w - 5, h - 5, kYellow));
  // The screen stays; its opener pops it.
  EXPECT_EQ(top(), c);
}

TEST_F(Tailor, TurnRightCropsTheTurnedPicture) {
  auto c = open(quadrants(640, 824));
  ASSERT_TRUE(driver_->tap(c->right));
  EXPECT_EQ(c->rot, 90);
  EXPECT_EQ(c->resImg->size().width, 824);
  EXPECT_EQ(c->resImg->size().height, 640);
  ASSERT_TRUE(driver_->tap(c->done));
  ASSERT_EQ(crops.size(), 1u);
  const VLImageRef cut = crops[0];
  const int w = cut->bitmap().width, h = cut->bitmap().height;
  EXPECT_NEAR(static_cast<double>(h) / w, 412.0 / 320, 0.01);
  // Clockwise: the bottom-left quadrant comes to the top left.
  EXPECT_TRUE(colour(cut, 5, 5, kBlue));
  EXPECT_TRUE(colour(cut, w - 5, 5, kRed));
  EXPECT_TRUE(colour(cut, 5, h - 5, kYellow));
  EXPECT_TRUE(colour(cut, w - 5, h - 5, kGreen));
}

TEST_F(Tailor, QuarterTurnsComeBackUpright) {
  auto c = open(quadrants(64, 80));
  const auto upright = c->oriImg->bitmap().rgba;
  const std::vector<std::vector<bool>> runs = {
      {false, false, false, false}, {true, true, true, true}, {false, true}};
  for (const auto& run : runs) {
    for (bool right : run) ASSERT_TRUE(driver_->tap(right ? c->right : c->left));
    EXPECT_EQ(c->resImg->bitmap().rgba, upright);
    EXPECT_DOUBLE_EQ(c->scol->zoomScale(), std::min(1.2, c->scol->maximumZoomScale()));
  }
  EXPECT_EQ(c->rot, 0);
}

TEST_F(Tailor, RotationSizesAndTurnDirection) {
  const VLImageRef image = quadrants(40, 20);
  const struct {
    int64_t angle;
    int w, h;
    media::Color top_left;
  } cases[] = {{0, 40, 20, kRed},      {90, 20, 40, kBlue},  {-90, 20, 40, kGreen},
               {180, 40, 20, kYellow}, {-360, 40, 20, kRed}, {450, 20, 40, kBlue}};
  for (const auto& t : cases) {
    VLImageRef turned = rotation(image, t.angle);
    ASSERT_TRUE(turned) << t.angle;
    EXPECT_EQ(turned->bitmap().width, t.w) << t.angle;
    EXPECT_EQ(turned->bitmap().height, t.h) << t.angle;
    EXPECT_EQ(turned->scale(), 1) << t.angle;
    EXPECT_TRUE(colour(turned, 1, 1, t.top_left)) << t.angle;
  }
  EXPECT_FALSE(rotation(nullptr, 90));
}

TEST_F(Tailor, CornerDragNarrowsTheFrameAndReleaseZoomsTheSelectionIn) {
  auto c = open(quadrants(1280, 1648));
  const ui::Rect window = c->scol->frame();
  const double zoom = c->scol->zoomScale();
  const ui::Point lt = c->cutV->convertPointTo(c->cutV->LT->center(), nullptr);
  // Outward: nothing changes.
  driver_->pan({lt, {lt.x - 20, lt.y - 20}, {lt.x - 40, lt.y - 40}}, 200);
  advance(0.5);
  EXPECT_EQ(c->cutV->frame(), window);
  EXPECT_DOUBLE_EQ(c->scol->zoomScale(), zoom);

  // Inward by 40 points: while held, the frame is 40 narrower, anchored at the far corner.
  std::vector<ui::Point> path;
  for (int i = 0; i <= 8; ++i) path.push_back({lt.x + 5.0 * i, lt.y + 5.0 * i});
  driver_->pan(path, 200);
  advance(0.5);
  // After the release the frame is back on the window and the selection fills it.
  EXPECT_EQ(c->cutV->frame(), window);
  EXPECT_TRUE(c->cutV->shape->isHidden());
  // The drag counts from where the pan began, a few points into the movement.
  const double W = window.width();
  EXPECT_GT(c->scol->zoomScale(), zoom * W / (W - 25));
  EXPECT_LE(c->scol->zoomScale(), zoom * W / (W - 40) + 1e-9);
  EXPECT_EQ(c->shape->fillColor(), VLColorRGBA(0x2A2A2A, 0.8));
}

TEST_F(Tailor, DraggingStopsWhereNoZoomIsLeft) {
  // A small picture has a maximum zoom of 1: corner drags change nothing.
  auto c = open(quadrants(130, 170));
  EXPECT_DOUBLE_EQ(c->scol->maximumZoomScale(), 1);
  const ui::Rect window = c->scol->frame();
  const ui::Point rd = c->cutV->convertPointTo(c->cutV->RD->center(), nullptr);
  std::vector<ui::Point> path;
  for (int i = 0; i <= 8; ++i) path.push_back({rd.x - 5.0 * i, rd.y - 5.0 * i});
  driver_->pan(path, 200);
  advance(0.5);
  EXPECT_EQ(c->cutV->frame(), window);
  EXPECT_DOUBLE_EQ(c->scol->zoomScale(), 1);
}

TEST_F(Tailor, EmptyOrZeroSizePictureIsRefusedWithAMessage) {
  const std::vector<VLImageRef> bad = {nullptr, ui::Image::fromBitmap(ui::Bitmap{}, 1)};
  for (const auto& image : bad) {
    crops.clear();
    auto c = open(image);
    EXPECT_FALSE(c->hasImage());
    EXPECT_TRUE(driver_->findByText(kVLTailorEmptyImage));
    ASSERT_TRUE(driver_->tap(c->done));
    advance(3);  // the message has gone and uncovers the turn buttons
    ASSERT_TRUE(driver_->tap(c->right));
    EXPECT_TRUE(crops.empty());
    EXPECT_EQ(c->rot, 0);
    nav->popViewController(false);
    advance(3);
  }
}

TEST_F(Tailor, WithoutAResultBlockLooksGoodDoesNothing) {
  auto c = std::make_shared<VLTailorController>(quadrants(640, 824));
  nav->pushViewController(c, false);
  advance(0.5);
  ASSERT_TRUE(driver_->tap(c->done));
  EXPECT_EQ(top(), c);
}

}  // namespace
