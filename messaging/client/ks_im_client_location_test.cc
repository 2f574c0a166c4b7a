// Real-time location sharing between members: each member's client on its own engine, signed in
// to the routing server on 127.0.0.1, positions from the device's scripted track, the refresh
// timer on the manual clock.
#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/members_test_util.h"
#include "messaging/model/text_message.h"
#include "messaging/services/ks_real_time_location_service.h"
#include "platform/device/location_manager.h"

namespace {

using client_test::Await;
using client_test::Inbox;

// Everything a share told, in order.
class Watcher : public KSRealTimeLocationObserver {
 public:
  struct Position {
    std::string user;
    double latitude = 0;
    double longitude = 0;
    uint32_t type = 0;
    base::WallTime at;  // a received position is dated at its arrival
  };
  void onRealTimeLocationStatusChange(int64_t status) override {
    std::lock_guard<std::mutex> hold(mu_);
    statuses_.push_back(status);
  }
  void onReceiveLocation(const device::Location& location, uint32_t type,
                         const std::string& user) override {
    std::lock_guard<std::mutex> hold(mu_);
    positions_.push_back(
        {user, location.coordinate.latitude, location.coordinate.longitude, type, location.timestamp});
  }
  void onParticipantsJoin(const std::string& user) override {
    std::lock_guard<std::mutex> hold(mu_);
    joins_.push_back(user);
  }
  void onParticipantsQuit(const std::string& user) override {
    std::lock_guard<std::mutex> hold(mu_);
    quits_.push_back(user);
  }
  std::vector<int64_t> statuses() {
    std::lock_guard<std::mutex> hold(mu_);
    return statuses_;
  }
  std::vector<Position> from(const std::string& user) {
    std::lock_guard<std::mutex> hold(mu_);
    std::vector<Position> found;
    for (const Position& p : positions_) {
      if (p.user == user) found.push_back(p);
    }
    return found;
  }
  std::vector<std::string> joins() {
    std::lock_guard<std::mutex> hold(mu_);
    return joins_;
  }
  std::vector<std::string> quits() {
    std::lock_guard<std::mutex> hold(mu_);
    return quits_;
  }

 private:
  std::mutex mu_;
  std::vector<int64_t> statuses_;
  std::vector<Position> positions_;
  std::vector<std::string> joins_, quits_;
};

// Where the device is: the start, a step of about 10 m (below the 50 m filter) at 6 s and one
// of about 1.1 km at 7 s.
constexpr device::Coordinate kStart{48.8566, 2.3522};
constexpr device::Coordinate kStep{48.85669, 2.3522};
constexpr device::Coordinate kFar{48.8666, 2.3522};

class LocationTest : public client_test::MembersTest {
 protected:
  void SetUp() override {
    MembersTest::SetUp();
    device::LocationManager::set_authorization_status(
        device::LocationAuthorizationStatus::kAuthorizedWhenInUse);
    device::LocationManager::set_track({{0, kStart, 5}, {6, kStep, 5}, {7, kFar, 5}});
  }
  void TearDown() override {
    MembersTest::TearDown();
    device::LocationManager::set_track({});
    device::LocationManager::set_authorization_status(
        device::LocationAuthorizationStatus::kNotDetermined);
  }

  // The checked lookup's share, with a watcher added.
  std::shared_ptr<KSRealTimeLocation> Share(KSIMClient& client, uint32_t type,
                                            const std::string& target,
                                            const std::shared_ptr<Watcher>& watcher) {
    auto done = std::make_shared<std::promise<std::shared_ptr<KSRealTimeLocation>>>();
    auto future = done->get_future();
    client.realTimeLocationService().getRealTimeLocation(
        type, target, [done](std::shared_ptr<KSRealTimeLocation> s) { done->set_value(s); },
        [done](int) { done->set_value(nullptr); });
    EXPECT_TRUE(PumpUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto share = future.get();
    if (share) share->addRealTimeLocationObserver(watcher);
    return share;
  }
  // Waits for the share of a conversation that a received message made.
  std::shared_ptr<KSRealTimeLocation> Made(KSIMClient& client, uint32_t type,
                                           const std::string& target) {
    std::shared_ptr<KSRealTimeLocation> share;
    EXPECT_TRUE(PumpUntil([&] {
      share = client.realTimeLocationService().existingRealTimeLocation(type, target);
      return share != nullptr;
    }));
    return share;
  }
  static bool StatusIs(const std::shared_ptr<KSRealTimeLocation>& share, int64_t status) {
    return PumpUntil([&] { return share->getStatus() == status; });
  }
  // Moves the manual clock on, with the main loop running what falls due.
  void Advance(double seconds) {
    base::RunLoop::main().advance(
        clock_, std::chrono::duration_cast<base::Nanos>(std::chrono::duration<double>(seconds)));
  }
  // Waits until each watcher was told a position of its peer that arrived after the last step of
  // the clock. A count taken before the step is no baseline: the position a side sends when the
  // other joins may still be on its way to the watcher (through the share's queue) then.
  bool ToldSinceStep(const std::vector<std::pair<std::shared_ptr<Watcher>, std::string>>& seen) {
    const base::WallTime now = clock_.now();
    return PumpUntil([&] {
      for (const auto& [watcher, user] : seen) {
        const auto positions = watcher->from(user);
        if (std::none_of(positions.begin(), positions.end(),
                         [&](const Watcher::Position& p) { return p.at == now; })) {
          return false;
        }
      }
      return true;
    });
  }
  static std::vector<std::string> Names(Inbox& inbox) {
    std::vector<std::string> names;
    for (const auto& got : inbox.got()) names.push_back(got.message->objectName.value_or(""));
    return names;
  }
  static bool Has(Inbox& inbox, const std::string& name) {
    return PumpUntil([&] {
      auto names = Names(inbox);
      return std::find(names.begin(), names.end(), name) != names.end();
    });
  }
};

TEST_F(LocationTest, StartedJoinedPositionsEveryFiveSecondsQuitAndEnded) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  auto seen_by_alice = std::make_shared<Watcher>();
  auto seen_by_bob = std::make_shared<Watcher>();

  auto at_alice = Share(alice, 1, "bob", seen_by_alice);
  ASSERT_TRUE(at_alice);
  at_alice->startRealTimeLocation();
  ASSERT_TRUE(StatusIs(at_alice, KSRealTimeLocationStatusOutgoing));
  // Her own Start reaches her application at once; bob's arrives through the server.
  ASSERT_TRUE(Has(InboxOf("alice"), "KS:RLStart"));
  ASSERT_TRUE(Has(InboxOf("bob"), "KS:RLStart"));
  auto at_bob = Made(bob, 1, "alice");
  ASSERT_TRUE(at_bob);
  at_bob->addRealTimeLocationObserver(seen_by_bob);
  ASSERT_TRUE(StatusIs(at_bob, KSRealTimeLocationStatusIncoming));
  EXPECT_EQ(at_bob->getParticipants(), (std::vector<std::string>{"alice"}));

  at_bob->joinRealTimeLocation();
  ASSERT_TRUE(StatusIs(at_bob, KSRealTimeLocationStatusConnected));
  ASSERT_TRUE(StatusIs(at_alice, KSRealTimeLocationStatusConnected));
  EXPECT_EQ(at_alice->getParticipants(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(at_bob->getParticipants(), (std::vector<std::string>{"alice", "bob"}));
  // Each device's first position, told to its own watcher.
  ASSERT_TRUE(PumpUntil(
      [&] { return !seen_by_alice->from("alice").empty() && !seen_by_bob->from("bob").empty(); }));

  // Every 5 s each side sends its position.
  Advance(5);
  ASSERT_TRUE(ToldSinceStep({{seen_by_bob, "alice"}, {seen_by_alice, "bob"}}));
  const auto first = seen_by_bob->from("alice").back();
  EXPECT_DOUBLE_EQ(first.latitude, kStart.latitude);
  EXPECT_DOUBLE_EQ(first.longitude, kStart.longitude);
  EXPECT_EQ(first.type, 1u);
  ASSERT_TRUE(at_bob->getLocation("alice"));
  EXPECT_EQ(at_bob->getLocation("alice")->timestamp, clock_.now());  // dated at arrival

  // The 10 m step stays below the configured filter; the next point is reported.
  Advance(2);
  for (const auto& side : {std::pair{seen_by_alice, "alice"}, std::pair{seen_by_bob, "bob"}}) {
    const auto& watcher = side.first;
    const std::string own = side.second;
    ASSERT_TRUE(PumpUntil([&] {
      auto positions = watcher->from(own);
      return !positions.empty() && positions.back().latitude == kFar.latitude;
    }));
    EXPECT_EQ(watcher->from(own).size(), 2u) << own;
  }
  // At 10 s each side sends the far point. A peer's positions arrive in the order sent, and the
  // one sent at 5 s may still be on its way (dated at its late arrival), so the wait is for the
  // far point itself, not for any arrival after the step.
  Advance(3);
  for (const auto& [watcher, peer] :
       {std::pair{seen_by_bob, "alice"}, std::pair{seen_by_alice, "bob"}}) {
    EXPECT_TRUE(PumpUntil([&] {
      const auto positions = watcher->from(peer);
      return !positions.empty() && positions.back().latitude == kFar.latitude;
    })) << peer;
  }

  // Bob quits: he only watches now; alice, alone, goes on sharing.
  at_bob->quitRealTimeLocation();
  ASSERT_TRUE(StatusIs(at_bob, KSRealTimeLocationStatusIncoming));
  ASSERT_TRUE(StatusIs(at_alice, KSRealTimeLocationStatusOutgoing));
  EXPECT_EQ(at_alice->getParticipants(), (std::vector<std::string>{"alice"}));
  EXPECT_EQ(at_bob->getParticipants(), (std::vector<std::string>{"alice"}));

  // Alice quits: both shares end, each with its closing line in the conversation.
  at_alice->quitRealTimeLocation();
  ASSERT_TRUE(StatusIs(at_alice, KSRealTimeLocationStatusIdle));
  ASSERT_TRUE(StatusIs(at_bob, KSRealTimeLocationStatusIdle));
  ASSERT_TRUE(Has(InboxOf("alice"), "KS:RLEnd"));
  ASSERT_TRUE(Has(InboxOf("bob"), "KS:RLEnd"));
  EXPECT_TRUE(at_alice->getParticipants().empty());
  EXPECT_TRUE(at_bob->getParticipants().empty());
  for (auto [client, peer] : {std::pair{&alice, "bob"}, std::pair{&bob, "alice"}}) {
    auto history = client->getHistoryMessages(1, peer, 0, 10);
    ASSERT_TRUE(history);
    std::vector<std::string> names;
    for (const auto& m : *history) names.push_back(m->objectName.value_or(""));
    EXPECT_EQ(names, (std::vector<std::string>{"KS:RLEnd", "KS:RLStart"})) << peer;
    EXPECT_EQ(history->front()->content->conversationDigest(), "Location sharing has ended");
  }

  // The status reports follow half a second later, in order. Each share tells its watchers on
  // its own queue, so both are waited for; joins and quits were told before on the same queues.
  Advance(1);
  ASSERT_TRUE(PumpUntil([&] {
    return seen_by_alice->statuses().size() >= 5 && seen_by_bob->statuses().size() >= 5;
  }));
  EXPECT_EQ(seen_by_alice->statuses(), (std::vector<int64_t>{0, 2, 3, 2, 0}));
  EXPECT_EQ(seen_by_bob->statuses(), (std::vector<int64_t>{0, 1, 3, 1, 0}));
  EXPECT_EQ(seen_by_alice->joins(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(seen_by_alice->quits(), (std::vector<std::string>{"bob", "alice"}));
  // Bob's watcher came after his share had taken alice in.
  EXPECT_EQ(seen_by_bob->joins().back(), "bob");
  EXPECT_EQ(seen_by_bob->quits(), (std::vector<std::string>{"bob", "alice"}));
}

TEST_F(LocationTest, PositionsOfMembersOutsideTheShareAreIgnored) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  KSIMClient& carol = SignIn("carol");
  auto made = std::make_shared<std::promise<std::string>>();
  auto future = made->get_future();
  alice.createDiscussion(
      "Picnic", {"bob", "carol"},
      [made](std::shared_ptr<KSDiscussion> d) {
        made->set_value(d && d->discussionId ? *d->discussionId : std::string());
      },
      [made](int code) { made->set_value("error " + std::to_string(code)); });
  ASSERT_TRUE(Await(future));
  const std::string discussion = future.get();
  ASSERT_FALSE(discussion.empty());
  ASSERT_NE(discussion.rfind("error", 0), 0u) << discussion;

  auto seen_by_alice = std::make_shared<Watcher>();
  auto seen_by_bob = std::make_shared<Watcher>();
  auto at_alice = Share(alice, 2, discussion, seen_by_alice);
  ASSERT_TRUE(at_alice);
  at_alice->startRealTimeLocation();
  auto at_bob = Made(bob, 2, discussion);
  ASSERT_TRUE(at_bob);
  at_bob->addRealTimeLocationObserver(seen_by_bob);
  ASSERT_TRUE(StatusIs(at_bob, KSRealTimeLocationStatusIncoming));
  at_bob->joinRealTimeLocation();
  ASSERT_TRUE(StatusIs(at_alice, KSRealTimeLocationStatusConnected));

  // Carol, a member of the discussion who never started or joined, sends positions into it and
  // privately to bob, each followed by a text.
  device::Location elsewhere;
  elsewhere.coordinate = {40.4168, -3.7038};
  for (auto [type, target] : {std::pair<uint32_t, std::string>{2, discussion}, {1, "bob"}}) {
    std::promise<bool> sent;
    auto sent_future = sent.get_future();
    carol.sendMessage(
        type, target, KSRealTimeLocationStatusMessage::messageWithLocation(elsewhere), std::nullopt,
        [&](int64_t) { sent.set_value(true); }, [&](int, int64_t) { sent.set_value(false); });
    ASSERT_TRUE(Await(sent_future));
    ASSERT_TRUE(sent_future.get());
    Sends(carol, "bob", KSTextMessage::messageWithContent("and here " + target));
  }
  ASSERT_TRUE(PumpUntil([&] { return InboxOf("bob").got().size() >= 3; }));
  ASSERT_TRUE(Has(InboxOf("bob"), "KS:TxtMsg"));
  Sends(carol, "alice", KSTextMessage::messageWithContent("hello"));
  ASSERT_TRUE(Has(InboxOf("alice"), "KS:TxtMsg"));

  // The next tick of each side comes after carol's positions on its share's queue.
  Advance(5);
  ASSERT_TRUE(ToldSinceStep({{seen_by_bob, "alice"}, {seen_by_alice, "bob"}}));
  for (const auto& share : {at_alice, at_bob}) {
    EXPECT_EQ(share->getParticipants(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_FALSE(share->getLocation("carol"));
  }
  EXPECT_TRUE(seen_by_alice->from("carol").empty());
  EXPECT_TRUE(seen_by_bob->from("carol").empty());
  // The share her private position made at bob's has nobody in it and is not kept.
  EXPECT_TRUE(PumpUntil([&] {
    return bob.realTimeLocationService().existingRealTimeLocation(1, "carol") == nullptr;
  }));
}

}  // namespace
