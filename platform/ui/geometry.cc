// Rectangle and transform operations.
#include "platform/ui/geometry.h"

#include <algorithm>

namespace ui {

// Edges are inclusive here, unlike in the point overload, so a rectangle contains itself. A null
// rectangle neither contains nor is contained.
bool Rect::contains(const Rect& r) const {
  if (isNull() || r.isNull()) return false;
  return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

// Needs a shared area, not just a shared edge: {0, 0, 10, 10} and {10, 0, 5, 5} meet in a strip of
// width 0 and don't intersect.
bool Rect::intersects(const Rect& r) const {
  Rect i = intersection(r);
  return !i.isNull() && i.size.width > 0 && i.size.height > 0;
}

Rect Rect::insetBy(double dx, double dy) const {
  Rect s = standardized();
  Rect out{s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy};
  // Insetting past the middle gives the null rectangle: a width of 10 inset by 6 on both sides
  // would be -2.
  if (out.size.width < 0 || out.size.height < 0) return null();
  return out;
}

Rect Rect::inset(const EdgeInsets& e) const {
  return {origin.x + e.left, origin.y + e.top, size.width - e.left - e.right,
          size.height - e.top - e.bottom};
}

Rect Rect::intersection(const Rect& r) const {
  if (isNull() || r.isNull()) return null();
  double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
  double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
  // Strict comparison, so rectangles that only touch give a rectangle of zero width or height, not
  // the null one.
  if (x1 < x0 || y1 < y0) return null();
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& r) const {
  // Null is the neutral element, so a union can be gathered starting from null(). An empty
  // rectangle that isn't null still stretches the result to its position.
  if (isNull()) return r;
  if (r.isNull()) return *this;
  double x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
  double x1 = std::max(maxX(), r.maxX()), y1 = std::max(maxY(), r.maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

// Rounds outwards so that nothing is cut off: {0.5, 0.5, 1, 1} becomes {0, 0, 2, 2}. Null returns
// early because infinity minus infinity would make the size NaN.
Rect Rect::integral() const {
  if (isNull()) return *this;
  double x0 = std::floor(minX()), y0 = std::floor(minY());
  double x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

// A quarter turn takes (1, 0) to (0, 1); as y grows downwards, positive angles turn clockwise on
// screen.
AffineTransform AffineTransform::rotation(double radians) {
  double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

// The matrix product this × t, so order matters: moving by 5 and then doubling gives tx = 10,
// while doubling first gives tx = 5.
AffineTransform AffineTransform::concat(const AffineTransform& t) const {
  return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
          c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::inverted() const {
  double det = a * d - b * c;
  if (det == 0) return {};
  // The last two terms undo the translation in the inverted scale: for a doubling with tx = 10
  // they give (0 - 2 * 10) / 4 = -5, so 10 maps back to 10 * 0.5 - 5 = 0.
  return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::apply(const Rect& r) const {
  if (r.isNull()) return r;
  Rect s = r.standardized();
  // Under rotation any corner can become the outermost, so all four are mapped before taking the
  // extremes.
  Point p[4] = {apply(Point{s.minX(), s.minY()}), apply(Point{s.maxX(), s.minY()}),
                apply(Point{s.minX(), s.maxY()}), apply(Point{s.maxX(), s.maxY()})};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const Point& q : p) {
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

std::ostream& operator<<(std::ostream& os, Point p) {
  return os << "(" << p.x << ", " << p.y << ")";
}
std::ostream& operator<<(std::ostream& os, Size s) {
  return os << "(" << s.width << " x " << s.height << ")";
}
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "{" << r.origin << ", " << r.size << "}";
}
std::ostream& operator<<(std::ostream& os, const EdgeInsets& e) {
  return os << "{" << e.top << ", " << e.left << ", " << e.bottom << ", " << e.right << "}";
}
std::ostream& operator<<(std::ostream& os, const AffineTransform& t) {
  return os << "[" << t.a << " " << t.b << " " << t.c << " " << t.d << " " << t.tx << " " << t.ty
            << "]";
}

}  // namespace ui
