// Cairo implementations of the renderer's primitives.
#include "platform/ui/render_canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui {
namespace {

// Longest side, in device pixels, of a shadow mask. shadow() draws nothing when a side would
// exceed it, while end_group_with_shadow() leaves out the shadow and still paints the content. At
// the limit an A8 mask takes 8192 × 8192 bytes, 64 MiB.
constexpr int kMaxShadowSide = 8192;

// The colour is handed over unpremultiplied, as Cairo expects here; `alpha` multiplies the
// colour's own alpha and leaves r, g and b alone.
void set_source(cairo_t* cr, const Rgba& c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

void add_stops(cairo_pattern_t* p, const std::vector<GradientStop>& stops) {
  std::vector<GradientStop> sorted = stops;
  // Sorting comes before the clamp, so stops outside 0..1 keep their true order once they share an
  // end: -0.2 and -0.5 both land on 0, with -0.2 last and so the one the visible ramp starts from.
  // The stable sort keeps stops at equal locations in the order given, which preserves hard colour
  // edges.
  std::stable_sort(sorted.begin(), sorted.end(), [](const GradientStop& a, const GradientStop& b) {
    return a.location < b.location;
  });
  for (const auto& s : sorted) {
    cairo_pattern_add_color_stop_rgba(p, std::clamp(s.location, 0.0, 1.0), s.color.r, s.color.g,
                                      s.color.b, s.color.a);
  }
}

// Box sizes whose three passes approximate a Gaussian of `sigma`.
void box_sizes(double sigma, int out[3]) {
  const int n = 3;
  // Worked for sigma 4: ideal is sqrt(65) ≈ 8.06, so wl is 8, lowered to the odd 7, and wu is 9.
  // mideal is -48 / -32 = 1.5, rounded to m = 2, giving boxes 7, 7, 9. Sizes stay odd so that each
  // box is centred on its pixel and the blur does not shift the picture.
  double ideal = std::sqrt(12.0 * sigma * sigma / n + 1);
  int wl = static_cast<int>(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  int wu = wl + 2;
  double mideal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4);
  int m = static_cast<int>(std::lround(mideal));
  for (int i = 0; i < n; ++i) out[i] = i < m ? wl : wu;
}

// One box pass along each row, treating outside as 0.
void box_pass_rows(uint8_t* data, int width, int height, int stride, int radius,
                   std::vector<int>& tmp) {
  if (radius <= 0) return;
  tmp.resize(width);
  const int window = 2 * radius + 1;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = data + static_cast<ptrdiff_t>(y) * stride;
    int sum = 0;
    // Primes the sum with the pixels ahead of the first one; the loop then adds the pixel at
    // `radius` itself, completing the window for i = 0.
    for (int i = 0; i < std::min(radius, width); ++i) sum += p[i];
    for (int i = 0; i < width; ++i) {
      int add = i + radius;
      int sub = i - radius - 1;
      if (add < width) sum += p[add];
      // p[sub] has already been overwritten with its blurred value, so the pixel leaving the
      // window is taken from tmp, which holds the originals. p[add] is still ahead of the writes
      // and can be read in place. With radius 1, the row 0 90 0 becomes 30 30 30.
      if (sub >= 0) sum -= tmp[sub];
      tmp[i] = p[i];
      // The divisor stays the full window even at the edges, so alpha fades towards the buffer's
      // border; callers leave a margin around the shape to keep that fade out of sight. Adding
      // window / 2 rounds to nearest.
      p[i] = static_cast<uint8_t>((sum + window / 2) / window);
    }
  }
}

// The same pass down the columns, a row at a time (one running sum per column), so that it
// reads and writes memory in order instead of striding across rows.
void box_pass_columns(uint8_t* data, int width, int height, int stride, int radius,
                      std::vector<uint8_t>& before, std::vector<int>& sums) {
  if (radius <= 0) return;
  const int window = 2 * radius + 1;
  // Rows above the current one are overwritten as the pass goes down, yet their original values
  // must still be subtracted when they leave the window, so the whole buffer is copied first.
  before.assign(data, data + static_cast<ptrdiff_t>(height) * stride);
  sums.assign(width, 0);
  auto row_of = [&](int y) { return before.data() + static_cast<ptrdiff_t>(y) * stride; };
  for (int y = 0; y < std::min(radius, height); ++y) {
    const uint8_t* in = row_of(y);
    for (int x = 0; x < width; ++x) sums[x] += in[x];
  }
  for (int y = 0; y < height; ++y) {
    if (y + radius < height) {
      const uint8_t* in = row_of(y + radius);
      for (int x = 0; x < width; ++x) sums[x] += in[x];
    }
    // The row that falls out above the window is subtracted after the new one below is added, so
    // sums[x] covers rows y - radius to y + radius, cut to the buffer.
    if (y - radius - 1 >= 0) {
      const uint8_t* out = row_of(y - radius - 1);
      for (int x = 0; x < width; ++x) sums[x] -= out[x];
    }
    uint8_t* p = data + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) p[x] = static_cast<uint8_t>((sums[x] + window / 2) / window);
  }
}

}  // namespace

// Each of the three rounds blurs rows, then columns, in place. A sigma of 0.25 or less leaves the
// buffer as it is, for a crisp shadow. The scratch vectors are shared across rounds to avoid
// reallocating; `tmp` serves as row history in one pass and as column sums in the other, and
// neither relies on what the other left there.
void blur_alpha(uint8_t* pixels, int width, int height, int stride, double sigma) {
  if (sigma <= 0.25 || width <= 0 || height <= 0) return;
  int boxes[3];
  box_sizes(sigma, boxes);
  std::vector<int> tmp;
  std::vector<uint8_t> before;
  for (int b : boxes) {
    int r = (b - 1) / 2;
    box_pass_rows(pixels, width, height, stride, r, tmp);
    box_pass_columns(pixels, width, height, stride, r, before, tmp);
  }
}

// The surface is at least 1 × 1 even for an empty image, so it can be created and
// draw_image_tinted() can divide by its size.
CanvasImageSurface::CanvasImageSurface(const CanvasImage& image)
    : width_(std::max(1, image.width)), height_(std::max(1, image.height)) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  // Without pixels the new surface stays as Cairo created it, fully transparent, and drawing it
  // adds nothing.
  if (!image.rgba || image.width <= 0 || image.height <= 0) return;
  // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards;
  // without the pair it may use stale contents.
  cairo_surface_flush(surface_);
  uint8_t* dst = cairo_image_surface_get_data(surface_);
  const int dst_stride = cairo_image_surface_get_stride(surface_);
  const int src_stride = image.stride > 0 ? image.stride : image.width * 4;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* s = image.rgba + static_cast<ptrdiff_t>(y) * src_stride;
    auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * dst_stride);
    for (int x = 0; x < image.width; ++x, s += 4) {
      uint32_t a = s[3];
      // Premultiplies one channel with rounding to nearest: c = 200 at a = 128 gives (25600 + 127)
      // / 255 = 100. The result never exceeds a, which ARGB32 requires.
      auto pm = [a](uint32_t c) { return (c * a + 127) / 255; };
      // ARGB32 is defined as a native-endian 32-bit word, so packing by shifts gives the right
      // layout on any byte order.
      d[x] = (a << 24) | (pm(s[0]) << 16) | (pm(s[1]) << 8) | pm(s[2]);
    }
  }
  cairo_surface_mark_dirty(surface_);
}

CanvasImageSurface::~CanvasImageSurface() { cairo_surface_destroy(surface_); }

// Keeps a reference to the target, which must outlive the canvas. A zero or negative scale is
// replaced by 1, since a zero scale would make the matrix singular and put the Cairo context into
// an error state.
RenderCanvas::RenderCanvas(RenderSurface& target, double scale)
    : target_(target), scale_(scale > 0 ? scale : 1) {
  cr_ = cairo_create(target_.cairo_surface());
  cairo_scale(cr_, scale_, scale_);
}

RenderCanvas::~RenderCanvas() {
  // The context goes first, so that the flush covers everything it drew and the target's pixels
  // can then be read directly.
  cairo_destroy(cr_);
  cairo_surface_flush(target_.cairo_surface());
}

void RenderCanvas::save() { cairo_save(cr_); }
void RenderCanvas::restore() { cairo_restore(cr_); }
void RenderCanvas::translate(double x, double y) { cairo_translate(cr_, x, y); }

void RenderCanvas::concat(const AffineTransform& m) {
  cairo_matrix_t cm;
  cairo_matrix_init(&cm, m.a, m.b, m.c, m.d, m.tx, m.ty);
  // The new matrix applies to coordinates before the existing one, so nested calls build up from
  // the outermost space inwards.
  cairo_transform(cr_, &cm);
}

void RenderCanvas::add_rounded_rect(cairo_t* cr, const Rect& r, const CornerRadii& radii) {
  if (r.width() <= 0 || r.height() <= 0) return;
  // A 100 × 20 rectangle has a limit of 10, so a radius of 30 becomes 10 and the ends turn into
  // half circles.
  const double limit = std::min(r.width(), r.height()) / 2;
  auto clamp = [limit](double v) { return std::clamp(v, 0.0, limit); };
  const double tl = clamp(radii.topLeft), tr = clamp(radii.topRight);
  const double br = clamp(radii.bottomRight), bl = clamp(radii.bottomLeft);
  const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  if (tl == 0 && tr == 0 && br == 0 && bl == 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  constexpr double kPi = std::numbers::pi;
  // The outline starts just after the top-left corner and runs clockwise. cairo_arc() joins the
  // current point to its own start with a line, which is how the straight sides appear; reordering
  // the corners would cross them.
  cairo_new_sub_path(cr);
  cairo_move_to(cr, x + tl, y);
  if (tr > 0) {
    cairo_arc(cr, x + w - tr, y + tr, tr, -kPi / 2, 0);
  } else {
    cairo_line_to(cr, x + w, y);
  }
  if (br > 0) {
    cairo_arc(cr, x + w - br, y + h - br, br, 0, kPi / 2);
  } else {
    cairo_line_to(cr, x + w, y + h);
  }
  if (bl > 0) {
    cairo_arc(cr, x + bl, y + h - bl, bl, kPi / 2, kPi);
  } else {
    cairo_line_to(cr, x, y + h);
  }
  if (tl > 0) {
    cairo_arc(cr, x + tl, y + tl, tl, kPi, 3 * kPi / 2);
  } else {
    cairo_line_to(cr, x, y);
  }
  cairo_close_path(cr);
}

void RenderCanvas::add_path(cairo_t* cr, const Path& path) {
  for (const Path::Element& e : path.elements()) {
    switch (e.op) {
      case Path::Op::Move:
        cairo_move_to(cr, e.p0.x, e.p0.y);
        break;
      case Path::Op::Line:
        cairo_line_to(cr, e.p0.x, e.p0.y);
        break;
      case Path::Op::Curve:
        cairo_curve_to(cr, e.p0.x, e.p0.y, e.p1.x, e.p1.y, e.p2.x, e.p2.y);
        break;
      case Path::Op::Arc:
        // Angles grow clockwise in this y-down space, as Cairo's do.
        if (e.clockwise) {
          cairo_arc(cr, e.p0.x, e.p0.y, e.radius, e.startAngle, e.endAngle);
        } else {
          // cairo_arc_negative() lowers the end angle by full turns until it is below the start,
          // so 0 to π/2 sweeps three quarters of a circle here, against one quarter in the other
          // branch.
          cairo_arc_negative(cr, e.p0.x, e.p0.y, e.radius, e.startAngle, e.endAngle);
        }
        break;
      case Path::Op::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

void RenderCanvas::fill(const Rect& r, const CornerRadii& radii, const Rgba& color) {
  if (color.a <= 0) return;
  // The current path is not part of what cairo_save() and cairo_restore() cover, so leftovers from
  // earlier calls are dropped before a new shape is built.
  cairo_new_path(cr_);
  add_rounded_rect(cr_, r, radii);
  set_source(cr_, color);
  cairo_fill(cr_);
}

void RenderCanvas::stroke_inside(const Rect& r, const CornerRadii& radii, double width,
                                 const Rgba& color) {
  if (width <= 0 || color.a <= 0 || r.width() <= 0 || r.height() <= 0) return;
  // At half the shorter side the border already meets in the middle. The inner rectangle then has
  // no area, add_rounded_rect() appends nothing for it, and the whole of `r` is filled.
  width = std::min({width, r.width() / 2, r.height() / 2});
  cairo_new_path(cr_);
  add_rounded_rect(cr_, r, radii);
  Rect inner{r.x() + width, r.y() + width, r.width() - 2 * width, r.height() - 2 * width};
  // Taking the width off each radius keeps both outlines concentric: radius 8 with width 2 gives 6
  // inside, while width 10 gives a square inner corner.
  CornerRadii inner_radii{
      std::max(0.0, radii.topLeft - width), std::max(0.0, radii.topRight - width),
      std::max(0.0, radii.bottomRight - width), std::max(0.0, radii.bottomLeft - width)};
  add_rounded_rect(cr_, inner, inner_radii);
  // Both outlines run in the same direction, so the winding rule would fill the hole as well;
  // even-odd leaves just the ring. The rule is set back afterwards because the other fills and
  // clips depend on winding.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
  set_source(cr_, color);
  cairo_fill(cr_);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
}

void RenderCanvas::clip(const Rect& r, const CornerRadii& radii) {
  cairo_new_path(cr_);
  add_rounded_rect(cr_, r, radii);
  // add_rounded_rect() appends nothing for an empty rectangle, so a zero-size one is added to give
  // a clip with no area, hiding what is drawn until restore().
  if (r.width() <= 0 || r.height() <= 0) cairo_rectangle(cr_, r.x(), r.y(), 0, 0);
  cairo_clip(cr_);
}

void RenderCanvas::fill_linear_gradient(const Rect& r, const CornerRadii& radii,
                                        const std::vector<GradientStop>& stops, double start_x,
                                        double start_y, double end_x, double end_y) {
  if (stops.empty()) return;
  // Unit coordinates become points of `r`: with x = 10 and width 200, start_x 0.5 lies at 110.
  // Beyond both ends the padding continues the colour of the nearest stop.
  cairo_pattern_t* p =
      cairo_pattern_create_linear(r.x() + start_x * r.width(), r.y() + start_y * r.height(),
                                  r.x() + end_x * r.width(), r.y() + end_y * r.height());
  add_stops(p, stops);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_new_path(cr_);
  add_rounded_rect(cr_, r, radii);
  cairo_set_source(cr_, p);
  cairo_fill(cr_);
  cairo_pattern_destroy(p);
}

void RenderCanvas::fill_radial_gradient(const Rect& r, const CornerRadii& radii,
                                        const std::vector<GradientStop>& stops, double start_x,
                                        double start_y, double end_x, double end_y) {
  if (stops.empty() || r.width() <= 0 || r.height() <= 0) return;
  // Unit space is stretched to the rectangle, so the circle becomes an ellipse as it should.
  double cx = start_x, cy = start_y;
  double radius = std::hypot(end_x - start_x, end_y - start_y);
  // The small minimum keeps the circle from degenerating when start and end coincide; padding then
  // gives practically the whole rectangle the last stop's colour.
  cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, 0, cx, cy, std::max(radius, 1e-6));
  add_stops(p, stops);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_matrix_t m;
  // A pattern matrix maps user space to pattern space, hence the inverse scale: with x = 20 and
  // width 100, user x 70 becomes 70 / 100 - 0.2 = 0.5. The divisions are why empty rectangles
  // return early.
  cairo_matrix_init(&m, 1 / r.width(), 0, 0, 1 / r.height(), -r.x() / r.width(),
                    -r.y() / r.height());
  cairo_pattern_set_matrix(p, &m);
  cairo_new_path(cr_);
  add_rounded_rect(cr_, r, radii);
  cairo_set_source(cr_, p);
  cairo_fill(cr_);
  cairo_pattern_destroy(p);
}

void RenderCanvas::shadow(const PathBuilder& shape, const Rect& extent, const Rgba& color,
                          double opacity, double dx, double dy, double blur) {
  if (opacity <= 0 || color.a <= 0 || extent.width() <= 0 || extent.height() <= 0) return;
  cairo_matrix_t ctm;
  cairo_get_matrix(cr_, &ctm);
  // The square root of the determinant is the mean scale of the matrix, unaffected by rotation. A
  // blur of 8 points at scale 2 gives sigma 8 × 2 / 2 = 8 pixels and a margin of 24 + 2 = 26.
  const double device_scale = std::sqrt(std::abs(ctm.xx * ctm.yy - ctm.xy * ctm.yx));
  const double sigma = std::max(0.0, blur) * device_scale / 2;
  const int margin = static_cast<int>(std::ceil(3 * sigma)) + 2;

  // Device-space box of the moved extent, grown by the blur and cut to what can be seen.
  double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
  const double xs[2] = {extent.x() + dx, extent.x() + dx + extent.width()};
  const double ys[2] = {extent.y() + dy, extent.y() + dy + extent.height()};
  // All four corners are mapped, since under rotation any of them may be the outermost.
  for (double x : xs) {
    for (double y : ys) {
      double ux = x, uy = y;
      cairo_user_to_device(cr_, &ux, &uy);
      min_x = std::min(min_x, ux), max_x = std::max(max_x, ux);
      min_y = std::min(min_y, uy), max_y = std::max(max_y, uy);
    }
  }
  double c1x, c1y, c2x, c2y;
  cairo_save(cr_);
  // Clip extents are reported in user space, so the matrix is reset for the query to get them in
  // device pixels.
  cairo_identity_matrix(cr_);
  cairo_clip_extents(cr_, &c1x, &c1y, &c2x, &c2y);
  cairo_restore(cr_);
  // The visible area is widened by the margin too, because parts of the shape just outside it
  // still blur into view.
  int bx = static_cast<int>(std::floor(std::max(min_x - margin, c1x - margin)));
  int by = static_cast<int>(std::floor(std::max(min_y - margin, c1y - margin)));
  int ex = static_cast<int>(std::ceil(std::min(max_x + margin, c2x + margin)));
  int ey = static_cast<int>(std::ceil(std::min(max_y + margin, c2y + margin)));
  int w = ex - bx, h = ey - by;
  if (w <= 0 || h <= 0 || w > kMaxShadowSide || h > kMaxShadowSide) return;

  cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* ac = cairo_create(alpha);
  // The last transform added applies first: a point is moved by the shadow offset in user space,
  // then mapped to device pixels, then shifted so that (bx, by) is the mask's origin.
  cairo_translate(ac, -bx, -by);
  cairo_transform(ac, &ctm);
  cairo_translate(ac, dx, dy);
  // The builder adds just the path; the fill below turns it into coverage, and the A8 surface
  // keeps alpha alone.
  shape(ac);
  cairo_set_source_rgba(ac, 0, 0, 0, 1);
  cairo_fill(ac);
  cairo_destroy(ac);
  cairo_surface_flush(alpha);
  blur_alpha(cairo_image_surface_get_data(alpha), w, h, cairo_image_surface_get_stride(alpha),
             sigma);
  cairo_surface_mark_dirty(alpha);

  cairo_save(cr_);
  // The mask is already in device pixels, so it is placed without the canvas matrix, at whole
  // pixels, and is not resampled.
  cairo_identity_matrix(cr_);
  set_source(cr_, color, opacity);
  cairo_mask_surface(cr_, alpha, bx, by);
  cairo_restore(cr_);
  cairo_surface_destroy(alpha);
}

void RenderCanvas::begin_group() {
  bounded_groups_.push_back(false);
  cairo_push_group(cr_);
}

void RenderCanvas::begin_group(const Rect& extent) {
  // A null or non-finite extent gives no usable device box, so the plain group is opened instead.
  if (extent.isNull() || !std::isfinite(extent.width()) || !std::isfinite(extent.height())) {
    begin_group();
    return;
  }
  double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
  for (double x : {extent.minX(), extent.maxX()}) {
    for (double y : {extent.minY(), extent.maxY()}) {
      double ux = x, uy = y;
      cairo_user_to_device(cr_, &ux, &uy);
      min_x = std::min(min_x, ux), max_x = std::max(max_x, ux);
      min_y = std::min(min_y, uy), max_y = std::max(max_y, uy);
    }
  }
  cairo_save(cr_);
  cairo_save(cr_);
  cairo_identity_matrix(cr_);
  cairo_new_path(cr_);
  // Whole device pixels and one more on each side: the cut never touches a drawn pixel, and an
  // aligned rectangle clips without antialiasing.
  const double x0 = std::floor(min_x) - 1, y0 = std::floor(min_y) - 1;
  cairo_rectangle(cr_, x0, y0, std::ceil(max_x) + 1 - x0, std::ceil(max_y) + 1 - y0);
  cairo_clip(cr_);
  cairo_restore(cr_);
  bounded_groups_.push_back(true);
  cairo_push_group(cr_);
}

cairo_pattern_t* RenderCanvas::pop_group() {
  // The group must be popped before the extra restore, because cairo_push_group() made a save of
  // its own on top of that one. The flags form a stack, so nested groups unwind in step. The
  // caller owns the returned pattern and destroys it.
  cairo_pattern_t* content = cairo_pop_group(cr_);
  const bool bounded = !bounded_groups_.empty() && bounded_groups_.back();
  if (!bounded_groups_.empty()) bounded_groups_.pop_back();
  if (bounded) cairo_restore(cr_);
  return content;
}

void RenderCanvas::end_group(double alpha) {
  cairo_pattern_t* content = pop_group();
  // The pattern lines up with where it was drawn because the pop brings back the matrix in force
  // at the push. Two overlapping opaque children painted at alpha 0.5 each cover their overlap by
  // 50% once, not 75%.
  cairo_set_source(cr_, content);
  cairo_paint_with_alpha(cr_, std::clamp(alpha, 0.0, 1.0));
  cairo_pattern_destroy(content);
}

void RenderCanvas::end_group_with_shadow(const Rgba& color, double opacity, double dx, double dy,
                                         double blur, double alpha) {
  cairo_pattern_t* content = pop_group();
  alpha = std::clamp(alpha, 0.0, 1.0);
  cairo_surface_t* group = nullptr;
  if (opacity > 0 && color.a > 0 &&
      cairo_pattern_get_surface(content, &group) == CAIRO_STATUS_SUCCESS) {
    cairo_matrix_t ctm;
    cairo_get_matrix(cr_, &ctm);
    const double device_scale = std::sqrt(std::abs(ctm.xx * ctm.yy - ctm.xy * ctm.yx));
    const double sigma = std::max(0.0, blur) * device_scale / 2;
    const int margin = static_cast<int>(std::ceil(3 * sigma)) + 2;
    double ddx = dx, ddy = dy;
    // Converted as a distance, so the matrix's translation is left out: dy 3 at scale 2 is 6
    // pixels.
    cairo_user_to_device_distance(cr_, &ddx, &ddy);
    double c1x, c1y, c2x, c2y;
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_clip_extents(cr_, &c1x, &c1y, &c2x, &c2y);
    cairo_restore(cr_);
    // The mask covers the group's pixels moved by the offset and grown by the blur's reach,
    // within the visible area grown likewise: outside that the blurred alpha is zero anyway.
    int bx = static_cast<int>(std::floor(c1x)) - margin;
    int by = static_cast<int>(std::floor(c1y)) - margin;
    int ex = static_cast<int>(std::ceil(c2x)) + margin;
    int ey = static_cast<int>(std::ceil(c2y)) + margin;
    if (cairo_surface_get_type(group) == CAIRO_SURFACE_TYPE_IMAGE) {
      double ox = 0, oy = 0;
      cairo_surface_get_device_offset(group, &ox, &oy);
      // The device offset is the negative of the group's origin: a group starting at device x 40
      // has offset -40, so its moved left edge is 40 + ddx.
      const double gx = -ox + ddx, gy = -oy + ddy;
      bx = std::max(bx, static_cast<int>(std::floor(gx)) - margin);
      by = std::max(by, static_cast<int>(std::floor(gy)) - margin);
      ex = std::min(
          ex, static_cast<int>(std::ceil(gx + cairo_image_surface_get_width(group))) + margin);
      ey = std::min(
          ey, static_cast<int>(std::ceil(gy + cairo_image_surface_get_height(group))) + margin);
    }
    const int w = ex - bx;
    const int h = ey - by;
    if (w > 0 && h > 0 && w <= kMaxShadowSide && h <= kMaxShadowSide) {
      cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
      cairo_t* mc = cairo_create(mask);
      // The group surface carries a device offset, so its own coordinates are device ones.
      cairo_set_source_surface(mc, group, -bx + ddx, -by + ddy);
      cairo_paint(mc);
      cairo_destroy(mc);
      cairo_surface_flush(mask);
      blur_alpha(cairo_image_surface_get_data(mask), w, h, cairo_image_surface_get_stride(mask),
                 sigma);
      cairo_surface_mark_dirty(mask);
      cairo_save(cr_);
      cairo_identity_matrix(cr_);
      // The shadow is painted under the content and fades with the group: opacity 0.5 at alpha 0.4
      // leaves 0.2 of the colour's own alpha.
      set_source(cr_, color, opacity * alpha);
      cairo_mask_surface(cr_, mask, bx, by);
      cairo_restore(cr_);
      cairo_surface_destroy(mask);
    }
  }
  cairo_set_source(cr_, content);
  cairo_paint_with_alpha(cr_, alpha);
  cairo_pattern_destroy(content);
}

void RenderCanvas::end_group_masked(const std::function<void()>& draw_mask, double alpha) {
  // The content has to be taken off first, so that `draw_mask` draws into a separate group with
  // the same matrix. Any save or group it opens must be closed again before it returns.
  cairo_pattern_t* content = pop_group();
  cairo_push_group(cr_);
  draw_mask();
  cairo_pattern_t* mask = cairo_pop_group(cr_);
  // cairo_mask() takes no overall alpha, so the masked content is gathered in a third group and
  // then painted with it: mask alpha 0.5 at alpha 0.5 shows 0.25 of the content.
  cairo_push_group(cr_);
  cairo_set_source(cr_, content);
  cairo_mask(cr_, mask);
  cairo_pop_group_to_source(cr_);
  cairo_paint_with_alpha(cr_, std::clamp(alpha, 0.0, 1.0));
  cairo_pattern_destroy(mask);
  cairo_pattern_destroy(content);
}

void RenderCanvas::draw_image_part(const CanvasImageSurface& image, const Rect& src,
                                   const Rect& dst, double alpha, double tile_scale) {
  if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0 || alpha <= 0)
    return;
  // A sub-surface of exactly the source pixels, padded at its own edges, so that filtering
  // never bleeds a neighbouring slice into this one.
  cairo_surface_t* part = cairo_surface_create_for_rectangle(image.cairo_surface(), src.x(),
                                                             src.y(), src.width(), src.height());
  cairo_save(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, dst.x(), dst.y(), dst.width(), dst.height());
  // The padded or repeated source extends without end, so this clip is what confines the paint to
  // `dst`.
  cairo_clip(cr_);
  cairo_translate(cr_, dst.x(), dst.y());
  if (tile_scale > 0) {
    // One image pixel covers 1 / tile_scale points: a 20-pixel part at 2 makes 10-point tiles, and
    // a 35-point destination shows three and a half of them.
    cairo_scale(cr_, 1 / tile_scale, 1 / tile_scale);
  } else {
    cairo_scale(cr_, dst.width() / src.width(), dst.height() / src.height());
  }
  cairo_set_source_surface(cr_, part, 0, 0);
  // This is the source just set, borrowed from the context, so filter and extend must be changed
  // after cairo_set_source_surface() and the pattern is not destroyed here.
  cairo_pattern_t* p = cairo_get_source(cr_);
  cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(p, tile_scale > 0 ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cr_, std::min(alpha, 1.0));
  cairo_restore(cr_);
  cairo_surface_destroy(part);
}

void RenderCanvas::draw_image(const CanvasImageSurface& image, const Rect& dst, double alpha) {
  draw_image_part(image, {0, 0, double(image.width()), double(image.height())}, dst, alpha);
}

void RenderCanvas::draw_image_nine(const CanvasImageSurface& image, const NineSlice& caps,
                                   double image_scale, const Rect& dst, double alpha, bool tile) {
  const double iw = image.width(), ih = image.height();
  const double s = image_scale > 0 ? image_scale : 1;
  // Caps are rounded to whole pixels so slices do not split one. Left and top take their share
  // first: in a 30-pixel image, caps of 20 and 20 become 20 and 10.
  double l = std::clamp(std::round(caps.left), 0.0, iw);
  double r = std::clamp(std::round(caps.right), 0.0, iw - l);
  double t = std::clamp(std::round(caps.top), 0.0, ih);
  double b = std::clamp(std::round(caps.bottom), 0.0, ih - t);
  // Caps keep their size in points unless the destination is too small to hold them.
  double dl = l / s, dr = r / s, dt = t / s, db = b / s;
  // Opposite caps shrink by the same factor: two of 10 points in a 15-point width become 7.5 each,
  // and the empty middle is skipped by draw_image_part().
  if (dl + dr > dst.width() && dl + dr > 0) {
    double f = dst.width() / (dl + dr);
    dl *= f, dr *= f;
  }
  if (dt + db > dst.height() && dt + db > 0) {
    double f = dst.height() / (dt + db);
    dt *= f, db *= f;
  }
  // Slice borders, in image pixels here and in points below. For a 40-pixel image at scale 2 with
  // 12-pixel caps drawn 100 points wide, the corners take 6 points each and the middle 16 pixels
  // cover 88.
  const double sx[4] = {0, l, iw - r, iw};
  const double sy[4] = {0, t, ih - b, ih};
  const double dx[4] = {dst.x(), dst.x() + dl, dst.x() + dst.width() - dr, dst.x() + dst.width()};
  const double dy[4] = {dst.y(), dst.y() + dt, dst.y() + dst.height() - db, dst.y() + dst.height()};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // Corners keep their size; edges and the middle stretch or tile.
      const bool corner = row != 1 && col != 1;
      draw_image_part(image, {sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]},
                      {dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]}, alpha,
                      tile && !corner ? s : 0);
    }
  }
}

void RenderCanvas::draw_image_tinted(const CanvasImageSurface& image, const Rect& dst,
                                     const Rgba& color, double alpha) {
  if (dst.width() <= 0 || dst.height() <= 0) return;
  cairo_save(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, dst.x(), dst.y(), dst.width(), dst.height());
  cairo_clip(cr_);
  // The colour is solid, so the transforms that follow affect just the mask, fitting the image to
  // `dst`; the image's own colours are ignored.
  set_source(cr_, color, alpha);
  cairo_translate(cr_, dst.x(), dst.y());
  cairo_scale(cr_, dst.width() / image.width(), dst.height() / image.height());
  cairo_mask_surface(cr_, image.cairo_surface(), 0, 0);
  cairo_restore(cr_);
}

}  // namespace ui
