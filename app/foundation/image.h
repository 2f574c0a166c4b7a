// The image downloader: fetches a link once however many callers ask for it at the same time,
// fills the memory and disk caches with pictures (never with bodies that are no picture) and
// answers every waiting caller on the main queue, in the order they asked. Also decodes
// thumbnails straight at the needed size and preloads large pictures on Wi-Fi.
//   VLImage::shared().imageFromUrl(link, [](VLImageRef image, const std::string& key,
//                                           std::optional<base::Error> error) { ... });
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/foundation/cache.h"
#include "platform/base/error.h"
#include "platform/net/reachability.h"
#include "platform/ui/geometry.h"

// A download's answer: the picture or none, the link's cache key, and an error when the
// download failed.
using VLDownloadBlock =
    std::function<void(VLImageRef image, const std::string& key, std::optional<base::Error> error)>;

class VLImage {
 public:
  static constexpr double kTimeoutSeconds = 30;

  static VLImage& shared();

  // Main thread only. An invalid link answers at once, before this returns.
  void imageFromUrl(const std::string& link, VLDownloadBlock callback);
  // A picture whose longer side is at most the size's longer side × the screen's scale, decoded
  // at that size (upright); nullptr for empty bytes, a zero size or bytes that are no image.
  static VLImageRef thumbnail(std::string_view bytes, ui::Size size);
  // On Wi-Fi only: downloads a link not yet on disk, with nobody waiting.
  void preloadBigImage(const std::string& link);

  // Keys whose download is in flight, each with its waiting callers.
  std::map<std::string, std::vector<VLDownloadBlock>> key_values;

  // Where the Wi-Fi check reads the network (tests); nullptr puts the system's back.
  void setReachabilityReader(net::Reachability::Reader reader);

 private:
  VLImage() = default;
  void finish(const std::string& key, VLImageRef image, std::optional<base::Error> error);
  net::Reachability::Reader reader_;
};
