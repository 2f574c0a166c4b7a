// The process settings of navigation: which host is resolved through the HTTP DNS service, the
// service's address and account, and, in a test configuration (the sandbox, scripts/run), the
// test CA and plain-HTTP bare addresses. The shared DNS manager, transport and cache are made
// from these.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/infra/navi/dns_manager.h"
#include "messaging/infra/navi/http_dns_resolver.h"

struct KSNaviSettings {
  // Host names resolved through HTTP DNS before a navigation request, joined by ",".
  static constexpr char kDnsHostsSetting[] = "VELMORA_NAVI_DNS_HOSTS";
  // A PEM file of the only certificate authorities navigation trusts (test configuration).
  static constexpr char kCaFileSetting[] = "VELMORA_NAVI_CA_FILE";
  // "1": a bare "host:port" navigation address means http (test configuration).
  static constexpr char kPlainHttpSetting[] = "VELMORA_NAVI_PLAIN_HTTP";
  // The host of the service's default navigation server.
  static constexpr char kDefaultNaviHost[] = "navi.msg.velmora.app";

  std::vector<std::string> allow_list{kDefaultNaviHost};
  std::optional<std::filesystem::path> ca_file;
  bool plain_http_navi = false;
  // None: hosts are resolved by the system's resolver.
  std::optional<KSHttpDnsSettings> http_dns;

  using Lookup = std::function<std::optional<std::string>(const char* name)>;
  // From named values (`get` gives nothing for an unset or empty name).
  static KSNaviSettings fromLookup(const Lookup& get);
  static KSNaviSettings fromEnvironment();
};

// The resolver the settings name: the HTTP DNS client when it is configured and its settings
// hold, else the system's resolver (a configured but malformed service is logged and reported
// through `problem`).
std::shared_ptr<KSHostResolver> KSMakeHostResolver(const KSNaviSettings& settings,
                                                   std::string* problem = nullptr);
