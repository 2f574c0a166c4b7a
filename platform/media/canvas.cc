/*
 * Draws through Cairo on a private surface and converts between its premultiplied pixels and the
 * bitmap's straight alpha. The constructor copies the target in, drawing calls change the surface,
 * and flush() or the destructor copies the pixels back. With an empty target no surface or context
 * exists, so the calls do nothing.
 */
#include "platform/media/canvas.h"

#include <cairo.h>

#include <cmath>
#include <numbers>

namespace media {
namespace {

// Cairo's ARGB32 is premultiplied, native-endian 0xAARRGGBB.
cairo_surface_t* surface_from(const Bitmap& b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.width(), b.height());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
  // Cairo wants a flush before its pixels are touched directly and a mark_dirty after they are
  // changed.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < b.height(); ++y) {
    const uint8_t* src = b.row(y);
    auto* dst = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < b.width(); ++x) {
      uint32_t a = src[x * 4 + 3];
      // Adding 127 rounds to nearest: 200 at alpha 128 becomes 25727 / 255 = 100.
      uint32_t r = (src[x * 4] * a + 127) / 255, g = (src[x * 4 + 1] * a + 127) / 255,
               bl = (src[x * 4 + 2] * a + 127) / 255;
      dst[x] = (a << 24) | (r << 16) | (g << 8) | bl;
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

void copy_back(cairo_surface_t* s, Bitmap& b) {
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < b.height(); ++y) {
    auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    uint8_t* dst = b.row(y);
    for (int x = 0; x < b.width(); ++x) {
      uint32_t p = src[x];
      uint32_t a = p >> 24;
      // Undoes the premultiplication with rounding, though not exactly: 100 at alpha 128 gives
      // 25564 / 128 = 199, where 200 went in. At alpha 0 the colour can't be recovered and becomes
      // 0; the cap at 255 keeps the result within a byte.
      auto un = [a](uint32_t c) -> uint8_t {
        return a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
      };
      dst[x * 4] = un((p >> 16) & 0xff);
      dst[x * 4 + 1] = un((p >> 8) & 0xff);
      dst[x * 4 + 2] = un(p & 0xff);
      dst[x * 4 + 3] = static_cast<uint8_t>(a);
    }
  }
}

void set_color(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void oval_path(cairo_t* cr, const RectF& r) {
  // Scaling by zero would put the context into a lasting error state. The empty path left instead
  // fills nothing, and as a clip it hides later drawing.
  if (r.width <= 0 || r.height <= 0) {
    cairo_new_path(cr);
    return;
  }
  cairo_save(cr);
  // A unit circle is moved and stretched to fit: a 100 × 50 rectangle at the origin gets centre
  // (50, 25) and radii 50 and 25. The path isn't part of the saved state, so it survives the
  // restore.
  cairo_translate(cr, r.x + r.width / 2, r.y + r.height / 2);
  cairo_scale(cr, r.width / 2, r.height / 2);
  cairo_new_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  cairo_restore(cr);
}

}  // namespace

Canvas::Canvas(Bitmap& target) : target_(target) {
  if (target_.empty()) return;
  surface_ = surface_from(target_);
  cr_ = cairo_create(surface_);
}

Canvas::~Canvas() {
  // Must come before the surface is destroyed, or unflushed drawing would be lost.
  flush();
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

void Canvas::save() {
  if (cr_) cairo_save(cr_);
}
void Canvas::restore() {
  if (cr_) cairo_restore(cr_);
}
void Canvas::translate(double dx, double dy) {
  if (cr_) cairo_translate(cr_, dx, dy);
}
void Canvas::rotate(double radians) {
  if (cr_) cairo_rotate(cr_, radians);
}
void Canvas::scale(double sx, double sy) {
  // A zero factor has no inverse matrix and would make Cairo refuse later drawing.
  if (cr_ && sx != 0 && sy != 0) cairo_scale(cr_, sx, sy);
}

void Canvas::clip_rect(const RectF& r) {
  if (!cr_) return;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
  cairo_clip(cr_);
}

void Canvas::clip_oval(const RectF& r) {
  if (!cr_) return;
  oval_path(cr_, r);
  cairo_clip(cr_);
}

void Canvas::clear(Color c) {
  if (!cr_) return;
  cairo_save(cr_);
  cairo_reset_clip(cr_);
  cairo_identity_matrix(cr_);
  // Replaces pixels instead of blending, so a transparent colour really erases.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  set_color(cr_, c);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void Canvas::fill_rect(const RectF& r, Color c) {
  if (!cr_) return;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
  set_color(cr_, c);
  cairo_fill(cr_);
}

void Canvas::fill_oval(const RectF& r, Color c) {
  if (!cr_) return;
  oval_path(cr_, r);
  set_color(cr_, c);
  cairo_fill(cr_);
}

void Canvas::draw_bitmap(const Bitmap& image, const RectF& dest, double alpha) {
  if (!cr_ || image.empty() || dest.width <= 0 || dest.height <= 0) return;
  cairo_surface_t* src = surface_from(image);
  cairo_save(cr_);
  cairo_translate(cr_, dest.x, dest.y);
  cairo_scale(cr_, dest.width / image.width(), dest.height / image.height());
  cairo_set_source_surface(cr_, src, 0, 0);
  // Filter and extend belong to the current source pattern, so they are set after the source.
  // Padding repeats the edge pixels, which stops the filter from blending transparency into the
  // borders.
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, 0, 0, image.width(), image.height());
  cairo_clip(cr_);
  cairo_paint_with_alpha(cr_, alpha);
  cairo_restore(cr_);
  cairo_surface_destroy(src);
}

void Canvas::flush() {
  // Overwrites the whole target, including changes made to it directly since the canvas was
  // created.
  if (surface_) copy_back(surface_, target_);
}

Bitmap clip_to_oval(const Bitmap& source) {
  Bitmap out(source.width(), source.height());
  {
    Canvas c(out);
    c.clip_oval(
        RectF{0, 0, static_cast<double>(source.width()), static_cast<double>(source.height())});
    c.draw_bitmap(source, RectF{0, 0, static_cast<double>(source.width()),
                                static_cast<double>(source.height())});
  }
  return out;
}

}  // namespace media
