// ARGB32 surfaces on Cairo image surfaces.
#include "platform/ui/render_surface.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ui {

// Sizes below 1 become 1: a request for 0 × 20 gives a 1 × 20 surface, and width() reports that 1.
RenderSurface::RenderSurface(int width, int height)
    : width_(std::max(1, width)), height_(std::max(1, height)) {
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
}

// Takes over the caller's reference, which the destructor later releases, so the caller must not
// destroy the surface too.
RenderSurface::RenderSurface(cairo_surface_t* adopted) : surface_(adopted) {
  width_ = cairo_image_surface_get_width(adopted);
  height_ = cairo_image_surface_get_height(adopted);
}

RenderSurface::~RenderSurface() {
  if (surface_) cairo_surface_destroy(surface_);
}

// Leaves the source with a null surface, which its destructor checks for, so the cairo surface is
// released once. Its width and height stay as they were.
RenderSurface::RenderSurface(RenderSurface&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

RenderSurface& RenderSurface::operator=(RenderSurface&& other) noexcept {
  // Without this check, self-assignment would destroy the surface and then go on holding it.
  if (this != &other) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = std::exchange(other.surface_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

std::optional<RenderSurface> RenderSurface::load_png(const std::string& path, std::string* error) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  // Cairo reports failure through the status of a surface it returns, not through null, and that
  // error surface is released like any other.
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    if (error) *error = path + ": " + cairo_status_to_string(cairo_surface_status(png));
    cairo_surface_destroy(png);
    return std::nullopt;
  }
  // PNGs may decode to RGB24 or A8; draw onto ARGB32 so pixel() reads one layout.
  RenderSurface out(cairo_image_surface_get_width(png), cairo_image_surface_get_height(png));
  cairo_t* cr = cairo_create(out.surface_);
  cairo_set_source_surface(cr, png, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(png);
  cairo_surface_flush(out.surface_);
  return out;
}

int RenderSurface::stride() const { return cairo_image_surface_get_stride(surface_); }

const uint8_t* RenderSurface::data() const {
  // Finishes pending drawing so that the bytes read directly are current.
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}

RenderPixel RenderSurface::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  uint32_t word;
  std::memcpy(&word, data() + static_cast<size_t>(y) * stride() + static_cast<size_t>(x) * 4, 4);
  RenderPixel p;
  p.a = static_cast<uint8_t>(word >> 24);
  // Fully transparent pixels hold no colour, and the division below needs a non-zero alpha.
  if (p.a == 0) return p;
  auto unpremultiply = [&](uint32_t c) {
    // Adding half the alpha rounds to nearest: a stored 64 at alpha 128 gives (16320 + 64) / 128 =
    // 128. The cap holds components larger than their alpha at 255.
    return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + p.a / 2) / p.a));
  };
  p.r = unpremultiply((word >> 16) & 0xff);
  p.g = unpremultiply((word >> 8) & 0xff);
  p.b = unpremultiply(word & 0xff);
  return p;
}

void RenderSurface::clear() {
  cairo_t* cr = cairo_create(surface_);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_destroy(cr);
}

bool RenderSurface::write_png(const std::string& path, std::string* error) const {
  cairo_surface_flush(surface_);
  cairo_status_t status = cairo_surface_write_to_png(surface_, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    if (error) *error = path + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace ui
