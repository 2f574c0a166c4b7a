#include "app/foundation/cache.h"
#include "app/foundation/internal/cache_generation.h"

#include <system_error>

#include "app/foundation/vl_thread.h"
#include "platform/base/container.h"
#include "platform/base/digest.h"
#include "platform/base/run_loop.h"
#include "platform/media/image_codec.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kBackground = base::kPriorityBackground;

}  // namespace

std::string VLCacheKey(std::string_view link) { return base::md5_hex(link); }

VLImageRef VLDecodeImage(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  auto decoded =
      media::decode_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!decoded.ok()) return nullptr;
  ui::Bitmap bitmap{decoded->width(), decoded->height(), {}};
  bitmap.rgba.resize(static_cast<size_t>(bitmap.width) * bitmap.height * 4);
  for (int y = 0; y < bitmap.height; ++y) {
    std::copy_n(decoded->row(y), static_cast<size_t>(bitmap.width) * 4,
                bitmap.rgba.data() + static_cast<size_t>(y) * bitmap.width * 4);
  }
  return ui::Image::fromBitmap(std::move(bitmap), 1);
}

VLCache& VLCache::shared() {
  static VLCache* cache = new VLCache();  // lives for the process, as the caches' users do
  return *cache;
}

VLCache::VLCache() = default;

std::string VLCache::imageDir() const {
  std::string dir;
  {
    std::lock_guard lock(mu_);
    dir = image_dir_;
  }
  if (dir.empty()) dir = (base::Container::caches() / kFolderName).string();
  std::error_code ec;
  if (!fs::exists(dir, ec)) fs::create_directories(dir, ec);  // a failure is left to the reads
  return dir;
}

void VLCache::setImageDir(std::string dir) {
  std::lock_guard lock(mu_);
  image_dir_ = std::move(dir);
}

std::string VLCache::fileName(std::string_view link) const {
  return imageDir() + "/" + VLCacheKey(link);
}

VLImageRef VLCache::objectForKey(std::string_view link) const {
  if (link.empty()) return nullptr;
  const std::string key = VLCacheKey(link);
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second.order);
  return it->second.image;
}

void VLCache::setObject(VLImageRef image, std::string_view link) {
  if (!image) return;
  const ui::Size size = image->size();
  const uint64_t points = static_cast<uint64_t>(std::max(0.0, size.width * size.height));
  setObject(std::move(image), link, points / 16);
}

void VLCache::setObject(VLImageRef image, std::string_view link, uint64_t cost) {
  if (!image || link.empty()) return;
  store(VLCacheKey(link), std::move(image), cost);
}

void VLCache::store(const std::string& key, VLImageRef image, uint64_t cost) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    total_cost_ -= it->second.cost;
    order_.erase(it->second.order);
    entries_.erase(it);
  }
  order_.push_front(key);
  entries_.emplace(key, Entry{std::move(image), cost, order_.begin()});
  total_cost_ += cost;
  // The least recently used go first; the newest entry stays even when it alone is too costly.
  while (entries_.size() > 1 && (entries_.size() > kCountLimit || total_cost_ > kTotalCostLimit)) {
    auto last = entries_.find(order_.back());
    total_cost_ -= last->second.cost;
    entries_.erase(last);
    order_.pop_back();
  }
}

void VLCache::removeObject(std::string_view link) {
  const std::string key = VLCacheKey(link);
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    total_cost_ -= it->second.cost;
    order_.erase(it->second.order);
    entries_.erase(it);
  }
}

void VLCache::removeAllObjects() {
  std::lock_guard lock(mu_);
  entries_.clear();
  order_.clear();
  total_cost_ = 0;
}

namespace {

// Held over a whole removeEverything and over each generation-checked store, so that no store
// checks the generation before a clearing and stores after it.
std::mutex& clear_mutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
uint64_t g_generation = 0;

}  // namespace

uint64_t VLCacheGeneration() {
  std::lock_guard hold(clear_mutex());
  return g_generation;
}

bool VLCacheStoreDownload(uint64_t generation, VLImageRef image, std::string bytes,
                          const std::string& link) {
  std::lock_guard hold(clear_mutex());
  if (generation != g_generation) return false;
  VLCache::shared().setObject(image, link);
  // The disk write runs later: it checks again, under the same lock.
  const std::string file = VLCache::shared().fileName(link);
  VLThread::shared().priority(kBackground, [generation, file, bytes = std::move(bytes)] {
    std::lock_guard again(clear_mutex());
    if (generation != g_generation) return;
    (void)base::Container::write_file_atomically(file, bytes);  // a failed write is ignored
  });
  return true;
}

void VLCache::removeEverything() {
  std::lock_guard hold(clear_mutex());
  ++g_generation;
  removeAllObjects();
  std::error_code ec;
  const fs::path dir = imageDir();
  for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
}

size_t VLCache::count() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

uint64_t VLCache::totalCost() const {
  std::lock_guard lock(mu_);
  return total_cost_;
}

bool VLCache::insideContainer(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return false;
  const fs::path root = fs::weakly_canonical(base::Container::root(), ec);
  if (ec || root.empty()) return false;
  auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return r == root.end() && f != file.end();
}

void VLCache::read_in_background(std::string path, std::string link, bool remove_undecodable,
                                 VLReadBlock callback) {
  VLThread::shared().priority(
      kBackground, [this, path = std::move(path), link = std::move(link), remove_undecodable,
                    callback = std::move(callback)]() mutable {
        VLImageRef image;
        if (auto bytes = base::Container::read_file(path); bytes.ok()) {
          image = VLDecodeImage(*bytes);
          if (!image && remove_undecodable) {
            std::error_code ec;
            fs::remove(path, ec);
          }
        }
        setObject(image, link);
        base::RunLoop::main().post([image, key = VLCacheKey(link), callback = std::move(callback)] {
          if (callback) callback(image, key);
        });
      });
}

void VLCache::imageFromDisk(const std::string& link, VLReadBlock callback) {
  read_in_background(fileName(link), link, /*remove_undecodable=*/true, std::move(callback));
}

void VLCache::imageFromLocal(const std::string& path, VLReadBlock callback) {
  if (!insideContainer(path)) {
    base::RunLoop::main().post([key = VLCacheKey(path), callback = std::move(callback)] {
      if (callback) callback(nullptr, key);
    });
    return;
  }
  read_in_background(path, path, /*remove_undecodable=*/false, std::move(callback));
}

void VLCache::cacheToDisk(std::string bytes, const std::string& link) {
  const std::string file = fileName(link);
  VLThread::shared().priority(kBackground, [file, bytes = std::move(bytes)] {
    (void)base::Container::write_file_atomically(file, bytes);  // a failed write is ignored
  });
}
