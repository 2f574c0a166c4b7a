// The HTTP DNS client against the loopback HTTP DNS service over real HTTPS.
#include "messaging/infra/navi/http_dns_resolver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/infra/navi/navi_settings.h"
#include "platform/base/clock.h"
#include "platform/base/run_loop.h"
#include "testkit/navigation/http_dns_server.h"

namespace {

using Strings = std::vector<std::string>;
constexpr auto kGuard = std::chrono::seconds(30);
constexpr char kAccount[] = "204817";
constexpr char kSecret[] = "Qh7TnR2bXk9LpW4sVd6M";

// What a resolver callback received, filled on the resolver's thread.
class Answers {
 public:
  std::function<void(KSResolvedAddresses)> Take() {
    return [this](KSResolvedAddresses a) {
      std::lock_guard lock(mu_);
      got_.push_back(std::move(a));
      cv_.notify_all();
    };
  }
  // Waits (real time, as a safety net only) until `count` answers came.
  std::vector<KSResolvedAddresses> Wait(size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kGuard, [&] { return got_.size() >= count; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<KSResolvedAddresses> got_;
};

class HttpDns : public ::testing::Test {
 protected:
  HttpDns()
      : service_({.account_id = kAccount,
                  .secret = kSecret,
                  .hosts = {{"navi.velmora.test", {.ipv4 = {"127.0.0.1"}, .ipv6 = {"::1"}}},
                            {"v4.velmora.test", {.ipv4 = {"127.0.0.2", "127.0.0.3"}}}},
                  .client_ip = "198.51.100.23",
                  .ttl_seconds = 120}) {}

  void SetUp() override { ASSERT_TRUE(service_.running()); }

  KSHttpDnsSettings Settings() const {
    return {.service_url = service_.base(),
            .account_id = kAccount,
            .secret = kSecret,
            .extra_ca_file = testkit::HttpPeer::certificates().ca_file,
            // A TLS exchange with the loopback service can take seconds on a busy machine; only
            // the slow-answer case below relies on the time-out. Below kGuard.
            .timeout_seconds = 20};
  }

  std::shared_ptr<KSHttpDnsResolver> Make(KSHttpDnsSettings settings) {
    auto made = KSHttpDnsResolver::Make(std::move(settings));
    EXPECT_TRUE(made.ok()) << made.error().message;
    return made.ok() ? *made : nullptr;
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  testkit::HttpDnsServer service_;
};

TEST_F(HttpDns, SignedLookupsAreCachedForTheirTimeToLive) {
  auto resolver = Make(Settings());
  ASSERT_TRUE(resolver);
  std::optional<std::string> client_ip;
  resolver->setClientIpListener([&](const std::string& ip) { client_ip = ip; });

  const KSResolvedAddresses found = resolver->resolveSync("navi.velmora.test", false);
  EXPECT_EQ(found.ipv4, Strings{"127.0.0.1"});
  EXPECT_EQ(found.ipv6, Strings{"::1"});
  EXPECT_EQ(client_ip, "198.51.100.23");
  auto sent = service_.peer().last_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->path, std::string("/") + kAccount + "/resolve");
  EXPECT_EQ(sent->param("host"), "navi.velmora.test");
  // The secret itself never travels.
  EXPECT_EQ(sent->query.find(kSecret), std::string::npos);
  EXPECT_EQ(sent->param("sign"),
            KSHttpDnsResolver::signature(kSecret, "navi.velmora.test",
                                         std::stoll(sent->param("expires"))));

  // Within the time to live the cache answers, also for cache-only lookups.
  clock_.advance_seconds(119);
  EXPECT_EQ(resolver->resolveSync("navi.velmora.test", true).ipv4, Strings{"127.0.0.1"});
  EXPECT_EQ(resolver->resolveSync("navi.velmora.test", false).ipv4, Strings{"127.0.0.1"});
  EXPECT_EQ(service_.peer().request_count(), 1u);
  // Past it the answer is gone; asking again goes to the service.
  clock_.advance_seconds(2);
  EXPECT_TRUE(resolver->resolveSync("navi.velmora.test", true).empty());
  service_.set_host("navi.velmora.test", {.ipv4 = {"127.0.0.9"}});
  EXPECT_EQ(resolver->resolveSync("navi.velmora.test", false).ipv4, Strings{"127.0.0.9"});
  EXPECT_EQ(service_.peer().request_count(), 2u);

  // A network change or clearCache forgets every answer.
  resolver->networkChanged();
  EXPECT_TRUE(resolver->resolveSync("navi.velmora.test", true).empty());
  // A host the service does not know has no address, and nothing is cached for it.
  EXPECT_TRUE(resolver->resolveSync("unknown.velmora.test", false).empty());
  EXPECT_TRUE(resolver->resolveSync("unknown.velmora.test", true).empty());
}

TEST_F(HttpDns, CallersOfAHostInFlightWaitForTheOneLookup) {
  auto resolver = Make(Settings());
  ASSERT_TRUE(resolver);
  testkit::PeerReply held = testkit::PeerReply::json(
      {{"host", "v4.velmora.test"}, {"ipv4", {"127.0.0.4"}}, {"ttl", 60}});
  held.hold = true;
  service_.peer().on("GET", service_.path(), held);

  Answers answers;
  resolver->resolveAsync("v4.velmora.test", answers.Take());
  ASSERT_TRUE(service_.peer().wait_for_requests(1, kGuard));
  resolver->resolveAsync("v4.velmora.test", answers.Take());
  resolver->resolveAsync("v4.velmora.test", answers.Take());
  service_.peer().release_held();
  const auto got = answers.Wait(3);
  ASSERT_EQ(got.size(), 3u);
  for (const KSResolvedAddresses& a : got) EXPECT_EQ(a.ipv4, Strings{"127.0.0.4"});
  EXPECT_EQ(service_.peer().request_count(), 1u);

  // A cached host is answered without a request, still off the caller's thread.
  Answers cached;
  resolver->resolveAsync("v4.velmora.test", cached.Take());
  EXPECT_EQ(cached.Wait(1).at(0).ipv4, Strings{"127.0.0.4"});
  EXPECT_EQ(service_.peer().request_count(), 1u);
}

TEST_F(HttpDns, RefusedBrokenAndSlowAnswersGiveNoAddress) {
  // The service refuses a wrong secret and an unknown account.
  KSHttpDnsSettings wrong_secret = Settings();
  wrong_secret.secret = "AAAAAAAAAAAAAAAAAAAA";
  KSHttpDnsSettings wrong_account = Settings();
  wrong_account.account_id = "999999";
  for (const KSHttpDnsSettings& s : {wrong_secret, wrong_account}) {
    auto resolver = Make(s);
    ASSERT_TRUE(resolver);
    const size_t sent = service_.peer().request_count();
    EXPECT_TRUE(resolver->resolveSync("navi.velmora.test", false).empty());
    EXPECT_EQ(service_.peer().request_count(), sent + 1);  // reached the service, refused there
  }
  // A service that checks expiry refuses a lookup signed to expire in its past, here that of
  // a device clock eleven months behind.
  testkit::HttpDnsServer strict({.account_id = kAccount,
                                 .secret = kSecret,
                                 .hosts = {{"navi.velmora.test", {.ipv4 = {"127.0.0.1"}}}},
                                 .check_expiry = true});
  KSHttpDnsSettings to_strict = Settings();
  to_strict.service_url = strict.base();
  const base::WallTime real_now = std::chrono::system_clock::now();
  clock_.set_wall(real_now - std::chrono::hours(24 * 330));
  EXPECT_TRUE(Make(to_strict)->resolveSync("navi.velmora.test", false).empty());
  clock_.set_wall(real_now);
  EXPECT_EQ(Make(to_strict)->resolveSync("navi.velmora.test", false).ipv4, Strings{"127.0.0.1"});
  EXPECT_EQ(strict.peer().request_count(), 2u);

  // A service certificate the CA does not vouch for is refused like any other failure.
  KSHttpDnsSettings untrusted = Settings();
  untrusted.extra_ca_file.reset();
  const size_t before = service_.peer().request_count();
  EXPECT_TRUE(Make(untrusted)->resolveSync("navi.velmora.test", false).empty());
  EXPECT_EQ(service_.peer().request_count(), before);

  // Answers the client cannot use: only numeric addresses are taken from them.
  struct Case {
    const char* name;
    testkit::PeerReply reply;
    Strings ipv4;
  };
  const Case cases[] = {
      {"not JSON", testkit::PeerReply::text("<html>busy</html>"), {}},
      {"server error", testkit::PeerReply::json({{"error", "down"}}, 500), {}},
      {"names and ports instead of addresses",
       testkit::PeerReply::json(
           {{"ipv4", {"127.0.0.1:80", "evil.test", "127.0.0.5", "1.2.3.4\r\nX: y", 7}}}),
       {"127.0.0.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.peer().on("GET", service_.path(), c.reply);
    auto resolver = Make(Settings());
    EXPECT_EQ(resolver->resolveSync("navi.velmora.test", false).ipv4, c.ipv4);
  }

  // An answer slower than the time-out: nothing, within the time-out and its margin.
  testkit::PeerReply held = testkit::PeerReply::json({{"ipv4", {"127.0.0.1"}}});
  held.hold = true;
  service_.peer().on("GET", service_.path(), held);
  KSHttpDnsSettings quick = Settings();
  quick.timeout_seconds = 0.3;
  auto resolver = Make(quick);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(resolver->resolveSync("navi.velmora.test", false).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, kGuard);
  service_.peer().release_held();
}

TEST_F(HttpDns, SettingsAreCheckedAndReadFromNamedValues) {
  struct Case {
    const char* name;
    std::string url, account, secret;
    bool ok;
  };
  const Case cases[] = {
      {"valid", "https://dns.velmora.test/", "123456", "abcdEFGH1234ijklMNOP", true},
      {"plain http", "http://dns.velmora.test/", "123456", "abcdEFGH1234ijklMNOP", false},
      {"not a URL", "dns.velmora.test", "123456", "abcdEFGH1234ijklMNOP", false},
      {"five digits", "https://dns.velmora.test/", "12345", "abcdEFGH1234ijklMNOP", false},
      {"letters in the account", "https://dns.velmora.test/", "12345a", "abcdEFGH1234ijklMNOP",
       false},
      {"short secret", "https://dns.velmora.test/", "123456", "abcdEFGH1234ijklMNO", false},
      {"secret with a sign", "https://dns.velmora.test/", "123456", "abcdEFGH1234ijklMN-P",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KSHttpDnsSettings s{.service_url = c.url, .account_id = c.account, .secret = c.secret};
    const base::Status valid = s.validate();
    EXPECT_EQ(valid.ok(), c.ok);
    if (!valid.ok()) {
      EXPECT_EQ(valid.error().message.find(c.secret), std::string::npos);
      EXPECT_FALSE(KSHttpDnsResolver::Make(s).ok());
    }
  }

  std::map<std::string, std::string> values = {
      {"VELMORA_HTTPDNS_URL", service_.base()},
      {"VELMORA_HTTPDNS_ACCOUNT", kAccount},
      {"VELMORA_HTTPDNS_SECRET", kSecret},
      {"VELMORA_NAVI_DNS_HOSTS", "navi.velmora.test,,localhost"},
      {"VELMORA_NAVI_CA_FILE", testkit::HttpPeer::certificates().ca_file.string()},
      {"VELMORA_NAVI_PLAIN_HTTP", "1"}};
  auto get = [&values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  KSNaviSettings settings = KSNaviSettings::fromLookup(get);
  EXPECT_EQ(settings.allow_list, (Strings{"navi.velmora.test", "localhost"}));
  EXPECT_TRUE(settings.plain_http_navi);
  EXPECT_EQ(settings.ca_file, testkit::HttpPeer::certificates().ca_file);
  ASSERT_TRUE(settings.http_dns);
  EXPECT_EQ(settings.http_dns->extra_ca_file, settings.ca_file);
  std::string problem;
  auto resolver = KSMakeHostResolver(settings, &problem);
  EXPECT_TRUE(problem.empty()) << problem;
  EXPECT_EQ(resolver->resolveSync("v4.velmora.test", false).ipv4,
            (Strings{"127.0.0.2", "127.0.0.3"}));

  // A malformed service falls back to the system resolver and says why.
  values["VELMORA_HTTPDNS_SECRET"] = "short";
  auto fallback = KSMakeHostResolver(KSNaviSettings::fromLookup(get), &problem);
  EXPECT_NE(problem.find("VELMORA_HTTPDNS_SECRET"), std::string::npos) << problem;
  EXPECT_NE(dynamic_cast<KSSystemHostResolver*>(fallback.get()), nullptr);

  // Nothing set: the default navigation host, the system's CAs and resolver, https.
  values.clear();
  settings = KSNaviSettings::fromLookup(get);
  EXPECT_EQ(settings.allow_list, Strings{KSNaviSettings::kDefaultNaviHost});
  EXPECT_FALSE(settings.ca_file);
  EXPECT_FALSE(settings.plain_http_navi);
  EXPECT_FALSE(settings.http_dns);
}

TEST_F(HttpDns, TheDnsManagerPreparesTheNavigationHostThroughTheService) {
  auto resolver = Make(Settings());
  ASSERT_TRUE(resolver);
  KSDNSManager dns(resolver, {"navi.velmora.test"}, base::RunLoop::main());
  ASSERT_EQ(dns.preResolveHosts({"https://navi.velmora.test:8443/navi.xml"}).size(), 1u);
  EXPECT_FALSE(dns.clientIp());
  std::optional<std::optional<Strings>> answer;
  dns.parseAndSniffWithURL("https://navi.velmora.test:8443/navi.xml",
                           [&](std::optional<Strings> a) { answer = std::move(a); });
  ASSERT_TRUE(base::RunLoop::main().run_until([&] { return answer.has_value(); }, kGuard));
  EXPECT_EQ(*answer, Strings{"127.0.0.1"});
  // The service's view of the client goes out as "clientIp" with navigation requests.
  EXPECT_EQ(dns.clientIp(), "198.51.100.23");
}

}  // namespace
