// Cloud-storage uploads: the upload token from the API server, refreshed at a third of its
// lifetime, and image or photo-library asset uploads under a key made of a UUID and the picture's
// size, on the platform's upload client. The upload host is VELMORA_STORAGE_BASE, else the
// user-defaults key "uploadHost", else the service's North America zone.
//   VLQiNiu::shared().image(picture, [](std::optional<std::string> key, auto error) { ... });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/foundation/cache.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/media/photo_library.h"
#include "platform/net/upload_client.h"

struct VLQNToken {
  std::string upToken;
  // Seconds; 0 when no answer has given it.
  int64_t expires_value = 0;
  // The lifetime as read: 3 when the stored value is 2 or less.
  int64_t expires() const { return expires_value <= 2 ? 3 : expires_value; }
};

using VLKeyDone =
    std::function<void(std::optional<std::string> key, std::optional<base::Error> error)>;

class VLQiNiu {
 public:
  static constexpr char kHostEnvironment[] = "VELMORA_STORAGE_BASE";
  static constexpr char kHostDefaultsKey[] = "uploadHost";
  static constexpr char kNorthAmericaHost[] = "https://upload-na0.qiniup.com/";
  static constexpr double kRetrySeconds = 3;
  // An answer without a lifetime is refreshed no sooner than this.
  static constexpr double kMinimumUnknownRefreshSeconds = 60;

  static VLQiNiu& shared();

  // Fetches a token and keeps it fresh; `continuation` runs once, for this fetch.
  void pullToken(std::function<void(std::optional<base::Error>)> continuation = nullptr);
  // Uploads the picture (JPEG at quality 1, else PNG) under a new key.
  void image(const VLImageRef& picture, VLKeyDone done);
  // Renders the asset at its upload size and uploads it like image().
  void asset(const media::Asset& asset, VLKeyDone done);
  // Uploads bytes under `key` with the current token, fetching one first when none is held.
  void upload(std::string data, std::string key, VLKeyDone done);
  // The service's answer as a key or an error.
  void parser(const net::UploadInfo& info, const base::Json& body, const VLKeyDone& done);

  // "<UUID>_<width>x<height>_" with the size in points, truncated.
  static std::string keyFor(double width, double height);

  const VLQNToken& token() const { return token_; }
  // Forgets the token and stops its refresh (tests).
  void resetForTesting();

 private:
  VLQiNiu() = default;
  net::UploadClient& client();
  void schedule(double seconds);

  VLQNToken token_;
  bool had_lifetime_ = false;
  uint64_t generation_ = 0;  // a refresh or retry scheduled by an earlier fetch is dropped
  std::unique_ptr<net::HttpSession> session_;
  std::unique_ptr<net::UploadClient> client_;
  std::string client_host_;
};
