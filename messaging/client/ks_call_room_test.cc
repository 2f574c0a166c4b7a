// Call rooms between members: each member's client on its own engine, signed in to the routing
// server on 127.0.0.1, the pings on the manual clock; the room delegate's calls, the ping
// results and the server's rooms are read back.
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/members_test_util.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/model/text_message.h"
#include "platform/base/log.h"

namespace {

using client_test::Await;

// Drives real clients through joining, pinging, sharing data in and quitting call rooms, then
// compares three views: the answers given to the caller's blocks, the lines and ping codes a
// recorder gathers, and the server's member list. Small helpers turn a pair of success and failure
// blocks into one result the test can wait for. Pings depend on the main loop, which the test
// turns by hand: move the clock, run the loop until the results are in, then make a round trip per
// member before moving the clock again. The closing tests check text forms and a client whose
// engine lacks the room commands.
constexpr int kCannotJoin = 40005;
constexpr int kBadArgument = 33003;
// Two codes stand for bad arguments: the refusals below give 25101 for attribute type 3 and a
// missing state, and 33003 for an empty room id, an order type outside 1 and 2 and the other
// missing arguments.
constexpr int kRtcBadArgument = 25101;

// Lines of the room delegate ("joining call-1", "failed call-1 0", ...) and ping results, in
// order, with waits for a count.
class Recorder : public KSRTCRoomDelegate, public KSRTCRoomPingDelegate {
 public:
  void onRTCRoomJoining(const std::string& roomId) override { add("joining " + roomId); }
  void onRTCRoomJoined(const std::string& roomId) override { add("joined " + roomId); }
  void onRTCRoomJoinFailed(const std::string& roomId, int code) override {
    add("failed " + roomId + " " + std::to_string(code));
  }
  void onRTCRoomQuited(const std::string& roomId) override { add("quit " + roomId); }
  // A ping that went through is recorded as code 0, so four good pings read {0, 0, 0, 0}.
  void onRTCRoomPingResult(int code) override {
    std::lock_guard hold(mu_);
    pings_.push_back(code);
    cv_.notify_all();
  }
  // Waits in real time, unaffected by the manual clock, and returns false when kRealWait runs out.
  // It is true for n or more lines, so a test that cares about extras compares lines() afterwards.
  // The main loop isn't run here: for events that arrive through it, use PumpUntil or PingsReach
  // instead.
  bool WaitLines(size_t n) {
    std::unique_lock hold(mu_);
    return cv_.wait_for(hold, client_test::kRealWait, [&] { return lines_.size() >= n; });
  }
  bool WaitPings(size_t n) {
    std::unique_lock hold(mu_);
    return cv_.wait_for(hold, client_test::kRealWait, [&] { return pings_.size() >= n; });
  }
  // Returns a copy taken under the lock, so an assertion can go through it while callbacks still
  // append.
  std::vector<std::string> lines() {
    std::lock_guard hold(mu_);
    return lines_;
  }
  std::vector<int> pings() {
    std::lock_guard hold(mu_);
    return pings_;
  }

 private:
  // Takes mu_ itself, so it must not be called with the lock held.
  void add(std::string line) {
    std::lock_guard hold(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  // Guards both lists. The two waits share one condition variable, which is why writers use
  // notify_all: a single wake-up could go to a waiter for the other list.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<int> pings_;
};

// What one call's blocks reported.
struct Outcome {
  // Results are built by position, as in {true, 0, users, first, second}, so reordering these
  // fields changes what the helpers below fill in.
  bool ok = false;
  int code = 0;
  KSIMClient::KSRTCUsers users;
  std::string first, second;
  std::map<std::string, std::string> data;
  std::string token;
};

using Ok = std::function<void()>;
using Fail = std::function<void(int)>;

Outcome Ack(const std::function<void(Ok, Fail)>& call) { return client_test::Acked<Outcome>(call); }

// A failure fills in ok and code and leaves users empty, so check ok before reading anything into
// an empty list.
Outcome Users(const std::function<void(KSIMClient::KSRTCUsersSuccess, Fail)>& call) {
  return client_test::Settled<Outcome>([&](auto settle) {
    call([settle](KSIMClient::KSRTCUsers users) { settle({true, 0, std::move(users)}); },
         [settle](int code) { settle({false, code}); });
  });
}

Outcome Data(const std::function<void(KSIMClient::KSRTCDataSuccess, Fail)>& call) {
  return client_test::Settled<Outcome>([&](auto settle) {
    call(
        [settle](std::map<std::string, std::string> data) {
          // data comes after users, first and second, so it is assigned by name instead of padding
          // the initializer with empty values.
          Outcome got{true};
          got.data = std::move(data);
          settle(std::move(got));
        },
        [settle](int code) { settle({false, code}); });
  });
}

// The result mirrors which block ran, not the state of the room: a rejoin answered with 40005
// gives ok == false here although the client's table then shows the room as joined. Use StatusOf
// for the state.
Outcome Join(KSIMClient& client, const std::string& roomId, int32_t roomType) {
  auto configuration = std::make_shared<KSRTCRoomConfiguration>();
  configuration->roomType = roomType;
  return client_test::Settled<Outcome>([&](auto settle) {
    client.joinRTCRoomWithUserDataAndSessionId(
        roomId, configuration,
        [settle](KSIMClient::KSRTCUsers users, const std::string& first,
                 const std::string& second) { settle({true, 0, std::move(users), first, second}); },
        [settle](int code) { settle({false, code}); });
  });
}

// Keeps the order of the answer, so comparing ids also checks sorting: order type 1 gives alice,
// bob and order type 2 gives bob, alice.
std::vector<std::string> IdsOf(const KSIMClient::KSRTCUsers& users) {
  std::vector<std::string> ids;
  for (const auto& user : users) ids.push_back(user->userId);
  return ids;
}

// Reads the client's own table, not the server's. No value means the room has no entry, as after a
// quit, which differs from an entry whose status is kJoinFailed.
std::optional<int64_t> StatusOf(KSIMClient& client, const std::string& roomId) {
  auto entry = client.cacheRTCRoomDic().objectForKey(roomId);
  if (!entry) return std::nullopt;
  return (*entry)->status;
}

class CallRoomTest : public client_test::MembersTest {
 protected:
  // The member's client with a recorder as its room and ping delegate.
  KSIMClient& Joiner(const std::string& user) {
    KSIMClient& client = SignIn(user);
    auto& recorder = recorders_[user];
    // The recorder is made once per user, so calling this again for the same user keeps the lines
    // and pings gathered so far.
    if (!recorder) {
      recorder = std::make_shared<Recorder>();
      client.setRtcRoomDelegate(recorder);
      client.setRtcRoomPingDelegate(recorder);
    }
    return client;
  }
  // Call Joiner for the user first: operator[] adds a null pointer for an unknown name, and this
  // dereferences it.
  Recorder& RecorderOf(const std::string& user) { return *recorders_[user]; }
  // Counts pings as the server saw them, while the recorder counts results that came back. -1
  // means the user is not in the room, which keeps that apart from a member with 0 pings.
  int ServerPings(const std::string& room, const std::string& user) {
    for (const auto& member : server_.CallMembers(room)) {
      if (member.user_id == user) return member.pings;
    }
    return -1;
  }
  // Runs the main loop's due work (timer starts, ticks) and waits for `pings` results.
  // The ping goes out from a main-loop task that the join's answer can post after a first look,
  // so the loop is run until the pings are in.
  bool PingsReach(const std::string& user, size_t pings) {
    // The deadline is on the real clock. This loop never moves the manual one, so it can't bring
    // on the next ten-second tick by itself.
    const auto until = std::chrono::steady_clock::now() + client_test::kRealWait;
    // Stops at `pings` or more, so the tests add an exact check with ServerPings or the recorder's
    // list.
    while (RecorderOf(user).pings().size() < pings) {
      if (std::chrono::steady_clock::now() >= until) return false;
      base::RunLoop::main().run_pending();
      // Leaves time for an answer to arrive between two runs of the loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Ten seconds on the clock. The engines' own keep-alive may go out after a tick's first
  // request; a later round trip on each connection has its answer read before the clock moves
  // again, so no keep-alive can time out while the test waits.
  void Tick() { base::RunLoop::main().advance(clock_, std::chrono::seconds(10)); }
  // Uses a token request as a plain round trip for each member that came through Joiner. Either
  // block ends the wait, since the answer's arrival matters and not its content.
  void Settle() {
    for (auto& [user, recorder] : recorders_) {
      // Shared by both blocks, so the promise outlives this function if an answer comes after the
      // wait has given up.
      auto done = std::make_shared<std::promise<void>>();
      auto future = done->get_future();
      Client(user).client->getRTCToken(
          "settle", [done](const std::string&) { done->set_value(); },
          [done](int) { done->set_value(); });
      // A failed ASSERT here leaves Settle but not the calling test, which goes on with the
      // failure recorded.
      ASSERT_TRUE(Await(future)) << user;
    }
  }

  std::map<std::string, std::shared_ptr<Recorder>> recorders_;
};

TEST_F(CallRoomTest, TwoMembersJoinSeeEachOthersDataAndStatesArePingedEveryTenSecondsAndLeave) {
  KSIMClient& alice = Joiner("alice");
  KSIMClient& bob = Joiner("bob");

  const Outcome opened = Join(alice, "call-1", 1);
  ASSERT_TRUE(opened.ok) << opened.code;
  EXPECT_EQ(IdsOf(opened.users), std::vector<std::string>{"alice"});
  EXPECT_EQ(opened.first.size(), 32u) << opened.first;  // the room's session
  EXPECT_EQ(opened.second, "alice");                   // who opened it
  // A successful join is reported as joined, after joining.
  ASSERT_TRUE(RecorderOf("alice").WaitLines(2));
  EXPECT_EQ(RecorderOf("alice").lines(),
            (std::vector<std::string>{"joining call-1", "joined call-1"}));
  EXPECT_EQ(StatusOf(alice, "call-1"), KSRTCCacheRoomInfo::kJoined);
  // The first ping goes out at once.
  ASSERT_TRUE(PingsReach("alice", 1));
  // PingsReach shows at least one ping; this shows there was no second one.
  EXPECT_EQ(ServerPings("call-1", "alice"), 1);

  const Outcome second = Join(bob, "call-1", 1);
  ASSERT_TRUE(second.ok) << second.code;
  EXPECT_EQ(IdsOf(second.users), (std::vector<std::string>{"alice", "bob"}));
  // The same session for both shows that bob entered alice's room and did not open a new one.
  EXPECT_EQ(second.first, opened.first);
  ASSERT_TRUE(PingsReach("bob", 1));

  // Each member's own data and state.
  EXPECT_TRUE(Ack([&](Ok ok, Fail fail) {
                // The volume goes in as the number 7 and is read back below as the text "7".
                alice.putOuterData("call-1", 1, base::Json{{"mic", "on"}, {"volume", 7}}, nullptr,
                                   ok, fail);
              }).ok);
  EXPECT_TRUE(Ack([&](Ok ok, Fail fail) {
                bob.putOuterData("call-1", 1, base::Json{{"mic", "off"}}, nullptr, ok, fail);
              }).ok);
  // The state comes first and the room second here, the reverse of the data calls.
  EXPECT_TRUE(Ack([&](Ok ok, Fail fail) { alice.putStatForm("speaking", "call-1", ok, fail); }).ok);
  EXPECT_TRUE(Ack([&](Ok ok, Fail fail) { bob.putStatForm("listening", "call-1", ok, fail); }).ok);
  const auto members = server_.CallMembers("call-1");
  // Must hold before members[0] and members[1] are read. They follow the order of joining, alice
  // then bob.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].state, "speaking");
  EXPECT_EQ(members[1].state, "listening");

  // Each sees the other's data.
  const Outcome byBob = Users([&](auto ok, Fail fail) { bob.getRTCUserDatas("call-1", 1, ok, fail); });
  ASSERT_TRUE(byBob.ok) << byBob.code;
  ASSERT_EQ(IdsOf(byBob.users), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(byBob.users[0]->data,
            (std::map<std::string, std::string>{{"mic", "on"}, {"volume", "7"}}));
  // This overload takes a list of user ids and reads members' data. The one with a number after
  // the room, used further down, reads the room's own data by key.
  const Outcome byAlice =
      Users([&](auto ok, Fail fail) { alice.getOuterDatas("call-1", {"bob"}, ok, fail); });
  ASSERT_TRUE(byAlice.ok) << byAlice.code;
  ASSERT_EQ(IdsOf(byAlice.users), std::vector<std::string>{"bob"});
  EXPECT_EQ(byAlice.users[0]->data, (std::map<std::string, std::string>{{"mic", "off"}}));
  const Outcome newestFirst =
      Users([&](auto ok, Fail fail) { alice.getRTCUsers("call-1", 2, ok, fail); });
  EXPECT_EQ(IdsOf(newestFirst.users), (std::vector<std::string>{"bob", "alice"}));
  // getRTCUsers lists members without their data: bob's entry is empty although he has set "mic".
  EXPECT_TRUE(newestFirst.users[0]->data.empty());

  // The room's inner data, with a notice content, read and deleted by the other member; a key
  // longer than 64 bytes reaches the server as its first 64.
  const std::string longKey(70, 'k');
  EXPECT_TRUE(Ack([&](Ok ok, Fail fail) {
                alice.putInnerData("call-1", 1, "layout", "grid",
                                   KSTextMessage::messageWithContent("grid layout"), ok, fail);
              }).ok);
  EXPECT_TRUE(Ack([&](Ok ok, Fail fail) {
                // Stored under the 64-character key. Bob then asks with all 70 characters and
                // still finds "cut", so the key is shortened on the reading side too.
                alice.putInnerData("call-1", 1, longKey.substr(0, 64), "cut", nullptr, ok, fail);
              }).ok);
  const Outcome inner = Data(
      [&](auto ok, Fail fail) { bob.getInnerDatas("call-1", 1, {"layout", longKey}, ok, fail); });
  EXPECT_EQ(inner.data, (std::map<std::string, std::string>{{"layout", "grid"},
                                                            {longKey.substr(0, 64), "cut"}}));
  // Inner and outer data are kept apart: "layout" exists as inner data, and the same key read as
  // outer data finds nothing.
  EXPECT_TRUE(
      Data([&](auto ok, Fail fail) { bob.getOuterDatas("call-1", 1, {"layout"}, ok, fail); })
          .data.empty());
  EXPECT_TRUE(Ack([&](Ok ok, Fail fail) {
                bob.deleteInnerDatas("call-1", 1, {"layout"}, nullptr, ok, fail);
              }).ok);
  EXPECT_FALSE(server_.CallRoomData("call-1", 1, 1, "layout").has_value());
  // The delete took just the named key; the other inner key is still there.
  EXPECT_EQ(server_.CallRoomData("call-1", 1, 1, longKey.substr(0, 64)), "cut");

  // Every ten seconds on the clock each live room is pinged once more.
  for (size_t tick = 1; tick <= 3; ++tick) {
    // Keep this order within a round: move the clock, wait for both pings, settle. Moving the
    // clock again before Settle could let an engine's keep-alive time out.
    Tick();
    ASSERT_TRUE(PingsReach("alice", 1 + tick));
    ASSERT_TRUE(PingsReach("bob", 1 + tick));
    Settle();
  }
  EXPECT_EQ(ServerPings("call-1", "alice"), 4);
  EXPECT_EQ(ServerPings("call-1", "bob"), 4);
  EXPECT_EQ(RecorderOf("alice").pings(), (std::vector<int>{0, 0, 0, 0}));

  // Bob leaves: the room is gone from his table at once, and his next tick stops his timer
  // without a ping while alice's room is still pinged.
  EXPECT_TRUE(Ack([&](Ok ok, Fail fail) { bob.quitRTCRoom("call-1", ok, fail); }).ok);
  EXPECT_FALSE(StatusOf(bob, "call-1").has_value());
  // Joining, joined and quit make three lines.
  ASSERT_TRUE(RecorderOf("bob").WaitLines(3));
  EXPECT_EQ(RecorderOf("bob").lines().back(), "quit call-1");
  Tick();
  ASSERT_TRUE(PingsReach("alice", 5));
  base::RunLoop::main().run_pending();
  // The round trip gives a stray ping from bob time to show up before his count is checked to be
  // still 4.
  Settle();
  EXPECT_FALSE(bob.isRTCRoomPingTimerRunning());
  EXPECT_TRUE(alice.isRTCRoomPingTimerRunning());
  EXPECT_EQ(RecorderOf("bob").pings().size(), 4u);
  EXPECT_EQ(ServerPings("call-1", "alice"), 5);
  EXPECT_EQ(IdsOf(Users([&](auto ok, Fail fail) { alice.getRTCUsers("call-1", 1, ok, fail); }).users),
            std::vector<std::string>{"alice"});

  EXPECT_TRUE(Ack([&](Ok ok, Fail fail) { alice.quitRTCRoom("call-1", ok, fail); }).ok);
  // Once the last member has quit, the server lists nobody for the room.
  EXPECT_TRUE(server_.CallMembers("call-1").empty());
}

TEST_F(CallRoomTest, OneRoomAtATimeAndBadArgumentsAreRefusedAtOnce) {
  KSIMClient& alice = Joiner("alice");
  ASSERT_TRUE(Join(alice, "call-1", 0).ok);

  struct Case {
    const char* name;
    std::function<void(Fail)> call;
    int code;
  };
  // The returned block copies the room name, because the parameter is gone by the time the case
  // runs.
  auto join = [&](const std::string& room) {
    return [&alice, room](Fail fail) { alice.joinRTCRoomWithUserData(room, nullptr, fail); };
  };
  // Call-1 is already joined when these run, yet an empty room id gives 33003 and not 40005, so
  // the id is checked before the one-room rule. The success blocks are null, as none of the cases
  // is expected to get that far.
  const std::vector<Case> cases = {
      {"the same room again", join("call-1"), kCannotJoin},
      {"a second room", join("call-2"), kCannotJoin},
      {"no room id", join(""), kBadArgument},
      {"order type 0", [&](Fail f) { alice.getRTCUsers("call-1", 0, nullptr, f); }, kBadArgument},
      {"order type 3", [&](Fail f) { alice.getRTCUserDatas("call-1", 3, nullptr, f); }, kBadArgument},
      {"no attributes",
       [&](Fail f) { alice.putOuterData("call-1", 1, base::Json::object(), nullptr, nullptr, f); },
       kBadArgument},
      {"attribute type 3",
       [&](Fail f) {
         alice.putOuterData("call-1", 3, base::Json{{"mic", "on"}}, nullptr, nullptr, f);
       },
       kRtcBadArgument},
      {"no key", [&](Fail f) { alice.putInnerData("call-1", 1, "", "v", nullptr, nullptr, f); },
       kBadArgument},
      {"no value", [&](Fail f) { alice.putOuterData("call-1", 1, "k", "", nullptr, nullptr, f); },
       kBadArgument},
      {"no room to delete from",
       [&](Fail f) { alice.deleteOuterDatas("", 1, {"k"}, nullptr, nullptr, f); }, kBadArgument},
      {"no room to read", [&](Fail f) { alice.getInnerDatas("", 1, {}, nullptr, f); }, kBadArgument},
      {"no user ids", [&](Fail f) { alice.getOuterDatas("call-1", {}, nullptr, f); }, kBadArgument},
      {"no state", [&](Fail f) { alice.putStatForm(std::nullopt, "call-1", nullptr, f); },
       kRtcBadArgument},
      {"no token configuration", [&](Fail f) { alice.getRTCToken("call-1", nullptr, nullptr, f); },
       kBadArgument},
      {"no room to quit", [&](Fail f) { alice.quitRTCRoom("", nullptr, f); }, kBadArgument},
  };
  for (const auto& c : cases) {
    // Comparing with a one-element list checks the code, that it came without waiting or running
    // the loop, and that it came exactly once.
    std::vector<int> codes;  // filled before the call returns
    c.call([&](int code) { codes.push_back(code); });
    EXPECT_EQ(codes, std::vector<int>{c.code}) << c.name;
  }
  // The refusals left the table as it was.
  EXPECT_EQ(alice.cacheRTCRoomDic().keyEnumerator(), std::vector<std::string>{"call-1"});
  EXPECT_EQ(StatusOf(alice, "call-1"), KSRTCCacheRoomInfo::kJoined);

  // The token of a room, for anyone.
  auto done = std::make_shared<std::promise<std::string>>();
  auto token = done->get_future();
  // Alice has not joined call-9. A failure is turned into text such as "error 40005", 11
  // characters long, so the length check of 32 catches it.
  alice.getRTCToken(
      "call-9", [done](const std::string& text) { done->set_value(text); },
      [done](int code) { done->set_value("error " + std::to_string(code)); });
  ASSERT_TRUE(Await(token));
  EXPECT_EQ(token.get().size(), 32u);
}

TEST_F(CallRoomTest, TwoJoinsStartedAtOnceCannotBothPass) {
  KSIMClient& bob = Joiner("bob");
  std::promise<void> go;
  // Each thread holds its own copy of the shared future, so one set_value releases both joins at
  // nearly the same moment.
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<Outcome>> results;
  std::vector<std::thread> joiners;
  for (const char* room : {"call-a", "call-b"}) {
    // The thread may end before the answer arrives, so the promise is owned by the blocks as well.
    auto done = std::make_shared<std::promise<Outcome>>();
    results.push_back(done->get_future());
    joiners.emplace_back([&bob, start, room, done] {
      start.wait();
      bob.joinRTCRoomWithUserData(
          room, nullptr,
          [done](KSIMClient::KSRTCUsers users, const std::string&) {
            done->set_value({true, 0, std::move(users)});
          },
          [done](int code) { done->set_value({false, code}); });
    });
  }
  go.set_value();
  // Comes after go.set_value(), or the threads would wait forever, and before the ASSERT below,
  // because leaving the test with a joinable thread would end the process.
  for (auto& joiner : joiners) joiner.join();
  int passed = 0, refused = 0;
  for (auto& result : results) {
    ASSERT_TRUE(Await(result));
    const Outcome outcome = result.get();
    passed += outcome.ok ? 1 : 0;
    // Which room wins is left open. A failure with another code counts as neither, so it shows up
    // as refused == 0.
    refused += !outcome.ok && outcome.code == kCannotJoin ? 1 : 0;
  }
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(refused, 1);
  // The refused join left no entry behind.
  EXPECT_EQ(bob.cacheRTCRoomDic().count(), 1u);
}

TEST_F(CallRoomTest, AResetFailsTheRoomWhichGetsNoPingUntilJoinedAgain) {
  KSIMClient& alice = Joiner("alice");
  // Set up before the refusals further down, whose log texts are looked for in it.
  base::ScopedLogCapture console;
  ASSERT_TRUE(Join(alice, "call-1", 0).ok);
  ASSERT_TRUE(PingsReach("alice", 1));

  // The reset pings the live room once at once, then reports it failed with code 0.
  alice.resetCachedRTCRoomFailed();
  ASSERT_TRUE(RecorderOf("alice").WaitLines(3));
  EXPECT_EQ(RecorderOf("alice").lines().back(), "failed call-1 0");
  EXPECT_EQ(StatusOf(alice, "call-1"), KSRTCCacheRoomInfo::kJoinFailed);
  // Waited for separately, since the failed line doesn't prove that the ping's answer is in. One
  // ping from the join and one from the reset make 2.
  ASSERT_TRUE(RecorderOf("alice").WaitPings(2));
  EXPECT_EQ(ServerPings("call-1", "alice"), 2);

  // A failed room gets no ping: the next tick finds no live room and stops the timer.
  Tick();
  base::RunLoop::main().run_pending();
  Settle();
  EXPECT_FALSE(alice.isRTCRoomPingTimerRunning());
  EXPECT_EQ(ServerPings("call-1", "alice"), 2);
  EXPECT_EQ(RecorderOf("alice").pings().size(), 2u);

  // Another room is still refused while the failed one is in the table.
  std::vector<int> codes;
  alice.joinRTCRoomWithUserData("call-2", nullptr, [&](int code) { codes.push_back(code); });
  // Filled without waiting, so the refusal comes from the client's own table. A failed entry still
  // takes up the single place.
  EXPECT_EQ(codes, std::vector<int>{kCannotJoin});
  EXPECT_TRUE(console.contains("Only one room can be joined at a time"));

  // Joined again: the server still counts alice in, answers 40005, and the room is joined and
  // pinged again.
  const Outcome again = Join(alice, "call-1", 0);
  // The caller's failure block runs although the room ends up joined; the delegate lines and the
  // table below show the real state.
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.code, kCannotJoin);
  ASSERT_TRUE(RecorderOf("alice").WaitLines(5));
  EXPECT_EQ(RecorderOf("alice").lines(),
            (std::vector<std::string>{"joining call-1", "joined call-1", "failed call-1 0",
                                      "joining call-1", "joined call-1"}));
  EXPECT_EQ(StatusOf(alice, "call-1"), KSRTCCacheRoomInfo::kJoined);
  // Pings start again after the rejoin: the earlier 2 plus a new first one make 3.
  ASSERT_TRUE(PingsReach("alice", 3));
  EXPECT_EQ(ServerPings("call-1", "alice"), 3);
  std::vector<int> twice;
  alice.joinRTCRoomWithUserData("call-1", nullptr, [&](int code) { twice.push_back(code); });
  // The same 40005 as the rejoin got, but given at once by the client because the entry is live
  // again. The log text tells the two apart.
  EXPECT_EQ(twice, std::vector<int>{kCannotJoin});
  EXPECT_TRUE(console.contains("Already joining or in the room: call-1"));
  EXPECT_TRUE(Ack([&](Ok ok, Fail fail) { alice.quitRTCRoom("call-1", ok, fail); }).ok);
}

TEST_F(CallRoomTest, ADroppedConnectionFailsTheRoomLikeTheChatRooms) {
  KSIMClient& alice = Joiner("alice");
  ASSERT_TRUE(Join(alice, "call-1", 0).ok);
  // Makes sure the room is joined before the connection is cut, so the failed line can't stand for
  // a join that never finished.
  ASSERT_TRUE(RecorderOf("alice").WaitLines(2));

  // The connection's end reaches the client through the main loop.
  server_.DropMember("alice");
  // PumpUntil and not WaitLines, which would block without running the main loop that delivers the
  // drop.
  ASSERT_TRUE(PumpUntil([&] { return RecorderOf("alice").lines().size() >= 3; }));
  EXPECT_EQ(RecorderOf("alice").lines(),
            (std::vector<std::string>{"joining call-1", "joined call-1", "failed call-1 0"}));
  EXPECT_EQ(StatusOf(alice, "call-1"), KSRTCCacheRoomInfo::kJoinFailed);
}

TEST(CallRoomModelsTest, TextForms) {
  KSRTCUserInfo user;
  user.userId = "alice";
  user.data = {{"mic", "on"}};
  EXPECT_EQ(user.description(), "userId:alice \n data:{\"mic\":\"on\"}");
  KSRTCRoomInfo room;
  room.roomId = "call-1";
  room.totalMemberCount = 2;
  // Data that was never set prints as an empty object and isn't left out.
  EXPECT_EQ(room.description(), "roomId:call-1 \n memberCount:2 \n data:{}");
  KSRTCCacheRoomInfo cached;
  cached.status = KSRTCCacheRoomInfo::kJoinFailed;
  // The status prints as its number, so renumbering the enum changes this text.
  EXPECT_EQ(cached.description(), "status:3");
  const KSRTCRoomConfiguration fresh;
  EXPECT_EQ(fresh.roomType, 0);
  EXPECT_EQ(fresh.liveType, 0);
}

// Built on the plain client fixture, without the members' sign-in.
class NoCallRoomCommandsTest : public client_test::ClientTest {};

TEST_F(NoCallRoomCommandsTest, AnEngineWithoutThemRefusesEachOnceAndTheJoinFails) {
  KSIMClient& client = Started();
  auto recorder = std::make_shared<Recorder>();
  client.setRtcRoomDelegate(recorder);
  client.setRtcRoomPingDelegate(recorder);
  struct Case {
    const char* name;
    std::function<void(Fail)> call;
  };
  // The arguments pass the client's own checks, so the refusal comes from the engine's lack of the
  // command. An empty key list passes, unlike the empty user id list refused earlier. Join stands
  // before quit because the delegate lines at the end depend on that order.
  const std::vector<Case> cases = {
      {"join", [&](Fail f) { client.joinRTCRoomWithUserData("r", nullptr, f); }},
      {"quit", [&](Fail f) { client.quitRTCRoom("r", nullptr, f); }},
      {"users", [&](Fail f) { client.getRTCUsers("r", 1, nullptr, f); }},
      {"user datas", [&](Fail f) { client.getRTCUserDatas("r", 2, nullptr, f); }},
      {"put inner", [&](Fail f) { client.putInnerData("r", 1, "k", "v", nullptr, nullptr, f); }},
      {"put outer", [&](Fail f) { client.putOuterData("r", 1, "k", "v", nullptr, nullptr, f); }},
      {"delete inner", [&](Fail f) { client.deleteInnerDatas("r", 1, {}, nullptr, nullptr, f); }},
      {"delete outer", [&](Fail f) { client.deleteOuterDatas("r", 1, {"k"}, nullptr, nullptr, f); }},
      {"get inner", [&](Fail f) { client.getInnerDatas("r", 1, {"k"}, nullptr, f); }},
      {"get outer", [&](Fail f) { client.getOuterDatas("r", 1, {}, nullptr, f); }},
      {"attributes",
       [&](Fail f) { client.putOuterData("r", 1, base::Json{{"k", 1}}, nullptr, nullptr, f); }},
      {"user data", [&](Fail f) { client.getOuterDatas("r", {"bob"}, nullptr, f); }},
      {"state", [&](Fail f) { client.putStatForm("on", "r", nullptr, f); }},
      {"token", [&](Fail f) { client.getRTCToken("r", nullptr, f); }},
  };
  for (const auto& c : cases) {
    std::vector<int> codes;
    c.call([&](int code) { codes.push_back(code); });
    EXPECT_EQ(codes, std::vector<int>{KeshCloud::kCodeClientUninitialized}) << c.name;
  }
  EXPECT_FALSE(client.useRTCOnly());
  client.sendRTCPing("r");
  ASSERT_TRUE(recorder->WaitPings(1));
  // Exactly one result: the failed join started no pings of its own, so this is the one sent by
  // hand.
  EXPECT_EQ(recorder->pings(), std::vector<int>{KeshCloud::kCodeClientUninitialized});
  // The join failed (and the quit then removed the room).
  ASSERT_TRUE(recorder->WaitLines(3));
  // The quit is reported and the entry removed even though the engine refused the command, so a
  // refused quit doesn't block the next join.
  EXPECT_EQ(recorder->lines(), (std::vector<std::string>{"joining r", "failed r 33001", "quit r"}));
  EXPECT_EQ(client.cacheRTCRoomDic().count(), 0u);
}

}  // namespace
