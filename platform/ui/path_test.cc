/*
 * Checks the outlines that Path builds through their elements and bounds, then the corner radii
 * and gradient stops that layers derive from their settings.
 */
#include "platform/ui/path.h"

#include <gtest/gtest.h>

#include "platform/ui/layer.h"

namespace ui {
namespace {

TEST(Path, RoundedRectHasAnArcPerRoundedCornerAndClampedRadii) {
  // The zero radius gets no arc, which leaves three, and 50 is cut to 40 / 2 = 20.
  Path p = Path::roundedRect({0, 0, 100, 40}, CornerRadii{10, 0, 50, 5});
  int arcs = 0;
  for (const auto& e : p.elements()) {
    if (e.op == Path::Op::Arc) {
      ++arcs;
      EXPECT_LE(e.radius, 20);  // half the shorter side
    }
  }
  EXPECT_EQ(arcs, 3);
  EXPECT_EQ(p.elements().back().op, Path::Op::Close);
  Rect b = p.bounds();
  EXPECT_NEAR(b.x(), 0, 1e-9);
  EXPECT_NEAR(b.maxX(), 100, 1e-9);
  EXPECT_NEAR(b.maxY(), 40, 1e-9);
}

TEST(Path, OvalAndRectBounds) {
  EXPECT_EQ(Path::oval({10, 20, 30, 40}).bounds(), (Rect{10, 20, 30, 40}));
  EXPECT_EQ(Path::rect({-1, -1, 2, 2}).bounds(), (Rect{-1, -1, 2, 2}));
  Path cover = Path::rect({-0.5, -0.5, 101, 101});
  cover.append(Path::roundedRect({0, 0, 100, 100}, 12));
  // The rounded figure lies inside the first rectangle, so appending it must not change the
  // bounds.
  EXPECT_EQ(cover.bounds(), (Rect{-0.5, -0.5, 101, 101}));
}

TEST(Layer, CornerRadiiFollowTheMaskAndTheSize) {
  auto layer = std::make_shared<Layer>();
  layer->setBounds({0, 0, 40, 20});
  layer->setCornerRadius(15);
  // The radius of 15 is limited to half the shorter side, 20 / 2 = 10; corners left out of the
  // mask then drop to 0.
  EXPECT_EQ(layer->cornerRadii(), CornerRadii::all(10));
  layer->setMaskedCorners(kCornerTopLeft | kCornerTopRight);
  EXPECT_EQ(layer->cornerRadii(), (CornerRadii{10, 10, 0, 0}));
}

TEST(GradientLayer, LocationsSpreadEvenlyUnlessGiven) {
  GradientLayer g;
  g.setColors({Color::rgb(0x3389E2), Color::rgb(0x85DB47), Color::black()});
  // Three colours without locations sit at 0, 1/2 and 1.
  EXPECT_EQ(g.effectiveLocations(), (std::vector<double>{0, 0.5, 1}));
  g.setLocations({0, 0.2, 1});
  EXPECT_EQ(g.effectiveLocations(), (std::vector<double>{0, 0.2, 1}));
  EXPECT_EQ(g.startPoint(), (Point{0.5, 0}));
  EXPECT_EQ(g.endPoint(), (Point{0.5, 1}));
}

}  // namespace
}  // namespace ui
