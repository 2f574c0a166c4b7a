/*
 * Downloads pictures and hands them to whoever asked. A request enters its callback in key_values
 * on the main thread, the answer is decoded and stored on a global queue, and finish then runs on
 * the main loop to take the entry out and call the callbacks. The map is touched only on the main
 * side, so it needs no lock. Asking does not consult the caches first; that is left to the caller,
 * except in preloadBigImage, which looks on disk.
 */
#include "app/foundation/image.h"

#include "app/foundation/internal/cache_generation.h"

#include <algorithm>
#include <cmath>

#include "app/foundation/request.h"
#include "app/foundation/vl_common.h"
#include "platform/base/container.h"
#include "platform/base/dispatch.h"
#include "platform/base/run_loop.h"
#include "platform/media/image_codec.h"
#include "platform/net/url.h"
#include "platform/ui/screen.h"

VLImage& VLImage::shared() {
  // Not destroyed at exit, so the this captured by a late answer stays valid.
  static VLImage* image = new VLImage();
  return *image;
}

void VLImage::imageFromUrl(const std::string& link, VLDownloadBlock callback) {
  const std::string key = VLCacheKey(link);
  auto url = net::Url::parse(link);
  if (!url || !url->is_http()) {
    if (callback) callback(nullptr, key, VLError(0, ""));
    return;
  }
  // The first caller makes the list one long and starts the download; a second finds it two long
  // and returns.
  auto& waiting = key_values[key];
  waiting.push_back(std::move(callback));
  if (waiting.size() > 1) return;  // the download already running serves this caller too

  net::Request request{.url = *url};
  request.timeout_seconds = kTimeoutSeconds;
  // A sign-out while the answer is on its way empties the caches: the answer then stores nothing.
  const uint64_t generation = VLCacheGeneration();
  VLSession::shared().image().data_task(
      std::move(request), base::global_queue(),
      [this, key, link, generation](std::string body, net::Response response,
                                    std::optional<base::Error> error) {
        VLImageRef image;
        std::optional<base::Error> failure;
        // A 200 whose body does not decode leaves both image and failure empty, so callers must
        // test the image, not just the error.
        if (!error && response.status == 200 && !body.empty()) {
          image = VLDecodeImage(body);
          // Only a picture is kept: an error page or a cut-off body would be served from the
          // caches as if it were the picture.
          if (image) VLCacheStoreDownload(generation, image, std::move(body), link);
        } else {
          failure = VLError(kVLUnexpectedErrorCode, kVLUnexpectedError);
        }
        base::RunLoop::main().post([this, key, image, failure] { finish(key, image, failure); });
      });
}

void VLImage::finish(const std::string& key, VLImageRef image, std::optional<base::Error> error) {
  auto it = key_values.find(key);
  if (it == key_values.end()) return;
  // Taken out and erased before the calls: a callback that asks for the same link again starts a
  // new download instead of growing the list being walked.
  std::vector<VLDownloadBlock> blocks = std::move(it->second);
  key_values.erase(it);
  for (auto& block : blocks) {
    if (block) block(image, key, error);
  }
}

VLImageRef VLImage::thumbnail(std::string_view bytes, ui::Size size) {
  if (bytes.empty() || (size.width <= 0 && size.height <= 0)) return nullptr;
  const double scale = ui::Screen::main().scale;
  // A size of 50 × 30 points at scale 2 allows 100 pixels on the longer side; fractions round up.
  const int max_pixels = static_cast<int>(std::ceil(std::max(size.width, size.height) * scale));
  auto decoded = media::decode_thumbnail(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), max_pixels);
  if (!decoded.ok()) return nullptr;
  ui::Bitmap bitmap{decoded->width(), decoded->height(), {}};
  // Widened before multiplying, so that a large picture's byte count does not overflow int.
  bitmap.rgba.resize(static_cast<size_t>(bitmap.width) * bitmap.height * 4);
  for (int y = 0; y < bitmap.height; ++y) {
    std::copy_n(decoded->row(y), static_cast<size_t>(bitmap.width) * 4,
                bitmap.rgba.data() + static_cast<size_t>(y) * bitmap.width * 4);
  }
  // At the screen's scale, so that the picture's size in points is what was asked for.
  return ui::Image::fromBitmap(std::move(bitmap), scale);
}

void VLImage::preloadBigImage(const std::string& link) {
  if (link.empty()) return;
  if (base::Container::exists(VLCache::shared().fileName(link))) return;
  const net::NetworkStatus status = reader_ ? reader_() : net::read_system_status();
  if (status != net::NetworkStatus::kWifi) return;
  // The empty callback still holds a place in key_values, so a caller who asks meanwhile joins
  // this download.
  imageFromUrl(link, [](VLImageRef, const std::string&, std::optional<base::Error>) {});
}

void VLImage::setReachabilityReader(net::Reachability::Reader reader) {
  reader_ = std::move(reader);
}
