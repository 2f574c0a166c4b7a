// What the client asks of its navigation data: the connection servers, the upload server, the
// GIF size limit and the user of the token, plus the resets a new application key or new
// navigation URLs cause. KSNavigationSource is the seam to the navigation manager; the client
// starts with KSMemoryNavigation, which holds data handed to it (setNaviData) and fetches none.
#pragma once

#include <cstdint>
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
  std::vector<std::string> naviServers;    // the navigation URLs the data came from
};

class KSNavigationSource {
 public:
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
};

class KSMemoryNavigation final : public KSNavigationSource {
 public:
  std::optional<KSNaviData> naviData() override;
  void clearNaviData() override;
  void clearOutdatedNaviIfNeed(const std::vector<std::string>& servers) override;
  void setNaviData(std::optional<KSNaviData> data);
  // How often clearNaviData ran (a changed application key discards the data).
  int clearCount() const;

 private:
  mutable std::mutex mu_;
  std::optional<KSNaviData> data_;
  int clears_ = 0;
};
