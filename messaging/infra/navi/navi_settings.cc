/*
 * Parses the navigation settings through a lookup function, so the environment is just one
 * possible source, and then picks the host resolver they ask for. An absent host list or CA file
 * leaves that field's default.
 */
#include "messaging/infra/navi/navi_settings.h"

#include <cstdlib>
#include <sstream>

#include "messaging/infra/fw_log.h"

KSNaviSettings KSNaviSettings::fromLookup(const Lookup& get) {
  KSNaviSettings settings;
  if (auto hosts = get(kDnsHostsSetting)) {
    // A given list replaces the default one. Empty parts are skipped but spaces stay: "a,,b" gives
    // two hosts.
    settings.allow_list.clear();
    std::istringstream in(*hosts);
    std::string host;
    while (std::getline(in, host, ',')) {
      if (!host.empty()) settings.allow_list.push_back(host);
    }
  }
  if (auto ca = get(kCaFileSetting)) settings.ca_file = std::filesystem::path(*ca);
  settings.plain_http_navi = get(kPlainHttpSetting).value_or("") == "1";
  if (auto url = get(KSHttpDnsSettings::kUrlSetting)) {
    KSHttpDnsSettings dns;
    dns.service_url = *url;
    dns.account_id = get(KSHttpDnsSettings::kAccountSetting).value_or("");
    dns.secret = get(KSHttpDnsSettings::kSecretSetting).value_or("");
    // Copies the CA file read above, so that setting must be handled first.
    dns.extra_ca_file = settings.ca_file;
    settings.http_dns = std::move(dns);
  }
  return settings;
}

KSNaviSettings KSNaviSettings::fromEnvironment() {
  return fromLookup([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // A variable set to nothing counts as absent.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  });
}

std::shared_ptr<KSHostResolver> KSMakeHostResolver(const KSNaviSettings& settings,
                                                   std::string* problem) {
  if (settings.http_dns) {
    auto made = KSHttpDnsResolver::Make(*settings.http_dns);
    if (made.ok()) return *made;
    KSFwLog::log(KSLogLevelE, KSLogTypeDEB, "KSDNSManager",
                 "HTTP DNS not used, the system resolves: %@", {made.error().message});
    if (problem != nullptr) *problem = made.error().message;
  }
  // Reached without HTTP DNS settings or when they were rejected, so the caller gets a resolver
  // either way.
  return std::make_shared<KSSystemHostResolver>();
}
