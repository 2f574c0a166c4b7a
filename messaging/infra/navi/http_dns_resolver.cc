/*
 * Answers host lookups from a cache or from one signed HTTPS request, and turns the JSON reply
 * into numeric addresses. Both resolve calls look in the cache first, then register the host as
 * waiting; whichever call created that entry sends the request. Every outcome of a request,
 * failure included, ends in finish, which updates the cache, removes the waiting entry and wakes
 * or calls those who waited. Cache, waiting list and listener share one mutex, which is released
 * before a request is sent or a callback is run.
 */
#include "messaging/infra/navi/http_dns_resolver.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include "messaging/infra/fw_log.h"
#include "platform/base/clock.h"
#include "platform/base/digest.h"
#include "platform/base/json.h"
#include "platform/net/url.h"

namespace {

constexpr char kLogUnit[] = "KSHttpDnsResolver";

base::Error settings_error(const std::string& message) {
  return base::Error{base::kFormatErrorDomain, base::kFormatDamaged, message};
}

// The cast matters because the C character tests are undefined for negative char values. An empty
// string passes, so callers check the length first.
bool all_of(const std::string& s, int (*pred)(int)) {
  return std::all_of(s.begin(), s.end(),
                     [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

// Only numeric addresses are taken: an answer's text ends up in the transport's connect list.
std::vector<std::string> addresses(const base::Json& answer, const char* key, int family) {
  // A missing key or a value that is not an array gives an empty list. Sixteen bytes hold either
  // family's binary form, which is only a by-product of the check.
  std::vector<std::string> out;
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return out;
  for (const base::Json& entry : *it) {
    if (!entry.is_string()) continue;
    const std::string text = entry.get<std::string>();
    unsigned char buffer[16];
    if (inet_pton(family, text.c_str(), buffer) == 1 &&
        std::find(out.begin(), out.end(), text) == out.end()) {
      out.push_back(text);
    }
  }
  return out;
}

void log_line(const std::string& text, const std::string& host) {
  KSFwLog::log(KSLogLevelI, KSLogTypeDEB, kLogUnit, "[KS:HTTPDNS] %@ host(%@)", {text, host});
}

}  // namespace

// Checks run in order and the first problem is returned.
base::Status KSHttpDnsSettings::validate() const {
  auto url = net::Url::parse(service_url);
  if (!url || url->scheme() != "https" || url->host().empty()) {
    return settings_error(std::string(kUrlSetting) + " must be an https address, not \"" +
                          service_url + "\"");
  }
  if (account_id.size() != 6 || !all_of(account_id, ::isdigit)) {
    return settings_error(std::string(kAccountSetting) + " must be 6 decimal digits");
  }
  if (secret.size() != 20 || !all_of(secret, ::isalnum)) {
    return settings_error(std::string(kSecretSetting) +
                          " must be 20 ASCII letters and digits");
  }
  if (timeout_seconds <= 0) return settings_error("the HTTP DNS time-out must be positive");
  if (signature_lifetime_seconds <= 0) {
    return settings_error("the HTTP DNS signature lifetime must be positive");
  }
  return base::Status();
}

// Held by shared pointer so that a request's handler can use it without touching the resolver
// itself.
struct KSHttpDnsResolver::Core {
  struct Entry {
    KSResolvedAddresses addresses;
    // Monotonic: a device clock set back or forth keeps answers their time to live.
    base::MonoTime expires;
  };

  std::mutex mu;
  std::condition_variable answered;
  std::map<std::string, Entry> cache;
  // Hosts with a lookup in flight and what waits for it.
  std::map<std::string, std::vector<std::function<void(KSResolvedAddresses)>>> waiting;
  std::function<void(const std::string&)> client_ip_listener;

  // The caller must hold mu. An entry is removed at the very moment it expires: stored at second 0
  // with a time to live of 120, it is served at 119 and erased at 120.
  std::optional<KSResolvedAddresses> fresh(const std::string& host) {
    auto it = cache.find(host);
    if (it == cache.end()) return std::nullopt;
    if (it->second.expires <= base::clock().monotonic()) {
      cache.erase(it);
      return std::nullopt;
    }
    return it->second.addresses;
  }

  // Ends the lookup of `host`: caches a usable answer and answers everyone who waited.
  void finish(const std::string& host, KSResolvedAddresses found, int64_t ttl_seconds,
              const std::optional<std::string>& client_ip) {
    // The client address is known before anyone hears the answer.
    std::function<void(const std::string&)> listener;
    {
      // The listener is copied under the lock and called outside it, so it may call back into the
      // resolver without deadlock.
      std::lock_guard lock(mu);
      listener = client_ip_listener;
    }
    if (client_ip && listener) listener(*client_ip);
    std::vector<std::function<void(KSResolvedAddresses)>> waiters;
    {
      // Storing the answer and removing the waiting entry happen under one lock, so a thread that
      // sees the lookup gone also sees its result. An empty result leaves the cache alone, so the
      // next call asks again.
      std::lock_guard lock(mu);
      if (!found.empty()) {
        cache[host] = Entry{found, base::clock().monotonic() + std::chrono::seconds(ttl_seconds)};
      }
      if (auto it = waiting.find(host); it != waiting.end()) {
        waiters = std::move(it->second);
        waiting.erase(it);
      }
    }
    // One condition variable serves all hosts, so everyone is woken and each thread rechecks its
    // own host.
    answered.notify_all();
    for (auto& done : waiters) done(found);
  }
};

// The session reads settings_, not the parameter, which has already been moved from.
KSHttpDnsResolver::KSHttpDnsResolver(KSHttpDnsSettings settings)
    : settings_(std::move(settings)),
      core_(std::make_shared<Core>()),
      queue_("velmora.navi.httpdns"),
      session_(net::HttpSession::Options{.extra_ca_file = settings_.extra_ca_file}) {}

KSHttpDnsResolver::~KSHttpDnsResolver() = default;

base::Result<std::shared_ptr<KSHttpDnsResolver>> KSHttpDnsResolver::Make(
    KSHttpDnsSettings settings) {
  if (auto valid = settings.validate(); !valid.ok()) return valid.error();
  // lookupUrl appends the account directly, so without the slash its digits would run into the
  // host name or path.
  if (settings.service_url.back() != '/') settings.service_url += '/';
  return std::shared_ptr<KSHttpDnsResolver>(new KSHttpDnsResolver(std::move(settings)));
}

std::string KSHttpDnsResolver::signature(const std::string& secret, const std::string& host,
                                         int64_t expires) {
  // The line break separates host and expiry, and the service must build the same text to get the
  // same digest. SHA-256 gives 32 bytes, hence 64 hex digits.
  const std::string message = host + "\n" + std::to_string(expires);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  return base::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// The host is signed as given and percent-encoded only for the query. The expiry in the query must
// be the number that was signed.
std::string KSHttpDnsResolver::lookupUrl(const std::string& host, int64_t expires) const {
  return settings_.service_url + settings_.account_id + "/resolve?host=" +
         net::percent_encode(host) + "&expires=" + std::to_string(expires) +
         "&sign=" + signature(settings_.secret, host, expires);
}

void KSHttpDnsResolver::lookup(const std::string& host) {
  // Wall time is used because the service compares it with its own clock. At 1700000000500 ms with
  // a lifetime of 600, expires is 1700000600.
  const int64_t expires =
      base::clock().now_ms() / 1000 + settings_.signature_lifetime_seconds;
  auto url = net::Url::parse(lookupUrl(host, expires));
  if (!url) {
    log_line("cannot build the lookup for", host);
    // This path calls finish on the calling thread, and finish locks mu, so lookup must be entered
    // without that lock.
    core_->finish(host, {}, 0, std::nullopt);
    return;
  }
  net::Request request{.url = *url,
                       .timeout_seconds = settings_.timeout_seconds,
                       .cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData};
  log_line("resolving", host);
  session_.data_task(
      std::move(request), queue_,
      [core = core_, host](std::string body, net::Response response,
                           std::optional<base::Error> error) {
        if (error || response.status != 200) {
          log_line("lookup failed (" +
                       (error ? error->message : "status " + std::to_string(response.status)) +
                       ") for",
                   host);
          return core->finish(host, {}, 0, std::nullopt);
        }
        base::Json answer = base::parse_json(body);
        if (answer.is_discarded() || !answer.is_object()) {
          log_line("unreadable answer for", host);
          return core->finish(host, {}, 0, std::nullopt);
        }
        KSResolvedAddresses found{.ipv4 = addresses(answer, "ipv4", AF_INET),
                                  .ipv6 = addresses(answer, "ipv6", AF_INET6)};
        // A missing, non-integer, zero or negative value keeps the default of 60 seconds; 120 is
        // taken as it is, and 100000 is cut to 86400.
        int64_t ttl = kDefaultTtlSeconds;
        if (auto it = answer.find("ttl"); it != answer.end() && it->is_number_integer()) {
          const int64_t given = it->get<int64_t>();
          if (given > 0) ttl = std::min(given, kMaxTtlSeconds);
        }
        std::optional<std::string> client_ip;
        if (auto it = answer.find("clientIp"); it != answer.end() && it->is_string()) {
          client_ip = it->get<std::string>();
        }
        log_line(found.empty() ? "no address for" : "resolved", host);
        core->finish(host, std::move(found), ttl, client_ip);
      });
}

void KSHttpDnsResolver::resolveAsync(const std::string& host,
                                     std::function<void(KSResolvedAddresses)> done) {
  bool start = false;
  {
    std::lock_guard lock(core_->mu);
    if (auto cached = core_->fresh(host)) {
      // Posting keeps the callback off the caller's thread and out of the locked section.
      queue_.post([done = std::move(done), found = std::move(*cached)]() mutable {
        done(std::move(found));
      });
      return;
    }
    // Registration happens before the request goes out, so a quick answer cannot miss this
    // callback. Three calls for one host give one request and three answers.
    auto [it, inserted] = core_->waiting.try_emplace(host);
    start = inserted;
    it->second.push_back(std::move(done));
  }
  if (start) lookup(host);
}

KSResolvedAddresses KSHttpDnsResolver::resolveSync(const std::string& host, bool cache_only) {
  std::unique_lock lock(core_->mu);
  if (auto cached = core_->fresh(host)) return *cached;
  if (cache_only || queue_.is_current()) return {};
  // An entry in `waiting` marks the lookup in flight.
  const bool start = core_->waiting.try_emplace(host).second;
  // lookup may reach finish, which takes this mutex, and sending should not block other callers.
  lock.unlock();
  if (start) lookup(host);
  lock.lock();
  // The lookup ends within its time-out; the margin covers a slow answer thread.
  const auto limit = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(
                         settings_.timeout_seconds * 1000) + 2000);
  // A time-out of 5 seconds gives a wait of at most 7000 ms. The steady clock bounds it, whatever
  // the project clock says.
  core_->answered.wait_until(lock, limit, [&] {
    return core_->waiting.find(host) == core_->waiting.end();
  });
  // A failed lookup left no entry, so the result is empty. If the wait ran out first, the lookup
  // stays registered and its answer can still fill the cache.
  auto it = core_->cache.find(host);
  return it == core_->cache.end() ? KSResolvedAddresses{} : it->second.addresses;
}

// Lookups in flight keep their waiters, which are still answered.
void KSHttpDnsResolver::clearCache() {
  std::lock_guard lock(core_->mu);
  core_->cache.clear();
}

// Replaces the previous listener; an empty function turns the reports off. A lookup that has
// already copied the old one may still call it once.
void KSHttpDnsResolver::setClientIpListener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(core_->mu);
  core_->client_ip_listener = std::move(listener);
}
