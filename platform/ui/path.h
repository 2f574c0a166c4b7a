// Vector paths for shape layers, shadow paths and masks: lines, cubic curves, circular arcs and the
// usual closed figures (rectangles, rounded rectangles with per-corner radii, ovals).
#pragma once

#include <vector>

#include "platform/ui/geometry.h"

namespace ui {

enum class FillRule { NonZero, EvenOdd };
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// Radii of the four corners of a rounded rectangle (top-left, top-right, bottom-right,
// bottom-left); each is clamped to half the shorter side.
struct CornerRadii {
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
  static CornerRadii all(double r) { return {r, r, r, r}; }
  bool operator==(const CornerRadii&) const = default;
};

class Path {
 public:
  enum class Op { Move, Line, Curve, Arc, Close };
  struct Element {
    Op op;
    Point p0, p1, p2;  // Move/Line: p0; Curve: control p0, control p1, end p2; Arc: centre p0
    double radius = 0, startAngle = 0, endAngle = 0;
    // In this y-down space a clockwise arc runs with increasing angle.
    bool clockwise = true;
    bool operator==(const Element&) const = default;
  };

  static Path rect(const Rect& r);
  static Path roundedRect(const Rect& r, double radius);
  static Path roundedRect(const Rect& r, const CornerRadii& radii);
  static Path oval(const Rect& r);
  static Path arc(Point center, double radius, double start, double end, bool clockwise);

  Path& moveTo(Point p);
  Path& lineTo(Point p);
  Path& curveTo(Point c1, Point c2, Point end);
  Path& quadTo(Point c, Point end);
  // Joins the current point to the arc's start with a line, as drawing libraries do.
  Path& addArc(Point center, double radius, double start, double end, bool clockwise);
  Path& close();
  Path& addRect(const Rect& r);
  Path& addRoundedRect(const Rect& r, const CornerRadii& radii);
  Path& addOval(const Rect& r);
  Path& append(const Path& other);

  const std::vector<Element>& elements() const { return elements_; }
  bool isEmpty() const { return elements_.empty(); }
  Point currentPoint() const { return current_; }
  // Bounding box of every point the path passes through (curves by their control hull).
  Rect bounds() const;
  Path transformed(const AffineTransform& t) const;

  bool operator==(const Path&) const = default;

 private:
  std::vector<Element> elements_;
  Point current_, subpath_start_;
};

}  // namespace ui
