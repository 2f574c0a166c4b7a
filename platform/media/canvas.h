// Drawing into a bitmap with Cairo: transforms, rectangular and oval clips, filled shapes and
// other bitmaps. The canvas draws on its own surface and writes the result back into the
// target bitmap on flush() and when it is destroyed.
#pragma once

#include <memory>

#include "platform/media/bitmap.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace media {

struct RectF {
  double x = 0, y = 0, width = 0, height = 0;
};

class Canvas {
 public:
  // `target` must outlive the canvas; an empty target gives a canvas that draws nothing.
  explicit Canvas(Bitmap& target);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void save();
  void restore();
  void translate(double dx, double dy);
  void rotate(double radians);  // positive turns clockwise on screen (y points down)
  void scale(double sx, double sy);

  // Clips further drawing to the intersection with the shape, in current coordinates.
  void clip_rect(const RectF& r);
  void clip_oval(const RectF& r);

  void clear(Color c);  // ignores clip and transform
  void fill_rect(const RectF& r, Color c);
  void fill_oval(const RectF& r, Color c);
  // Draws `image` scaled into `dest` with bilinear filtering and an overall opacity.
  void draw_bitmap(const Bitmap& image, const RectF& dest, double alpha = 1.0);

  // Writes what was drawn into the target bitmap.
  void flush();

 private:
  Bitmap& target_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// The bitmap with everything outside the inscribed oval made transparent.
Bitmap clip_to_oval(const Bitmap& source);

}  // namespace media
