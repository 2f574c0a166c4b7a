/*
 * Resolves hosts through a caching system resolver and gates such lookups behind an allow-list.
 * preResolveHosts has to run first with a matching URL: it fills the host list that
 * parseAndSniffWithURL consults, and until then every request is answered with nullopt. An
 * accepted host goes to the resolver, and its answer is carried over to the main executor before
 * the completion sees it. The manager's mutex guards its lists, status and client address, while
 * the resolver protects its cache with a mutex of its own.
 */
#include "messaging/infra/navi/dns_manager.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/navi/navi_settings.h"
#include "messaging/infra/reachability.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"

KSSystemHostResolver::KSSystemHostResolver(Options options)
    : options_(options), queue_("velmora.navi.resolver") {}

KSSystemHostResolver::~KSSystemHostResolver() = default;

KSResolvedAddresses KSSystemHostResolver::lookup(const std::string& host) {
  KSResolvedAddresses out;
  addrinfo hints{};
  // AF_UNSPEC yields both address families, AF_INET only IPv4.
  hints.ai_family = options_.ipv6 ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // A failed call allocates no list, so there is nothing to free; the empty result tells the
  // caller that nothing was found.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
      // The same address may be listed more than once; only its first place is kept, so the
      // system's order of preference survives.
      if (std::find(out.ipv4.begin(), out.ipv4.end(), text) == out.ipv4.end()) {
        out.ipv4.push_back(text);
      }
    } else if (a->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text,
                sizeof text);
      if (std::find(out.ipv6.begin(), out.ipv6.end(), text) == out.ipv6.end()) {
        out.ipv6.push_back(text);
      }
    }
  }
  freeaddrinfo(list);
  return out;
}

void KSSystemHostResolver::resolveAsync(const std::string& host,
                                        std::function<void(KSResolvedAddresses)> done) {
  // Even a cached answer goes through the queue, so `done` is called from the queued task and not
  // directly by this method.
  queue_.post([this, host, done = std::move(done)] { done(resolveSync(host, false)); });
}

KSResolvedAddresses KSSystemHostResolver::resolveSync(const std::string& host, bool cache_only) {
  {
    // The lock covers only the cache access, because the system lookup can block for long. Two
    // callers may therefore look up the same host at once, and the later answer replaces the
    // earlier.
    std::lock_guard lock(mu_);
    auto it = cache_.find(host);
    if (it != cache_.end()) return it->second;
  }
  if (cache_only) return {};
  KSResolvedAddresses found = lookup(host);
  // Empty answers are not cached, so a host that failed is looked up again on the next call.
  if (!found.empty()) {
    std::lock_guard lock(mu_);
    cache_[host] = found;
  }
  return found;
}

void KSSystemHostResolver::clearCache() {
  std::lock_guard lock(mu_);
  cache_.clear();
}

KSDNSManager::KSDNSManager(std::shared_ptr<KSHostResolver> resolver,
                           std::vector<std::string> allow_list, base::Executor& main)
    : resolver_(std::move(resolver)), main_(main), allow_list_(std::move(allow_list)) {
  resolver_->setClientIpListener([this](const std::string& ip) { setClientIp(ip); });
}

KSDNSManager::~KSDNSManager() {
  // The observer captures `this`, so it must be removed before the manager goes away.
  if (center_ != nullptr) center_->remove_all(this);
}

void KSDNSManager::observeNetworkChanges(base::NotificationCenter& center) {
  // Dropping the earlier registration first means that a repeated call leaves a single observer.
  if (center_ != nullptr) center_->remove_all(this);
  center_ = &center;
  center.add_observer(this, kKSNetworkReachabilityChangedNotification,
                      [this](const base::Notification&) { clearAll(); });
}

KSDNSManager& KSDNSManager::sharedInstance() {
  // Built once on first use and never deleted, which keeps the `made` pointer held by the log
  // lookup valid for the life of the process.
  static KSDNSManager* manager = [] {
    const KSNaviSettings settings = KSNaviSettings::fromEnvironment();
    auto* made = new KSDNSManager(KSMakeHostResolver(settings), settings.allow_list,
                                  base::RunLoop::main());
    // Log lines name the address a host was reached at: the cached answer when there is one.
    KSFwLog::setCachedAddressLookup(
        [made](const std::string& host) { return made->resolver().resolveSync(host, true).ipv4; });
    made->observeNetworkChanges(base::NotificationCenter::shared());
    return made;
  }();
  return *manager;
}

void KSDNSManager::setAllowList(std::vector<std::string> allow_list) {
  std::lock_guard lock(mu_);
  allow_list_ = std::move(allow_list);
}

std::vector<std::string> KSDNSManager::preResolveHosts(const std::vector<std::string>& urls) {
  if (urls.empty()) return {};
  std::lock_guard lock(mu_);
  std::vector<std::string> matched;
  for (const std::string& entry : allow_list_) {
    if (entry.empty()) continue;
    for (const std::string& url : urls) {
      if (url.find(entry) != std::string::npos) matched.push_back(url);
    }
  }
  pre_resolve_status_ = 0;
  // When no URL matches, the hosts accepted by an earlier call stay in force.
  if (!matched.empty()) {
    allow_pre_resolve_hosts_.clear();
    for (const std::string& url : matched) {
      auto parsed = net::Url::parse(url);
      if (parsed && !parsed->host().empty()) allow_pre_resolve_hosts_.push_back(parsed->host());
    }
  }
  pre_resolve_status_ = 1;
  return matched;
}

bool KSDNSManager::isAllowListed(const std::string& host) const {
  if (host.empty()) return false;
  std::lock_guard lock(mu_);
  return std::any_of(allow_pre_resolve_hosts_.begin(), allow_pre_resolve_hosts_.end(),
                     [&](const std::string& e) { return e.find(host) != std::string::npos; });
}

// A URL that does not parse, or whose host is not accepted, completes with nullopt before this
// method returns. An accepted host that has no IPv4 address completes later with an empty list
// instead, so callers can tell the two apart.
void KSDNSManager::parseAndSniffWithURL(const std::string& url, Completion completion) {
  auto parsed = net::Url::parse(url);
  const std::string host = parsed ? parsed->host() : std::string();
  if (!isAllowListed(host)) {
    completion(std::nullopt);
    return;
  }
  resolver_->resolveAsync(host, [this, host, completion = std::move(completion)](
                                    KSResolvedAddresses found) mutable {
    asyncProcessInMainThread([this, host, found = std::move(found),
                              completion = std::move(completion)]() mutable {
      // preResolveStatus takes and releases the mutex itself, so it must not be called with the
      // lock held; the completion also runs unlocked and may call the manager again.
      if (preResolveStatus() == 1) {
        completion(found.ipv4);
      } else {
        std::lock_guard lock(mu_);
        parked_[host] = std::move(completion);
      }
    });
  });
}

void KSDNSManager::respondsCompletionIfNeed() {
  std::map<std::string, Completion> parked;
  {
    std::lock_guard lock(mu_);
    // Swapping the map out lets the completions run without the lock, so they can call back into
    // the manager without deadlock.
    parked.swap(parked_);
  }
  for (auto& [host, completion] : parked) completion(std::nullopt);
}

// Only the resolver's answers are dropped; the accepted hosts and the client address stay.
void KSDNSManager::clearAll() { resolver_->clearCache(); }

void KSDNSManager::asyncProcessInMainThread(std::function<void()> task) {
  // On the main run loop's own thread the task finishes before this call returns. With another
  // executor it is posted, whatever the calling thread.
  if (&main_ == &base::RunLoop::main() && base::RunLoop::main().runs_on_current_thread()) {
    task();
    return;
  }
  main_.post(std::move(task));
}

std::vector<std::string> KSDNSManager::allowPreResolveHosts() const {
  std::lock_guard lock(mu_);
  return allow_pre_resolve_hosts_;
}

std::optional<std::string> KSDNSManager::clientIp() const {
  std::lock_guard lock(mu_);
  return client_ip_;
}

void KSDNSManager::setClientIp(const std::string& ip) {
  std::lock_guard lock(mu_);
  client_ip_ = ip;
}

uint64_t KSDNSManager::preResolveStatus() const {
  std::lock_guard lock(mu_);
  return pre_resolve_status_;
}
