// Connecting the engine with nothing but navigation addresses: asks navigation when the cache
// is empty, stale or for another key or token, then hands the engine the cached server list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"
#include "messaging/infra/navi/navi_thread.h"

struct KSNaviConnectRequest {
  std::vector<std::string> navi_servers;  // URLs or bare host:port texts
  std::string app_key;
  std::string token;
  std::string user_id;  // empty: the member id the navigation document names
  std::string version = "2.10.4.1";
  double timeout_seconds = 5;
  KeshCloud::CConnectOptions options;
};

// The engine's connect runs once navigation has given servers (on env.main); when navigation
// fails, `navi_failed` gets its code and detail and the engine is not called.
void KSConnectThroughNavigation(const KSNaviEnvironment& env, const KSNaviConnectRequest& request,
                                KeshCloud::ConnectAckListener* listener,
                                std::function<void(int64_t code, std::string detail)> navi_failed);

// The cache's servers as engine entries; "host:port" texts that do not split so are left out.
std::vector<KeshCloud::collectionEntry> KSNaviServerEntries(const std::vector<std::string>& list);
