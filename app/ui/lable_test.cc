// Label and button factories: localised texts, scaled fonts, badges and the tap throttle.
#include "app/ui/lable.h"

#include <gtest/gtest.h>

#include "app/ui/kit_test_env.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/render.h"
#include "platform/ui/render_surface.h"

namespace {

using Factories = KitTest;

// The 414-point screen makes scaling visible against the 375-point design width: 16 becomes 16 ×
// 414 / 375 = 17.664 and 14 becomes 15.456. A key with no entry in the localisation table must
// come back as it is, so untranslated text still shows.
TEST_F(Factories, LabelAndButtonScaleTheirFontAndKeepUntranslatedText) {
  useScreen(ui::Screen::notched414());
  auto label = VLLable::font(16, ui::FontWeight::Bold, ui::Color::rgb(0x123456), "No.key.here");
  EXPECT_EQ(label->text(), "No.key.here");
  // Qualified because VLLable's static font factory hides the base class's font getter.
  EXPECT_NEAR(label->ui::Label::font().size(), 16 * 414 / 375.0, 1e-9);
  EXPECT_EQ(label->textColor(), ui::Color::rgb(0x123456));
  auto button = VLButton::font(14, ui::FontWeight::Regular, "Send", ui::Color::white());
  EXPECT_EQ(button->titleForState(ui::kStateNormal), "Send");
  EXPECT_NEAR(button->titleLabel()->font().size(), 14 * 414 / 375.0, 1e-9);
  // With no bgcolor given, configure must leave the button's background clear; the filled button
  // below covers the other case.
  EXPECT_EQ(button->backgroundColor(), ui::Color::clear());
  auto filled = VLButton::font(14, ui::FontWeight::Regular, "Go", ui::Color::white(),
                               ui::Color::rgb(0xFF0000));
  EXPECT_EQ(filled->backgroundColor(), ui::Color::rgb(0xFF0000));
}

// The title is empty so that the badge has only the image to stand by, which is why normal() sets
// one before badge() is called.
TEST_F(Factories, BadgeShowsCountInARedCircleAndZeroHidesIt) {
  auto button = VLButton::font(14, ui::FontWeight::Regular, "", ui::Color::white());
  button->setFrame({0, 0, 60, 60});
  button->normal("chat_n", "chat_s");
  button->badge(12);
  auto badge = button->badge_wrte();
  ASSERT_NE(badge, nullptr);
  EXPECT_FALSE(badge->isHidden());
  EXPECT_EQ(badge->text(), "12");
  EXPECT_EQ(badge->frame().size, (ui::Size{20, 20}));
  // Half of the 20-point side, which turns the square into a circle.
  EXPECT_DOUBLE_EQ(badge->layer().cornerRadius(), 10);
  // Placed at the upper right of the image when the title is empty.
  const ui::Rect image = button->imageView()->frame();
  // The badge overlaps the image's right edge by 5 points and starts 10 points above its top, so
  // half of its 20-point height sticks out.
  EXPECT_DOUBLE_EQ(badge->frame().x(), image.x() + image.width() - 5);
  EXPECT_DOUBLE_EQ(badge->frame().y(), image.y() - 10);
  button->badge(0);
  EXPECT_TRUE(badge->isHidden());
  EXPECT_EQ(badge->text(), "0");
}

// Checks the placement twice, by the frames and by the drawn pixels, because frames that stay
// apart do not prove that the drawing does. The measurer has to be in place before the button is
// made, so that each title frame read here comes from it.
TEST_F(Factories, ABadgeStandsBesideItsTitleNeverOverIt) {
  ui::ScopedTextMeasurer pango{std::make_shared<ui::PangoTextMeasurer>()};
  auto root = ui::make<ui::View>(ui::Rect{0, 0, 200, 60});
  root->setBackgroundColor(ui::Color::rgb(0x161934));
  auto button = VLButton::font(15, ui::FontWeight::Medium, "Liked me", ui::Color::white());
  button->setFrame({20, 15, 110, 40});
  root->addSubview(button);
  // The same button takes both titles, so a badge still placed for the earlier title would fail on
  // the second round. Each round sets the title first and the count after it.
  for (const char* title : {"Liked me", "Matched"}) {
    button->setTitle(title, ui::kStateNormal);
    button->badge(7);
    const ui::Rect text = button->titleLabel()->frame();
    const ui::Rect badge = button->badge_wrte()->frame();
    EXPECT_FALSE(text.intersects(badge)) << title;
    EXPECT_NEAR(badge.x(), text.maxX() + 2, 1e-9) << title;
    // Drawn: nothing of the badge's red inside the title.
    const ui::RenderSurface picture = ui::Renderer(2).renderView(*root);
    // The title's frame is in the button's coordinates while the picture is of root, so it is
    // converted before pixels are looked up.
    const ui::Rect at = button->convertRectTo(text, root.get());
    int red = 0;
    // The renderer draws two pixels per point, hence the doubled bounds; the cast rounds the start
    // down, so a partly covered first row or column is searched too.
    for (int y = static_cast<int>(at.minY() * 2); y < at.maxY() * 2; ++y)
      for (int x = static_cast<int>(at.minX() * 2); x < at.maxX() * 2; ++x) {
        const ui::RenderPixel p = picture.pixel(x, y);
        // High red with low green and blue picks out the badge alone: the white title fails on
        // green and blue, the dark background (0x16 = 22) on red.
        if (p.r > 200 && p.g < 80 && p.b < 80) ++red;
      }
    EXPECT_EQ(red, 0) << title;
  }
}

// The taps fall at 0, 0.1 and 0.4 s. The first sends one action and opens the 0.25 s quiet time,
// the second falls inside it, and the third comes after it has ended.
TEST_F(Factories, ThrottleButtonDropsTapsWithinAQuarterSecond) {
  auto button =
      VLButton::font<VLThrottleButton>(14, ui::FontWeight::Regular, "Like", ui::Color::white());
  button->setFrame({100, 300, 120, 44});
  window_->addSubview(button);
  int first = 0, second = 0;
  button->addAction([&](ui::Control&) { ++first; }, ui::kTouchUpInside);
  button->addAction([&](ui::Control&) { ++second; }, ui::kTouchUpInside);
  // True although the throttle may drop the action: the tap itself is delivered, and only the
  // counters tell whether an action went out.
  ASSERT_TRUE(driver_->tap(button));
  advance(0.1);
  ASSERT_TRUE(driver_->tap(button));
  EXPECT_EQ(first, 1);
  // Both actions belong to one event, so the second is dropped even on a tap that gets through.
  EXPECT_EQ(second, 0);
  advance(0.3);
  ASSERT_TRUE(driver_->tap(button));
  EXPECT_EQ(first, 2);
}

}  // namespace

namespace {

// The gradient() accessors use static_cast without a check, so they are valid only while the
// constructors supply a gradient layer; the dynamic_cast here guards that.
TEST_F(Factories, GradientLabelAndButtonAreBackedByAGradientLayer) {
  auto label = ui::make<VLGradientLabel>();
  auto button = ui::make<VLGradientButton>();
  EXPECT_NE(dynamic_cast<ui::GradientLayer*>(&label->layer()), nullptr);
  EXPECT_NE(dynamic_cast<ui::GradientLayer*>(&button->layer()), nullptr);
}

TEST_F(Factories, TextImageButtonCentresTitleThenImageWithTheGap) {
  auto button = ui::make<VLTextImageButton>(ui::Rect{0, 0, 200, 44});
  button->setTitle("Nearby", ui::kStateNormal);
  button->setImage(ui::Image::named("chat_n"), ui::kStateNormal);
  // Two full passes, so the checks see settled frames; the next test covers the first pass alone.
  button->layoutIfNeeded();
  button->setNeedsLayout();
  button->layoutIfNeeded();
  const ui::Rect title = button->titleLabel()->frame();
  const ui::Rect image = button->imageView()->frame();
  EXPECT_DOUBLE_EQ(image.x() - (title.x() + title.width()), 2 * button->distance);
  // The midpoint from the title's left edge to the image's right edge is the button's middle, 200
  // / 2 = 100, so the pair is centred as one block.
  EXPECT_NEAR((title.x() + image.x() + image.width()) / 2, 100, 1e-9);
}

TEST_F(Factories, TextImageButtonKeepsItsArrowBesideEveryNewTitleInOneLayout) {
  // The gender row's value: the arrow follows "Man" and "Woman" from the first layout of each,
  // never drawn over the title.
  auto button = ui::make<VLTextImageButton>(ui::Rect{0, 0, 85, 40});
  button->setImage(ui::Image::named("tri"), ui::kStateNormal);
  // The titles get longer, then shorter, then longer again, so a width kept from the title before
  // would shift the arrow in one direction or the other.
  for (const char* title : {"Man", "Woman", "Man", "Man, Woman"}) {
    button->setTitle(title, ui::kStateNormal);
    button->layoutIfNeeded();
    const ui::Rect text = button->titleLabel()->frame();
    const ui::Rect arrow = button->imageView()->frame();
    // An empty title frame could satisfy the overlap check below without proving anything.
    EXPECT_GT(text.width(), 0) << title;
    EXPECT_NEAR(arrow.x() - text.maxX(), 2 * button->distance, 1e-9) << title;
    EXPECT_FALSE(text.intersects(arrow)) << title;
  }
}

// The two edges are independent: the left one is a fixed 5 points, while the bottom one follows
// wherever the image was placed.
TEST_F(Factories, ImageTextButtonPutsTitleFivePointsFromTheLeftOnTheImageBottom) {
  auto button = ui::make<VLImageTextButton>(ui::Rect{0, 0, 160, 160});
  button->setTitle("Ada", ui::kStateNormal);
  button->setImage(ui::Image::named("update"), ui::kStateNormal);
  button->layoutIfNeeded();
  const ui::Rect title = button->titleLabel()->frame();
  const ui::Rect image = button->imageView()->frame();
  EXPECT_DOUBLE_EQ(title.x(), 5);
  EXPECT_DOUBLE_EQ(title.y() + title.height(), image.y() + image.height());
}

TEST_F(Factories, MaskViewCoversCornersAndLetsTouchesThrough) {
  auto mask = ui::make<VLMaskView>(ui::Rect{0, 0, 100, 60}, 10, ui::Color::rgb(0x161936));
  mask->layoutIfNeeded();
  ASSERT_TRUE(mask->shape->path().has_value());
  // Under the even-odd rule the area inside both the outer rectangle and the rounded one counts
  // twice and stays unpainted, which leaves just the corners and the half-point rim in the cover
  // colour.
  EXPECT_EQ(mask->shape->fillRule(), ui::FillRule::EvenOdd);
  EXPECT_FALSE(mask->isUserInteractionEnabled());
  EXPECT_EQ(mask->shape->path()->bounds(), (ui::Rect{-0.5, -0.5, 101, 61}));
  ui::Path expected = ui::Path::rect({-0.5, -0.5, 101, 61});
  expected.append(ui::Path::roundedRect({0, 0, 100, 60}, 10));
  // Bounds alone would also match a plain rectangle without a hole, so the whole path is compared.
  EXPECT_EQ(*mask->shape->path(), expected);
  // Resized, the hole follows the new bounds.
  mask->setFrame({0, 0, 40, 40});
  mask->layoutIfNeeded();
  EXPECT_EQ(mask->shape->path()->bounds(), (ui::Rect{-0.5, -0.5, 41, 41}));
}

TEST_F(Factories, GradientMaskCoversHalfAPointPastEachEdge) {
  auto mask = ui::make<VLGradientMask>(ui::Rect{10, 10, 100, 50});
  mask->layoutIfNeeded();
  // The frame is in the mask's own coordinates, so the view's origin of 10, 10 plays no part: half
  // a point on each side turns 100 × 50 into 101 × 51.
  EXPECT_EQ(mask->covr_vieu->frame(), (ui::Rect{-0.5, -0.5, 101, 51}));
  EXPECT_NE(mask->covr_vieu->image(), nullptr);
}

}  // namespace
