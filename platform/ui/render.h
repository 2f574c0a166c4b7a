// The renderer: draws the model's layer tree — a window, any view subtree or a free layer — with
// Cairo and Pango, at a screen scale, into an ARGB buffer (for the shell and pixel tests) or a
// PNG (screenshots). It reads the model only; drawing never changes it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/layer.h"
#include "platform/ui/render_canvas.h"
#include "platform/ui/render_surface.h"

namespace ui {

class View;
class Label;
class ImageView;
class Image;

class Renderer {
 public:
  // `scale` device pixels per point (the screen's scale).
  explicit Renderer(double scale = 2);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  double scale() const { return scale_; }

  // A picture of `view` and its subviews, its bounds at the top-left, `view`'s own position
  // and transform left out (its alpha and hidden flag still apply).
  RenderSurface renderView(const View& view);
  // Draws `root` placed by its own geometry (position, anchor point, transform) into `target`,
  // which is first cleared to `clear` (transparent by default). The shell reuses one surface.
  void renderInto(RenderSurface& target, const Layer& root, const Color& clear = Color::clear());
  // renderView() written to a PNG file.
  bool writePng(const View& view, const std::string& path, std::string* error = nullptr);

  // Draws `layer` and its sublayers into the canvas's current space, placed by its geometry.
  void drawLayer(RenderCanvas& canvas, const Layer& layer);
  // The mapping from a layer's bounds space into its superlayer's space.
  static AffineTransform placement(const Layer& layer);

 private:
  // A rectangle in the layer's own space holding everything its body draws (background,
  // content, sublayers with their shadows); nullopt when it cannot be told. `device_scale` is
  // device pixels per unit of that space.
  std::optional<Rect> bodyExtent(const Layer& layer, double device_scale) const;
  // The same for the whole layer with its own shadow, in its superlayer's space.
  std::optional<Rect> layerExtent(const Layer& layer, double device_scale) const;
  // Whether the layer's content shadow equals the shadow of its opaque rounded background:
  // nothing it draws reaches the background's antialiased edge or lies outside it.
  bool shadowFollowsBackground(const Layer& layer, double device_scale) const;
  void drawPlaced(RenderCanvas& canvas, const Layer& layer);
  void drawBody(RenderCanvas& canvas, const Layer& layer);
  void drawShape(RenderCanvas& canvas, const class ShapeLayer& shape);
  void drawViewContent(RenderCanvas& canvas, const View& view);
  void drawLabel(RenderCanvas& canvas, const Label& label);
  void drawImageView(RenderCanvas& canvas, const ImageView& view);
  // Draws `image` into `dst` with its orientation and caps; a template image (or any image when
  // `tint` is given for it) is filled with the tint colour through its alpha.
  void drawImage(RenderCanvas& canvas, const std::shared_ptr<Image>& image, const Rect& dst,
                 const std::optional<Color>& tint);
  // A Cairo copy of decoded pixels, kept while the pixels live.
  const CanvasImageSurface* imageSurface(const std::shared_ptr<const void>& owner,
                                         const CanvasImage& pixels);

  struct CachedImage {
    std::weak_ptr<const void> owner;
    std::unique_ptr<CanvasImageSurface> surface;
  };
  double scale_;
  std::unordered_map<const void*, CachedImage> images_;
};

}  // namespace ui
