// KSNaviDataManager: keeper of the last good navigation document (settings store) with the
// application key, the token (credential store only) and the time of the fetch; it decides when
// navigation is due again (after 7200 s on the project clock, or at once for another key or
// token), builds the connection server list from the document and rotates it as connections
// succeed and fail, and turns configured addresses into navigation and upload URLs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/infra/navi/navi_data_info.h"
#include "platform/base/credential_store.h"
#include "platform/base/user_defaults.h"

class KSNaviDataManager {
 public:
  static constexpr int64_t kFreshSeconds = 7200;
  static constexpr char kXmlKey[] = "KS_NAVIDATAINFO_XML";
  static constexpr char kAppKeyKey[] = "KS_NAVIDATAINFO_KEY";
  static constexpr char kTokenKey[] = "KS_NAVIDATAINFO_TOKEN";
  static constexpr char kTimestampKey[] = "KS_NAVIDATAINFO_TIMESTAMP";
  static constexpr char kNaviServerKey[] = "ksNaviServer";

  struct Options {
    // A bare "host:port" becomes http://host:port/navi.xml (the sandbox and tests) instead of
    // https://host:port/navi.xml.
    bool plain_http_navi = false;
    // The current network type ("WIFI", "4G" ...); empty when unknown.
    std::function<std::string()> network_type;
    // Told about every newly stored document (the client's extension hook).
    std::function<void(const KSNaviDataInfo&)> on_configuration;
  };

  KSNaviDataManager(base::UserDefaults& defaults, base::CredentialStore& credentials,
                    Options options);
  // The process's manager on the standard stores.
  static KSNaviDataManager& sharedInstance();

  std::shared_ptr<KSNaviDataInfo> naviData();
  bool saveNavi(const std::string& xml, std::shared_ptr<KSNaviDataInfo> navi,
                const std::string& app_key, const std::string& token);
  bool needRequestNavi(const std::string& app_key, const std::string& token);
  bool isConnectAvailable();
  std::vector<std::string> getCurrentConnectServerInfo();
  std::vector<std::string> getSuitableCmpList();
  void resetRetryServerInfoList();
  void setMainCMP(const std::string& server);
  void updateCmpList();
  void setNaviDataOverTime();
  void clearNaviData();
  std::optional<std::string> getNaviKey() const;
  std::optional<std::string> getNaviToken() const;
  int64_t getNaviTimestamp() const;
  void updateCmpServerList(const std::shared_ptr<KSNaviDataInfo>& navi);

  std::optional<std::vector<std::string>> formatNaviServers(
      const std::vector<std::string>& servers) const;
  std::string formatCorrectNaviServer(const std::string& server) const;
  static std::optional<std::string> formatFileServer(const std::string& server);
  void clearOutdatedNaviIfNeed(const std::vector<std::string>& urls);

  bool isFetching() const { return fetching_.load(); }
  void setFetching(bool on) { fetching_.store(on); }
  bool connectionStrategy() const;
  std::vector<std::string> totalCmpServerList() const;
  std::vector<std::string> backUpCmpServerList() const;
  int64_t currentConnectIndex() const;

  // Seconds since 1970 on the project clock, shifted by the local zone's offset as the stored
  // stamps are.
  static int64_t timestampNow();

 private:
  base::UserDefaults& defaults_;
  base::CredentialStore& credentials_;
  Options options_;
  std::atomic<bool> fetching_{false};
  mutable std::recursive_mutex mu_;
  std::shared_ptr<KSNaviDataInfo> navi_;
  bool connection_strategy_ = false;
  std::vector<std::string> total_;
  std::vector<std::string> backup_;
  int64_t index_ = 0;
  std::optional<std::string> last_net_status_;
};
