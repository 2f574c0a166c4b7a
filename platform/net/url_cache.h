// A cache of HTTP answers keyed by method and full URL, in memory and on disk, each part with
// its own capacity and least-recently-used eviction. The disk part lives in a folder the caller
// gives (under the container's Library/Caches) and survives a restart. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/clock.h"
#include "platform/net/http_response.h"
#include "platform/net/url.h"

namespace net {

struct CachedResponse {
  Response response;
  std::string body;
  base::WallTime stored_at;  // on the project clock
};

class UrlCache {
 public:
  // An empty `disk_folder` or a zero `disk_capacity` keeps the cache in memory only.
  UrlCache(size_t memory_capacity, size_t disk_capacity, std::filesystem::path disk_folder);
  ~UrlCache();
  UrlCache(const UrlCache&) = delete;
  UrlCache& operator=(const UrlCache&) = delete;

  // The process-wide cache that the app sizes at start; nullptr until one is set.
  static std::shared_ptr<UrlCache> shared();
  static void set_shared(std::shared_ptr<UrlCache> cache);

  std::optional<CachedResponse> lookup(std::string_view method, const Url& url);
  // Stores (or replaces) the answer with the time of the project clock. An entry larger than a
  // part's capacity is not kept in that part.
  void store(std::string_view method, const Url& url, const Response& response, std::string body);
  void remove(std::string_view method, const Url& url);
  void remove_all();

  size_t memory_capacity() const { return memory_capacity_; }
  size_t disk_capacity() const { return disk_capacity_; }
  size_t memory_usage() const;
  size_t disk_usage() const;

 private:
  struct MemoryEntry {
    std::shared_ptr<const CachedResponse> value;
    size_t size;
    std::list<std::string>::iterator lru;
  };
  struct DiskEntry {
    size_t size;
    std::list<std::string>::iterator lru;
  };

  static std::string key_of(std::string_view method, const Url& url);
  void load_disk_index();
  void put_memory(const std::string& key, std::shared_ptr<const CachedResponse> value, size_t size);
  void put_disk(const std::string& key, const CachedResponse& value);
  std::optional<CachedResponse> read_disk(const std::string& key);
  void touch_disk(const std::string& name);
  void drop_memory(std::string key);
  void drop_disk(std::string name);
  std::filesystem::path file_of(const std::string& name) const { return folder_ / name; }

  const size_t memory_capacity_;
  const size_t disk_capacity_;
  const std::filesystem::path folder_;
  bool disk_enabled_ = false;

  mutable std::mutex mu_;
  std::list<std::string> memory_lru_;  // front: most recently used
  std::unordered_map<std::string, MemoryEntry> memory_;
  size_t memory_usage_ = 0;
  std::list<std::string> disk_lru_;  // file names, front: most recently used
  std::unordered_map<std::string, DiskEntry> disk_;
  size_t disk_usage_ = 0;
  int64_t last_stamp_ns_ = 0;
};

}  // namespace net
