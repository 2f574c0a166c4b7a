// KSHttpDnsResolver: the HTTP DNS service client behind KSHostResolver. It asks the service
// over HTTPS for a host's addresses with requests signed by the account's secret, keeps each
// answer for the time to live the service gives (on the project clock), and reports the
// client's public address that the service saw. A lookup asked for while one for the same
// host is in flight waits for that one instead of sending another.
//
// The exchange, service side in testkit/navigation/http_dns_server.h:
//   GET <service>/<account>/resolve?host=<host>&expires=<unix seconds>&sign=<hex>
//   sign = lower-case hex of HMAC-SHA256(secret, host + "\n" + expires)
//   200 {"host": h, "ipv4": [...], "ipv6": [...], "ttl": seconds, "clientIp": text}
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/infra/navi/dns_manager.h"
#include "platform/base/dispatch.h"
#include "platform/base/error.h"
#include "platform/net/http_session.h"

struct KSHttpDnsSettings {
  // Names of the process settings (read by KSNaviSettings).
  static constexpr char kUrlSetting[] = "VELMORA_HTTPDNS_URL";
  static constexpr char kAccountSetting[] = "VELMORA_HTTPDNS_ACCOUNT";
  static constexpr char kSecretSetting[] = "VELMORA_HTTPDNS_SECRET";

  std::string service_url;  // "https://host[:port]/", the service's base address
  std::string account_id;   // 6 decimal digits
  std::string secret;       // 20 ASCII letters and digits
  // Certificate authorities trusted for the service besides the system's (test configuration).
  std::optional<std::filesystem::path> extra_ca_file;
  double timeout_seconds = 5;
  // How long a signed request stays good at the service.
  int64_t signature_lifetime_seconds = 600;

  // Says which setting is malformed; the message never holds the secret.
  base::Status validate() const;
};

class KSHttpDnsResolver final : public KSHostResolver {
 public:
  // Answers without a usable time to live are kept this long; longer ones are cut to a day.
  static constexpr int64_t kDefaultTtlSeconds = 60;
  static constexpr int64_t kMaxTtlSeconds = 86400;

  // Settings must have passed validate(); Make checks them.
  static base::Result<std::shared_ptr<KSHttpDnsResolver>> Make(KSHttpDnsSettings settings);
  ~KSHttpDnsResolver() override;
  KSHttpDnsResolver(const KSHttpDnsResolver&) = delete;
  KSHttpDnsResolver& operator=(const KSHttpDnsResolver&) = delete;

  void resolveAsync(const std::string& host,
                    std::function<void(KSResolvedAddresses)> done) override;
  // Waits for the service at most the request time-out; from the resolver's own answer thread
  // only the cache is read, since waiting there would wait for itself.
  KSResolvedAddresses resolveSync(const std::string& host, bool cache_only) override;
  void clearCache() override;
  void setClientIpListener(std::function<void(const std::string&)> listener) override;
  // The network changed: cached answers may name addresses of the old network.
  void networkChanged() { clearCache(); }

  // The request's signature, as the service checks it.
  static std::string signature(const std::string& secret, const std::string& host,
                               int64_t expires);
  // The lookup URL of `host` signed to stay good until `expires` (seconds since 1970).
  std::string lookupUrl(const std::string& host, int64_t expires) const;

  struct Core;

 private:
  explicit KSHttpDnsResolver(KSHttpDnsSettings settings);
  void lookup(const std::string& host);

  KSHttpDnsSettings settings_;
  std::shared_ptr<Core> core_;
  // Answers are taken here; declared before the session, which goes first and cancels its
  // tasks into it.
  base::SerialQueue queue_;
  net::HttpSession session_;
};
