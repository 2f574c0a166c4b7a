// KSNaviManagerNavigation: the client's navigation on the library's navigation cache
// (KSNaviDataManager) and its requests (KSNaviThread), both taken from one navigation
// environment. The client's default; tests give it a cache and a loopback navigation server.
#pragma once

#include <memory>
#include <mutex>

#include "messaging/client/ks_navigation.h"
#include "messaging/infra/navi/navi_thread.h"

class KSNaviManagerNavigation final : public KSNavigationSource {
 public:
  // `env.cache` and `env.main` must outlive this object; `env.dns` may be none.
  explicit KSNaviManagerNavigation(KSNaviEnvironment env) : env_(std::move(env)) {}

  std::optional<KSNaviData> naviData() override;
  void clearNaviData() override;
  void clearOutdatedNaviIfNeed(const std::vector<std::string>& servers) override;
  std::vector<std::string> formatNaviServers(const std::vector<std::string>& servers) override;
  std::optional<std::string> formatFileServer(const std::string& server) override;
  bool isConnectAvailable() override;
  std::vector<std::string> getCurrentConnectServerInfo() override;
  std::vector<std::string> totalCmpServerList() override;
  std::vector<std::string> getSuitableCmpList() override;
  void resetRetryServerInfoList() override;
  void updateCmpList() override;
  void setMainCMP(const std::string& server) override;
  bool needRequestNavi(const std::string& appKey, const std::string& token) override;
  std::optional<std::string> getNaviToken() override;
  void setNaviDataOverTime() override;
  void clearNaviUserId() override;
  std::optional<std::string> clientIp() override;
  void preResolveHosts(const std::vector<std::string>& urls) override;
  void requestNavis(const std::vector<std::string>& urls, const std::string& appKey,
                    const std::string& token, const std::string& version, double timeout,
                    Success success, Failure failure) override;

 private:
  KSNaviEnvironment env_;
  std::mutex mu_;
  const KSNaviDataInfo* forgotten_user_of_ = nullptr;
  std::shared_ptr<KSNaviDataInfo> forgotten_record_;
};
