/*
 * Keeps the logger's settings in memory in front of two persistent stores, and works out the log
 * folder and the upload addresses from them. A getter returns its memory copy if that is set and
 * otherwise loads it from the store; a setter updates memory first and then the store. The mutex
 * mu_ guards the memory copies and is released before a store, the reporter or the server callback
 * is called, so those calls may come back into this object. The archive list has its own lock,
 * taken before mu_, because changing it spans a read and a write.
 */
#include "messaging/infra/log_entity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "messaging/infra/local_configuration.h"
#include "platform/base/container.h"
#include "platform/base/json_text.h"
#include "platform/base/log.h"

namespace {

// The logs say what the member did: readable by the owner only, like the credential files.
constexpr mode_t kLogDirMode = 0700;

// These names are the storage format: after a rename, values saved under the old name are no
// longer found.
constexpr char kSdkVer[] = "SDK_VER";
constexpr char kAppKey[] = "APP_KEY";
constexpr char kUserId[] = "USER_ID";
constexpr char kDebugLevel[] = "DEBUGLOG_LEVEL";
constexpr char kDebugMaxSize[] = "DEBUGLOG_MAXSIZE";
constexpr char kStartDebugLogTime[] = "START_DEBUGLOG_TIME";
constexpr char kStartLogTime[] = "START_LOG_TIME";
constexpr char kMonitorLevel[] = "MONITOR_LEVEL";
constexpr char kMonitorType[] = "MONITOR_TYPE";
constexpr char kUploadCacheList[] = "UPLOAD_CACHE_LIST";

// Keeps the order in which the folder is listed. The break adds a name once even when it contains
// several of the parts.
std::vector<std::string> names_containing(const std::filesystem::path& dir,
                                          std::initializer_list<const char*> parts) {
  std::vector<std::string> out;
  for (const std::string& name : base::Container::list(dir)) {
    for (const char* part : parts) {
      if (name.find(part) != std::string::npos) {
        out.push_back(name);
        break;
      }
    }
  }
  return out;
}

}  // namespace

KSLogEntity::KSLogEntity(base::UserDefaults& defaults, base::CredentialStore& credentials,
                         std::filesystem::path caches, std::string feedback_server)
    : defaults_(defaults),
      credentials_(credentials),
      caches_(std::move(caches)),
      feedback_server_(std::move(feedback_server)) {
  // Writes the initial values only when the key is absent, so a stored choice survives a restart.
  // The size setter takes kilobytes, hence the division: 8388608 bytes go in as 8192 and are
  // stored as 8388608 again.
  if (!defaults_.contains(kDebugLevel)) setKsDebugLogLevel(0);
  if (!defaults_.contains(kDebugMaxSize)) setKsDebugLogMaxSize(kDefaultDebugLogMaxSize / 1024);
}

KSLogEntity& KSLogEntity::getInstance() {
  // Built once, even when threads race for the first call, and never deleted, so code that logs
  // during process exit can still use it.
  static KSLogEntity* instance = [] {
    const char* log_base = std::getenv(kLogBaseSetting);
    return new KSLogEntity(
        base::UserDefaults::standard(), base::CredentialStore::standard(),
        base::Container::caches(),
        feedbackServer(KSLocalConfiguration::sharedInstance().feedbackLogServer(),
                       log_base != nullptr ? log_base : ""));
  }();
  return *instance;
}

std::string KSLogEntity::feedbackServer(const std::string& configured,
                                        const std::string& log_base) {
  // With a configured path of "/log/feedback" and a base ending in ":8080/", the result ends in
  // ":8080/log/feedback". The base's trailing slashes are dropped because the path brings its own.
  if (log_base.empty()) return configured;
  // The path of the configured address ("/log/feedback"), after "scheme://host:port".
  std::string path;
  if (const size_t scheme = configured.find("://"); scheme != std::string::npos) {
    // Starting three characters after the scheme's end skips the "://", so the first slash found
    // is the one that opens the path.
    if (const size_t slash = configured.find('/', scheme + 3); slash != std::string::npos)
      path = configured.substr(slash);
  }
  std::string base = log_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + (path.empty() ? "/" : path);
}

// An empty slot means "not loaded yet", so an empty stored value is looked up again on each call.
// The caller must not hold mu_, which is not recursive.
std::string KSLogEntity::cached_text(std::string& slot, const char* key) {
  {
    std::lock_guard lock(mu_);
    if (!slot.empty()) return slot;
  }
  std::string stored = defaults_.string(key).value_or("");
  std::lock_guard lock(mu_);
  // Checked a second time because a setter may have filled the slot while the store was being
  // read; its newer value must not be overwritten by the older stored one.
  if (slot.empty()) slot = stored;
  return slot;
}

// Works like cached_text, with 0 as the "not loaded yet" mark.
int64_t KSLogEntity::cached_number(int64_t& slot, const char* key) {
  {
    std::lock_guard lock(mu_);
    if (slot != 0) return slot;
  }
  int64_t stored = defaults_.integer(key);
  std::lock_guard lock(mu_);
  if (slot == 0) slot = stored;
  return slot;
}

// Readers see the new value before it reaches the defaults. The result of the write is dropped, so
// after a failed write the value holds for this process only.
void KSLogEntity::store_text(std::string& slot, const char* key, const std::string& v) {
  {
    std::lock_guard lock(mu_);
    slot = v;
  }
  (void)defaults_.set_string(key, v);
}

void KSLogEntity::store_number(int64_t& slot, const char* key, int64_t v) {
  {
    std::lock_guard lock(mu_);
    slot = v;
  }
  (void)defaults_.set_integer(key, v);
}

std::string KSLogEntity::sdkVer() { return cached_text(sdk_ver_, kSdkVer); }
void KSLogEntity::setSdkVer(const std::string& v) { store_text(sdk_ver_, kSdkVer, v); }
std::string KSLogEntity::appKey() { return cached_text(app_key_, kAppKey); }
void KSLogEntity::setAppKey(const std::string& v) { store_text(app_key_, kAppKey, v); }
std::string KSLogEntity::userId() { return cached_text(user_id_, kUserId); }
void KSLogEntity::setUserId(const std::string& v) { store_text(user_id_, kUserId, v); }
int64_t KSLogEntity::ksDebugLogLevel() { return cached_number(debug_level_, kDebugLevel); }
void KSLogEntity::setKsDebugLogLevel(int64_t level) {
  store_number(debug_level_, kDebugLevel, level);
}

int64_t KSLogEntity::ksDebugLogMaxSize() {
  int64_t bytes = cached_number(debug_max_size_, kDebugMaxSize);
  // A value stored by an older build may lie outside today's bounds.
  if (bytes <= 0) return kDefaultDebugLogMaxSize;
  // The stored number stays as it is; only the returned one is limited to 64 MiB.
  return std::min(bytes, kLargestDebugLogMaxSize);
}

void KSLogEntity::setKsDebugLogMaxSize(int64_t kilobytes) {
  if (kilobytes <= 0) {
    base::log_warning("KSLogEntity", "debug log size limit must be positive; kept the old one");
    return;
  }
  // Compares in kilobytes before multiplying, so a huge argument cannot overflow: 2048 becomes
  // 2097152 bytes, and anything above 65536 becomes the 64 MiB limit.
  int64_t bytes =
      kilobytes > kLargestDebugLogMaxSize / 1024 ? kLargestDebugLogMaxSize : kilobytes * 1024;
  store_number(debug_max_size_, kDebugMaxSize, bytes);
}

int64_t KSLogEntity::startDebugLogTime() {
  return cached_number(start_debug_log_time_, kStartDebugLogTime);
}
void KSLogEntity::setStartDebugLogTime(int64_t ms) {
  store_number(start_debug_log_time_, kStartDebugLogTime, ms);
}
int64_t KSLogEntity::startLogTime() { return cached_number(start_log_time_, kStartLogTime); }
void KSLogEntity::setStartLogTime(int64_t ms) { store_number(start_log_time_, kStartLogTime, ms); }
int64_t KSLogEntity::monitorLevel() { return cached_number(monitor_level_, kMonitorLevel); }
void KSLogEntity::setMonitorLevel(int64_t level) {
  store_number(monitor_level_, kMonitorLevel, level);
}
int64_t KSLogEntity::monitorType() { return cached_number(monitor_type_, kMonitorType); }
void KSLogEntity::setMonitorType(int64_t type) { store_number(monitor_type_, kMonitorType, type); }
std::string KSLogEntity::uploadCacheList() {
  return cached_text(upload_cache_list_, kUploadCacheList);
}
void KSLogEntity::setUploadCacheList(const std::string& json_text) {
  store_text(upload_cache_list_, kUploadCacheList, json_text);
}

std::string KSLogEntity::token() {
  {
    std::lock_guard lock(mu_);
    if (!token_.empty()) return token_;
  }
  std::string stored = credentials_.get(kTokenService, kTokenAccount).value_or("");
  std::lock_guard lock(mu_);
  // The same second check as in cached_text, so a token set during the lookup wins.
  if (token_.empty()) token_ = stored;
  return token_;
}

void KSLogEntity::setToken(const std::string& token) {
  {
    std::lock_guard lock(mu_);
    token_ = token;
  }
  // An empty token deletes the item instead of storing an empty one. If the store fails, the
  // memory copy still serves this process and only a warning is logged, without the token in it.
  auto saved = token.empty() ? credentials_.remove(kTokenService, kTokenAccount)
                             : credentials_.set(kTokenService, kTokenAccount, token);
  if (!saved.ok()) base::log_warning("KSLogEntity", "token not saved in the credential store");
}

int KSLogEntity::logConsoleLevel() const {
  std::lock_guard lock(mu_);
  return console_level_;
}
void KSLogEntity::setLogConsoleLevel(int level) {
  std::lock_guard lock(mu_);
  console_level_ = level;
}
// Returns a copy, so the caller can run the listener without holding mu_ and the listener may use
// the settings itself.
std::function<void(const std::string&)> KSLogEntity::logListenerBlock() const {
  std::lock_guard lock(mu_);
  return listener_;
}
void KSLogEntity::setLogListenerBlock(std::function<void(const std::string&)> block) {
  std::lock_guard lock(mu_);
  listener_ = std::move(block);
}
int64_t KSLogEntity::startTimePconnectT() const {
  std::lock_guard lock(mu_);
  return start_time_pconnect_t_;
}
void KSLogEntity::setStartTimePconnectT(int64_t ms) {
  std::lock_guard lock(mu_);
  start_time_pconnect_t_ = ms;
}

std::filesystem::path KSLogEntity::logDir() const {
  auto dir = caches_ / "kesh_log";
  if (!base::Container::is_directory(dir)) {
    auto made = base::Container::create_directories(caches_);
    // Creating the folder with its final mode leaves no moment when others could read it. EEXIST
    // means another thread or process made it first, which is fine; other failures get a second
    // try through the container helper, and the chmod below then sets the mode.
    if (made.ok() && ::mkdir(dir.c_str(), kLogDirMode) != 0 && errno != EEXIST) {
      made = base::Container::create_directories(dir);
    }
    if (!made.ok()) base::log_warning("KSLogEntity", made.error().message);
    ::chmod(dir.c_str(), kLogDirMode);
  } else if (!log_dir_narrowed_.exchange(true)) {
    // A folder an earlier build made readable by everyone.
    ::chmod(dir.c_str(), kLogDirMode);
  }
  return dir;
}

void KSLogEntity::report(int level, uint32_t type, const std::string& tag, const std::string& keys,
                         std::vector<base::Json> values) {
  Reporter r;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and called outside it, so a reporter can read settings without
    // deadlock. With no reporter set, the entry is dropped.
    r = reporter_;
  }
  if (r) r(level, type, tag, keys, std::move(values));
}

std::optional<base::Json> KSLogEntity::getUploadCacheArray() {
  std::string text = uploadCacheList();
  if (text.empty()) return base::Json::array();
  base::Json parsed = base::parse_json(text);
  if (parsed.is_discarded() || !parsed.is_array()) {
    report(1, 512, "G-get_upload_cache-E", "cache:%@", {base::Json(text)});
    return std::nullopt;
  }
  return parsed;
}

void KSLogEntity::setUploadCacheArray(const std::optional<base::Json>& list) {
  // Nothing here means the list could not be read, so the stored text is left alone.
  if (!list) return;
  setUploadCacheList(base::json_text(*list));
}

void KSLogEntity::handleUploadCacheList(const std::function<base::Json(base::Json)>& change) {
  // Held while the callback runs, so two changes cannot overwrite each other. The callback must
  // not call this method again, since the lock is not recursive. It may use the plain getters,
  // which take only mu_.
  std::lock_guard lock(list_mu_);
  // Unreadable stored text is reported, then treated as an empty list, and the callback's result
  // replaces it.
  base::Json current = getUploadCacheArray().value_or(base::Json::array());
  setUploadCacheArray(change(std::move(current)));
}

std::vector<std::string> KSLogEntity::handleAllCrashCacheList() const {
  return names_containing(logDir(), {"crash.gz"});
}

std::vector<std::string> KSLogEntity::getAllDebugLogCacheList() const {
  // Both parts are needed, because "debugtemp.gz" does not contain "debug.gz".
  return names_containing(logDir(), {"debug.gz", "debugtemp.gz"});
}

std::string KSLogEntity::uploadUrl() const {
  LogServers servers;
  {
    std::lock_guard lock(mu_);
    servers = servers_;
  }
  if (servers) {
    // The callback is asked on every call, so new navigation data takes effect at once; an empty
    // offline address falls through to the feedback server.
    if (auto offline = servers().first; !offline.empty()) return offline;
  }
  return feedback_server_;
}

std::string KSLogEntity::onlineUploadServer() const {
  LogServers servers;
  {
    std::lock_guard lock(mu_);
    servers = servers_;
  }
  if (servers) {
    // Same lookup as uploadUrl, but with the second address of the pair, the online one.
    if (auto online = servers().second; !online.empty()) return online;
  }
  return feedback_server_;
}

void KSLogEntity::setLogServers(LogServers servers) {
  std::lock_guard lock(mu_);
  servers_ = std::move(servers);
}

void KSLogEntity::setReporter(Reporter reporter) {
  std::lock_guard lock(mu_);
  reporter_ = std::move(reporter);
}
