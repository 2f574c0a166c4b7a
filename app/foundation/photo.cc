/*
 * Converts pictures between the UI and media bitmap types, renders library assets and stores
 * encoded pictures under their links. Pixels are turned upright by getRealImage before encoding.
 * storeAsset renders an asset twice through imageFromAsset, while storeImage encodes a given
 * picture once; both end in store_under, which fills the disk file and the memory cache. Asset
 * rendering runs as background work and its results return on the main loop.
 */
#include "app/foundation/photo.h"

#include <algorithm>

#include "app/foundation/validation.h"
#include "app/foundation/vl_thread.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/media/image_codec.h"
#include "platform/media/image_ops.h"
#include "platform/ui/screen.h"

namespace {

VLImageRef from_media(const media::Bitmap& b, double scale = 1) {
  ui::Bitmap bitmap{b.width(), b.height(), {}};
  // The cast comes first so that the product is computed in size_t and not in int.
  bitmap.rgba.resize(static_cast<size_t>(b.width()) * b.height() * 4);
  // Copied row by row into a tightly packed buffer, so the source rows need not lie back to back.
  // With a width of 3, row 2 starts at byte 2 * 3 * 4 = 24.
  for (int y = 0; y < b.height(); ++y) {
    std::copy_n(b.row(y), static_cast<size_t>(b.width()) * 4,
                bitmap.rgba.data() + static_cast<size_t>(y) * b.width() * 4);
  }
  return ui::Image::fromBitmap(std::move(bitmap), scale);
}

media::Orientation media_orientation(ui::ImageOrientation o) {
  switch (o) {
    case ui::ImageOrientation::Up:
      return media::Orientation::kUp;
    case ui::ImageOrientation::Down:
      return media::Orientation::kDown;
    case ui::ImageOrientation::Left:
      return media::Orientation::kLeft;
    case ui::ImageOrientation::Right:
      return media::Orientation::kRight;
    case ui::ImageOrientation::UpMirrored:
      return media::Orientation::kUpMirrored;
    case ui::ImageOrientation::DownMirrored:
      return media::Orientation::kDownMirrored;
    case ui::ImageOrientation::LeftMirrored:
      return media::Orientation::kLeftMirrored;
    case ui::ImageOrientation::RightMirrored:
      return media::Orientation::kRightMirrored;
  }
  // Reached for a value outside the enumeration; kUp leaves the pixels as they are.
  return media::Orientation::kUp;
}

// Writes the encoding to the link's disk file and the picture to memory with the encoding's
// length as its cost.
void store_under(const VLImageRef& image, const std::string& bytes, const std::string& link) {
  // Nothing is stored unless picture, encoding and link are all present, so a failed encoding does
  // not replace an existing file.
  if (!image || bytes.empty() || link.empty()) return;
  (void)base::Container::write_file_atomically(VLCache::shared().fileName(link), bytes);
  VLCache::shared().setObject(image, link, bytes.size());
}

}  // namespace

media::Bitmap VLMediaBitmap(const ui::Image& image) {
  const ui::Bitmap& b = image.bitmap();
  // from_rgba gets a bare pointer and cannot know the buffer's length, so a buffer shorter than
  // width * height * 4 yields an empty bitmap here.
  if (b.width <= 0 || b.height <= 0 || b.rgba.size() < static_cast<size_t>(b.width) * b.height * 4)
    return media::Bitmap();
  return media::Bitmap::from_rgba(b.width, b.height, b.rgba.data(), b.width * 4);
}

std::string VLEncodeImage(const VLImageRef& image, double quality) {
  if (!image) return "";
  // The media bitmap takes over pixels without the orientation flag, so the turn has to be made in
  // the pixels first.
  const media::Bitmap upright = VLMediaBitmap(*VLPhoto::getRealImage(image));
  if (auto jpeg = media::encode_jpeg(upright, quality); jpeg.ok() && !jpeg->empty()) {
    return std::string(jpeg->begin(), jpeg->end());
  }
  // PNG is the fallback when JPEG fails or comes out empty, and it ignores quality. An empty
  // string means that both failed.
  if (auto png = media::encode_png(upright); png.ok()) return std::string(png->begin(), png->end());
  return "";
}

VLPhoto& VLPhoto::shared() {
  static VLPhoto* photo = new VLPhoto();
  return *photo;
}

void VLPhoto::assets(std::function<void(std::vector<media::Asset>)> block) {
  VLThread::shared().thread([this, block = std::move(block)] {
    // The block runs inside the thread job and is not posted to the main loop, unlike the callback
    // of imageFromAsset.
    if (block) block(library().fetch_assets());
  });
}

void VLPhoto::imageFromAsset(const media::Asset& asset, ui::Size size, VLAssetBlock callback) {
  VLThread::shared().priority(
      base::kPriorityBackground, [this, asset, size, callback = std::move(callback)] {
        VLImageRef image;
        auto rendered =
            library().render(asset, media::Size{size.width, size.height},
                             media::ImageContentMode::kAspectFit, media::ImageResizeMode::kFast);
        if (rendered.ok() && !rendered->empty()) image = getRealImage(from_media(*rendered));
        // Posted even when rendering failed, with a null image, so callers can count on one answer
        // per request.
        base::RunLoop::main().post([asset, image, callback] {
          if (callback) callback(asset, image);
        });
      });
}

ui::Size VLPhoto::originSize(const media::Asset& asset) const {
  const double w = asset.pixel_width, h = asset.pixel_height;
  if (w <= 0 || h <= 0) return {0, 0};
  if (w > kUploadLongerSide || h > kUploadLongerSide) {
    // Both sides are divided by the same factor, which keeps the proportions: a longer side of
    // twice kUploadLongerSide halves both.
    const double k = std::max(w, h) / kUploadLongerSide;
    return {w / k, h / k};
  }
  return {w, h};
}

// Gives a size in pixels that covers the box e, so the shorter fit fills it. A 4000 x 3000 asset
// in a 100 x 100 box at scale 2 has r = min(40, 30) = 30 and gives about 267 x 200.
ui::Size VLPhoto::thumbSize(const media::Asset& asset, ui::Size e) const {
  if (e.width <= 0 && e.height <= 0) return {0, 0};
  const double w = asset.pixel_width, h = asset.pixel_height;
  if (w <= 0 || h <= 0) return {0, 0};
  // An asset that already fits is not enlarged, and the screen scale is not applied to it.
  if (w <= e.width && h <= e.height) return {w, h};
  const double s = ui::Screen::main().scale;
  // A side of e that is not positive borrows the other side's ratio: for 100 x 0, the asset above
  // has r = 40 and gives 200 x 150. Both sides missing has been ruled out at the top, so there is
  // no division by zero.
  const double r =
      std::min(e.width > 0 ? w / e.width : h / e.height, e.height > 0 ? h / e.height : w / e.width);
  return {w * s / r, h * s / r};
}

void VLPhoto::storeAsset(const media::Asset& asset, const std::string& origin,
                         const std::string& thumb, std::function<void()> done) {
  double ow = 0, oh = 0, tw = 0, th = 0;
  VLAlgorithm::shared().link(origin, &ow, &oh);
  VLAlgorithm::shared().link(thumb, &tw, &th);
  // Shared by both callbacks: the first to finish sets it and the second, finding it set, calls
  // done. A plain bool is enough because both run on the main loop.
  auto other_stored = std::make_shared<bool>(false);
  auto on_answer = [other_stored, done](const std::string& link) {
    return [other_stored, done, link](const media::Asset&, VLImageRef image) {
      // A failed rendering stores nothing under its link but still counts as finished, so done is
      // called either way.
      if (image) store_under(image, VLEncodeImage(image, 1.0), link);
      if (*other_stored && done) done();
      *other_stored = true;
    };
  };
  imageFromAsset(asset, {ow, oh}, on_answer(origin));
  imageFromAsset(asset, {tw, th}, on_answer(thumb));
}

void VLPhoto::storeImage(const VLImageRef& image, const std::string& origin,
                         const std::string& thumb, std::function<void()> done) {
  // Encoded once, and the same bytes and picture go under both links, so the thumbnail link holds
  // the full size here. Unlike storeAsset, done runs before this call returns.
  const std::string bytes = VLEncodeImage(image, 0.5);
  store_under(image, bytes, origin);
  store_under(image, bytes, thumb);
  if (done) done();
}

VLImageRef VLPhoto::getRealImage(const VLImageRef& image) {
  // A null or upright picture comes back as the same reference, without copying pixels.
  if (!image || image->orientation() == ui::ImageOrientation::Up) return image;
  const ui::Bitmap& b = image->bitmap();
  media::Bitmap stored = media::Bitmap::from_rgba(b.width, b.height, b.rgba.data(), b.width * 4);
  // Builds a new image from the turned pixels. The scale is passed on, as from_media would
  // otherwise set it to 1 and change the size in points.
  return from_media(media::apply_orientation(stored, media_orientation(image->orientation())),
                    image->scale());
}
