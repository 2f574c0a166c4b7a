// Drawing primitives over Cairo for the renderer: rounded rectangles with per-corner radii,
// borders, gradients, blurred shadows, group opacity, masks and images. Coordinates are in
// points; the canvas maps them to the surface's device pixels by its scale.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/path.h"
#include "platform/ui/render_surface.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_pattern cairo_pattern_t;

namespace ui {

struct GradientStop {
  double location = 0;
  Rgba color;
};

// Straight RGBA pixels (as decoded from PNG/JPEG), row by row.
struct CanvasImage {
  const uint8_t* rgba = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per row; 0 means width * 4
};

// A premultiplied Cairo copy of a CanvasImage, made once and drawn many times.
class CanvasImageSurface {
 public:
  explicit CanvasImageSurface(const CanvasImage& image);
  ~CanvasImageSurface();
  CanvasImageSurface(const CanvasImageSurface&) = delete;
  CanvasImageSurface& operator=(const CanvasImageSurface&) = delete;
  int width() const { return width_; }
  int height() const { return height_; }
  cairo_surface_t* cairo_surface() const { return surface_; }

 private:
  cairo_surface_t* surface_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// Insets (in image pixels) whose middle region stretches: the image's stretchable caps.
struct NineSlice {
  double left = 0, top = 0, right = 0, bottom = 0;
};

class RenderCanvas {
 public:
  using PathBuilder = std::function<void(cairo_t*)>;

  RenderCanvas(RenderSurface& target, double scale);
  ~RenderCanvas();
  RenderCanvas(const RenderCanvas&) = delete;
  RenderCanvas& operator=(const RenderCanvas&) = delete;

  cairo_t* cairo() const { return cr_; }
  double scale() const { return scale_; }

  void save();
  void restore();
  void translate(double x, double y);
  void concat(const AffineTransform& m);

  // Appends a rectangle with each corner rounded by its own radius (each clamped to half the
  // shorter side, as the model's paths do).
  static void add_rounded_rect(cairo_t* cr, const Rect& r, const CornerRadii& radii);
  // Appends the model's path (lines, curves, arcs, closes) to the current Cairo path.
  static void add_path(cairo_t* cr, const Path& path);

  void fill(const Rect& r, const CornerRadii& radii, const Rgba& color);
  // A border of `width` drawn inside the edge of `r`, following its corners.
  void stroke_inside(const Rect& r, const CornerRadii& radii, double width, const Rgba& color);
  // Intersects the clip with the rounded rectangle (until the matching restore()).
  void clip(const Rect& r, const CornerRadii& radii);
  // Fills `r` with an axial gradient from `start` to `end`, given in unit coordinates of `r`
  // ((0,0) top-left, (1,1) bottom-right).
  void fill_linear_gradient(const Rect& r, const CornerRadii& radii,
                            const std::vector<GradientStop>& stops, double start_x, double start_y,
                            double end_x, double end_y);
  // A radial gradient centred at `start` reaching its last stop at `end` (unit coordinates).
  void fill_radial_gradient(const Rect& r, const CornerRadii& radii,
                            const std::vector<GradientStop>& stops, double start_x, double start_y,
                            double end_x, double end_y);

  // A blurred silhouette of the filled path `shape` (bounded by `extent`), moved by
  // (dx, dy) and painted in `color` × `opacity`. `blur` is the shadow radius in points.
  void shadow(const PathBuilder& shape, const Rect& extent, const Rgba& color, double opacity,
              double dx, double dy, double blur);

  // Everything drawn between begin_group() and end_group() is composited once, so a
  // translucent parent fades its children together instead of one by one.
  void begin_group();
  // begin_group() with the group's surface cut to `extent` (current user space), which must
  // hold everything drawn until the group ends: a small layer's group is then as small as it.
  void begin_group(const Rect& extent);
  void end_group(double alpha);
  // Ends the group and paints it with a blurred copy of its own alpha under it, moved by
  // (dx, dy) in the current user space: the shadow of whatever the group drew.
  void end_group_with_shadow(const Rgba& color, double opacity, double dx, double dy, double blur,
                             double alpha);
  // Ends the content group opened by begin_group(), then keeps only where the mask drawn by
  // `draw_mask` (on a fresh transparent group, same coordinates) has alpha.
  void end_group_masked(const std::function<void()>& draw_mask, double alpha);

  // Draws the whole image stretched into `dst`.
  void draw_image(const CanvasImageSurface& image, const Rect& dst, double alpha);
  // Draws the image's corners unscaled (in image points: pixels / image_scale) and stretches
  // the edges and middle — or repeats them at their own size when `tile` — as a resizable
  // image does.
  void draw_image_nine(const CanvasImageSurface& image, const NineSlice& caps, double image_scale,
                       const Rect& dst, double alpha, bool tile = false);
  // Fills the current clip with `color` using `image`'s alpha: a template image drawn in a
  // tint colour.
  void draw_image_tinted(const CanvasImageSurface& image, const Rect& dst, const Rgba& color,
                         double alpha);

 private:
  // `tile_scale` > 0 repeats the part at that many pixels per point instead of stretching it.
  void draw_image_part(const CanvasImageSurface& image, const Rect& src, const Rect& dst,
                       double alpha, double tile_scale = 0);

  // Ends the group: its pattern, with a bounded group's own clip removed again.
  cairo_pattern_t* pop_group();

  cairo_t* cr_ = nullptr;
  RenderSurface& target_;
  // Whether each open group was cut to an extent (and so holds a save of its own).
  std::vector<bool> bounded_groups_;
  double scale_ = 1;
};

// Blurs an 8-bit alpha buffer in place with three box passes (close to a Gaussian with
// standard deviation `sigma` pixels).
void blur_alpha(uint8_t* pixels, int width, int height, int stride, double sigma);

}  // namespace ui
