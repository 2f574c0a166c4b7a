/*
 * Keeps the navigation document between launches and serves connection servers from it. The raw
 * XML, app key and timestamp live in user defaults and the token in the credential store, while
 * the decoded record is built on first use. Two lists come from that record: a working one,
 * reordered as connections proceed, and a backup in document order. The mutex guards the record,
 * lists and index in memory; store access and option callbacks happen outside it, and methods
 * release it before calling updateCmpServerList, which takes it again.
 */
#include "messaging/infra/navi/navi_data_manager.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/navi/navi_settings.h"
#include "messaging/infra/utilities.h"
#include "platform/base/clock.h"

namespace {

constexpr char kTokenAccount[] = "navi";

// The main server comes first, followed by the others in document order. Blank and repeated
// entries are not filtered out.
std::vector<std::string> servers_of(const std::shared_ptr<KSNaviDataInfo>& navi) {
  std::vector<std::string> list;
  if (!navi) return list;
  if (!navi->cmpServer.empty()) list.push_back(navi->cmpServer);
  for (const std::string& s : navi->subCmpServerList) list.push_back(s);
  return list;
}

// A store that cannot write keeps the value in memory; the next launch asks again.
void note(const base::Status& status) {
  if (!status.ok()) {
    KSFwLog::log(KSLogLevelE, KSLogTypeDEB, "KSNaviDataManager", "navi cache not stored: %@",
                 {status.error().message});
  }
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

KSNaviDataManager::KSNaviDataManager(base::UserDefaults& defaults,
                                     base::CredentialStore& credentials, Options options)
    : defaults_(defaults), credentials_(credentials), options_(std::move(options)) {}

KSNaviDataManager& KSNaviDataManager::sharedInstance() {
  // The local static is initialised once even under concurrent first calls, and the object is
  // never deleted, so it stays usable during process exit.
  static KSNaviDataManager* manager = new KSNaviDataManager(
      base::UserDefaults::standard(), base::CredentialStore::standard(),
      Options{.plain_http_navi = KSNaviSettings::fromEnvironment().plain_http_navi,
              // A change of network brings the server list back to the document's order.
              .network_type = [] { return KSUtilities::currentNetworkType(); }});
  return *manager;
}

int64_t KSNaviDataManager::timestampNow() {
  const int64_t seconds = base::clock().now_ms() / 1000;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  // The local UTC offset is subtracted, so at UTC+1 the result is 3600 below epoch seconds. Stored
  // stamps are compared with this same function, and both sides must keep using it.
  return seconds - local.tm_gmtoff;
}

std::shared_ptr<KSNaviDataInfo> KSNaviDataManager::naviData() {
  {
    std::lock_guard lock(mu_);
    if (navi_) return navi_;
  }
  auto xml = defaults_.string(kXmlKey);
  if (!xml || xml->empty()) return nullptr;
  // Decoding happens without the lock, so two threads may both do it; the first record stored is
  // kept, and each caller gets a usable one.
  auto decoded = KSNaviDataInfo::decodeWithXmlString(*xml);
  {
    std::lock_guard lock(mu_);
    if (!navi_) navi_ = decoded;
  }
  updateCmpServerList(decoded);
  return decoded;
}

bool KSNaviDataManager::saveNavi(const std::string& xml, std::shared_ptr<KSNaviDataInfo> navi,
                                 const std::string& app_key, const std::string& token) {
  // The old record must be fetched before the new XML is written. If it were not yet in memory,
  // fetching it afterwards would decode the new document and find no change.
  std::shared_ptr<KSNaviDataInfo> current = naviData();
  bool changed = true;
  // With the same main server, a change means different further servers. With another main server,
  // or no earlier record, it always counts as changed.
  if (current && navi && current->cmpServer == navi->cmpServer) {
    changed = current->subCmpServerList != navi->subCmpServerList;
  }
  note(defaults_.set_string(kXmlKey, xml));
  note(defaults_.set_string(kAppKeyKey, app_key));
  note(credentials_.set(kTokenKey, kTokenAccount, token));
  note(defaults_.set_integer(kTimestampKey, timestampNow()));
  {
    std::lock_guard lock(mu_);
    navi_ = navi;
  }
  // An unchanged list is left alone, which preserves the working order and the retry index.
  if (changed) updateCmpServerList(navi);
  if (options_.on_configuration && navi) options_.on_configuration(*navi);
  return changed;
}

bool KSNaviDataManager::needRequestNavi(const std::string& app_key, const std::string& token) {
  // A missing stored key or token compares unequal and so counts as stale. An age of exactly
  // kFreshSeconds is still fresh.
  const bool fresh = getNaviKey() == app_key && getNaviToken() == token &&
                     timestampNow() - getNaviTimestamp() <= kFreshSeconds && isConnectAvailable();
  if (fresh) return false;
  // False can also mean that a fetch is already running, so a caller about to connect has to check
  // isConnectAvailable as well.
  return !isFetching();
}

bool KSNaviDataManager::isConnectAvailable() {
  auto navi = naviData();
  if (!navi || navi->cmpServer.empty()) return false;
  // Exactly one colon is required: "a.b:80" qualifies, an address with several colons does not.
  return std::count(navi->cmpServer.begin(), navi->cmpServer.end(), ':') == 1;
}

std::vector<std::string> KSNaviDataManager::getCurrentConnectServerInfo() {
  std::lock_guard lock(mu_);
  if (total_.empty()) {
    index_ = 0;
    return {};
  }
  // The list may have changed since the last call, so the index is checked before use. It then
  // advances in a circle: with three servers, successive calls give 0, 1, 2, 0.
  if (index_ < 0 || index_ >= static_cast<int64_t>(total_.size())) index_ = 0;
  const std::string entry = total_[static_cast<size_t>(index_)];
  index_ = (index_ + 1) % static_cast<int64_t>(total_.size());
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = entry.find(':', start);
    parts.push_back(entry.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

std::vector<std::string> KSNaviDataManager::getSuitableCmpList() {
  const std::string now = options_.network_type ? options_.network_type() : std::string();
  std::lock_guard lock(mu_);
  // The document order returns when the network differs from the one setMainCMP last recorded, or
  // when none was recorded. This method does not record the network itself, so restoring repeats
  // until setMainCMP runs.
  if (!last_net_status_ || *last_net_status_ != now) total_ = backup_;
  return total_;
}

void KSNaviDataManager::resetRetryServerInfoList() {
  std::lock_guard lock(mu_);
  index_ = 0;
}

void KSNaviDataManager::setMainCMP(const std::string& server) {
  const std::string now = options_.network_type ? options_.network_type() : std::string();
  std::lock_guard lock(mu_);
  last_net_status_ = now;
  auto it = std::find(total_.begin(), total_.end(), server);
  if (it != total_.end() && it != total_.begin() && total_.size() > 1) {
    // Moves the given server to the front and keeps the order of the rest: [a, b, c] with c
    // becomes [c, a, b].
    std::rotate(total_.begin(), it, it + 1);
  }
}

void KSNaviDataManager::updateCmpList() {
  std::lock_guard lock(mu_);
  // Sends the first server to the back: [a, b, c] becomes [b, c, a].
  if (total_.size() > 1) std::rotate(total_.begin(), total_.begin() + 1, total_.end());
}

void KSNaviDataManager::setNaviDataOverTime() {
  // The guard below keeps the new stamp from falling under -1 and leaves small or zero stamps as
  // they are.
  const int64_t stamp = getNaviTimestamp();
  // One second past the limit, so the very next check asks again even within the same second.
  if (stamp >= kFreshSeconds) {
    note(defaults_.set_integer(kTimestampKey, stamp - kFreshSeconds - 1));
  }
}

void KSNaviDataManager::clearNaviData() {
  {
    std::lock_guard lock(mu_);
    navi_.reset();
  }
  note(defaults_.remove(kXmlKey));
  note(defaults_.remove(kAppKeyKey));
  note(credentials_.remove(kTokenKey, kTokenAccount));
  note(defaults_.remove(kTimestampKey));
  fetching_.store(false);
  updateCmpServerList(nullptr);
}

std::optional<std::string> KSNaviDataManager::getNaviKey() const {
  return defaults_.string(kAppKeyKey);
}

std::optional<std::string> KSNaviDataManager::getNaviToken() const {
  return credentials_.get(kTokenKey, kTokenAccount);
}

int64_t KSNaviDataManager::getNaviTimestamp() const { return defaults_.integer(kTimestampKey); }

void KSNaviDataManager::updateCmpServerList(const std::shared_ptr<KSNaviDataInfo>& navi) {
  std::vector<std::string> list = servers_of(navi);
  std::lock_guard lock(mu_);
  if (!list.empty()) {
    total_ = list;
    backup_ = list;
  } else {
    // Just the working list is emptied; backup_ keeps the last list that had entries.
    total_.clear();
  }
  index_ = 0;
  // A null record, as passed when clearing, leaves the earlier strategy in place.
  if (navi) connection_strategy_ = navi->connectionStrategy;
}

std::optional<std::vector<std::string>> KSNaviDataManager::formatNaviServers(
    const std::vector<std::string>& servers) const {
  // No input gives nullopt, while input made up of blank texts gives an empty list.
  if (servers.empty()) return std::nullopt;
  std::vector<std::string> urls;
  for (const std::string& s : servers) {
    if (!s.empty()) urls.push_back(formatCorrectNaviServer(s));
  }
  return urls;
}

std::string KSNaviDataManager::formatCorrectNaviServer(const std::string& server) const {
  std::string s = server;
  // A bare address is reached over TLS; plain HTTP only where the configuration says so.
  if (s.rfind("http", 0) != 0) s = (options_.plain_http_navi ? "http://" : "https://") + s;
  if (!ends_with(s, "navi.xml")) {
    if (!ends_with(s, "/")) s += "/";
    s += "navi.xml";
  }
  return s;
}

std::optional<std::string> KSNaviDataManager::formatFileServer(const std::string& server) {
  if (server.empty()) return std::nullopt;
  if (server.rfind("http://", 0) == 0 || server.rfind("https://", 0) == 0) return server;
  return "http://" + server;
}

// The cache is dropped when an address used before is no longer listed; adding one does not
// matter. Stored [a] with new [a, b] keeps the data, stored [a, b] with new [b, c] clears it.
// Comparison is by exact text, so the URLs must already be formatted.
void KSNaviDataManager::clearOutdatedNaviIfNeed(const std::vector<std::string>& urls) {
  auto stored = defaults_.object(kNaviServerKey);
  if (stored) {
    auto contains = [&](const std::string& s) {
      return std::find(urls.begin(), urls.end(), s) != urls.end();
    };
    bool clear = false;
    if (stored->is_string()) {
      const std::string text = stored->get<std::string>();
      clear = text.empty() || !contains(text);
    } else if (stored->is_array()) {
      clear = stored->empty();
      for (const auto& entry : *stored) {
        if (!entry.is_string() || !contains(entry.get<std::string>())) clear = true;
      }
    }
    if (clear) clearNaviData();
  }
  // Written after the comparison, which needs the previous addresses, and also on the first run,
  // when nothing was stored.
  note(defaults_.set_object(kNaviServerKey, base::Json(urls)));
}

bool KSNaviDataManager::connectionStrategy() const {
  std::lock_guard lock(mu_);
  return connection_strategy_;
}

// Returns a copy made under the lock, so callers can walk it while other threads reorder the
// original.
std::vector<std::string> KSNaviDataManager::totalCmpServerList() const {
  std::lock_guard lock(mu_);
  return total_;
}

std::vector<std::string> KSNaviDataManager::backUpCmpServerList() const {
  std::lock_guard lock(mu_);
  return backup_;
}

int64_t KSNaviDataManager::currentConnectIndex() const {
  std::lock_guard lock(mu_);
  return index_;
}
