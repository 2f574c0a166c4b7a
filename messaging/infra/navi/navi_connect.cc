/*
 * Hands the engine a server list taken from the navigation cache, asking navigation first when the
 * cache cannot serve the request. Both routes end in the same helper, which reads the cache at the
 * moment of connecting, so the success callback carries no servers itself.
 */
#include "messaging/infra/navi/navi_connect.h"

#include <cstdlib>

#include "messaging/engine/core/engine.h"

std::vector<KeshCloud::collectionEntry> KSNaviServerEntries(const std::vector<std::string>& list) {
  std::vector<KeshCloud::collectionEntry> entries;
  for (const std::string& server : list) {
    // Splitting at the last colon turns "a.b:8080" into host "a.b" and port 8080.
    size_t colon = server.rfind(':');
    if (colon == std::string::npos || colon == 0) continue;
    const int64_t port = KSNaviDataInfo::decimalInteger(server.substr(colon + 1));
    // Text without leading digits converts to 0 and is dropped here; the upper bound keeps the
    // cast to uint16_t lossless.
    if (port < 1 || port > 65535) continue;
    KeshCloud::collectionEntry entry;
    entry.host = server.substr(0, colon);
    entry.port = static_cast<uint16_t>(port);
    entry.network_status = 1;
    entries.push_back(entry);
  }
  return entries;
}

namespace {

void connect_with_cache(const KSNaviEnvironment& env, const KSNaviConnectRequest& request,
                        KeshCloud::ConnectAckListener* listener) {
  std::vector<KeshCloud::collectionEntry> entries =
      KSNaviServerEntries(env.cache->getSuitableCmpList());
  std::string user_id = request.user_id;
  if (user_id.empty()) {
    if (auto navi = env.cache->naviData()) user_id = navi->userId;
  }
  KeshCloud::connect(request.token.c_str(), entries.data(), static_cast<int>(entries.size()),
                     user_id.c_str(), listener, request.version.c_str(), request.options);
}

}  // namespace

void KSConnectThroughNavigation(const KSNaviEnvironment& env, const KSNaviConnectRequest& request,
                                KeshCloud::ConnectAckListener* listener,
                                std::function<void(int64_t code, std::string detail)> navi_failed) {
  if (!env.cache->needRequestNavi(request.app_key, request.token) &&
      env.cache->isConnectAvailable()) {
    connect_with_cache(env, request, listener);
    return;
  }
  std::vector<std::string> urls =
      env.cache->formatNaviServers(request.navi_servers).value_or(std::vector<std::string>{});
  // This must precede the request: it may wipe the cached document, and it records the addresses
  // for the next comparison.
  env.cache->clearOutdatedNaviIfNeed(urls);
  // The callbacks hold copies of env and request but a bare listener pointer, so the listener must
  // outlive the navigation answer.
  KSNaviThread::requestNavis(
      env, urls, request.app_key, request.token, request.version, request.timeout_seconds,
      [env, request, listener](bool) { connect_with_cache(env, request, listener); },
      [navi_failed](int64_t code, std::optional<std::string>, std::string detail) {
        if (navi_failed) navi_failed(code, std::move(detail));
      });
}
