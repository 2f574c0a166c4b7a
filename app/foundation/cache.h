// The image cache: decoded pictures in memory (at most 300, and a cost of 31,457,280 in points
// ÷ 16) and the received bytes on disk in Library/Caches/VLImageDirectory, both keyed by the
// link's cache key, the full MD5 hex of the link. Disk and local-file reads run in the
// background and answer on the main queue. Thread-safe.
//   VLCache::shared().imageFromDisk(link, [](auto image, const std::string& key) { ... });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ui/image.h"

using VLImageRef = std::shared_ptr<ui::Image>;
// A disk or file read's answer: the picture (or none) and the cache key of what was asked.
using VLReadBlock = std::function<void(VLImageRef image, const std::string& key)>;

// The cache key of a link or path: 32 lower-case hex digits, so links that differ only at the
// end never share an entry and every key is a short file name.
std::string VLCacheKey(std::string_view link);

// The picture in `bytes`, decoded upright within the platform's budget; nullptr for bytes that
// are no image, are cut short or claim more pixels than their size allows.
VLImageRef VLDecodeImage(std::string_view bytes);

class VLCache {
 public:
  static constexpr size_t kCountLimit = 300;
  static constexpr uint64_t kTotalCostLimit = 31457280;
  static constexpr char kFolderName[] = "VLImageDirectory";

  static VLCache& shared();

  // imageDir + "/" + the link's cache key.
  std::string fileName(std::string_view link) const;
  VLImageRef objectForKey(std::string_view link) const;
  // Cost: width × height in points, truncated, ÷ 16.
  void setObject(VLImageRef image, std::string_view link);
  void setObject(VLImageRef image, std::string_view link, uint64_t cost);
  void removeObject(std::string_view link);

  // Reads and decodes the link's disk file in the background; a file that does not decode is
  // removed, so that the next request downloads the picture again.
  void imageFromDisk(const std::string& link, VLReadBlock callback);
  // The same for an image file of the app's own container; a path outside it (say, one named
  // by a server record) is never read and answers no picture.
  void imageFromLocal(const std::string& path, VLReadBlock callback);
  // Writes the bytes to the link's disk file in the background (atomically, replacing).
  void cacheToDisk(std::string bytes, const std::string& link);

  // Empties the memory cache only (memory warnings).
  void removeAllObjects();
  // Sign-out: every memory entry and every disk file go, so that the next member sees nothing
  // the previous one loaded.
  void removeEverything();

  std::string imageDir() const;
  void setImageDir(std::string dir);

  size_t count() const;
  uint64_t totalCost() const;

  // True when `path` names a file inside the app's container (symbolic links resolved).
  static bool insideContainer(const std::string& path);

 private:
  VLCache();
  struct Entry {
    VLImageRef image;
    uint64_t cost;
    std::list<std::string>::iterator order;
  };
  void store(const std::string& key, VLImageRef image, uint64_t cost);
  void read_in_background(std::string path, std::string link_key, bool remove_undecodable,
                          VLReadBlock callback);

  mutable std::mutex mu_;
  std::string image_dir_;                 // empty: the container's Library/Caches/VLImageDirectory
  mutable std::list<std::string> order_;  // front: most recently stored or read
  std::unordered_map<std::string, Entry> entries_;
  uint64_t total_cost_ = 0;
};
