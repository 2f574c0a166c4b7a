// Feeds arbitrary bytes to the messaging library's readers of stored files: gzip log archives,
// the disk cache's archive file and the bundle's configuration property list. The first byte
// chooses whether the disk cache reads the bytes as they are or as a checksummed archive
// payload, so the fuzzer gets past the checksum into the value the cache then walks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/scratch.h"
#include "messaging/infra/dictionary.h"
#include "messaging/infra/disk_cache.h"
#include "messaging/infra/gzip.h"
#include "messaging/infra/local_configuration.h"
#include "fuzz/archive_frame.h"
#include "platform/base/json.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/property_list.h"

namespace {

constexpr size_t kMaxInflated = 1 << 20;

// The target's scratch folder, removed when the fuzzer exits.
const std::filesystem::path& Folder() {
  static const std::filesystem::path* folder = new std::filesystem::path(velmora_fuzz::Scratch());
  return *folder;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}


void CheckGzip(std::string_view bytes) {
  if (auto inflated = KSGunzipData(bytes, kMaxInflated)) {
    if (inflated->size() > kMaxInflated) std::abort();
    if (auto again = KSGzipData(*inflated)) {
      if (!inflated->empty() && !KSIsGzipData(*inflated) &&
          KSGunzipData(*again, kMaxInflated) != *inflated) {
        std::abort();
      }
    }
  }
  if (bytes.empty() || KSIsGzipData(bytes)) return;
  auto packed = KSGzipData(bytes);
  if (packed && KSGunzipData(*packed, bytes.size()) != std::string(bytes)) std::abort();
}

void CheckDiskCache(std::string_view file_bytes) {
  const std::filesystem::path path = Folder() / "cache.archive";
  WriteFile(path, file_bytes);
  base::NotificationCenter center;
  std::vector<std::string> keys;
  {
    KSDiskCache cache(path, center);
    keys = cache.getAllCacheKeys();
    for (const std::string& key : keys) {
      if (!cache.objectForKey(key)) std::abort();
    }
  }
  // What the cache wrote back when it went must read as the same map.
  KSDiskCache reopened(path, center);
  if (reopened.getAllCacheKeys() != keys) std::abort();
}

void CheckConfiguration(std::string_view bytes) {
  const std::filesystem::path path = Folder() / "KSConfig.plist";
  WriteFile(path, bytes);
  (void)KSLocalConfiguration::fromFile(path);
  auto parsed = base::PropertyList::parse(bytes);
  if (parsed.ok()) {
    (void)KSLocalConfiguration::fromDictionary(*parsed);
    if (auto view = KSDictionary::initWithDictionary(*parsed)) {
      for (const auto& [key, value] : view->dictionary().items()) {
        (void)view->stringObjectForKey(key);
        (void)view->numberObjectForKey(key);
      }
    }
  }
  (void)KSLocalConfiguration::parseScrambleKey(std::string(bytes.substr(0, 32)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  velmora_fuzz::EnterScratch("infra_archives", argc, argv);
  base::set_stderr_log_level(base::LogLevel::kError);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckGzip(bytes);
  if (!bytes.empty() && (bytes[0] & 1)) {
    CheckDiskCache(velmora_fuzz::WrapArchive(KSDiskCache::kArchiveClass, bytes.substr(1)));
  } else {
    CheckDiskCache(bytes);
  }
  CheckConfiguration(bytes);
  return 0;
}
