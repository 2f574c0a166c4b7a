/*
 * Serves the client's navigation calls from the shared navigation cache and starts its requests
 * through KSNaviThread. Most calls go straight to the cache; naviData instead copies the cached
 * record into a plain value the caller owns. Forgetting the user is kept here as a mark on one
 * particular record, set by clearNaviUserId and read by naviData under the same mutex, so the
 * cached record itself is not changed.
 */
#include "messaging/client/ks_navi_manager_navigation.h"

std::optional<KSNaviData> KSNaviManagerNavigation::naviData() {
  // The shared pointer keeps this record alive while its fields are copied, even if the cache
  // moves on to another one meanwhile.
  std::shared_ptr<KSNaviDataInfo> info = env_.cache->naviData();
  if (!info) return std::nullopt;
  KSNaviData data;
  {
    // A record whose user was forgotten reads without one until the cache holds a new record.
    std::lock_guard<std::mutex> hold(mu_);
    // Records are compared by address, not content: a new record for the same user shows its user
    // id again. info is not null here, so the initial null mark matches nothing.
    data.userId = info.get() == forgotten_user_of_ ? std::string() : info->userId;
  }
  data.cmpServer = info->cmpServer;
  data.subCmpServers = info->subCmpServerList;
  data.uploadServer = info->uploadServer;
  data.GIFCanSendMaxSize = info->GIFCanSendMaxSize;
  data.uploadVideoDurationLimit = info->uploadVideoDurationLimit;
  data.connectionStrategy = info->connectionStrategy;
  data.isPrivateCloud = info->isPrivateCloud;
  data.isPublicServiceEnabled = info->isPublicServiceEnabled;
  data.isUserSettingEnabled = info->isUserSettingEnabled;
  data.isHistoryMessageStoreEnabled = info->isHistoryMessageStoreEnabled;
  data.groupMessageLimit = info->groupMessageLimit;
  data.isChatroomKVStorageEnabled = info->isChatroomKVStorageEnabled;
  data.isChatroomMessageStoreEnabled = info->isChatroomMessageStoreEnabled;
  data.isMutliChatroomEnabled = info->isMutliChatroomEnabled;
  data.offlineLogServer = info->offlineLogServer;
  data.onlineLogServer = info->onlineLogServer;
  return data;
}

void KSNaviManagerNavigation::clearNaviData() { env_.cache->clearNaviData(); }

void KSNaviManagerNavigation::clearOutdatedNaviIfNeed(const std::vector<std::string>& servers) {
  env_.cache->clearOutdatedNaviIfNeed(servers);
}

std::vector<std::string> KSNaviManagerNavigation::formatNaviServers(
    const std::vector<std::string>& servers) {
  // An absent result becomes an empty list, so the caller cannot tell the two apart.
  return env_.cache->formatNaviServers(servers).value_or(std::vector<std::string>{});
}

std::optional<std::string> KSNaviManagerNavigation::formatFileServer(const std::string& server) {
  return KSNaviDataManager::formatFileServer(server);
}

bool KSNaviManagerNavigation::isConnectAvailable() { return env_.cache->isConnectAvailable(); }

std::vector<std::string> KSNaviManagerNavigation::getCurrentConnectServerInfo() {
  return env_.cache->getCurrentConnectServerInfo();
}

std::vector<std::string> KSNaviManagerNavigation::totalCmpServerList() {
  return env_.cache->totalCmpServerList();
}

std::vector<std::string> KSNaviManagerNavigation::getSuitableCmpList() {
  return env_.cache->getSuitableCmpList();
}

void KSNaviManagerNavigation::resetRetryServerInfoList() { env_.cache->resetRetryServerInfoList(); }
void KSNaviManagerNavigation::updateCmpList() { env_.cache->updateCmpList(); }
void KSNaviManagerNavigation::setMainCMP(const std::string& server) {
  env_.cache->setMainCMP(server);
}

bool KSNaviManagerNavigation::needRequestNavi(const std::string& appKey, const std::string& token) {
  return env_.cache->needRequestNavi(appKey, token);
}

std::optional<std::string> KSNaviManagerNavigation::getNaviToken() {
  return env_.cache->getNaviToken();
}

void KSNaviManagerNavigation::setNaviDataOverTime() { env_.cache->setNaviDataOverTime(); }

void KSNaviManagerNavigation::clearNaviUserId() {
  std::shared_ptr<KSNaviDataInfo> info = env_.cache->naviData();
  std::lock_guard<std::mutex> hold(mu_);
  // The address must be read before the next line moves the pointer away. With no record in the
  // cache both fields become null, which also drops an earlier mark.
  forgotten_user_of_ = info.get();
  forgotten_record_ = std::move(info);  // held, so that its address is not reused by a new one
}

void KSNaviManagerNavigation::preResolveHosts(const std::vector<std::string>& urls) {
  // Without a resolver this does nothing, and clientIp likewise answers with none.
  if (env_.dns != nullptr) env_.dns->preResolveHosts(urls);
}

std::optional<std::string> KSNaviManagerNavigation::clientIp() {
  if (env_.dns == nullptr) return std::nullopt;
  return env_.dns->clientIp();
}

void KSNaviManagerNavigation::requestNavis(const std::vector<std::string>& urls,
                                           const std::string& appKey, const std::string& token,
                                           const std::string& version, double timeout,
                                           Success success, Failure failure) {
  // The blocks are wrapped so that either may be empty. On failure the optional text in the middle
  // is dropped, and the caller gets the code and the detail.
  KSNaviThread::requestNavis(
      env_, urls, appKey, token, version, timeout,
      [success](bool changed) {
        if (success) success(changed);
      },
      [failure](int64_t code, std::optional<std::string>, std::string detail) {
        if (failure) failure(code, detail);
      });
}
