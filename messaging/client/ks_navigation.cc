/*
 * Holds the default behaviour of a navigation source and a version that lives wholly in memory.
 * KSMemoryNavigation keeps one data record with its token, a server list built from that record, a
 * retry position and a stale flag, all under one mutex. keepLocked replaces them together;
 * requestNavis gets an answer from the responder or from the kept data, stores it, and reports on
 * the main loop.
 */
#include "messaging/client/ks_navigation.h"

#include <algorithm>

#include "platform/base/run_loop.h"

namespace {

std::string Trimmed(const std::string& text) {
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string> KSNavigationSource::formatNaviServers(
    const std::vector<std::string>& servers) {
  std::vector<std::string> out;
  for (const std::string& server : servers) {
    std::string url = Trimmed(server);
    if (url.empty()) continue;
    if (url.find("://") == std::string::npos) url = "https://" + url;
    if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(url);
  }
  return out;
}

std::optional<std::string> KSNavigationSource::formatFileServer(const std::string& server) {
  std::string text = Trimmed(server);
  if (text.empty()) return std::nullopt;
  return text;
}

void KSNavigationSource::preResolveHosts(const std::vector<std::string>&) {}

bool KSNavigationSource::isConnectAvailable() {
  auto data = naviData();
  // Exactly one colon is required, as in "host:80"; "host" alone or an address with several colons
  // does not count.
  return data && !data->cmpServer.empty() &&
         std::count(data->cmpServer.begin(), data->cmpServer.end(), ':') == 1;
}

// --- Memory navigation. ---

std::optional<KSNaviData> KSMemoryNavigation::naviData() {
  std::lock_guard<std::mutex> hold(mu_);
  return data_;
}

// The caller must already hold mu_, which is not recursive. The main server goes first and the
// others follow in their order; position and stale flag start afresh, since they belonged to the
// old list.
void KSMemoryNavigation::keepLocked(std::optional<KSNaviData> data,
                                    std::optional<std::string> token) {
  data_ = std::move(data);
  token_ = std::move(token);
  stale_ = false;
  index_ = 0;
  total_.clear();
  if (!data_) return;
  if (!data_->cmpServer.empty()) total_.push_back(data_->cmpServer);
  for (const std::string& sub : data_->subCmpServers) total_.push_back(sub);
}

void KSMemoryNavigation::setNaviData(std::optional<KSNaviData> data,
                                     std::optional<std::string> token) {
  std::lock_guard<std::mutex> hold(mu_);
  keepLocked(std::move(data), std::move(token));
}

void KSMemoryNavigation::clearNaviData() {
  std::lock_guard<std::mutex> hold(mu_);
  keepLocked(std::nullopt, std::nullopt);
  ++clears_;
}

void KSMemoryNavigation::clearOutdatedNaviIfNeed(const std::vector<std::string>& servers) {
  std::lock_guard<std::mutex> hold(mu_);
  if (!data_) return;
  // One source server in common is enough to keep the data. Data that names no source server is
  // dropped.
  for (const std::string& source : data_->naviServers) {
    if (std::find(servers.begin(), servers.end(), source) != servers.end()) return;
  }
  keepLocked(std::nullopt, std::nullopt);
}

std::vector<std::string> KSMemoryNavigation::getCurrentConnectServerInfo() {
  std::lock_guard<std::mutex> hold(mu_);
  if (total_.empty()) return {};
  if (index_ >= total_.size()) index_ = 0;
  const std::string entry = total_[index_];
  // Each call moves on and wraps round: with three servers the positions go 0, 1, 2, 0. An entry
  // "a:80" is returned as {"a", "80"}, and one without a colon as a single element.
  index_ = (index_ + 1) % total_.size();
  const size_t colon = entry.rfind(':');
  if (colon == std::string::npos) return {entry};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

std::vector<std::string> KSMemoryNavigation::totalCmpServerList() {
  std::lock_guard<std::mutex> hold(mu_);
  return total_;
}

std::vector<std::string> KSMemoryNavigation::getSuitableCmpList() { return totalCmpServerList(); }

void KSMemoryNavigation::resetRetryServerInfoList() {
  std::lock_guard<std::mutex> hold(mu_);
  index_ = 0;
}

void KSMemoryNavigation::updateCmpList() {
  std::lock_guard<std::mutex> hold(mu_);
  // Moves the first server to the end: a, b, c becomes b, c, a.
  if (total_.size() > 1) std::rotate(total_.begin(), total_.begin() + 1, total_.end());
}

void KSMemoryNavigation::setMainCMP(const std::string& server) {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = std::find(total_.begin(), total_.end(), server);
  // Brings the server to the front and keeps the order of the rest: choosing c from a, b, c gives
  // c, a, b. An unknown server changes nothing, and the retry position stays as it was.
  if (it != total_.end()) std::rotate(total_.begin(), it, it + 1);
}

bool KSMemoryNavigation::needRequestNavi(const std::string&, const std::string& token) {
  std::lock_guard<std::mutex> hold(mu_);
  const bool usable = data_ && std::count(data_->cmpServer.begin(), data_->cmpServer.end(), ':') == 1;
  // Kept data suffices only when the main server has its one colon, the data is not stale, and the
  // token matches or none was stored.
  return !(usable && !stale_ && (!token_ || *token_ == token));
}

std::optional<std::string> KSMemoryNavigation::getNaviToken() {
  std::lock_guard<std::mutex> hold(mu_);
  return token_;
}

void KSMemoryNavigation::setNaviDataOverTime() {
  std::lock_guard<std::mutex> hold(mu_);
  stale_ = true;
}

void KSMemoryNavigation::clearNaviUserId() {
  std::lock_guard<std::mutex> hold(mu_);
  if (data_) data_->userId.clear();
}

std::optional<std::string> KSMemoryNavigation::clientIp() {
  std::lock_guard<std::mutex> hold(mu_);
  return client_ip_;
}

void KSMemoryNavigation::setClientIp(std::optional<std::string> ip) {
  std::lock_guard<std::mutex> hold(mu_);
  client_ip_ = std::move(ip);
}

void KSMemoryNavigation::setResponder(Responder responder) {
  std::lock_guard<std::mutex> hold(mu_);
  responder_ = std::move(responder);
}

void KSMemoryNavigation::requestNavis(const std::vector<std::string>& urls, const std::string&,
                                      const std::string& token, const std::string&, double,
                                      Success success, Failure failure) {
  Answer answer;
  Responder responder;
  {
    std::lock_guard<std::mutex> hold(mu_);
    ++requests_;
    // Copied so that the responder runs without the lock; it may then call this object, and
    // isConnectAvailable and naviData below can take mu_ themselves.
    responder = responder_;
  }
  if (responder) {
    answer = responder(urls, token);
  } else if (isConnectAvailable()) {
    answer.data = naviData();
  } else {
    answer.code = 30008;
    answer.message = "no server info found";
  }
  bool changed = false;
  if (answer.data) {
    std::lock_guard<std::mutex> hold(mu_);
    // Must be worked out before the new data replaces the old. Only the server lists count: a
    // different upload server alone is stored but reported as unchanged.
    changed = !data_ || data_->cmpServer != answer.data->cmpServer ||
              data_->subCmpServers != answer.data->subCmpServers;
    if (changed) {
      // New servers need a rebuilt list, and the retry position returns to the first of them.
      keepLocked(answer.data, token);
    } else {
      // The same servers: the rotation stays where it is.
      data_ = answer.data;
      token_ = token;
      stale_ = false;
    }
  }
  // Answers come on the main loop, as those of a real request do.
  base::RunLoop::main().post([answer, changed, success, failure] {
    if (answer.data) {
      if (success) success(changed);
    } else if (failure) {
      failure(answer.code, answer.message);
    }
  });
}

int KSMemoryNavigation::clearCount() const {
  std::lock_guard<std::mutex> hold(mu_);
  return clears_;
}

int KSMemoryNavigation::requestCount() const {
  std::lock_guard<std::mutex> hold(mu_);
  return requests_;
}

bool KSMemoryNavigation::isStale() const {
  std::lock_guard<std::mutex> hold(mu_);
  return stale_;
}
