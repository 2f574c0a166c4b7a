/*
 * Stores pixels as packed rows of four bytes in r, g, b, a order, held in one zero-filled vector.
 * The constructor sets size, stride and storage together, and row access relies on them agreeing.
 * Single-pixel access checks its bounds, and fills are cut to the bitmap before writing through
 * it.
 */
#include "platform/media/bitmap.h"

#include <algorithm>
#include <cstring>

namespace media {

Bitmap::Bitmap(int width, int height) {
  // Returning early leaves the dimensions at 0, so empty() reports true.
  if (width < 1 || height < 1) return;
  width_ = width;
  height_ = height;
  stride_ = width * 4;
  pixels_.assign(static_cast<size_t>(stride_) * height_, 0);
}

Bitmap Bitmap::from_rgba(int width, int height, const uint8_t* rgba, int stride) {
  Bitmap b(width, height);
  // A longer source stride is fine, since its padding is skipped; width 10 needs at least 40.
  if (b.empty() || rgba == nullptr || stride < width * 4) return Bitmap();
  for (int y = 0; y < height; ++y) {
    std::memcpy(b.row(y), rgba + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4);
  }
  return b;
}

Color Bitmap::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Color{0, 0, 0, 0};
  const uint8_t* p = row(y) + x * 4;
  return Color{p[0], p[1], p[2], p[3]};
}

void Bitmap::set_pixel(int x, int y, Color c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* p = row(y) + x * 4;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

void Bitmap::fill(Color c) { fill_rect(PixelRect{0, 0, width_, height_}, c); }

void Bitmap::fill_rect(PixelRect r, Color c) {
  // With x = -3 and width 5, columns 0 and 1 are filled.
  int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  int x1 = std::min(r.x + r.width, width_), y1 = std::min(r.y + r.height, height_);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) set_pixel(x, y, c);
  }
}

bool Bitmap::operator==(const Bitmap& other) const {
  if (width_ != other.width_ || height_ != other.height_) return false;
  for (int y = 0; y < height_; ++y) {
    if (std::memcmp(row(y), other.row(y), static_cast<size_t>(width_) * 4) != 0) return false;
  }
  return true;
}

}  // namespace media
