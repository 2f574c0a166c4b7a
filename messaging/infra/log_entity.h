// KSLogEntity: every setting of the logger, its writers and its uploader. Settings that must
// survive a restart live in the user defaults (the token in the credential store, never in the
// defaults); the console level, the listener and the connect start time live for the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/credential_store.h"
#include "platform/base/json.h"
#include "platform/base/user_defaults.h"

class KSLogEntity {
 public:
  // Debug log size limit when none is stored, and the most any setting may ask for: a rotation
  // holds the whole file and its gzip form in memory at once.
  static constexpr int64_t kDefaultDebugLogMaxSize = 8 * 1024 * 1024;
  static constexpr int64_t kLargestDebugLogMaxSize = 64 * 1024 * 1024;
  // Credential-store item of the token.
  static constexpr char kTokenService[] = "ri.vazozovor.fwLog";
  static constexpr char kTokenAccount[] = "TOKEN";

  // Reports one logger entry (level, type, tag, key format, values); set by the logger.
  using Reporter = std::function<void(int, uint32_t, const std::string&, const std::string&,
                                      std::vector<base::Json>)>;
  // The navigation data's offline and online log servers (empty when unknown).
  using LogServers = std::function<std::pair<std::string, std::string>()>;

  // `caches` is the folder that holds "kesh_log/"; `feedback_server` the address used when the
  // navigation data names no log server.
  KSLogEntity(base::UserDefaults& defaults, base::CredentialStore& credentials,
              std::filesystem::path caches, std::string feedback_server);

  // The process's settings: the standard stores, the container's caches folder, and the
  // feedback address of the local configuration, moved to the log server that
  // VELMORA_LOG_BASE names when that is set.
  static KSLogEntity& getInstance();

  // A run against a test or sandbox log server names it here ("http://127.0.0.1:N/"), so that
  // logs never go to the configuration's address, where another run's server may listen.
  static constexpr char kLogBaseSetting[] = "VELMORA_LOG_BASE";
  // The `configured` feedback address with its scheme, host and port taken from `log_base`;
  // `configured` itself when `log_base` is empty.
  static std::string feedbackServer(const std::string& configured, const std::string& log_base);

  std::string sdkVer();
  void setSdkVer(const std::string& v);
  std::string appKey();
  void setAppKey(const std::string& v);
  std::string userId();
  void setUserId(const std::string& v);
  int64_t ksDebugLogLevel();
  void setKsDebugLogLevel(int64_t level);
  // Bytes. The setter takes kilobytes; a limit of 0 or less is refused and one above
  // kLargestDebugLogMaxSize is lowered to it.
  int64_t ksDebugLogMaxSize();
  void setKsDebugLogMaxSize(int64_t kilobytes);
  int64_t startDebugLogTime();
  void setStartDebugLogTime(int64_t ms);
  int64_t startLogTime();
  void setStartLogTime(int64_t ms);
  int64_t monitorLevel();
  void setMonitorLevel(int64_t level);
  int64_t monitorType();
  void setMonitorType(int64_t type);
  std::string uploadCacheList();
  void setUploadCacheList(const std::string& json_text);
  // Kept in memory and in the credential store only.
  std::string token();
  void setToken(const std::string& token);

  int logConsoleLevel() const;
  void setLogConsoleLevel(int level);
  std::function<void(const std::string&)> logListenerBlock() const;
  void setLogListenerBlock(std::function<void(const std::string&)> block);
  int64_t startTimePconnectT() const;
  void setStartTimePconnectT(int64_t ms);

  double uploadTimeInterval() const { return 7200.0; }
  int64_t outDateTime() const { return 259200000; }
  int64_t fileMaxSize() const { return 1048576; }

  // The log folder, created when missing; owner only (0700).
  std::filesystem::path logDir() const;

  // The stored list of archive records: empty when nothing is stored, nothing (after a
  // "G-get_upload_cache-E" entry) when the stored text is not a JSON list.
  std::optional<base::Json> getUploadCacheArray();
  void setUploadCacheArray(const std::optional<base::Json>& list);
  // The one way to change the list: read, change and store under the settings' lock.
  void handleUploadCacheList(const std::function<base::Json(base::Json)>& change);
  // Names in the log folder that contain "crash.gz" / "debug.gz" or "debugtemp.gz", sorted.
  std::vector<std::string> handleAllCrashCacheList() const;
  std::vector<std::string> getAllDebugLogCacheList() const;

  std::string uploadUrl() const;
  std::string onlineUploadServer() const;
  void setLogServers(LogServers servers);

  void setReporter(Reporter reporter);

 private:
  std::string cached_text(std::string& slot, const char* key);
  int64_t cached_number(int64_t& slot, const char* key);
  void store_text(std::string& slot, const char* key, const std::string& v);
  void store_number(int64_t& slot, const char* key, int64_t v);
  void report(int level, uint32_t type, const std::string& tag, const std::string& keys,
              std::vector<base::Json> values);

  base::UserDefaults& defaults_;
  base::CredentialStore& credentials_;
  const std::filesystem::path caches_;
  const std::string feedback_server_;

  mutable std::mutex mu_;  // memory copies below
  std::string sdk_ver_, app_key_, user_id_, upload_cache_list_, token_;
  int64_t debug_level_ = 0, debug_max_size_ = 0, start_debug_log_time_ = 0, start_log_time_ = 0,
          monitor_level_ = 0, monitor_type_ = 0;
  int console_level_ = 0;
  std::function<void(const std::string&)> listener_;
  int64_t start_time_pconnect_t_ = 0;
  LogServers servers_;
  Reporter reporter_;

  std::mutex list_mu_;                                 // the upload cache list's read-modify-write
  mutable std::atomic<bool> log_dir_narrowed_{false};  // an existing folder's mode was set
};
