// An in-memory ARGB32 pixel buffer that the renderer draws into: the shell uploads it to a
// window, tests read its pixels, and screenshots write it out as PNG.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

// One pixel with straight (not premultiplied) components, 0..255.
struct RenderPixel {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const RenderPixel&) const = default;
};

class RenderSurface {
 public:
  // A transparent surface of `width` × `height` device pixels.
  RenderSurface(int width, int height);
  ~RenderSurface();
  RenderSurface(RenderSurface&& other) noexcept;
  RenderSurface& operator=(RenderSurface&& other) noexcept;
  RenderSurface(const RenderSurface&) = delete;
  RenderSurface& operator=(const RenderSurface&) = delete;

  // Reads a PNG file; nullopt (and `error`) when it cannot be read or decoded.
  static std::optional<RenderSurface> load_png(const std::string& path,
                                               std::string* error = nullptr);

  int width() const { return width_; }
  int height() const { return height_; }
  // Bytes per row; rows hold premultiplied ARGB in native-endian 32-bit words.
  int stride() const;
  const uint8_t* data() const;

  // The pixel at (x, y) un-premultiplied; transparent black outside the surface.
  RenderPixel pixel(int x, int y) const;
  void clear();

  // Writes the surface as PNG; false (and `error`) when the file cannot be written.
  bool write_png(const std::string& path, std::string* error = nullptr) const;

  cairo_surface_t* cairo_surface() const { return surface_; }

 private:
  explicit RenderSurface(cairo_surface_t* adopted);

  cairo_surface_t* surface_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace ui
