// Two LRU tiers. Disk entries are one file each, named by the SHA-1 of the key; their access
// order is kept in the files' modification times, so it survives a restart without an index.
#include "platform/net/url_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/base/digest.h"

namespace net {
namespace {

// Keeps HTTP answers in a memory tier and a disk tier. A store offers the answer to both; a lookup
// asks memory first, then disk, and offers a disk hit to memory. Each tier pairs a map with a list
// whose front is the most recent entry, and map entries hold their list position, so the two must
// change together. Lookups, stores and removals take mu_, and the private put, read, touch and
// drop helpers rely on it being held.
constexpr char kMagic[] = "VLURLCACHE1\n";

// Writes the lowest byte first whatever the machine's byte order, as Reader::bytes expects: 258
// becomes 02 01 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Going through unsigned makes negative values survive the shifts: -1 is written as eight FF bytes
// and Reader::i64 returns -1.
void put_i64(std::string& out, int64_t v) {
  auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}
void put_str(std::string& out, std::string_view s) {
  put_u32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

// A cursor over an entry's bytes. Once ok is false it stays false, so decode_entry can read a run
// of fields and check them together at the end.
struct Reader {
  std::string_view in;
  bool ok = true;
  uint64_t bytes(int n) {
    if (in.size() < static_cast<size_t>(n)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(in[i])) << (8 * i);
    in.remove_prefix(n);
    return v;
  }
  uint32_t u32() { return static_cast<uint32_t>(bytes(4)); }
  int64_t i64() { return static_cast<int64_t>(bytes(8)); }
  std::string str() {
    uint32_t n = u32();
    // The length comes from the file, so it is checked before copying: a length of 5 with 3 bytes
    // left fails instead of returning 3.
    if (!ok || in.size() < n) {
      ok = false;
      return {};
    }
    std::string s(in.substr(0, n));
    in.remove_prefix(n);
    return s;
  }
};

// The field order is the format. decode_entry reads the same sequence with no tags to guide it, so
// a change here needs the matching change there and a new kMagic to turn away files already on
// disk.
std::string encode_entry(const std::string& key, const CachedResponse& v) {
  std::string out(kMagic);
  put_str(out, key);
  put_str(out, v.response.url.string());
  put_i64(out, v.response.status);
  put_str(out, v.response.mime_type);
  put_str(out, v.response.text_encoding);
  put_i64(out, v.response.expected_content_length);
  put_i64(out, std::chrono::duration_cast<std::chrono::milliseconds>(v.stored_at.time_since_epoch())
                   .count());
  put_u32(out, static_cast<uint32_t>(v.response.headers.size()));
  for (const auto& [k, val] : v.response.headers) {
    put_str(out, k);
    put_str(out, val);
  }
  put_str(out, v.body);
  return out;
}

std::optional<CachedResponse> decode_entry(std::string_view data, const std::string& key) {
  // sizeof counts the terminating zero, hence the minus one. Data shorter than the magic compares
  // unequal and is rejected.
  if (data.substr(0, sizeof kMagic - 1) != kMagic) return std::nullopt;
  Reader r{data.substr(sizeof kMagic - 1)};
  if (r.str() != key || !r.ok) return std::nullopt;
  CachedResponse v;
  auto url = Url::parse(r.str());
  if (!url) return std::nullopt;
  v.response.url = *url;
  v.response.status = static_cast<int>(r.i64());
  v.response.mime_type = r.str();
  v.response.text_encoding = r.str();
  v.response.expected_content_length = r.i64();
  v.stored_at = base::WallTime(std::chrono::milliseconds(r.i64()));
  uint32_t count = r.u32();
  // Testing r.ok keeps a damaged count, which can be as high as 4294967295, from looping on after
  // the data has run out.
  for (uint32_t i = 0; r.ok && i < count; ++i) {
    std::string k = r.str();
    std::string val = r.str();
    v.response.headers.emplace_back(std::move(k), std::move(val));
  }
  v.body = r.str();
  // Leftover bytes are refused too: an entry is accepted when its fields use up the data exactly.
  if (!r.ok || !r.in.empty()) return std::nullopt;
  return v;
}

// An estimate for eviction, not exact heap use. MemoryEntry keeps the result, so drop_memory
// subtracts the same figure that put_memory added.
size_t memory_size(const CachedResponse& v) {
  size_t n = v.body.size() + v.response.url.string().size() + v.response.mime_type.size() + 64;
  for (const auto& [k, val] : v.response.headers) n += k.size() + val.size();
  return n;
}

// A SHA-1 digest is 20 bytes, so 40 hexadecimal digits. Files with other names stay out of the
// index and its usage total.
bool is_entry_name(const std::string& name) {
  return name.size() == 40 && std::all_of(name.begin(), name.end(),
                                          [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A function-local static is built on first use, so the shared cache can be reached even while
// other globals are still being initialised.
std::mutex& shared_mu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<UrlCache>& shared_slot() {
  static std::shared_ptr<UrlCache> slot;
  return slot;
}

}  // namespace

UrlCache::UrlCache(size_t memory_capacity, size_t disk_capacity, std::filesystem::path disk_folder)
    : memory_capacity_(memory_capacity),
      disk_capacity_(disk_capacity),
      folder_(std::move(disk_folder)) {
  if (!folder_.empty() && disk_capacity_ > 0) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // If the folder cannot be made, the cache goes on in memory only. The index loads without mu_
    // because no other thread can have the object yet.
    disk_enabled_ = !ec && std::filesystem::is_directory(folder_, ec);
    if (disk_enabled_) load_disk_index();
  }
}

UrlCache::~UrlCache() = default;

std::shared_ptr<UrlCache> UrlCache::shared() {
  std::lock_guard lock(shared_mu());
  return shared_slot();
}

void UrlCache::set_shared(std::shared_ptr<UrlCache> cache) {
  std::lock_guard lock(shared_mu());
  shared_slot() = std::move(cache);
}

std::string UrlCache::key_of(std::string_view method, const Url& url) {
  std::string key;
  for (char c : method)
    key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  key += ' ';
  key += url.without_fragment().string();
  return key;
}

void UrlCache::load_disk_index() {
  struct Found {
    std::string name;
    size_t size;
    int64_t mtime_ns;
  };
  std::vector<Found> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    std::string name = entry.path().filename().string();
    struct stat st {};
    if (stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!is_entry_name(name)) {
      // Left over from a write that did not finish.
      if (name.ends_with(".tmp")) std::filesystem::remove(entry.path(), ec);
      continue;
    }
    found.push_back({name, static_cast<size_t>(st.st_size),
                     int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec});
  }
  // Newest first, so appending in this order leaves the oldest at the back, where eviction starts
  // if the capacity is now smaller than the files' total.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.mtime_ns > b.mtime_ns; });
  for (const Found& f : found) {
    disk_lru_.push_back(f.name);
    disk_[f.name] = DiskEntry{f.size, std::prev(disk_lru_.end())};
    disk_usage_ += f.size;
    // Starting from the newest stamp found keeps later touches ahead of the loaded files even if
    // the system clock has moved back.
    last_stamp_ns_ = std::max(last_stamp_ns_, f.mtime_ns);
  }
  while (disk_usage_ > disk_capacity_ && !disk_lru_.empty()) drop_disk(disk_lru_.back());
}

std::optional<CachedResponse> UrlCache::lookup(std::string_view method, const Url& url) {
  std::string key = key_of(method, url);
  std::lock_guard lock(mu_);
  if (auto it = memory_.find(key); it != memory_.end()) {
    memory_lru_.splice(memory_lru_.begin(), memory_lru_, it->second.lru);
    // Without this, an entry served from memory for a long time would look unused on disk and be
    // evicted early.
    if (disk_enabled_) touch_disk(base::sha1_hex(key));
    return *it->second.value;
  }
  if (!disk_enabled_) return std::nullopt;
  auto value = read_disk(key);
  if (!value) return std::nullopt;
  auto shared = std::make_shared<const CachedResponse>(*value);
  put_memory(key, shared, memory_size(*value));
  return value;
}

void UrlCache::store(std::string_view method, const Url& url, const Response& response,
                     std::string body) {
  std::string key = key_of(method, url);
  auto value = std::make_shared<CachedResponse>();
  value->response = response;
  value->response.from_cache = false;
  value->body = std::move(body);
  value->stored_at = base::clock().now();
  std::lock_guard lock(mu_);
  put_memory(key, value, memory_size(*value));
  if (disk_enabled_) put_disk(key, *value);
}

void UrlCache::remove(std::string_view method, const Url& url) {
  std::string key = key_of(method, url);
  std::lock_guard lock(mu_);
  drop_memory(key);
  if (disk_enabled_) drop_disk(base::sha1_hex(key));
}

void UrlCache::remove_all() {
  std::lock_guard lock(mu_);
  memory_.clear();
  memory_lru_.clear();
  memory_usage_ = 0;
  while (!disk_lru_.empty()) drop_disk(disk_lru_.back());
}

size_t UrlCache::memory_usage() const {
  std::lock_guard lock(mu_);
  return memory_usage_;
}

size_t UrlCache::disk_usage() const {
  std::lock_guard lock(mu_);
  return disk_usage_;
}

// The old entry goes first, so an oversized replacement leaves no outdated answer behind. The
// eviction loop ends because the new entry fits by itself and, being at the front, is the last in
// line.
void UrlCache::put_memory(const std::string& key, std::shared_ptr<const CachedResponse> value,
                          size_t size) {
  drop_memory(key);
  if (size > memory_capacity_) return;
  memory_lru_.push_front(key);
  memory_[key] = MemoryEntry{std::move(value), size, memory_lru_.begin()};
  memory_usage_ += size;
  while (memory_usage_ > memory_capacity_) drop_memory(memory_lru_.back());
}

void UrlCache::put_disk(const std::string& key, const CachedResponse& value) {
  std::string name = base::sha1_hex(key);
  // Dropped before anything can fail, so a replacement that is too large or cannot be written
  // leaves a miss, not the old answer.
  drop_disk(name);
  std::string data = encode_entry(key, value);
  if (data.size() > disk_capacity_) return;
  // The data gets its final name only once written, so an interrupted write leaves a .tmp file for
  // load_disk_index to clear. The inner block closes the stream before the rename.
  std::filesystem::path tmp = file_of(name + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out.flush()) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return;
    }
  }
  if (::rename(tmp.c_str(), file_of(name).c_str()) != 0) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return;
  }
  disk_lru_.push_front(name);
  disk_[name] = DiskEntry{data.size(), disk_lru_.begin()};
  disk_usage_ += data.size();
  touch_disk(name);
  while (disk_usage_ > disk_capacity_) drop_disk(disk_lru_.back());
}

// A file that has vanished reads as empty, fails in decode_entry and leaves the index like a
// damaged one.
std::optional<CachedResponse> UrlCache::read_disk(const std::string& key) {
  std::string name = base::sha1_hex(key);
  auto it = disk_.find(name);
  if (it == disk_.end()) return std::nullopt;
  std::ifstream in(file_of(name), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto value = decode_entry(buffer.str(), key);
  if (!value) {
    // Damaged, or another key with the same digest: it cannot answer this lookup.
    drop_disk(name);
    return std::nullopt;
  }
  touch_disk(name);
  return value;
}

void UrlCache::touch_disk(const std::string& name) {
  auto it = disk_.find(name);
  if (it == disk_.end()) return;
  disk_lru_.splice(disk_lru_.begin(), disk_lru_, it->second.lru);
  // Strictly increasing stamps keep the order exact even within the file system's granularity.
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // With a last stamp of 5000000 and a clock reading of 5000400, the result is 5001000; a clock
  // that steps back is overruled the same way.
  last_stamp_ns_ = std::max(now, last_stamp_ns_ + 1000);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = last_stamp_ns_ / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = last_stamp_ns_ % 1000000000;
  utimensat(AT_FDCWD, file_of(name).c_str(), times, 0);
}

void UrlCache::drop_memory(std::string key) {
  auto it = memory_.find(key);
  if (it == memory_.end()) return;
  memory_usage_ -= it->second.size;
  memory_lru_.erase(it->second.lru);
  memory_.erase(it);
}

// The name is taken by value because callers pass disk_lru_.back(): its list node is erased here
// before the name is used to delete the file.
void UrlCache::drop_disk(std::string name) {
  auto it = disk_.find(name);
  if (it == disk_.end()) return;
  disk_usage_ -= it->second.size;
  disk_lru_.erase(it->second.lru);
  disk_.erase(it);
  std::error_code ec;
  std::filesystem::remove(file_of(name), ec);
}

}  // namespace net
