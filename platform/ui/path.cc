// Path construction and bounds.
#include "platform/ui/path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui {
namespace {
constexpr double kPi = std::numbers::pi;
// Control distance of a cubic quarter circle.
constexpr double kKappa = 0.5522847498307936;
}  // namespace

// The factories build on an empty temporary path and return a copy, so each result starts with its
// own Move. The rectangle and oval ones end closed; arc() leaves its path open.
Path Path::rect(const Rect& r) { return Path().addRect(r); }
Path Path::roundedRect(const Rect& r, double radius) {
  return Path().addRoundedRect(r, CornerRadii::all(radius));
}
Path Path::roundedRect(const Rect& r, const CornerRadii& radii) {
  return Path().addRoundedRect(r, radii);
}
Path Path::oval(const Rect& r) { return Path().addOval(r); }
Path Path::arc(Point c, double radius, double start, double end, bool clockwise) {
  return Path().addArc(c, radius, start, end, clockwise);
}

// The point becomes both the current point and the place close() returns to, so each Move begins a
// new subpath.
Path& Path::moveTo(Point p) {
  elements_.push_back({Op::Move, p, {}, {}});
  current_ = subpath_start_ = p;
  return *this;
}

Path& Path::lineTo(Point p) {
  // With nothing to draw from, the first point only starts the subpath, so a path built here does
  // not begin with a Line.
  if (elements_.empty()) return moveTo(p);
  elements_.push_back({Op::Line, p, {}, {}});
  current_ = p;
  return *this;
}

Path& Path::curveTo(Point c1, Point c2, Point end) {
  if (elements_.empty()) moveTo(c1);
  elements_.push_back({Op::Curve, c1, c2, end});
  current_ = end;
  return *this;
}

Path& Path::quadTo(Point c, Point end) {
  // A quadratic curve is an exact cubic whose controls lie two thirds of the way from each end to
  // `c`. From (0,0) with c (3,3) to (6,0), they are (2,2) and (4,2).
  Point s = current_;
  return curveTo(s + (c - s) * (2.0 / 3), end + (c - end) * (2.0 / 3), end);
}

Path& Path::addArc(Point center, double radius, double start, double end, bool clockwise) {
  Point from{center.x + radius * std::cos(start), center.y + radius * std::sin(start)};
  // After a Close the arc begins a subpath of its own instead of being joined to the closed
  // figure. Otherwise a line is added unless the current point equals the arc's start; that
  // comparison is exact, so rounding can add a very short line.
  if (elements_.empty() || elements_.back().op == Op::Close) {
    moveTo(from);
  } else if (current_ != from) {
    lineTo(from);
  }
  Element e{Op::Arc, center, {}, {}};
  // The angles are stored as given, in radians and without normalising; code that walks the arc
  // must work out the sweep from them and the direction, as bounds() does.
  e.radius = radius;
  e.startAngle = start;
  e.endAngle = end;
  e.clockwise = clockwise;
  elements_.push_back(e);
  current_ = {center.x + radius * std::cos(end), center.y + radius * std::sin(end)};
  return *this;
}

Path& Path::close() {
  // Closing an empty or already closed path adds nothing, so repeated calls are harmless. The
  // current point goes back to the subpath's start.
  if (!elements_.empty() && elements_.back().op != Op::Close) {
    elements_.push_back({Op::Close, {}, {}, {}});
    current_ = subpath_start_;
  }
  return *this;
}

Path& Path::addRect(const Rect& r) {
  Rect s = r.standardized();
  moveTo({s.minX(), s.minY()});
  lineTo({s.maxX(), s.minY()});
  lineTo({s.maxX(), s.maxY()});
  lineTo({s.minX(), s.maxY()});
  return close();
}

Path& Path::addRoundedRect(const Rect& r, const CornerRadii& radii) {
  // Standardizing comes first because a negative side would make `limit` negative, and std::clamp
  // requires its lower bound not to exceed the upper one.
  Rect s = r.standardized();
  double limit = std::min(s.width(), s.height()) / 2;
  auto clamp = [limit](double v) { return std::clamp(v, 0.0, limit); };
  double tl = clamp(radii.topLeft), tr = clamp(radii.topRight);
  double br = clamp(radii.bottomRight), bl = clamp(radii.bottomLeft);
  // The outline runs clockwise from the top edge. Each line stops a radius short of its corner and
  // a quarter arc turns it; with a radius of 0 the line reaches the corner itself and no arc is
  // added.
  moveTo({s.minX() + tl, s.minY()});
  lineTo({s.maxX() - tr, s.minY()});
  if (tr > 0) addArc({s.maxX() - tr, s.minY() + tr}, tr, -kPi / 2, 0, true);
  lineTo({s.maxX(), s.maxY() - br});
  if (br > 0) addArc({s.maxX() - br, s.maxY() - br}, br, 0, kPi / 2, true);
  lineTo({s.minX() + bl, s.maxY()});
  if (bl > 0) addArc({s.minX() + bl, s.maxY() - bl}, bl, kPi / 2, kPi, true);
  lineTo({s.minX(), s.minY() + tl});
  if (tl > 0) addArc({s.minX() + tl, s.minY() + tl}, tl, kPi, 3 * kPi / 2, true);
  return close();
}

Path& Path::addOval(const Rect& r) {
  Rect s = r.standardized();
  double rx = s.width() / 2, ry = s.height() / 2, cx = s.midX(), cy = s.midY();
  double kx = rx * kKappa, ky = ry * kKappa;
  // Four cubic quarters run clockwise from the rightmost point. Their controls lie on the edges of
  // the rectangle, so bounds(), which uses the control points, gives the rectangle itself.
  moveTo({cx + rx, cy});
  curveTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  curveTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  curveTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  curveTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  return close();
}

Path& Path::append(const Path& other) {
  elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
  // An empty `other` has no position to pass on, so this path keeps its own current point and
  // subpath start.
  if (!other.elements_.empty()) {
    current_ = other.current_;
    subpath_start_ = other.subpath_start_;
  }
  return *this;
}

Rect Path::bounds() const {
  // The null rectangle is the neutral start: the first point replaces it, where a zero rectangle
  // would pull the origin into the result. An empty path returns it unchanged.
  Rect out = Rect::null();
  auto add = [&out](Point p) { out = out.unionWith(Rect{p, {}}); };
  for (const Element& e : elements_) {
    switch (e.op) {
      case Op::Move:
      case Op::Line:
        add(e.p0);
        break;
      case Op::Curve:
        add(e.p0);
        add(e.p1);
        add(e.p2);
        break;
      case Op::Arc: {
        // Sample the sweep finely enough for layout purposes.
        double sweep = e.endAngle - e.startAngle;
        // Turns the sweep to match the direction: clockwise from 3π/2 to 0 gives -3π/2, which
        // becomes π/2. Equal angles give a sweep of 0, not a full circle.
        if (e.clockwise) {
          while (sweep < 0) sweep += 2 * kPi;
        } else {
          while (sweep > 0) sweep -= 2 * kPi;
        }
        constexpr int kSteps = 64;
        for (int i = 0; i <= kSteps; ++i) {
          double a = e.startAngle + sweep * i / kSteps;
          add({e.p0.x + e.radius * std::cos(a), e.p0.y + e.radius * std::sin(a)});
        }
        break;
      }
      case Op::Close:
        break;
    }
  }
  return out;
}

Path Path::transformed(const AffineTransform& t) const {
  // Rebuilding through the public builders keeps the current point and subpath start of the result
  // in step with its elements.
  Path out;
  for (const Element& e : elements_) {
    switch (e.op) {
      case Op::Move:
        out.moveTo(t.apply(e.p0));
        break;
      case Op::Line:
        out.lineTo(t.apply(e.p0));
        break;
      case Op::Curve:
        out.curveTo(t.apply(e.p0), t.apply(e.p1), t.apply(e.p2));
        break;
      case Op::Arc: {
        // Arcs stay arcs only under similarity transforms; approximate others by a polyline.
        double sweep = e.endAngle - e.startAngle;
        if (e.clockwise) {
          while (sweep < 0) sweep += 2 * kPi;
        } else {
          while (sweep > 0) sweep -= 2 * kPi;
        }
        // Each arc becomes 33 points joined by lines, whatever the transform, so the result holds
        // no Arc elements. For a full circle the chords stray from the curve by about 0.5% of the
        // radius.
        constexpr int kSteps = 32;
        for (int i = 0; i <= kSteps; ++i) {
          double a = e.startAngle + sweep * i / kSteps;
          out.lineTo(
              t.apply(Point{e.p0.x + e.radius * std::cos(a), e.p0.y + e.radius * std::sin(a)}));
        }
        break;
      }
      case Op::Close:
        out.close();
        break;
    }
  }
  return out;
}

}  // namespace ui
