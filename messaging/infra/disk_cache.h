// KSDiskCache: a text-keyed map kept in memory and saved to one archive file, written when the
// application goes to the background, when it terminates and when the cache is destroyed, so a
// cache opened on the same path after a restart finds what was stored.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/application_notifications.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/notification_center.h"

class KSDiskCache {
 public:
  // Class name under which the map is archived.
  static constexpr char kArchiveClass[] = "KSDiskCache";

  // Creates an empty file when none exists and loads the map from it; an empty or undecodable
  // file gives an empty map (and is replaced at the next write).
  explicit KSDiskCache(std::filesystem::path path,
                       base::NotificationCenter& center = base::NotificationCenter::shared());
  ~KSDiskCache();
  KSDiskCache(const KSDiskCache&) = delete;
  KSDiskCache& operator=(const KSDiskCache&) = delete;

  const std::filesystem::path& filePath() const { return file_path_; }
  const std::string& fileName() const { return file_name_; }

  // Object first, then key; a missing object or key stores nothing.
  void setObjectForKey(std::optional<base::Json> object, std::optional<std::string_view> key);
  std::optional<base::Json> objectForKey(std::string_view key) const;
  void removeObjectForKey(std::string_view key);
  void removeAllCache();
  std::vector<std::string> getAllCacheKeys() const;

  // Replaces the file's content with the whole map (atomically).
  base::Status writeDataInDisk();

 private:
  std::filesystem::path file_path_;
  std::string file_name_;
  // The lifecycle notifications arrive on the posting thread while the owner works on its own
  // queue, so the map is guarded.
  mutable std::mutex mu_;
  base::Json memory_dict_ = base::Json::object();
  base::ObserverToken background_token_;
  base::ObserverToken terminate_token_;
};
