// The bridge between the photo library and the image caches: lists the library's photos,
// renders one at a size off the main thread (upright), computes upload and thumbnail sizes, and
// stores freshly uploaded photos in the caches under their new links so that they show at once.
//   VLPhoto::shared().imageFromAsset(asset, {300, 300}, [](const media::Asset&, VLImageRef) {});
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/cache.h"
#include "platform/media/photo_library.h"
#include "platform/ui/geometry.h"

using VLAssetBlock = std::function<void(const media::Asset& asset, VLImageRef image)>;

class VLPhoto {
 public:
  static constexpr double kUploadLongerSide = 960;

  static VLPhoto& shared();

  // Every photo of the library, handed over on a background thread.
  void assets(std::function<void(std::vector<media::Asset>)> block);
  // Renders at `size` (aspect fit) at the background priority; the block gets the upright
  // picture, or none, on the main queue.
  void imageFromAsset(const media::Asset& asset, ui::Size size, VLAssetBlock callback);
  // The size a photo is uploaded at: its pixels, the longer side brought down to 960.
  ui::Size originSize(const media::Asset& asset) const;
  // The device-pixel size that covers `expected` points on both sides, never above the photo's.
  ui::Size thumbSize(const media::Asset& asset, ui::Size expected) const;
  // Renders at the sizes the two links carry and stores both renderings under them; `done`
  // runs once, after the second is stored.
  void storeAsset(const media::Asset& asset, const std::string& origin, const std::string& thumb,
                  std::function<void()> done);
  // Stores one encoding of the picture under both links, on the calling thread.
  void storeImage(const VLImageRef& image, const std::string& origin, const std::string& thumb,
                  std::function<void()> done);
  // The picture redrawn upright; an upright one is returned as it is.
  static VLImageRef getRealImage(const VLImageRef& image);

  // The library the store reads (tests); nullptr goes back to the shared one.
  void setLibrary(media::PhotoLibrary* library) { library_ = library; }

 private:
  VLPhoto() = default;
  media::PhotoLibrary& library() const {
    return library_ ? *library_ : media::PhotoLibrary::shared();
  }
  media::PhotoLibrary* library_ = nullptr;
};

// JPEG at `quality`, else PNG when the JPEG encoder gives nothing; empty for no picture.
std::string VLEncodeImage(const VLImageRef& image, double quality);
// The decoded pixels of a picture as the media layer holds them (orientation not applied).
media::Bitmap VLMediaBitmap(const ui::Image& image);
