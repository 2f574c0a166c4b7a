#include "messaging/client/ks_navigation.h"

#include <algorithm>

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

std::optional<KSNaviData> KSMemoryNavigation::naviData() {
  std::lock_guard<std::mutex> hold(mu_);
  return data_;
}

void KSMemoryNavigation::clearNaviData() {
  std::lock_guard<std::mutex> hold(mu_);
  data_.reset();
  ++clears_;
}

void KSMemoryNavigation::clearOutdatedNaviIfNeed(const std::vector<std::string>& servers) {
  std::lock_guard<std::mutex> hold(mu_);
  if (!data_) return;
  for (const std::string& source : data_->naviServers) {
    if (std::find(servers.begin(), servers.end(), source) != servers.end()) return;
  }
  data_.reset();
}

void KSMemoryNavigation::setNaviData(std::optional<KSNaviData> data) {
  std::lock_guard<std::mutex> hold(mu_);
  data_ = std::move(data);
}

int KSMemoryNavigation::clearCount() const {
  std::lock_guard<std::mutex> hold(mu_);
  return clears_;
}
