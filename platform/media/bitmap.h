// An RGBA8 pixel buffer with straight (not premultiplied) alpha: what the decoders produce, the
// image operations transform and the interface layer wraps for drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// Integer pixel rectangle.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

class Bitmap {
 public:
  Bitmap() = default;
  // A transparent bitmap; sizes below 1 give an empty bitmap.
  Bitmap(int width, int height);
  // Copies `height` rows of `stride` bytes from `rgba`; the stride must hold width × 4 bytes.
  static Bitmap from_rgba(int width, int height, const uint8_t* rgba, int stride);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  bool empty() const { return width_ == 0 || height_ == 0; }

  uint8_t* data() { return pixels_.data(); }
  const uint8_t* data() const { return pixels_.data(); }
  uint8_t* row(int y) { return pixels_.data() + static_cast<size_t>(y) * stride_; }
  const uint8_t* row(int y) const { return pixels_.data() + static_cast<size_t>(y) * stride_; }

  // Out-of-range reads give a transparent black pixel; out-of-range writes are ignored.
  Color pixel(int x, int y) const;
  void set_pixel(int x, int y, Color c);
  void fill(Color c);
  void fill_rect(PixelRect r, Color c);

  bool operator==(const Bitmap& other) const;

 private:
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::vector<uint8_t> pixels_;
};

}  // namespace media
