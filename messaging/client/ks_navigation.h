// What the client asks of its navigation data: the connection servers and their rotation, the
// upload server, the feature switches a connect hands the engine, the user of the token, when a
// new request is due, and the request itself. KSNavigationSource is the seam to the navigation
// manager: KSNaviManagerNavigation (ks_navi_manager_navigation.h) is the one on the real
// navigation cache and requests; KSMemoryNavigation holds data handed to it (setNaviData) and
// answers requests from what it holds or from a responder a test installs.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct KSNaviData {
  std::string cmpServer;                   // "host:port" of the main connection server
  std::vector<std::string> subCmpServers;  // further "host:port" entries, tried after it
  std::string uploadServer;                // host of the upload server, without scheme
  std::string userId;                      // the user the token signs in
  int64_t GIFCanSendMaxSize = 0;           // kilobytes; 0 when the data names none
  double uploadVideoDurationLimit = 0;     // seconds of a short video
  std::vector<std::string> naviServers;    // the navigation URLs the data came from
  std::string offlineLogServer;            // where log archives go; empty: the default
  std::string onlineLogServer;             // where real-time log batches go; empty: none
  bool connectionStrategy = false;         // true: race every server at once; false: one by one
  bool isPrivateCloud = false;
  bool isPublicServiceEnabled = true;
  bool isUserSettingEnabled = false;
  bool isHistoryMessageStoreEnabled = false;
  int64_t groupMessageLimit = 0;
  bool isChatroomKVStorageEnabled = false;
  bool isChatroomMessageStoreEnabled = false;  // chat rooms' server history
  bool isMutliChatroomEnabled = false;         // several chat rooms at once
};

class KSNavigationSource {
 public:
  // Outcome of a navigation request. Both run on the main loop.
  using Success = std::function<void(bool changed)>;
  using Failure = std::function<void(int64_t code, const std::string& message)>;

  virtual ~KSNavigationSource() = default;
  virtual std::optional<KSNaviData> naviData() = 0;
  virtual void clearNaviData() = 0;
  // Drops data that did not come from one of `servers`.
  virtual void clearOutdatedNaviIfNeed(const std::vector<std::string>& servers) = 0;
  // Navigation URLs as configured: trimmed, empty entries left out, "https://" added to a bare
  // host.
  virtual std::vector<std::string> formatNaviServers(const std::vector<std::string>& servers);
  // The file server trimmed; nothing for an empty text.
  virtual std::optional<std::string> formatFileServer(const std::string& server);

  // --- Connection servers. ---
  // Whether the main server splits at ":" into exactly two parts.
  virtual bool isConnectAvailable();
  // Host and port of the server at the rotation index (then advanced, back to 0 after the last);
  // empty when there is no server.
  virtual std::vector<std::string> getCurrentConnectServerInfo() = 0;
  // Every server ("host:port") in its current order.
  virtual std::vector<std::string> totalCmpServerList() = 0;
  // The list a parallel connect races: back to the navigation order when the network type
  // differs from the one of the last successful connect.
  virtual std::vector<std::string> getSuitableCmpList() = 0;
  virtual void resetRetryServerInfoList() = 0;
  // The first server moves to the end (it stopped answering).
  virtual void updateCmpList() = 0;
  // A connect through `server` succeeded: it moves to the front.
  virtual void setMainCMP(const std::string& server) = 0;

  // --- Freshness and requests. ---
  // False when the data belongs to this key and token, has a usable main server and is fresh,
  // or while a request runs.
  virtual bool needRequestNavi(const std::string& appKey, const std::string& token) = 0;
  // The token the data was fetched with.
  virtual std::optional<std::string> getNaviToken() = 0;
  // The data counts as stale from now on.
  virtual void setNaviDataOverTime() = 0;
  // Forgets the user the data names (it was fetched for another token).
  virtual void clearNaviUserId() = 0;
  // The client's public address the host resolver reported, if any.
  virtual std::optional<std::string> clientIp() = 0;
  // Hands the navigation URLs to the host resolver, which resolves the allow-listed ones ahead
  // of the first navigation request. Nothing by default.
  virtual void preResolveHosts(const std::vector<std::string>& urls);
  virtual void requestNavis(const std::vector<std::string>& urls, const std::string& appKey,
                            const std::string& token, const std::string& version, double timeout,
                            Success success, Failure failure) = 0;
};

class KSMemoryNavigation final : public KSNavigationSource {
 public:
  // What a request answers: data to keep (with the token it was fetched for), or a failure.
  struct Answer {
    std::optional<KSNaviData> data;
    int64_t code = 0;
    std::string message;
  };
  using Responder = std::function<Answer(const std::vector<std::string>& urls,
                                         const std::string& token)>;

  std::optional<KSNaviData> naviData() override;
  void clearNaviData() override;
  void clearOutdatedNaviIfNeed(const std::vector<std::string>& servers) override;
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
  // Without a responder a request keeps what is held: success (unchanged) when it holds a
  // usable main server, else 30008 "no server info found".
  void requestNavis(const std::vector<std::string>& urls, const std::string& appKey,
                    const std::string& token, const std::string& version, double timeout,
                    Success success, Failure failure) override;

  // Holds `data` as fresh data for `token` (none: for any token) and rebuilds the server list.
  void setNaviData(std::optional<KSNaviData> data, std::optional<std::string> token = {});
  void setResponder(Responder responder);
  void setClientIp(std::optional<std::string> ip);
  // How often clearNaviData ran (a changed application key discards the data).
  int clearCount() const;
  int requestCount() const;
  bool isStale() const;

 private:
  void keepLocked(std::optional<KSNaviData> data, std::optional<std::string> token);

  mutable std::mutex mu_;
  std::optional<KSNaviData> data_;
  std::optional<std::string> token_;
  std::vector<std::string> total_;
  size_t index_ = 0;
  bool stale_ = false;
  int clears_ = 0;
  int requests_ = 0;
  Responder responder_;
  std::optional<std::string> client_ip_;
};
