#include "messaging/infra/navi/dns_manager.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "messaging/infra/reachability.h"
#include "platform/base/run_loop.h"

namespace {

using Answer = std::optional<std::vector<std::string>>;
constexpr auto kGuard = std::chrono::seconds(30);

TEST(DnsManager, OnlyAllowListedNavigationHostsArePrepared) {
  auto resolver = std::make_shared<KSSystemHostResolver>(KSSystemHostResolver::Options{.ipv6 = false});
  base::NotificationCenter center;  // outlives the manager, which observes it
  KSDNSManager dns(resolver, {"localhost"}, base::RunLoop::main());
  dns.respondsCompletionIfNeed();  // nothing parked: nothing to answer
  EXPECT_TRUE(dns.preResolveHosts({}).empty());
  EXPECT_EQ(dns.preResolveStatus(), 0u);

  // Other navigation servers only: nothing is allow-listed, every host is answered at once.
  EXPECT_TRUE(dns.preResolveHosts({"https://127.0.0.1:1/navi.xml"}).empty());
  EXPECT_TRUE(dns.allowPreResolveHosts().empty());
  EXPECT_EQ(dns.preResolveStatus(), 1u);
  bool called = false;
  dns.parseAndSniffWithURL("https://localhost:8443/navi.xml", [&](Answer a) {
    called = true;
    EXPECT_FALSE(a);
  });
  EXPECT_TRUE(called);  // before parseAndSniffWithURL returned

  const std::vector<std::string> urls = {"https://127.0.0.1:1/navi.xml",
                                         "https://localhost:8443/navi.xml"};
  EXPECT_EQ(dns.preResolveHosts(urls), (std::vector<std::string>{urls[1]}));
  EXPECT_EQ(dns.allowPreResolveHosts(), (std::vector<std::string>{"localhost"}));

  // The allow-listed host is resolved off the caller's thread and answered on the main loop.
  std::optional<Answer> answer;
  std::thread::id on;
  dns.parseAndSniffWithURL(urls[1], [&](Answer a) {
    answer = std::move(a);
    on = std::this_thread::get_id();
  });
  ASSERT_TRUE(base::RunLoop::main().run_until([&] { return answer.has_value(); }, kGuard));
  EXPECT_EQ(on, std::this_thread::get_id());
  ASSERT_TRUE(*answer);
  EXPECT_EQ(**answer, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(resolver->resolveSync("localhost", true).ipv4, (std::vector<std::string>{"127.0.0.1"}));
  dns.clearAll();
  EXPECT_TRUE(resolver->resolveSync("localhost", true).empty());
  // A change of network empties the cache too.
  dns.observeNetworkChanges(center);
  EXPECT_FALSE(resolver->resolveSync("localhost", false).empty());
  center.post(kKSNetworkReachabilityChangedNotification);
  EXPECT_TRUE(resolver->resolveSync("localhost", true).empty());
  // A text that is no URL has no host and is answered at once.
  bool bad = false;
  dns.parseAndSniffWithURL("::not a url::", [&](Answer a) { bad = !a.has_value(); });
  EXPECT_TRUE(bad);
}

}  // namespace
