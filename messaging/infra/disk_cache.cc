/*
 * Serves a JSON map from memory and saves it as a whole to one archive file. The constructor loads
 * the file and then subscribes to the background and terminate notifications; both of them and the
 * destructor call writeDataInDisk. Changes between these points live only in memory, and one mutex
 * guards the map against the notifying thread.
 */
#include "messaging/infra/disk_cache.h"

#include "platform/base/container.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/log.h"

KSDiskCache::KSDiskCache(std::filesystem::path path, base::NotificationCenter& center)
    : file_path_(std::move(path)), file_name_(file_path_.filename().string()) {
  if (!base::Container::exists(file_path_)) {
    auto created = base::Container::write_file_atomically(file_path_, "");
    if (!created.ok()) base::log_warning("KSDiskCache", created.error().message);
  }
  // Anything but a map is ignored, so memory_dict_ remains the object that the keyed methods need.
  if (auto loaded = base::KeyedArchive::read_file(file_path_, kArchiveClass);
      loaded && loaded->is_object()) {
    memory_dict_ = std::move(*loaded);
  }
  // Subscribed only after loading; an earlier notification could have overwritten the file with a
  // still empty map.
  background_token_ =
      center.add_observer(base::kApplicationDidEnterBackgroundNotification,
                          [this](const base::Notification&) { (void)writeDataInDisk(); });
  terminate_token_ =
      center.add_observer(base::kApplicationWillTerminateNotification,
                          [this](const base::Notification&) { (void)writeDataInDisk(); });
}

KSDiskCache::~KSDiskCache() {
  // The callbacks capture this, so both subscriptions end before the last write and before the
  // members go away.
  background_token_.reset();
  terminate_token_.reset();
  (void)writeDataInDisk();
}

void KSDiskCache::setObjectForKey(std::optional<base::Json> object,
                                  std::optional<std::string_view> key) {
  if (!object || !key) return;
  std::lock_guard lock(mu_);
  memory_dict_[std::string(*key)] = std::move(*object);
}

std::optional<base::Json> KSDiskCache::objectForKey(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = memory_dict_.find(key);
  if (it == memory_dict_.end()) return std::nullopt;
  return *it;
}

void KSDiskCache::removeObjectForKey(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = memory_dict_.find(key);
  if (it != memory_dict_.end()) memory_dict_.erase(it);
}

void KSDiskCache::removeAllCache() {
  std::lock_guard lock(mu_);
  memory_dict_ = base::Json::object();
}

std::vector<std::string> KSDiskCache::getAllCacheKeys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> keys;
  keys.reserve(memory_dict_.size());
  // The keys are copied out, so the caller can walk them without the lock, even while removing
  // entries.
  for (const auto& [key, value] : memory_dict_.items()) keys.push_back(key);
  return keys;
}

base::Status KSDiskCache::writeDataInDisk() {
  // Held through the write so that a later snapshot never lands before an earlier one.
  std::lock_guard lock(mu_);
  auto written = base::KeyedArchive::write_file(file_path_, kArchiveClass, memory_dict_);
  if (!written.ok()) {
    base::log_warning("KSDiskCache", "cannot save " + file_name_ + ": " + written.error().message);
  }
  return written;
}
