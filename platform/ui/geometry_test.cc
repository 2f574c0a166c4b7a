/*
 * Checks rectangle and transform arithmetic on its own and then as layers and views use it, with
 * expected values worked out by hand. The layer tests go both ways, from position, bounds, anchor
 * and transform to a frame, and from a frame back to position and bounds. The view tests carry
 * points and rectangles up through scaled or scrolled ancestors and back down. Results that pass
 * through trigonometry or division are compared within 1e-9, the plain ones exactly.
 */
#include "platform/ui/geometry.h"

#include <gtest/gtest.h>

#include <numbers>

#include "platform/ui/layer.h"
#include "platform/ui/view.h"

namespace ui {
namespace {

void ExpectRectNear(const Rect& a, const Rect& b) {
  EXPECT_NEAR(a.x(), b.x(), 1e-9) << a << " vs " << b;
  EXPECT_NEAR(a.y(), b.y(), 1e-9) << a << " vs " << b;
  EXPECT_NEAR(a.width(), b.width(), 1e-9) << a << " vs " << b;
  EXPECT_NEAR(a.height(), b.height(), 1e-9) << a << " vs " << b;
}

// The anchor is a fraction of the bounds that lands on the position, and the transform acts around
// it. For the bottom-right anchor the origin is (100 - 100, 100 - 50) = (0, 50). A quarter turn
// makes 100 x 50 into 50 x 100 around (100, 100), so its origin is (75, 50). An eighth turn of a
// 10-point square reaches half its diagonal, 5√2, each way.
TEST(Layer, FrameFollowsPositionBoundsAnchorAndTransform) {
  constexpr double kPi = std::numbers::pi;
  struct Case {
    const char* name;
    Size size;
    Point position;
    Point anchor;
    AffineTransform transform;
    Rect frame;
  } cases[] = {
      {"centre anchor", {100, 50}, {100, 100}, {0.5, 0.5}, {}, {50, 75, 100, 50}},
      {"top-left anchor", {100, 50}, {100, 100}, {0, 0}, {}, {100, 100, 100, 50}},
      {"bottom-right anchor", {100, 50}, {100, 100}, {1, 1}, {}, {0, 50, 100, 50}},
      {"scaled about the centre",
       {100, 50},
       {100, 100},
       {0.5, 0.5},
       AffineTransform::scale(2, 2),
       {0, 50, 200, 100}},
      {"scaled about the top-left",
       {100, 50},
       {100, 100},
       {0, 0},
       AffineTransform::scale(2, 2),
       {100, 100, 200, 100}},
      {"quarter turn about the centre",
       {100, 50},
       {100, 100},
       {0.5, 0.5},
       AffineTransform::rotation(kPi / 2),
       {75, 50, 50, 100}},
      {"translated",
       {10, 10},
       {5, 5},
       {0.5, 0.5},
       AffineTransform::translation(20, -5),
       {20, -5, 10, 10}},
      {"eighth turn grows the box",
       {10, 10},
       {0, 0},
       {0.5, 0.5},
       AffineTransform::rotation(kPi / 4),
       {-5 * std::sqrt(2.0), -5 * std::sqrt(2.0), 10 * std::sqrt(2.0), 10 * std::sqrt(2.0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layer = std::make_shared<Layer>();
    layer->setBounds({{0, 0}, c.size});
    layer->setAnchorPoint(c.anchor);
    layer->setPosition(c.position);
    layer->setTransform(c.transform);
    ExpectRectNear(layer->frame(), c.frame);
  }
}

TEST(Layer, SettingFrameKeepsAnchorAndMovesPosition) {
  auto layer = std::make_shared<Layer>();
  layer->setAnchorPoint({0, 1});
  layer->setFrame({10, 20, 30, 40});
  // The anchor (0, 1) is the bottom-left corner, so the position is x = 10 and y = 20 + 40 = 60.
  EXPECT_EQ(layer->position(), (Point{10, 60}));
  EXPECT_EQ(layer->bounds(), (Rect{0, 0, 30, 40}));
  EXPECT_EQ(layer->frame(), (Rect{10, 20, 30, 40}));
}

TEST(Layer, SettingFrameUnderTransformCentresIt) {
  auto layer = std::make_shared<Layer>();
  layer->setFrame({0, 0, 20, 20});
  layer->setTransform(AffineTransform::scale(2, 2));
  // The frame is what is seen after scaling, so setting it has to work back through the doubling
  // for the getter to return the same rectangle.
  layer->setFrame({100, 100, 40, 40});
  ExpectRectNear(layer->frame(), {100, 100, 40, 40});
}

TEST(Rect, IntersectionUnionAndContainment) {
  Rect a{0, 0, 10, 10}, b{5, 5, 10, 10}, far{20, 20, 1, 1};
  EXPECT_EQ(a.intersection(b), (Rect{5, 5, 5, 5}));
  EXPECT_TRUE(a.intersection(far).isNull());
  EXPECT_FALSE(a.intersects(Rect{10, 0, 5, 5}));  // touching edges only
  EXPECT_EQ(a.unionWith(b), (Rect{0, 0, 15, 15}));
  EXPECT_TRUE(a.contains(Point{0, 0}));
  EXPECT_FALSE(a.contains(Point{10, 5}));
  // Insets run top, left, bottom, right: the origin moves to (2, 1), the width is 10 - 2 - 4 = 4
  // and the height 10 - 1 - 3 = 6.
  EXPECT_EQ(a.inset({1, 2, 3, 4}), (Rect{2, 1, 4, 6}));
  EXPECT_EQ((Rect{0, 0, -10, 5}).standardized(), (Rect{-10, 0, 10, 5}));
}

TEST(AffineTransform, InverseUndoesTheTransform) {
  // Each chained call puts its step in front, so a point is scaled first, then moved, then
  // rotated. Uneven scaling with rotation fills all six terms of the matrix.
  AffineTransform t = AffineTransform::rotation(0.3).translated(5, -2).scaled(2, 3);
  Point p{7, 11};
  Point back = t.inverted().apply(t.apply(p));
  EXPECT_NEAR(back.x, p.x, 1e-9);
  EXPECT_NEAR(back.y, p.y, 1e-9);
  EXPECT_TRUE(AffineTransform::scale(0, 1).inverted().isIdentity());
}

TEST(View, ConvertsPointsThroughTransformedAncestors) {
  auto root = make<View>(Rect{0, 0, 400, 400});
  auto parent = make<View>(Rect{100, 100, 100, 100});
  auto child = make<View>(Rect{10, 10, 20, 20});
  root->addSubview(parent);
  parent->addSubview(child);
  parent->setTransform(AffineTransform::scale(2, 2));  // about its centre (150, 150)
  Point in_root = child->convertPointTo({0, 0}, root.get());
  // Doubled about (150, 150), the parent spans 50 to 250. The child's origin lies 10 points inside
  // it, drawn as 20, which gives 70.
  EXPECT_NEAR(in_root.x, 50 + 2 * 10, 1e-9);
  EXPECT_NEAR(in_root.y, 50 + 2 * 10, 1e-9);
  Point back = child->convertPointFrom(in_root, root.get());
  EXPECT_NEAR(back.x, 0, 1e-9);
  EXPECT_NEAR(back.y, 0, 1e-9);
  Rect r = child->convertRectTo(child->bounds(), nullptr);
  ExpectRectNear(r, {70, 70, 40, 40});
}

TEST(View, BoundsOriginShiftsSubviews) {
  auto root = make<View>(Rect{0, 0, 100, 100});
  auto scroller = make<View>(Rect{0, 0, 100, 100});
  auto content = make<View>(Rect{0, 200, 10, 10});
  root->addSubview(scroller);
  scroller->addSubview(content);
  scroller->setBounds({0, 150, 100, 100});  // scrolled down by 150
  // The subview's y of 200 less the bounds origin of 150 leaves 50 in the root.
  EXPECT_EQ(content->convertPointTo({0, 0}, root.get()), (Point{0, 50}));
}

}  // namespace
}  // namespace ui
