/*
 * Checks how link flags turn into the library's status, which targets get a monitor, when the
 * cached status moves and how changes reach observers. The fixture swaps in a fake link, a manual
 * clock and a run loop bound to the test thread, so a test sets the link, advances the clock by
 * poll intervals and runs the loop to receive notifications. The link reader, the logger and the
 * cached status are process-wide: the first two are put back after each test, while the cached
 * status carries over, so tests that depend on it refresh it first.
 */
#include "messaging/infra/reachability.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/internal/log_test_env.h"
#include "platform/base/clock.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"

namespace {

using net::FakeReachability;
using net::NetworkStatus;
using OrderedJson = nlohmann::ordered_json;

// Real time, not project clock time: it bounds how long a test waits for another thread before it
// fails.
constexpr auto kWaitLimit = std::chrono::seconds(30);

// A logger that keeps every debug entry, installed as the process's logger while it lives.
struct DebugLog {
  // Initialization follows declaration order: the directory must exist before the installation
  // that uses its path, and the writers take their entity from that installation.
  DebugLog() : in(dir.path()), writer(in.entity), debug(in.entity), crash(in.entity) {
    // The threshold is opened to V so that the W entries from networkStatusForFlags reach the
    // debug file.
    in.entity.setKsDebugLogLevel(KSLogLevelV);
    log = std::make_unique<KSFwLogImp>(in.entity, writer, debug, crash,
                                       KSFwLogImp::Hooks{false, false, false});
    previous = KSFwLog::setInstance(log.get());
  }
  // Runs before the members are destroyed, so the process never points at a logger that has been
  // freed.
  ~DebugLog() { KSFwLog::setInstance(previous); }

  std::vector<OrderedJson> entries() {
    // Entries are written asynchronously; reading the file without this wait could miss the last
    // ones.
    log->waitForWriter();
    std::vector<OrderedJson> out;
    for (const auto& line : ks_log_test::lines_of(ks_log_test::read(debug.debugLogFilePath()))) {
      out.push_back(OrderedJson::parse(line));
    }
    return out;
  }

  base::TempDir dir;
  ks_log_test::Installation in;
  KSLogWriter writer;
  KSDebugLogWriter debug;
  KSCrashLogWriter crash;
  std::unique_ptr<KSFwLogImp> log;
  KSFwLogImp* previous = nullptr;
};

// The machine's link replaced by a fake, the project clock by a manual one, and a run loop of
// this thread for the notifier.
class ReachabilityTest : public ::testing::Test {
 protected:
  // The manual clock is declared before the scope that installs it, so it outlives that scope.
  ReachabilityTest() : scoped_(clock_) {
    loop_.bind_to_current_thread();
    // Monitors copy the reader when they are made, so the fake has to be in place before a test
    // builds one.
    previous_reader_ = KSReachability::setLinkReader(fake_.reader());
  }
  // The installed reader comes from `fake_`, so it is replaced here, while the fake still exists.
  ~ReachabilityTest() override { KSReachability::setLinkReader(previous_reader_); }

  // Moves the clock one poll interval at a time, running the loop, until `done` holds.
  bool pump_until(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (done()) return true;
      // Advancing the clock makes a poll due, but the change is queued from another thread. The
      // loop therefore gets up to 50 real milliseconds to receive it before the next step.
      clock_.advance(KSReachability::kPollInterval);
      loop_.run_until(done, std::chrono::milliseconds(50));
    }
    // One last check, in case the condition became true during the final pass.
    return done();
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_;
  base::RunLoop loop_;
  FakeReachability fake_{NetworkStatus::kWifi};
  net::Reachability::Reader previous_reader_;
  DebugLog log_;
};

// The address must be in network byte order, which inet_pton produces and is_loopback converts
// back. The port stays zero because no monitor looks at it.
sockaddr_in ipv4(const char* text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

sockaddr_in6 ipv6(const char* text) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}

TEST_F(ReachabilityTest, StatusFromFlagsAndItsLogLine) {
  // Each constant is named after the letter its bit has in the log line, so a case's flags can be
  // compared with its expected text.
  constexpr uint32_t W = KSReachabilityFlagIsWWAN, R = KSReachabilityFlagReachable,
                     t = KSReachabilityFlagTransientConnection,
                     c = KSReachabilityFlagConnectionRequired,
                     C = KSReachabilityFlagConnectionOnTraffic,
                     i = KSReachabilityFlagInterventionRequired,
                     D = KSReachabilityFlagConnectionOnDemand, l = KSReachabilityFlagIsLocalAddress,
                     d = KSReachabilityFlagIsDirect;
  struct Case {
    uint32_t flags;
    int64_t status;
    const char* letters;
  };
  // The text lists W and R, a blank, then t c C i D l d, whatever order the flags are combined in.
  // R with c and C, for example, is 0x2 + 0x4 + 0x8 = 0xE and prints "-R -cC----".
  const Case cases[] = {
      {0, KSNotReachable, "-- -------"},
      {W | c | C | i | D | t | l | d, KSNotReachable, "W- tcCiDld"},  // nothing counts without R
      {R, KSReachableViaWiFi, "-R -------"},
      {R | W | c, KSReachableViaWWAN, "WR -c-----"},  // cellular before any other rule
      {R | W | c | i, KSReachableViaWWAN, "WR -c-i---"},
      {R | c, KSNotReachable, "-R -c-----"},
      {R | c | C, KSReachableViaWiFi, "-R -cC----"},
      {R | c | D, KSReachableViaWiFi, "-R -c--D--"},
      {R | c | C | i, KSNotReachable, "-R -cCi---"},
      {R | c | D | i, KSNotReachable, "-R -c-iD--"},
      {R | i, KSReachableViaWiFi, "-R ---i---"},  // intervention matters only with c
      {R | t | l | d, KSReachableViaWiFi, "-R t----ld"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(KSReachability::networkStatusForFlags(k.flags), k.status) << k.letters;
  }

  auto entries = log_.entries();
  // An exact count also lets entry n be matched with case n below.
  ASSERT_EQ(entries.size(), std::size(cases));  // one line per computation
  for (size_t n = 0; n < entries.size(); ++n) {
    EXPECT_EQ(entries[n]["level"], "W");
    EXPECT_EQ(entries[n]["type"], "DEB");
    // networkStatusForFlags passes "KSReachability.cc"; the logger has trimmed it by the time it
    // is written.
    EXPECT_EQ(entries[n]["tag"], "Reachability");
    EXPECT_EQ(entries[n]["meta"]["content"], std::string("Reachability Flag Status: ") +
                                                 cases[n].letters + " networkStatusForFlags\n");
  }
}

// The monitors are built once and the link changes under them, which shows that the status is read
// at the time of the call and not fixed at construction. A host name and both address families
// must agree with the default route.
TEST_F(ReachabilityTest, PlatformLinkBecomesTheLibraryStatus) {
  const sockaddr_in remote4 = ipv4("203.0.113.7");
  const sockaddr_in6 remote6 = ipv6("2001:db8::1");
  std::vector<std::unique_ptr<KSReachability>> monitors;
  monitors.push_back(KSReachability::reachabilityForInternetConnection());
  monitors.push_back(KSReachability::reachabilityWithHostName("nav.example.org"));
  monitors.push_back(
      KSReachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&remote4)));
  monitors.push_back(
      KSReachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&remote6)));

  const std::pair<NetworkStatus, int64_t> cases[] = {
      {NetworkStatus::kNone, KSNotReachable},
      {NetworkStatus::kCellular, KSReachableViaWWAN},
      {NetworkStatus::kWifi, KSReachableViaWiFi},
  };
  for (const auto& [platform, library] : cases) {
    fake_.set(platform);
    for (size_t n = 0; n < monitors.size(); ++n) {
      ASSERT_NE(monitors[n], nullptr) << n;
      EXPECT_EQ(monitors[n]->currentReachabilityStatus(), library)
          << "monitor " << n << ", platform status " << static_cast<int>(platform);
      // The platform statuses map only to the reachable and cellular bits, so no connection is
      // ever required here.
      EXPECT_FALSE(monitors[n]->connectionRequired());
    }
  }
}

// With no link at all, a loopback target still reports 0x2 + 0x10000 + 0x20000 = 0x30002. That has
// the reachable bit and neither the cellular nor the connection-required bit, so it counts as
// Wi-Fi.
TEST_F(ReachabilityTest, LoopbackTargetsAreReachableWithoutAnyLink) {
  fake_.set(NetworkStatus::kNone);
  const sockaddr_in local4 = ipv4("127.0.0.1");
  const sockaddr_in6 local6 = ipv6("::1");
  std::unique_ptr<KSReachability> monitors[] = {
      KSReachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&local4)),
      KSReachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&local6)),
      KSReachability::reachabilityWithHostName("localhost"),
  };
  for (const auto& m : monitors) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->flags(), KSReachabilityFlagReachable | KSReachabilityFlagIsLocalAddress |
                              KSReachabilityFlagIsDirect);
    EXPECT_EQ(m->currentReachabilityStatus(), KSReachableViaWiFi);
  }
  // The counterpart: under the same fake, a default-route target is unreachable, so the results
  // above do not come from the link.
  EXPECT_EQ(KSReachability::reachabilityForInternetConnection()->currentReachabilityStatus(),
            KSNotReachable);
}

// Covers both ends of the length rule, with 253 characters accepted and 254 refused, and
// characters at or below 0x20: the blank is 0x20 and the line feed 0x0A.
TEST_F(ReachabilityTest, TargetsThatCannotBeMadeGiveNoMonitor) {
  EXPECT_EQ(KSReachability::reachabilityWithHostName(""), nullptr);
  EXPECT_EQ(KSReachability::reachabilityWithHostName("two words"), nullptr);
  EXPECT_EQ(KSReachability::reachabilityWithHostName("line\nbreak"), nullptr);
  EXPECT_EQ(KSReachability::reachabilityWithHostName(std::string(254, 'a')), nullptr);
  EXPECT_NE(KSReachability::reachabilityWithHostName(std::string(253, 'a')), nullptr);

  sockaddr_un unix_address{};
  // A valid socket address of another family has to be refused before its bytes are read as an IP
  // address.
  unix_address.sun_family = AF_UNIX;
  EXPECT_EQ(
      KSReachability::reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&unix_address)),
      nullptr);
  EXPECT_EQ(KSReachability::reachabilityWithAddress(nullptr), nullptr);
}

TEST_F(ReachabilityTest, CachedStatusMovesOnlyOnRefresh) {
  fake_.set(NetworkStatus::kNone);
  // Refreshes first because the cached value may be left over from an earlier test.
  EXPECT_EQ(KSReachability::getCacheReachabilityStatus(true), KSNotReachable);
  fake_.set(NetworkStatus::kWifi);
  EXPECT_EQ(KSReachability::getCacheReachabilityStatus(false), KSNotReachable);
  auto monitor = KSReachability::reachabilityForInternetConnection();
  EXPECT_EQ(monitor->currentReachabilityStatus(), KSReachableViaWiFi);
  EXPECT_EQ(KSReachability::getCacheReachabilityStatus(false),
            KSNotReachable);  // reading is not caching
  EXPECT_EQ(KSReachability::getCacheReachabilityStatus(true), KSReachableViaWiFi);
  fake_.set(NetworkStatus::kCellular);
  EXPECT_EQ(KSReachability::getCacheReachabilityStatus(false), KSReachableViaWiFi);
  EXPECT_EQ(KSReachability::getCacheReachabilityStatus(true), KSReachableViaWWAN);
}

TEST_F(ReachabilityTest, ChangesAreCachedAndPostedOnTheNotifierThread) {
  fake_.set(NetworkStatus::kWifi);
  // Puts Wi-Fi in the cache, so the cellular value seen later can only come from the notifier.
  KSReachability::getCacheReachabilityStatus(true);
  auto monitor = KSReachability::reachabilityForInternetConnection();
  // This monitor watches the same link but is never started, so a notification carrying it would
  // fail the object checks.
  auto other = KSReachability::reachabilityWithHostName("nav.example.org");

  struct Seen {
    const void* object;
    int64_t cached;
    std::thread::id thread;
  };
  std::vector<Seen> seen;
  base::ObserverToken token = base::NotificationCenter::shared().add_observer(
      kKSNetworkReachabilityChangedNotification, [&](const base::Notification& n) {
        // Reads the cache without a refresh inside the observer, which shows that the status was
        // stored before the notification was posted.
        seen.push_back({n.object, KSReachability::getCacheReachabilityStatus(false),
                        std::this_thread::get_id()});
      });
  ASSERT_TRUE(monitor->startNotifier());

  fake_.set(NetworkStatus::kCellular);
  ASSERT_TRUE(pump_until([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0].object, monitor.get());
  EXPECT_EQ(seen[0].cached, KSReachableViaWWAN);
  EXPECT_EQ(seen[0].thread, std::this_thread::get_id());

  fake_.set(NetworkStatus::kNone);
  ASSERT_TRUE(pump_until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1].object, monitor.get());
  EXPECT_EQ(seen[1].cached, KSNotReachable);
  EXPECT_EQ(KSReachability::getCacheReachabilityStatus(false), KSNotReachable);

  // A stopped notifier has no poll thread left, so nothing more can arrive.
  monitor->stopNotifier();
  fake_.set(NetworkStatus::kWifi);
  // Three intervals are six seconds on the project clock, enough for several polls if one were
  // still running. The link is now Wi-Fi, yet the cache must keep the status from before the stop.
  clock_.advance(KSReachability::kPollInterval * 3);
  loop_.run_pending();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(KSReachability::getCacheReachabilityStatus(false), KSNotReachable);
}

TEST_F(ReachabilityTest, NotifierNeedsARunLoop) {
  auto monitor = KSReachability::reachabilityForInternetConnection();
  bool started = true;
  // A new thread has no run loop of its own. Joining it before `started` is read makes its write
  // visible here.
  std::thread bare([&] { started = monitor->startNotifier(); });
  bare.join();
  EXPECT_FALSE(started);
  // The failed attempt leaves the monitor usable, and the fixture's thread does have a loop.
  EXPECT_TRUE(monitor->startNotifier());
}

// Exercises the window between queuing a change and running it. The queued task outlives the
// monitor, finds a null `self` in the shared Life and returns without posting.
TEST_F(ReachabilityTest, ChangeQueuedForAMonitorThatIsGoneIsDropped) {
  auto monitor = KSReachability::reachabilityForInternetConnection();
  int posted = 0;
  base::ObserverToken token = base::NotificationCenter::shared().add_observer(
      kKSNetworkReachabilityChangedNotification, [&](const base::Notification&) { ++posted; });
  ASSERT_TRUE(monitor->startNotifier());
  fake_.set(NetworkStatus::kCellular);
  // Wait for the change to sit on the loop without running the loop.
  auto give_up = std::chrono::steady_clock::now() + kWaitLimit;
  while (loop_.pending_count() == 0 && std::chrono::steady_clock::now() < give_up) {
    // Only the clock moves here; running the loop would deliver the change while the monitor still
    // exists.
    clock_.advance(KSReachability::kPollInterval);
    std::this_thread::yield();
  }
  // Without this check a wait that timed out would leave nothing queued, and the final expectation
  // would hold for the wrong reason.
  ASSERT_GT(loop_.pending_count(), 0u);
  monitor.reset();
  loop_.run_pending();
  EXPECT_EQ(posted, 0);
}

}  // namespace
