// KSDNSManager: decides which navigation hosts are resolved by the host resolver before a
// navigation request (only hosts of the allow-list, a setting), resolves them on demand, parks
// answers that come before the client set the list up, and keeps the public address of the
// client that the resolver reports (sent as "clientIp"). The resolver sits behind
// KSHostResolver: KSHttpDnsResolver (http_dns_resolver.h) asks the HTTP DNS service,
// KSSystemHostResolver the system.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/dispatch.h"
#include "platform/base/executor.h"
#include "platform/base/notification_center.h"

struct KSResolvedAddresses {
  std::vector<std::string> ipv4;
  std::vector<std::string> ipv6;
  bool empty() const { return ipv4.empty() && ipv6.empty(); }
};

class KSHostResolver {
 public:
  virtual ~KSHostResolver() = default;
  // Resolves `host` off the caller's thread; `done` runs once, on any thread.
  virtual void resolveAsync(const std::string& host,
                            std::function<void(KSResolvedAddresses)> done) = 0;
  // From the cache only, or (cache_only false) resolving now and waiting for the answer.
  virtual KSResolvedAddresses resolveSync(const std::string& host, bool cache_only) = 0;
  virtual void clearCache() = 0;
  // Called with the client's public address whenever the service reports one.
  virtual void setClientIpListener(std::function<void(const std::string&)> listener) = 0;
};

// The system's resolver with a cache of its answers, emptied by clearCache.
class KSSystemHostResolver final : public KSHostResolver {
 public:
  struct Options {
    bool ipv6 = true;  // also ask for IPv6 addresses
  };
  KSSystemHostResolver() : KSSystemHostResolver(Options{}) {}
  explicit KSSystemHostResolver(Options options);
  ~KSSystemHostResolver() override;

  void resolveAsync(const std::string& host,
                    std::function<void(KSResolvedAddresses)> done) override;
  KSResolvedAddresses resolveSync(const std::string& host, bool cache_only) override;
  void clearCache() override;
  void setClientIpListener(std::function<void(const std::string&)>) override {}

 private:
  KSResolvedAddresses lookup(const std::string& host);

  Options options_;
  std::mutex mu_;
  std::map<std::string, KSResolvedAddresses> cache_;
  base::SerialQueue queue_;
};

class KSDNSManager {
 public:
  using Completion = std::function<void(std::optional<std::vector<std::string>> ipv4)>;

  // `allow_list`: the hosts that may be resolved before a request (the default navigation
  // host); `main` is where resolver answers continue.
  KSDNSManager(std::shared_ptr<KSHostResolver> resolver, std::vector<std::string> allow_list,
               base::Executor& main);
  ~KSDNSManager();
  KSDNSManager(const KSDNSManager&) = delete;
  KSDNSManager& operator=(const KSDNSManager&) = delete;

  // The process's manager, made from KSNaviSettings::fromEnvironment: the HTTP DNS client when
  // the service is configured, else the system resolver; the allow-list of the settings.
  static KSDNSManager& sharedInstance();

  std::vector<std::string> preResolveHosts(const std::vector<std::string>& urls);
  void parseAndSniffWithURL(const std::string& url, Completion completion);
  void respondsCompletionIfNeed();
  void clearAll();
  void asyncProcessInMainThread(std::function<void()> task);

  std::vector<std::string> allowPreResolveHosts() const;
  // The first allow-listed entry that contains `host`, if any.
  bool isAllowListed(const std::string& host) const;
  std::optional<std::string> clientIp() const;
  void setClientIp(const std::string& ip);
  uint64_t preResolveStatus() const;
  KSHostResolver& resolver() { return *resolver_; }
  // Replaces the allow-list setting (configuration at start-up).
  void setAllowList(std::vector<std::string> allow_list);
  // Empties the resolver's cache on every reachability change posted to `center`, whose
  // answers may name addresses of the network left behind. The shared manager observes the
  // shared centre.
  void observeNetworkChanges(base::NotificationCenter& center);

 private:
  std::shared_ptr<KSHostResolver> resolver_;
  base::Executor& main_;
  base::NotificationCenter* center_ = nullptr;
  mutable std::mutex mu_;
  std::vector<std::string> allow_list_;
  std::vector<std::string> allow_pre_resolve_hosts_;
  std::optional<std::string> client_ip_;
  uint64_t pre_resolve_status_ = 0;
  std::map<std::string, Completion> parked_;
};
