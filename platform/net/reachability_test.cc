// Reachability: the interface rule, the machine's own interfaces, and change notifications on the
// manual clock.
#include "platform/net/reachability.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/run_loop.h"

namespace net {
namespace {

// Checks the interface rule on hand-made lists, then on the real machine, and last the polling
// thread on a manual clock. In the clock test a fake reader supplies the status, clock steps make
// polls due, and the run loop runs the posted callbacks on the test's thread, so the vector they
// fill needs no lock. kLimit bounds waits that should succeed, while kBrief is the real time given
// to a callback that should not come.
constexpr auto kLimit = std::chrono::seconds(10);
constexpr auto kBrief = std::chrono::milliseconds(100);

TEST(Reachability, InterfacesDecideTheStatus) {
  InterfaceState lo{"lo", true, true, true};
  InterfaceState eth{"eth0", true, false, true};
  InterfaceState eth_down{"eth0", false, false, true};
  InterfaceState eth_link_local_only{"eth0", true, false, false};
  InterfaceState wwan{"wwan0", true, false, true};
  InterfaceState rmnet{"rmnet_data0", true, false, true};
  struct Case {
    std::vector<InterfaceState> interfaces;
    NetworkStatus expected;
  };
  // The last case puts the cellular link first, so it fails if the rule stops at the first usable
  // interface.
  const Case cases[] = {
      {{}, NetworkStatus::kNone},
      {{lo}, NetworkStatus::kNone},
      {{lo, eth_down}, NetworkStatus::kNone},
      {{lo, eth_link_local_only}, NetworkStatus::kNone},
      {{lo, eth}, NetworkStatus::kWifi},
      {{lo, wwan}, NetworkStatus::kCellular},
      {{rmnet}, NetworkStatus::kCellular},
      {{wwan, eth}, NetworkStatus::kWifi},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(status_from_interfaces(cases[i].interfaces), cases[i].expected) << "case " << i;
  }
  EXPECT_EQ(static_cast<int>(NetworkStatus::kNone), 0);
  EXPECT_EQ(static_cast<int>(NetworkStatus::kCellular), 1);
  EXPECT_EQ(static_cast<int>(NetworkStatus::kWifi), 2);
}

TEST(Reachability, MachineInterfacesIncludeLoopbackAndFollowTheRule) {
  auto interfaces = system_interfaces();
  bool saw_loopback = false;
  for (const auto& i : interfaces) saw_loopback = saw_loopback || (i.name == "lo" && i.loopback);
  EXPECT_TRUE(saw_loopback);
  EXPECT_EQ(read_system_status(), status_from_interfaces(interfaces));
  EXPECT_EQ(Reachability().current_status(), read_system_status());
}

TEST(Reachability, ChangesAreNotifiedAtTheNextPollOfTheClock) {
  base::ManualClock clock;
  // Must be in place before start(), which fetches base::clock() once and hands that clock to its
  // thread.
  base::ScopedClock scoped(clock);
  base::RunLoop loop;
  FakeReachability fake(NetworkStatus::kWifi);
  Reachability reachability(fake.reader(), std::chrono::seconds(2));
  std::vector<NetworkStatus> seen;
  reachability.start(loop, [&](NetworkStatus s) { seen.push_back(s); });
  EXPECT_EQ(reachability.last_status(), NetworkStatus::kWifi);

  fake.set(NetworkStatus::kNone);
  clock.advance_seconds(1);
  // The condition never holds, so this runs the loop for the whole of kBrief.
  loop.run_until([] { return false; }, kBrief);
  EXPECT_TRUE(seen.empty());  // the poll is not due yet

  // The clock is now at 2.5 s, past the first deadline at 2 s; the next one is 4 s.
  clock.advance_seconds(1.5);
  ASSERT_TRUE(loop.run_until([&] { return seen.size() == 1; }, kLimit));
  EXPECT_EQ(seen[0], NetworkStatus::kNone);
  EXPECT_EQ(reachability.last_status(), NetworkStatus::kNone);

  // An unchanged status at the next poll says nothing.
  clock.advance_seconds(2.5);
  // At 5 s the 4 s poll is due, and it reads kNone again.
  loop.run_until([] { return false; }, kBrief);
  EXPECT_EQ(seen.size(), 1u);

  fake.set(NetworkStatus::kCellular);
  // The clock stands still at 5 s, before the deadline at 6 s, so only this call can cause the
  // poll.
  reachability.check_now();
  ASSERT_TRUE(loop.run_until([&] { return seen.size() == 2; }, kLimit));
  EXPECT_EQ(seen[1], NetworkStatus::kCellular);

  reachability.stop();
  fake.set(NetworkStatus::kWifi);
  // Five intervals pass, but the thread was joined in stop() and nobody polls.
  clock.advance_seconds(10);
  loop.run_until([] { return false; }, kBrief);
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace net
