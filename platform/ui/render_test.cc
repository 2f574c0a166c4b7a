// The renderer draws what the model holds: every check reads pixels back from a PNG file that
// the renderer wrote, at the screen's scale.
#include "platform/ui/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "platform/ui/layer.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace ui {
namespace {

std::filesystem::path out_dir() {
  auto dir = std::filesystem::temp_directory_path() / "velmora_render";
  std::filesystem::create_directories(dir);
  return dir;
}

// Renders the view to `<name>.png` and reads the file back.
RenderSurface shoot(const View& view, const std::string& name, double scale = 2) {
  Renderer renderer(scale);
  const std::string path = (out_dir() / (name + ".png")).string();
  std::string error;
  EXPECT_TRUE(renderer.writePng(view, path, &error)) << error;
  auto back = RenderSurface::load_png(path, &error);
  EXPECT_TRUE(back.has_value()) << error;
  return back ? std::move(*back) : RenderSurface(1, 1);
}

std::shared_ptr<View> box(const Rect& frame, const Color& color) {
  auto v = make<View>(frame);
  v->setBackgroundColor(color);
  return v;
}

// Pixel at a point given in points (the centre of the device pixel under it).
RenderPixel at(const RenderSurface& s, double x, double y, double scale = 2) {
  return s.pixel(static_cast<int>(std::floor(x * scale)), static_cast<int>(std::floor(y * scale)));
}

::testing::AssertionResult is(const RenderPixel& p, uint32_t rgb, int alpha = 255, int tol = 4) {
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  if (std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol &&
      std::abs(p.a - alpha) <= tol) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "pixel (" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

TEST(Renderer, WindowAtScaleTwoIsAFullSizePictureOfItsBackground) {
  Window window(Screen::classic375(2));
  window.setBackgroundColor(Color::rgb(0x161936));
  RenderSurface s = shoot(window, "window");
  EXPECT_EQ(s.width(), 750);
  EXPECT_EQ(s.height(), 1334);
  EXPECT_TRUE(is(s.pixel(0, 0), 0x161936));
  EXPECT_TRUE(is(s.pixel(749, 1333), 0x161936));

  Renderer three(3);
  RenderSurface big(1125, 2001);
  three.renderInto(big, window.layer());
  EXPECT_TRUE(is(big.pixel(1124, 2000), 0x161936));
}

TEST(Renderer, SubviewsDrawInOrderAtTheirFrames) {
  auto root = box({0, 0, 100, 100}, Color::white());
  root->addSubview(box({10, 10, 50, 50}, Color::red()));
  root->addSubview(box({40, 40, 50, 50}, Color::blue()));
  RenderSurface s = shoot(*root, "order");
  EXPECT_TRUE(is(at(s, 5, 5), 0xffffff));
  EXPECT_TRUE(is(at(s, 20, 20), 0xff0000));
  EXPECT_TRUE(is(at(s, 50, 50), 0x0000ff));  // the later subview is on top
  EXPECT_TRUE(is(at(s, 95, 95), 0xffffff));
}

TEST(Renderer, HiddenAndTransparentViewsAreSkippedWithTheirSubtrees) {
  auto root = box({0, 0, 100, 40}, Color::white());
  auto hidden = box({0, 0, 50, 40}, Color::red());
  hidden->addSubview(box({0, 0, 10, 10}, Color::green()));
  hidden->setHidden(true);
  auto clear = box({50, 0, 50, 40}, Color::red());
  clear->setAlpha(0);
  root->addSubview(hidden);
  root->addSubview(clear);
  RenderSurface s = shoot(*root, "hidden");
  EXPECT_TRUE(is(at(s, 5, 5), 0xffffff));
  EXPECT_TRUE(is(at(s, 25, 20), 0xffffff));
  EXPECT_TRUE(is(at(s, 75, 20), 0xffffff));
}

TEST(Renderer, AlphaFadesAViewAndItsChildrenAsOneGroup) {
  auto root = box({0, 0, 100, 40}, Color::white());
  auto faded = make<View>(Rect{0, 0, 100, 40});
  faded->setAlpha(0.5);
  faded->addSubview(box({0, 0, 60, 40}, Color::black()));
  faded->addSubview(box({40, 0, 60, 40}, Color::black()));
  root->addSubview(faded);
  RenderSurface s = shoot(*root, "alpha");
  // Where the two children overlap the grey is the same as elsewhere.
  EXPECT_TRUE(is(at(s, 20, 20), 0x808080, 255, 3));
  EXPECT_TRUE(is(at(s, 50, 20), 0x808080, 255, 3));
  EXPECT_TRUE(is(at(s, 80, 20), 0x808080, 255, 3));
}

TEST(Renderer, GradientLayerRunsFromStartToEndColour) {
  auto gradient = std::make_shared<GradientLayer>();
  gradient->setColors({Color::red(), Color::blue()});
  gradient->setStartPoint({0, 0.5});
  gradient->setEndPoint({1, 0.5});
  auto root = make<View>(Rect{0, 0, 200, 20}, gradient);
  RenderSurface s = shoot(*root, "gradient");
  EXPECT_TRUE(is(s.pixel(0, 20), 0xff0000, 255, 4));
  EXPECT_TRUE(is(s.pixel(200, 20), 0x800080, 255, 4));
  EXPECT_TRUE(is(s.pixel(399, 20), 0x0000ff, 255, 4));

  // Locations move the middle colour.
  auto three = std::make_shared<GradientLayer>();
  three->setColors({Color::red(), Color::green(), Color::blue()});
  three->setLocations({0, 0.25, 1});
  three->setStartPoint({0, 0.5});
  three->setEndPoint({1, 0.5});
  auto other = make<View>(Rect{0, 0, 200, 20}, three);
  RenderSurface t = shoot(*other, "gradient_locations");
  EXPECT_TRUE(is(t.pixel(100, 20), 0x00ff00, 255, 6));
}

TEST(Renderer, CornerRadiusRoundsOnlyTheMaskedCorners) {
  auto root = box({0, 0, 100, 100}, Color::white());
  auto card = box({10, 10, 80, 80}, Color::red());
  card->layer().setCornerRadius(20);
  card->layer().setMaskedCorners(kCornerTopLeft | kCornerTopRight);
  root->addSubview(card);
  RenderSurface s = shoot(*root, "corners");
  EXPECT_TRUE(is(at(s, 11, 11), 0xffffff));  // outside the rounded top-left corner
  EXPECT_TRUE(is(at(s, 88.5, 11), 0xffffff));
  EXPECT_TRUE(is(at(s, 20, 20), 0xff0000));    // inside the arc
  EXPECT_TRUE(is(at(s, 11, 88.5), 0xff0000));  // square bottom corners
  EXPECT_TRUE(is(at(s, 88.5, 88.5), 0xff0000));

  // On a transparent picture the outside of a corner stays transparent.
  auto alone = box({0, 0, 80, 80}, Color::red());
  alone->layer().setCornerRadius(20);
  RenderSurface t = shoot(*alone, "corner_alone");
  EXPECT_EQ(at(t, 1, 1).a, 0);
  EXPECT_TRUE(is(at(t, 40, 40), 0xff0000));
}

TEST(Renderer, BorderIsDrawnInsideTheBoundsAboveSubviews) {
  auto root = box({0, 0, 100, 100}, Color::white());
  auto framed = box({10, 10, 80, 80}, Color::white());
  framed->layer().setBorderWidth(4);
  framed->layer().setBorderColor(Color::blue());
  framed->addSubview(box({0, 0, 80, 20}, Color::red()));
  root->addSubview(framed);
  RenderSurface s = shoot(*root, "border");
  EXPECT_TRUE(is(at(s, 9, 50), 0xffffff));     // just outside
  EXPECT_TRUE(is(at(s, 10.5, 50), 0x0000ff));  // on the border
  EXPECT_TRUE(is(at(s, 13, 50), 0x0000ff));
  EXPECT_TRUE(is(at(s, 15, 50), 0xffffff));  // inside
  EXPECT_TRUE(is(at(s, 50, 11), 0x0000ff));  // the border covers the red subview
  EXPECT_TRUE(is(at(s, 50, 20), 0xff0000));
}

TEST(Renderer, RotationTurnsAViewAboutItsAnchorPoint) {
  auto root = box({0, 0, 100, 100}, Color::white());
  auto bar = box({10, 45, 80, 10}, Color::red());  // horizontal bar through the centre
  bar->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
  root->addSubview(bar);
  RenderSurface s = shoot(*root, "rotated");
  EXPECT_TRUE(is(at(s, 50, 15), 0xff0000));  // now vertical
  EXPECT_TRUE(is(at(s, 50, 85), 0xff0000));
  EXPECT_TRUE(is(at(s, 15, 50), 0xffffff));  // where it was
  EXPECT_TRUE(is(at(s, 85, 50), 0xffffff));

  // About the top-left corner instead: the bar swings down from (10, 45).
  auto corner_root = box({0, 0, 100, 100}, Color::white());
  auto swing = make<View>(Rect{0, 0, 80, 10});
  swing->setBackgroundColor(Color::blue());
  swing->setAnchorPoint({0, 0});
  swing->setCenter({10, 45});
  swing->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
  corner_root->addSubview(swing);
  RenderSurface t = shoot(*corner_root, "rotated_anchor");
  EXPECT_TRUE(is(at(t, 5, 80), 0x0000ff));   // below and left of the anchor
  EXPECT_TRUE(is(at(t, 15, 50), 0xffffff));  // right of it
}

TEST(Renderer, ClippingKeepsChildrenInsideTheRoundedBounds) {
  auto root = box({0, 0, 160, 120}, Color::white());
  auto clipper = box({10, 10, 100, 100}, Color::green());
  clipper->layer().setCornerRadius(30);
  clipper->setClipsToBounds(true);
  clipper->addSubview(box({-10, -10, 120, 60}, Color::red()));  // sticks out on three sides
  root->addSubview(clipper);
  auto loose = box({120, 0, 10, 10}, Color::green());
  loose->addSubview(box({5, 5, 20, 20}, Color::blue()));  // not clipped
  root->addSubview(loose);
  RenderSurface s = shoot(*root, "clipped");
  EXPECT_TRUE(is(at(s, 60, 5), 0xffffff));   // above the clipper: cut off
  EXPECT_TRUE(is(at(s, 12, 12), 0xffffff));  // the rounded corner cuts the child too
  EXPECT_TRUE(is(at(s, 60, 30), 0xff0000));  // inside
  EXPECT_TRUE(is(at(s, 60, 80), 0x00ff00));
  EXPECT_TRUE(is(at(s, 140, 20), 0x0000ff));  // the loose child draws past its parent
}

TEST(Renderer, BoundsOriginScrollsTheContent) {
  auto root = box({0, 0, 100, 100}, Color::white());
  auto scroller = make<View>(Rect{0, 0, 100, 100});
  scroller->addSubview(box({0, 50, 100, 50}, Color::red()));
  scroller->setBounds({0, 40, 100, 100});
  root->addSubview(scroller);
  RenderSurface s = shoot(*root, "scrolled");
  EXPECT_TRUE(is(at(s, 50, 5), 0xffffff));
  EXPECT_TRUE(is(at(s, 50, 15), 0xff0000));
}

TEST(Renderer, ShadowFallsByItsOffsetAndFadesByItsRadius) {
  auto root = box({0, 0, 120, 120}, Color::white());
  auto card = box({20, 20, 60, 60}, Color::white());
  card->layer().setCornerRadius(10);
  card->layer().setShadowColor(Color::black());
  card->layer().setShadowOpacity(0.5);
  card->layer().setShadowOffset({0, 10});
  card->layer().setShadowRadius(4);
  root->addSubview(card);
  RenderSurface s = shoot(*root, "shadow");
  EXPECT_TRUE(is(at(s, 50, 50), 0xffffff));  // the card itself
  RenderPixel below = at(s, 50, 85);         // in the shadow band under the card
  EXPECT_LT(below.r, 200);
  EXPECT_GT(below.r, 100);
  EXPECT_TRUE(is(at(s, 50, 110), 0xffffff));  // past the blur
  EXPECT_TRUE(is(at(s, 50, 12), 0xffffff));   // above: the offset moved it down

  // A shadow path shapes the shadow without any content.
  auto path_root = box({0, 0, 120, 120}, Color::white());
  auto ghost = make<View>(Rect{20, 20, 60, 60});
  ghost->layer().setShadowOpacity(1);
  ghost->layer().setShadowOffset({0, 0});
  ghost->layer().setShadowRadius(0);
  ghost->layer().setShadowPath(Path::rect({0, 0, 30, 60}));
  path_root->addSubview(ghost);
  RenderSurface t = shoot(*path_root, "shadow_path");
  EXPECT_TRUE(is(at(t, 30, 50), 0x000000));
  EXPECT_TRUE(is(at(t, 70, 50), 0xffffff));
}

TEST(Renderer, ShapeLayerFillsByItsRuleAndStrokes) {
  auto ring = [](FillRule rule) {
    auto shape = std::make_shared<ShapeLayer>();
    Path p = Path::rect({0, 0, 100, 100});
    p.addRect({30, 30, 40, 40});
    shape->setPath(p);
    shape->setFillColor(Color::red());
    shape->setFillRule(rule);
    shape->setStrokeColor(Color::blue());
    shape->setLineWidth(4);
    auto root = box({0, 0, 100, 100}, Color::white());
    auto v = make<View>(Rect{0, 0, 100, 100}, shape);
    root->addSubview(v);
    return root;
  };
  RenderSurface even = shoot(*ring(FillRule::EvenOdd), "shape_evenodd");
  RenderSurface nonzero = shoot(*ring(FillRule::NonZero), "shape_nonzero");
  EXPECT_TRUE(is(at(even, 50, 50), 0xffffff));  // the hole
  EXPECT_TRUE(is(at(even, 15, 50), 0xff0000));
  EXPECT_TRUE(is(at(nonzero, 50, 50), 0xff0000));
  EXPECT_TRUE(is(at(even, 30, 50), 0x0000ff));  // stroke on the inner edge
  EXPECT_TRUE(is(at(even, 1, 50), 0x0000ff));

  // strokeEnd 0.5 strokes half of a line.
  auto half = std::make_shared<ShapeLayer>();
  half->setPath(Path().moveTo({0, 10}).lineTo({100, 10}));
  half->setFillColor(Color::clear());
  half->setStrokeColor(Color::black());
  half->setLineWidth(6);
  half->setStrokeEnd(0.5);
  auto root = box({0, 0, 100, 20}, Color::white());
  root->addSubview(make<View>(Rect{0, 0, 100, 20}, half));
  RenderSurface h = shoot(*root, "shape_half");
  EXPECT_TRUE(is(at(h, 25, 10), 0x000000));
  EXPECT_TRUE(is(at(h, 75, 10), 0xffffff));
}

TEST(Renderer, MaskLayerKeepsOnlyWhereItIsOpaque) {
  auto root = box({0, 0, 100, 50}, Color::white());
  auto masked = box({0, 0, 100, 50}, Color::red());
  auto mask = std::make_shared<Layer>();
  mask->setFrame({0, 0, 50, 50});
  mask->setBackgroundColor(Color::black());
  masked->layer().setMask(mask);
  root->addSubview(masked);
  RenderSurface s = shoot(*root, "mask");
  EXPECT_TRUE(is(at(s, 25, 25), 0xff0000));
  EXPECT_TRUE(is(at(s, 75, 25), 0xffffff));
}

TEST(Renderer, RenderIntoClearsTheReusedSurface) {
  auto root = box({0, 0, 10, 10}, Color::red());
  Renderer renderer(1);
  RenderSurface surface(20, 20);
  renderer.renderInto(surface, root->layer(), Color::white());
  EXPECT_TRUE(is(surface.pixel(5, 5), 0xff0000));
  EXPECT_TRUE(is(surface.pixel(15, 15), 0xffffff));
  root->setHidden(true);
  renderer.renderInto(surface, root->layer());
  EXPECT_EQ(surface.pixel(5, 5).a, 0);
}

}  // namespace
}  // namespace ui
