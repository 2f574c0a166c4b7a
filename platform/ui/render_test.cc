// The renderer draws what the model holds: every check reads pixels back from a PNG file that
// the renderer wrote, at the screen's scale.
#include "platform/ui/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "platform/base/container.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/layer.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/text_measure.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace ui {
namespace {

// This process's own folder: other test processes (of this build and of others) draw pictures
// of the same names at the same time, and one of theirs read back here fails the check.
const std::filesystem::path& out_dir() {
  // Created on the first call and kept until the process exits, so the tests of one process share
  // it. Writing a name again replaces the earlier picture.
  static const base::TempDir dir;
  return dir.path();
}

// Renders the view to `<name>.png` and reads the file back.
RenderSurface shoot(const View& view, const std::string& name, double scale = 2) {
  Renderer renderer(scale);
  const std::string path = (out_dir() / (name + ".png")).string();
  std::string error;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
  // return a surface.
  EXPECT_TRUE(renderer.writePng(view, path, &error)) << error;
  auto back = RenderSurface::load_png(path, &error);
  EXPECT_TRUE(back.has_value()) << error;
  // After a failed load the test is already marked as failed. The 1 × 1 surface lets the caller's
  // pixel reads go on, returning transparent black, instead of dereferencing an empty optional.
  return back ? std::move(*back) : RenderSurface(1, 1);
}

// The frame is in the parent's space. A box used as the root of a picture gives the picture its
// size.
std::shared_ptr<View> box(const Rect& frame, const Color& color) {
  auto v = make<View>(frame);
  v->setBackgroundColor(color);
  return v;
}

// Pixel at a point given in points (the centre of the device pixel under it).
RenderPixel at(const RenderSurface& s, double x, double y, double scale = 2) {
  // Point 88.5 at scale 2 is device pixel 177. Taking the floor before the cast keeps -0.2 at
  // pixel -1, which reads as transparent, where a plain cast would give pixel 0.
  return s.pixel(static_cast<int>(std::floor(x * scale)), static_cast<int>(std::floor(y * scale)));
}

::testing::AssertionResult is(const RenderPixel& p, uint32_t rgb, int alpha = 255, int tol = 4) {
  // The channels are compared one by one, each within `tol`, and alpha counts as well: a
  // transparent pixel never passes for opaque black. The result carries the pixel's values, so a
  // failed EXPECT_TRUE prints them.
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  if (std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol &&
      std::abs(p.a - alpha) <= tol) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "pixel (" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

// The screen is 375 × 667 points, so scale 2 gives 750 × 1334 pixels and scale 3 gives 1125 ×
// 2001. Probing the last pixel shows that the background reaches the final row and column.
TEST(Renderer, WindowAtScaleTwoIsAFullSizePictureOfItsBackground) {
  Window window(Screen::classic375(2));
  window.setBackgroundColor(Color::rgb(0x161936));
  RenderSurface s = shoot(window, "window");
  EXPECT_EQ(s.width(), 750);
  EXPECT_EQ(s.height(), 1334);
  EXPECT_TRUE(is(s.pixel(0, 0), 0x161936));
  EXPECT_TRUE(is(s.pixel(749, 1333), 0x161936));

  Renderer three(3);
  // renderInto draws on the caller's surface, so its size has to be worked out here from points
  // and scale.
  RenderSurface big(1125, 2001);
  three.renderInto(big, window.layer());
  EXPECT_TRUE(is(big.pixel(1124, 2000), 0x161936));
}

// The red box covers 10 to 60 and the blue one 40 to 90 on both axes, so (50, 50) lies in both and
// shows which was drawn last.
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
  // The probe at (5, 5) falls on this green child. It would show if hiding skipped the parent's
  // own background but still drew the subviews.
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
  // Start and end are fractions of the layer's size, so these two run the gradient from the left
  // edge to the right along the middle.
  gradient->setStartPoint({0, 0.5});
  gradient->setEndPoint({1, 0.5});
  // The gradient is passed in as the view's own layer, not added as a sublayer.
  auto root = make<View>(Rect{0, 0, 200, 20}, gradient);
  RenderSurface s = shoot(*root, "gradient");
  EXPECT_TRUE(is(s.pixel(0, 20), 0xff0000, 255, 4));
  // The picture is 400 pixels wide, so pixel 200 is halfway and holds half of each colour: 0x80
  // red and 0x80 blue.
  EXPECT_TRUE(is(s.pixel(200, 20), 0x800080, 255, 4));
  EXPECT_TRUE(is(s.pixel(399, 20), 0x0000ff, 255, 4));

  // Locations move the middle colour.
  auto three = std::make_shared<GradientLayer>();
  three->setColors({Color::red(), Color::green(), Color::blue()});
  // One location for each colour, in the same order. Green at 0.25 of 400 pixels peaks at pixel
  // 100, where the probe below looks. Evenly spread colours would put it at 200.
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
  // The top-left arc has its centre at (30, 30) and radius 20. The probe at (11, 11) is about 26.9
  // from that centre, so outside the arc, while (20, 20) is about 14.1 away and inside. The same
  // inset at the bottom corners must be red, as those stay square.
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
  // Nothing lies behind this view, so the cut corner must have zero alpha, not merely look white.
  EXPECT_EQ(at(t, 1, 1).a, 0);
  EXPECT_TRUE(is(at(t, 40, 40), 0xff0000));
}

// The border takes the points from 10 to 14 on the left side, so 10.5 and 13 are blue, 9 is
// outside and 15 is back to the fill. The red subview starts at the same top edge: the border
// hides it at y = 11, and it shows at y = 20.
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
  // The anchor is the view's middle by default, here (50, 50). A quarter turn makes the 80 × 10
  // bar cover x from 45 to 55 and y from 10 to 90.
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
  // The centre places the anchor point, so with the anchor at (0, 0) this is where the bar's
  // top-left corner goes. A quarter turn sends the bar's length downwards and its thickness to the
  // left: it covers x from 0 to 10 and y from 45 on, past the picture's bottom edge.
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
  // In the root's space this child runs from (0, 0) to (120, 60), while the clipper runs from (10,
  // 10) to (110, 110).
  clipper->addSubview(box({-10, -10, 120, 60}, Color::red()));  // sticks out on three sides
  root->addSubview(clipper);
  auto loose = box({120, 0, 10, 10}, Color::green());
  // Placed from (125, 5) to (145, 25) in the root's space, so the probe at (140, 20) is past the
  // parent, which ends at (130, 10).
  loose->addSubview(box({5, 5, 20, 20}, Color::blue()));  // not clipped
  root->addSubview(loose);
  RenderSurface s = shoot(*root, "clipped");
  EXPECT_TRUE(is(at(s, 60, 5), 0xffffff));   // above the clipper: cut off
  // The arc's centre is (40, 40) with radius 30, and (12, 12) is about 39.6 away. A clip to the
  // plain rectangle would leave red here.
  EXPECT_TRUE(is(at(s, 12, 12), 0xffffff));  // the rounded corner cuts the child too
  EXPECT_TRUE(is(at(s, 60, 30), 0xff0000));  // inside
  EXPECT_TRUE(is(at(s, 60, 80), 0x00ff00));
  EXPECT_TRUE(is(at(s, 140, 20), 0x0000ff));  // the loose child draws past its parent
}

TEST(Renderer, BoundsOriginScrollsTheContent) {
  auto root = box({0, 0, 100, 100}, Color::white());
  auto scroller = make<View>(Rect{0, 0, 100, 100});
  scroller->addSubview(box({0, 50, 100, 50}, Color::red()));
  // With the bounds starting at y = 40, the child at y = 50 appears at 10 in the picture.
  // Unscrolled, (50, 15) would still be white.
  scroller->setBounds({0, 40, 100, 100});
  root->addSubview(scroller);
  RenderSurface s = shoot(*root, "scrolled");
  EXPECT_TRUE(is(at(s, 50, 5), 0xffffff));
  EXPECT_TRUE(is(at(s, 50, 15), 0xff0000));
}

// The card covers y from 20 to 80 and its shadow, moved by 10, from 30 to 90. At y = 85
// half-opaque black over white gives about 128, a little lighter near the blurred edge, hence a
// range and not an exact value. The probes at 110 and 12 are 20 and 18 points outside the shadow's
// shape, beyond a blur of radius 4.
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
  // This view has no background, so there is nothing to cast a shadow except the path set below.
  auto ghost = make<View>(Rect{20, 20, 60, 60});
  ghost->layer().setShadowOpacity(1);
  ghost->layer().setShadowOffset({0, 0});
  ghost->layer().setShadowRadius(0);
  // The path is in the layer's own space: it covers x from 20 to 50 in the picture. The probe at x
  // = 70 is inside the view's frame but outside the path, and a zero radius leaves the edge sharp.
  ghost->layer().setShadowPath(Path::rect({0, 0, 30, 60}));
  path_root->addSubview(ghost);
  RenderSurface t = shoot(*path_root, "shadow_path");
  EXPECT_TRUE(is(at(t, 30, 50), 0x000000));
  EXPECT_TRUE(is(at(t, 70, 50), 0xffffff));
}

// A card's content shadow drawn the cheap ways (its background's path for an opaque card that
// holds everything well inside, a group cut to the card's extent otherwise) is the very picture
// the canvas draws from a group of the whole surface blurred for its shadow.
TEST(Renderer, ContentShadowIsThePictureOfTheWholeGroupShadow) {
  // The fields vary what can decide how the shadow is drawn: the card's opacity, how near the
  // child comes to the edge, the view's alpha, and how the offset lands on device pixels.
  struct Case {
    const char* name;
    Color card;
    Rect child;  // in the card's space
    double opacity;
    Size offset;
    double scale;
  };
  // The first case is the plain one and the others depart from it. An offset of 8.25 points at
  // scale 2 is 16.5 device pixels, so that shadow cannot be a whole-pixel shift.
  const Case cases[] = {
      {"opaque card, child well inside", Color::rgb(0x23264a), {20, 20, 60, 30}, 1, {0, 8}, 2},
      {"opaque card at scale three", Color::rgb(0x23264a), {20, 20, 60, 30}, 1, {0, 8}, 3},
      {"opaque card, child on its edge", Color::rgb(0x23264a), {0, 40, 60, 30}, 1, {0, 8}, 2},
      {"translucent card", Color::rgb(0x23264a, 0.7), {20, 20, 60, 30}, 1, {3, 8}, 2},
      {"faded card", Color::rgb(0x23264a), {20, 20, 60, 30}, 0.6, {0, 8}, 2},
      {"half-pixel offset", Color::rgb(0x23264a), {20, 20, 60, 30}, 1, {0, 8.25}, 2},
  };
  const Rect card_frame{30, 40, 140, 100};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = box({0, 0, 220, 200}, Color::white());
    auto card = box(card_frame, c.card);
    card->layer().setCornerRadius(20);
    card->layer().setShadowColor(Color::black());
    card->layer().setShadowOpacity(0.45);
    card->layer().setShadowOffset(c.offset);
    card->layer().setShadowRadius(12);
    // Fades the card, its child and the shadow together; the expected picture passes the same
    // value as the last argument of end_group_with_shadow.
    card->setAlpha(c.opacity);
    card->addSubview(box(c.child, Color::rgb(0xff5c8a)));
    root->addSubview(card);
    Renderer renderer(c.scale);
    RenderSurface drawn = renderer.renderView(*root);

    // Takes its size from the drawn picture, so that the two can be compared pixel by pixel.
    RenderSurface expected(drawn.width(), drawn.height());
    {
      RenderCanvas canvas(expected, c.scale);
      canvas.fill({0, 0, 220, 200}, {}, Color::white().resolved());
      // Opened after the white background is filled. Inside the group, the background would cast a
      // shadow too.
      canvas.begin_group();
      canvas.save();
      // Moves to the card's own space, because the card's rectangle and the child's are both given
      // in it. The card is filled before the child, the order in which a view and its subviews are
      // drawn.
      canvas.translate(card_frame.x(), card_frame.y());
      canvas.fill({0, 0, card_frame.width(), card_frame.height()}, CornerRadii{20, 20, 20, 20},
                  c.card.resolved());
      canvas.fill(c.child, {}, Color::rgb(0xff5c8a).resolved());
      canvas.restore();
      canvas.end_group_with_shadow(Color::black().resolved(), 0.45, c.offset.width, c.offset.height,
                                   12, c.opacity);
    }
    ASSERT_EQ(drawn.stride(), expected.stride());
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        const RenderPixel a = drawn.pixel(x, y), b = expected.pixel(x, y);
        // Exact equality with no tolerance: even a rounding difference of 1 in a single channel
        // counts.
        if (a == b) continue;
        // Prints the first four differences and just counts the rest. At scale 2 the picture has
        // 440 × 400 = 176,000 pixels, and a shifted shadow could otherwise flood the log.
        if (differing++ < 4) {
          ADD_FAILURE() << "(" << x << "," << y << ") drawn " << int(a.r) << "," << int(a.g) << ","
                        << int(a.b) << "," << int(a.a) << " expected " << int(b.r) << ","
                        << int(b.g) << "," << int(b.b) << "," << int(b.a);
        }
      }
    }
    EXPECT_EQ(differing, 0);
    // The shadow is there: under the card's bottom edge, past the content.
    EXPECT_LT(at(drawn, 100, card_frame.maxY() + 6, c.scale).r, 235);
  }
}

TEST(Renderer, ShapeLayerFillsByItsRuleAndStrokes) {
  // Builds the same picture for each rule, so any difference between the two comes from the rule
  // alone. It returns the root, which keeps the shape's view alive.
  auto ring = [](FillRule rule) {
    auto shape = std::make_shared<ShapeLayer>();
    Path p = Path::rect({0, 0, 100, 100});
    // The middle lies inside both rectangles. Even-odd counts two crossings, an even number, and
    // leaves a hole. With both outlines wound the same way the non-zero rule counts a winding of
    // two and fills it.
    p.addRect({30, 30, 40, 40});
    shape->setPath(p);
    shape->setFillColor(Color::red());
    shape->setFillRule(rule);
    shape->setStrokeColor(Color::blue());
    // The stroke is centred on the path, so around the inner edge at x = 30 it covers 28 to 32,
    // and on the outer edge the inner half, 0 to 2, is visible.
    shape->setLineWidth(4);
    auto root = box({0, 0, 100, 100}, Color::white());
    auto v = make<View>(Rect{0, 0, 100, 100}, shape);
    root->addSubview(v);
    return root;
  };
  // The temporary pointer lives until the end of the full expression, so the view is still there
  // while shoot draws it.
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
  // Half of the 100-point line is stroked, from x = 0 to 50, so 25 is black and 75 is untouched.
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
  // The mask's opacity matters and not its colour: the masked view stays red under a black mask.
  // Its frame covers the left half, and the right half has no mask content and vanishes.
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
  // At scale 1 the 10 × 10 view fills a quarter of the surface. The third argument is the colour
  // laid down first, which shows at (15, 15).
  renderer.renderInto(surface, root->layer(), Color::white());
  EXPECT_TRUE(is(surface.pixel(5, 5), 0xff0000));
  EXPECT_TRUE(is(surface.pixel(15, 15), 0xffffff));
  // With the view hidden and no background given, nothing is drawn, so the red of the previous
  // call would still be at (5, 5) if the surface were not cleared first.
  root->setHidden(true);
  renderer.renderInto(surface, root->layer());
  EXPECT_EQ(surface.pixel(5, 5).a, 0);
}

// The box (in points) holding every pixel that differs from the background `rgb`.
struct Ink {
  // The box starts inverted, so the first differing pixel sets all four sides. Without such a
  // pixel the sides keep these starting values, which is why callers check `any` before reading
  // them.
  bool any = false;
  double min_x = 1e9, min_y = 1e9, max_x = -1, max_y = -1;
};
// Scans the device pixels of `area`, which is given in points, and reports in points, in steps of
// 1 / scale. Keep the area inside the picture: pixel() returns transparent black beyond it, and
// that differs from an opaque background and would count as ink.
Ink ink(const RenderSurface& s, uint32_t background, const Rect& area, double scale = 2) {
  Ink out;
  for (int y = static_cast<int>(area.minY() * scale); y < area.maxY() * scale; ++y) {
    for (int x = static_cast<int>(area.minX() * scale); x < area.maxX() * scale; ++x) {
      // The wide tolerance ignores the faintest edges of antialiased glyphs, which would otherwise
      // widen the box.
      if (is(s.pixel(x, y), background, 255, 24)) continue;
      out.any = true;
      out.min_x = std::min(out.min_x, x / scale), out.max_x = std::max(out.max_x, x / scale);
      out.min_y = std::min(out.min_y, y / scale), out.max_y = std::max(out.max_y, y / scale);
    }
  }
  return out;
}

// An opaque picture of one colour, `w` × `h` pixels. With a scale of 1 that is its size in points
// too.
std::shared_ptr<Image> solid(int w, int h, uint32_t rgb, double scale = 1) {
  Bitmap b;
  b.width = w;
  b.height = h;
  for (int i = 0; i < w * h; ++i) {
    // Four bytes for each pixel in the order red, green, blue, alpha. The casts keep the low byte:
    // 0xff8800 gives 255, 136, 0, 255.
    b.rgba.insert(b.rgba.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255});
  }
  return Image::fromBitmap(std::move(b), scale);
}

// GoogleTest builds a new fixture for each test, so the Pango measurer is created before the body
// runs and lives until it ends. Tests that draw text use this fixture; those that draw just shapes
// and images do not.
class RendererText : public ::testing::Test {
  ScopedTextMeasurer pango_{std::make_shared<PangoTextMeasurer>()};
};

TEST_F(RendererText, LabelDrawsItsTextInItsTextRectAndNothingBesideIt) {
  auto root = box({0, 0, 300, 60}, Color::white());
  auto label = make<Label>(Rect{10, 10, 280, 40});
  label->setText("Hello Velmora");
  label->setTextColor(Color::red());
  label->setFont(Font::system(20));
  root->addSubview(label);
  // Measured with the label's own font and text, so the areas below follow the fonts installed on
  // the machine instead of fixed widths.
  const double text_width = textMeasurer().measureLine("Hello Velmora", Font::system(20)).width;
  RenderSurface s = shoot(*root, "label");
  Ink in_text = ink(s, 0xffffff, {10, 10, text_width, 40});
  ASSERT_TRUE(in_text.any);
  EXPECT_LT(in_text.min_x, 14);
  // Starts 2 points past the measured end of the text, which leaves room for glyph edges that
  // reach slightly over it.
  EXPECT_FALSE(ink(s, 0xffffff, {12 + text_width, 0, 300 - 12 - text_width, 60}).any);
  EXPECT_FALSE(ink(s, 0xffffff, {0, 0, 300, 10}).any);
  // The ink is red.
  int reddest = 255;
  // Device row 60 is y = 30, the vertical middle of the label. Green is 255 on white and near 0 in
  // full red ink, so the smallest value finds a glyph's solid part and not its blended edges.
  for (int x = 20; x < 2 * (10 + text_width); ++x)
    reddest = std::min<int>(reddest, s.pixel(x, 60).g);
  EXPECT_LT(reddest, 60);
}

TEST_F(RendererText, LabelAlignmentPlacesTheLine) {
  struct Case {
    TextAlignment align;
    double min_left, max_left;
  } cases[] = {
      {TextAlignment::Left, 0, 3},
      {TextAlignment::Center, 60, 90},
      {TextAlignment::Right, 130, 175},
  };
  for (const Case& c : cases) {
    auto root = box({0, 0, 200, 30}, Color::white());
    auto label = make<Label>(Rect{0, 0, 200, 30});
    label->setText("Hi there");
    label->setTextAlignment(c.align);
    root->addSubview(label);
    // The name is reused for each alignment, which works because shoot reads the file back before
    // the next round writes it.
    Ink i = ink(shoot(*root, "label_align"), 0xffffff, {0, 0, 200, 30});
    ASSERT_TRUE(i.any);
    EXPECT_GE(i.min_x, c.min_left) << static_cast<int>(c.align);
    EXPECT_LE(i.min_x, c.max_left) << static_cast<int>(c.align);
  }
}

TEST_F(RendererText, LabelLinesWrapTruncateAndStayInsideTheBounds) {
  const std::string text =
      "A long line of words that will never fit into the narrow label it was given";
  auto root = box({0, 0, 200, 200}, Color::white());
  auto one = make<Label>(Rect{0, 0, 120, 30});
  one->setText(text);  // one line, truncated at the tail
  auto many = make<Label>(Rect{0, 40, 120, 160});
  many->setText(text);
  // Zero lifts the limit on the number of lines; the label above keeps the default of one.
  many->setNumberOfLines(0);
  root->addSubview(one);
  root->addSubview(many);
  RenderSurface s = shoot(*root, "label_lines");
  // Looks across the full 200 points although the label ends at 120, so text running past its
  // bounds would be found.
  Ink first = ink(s, 0xffffff, {0, 0, 200, 30});
  ASSERT_TRUE(first.any);
  EXPECT_LE(first.max_x, 120);
  EXPECT_GT(first.max_x, 90);  // filled up to the ellipsis
  Ink wrapped = ink(s, 0xffffff, {0, 40, 200, 160});
  ASSERT_TRUE(wrapped.any);
  EXPECT_LE(wrapped.max_x, 120);
  EXPECT_GT(wrapped.max_y - wrapped.min_y, 60);  // several lines
}

TEST_F(RendererText, LinesThatDoNotFitShowFromTheFirstAndEndAtTheLabelsEnd) {
  // Six short lines in a label three lines high: the picture is that of the first three alone,
  // each whole, and nothing of the fourth.
  const Font font = Font::system(14);
  // The measured height of one line makes the label exactly three lines high, whatever the font's
  // metrics. The words are short enough for 200 points, so the line breaks in the text alone
  // decide the lines.
  const double line = textMeasurer().measureLine("Ag", font).height;
  auto picture = [&](const std::string& text, LineBreakMode mode) {
    auto root = box({0, 0, 200, 3 * line}, Color::white());
    auto label = make<Label>(Rect{0, 0, 200, 3 * line});
    label->setFont(font);
    label->setNumberOfLines(0);
    label->setLineBreakMode(mode);
    label->setText(text);
    root->addSubview(label);
    // Compared straight from memory, with no file in between. The surface holds finished pixels,
    // so it outlives the views that are released here.
    return Renderer(2).renderView(*root);
  };
  for (LineBreakMode mode : {LineBreakMode::WordWrap, LineBreakMode::CharWrap}) {
    const RenderSurface cut = picture("One\nTwo\nThree\nFour\nFive\nSix", mode);
    const RenderSurface fits = picture("One\nTwo\nThree", mode);
    // The loops below use the size of `cut` for both pictures, so a mismatch has to stop the test
    // first.
    ASSERT_EQ(cut.width(), fits.width());
    ASSERT_EQ(cut.height(), fits.height());
    int differing = 0;
    for (int y = 0; y < cut.height(); ++y)
      for (int x = 0; x < cut.width(); ++x)
        differing += cut.pixel(x, y) == fits.pixel(x, y) ? 0 : 1;
    EXPECT_EQ(differing, 0) << static_cast<int>(mode);
    // The first line stands at the label's top.
    Ink top = ink(cut, 0xffffff, {0, 0, 200, line});
    ASSERT_TRUE(top.any);
    // Ink in the upper half of the first line shows that the text starts at the top, not partway
    // through a block pushed upwards.
    EXPECT_LT(top.min_y, line / 2);
  }
}

TEST(Renderer, ImageViewContentModesPlaceTheImage) {
  auto wide = solid(200, 100, 0xff0000);
  // The image is 200 × 100 and the view 100 × 100. Aspect fit halves it to 100 × 50 at y from 25
  // to 75, which is why 74 is red and 76 white. Aspect fill and centre both keep full size and
  // cover x from -50 to 150; clipping cuts the first at 100, while the second still shows at -40.
  struct Case {
    ContentMode mode;
    bool clips;
    Point red, white;
  } cases[] = {
      {ContentMode::ScaleAspectFit, false, {50, 50}, {50, 20}},  // bars above and below
      {ContentMode::ScaleAspectFit, false, {50, 74}, {50, 76}},
      {ContentMode::ScaleToFill, false, {50, 5}, {50, 105}},
      {ContentMode::ScaleAspectFill, true, {2, 2}, {105, 50}},  // cut at the bounds
      {ContentMode::Center, false, {-40, 50}, {50, 105}},       // overflows unclipped
      {ContentMode::TopLeft, true, {98, 40}, {105, 50}},
  };
  for (const Case& c : cases) {
    auto root = box({-60, 0, 230, 110}, Color::white());
    // Starting the bounds at x = -60 makes room to the left of the image view, so overflow there
    // can be seen. A point x in the cases is found at x + 60 in the picture, so -40 is probed at
    // 20.
    root->setBounds({-60, 0, 230, 110});
    auto view = make<ImageView>(wide);
    view->setFrame({0, 0, 100, 100});
    view->setContentMode(c.mode);
    view->setClipsToBounds(c.clips);
    root->addSubview(view);
    RenderSurface s = shoot(*root, "image_mode");
    EXPECT_TRUE(is(at(s, c.red.x + 60, c.red.y), 0xff0000)) << static_cast<int>(c.mode);
    EXPECT_TRUE(is(at(s, c.white.x + 60, c.white.y), 0xffffff)) << static_cast<int>(c.mode);
  }
}

TEST(Renderer, ResizableImageKeepsItsCapsAndTemplateTakesTheTint) {
  // 3×3 pixels at scale 1: a blue frame around a green middle.
  Bitmap b;
  b.width = b.height = 3;
  for (int i = 0; i < 9; ++i) {
    // Rows are stored one after another, so index 4 of the nine is row 1, column 1, the centre.
    bool middle = i == 4;
    b.rgba.insert(b.rgba.end(), {0, uint8_t(middle ? 255 : 0), uint8_t(middle ? 0 : 255), 255});
  }
  // Each inset keeps one pixel, here one point, at its own size. In the 100 × 40 view the green
  // centre stretches to 98 × 38. Stretching the whole image would make the blue sides about 33
  // points wide, and the probe at x = 3 would be blue.
  auto framed =
      Image::fromBitmap(std::move(b))->resizable({1, 1, 1, 1}, ImageResizingMode::Stretch);
  auto root = box({0, 0, 100, 60}, Color::white());
  auto view = make<ImageView>(framed);
  view->setFrame({0, 0, 100, 40});
  root->addSubview(view);
  // The bitmap is black on purpose: as a template it lends its opacity alone, and the tint
  // supplies the colour the last probe expects.
  auto tinted = make<ImageView>(
      solid(10, 10, 0x000000)->withRenderingMode(ImageRenderingMode::AlwaysTemplate));
  tinted->setFrame({0, 45, 10, 10});
  tinted->setTintColor(Color::rgb(0xff8800));
  root->addSubview(tinted);
  RenderSurface s = shoot(*root, "resizable");
  EXPECT_TRUE(is(at(s, 0.2, 20), 0x0000ff));  // the one-point cap
  EXPECT_TRUE(is(at(s, 99.8, 20), 0x0000ff));
  EXPECT_TRUE(is(at(s, 50, 0.2), 0x0000ff));
  EXPECT_TRUE(is(at(s, 3, 20), 0x00ff00));  // the middle stretched
  EXPECT_TRUE(is(at(s, 50, 20), 0x00ff00));
  EXPECT_TRUE(is(at(s, 5, 50), 0xff8800));
}

TEST(Renderer, ImageOrientationTurnsTheBitmap) {
  // 2×1: red then blue. Turned right (clockwise) red is on top.
  Bitmap b;
  b.width = 2;
  b.height = 1;
  b.rgba = {255, 0, 0, 255, 0, 0, 255, 255};
  auto turned = Image::fromBitmap(std::move(b), 1, ImageOrientation::Right);
  // The quarter turn swaps width and height. The wrong size would make the probes below
  // meaningless, so the test stops here.
  ASSERT_EQ(turned->size(), (Size{1, 2}));
  auto view = make<ImageView>(turned);
  // Scales the 1 × 2 image by 20, so each source pixel covers a 20 × 20 square. The probes at y =
  // 5 and 35 keep away from the seam at 20, where scaling blends the colours.
  view->setFrame({0, 0, 20, 40});
  RenderSurface s = shoot(*view, "orientation");
  EXPECT_TRUE(is(at(s, 10, 5), 0xff0000, 255, 12));
  EXPECT_TRUE(is(at(s, 10, 35), 0x0000ff, 255, 12));
}

TEST_F(RendererText, ButtonShowsItsTitleAndImage) {
  auto root = box({0, 0, 200, 60}, Color::white());
  auto button = make<Button>(Rect{10, 10, 180, 40});
  button->setTitle("Send", kStateNormal);
  button->setTitleColor(Color::black(), kStateNormal);
  button->setImage(solid(20, 20, 0x00aa00), kStateNormal);
  root->addSubview(button);
  // Lays out the button before its subviews' frames are read below.
  root->layoutIfNeeded();
  button->layoutIfNeeded();
  RenderSurface s = shoot(*root, "button");
  // Converts the image's and title's bounds to the root's space, so the probes follow the button's
  // own layout and no position is assumed.
  const Rect image = button->imageView()->convertRectTo(button->imageView()->bounds(), root.get());
  const Rect title =
      button->titleLabel()->convertRectTo(button->titleLabel()->bounds(), root.get());
  // An empty rectangle would have no middle to probe and no area to search for ink.
  ASSERT_GT(image.width(), 0);
  ASSERT_GT(title.width(), 0);
  EXPECT_TRUE(is(at(s, image.midX(), image.midY()), 0x00aa00));
  EXPECT_TRUE(ink(s, 0xffffff, title).any);
  // The button starts at y = 10, so the strip above it must stay white.
  EXPECT_FALSE(ink(s, 0xffffff, {0, 0, 200, 9}).any);
}

}  // namespace
}  // namespace ui
