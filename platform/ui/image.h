// Images: decoded RGBA pixels with a scale (points = pixels ÷ scale), an orientation, optional
// stretchable caps and a rendering mode. Named images come from the bundle and are cached;
// files and bytes are decoded with stb_image. A failed load answers nullptr and says why.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace ui {

// Straight-alpha RGBA, 8 bits a channel, rows top to bottom without padding.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

enum class ImageOrientation {
  Up,
  Down,
  Left,
  Right,
  UpMirrored,
  DownMirrored,
  LeftMirrored,
  RightMirrored
};
enum class ImageRenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };
enum class ImageResizingMode { Tile, Stretch };

class Image {
 public:
  // From the bundle's images by name ("back_white" finds back_white@2x.png, back_white.png, …),
  // preferring the main screen's scale. Cached by name.
  static std::shared_ptr<Image> named(const std::string& name);
  static void clearNamedCache();
  // The scale comes from an "@2x"/"@3x" suffix of the file name when `scale` is 0.
  static std::shared_ptr<Image> fromFile(const std::string& path, double scale = 0,
                                         std::string* error = nullptr);
  static std::shared_ptr<Image> fromBytes(const uint8_t* data, size_t size, double scale = 1,
                                          std::string* error = nullptr);
  static std::shared_ptr<Image> fromBitmap(Bitmap bitmap, double scale = 1,
                                           ImageOrientation orientation = ImageOrientation::Up);

  // In points, with Left/Right orientations swapping width and height.
  Size size() const;
  double scale() const { return scale_; }
  ImageOrientation orientation() const { return orientation_; }
  const Bitmap& bitmap() const { return *bitmap_; }
  const std::string& name() const { return name_; }

  // Caps in points that stay unscaled when the image is drawn larger; the middle stretches or
  // tiles.
  EdgeInsets capInsets() const { return caps_; }
  ImageResizingMode resizingMode() const { return resizing_; }
  std::shared_ptr<Image> resizable(EdgeInsets caps,
                                   ImageResizingMode mode = ImageResizingMode::Tile) const;
  // The older cap form: a left and a top cap, each mirrored on the other side minus one pixel.
  std::shared_ptr<Image> stretchable(double leftCap, double topCap) const;

  ImageRenderingMode renderingMode() const { return rendering_; }
  std::shared_ptr<Image> withRenderingMode(ImageRenderingMode mode) const;
  // Drawn in its own colours, never tinted.
  std::shared_ptr<Image> asOriginal() const {
    return withRenderingMode(ImageRenderingMode::AlwaysOriginal);
  }
  std::shared_ptr<Image> withOrientation(ImageOrientation orientation) const;

 private:
  std::shared_ptr<const Bitmap> bitmap_ = std::make_shared<Bitmap>();
  double scale_ = 1;
  ImageOrientation orientation_ = ImageOrientation::Up;
  EdgeInsets caps_;
  ImageResizingMode resizing_ = ImageResizingMode::Tile;
  ImageRenderingMode rendering_ = ImageRenderingMode::Automatic;
  std::string name_;
};

}  // namespace ui
