// What media transfer needs of the messaging client that drives it: the signed-in user, the file
// server and cloud kind of the navigation data, the engine's storage-token and download-address
// requests, the stored messages, and the client's serial upload queue. Each client hands its own
// environment to the uploads and downloads it starts; the process keeps one default, which the
// shared client installs, for the callers that name none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "messaging/engine/transport/engine_listeners.h"
#include "platform/base/executor.h"
#include "platform/net/http_session.h"

class KSMessage;

// The failure codes media transfers report.
namespace ks_media {
inline constexpr int kTransferFailed = 30002;
inline constexpr int kInvalidArgument = 33003;
}  // namespace ks_media

struct KSMediaEnvironment {
  // The signed-in user's id; empty when none.
  std::function<std::string()> currentUserId;
  // The media upload address ("https://host[:port][/path]"); empty when unknown.
  std::function<std::string()> fileServer;
  std::function<bool()> isPrivateCloud;
  // The engine's storage-token and download-address requests (one answer per listener).
  std::function<void(int32_t fileType, KeshCloud::TokenListener* listener)> fileToken;
  std::function<void(int32_t fileType, const std::string& key, const std::string& name,
                     KeshCloud::TokenListener* listener)>
      fileUrl;
  // The stored message, and the store's content update (`set_content`).
  std::function<std::shared_ptr<KSMessage>(int64_t messageId)> getMessage;
  std::function<bool(int64_t messageId, const std::string& content,
                     const std::string& objectName)>
      setContent;
  // 2 pins the certificate of resumable downloads (pinsDownloadCertificate()).
  std::function<std::optional<int64_t>()> selfSecurityPolicyType;
  // The client's serial upload queue ("com.keshcloud.uploadmediaQueue"); must outlive uploads.
  base::Executor* uploadMediaQueue = nullptr;
  // The HTTP session transfers run on; none: the process's media session, which trusts the
  // test CA of the navigation settings when one is configured.
  std::shared_ptr<net::HttpSession> session;

  net::HttpSession& httpSession() const;

  // Empty texts, false and refusals (33001) for whatever is not set.
  std::string userId() const { return currentUserId ? currentUserId() : std::string(); }
  std::string fileServerText() const { return fileServer ? fileServer() : std::string(); }
  bool privateCloud() const { return isPrivateCloud && isPrivateCloud(); }
  bool pinsDownloadCertificate() const {
    return selfSecurityPolicyType && selfSecurityPolicyType() == 2;
  }
  void requestFileToken(int32_t fileType, KeshCloud::TokenListener* listener) const;
  void requestFileUrl(int32_t fileType, const std::string& key, const std::string& name,
                      KeshCloud::TokenListener* listener) const;

  // Whether `url` names a host (and port) of the file server, the only place a download token
  // may go.
  bool isFileServerUrl(const std::string& url) const;

  // The process default (empty until a client installs one).
  static std::shared_ptr<const KSMediaEnvironment> shared();
  static void setShared(std::shared_ptr<const KSMediaEnvironment> environment);
  // `environment`, else the process default, else an empty one.
  static std::shared_ptr<const KSMediaEnvironment> orShared(
      std::shared_ptr<const KSMediaEnvironment> environment);
};

// A storage-token or download-address listener that hands the answer to a function once and
// deletes itself.
class KSMediaTokenListener final : public KeshCloud::TokenListener {
 public:
  explicit KSMediaTokenListener(std::function<void(int code, const std::string& text)> answer)
      : answer_(std::move(answer)) {}
  void OnComplete(int32_t code, const std::string& text) override;

 private:
  std::function<void(int, const std::string&)> answer_;
};
