// The channel, its work thread and the protocol session against the testkit KMTP server on real
// loopback sockets, with the manual clock driving every time-out. A sink stands in for the
// processing thread: it takes data-queue items and answers their callbacks.
#include "messaging/engine/transport/channel.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/engine/transport/data_queue.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/kmtp_reader.h"
#include "messaging/engine/transport/ks_socket.h"
#include "messaging/engine/transport/protocol_log.h"
#include "messaging/engine/transport/socket_handler.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "messaging/engine/transport/transport.h"
#include "platform/base/clock.h"
#include "testkit/fake_channel/protocol_log_capture.h"
#include "testkit/messaging/kmtp_server.h"
#include "testkit/messaging/loopback_server.h"

namespace KeshCloud {
namespace {

using testkit::KmtpServer;
using testkit::KmtpServerScript;
using testkit::SilentListener;
namespace kmtp = testkit::kmtp;

// The two keys differ on purpose: server_ is built with kKey0, while the test that switches to
// environment key 1 builds a server of its own with kKey1. With equal keys that test would pass
// even if the switch had no effect.
const KmtpKey kKey0 = {0x3C, 0x91, 0x5E, 0x07, 0xA8, 0x44, 0xD2, 0x1B};
const KmtpKey kKey1 = {0x77, 0x08, 0xE1, 0x5A, 0x2F, 0xC6, 0x93, 0x40};
// Real-time guards: generous, so that a loaded machine cannot fail a test that is on its way.
constexpr auto kThreadLimit = std::chrono::milliseconds(30000);
// Counted on steady_clock, so moving the manual clock does not use it up.
constexpr int kRealMs = 30000;

// Records every answer a command or the connect callback gets.
class Recorder : public ICallback {
 public:
  struct Result {
    int32_t code;
    std::string text;
  };
  // Keeps the last bytes and drops what an earlier call left, unlike the results and texts, which
  // accumulate.
  void OnData(const uint8_t* bytes, size_t length) override {
    std::lock_guard lock(mu_);
    data_.assign(bytes, bytes + length);
  }
  // Appends instead of overwriting, so a test can check with results().size() that a command was
  // answered exactly once and not merely at least once.
  void OnResult(int32_t code, const std::string& text, int64_t, int64_t,
                const std::string&) override {
    std::lock_guard lock(mu_);
    results_.push_back({code, text});
  }
  void OnText(const std::string& text, int64_t) override {
    std::lock_guard lock(mu_);
    texts_.push_back(text);
  }
  // Returns a copy made under the lock. A reference would let the test read the vector while
  // another thread is adding to it.
  std::vector<Result> results() {
    std::lock_guard lock(mu_);
    return results_;
  }

 private:
  std::mutex mu_;
  std::vector<Result> results_;
  std::vector<std::string> texts_;
  std::vector<uint8_t> data_;
};

// Reads the first two bytes of the body as the status. The item must carry a packet, so call it on
// what WaitItem(Packet(...)) returned, after checking that for null.
uint16_t PacketStatus(const CDataQueueItem& item) {
  CKmtpReader reader(item.packet->body.get(), item.packet->length);
  return static_cast<uint16_t>(reader.ReadInt(2));
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs a day after the one before, so that process-wide times an earlier test
    // left (the last network change) lie in its past.
    static int days = 0;
    // clock_ is a new object in each test, so a fixed step would bring every test to the same
    // time. The growing factor moves the first test by 24 h, the second by 48 h and so on.
    clock_.advance(std::chrono::hours(24 * ++days));
    LibraryVersionText();  // the channel state exists from here on
    // Puts 3 s between the creation of that state and the first connect of the test, which is
    // longer than the two seconds in which a repeated connect is refused.
    Advance(3000);
    SetScrambleKeys(kKey0, kKey1);
    SelectScrambleKey(false);
    // A discovery that finds no prefix keeps the addresses tried independent of the network the
    // machine is on. TearDown takes it out again by passing nullptr.
    SetNat64PrefixDiscovery([] { return std::nullopt; });
    // The queue is shared by the whole process. Items left over from an earlier test are dropped
    // without answering them, because the recorders they point to went away with that test's
    // fixture.
    while (CDataQueue::Instance().Take()) {
    }
  }

  // The order matters. Threads can still queue items until they have ended, so the drain comes
  // after the wait, and both come before the fixture's members, with the recorders and the log
  // capture, are destroyed.
  void TearDown() override {
    DestroyChannel(0);
    EXPECT_TRUE(WaitAllWorkThreads(kThreadLimit));
    Drain();
    set_protocol_log_listener(0, nullptr);
    SetNat64PrefixDiscovery(nullptr);
  }

  // Takes items (answering callbacks as the processing thread would) until one matches.
  const CDataQueueItem* WaitItem(const std::function<bool(const CDataQueueItem&)>& match,
                                 int real_ms = kRealMs) {
    // The limit is real time because the other threads make progress in real time. With the manual
    // clock, a wait for something that does not come would not end.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    for (;;) {
      // Empties the queue before looking at the deadline, so an item that is already there is
      // found even when the time is up. It stops at the first match and leaves later items queued
      // for the next call.
      while (auto item = CDataQueue::Instance().Take()) {
        bool hit = match(*item);
        // Answering before returning is what lets a test check a recorder right after WaitItem.
        // The match runs first, so that it sees the item as it was queued.
        AnswerCallbackItem(*item);
        // Items that did not match are kept as well. WaitItem does not look at them again, so a
        // test that waits for two items must wait in the order they are queued, or use Taken for
        // the earlier one.
        taken_.push_back(std::move(*item));
        if (hit) return &taken_.back();
      }
      if (std::chrono::steady_clock::now() > deadline) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // The type is captured by value because the returned predicate outlives the argument.
  static std::function<bool(const CDataQueueItem&)> Packet(uint8_t type) {
    return [type](const CDataQueueItem& i) { return i.packet && i.packet->type == type; };
  }
  // Items with a packet are excluded, so a status is matched only on items that report an event of
  // the connection and not a frame from the server.
  static std::function<bool(const CDataQueueItem&)> Status(int32_t status) {
    return [status](const CDataQueueItem& i) { return !i.packet && i.status == status; };
  }

  // Ends the channel and answers what it left while the test's recorders still exist.
  void Finish(std::chrono::milliseconds limit = kThreadLimit) {
    // Needed when a test has to check what the end of the session answers. TearDown does the same
    // steps again later, which then find the channel already gone.
    DestroyChannel(0);
    EXPECT_TRUE(WaitAllWorkThreads(limit));
    Drain();
  }

  // Answers what is queued at this moment without adding it to taken_. Call it after the work
  // threads have ended, since an item queued after the loop stays behind.
  void Drain() {
    while (auto item = CDataQueue::Instance().Take()) AnswerCallbackItem(*item);
  }

  // A numeric address needs no name lookup, and AttemptStarted searches the log for exactly this
  // text in front of the port.
  collectionEntry Entry(uint16_t port) {
    collectionEntry e;
    e.host = "127.0.0.1";
    e.port = port;
    e.network_status = 1;
    return e;
  }

  // The list is usually a temporary that is gone when the calling statement ends, while the work
  // thread runs on. Every channel made here shares connect_ as its callback; tests that must tell
  // two connects apart call CreateChannel with recorders of their own.
  CChannel* Create(const std::vector<collectionEntry>& servers, const std::string& token = "tok") {
    return CreateChannel("Velmora", "device-1", "app-key", token, servers.data(),
                         static_cast<int>(servers.size()), &connect_, 0, "2.9.1", 0, "");
  }

  // Connects to the server and waits for the CONNACK item.
  bool Connect() {
    // Returns true on any CONNACK, whatever its status. A test that cares about the status reads
    // it from the item with PacketStatus.
    Create({Entry(server_.port())});
    return WaitItem(Packet(KMTP_CONNACK)) != nullptr;
  }

  // Moves the manual clock only and returns at once. Code on the work thread sees the new time
  // when it next looks, so a test must wait for the effect and cannot assume it.
  void Advance(int64_t ms) { clock_.advance(std::chrono::milliseconds(ms)); }

  // Waits until the attempt to `port` is under way with its time-out armed: the address's log
  // line, which follows the host's line of the same text.
  bool AttemptStarted(uint16_t port) {
    // The log is kept for the whole test, so lines of an earlier attempt to the same port count
    // too. Use each port once per test when waiting here.
    const std::string text = "tcp_connect;;;127.0.0.1:" + std::to_string(port);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRealMs);
    for (;;) {
      int lines = 0;
      for (const std::string& line : log_.lines()) {
        const size_t at = line.find(text);
        const size_t end = at + text.size();
        if (at != std::string::npos &&
            (end == line.size() || !std::isdigit(static_cast<unsigned char>(line[end]))))
          ++lines;
      }
      // The first line is written for the host and the second for the address. Returning on the
      // first would let a test advance the clock before the time-out is armed, and the step would
      // then not count towards it.
      if (lines >= 2) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Looks back at what WaitItem has already removed from the queue, without waiting. A false
  // result says nothing about items that are still queued.
  bool Taken(const std::function<bool(const CDataQueueItem&)>& match) {
    for (auto& i : taken_) {
      if (match(i)) return true;
    }
    return false;
  }

  base::ManualClock clock_;
  // Must follow clock_, because it refers to it. Members are destroyed in reverse order, so the
  // manual clock is uninstalled before it goes away.
  base::ScopedClock scoped_{clock_};
  // Lets a test wait for a step of the work thread it cannot see on the wire (an attempt to an
  // address that never answers).
  testkit::ProtocolLogCapture log_;
  Recorder connect_;
  // Commands' recorders: answered by the session's end in TearDown at the latest, so they live
  // as long as the fixture, also after a failed assertion.
  std::deque<Recorder> recorders_;
  KmtpServer server_{kmtp::Key(kKey0)};
  std::deque<CDataQueueItem> taken_;  // stable addresses for WaitItem's results
};

// Follows one connect through its whole path: the attempt report, the CONNACK item and the fields
// of the CONNECT frame as the server decoded them.
TEST_F(ChannelTest, WinnerSendsConnectAndConnackReachesTheSinkMarked) {
  SetDeviceInfo("Acme", "X-1", "17.2", "wifi", "none");
  Create({Entry(server_.port())});
  // Waited for before the CONNACK, because WaitItem would otherwise take the report out of the
  // queue on its way and this wait would run into its limit.
  auto report = WaitItem([](const CDataQueueItem& i) { return i.IsAttempt(); });
  ASSERT_TRUE(report);
  EXPECT_EQ(report->attempt.port, server_.port());
  EXPECT_EQ(report->attempt.error_number, 0);
  auto ack = WaitItem(Packet(KMTP_CONNACK));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->connectPending, 1);
  EXPECT_NE(ack->connectStart, 0u);
  EXPECT_EQ(PacketStatus(*ack), 0);

  auto frames = server_.Frames();
  ASSERT_GE(frames.size(), 1u);
  ASSERT_TRUE(frames[0].connect);
  EXPECT_EQ(frames[0].connect->client_id, "device-1");
  EXPECT_EQ(frames[0].connect->will_topic, "Velmora");
  // The hyphen separates the parts of this text, so the one inside the model X-1 is expected as an
  // underscore: iOS, then the device fields joined by bars, then the library version 2.9.1.
  EXPECT_EQ(frames[0].connect->will_message, "iOS-Acme|X_1|17.2|wifi|none-2.9.1");
  EXPECT_EQ(frames[0].connect->user_name, "app-key");
  EXPECT_EQ(frames[0].connect->password, "tok");
  EXPECT_EQ(frames[0].connect->flags, 0xE4);
  // The device information is held outside the fixture, so it is cleared here to keep later tests
  // from starting with it.
  SetDeviceInfo("", "", "", "", "");
}

TEST_F(ChannelTest, RacePicksTheServerThatAnswersWhenTheFirstTwoNeverDo) {
  SilentListener first, second;
  Create({Entry(first.port()), Entry(second.port()), Entry(server_.port())});
  ASSERT_TRUE(AttemptStarted(first.port()));
  // The steps on the manual clock are: first address at 0 ms, second at 2000, third at 4000. Each
  // step waits until the attempt before it has started, or the clock would run ahead of the race.
  Advance(2000);
  ASSERT_TRUE(AttemptStarted(second.port()));
  Advance(2000);
  auto ack = WaitItem(Packet(KMTP_CONNACK));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->connectPending, 1);
  // The two silent listeners are separate sockets, so this counts connections to the third address
  // alone and shows that the race opened just one there.
  EXPECT_EQ(server_.Accepted(), 1u);

  std::vector<collectionEntry> reports;
  for (auto& i : taken_) {
    if (i.IsAttempt()) reports.push_back(i.attempt);
  }
  // The winner reports success; the two silent ones are reported failed when the race ends.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].port, server_.port());
  EXPECT_EQ(reports[0].error_number, 0);
  // A lost attempt shows up as an attempt report only. A status item here would tell the engine
  // that the connection had failed although the race was won.
  for (auto& i : taken_) EXPECT_FALSE(!i.packet && i.status != 0) << i.status;
}

TEST_F(ChannelTest, ThreeSilentAddressesTimeOutInTurnAndReportAllServersFailed) {
  SilentListener a, b, c;
  Create({Entry(a.port()), Entry(b.port()), Entry(c.port())});
  ASSERT_TRUE(AttemptStarted(a.port()));
  Advance(2000);
  ASSERT_TRUE(AttemptStarted(b.port()));
  Advance(2000);
  ASSERT_TRUE(AttemptStarted(c.port()));
  // The attempts began at 0, 2000 and 4000 ms. This step brings the clock to 8001, so the youngest
  // attempt is 4001 ms old and the other two are 6001 and 8001 ms old: all three are past their
  // limit.
  Advance(4001);
  auto failed = WaitItem(Status(kCodeAllServersFailed));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->connectPending, 1);
  EXPECT_EQ(failed->detail, 60);  // ETIMEDOUT as the protocol numbers it
  EXPECT_EQ(failed->rtlog.tag, "P-rttcp-E");
  int reports = 0;
  for (auto& i : taken_) {
    if (i.IsAttempt()) {
      ++reports;
      EXPECT_EQ(i.attempt.error_number, 60);
    }
  }
  EXPECT_EQ(reports, 3);
  // Nobody destroyed the channel, so this shows that the thread ends by itself once there is no
  // address left to try.
  EXPECT_TRUE(WaitLastWorkThread(kThreadLimit));
}

TEST_F(ChannelTest, RefusedOnlyAddressEndsTheRaceWithConnectionRefused) {
  Create({Entry(testkit::LoopbackServer::RefusingPort())});
  // With a single refused address the status names the refusal itself, in contrast to the three
  // silent addresses above, which end in kCodeAllServersFailed.
  auto failed = WaitItem(Status(kCodeConnectionRefused));
  ASSERT_TRUE(failed);
  // The same numbering as the 60 above, in which 61 is connection refused. Linux uses 111 for it,
  // so the expected value must not be replaced by the host's ECONNREFUSED.
  EXPECT_EQ(failed->detail, 61);
  EXPECT_EQ(failed->connectPending, 1);
  int reports = 0;
  for (auto& i : taken_) reports += i.IsAttempt() ? 1 : 0;
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(WaitLastWorkThread(kThreadLimit));
}

TEST_F(ChannelTest, DestroyingAChannelMidRaceEndsItsThreadWithinASecond) {
  SilentListener silent;
  Create({Entry(silent.port())});
  ASSERT_TRUE(AttemptStarted(silent.port()));
  EXPECT_EQ(DestroyChannel(0), 0);
  // The manual clock stands still here, so the thread cannot have ended through the connect
  // time-out. The limit is one real second instead of kThreadLimit because the quick end is what
  // is being tested.
  EXPECT_TRUE(WaitLastWorkThread(std::chrono::milliseconds(1000)));
  Drain();
  // An abandoned race reports nothing to the connect callback.
  for (auto& i : taken_) EXPECT_EQ(i.status, 0);
}

TEST_F(ChannelTest, ConnackStatusesReachTheSinkAndSomeLiftTheReconnectRefusal) {
  struct Case {
    uint16_t status;
    bool lifts_refusal;
  };
  // Each status gets one round with its own token, such as tok-4 for status 4. Both connects of a
  // round use that same token, so a changed token cannot be what lets the second one through.
  for (Case c : {Case{1, false}, Case{4, true}, Case{6, true}, Case{11, true}, Case{13, false}}) {
    SCOPED_TRACE(c.status);
    server_.Update([&](KmtpServerScript& s) {
      s.connack_status = c.status;
      s.connack_text = "phone";
    });
    Recorder& first = recorders_.emplace_back();
    // The temporary vector lives until the end of this statement, so its data() is valid for the
    // duration of the call and not beyond it.
    CreateChannel("Velmora", "device-1", "app-key", "tok-" + std::to_string(c.status),
                  std::vector<collectionEntry>{Entry(server_.port())}.data(), 1, &first, 0, "1", 0,
                  "");
    auto ack = WaitItem(Packet(KMTP_CONNACK));
    ASSERT_TRUE(ack);
    EXPECT_EQ(PacketStatus(*ack), c.status);
    EXPECT_EQ(ack->connectPending, 1);
    // One second lies within the two-second window, so the second connect would be refused unless
    // the status of the first has lifted that.
    Advance(1000);
    Recorder& second = recorders_.emplace_back();
    CreateChannel("Velmora", "device-1", "app-key", "tok-" + std::to_string(c.status),
                  std::vector<collectionEntry>{Entry(server_.port())}.data(), 1, &second, 0, "1", 0,
                  "");
    // Read right after CreateChannel returns, without taking anything from the queue: the refusal
    // is given to the callback during the call itself.
    bool refused = !second.results().empty() && second.results()[0].code == kCodeReconnectTooSoon;
    EXPECT_EQ(refused, !c.lifts_refusal);
    DestroyChannel(3);
    ASSERT_TRUE(WaitAllWorkThreads(kThreadLimit));
    Drain();
    // Leaves the two-second window before the next status is tried.
    Advance(3000);
  }
}

// Each case makes a second connect one second after the first and changes at most one thing, so
// the outcome can be put down to that one change.
TEST_F(ChannelTest, SecondConnectWithinTwoSecondsIsRefusedUnlessTokenOrNetworkChanged) {
  struct Case {
    const char* name;
    std::string second_token;
    bool network_change;
    bool refused;
  };
  const Case cases[] = {
      {"same token", "tok", false, true},
      {"network changed", "tok", true, false},
      {"other token", "tok-2", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDeviceInfo("Acme", "X", "17", "wifi", "op");
    Advance(5000);
    CChannel* first = Create({Entry(server_.port())});
    ASSERT_TRUE(WaitItem(Packet(KMTP_CONNACK)));
    // Only the network field differs from the call at the start of the round, from wifi to
    // cellular.
    if (c.network_change) SetDeviceInfo("Acme", "X", "17", "cellular", "op");
    Advance(1000);
    Recorder& second_cb = recorders_.emplace_back();
    // The server keeps its frames over all rounds. The count taken before the second connect is
    // also the index of the first DISCONNECT sent after it, which is the one whose reason is
    // checked below.
    size_t disconnects = server_.Count(kmtp::kDisconnect);
    CChannel* second = CreateChannel("Velmora", "device-1", "app-key", c.second_token,
                                     std::vector<collectionEntry>{Entry(server_.port())}.data(), 1,
                                     &second_cb, 0, "1", 0, "");
    if (c.refused) {
      ASSERT_EQ(second_cb.results().size(), 1u);
      EXPECT_EQ(second_cb.results()[0].code, kCodeReconnectTooSoon);
      EXPECT_EQ(second_cb.results()[0].text, "reconnect in 3s");
      // A refused call still returns a channel, the one already running, so the returned pointer
      // does not tell whether the connect was accepted. The callback does.
      EXPECT_EQ(second, first);
    } else {
      EXPECT_TRUE(second_cb.results().empty());
      EXPECT_NE(second, first);
      // The replaced channel said goodbye with reason 3.
      ASSERT_TRUE(server_.WaitForCount(kmtp::kDisconnect, disconnects + 1));
      std::vector<uint16_t> reasons;
      for (auto& f : server_.Frames()) {
        if (f.frame.type == kmtp::kDisconnect) reasons.push_back(f.value);
      }
      EXPECT_EQ(reasons[disconnects], 3);
    }
    // Both outcomes leave a channel running. Ending it and waiting for its thread keeps its
    // DISCONNECT from being counted in the next round.
    DestroyChannel(0);
    ASSERT_TRUE(WaitAllWorkThreads(kThreadLimit));
    Drain();
    server_.Update([](KmtpServerScript&) {});
    server_.CloseAll();
  }
  SetDeviceInfo("", "", "", "", "");
}

TEST_F(ChannelTest, WithheldPubackIsAnsweredWithResponseTimeoutAfterTheScan) {
  server_.Update([](KmtpServerScript& s) { s.answer_publish = false; });
  ASSERT_TRUE(Connect());
  Recorder& command = recorders_.emplace_back();
  const uint8_t payload[] = {9, 8, 7};
  send_publish("ppMsg", "peer-1", 1, payload, sizeof payload, &command);
  ASSERT_TRUE(server_.WaitForCount(kmtp::kPublish, 1));
  // back() is the publish because it is the latest frame to reach the server. Its id is 1, as the
  // first id given out on a connection.
  uint16_t id = server_.Frames().back().publish->msg_id;
  EXPECT_EQ(id, 1);
  // The withheld publish is exactly 30 s old here and must still be waiting. At 31 s, after the
  // next step, it must have been answered.
  Advance(30000);
  // A second, answered publish shows how far the work thread got: no time-out before it.
  server_.Update([](KmtpServerScript& s) { s.answer_publish = true; });
  Recorder& barrier = recorders_.emplace_back();
  send_publish("ppMsg", "peer-1", 1, payload, sizeof payload, &barrier);
  ASSERT_TRUE(WaitItem(Packet(KMTP_PUBACK)));
  EXPECT_TRUE(command.results().empty());
  Advance(1000);
  // An item with a callback but no packet is how a command that got no frame from the server is
  // answered.
  auto timeout = WaitItem([](const CDataQueueItem& i) { return !i.packet && i.callback; });
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->rtlog.code, kCodeResponseTimeout);
  EXPECT_EQ(timeout->rtlog.seqId, id);
  EXPECT_EQ(timeout->rtlog.method, "ppMsg");
  // WaitItem has already answered the callback, so the result is there without another wait.
  ASSERT_EQ(command.results().size(), 1u);
  EXPECT_EQ(command.results()[0].code, kCodeResponseTimeout);
  EXPECT_EQ(command.results()[0].text, "response timeout");
  // The scan pings the server after a time-out.
  EXPECT_TRUE(server_.WaitForCount(kmtp::kPingReq, 1));
}

// Two time limits, the reconnect window and the wait for a PUBACK, must follow the monotonic
// clock. A user or the network can set the wall clock at any moment.
TEST_F(ChannelTest, WallClockJumpNeitherExpiresWaitingCommandsNorAllowsAQuickReconnect) {
  server_.Update([](KmtpServerScript& s) { s.answer_publish = false; });
  ASSERT_TRUE(Connect());
  Recorder& command = recorders_.emplace_back();
  send_publish("ppMsg", "peer-1", 1, nullptr, 0, &command);
  ASSERT_TRUE(server_.WaitForCount(kmtp::kPublish, 1));
  // Moves the wall clock two hours ahead and leaves the monotonic one where it was. If either
  // limit used wall time, the old publish would expire and the connect below would be accepted.
  clock_.set_wall(clock_.now() + std::chrono::hours(2));
  Recorder& again = recorders_.emplace_back();
  // Within 2 s of the first connect by the monotonic clock: still refused.
  EXPECT_NE(CreateChannel("Velmora", "device-1", "app-key", "tok",
                          std::vector<collectionEntry>{Entry(server_.port())}.data(), 1, &again, 0,
                          "1", 0, ""),
            nullptr);
  ASSERT_EQ(again.results().size(), 1u);
  EXPECT_EQ(again.results()[0].code, kCodeReconnectTooSoon);
  server_.Update([](KmtpServerScript& s) { s.answer_publish = true; });
  Recorder& barrier = recorders_.emplace_back();
  send_publish("ppMsg", "peer-1", 1, nullptr, 0, &barrier);
  // The acknowledgement of the later publish shows that the work thread has run since the jump, so
  // the empty result below is not just a matter of looking too early.
  ASSERT_TRUE(WaitItem(Packet(KMTP_PUBACK)));
  EXPECT_TRUE(command.results().empty());
  // The same command does expire once 31 s pass on the monotonic clock, which shows that it was
  // still being watched.
  Advance(31000);
  ASSERT_TRUE(WaitItem([](const CDataQueueItem& i) { return !i.packet && i.callback; }));
  ASSERT_EQ(command.results().size(), 1u);
  EXPECT_EQ(command.results()[0].code, kCodeResponseTimeout);
}

TEST_F(ChannelTest, PullQueryWaitsPastTheScanUntilTheNetworkIsGivenUp) {
  server_.Update([](KmtpServerScript& s) { s.answer_query = false; });
  ASSERT_TRUE(Connect());
  Recorder& pull = recorders_.emplace_back();
  send_query("pullMsg", "", 1, nullptr, 0, &pull);
  ASSERT_TRUE(server_.WaitForCount(kmtp::kQuery, 1));
  // Long enough to time out a publish, as the tests above show. The pull must outlast it, and the
  // barrier publish shows that the work thread got past this point.
  Advance(31000);
  server_.Update([](KmtpServerScript& s) { s.answer_publish = true; });
  Recorder& barrier = recorders_.emplace_back();
  const uint8_t payload[] = {1};
  send_publish("ppMsg", "peer", 1, payload, 1, &barrier);
  ASSERT_TRUE(WaitItem(Packet(KMTP_PUBACK)));
  EXPECT_TRUE(pull.results().empty());
  NotifyEnvironment(101);
  ASSERT_TRUE(WaitItem([](const CDataQueueItem& i) { return !i.packet && i.callback; }));
  ASSERT_EQ(pull.results().size(), 1u);
  EXPECT_EQ(pull.results()[0].code, kCodeResponseTimeout);
  // The loss of the connection may be queued before or after the pull's answer. Items taken in the
  // wait above are searched first, and only then does it wait for a new one.
  EXPECT_TRUE(Taken(Status(kCodeNoConnection)) || WaitItem(Status(kCodeNoConnection)));
  EXPECT_TRUE(WaitLastWorkThread(kThreadLimit));
}

TEST_F(ChannelTest, QueryAckIsConfirmedAndCarriesTheWaitingEntry) {
  server_.Update([](KmtpServerScript& s) {
    s.queryack_body = {0xAA, 0xBB};
    s.queryack_qos = 1;
  });
  ASSERT_TRUE(Connect());
  Recorder& query = recorders_.emplace_back();
  send_query("qryInfo", "user-9", 1, nullptr, 0, &query);
  auto ack = WaitItem(Packet(KMTP_QUERYACK));
  ASSERT_TRUE(ack);
  ASSERT_TRUE(server_.WaitForCount(kmtp::kQueryCon, 1));
  uint16_t id = 0;
  // The id is taken from the QUERY frame and then compared with the confirmation, so the check
  // does not depend on which number the query was given.
  for (auto& f : server_.Frames()) {
    if (f.frame.type == kmtp::kQuery) id = f.publish->msg_id;
  }
  for (auto& f : server_.Frames()) {
    if (f.frame.type == kmtp::kQueryCon) {
      EXPECT_EQ(f.value, id);
    }
  }
  ASSERT_TRUE(ack->callback);
  // The item carries the entry that was waiting for the answer, and the entry knows the command it
  // was made for. Comparing addresses shows that the answer was matched to this query.
  EXPECT_EQ(static_cast<CKmtpSendWaitting*>(ack->callback.get())->Command(), &query);
}

TEST_F(ChannelTest, PushedPublishIsAcknowledgedOnlyWhenTheEngineAsksUnlessItIsADuplicate) {
  ASSERT_TRUE(Connect());
  // The four pushes differ in the two things that decide about an acknowledgement: 7 and 9 are QoS
  // 1 and new, 8 is marked as a duplicate, and 10 is QoS 0.
  ASSERT_TRUE(server_.PushPublish("s_msg", "peer", 7, {1, 2}, 1, false));
  ASSERT_TRUE(server_.PushPublish("s_msg", "peer", 8, {3}, 1, true));
  ASSERT_TRUE(server_.PushPublish("s_msg", "peer", 9, {4}, 1, false));
  ASSERT_TRUE(server_.PushPublish("s_msg", "peer", 10, {5}, 0, false));
  std::vector<const CDataQueueItem*> pushed;
  for (int i = 0; i < 4; ++i) {
    // The pointers stay valid while further items are added, because appending to a deque does not
    // move its elements.
    pushed.push_back(WaitItem(Packet(KMTP_PUBLISH)));
    ASSERT_TRUE(pushed.back());
  }
  // A ping round trip: everything the session would have written on arrival is out by now.
  Recorder& barrier = recorders_.emplace_back();
  send_publish("ppMsg", "peer", 1, nullptr, 0, &barrier);
  ASSERT_TRUE(WaitItem(Packet(KMTP_PUBACK)));
  EXPECT_EQ(server_.Count(kmtp::kPubAck), 0u);
  std::vector<uint16_t> wanted;
  for (const CDataQueueItem* item : pushed) {
    // A zero session means that no acknowledgement is wanted. It is zero for 8 and 10, which
    // leaves 7 and 9 to be acknowledged.
    if (item->ack_session == 0) continue;
    wanted.push_back(item->ack_message_id);
    CTransport::Default().AcknowledgePublish(item->ack_session, item->ack_message_id);
  }
  EXPECT_EQ(wanted, (std::vector<uint16_t>{7, 9}));
  // A session that is no longer current writes nothing.
  CTransport::Default().AcknowledgePublish(pushed[0]->ack_session + 1000, 11);
  ASSERT_TRUE(server_.WaitForCount(kmtp::kPubAck, 2));
  std::vector<uint16_t> acked;
  for (auto& f : server_.Frames()) {
    if (f.frame.type == kmtp::kPubAck) acked.push_back(f.value);
  }
  EXPECT_EQ(acked, (std::vector<uint16_t>{7, 9}));
  // The sink gets bodies already unscrambled.
  CKmtpReader reader(pushed[0]->packet->body.get(), pushed[0]->packet->length);
  // The topic comes after 12 bytes: 8 are skipped and 4 are read as an integer. A wrong key or
  // offset would give a different text.
  reader.Skip(8);
  reader.ReadInt(4);
  EXPECT_EQ(reader.ReadString().value_or(""), "s_msg");
}

TEST_F(ChannelTest, QosZeroPublishAndMissingChannelAreAnsweredThroughTheQueue) {
  Recorder& early = recorders_.emplace_back();
  send_publish("ppMsg", "peer", 1, nullptr, 0, &early);
  EXPECT_TRUE(early.results().empty());  // never inline
  // With no channel there is no work thread to answer, yet the result still goes through the
  // queue, so that the caller is not called back from within its own send_publish.
  ASSERT_TRUE(WaitItem([](const CDataQueueItem& i) { return i.answered; }));
  ASSERT_EQ(early.results().size(), 1u);
  EXPECT_EQ(early.results()[0].code, kCodeNoConnection);

  ASSERT_TRUE(Connect());
  Recorder& qos0 = recorders_.emplace_back();
  const uint8_t payload[] = {5};
  send_publish("ppMsg", "peer", 0, payload, 1, &qos0);
  // QoS 0 gets no acknowledgement from the server, so the answer comes from the client's own side,
  // as an item that already holds its result.
  ASSERT_TRUE(WaitItem([](const CDataQueueItem& i) { return i.answered; }));
  ASSERT_EQ(qos0.results().size(), 1u);
  EXPECT_EQ(qos0.results()[0].code, kCodeOk);
  ASSERT_TRUE(server_.WaitForCount(kmtp::kPublish, 1));
  EXPECT_TRUE(server_.Frames().back().publish->check_ok);
}

TEST_F(ChannelTest, MissingPingrespEndsTheConnectionWithPongTimeout) {
  server_.Update([](KmtpServerScript& s) { s.answer_ping = false; });
  ASSERT_TRUE(Connect());
  // The manual clock did not move during the connect, so the measured round trip is 0 and the
  // lower bound of 3000 ms applies.
  EXPECT_EQ(CurrentPongTimeoutMs(), 3000);
  // Nobody asks for a ping here: 15 s on the clock make the session send one by itself. The next
  // step of 3000 ms is the pong time-out checked above.
  Advance(15000);
  ASSERT_TRUE(server_.WaitForCount(kmtp::kPingReq, 1));
  Advance(3000);
  auto pong = WaitItem(Status(kCodePongTimeout));
  ASSERT_TRUE(pong);
  // The connect was answered long before, so the end must not be passed on as the result of a
  // connect. In the time-outs before a CONNACK this field is 1.
  EXPECT_EQ(pong->connectPending, 0);
  EXPECT_TRUE(server_.WaitForClientClose(0));
  EXPECT_TRUE(WaitLastWorkThread(kThreadLimit));
}

TEST_F(ChannelTest, ConnackRoundTripSetsThePongTimeout) {
  server_.Update([](KmtpServerScript& s) { s.connack_delay_ms = 2500; });
  Create({Entry(server_.port())});
  // The clock may move only after CONNECT is out. Moved earlier, the time would not fall within
  // the round trip that is measured.
  ASSERT_TRUE(server_.WaitForCount(kmtp::kConnect, 1));
  Advance(2500);
  ASSERT_TRUE(WaitItem(Packet(KMTP_CONNACK)));
  // Twice the round trip: 2 × 2500 = 5000 ms, between the bounds of 3000 and 10000.
  EXPECT_EQ(CurrentPongTimeoutMs(), 5000);
}

TEST_F(ChannelTest, NoConnackWithinTenSecondsFailsThePendingConnect) {
  server_.Update([](KmtpServerScript& s) { s.answer_connect = false; });
  Create({Entry(server_.port())});
  ASSERT_TRUE(server_.WaitForCount(kmtp::kConnect, 1));
  Advance(9999);
  // Two pushes read one after the other show that a pass of checks ran at 9999 ms.
  ASSERT_TRUE(server_.PushPublish("s_msg", "peer", 1, {1}, 0, false));
  ASSERT_TRUE(WaitItem(Packet(KMTP_PUBLISH)));
  ASSERT_TRUE(server_.PushPublish("s_msg", "peer", 2, {2}, 0, false));
  ASSERT_TRUE(WaitItem(Packet(KMTP_PUBLISH)));
  EXPECT_FALSE(Taken(Status(kCodeConnackTimeout)));
  // Brings the wait to exactly 10000 ms, so the limit itself already counts as expired while 9999
  // does not.
  Advance(1);
  auto timeout = WaitItem(Status(kCodeConnackTimeout));
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->connectPending, 1);
  EXPECT_EQ(timeout->rtlog.tag, "P-rtcon-E");
  EXPECT_TRUE(WaitLastWorkThread(kThreadLimit));
}

TEST_F(ChannelTest, ConnackOnASessionThatHasOneAlreadyIsDropped) {
  ASSERT_TRUE(Connect());
  // A second answer naming someone else must not reach the engine as the answer of a connect.
  ASSERT_TRUE(server_.Push(kmtp::ConnAck(0, "mallory", 1767225600000, "", kmtp::Key(kKey0))));
  ASSERT_TRUE(server_.PushPublish("s_msg", "peer", 5, {5}, 0, false));
  // Frames are handled in order: once the push is in, the second CONNACK was read and dropped.
  ASSERT_TRUE(WaitItem(Packet(KMTP_PUBLISH)));
  size_t connacks = 0;
  // Adds 1 for each CONNACK taken during the test. The one from Connect() is among them, so a
  // total of 1 means the second was not passed on.
  for (const auto& item : taken_) connacks += item.packet && item.packet->type == KMTP_CONNACK;
  EXPECT_EQ(connacks, 1u);
}

TEST_F(ChannelTest, ServerClosingMidFrameReportsTheTransportErrorAndEndsTheThread) {
  struct Case {
    bool reset;
    int32_t status;
  };
  // An orderly close and a reset are told apart: the first ends in kCodeConnectionLost, the second
  // in kCodeConnectionReset.
  for (Case c : {Case{false, kCodeConnectionLost}, Case{true, kCodeConnectionReset}}) {
    SCOPED_TRACE(c.reset);
    ASSERT_TRUE(Connect());
    kmtp::Bytes frame = kmtp::ServerPublish(1, "s_msg", "peer", 3, {1, 2, 3, 4}, 1, false, kKey0);
    // Half a frame leaves the reader waiting for the rest, so the connection ends in the middle of
    // a message and not between two.
    ASSERT_TRUE(server_.PushPrefixAndClose(frame, frame.size() / 2, c.reset));
    auto lost = WaitItem(Status(c.status));
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->connectPending, 0);
    EXPECT_TRUE(WaitLastWorkThread(kThreadLimit));
    Recorder& late = recorders_.emplace_back();
    send_publish("ppMsg", "peer", 1, nullptr, 0, &late);
    // The ended session must no longer accept commands. A publish sent now is answered as if there
    // were no channel, and does not wait for a time-out.
    ASSERT_TRUE(WaitItem([](const CDataQueueItem& i) { return i.answered; }));
    ASSERT_EQ(late.results().size(), 1u);
    EXPECT_EQ(late.results()[0].code, kCodeNoConnection);
    // The next round connects with the same token, so it has to start outside the two-second
    // window.
    Advance(3000);
  }
}

TEST_F(ChannelTest, DisconnectWaitsABoundedGraceForTheServerToClose) {
  server_.Update([](KmtpServerScript& s) { s.close_on_disconnect = false; });
  ASSERT_TRUE(Connect());
  // The result is 1 here, with an acknowledged session, and 0 in the test that destroys a channel
  // in the middle of its race.
  EXPECT_EQ(DestroyChannel(5), 1);
  ASSERT_TRUE(server_.WaitForCount(kmtp::kDisconnect, 1));
  EXPECT_EQ(server_.Frames().back().value, 5);
  // The server keeps its end open, so nothing but the expiry of the grace can close the socket.
  // Without that bound the work thread would stay for as long as the server likes.
  Advance(CKsSocket::kDisconnectGraceMs);
  EXPECT_TRUE(server_.WaitForClientClose(0));
  EXPECT_TRUE(WaitLastWorkThread(kThreadLimit));
}

TEST_F(ChannelTest, EnvironmentCodesPingDisconnectOrReportNoChannel) {
  // Sent before any channel exists, so there is no session to act on it and the status comes from
  // the call itself.
  NotifyEnvironment(102);
  auto none = WaitItem(Status(kCodeNoConnection));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->connectPending, 0);

  ASSERT_TRUE(Connect());
  NotifyEnvironment(105);
  EXPECT_TRUE(server_.WaitForCount(kmtp::kPingReq, 1));
  NotifyEnvironment(107);
  ASSERT_TRUE(server_.WaitForCount(kmtp::kDisconnect, 1));
  // The reason is 2 here, unlike a replaced channel, which sends 3, and DestroyChannel, which
  // sends the value it is given.
  EXPECT_EQ(server_.Frames().back().value, 2);
  EXPECT_TRUE(WaitLastWorkThread(kThreadLimit));
}

TEST_F(ChannelTest, SecondEnvironmentKeyScramblesTheNextConnection) {
  KmtpServer private_server{kmtp::Key(kKey1)};
  // Must come before Create, so that the CONNECT frame is already scrambled with the second key.
  SetEnvironmentKey(1);
  Create({Entry(private_server.port())});
  ASSERT_TRUE(private_server.WaitForCount(kmtp::kConnect, 1));
  auto frames = private_server.Frames();
  ASSERT_TRUE(frames[0].connect);
  // Readable only if client and server used the same key, so the protocol name serves as the proof
  // that the switch took effect.
  EXPECT_EQ(frames[0].connect->protocol, "KSCloud");
  EXPECT_TRUE(WaitItem(Packet(KMTP_CONNACK)));
  // The server is local to this test and is destroyed before TearDown runs. The channel is
  // therefore ended here, and the key is put back only when no thread can still be using it.
  DestroyChannel(0);
  EXPECT_TRUE(WaitAllWorkThreads(kThreadLimit));
  SetEnvironmentKey(0);
}

TEST_F(ChannelTest, AckTableEntryReplacedByAWrappedIdIsAnsweredWithResponseTimeout) {
  server_.Update([](KmtpServerScript& s) { s.answer_publish = false; });
  ASSERT_TRUE(Connect());
  Recorder& first = recorders_.emplace_back();
  send_publish("ppMsg", "peer", 1, nullptr, 0, &first);
  Recorder& rest = recorders_.emplace_back();
  // Ids 2..65535, then 1 again for a publish that waits.
  for (int i = 0; i < 65534; ++i) send_publish("ppMsg", "peer", 0, nullptr, 0, &rest);
  Recorder& wrapped = recorders_.emplace_back();
  send_publish("ppMsg", "peer", 1, nullptr, 0, &wrapped);
  ASSERT_TRUE(WaitItem(
      [&](const CDataQueueItem& i) {
        // The QoS 0 publishes come back as answered items and are passed over before the cast,
        // which is valid only for an item whose callback is a waiting entry.
        return !i.answered && i.callback &&
               static_cast<CKmtpSendWaitting*>(i.callback.get())->Command() == &first;
      },
      120000));  // 65535 frames: a generous guard under TSan on a busy machine
  ASSERT_EQ(first.results().size(), 1u);
  EXPECT_EQ(first.results()[0].code, kCodeResponseTimeout);
  // The first command has made way in the table for the one with the same id. The newcomer must
  // not be answered along with it.
  EXPECT_TRUE(wrapped.results().empty());
  Finish(std::chrono::minutes(2));  // the work thread may still be writing the 65535 frames
  // The session's end answers what still waited.
  ASSERT_EQ(wrapped.results().size(), 1u);
  EXPECT_EQ(wrapped.results()[0].code, kCodeResponseTimeout);
}

TEST_F(ChannelTest, LargeQueryAckStreamsInAndStillAnswersItsQuery) {
  server_.Update([](KmtpServerScript& s) {
    s.queryack_body.assign(50000, 0x5A);
    s.queryack_qos = 0;
  });
  ASSERT_TRUE(Connect());
  Recorder& query = recorders_.emplace_back();
  send_query("pullMsg", "", 1, nullptr, 0, &query);
  auto ack = WaitItem(Packet(KMTP_QUERYACK));
  ASSERT_TRUE(ack);
  // 8 bytes come before the 50000 of the answer, which makes 50008 in all and body[8] the first
  // byte of the answer.
  EXPECT_EQ(ack->packet->length, 2u + 4u + 2u + 50000u);
  EXPECT_EQ(ack->packet->body[8], 0x5A);  // unscrambled
  ASSERT_TRUE(ack->callback);
  EXPECT_EQ(static_cast<CKmtpSendWaitting*>(ack->callback.get())->Command(), &query);
  EXPECT_TRUE(log_.Contains("large_packet;;;begin"));
  EXPECT_TRUE(log_.Contains("large_packet;;;large message end"));
  EXPECT_EQ(server_.Count(kmtp::kQueryCon), 0u);  // QoS 0 asks for no confirmation
}

TEST_F(ChannelTest, PingRequestsWithinTenSecondsSendOnePingUntilThePongArrives) {
  server_.Update([](KmtpServerScript& s) {
    s.answer_ping = false;
    s.connack_delay_ms = 5001;  // a slow CONNECT: 10 s pong time-out
  });
  Create({Entry(server_.port())});
  ASSERT_TRUE(server_.WaitForCount(kmtp::kConnect, 1));
  Advance(5001);
  ASSERT_TRUE(WaitItem(Packet(KMTP_CONNACK)));
  // Twice 5001 would be 10002, so the upper bound of 10000 ms applies. The test needs this long
  // limit to make a second request while the first ping is still waiting.
  EXPECT_EQ(CurrentPongTimeoutMs(), 10000);
  NotifyEnvironment(105);
  ASSERT_TRUE(server_.WaitForCount(kmtp::kPingReq, 1));
  // Half the pong time-out: the first ping is still unanswered but not yet given up, so the second
  // request must not send another.
  Advance(5000);
  NotifyEnvironment(105);
  // Requests run in order on the work thread: once the publish is acknowledged, the second ping
  // request has been handled.
  Recorder& barrier = recorders_.emplace_back();
  send_publish("ppMsg", "peer", 1, nullptr, 0, &barrier);
  ASSERT_TRUE(WaitItem(Packet(KMTP_PUBACK)));
  EXPECT_EQ(server_.Count(kmtp::kPingReq), 1u);
  // The script does not answer pings, so the pong is pushed by hand. The clock stays where it is,
  // which shows that the pong, and not the passing of time, allows the next ping.
  ASSERT_TRUE(server_.Push(kmtp::PingResp()));
  ASSERT_TRUE(WaitItem(Packet(KMTP_PINGRESP)));
  NotifyEnvironment(105);
  EXPECT_TRUE(server_.WaitForCount(kmtp::kPingReq, 2));
  EXPECT_FALSE(Taken(Status(kCodePongTimeout)));
}

TEST_F(ChannelTest, EmptyServerListAnswersThePendingConnectAtOnce) {
  Create({});
  // There is no address to attempt and so no attempt that could fail, but the connect callback is
  // still owed an answer.
  auto failed = WaitItem(Status(kCodeAllServersFailed));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->connectPending, 1);
  EXPECT_TRUE(WaitLastWorkThread(kThreadLimit));
}

}  // namespace

// A channel without a work thread: the test runs its session's passes on its own thread, so that
// what the server does between two passes is certain.
class ChannelTestPeer {
 public:
  // The caller owns the channel and must give it to End. The server list is empty because the
  // tests open their sessions themselves.
  static CChannel* Make(CTransport* transport, ICallback* connect_callback) {
    return new CChannel(transport, "Velmora", "device-1", "app-key", "tok", {}, connect_callback, 0,
                        0, "");
  }
  static void End(CChannel* channel) { delete channel; }
};

namespace {

class SessionEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    SetScrambleKeys(kKey0, kKey1);
    SelectScrambleKey(false);
  }

  void TearDown() override { End(); }

  // A new channel and session, connecting to the server.
  bool Start() {
    // Call End() before a second Start(), because the old channel pointer is simply overwritten
    // here.
    channel_ = ChannelTestPeer::Make(&transport_, &connect_);
    session_ =
        std::make_unique<CKsSocket>(&handler_, channel_, "127.0.0.1", server_.port(),
                                    CChannel::kConnectTimeoutMs, transport_.BeginConnectRace());
    if (!session_->Connect(false)) return false;
    // The handler keeps only a pointer; session_ stays the owner. It is added once the connect is
    // under way, so a failed Start leaves nothing for the handler to poll.
    handler_.Add(session_.get());
    return true;
  }

  void End() {
    // The sessions were given a pointer to the channel, so they go first. Setting channel_ to null
    // allows End to be called again, as it is before each case and once more in TearDown.
    next_.reset();
    session_.reset();
    if (channel_ != nullptr) ChannelTestPeer::End(channel_);
    channel_ = nullptr;
    while (queue_.Take()) {
    }
  }

  // Runs passes of the handler (each polling up to 10 ms) until `done`, within a real-time guard.
  bool PassUntil(const std::function<bool()>& done, int real_ms = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    // The condition is tested before the deadline, so a result reached in the last pass still
    // counts, and no pass is run when it already holds.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      handler_.Run(0, 10000);
    }
    return true;
  }

  bool Acknowledged() {
    return PassUntil([&] { return session_->SessionStateNow() == CKsSocket::kAcknowledged; });
  }

  // Waits until the session's descriptor has something to read (the server's close).
  bool Readable() {
    // poll reports the server's close as readable without consuming it, so the handler's next pass
    // is sure to find it.
    pollfd p{session_->GetSocket(), POLLIN, 0};
    return poll(&p, 1, 30000) == 1;
  }

  // The status items the session queued, in order.
  std::vector<CDataQueueItem> Statuses() {
    std::vector<CDataQueueItem> statuses;
    while (auto item = queue_.Take()) {
      // Emptying the queue also counts the server's DISCONNECT frames. The count goes on from call
      // to call, so a test that uses it must set it back to 0 itself.
      if (item->packet && item->packet->type == KMTP_DISCONNECT) ++disconnect_frames_;
      if (!item->packet && item->status != 0) statuses.push_back(std::move(*item));
    }
    return statuses;
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  // Declared before the transport, which holds its address. In the same way the handler comes
  // before the sessions, so that they are destroyed while it still exists.
  CDataQueue queue_;
  CTransport transport_{&queue_};
  Recorder connect_;
  CChannel* channel_ = nullptr;
  SocketHandler handler_;
  KmtpServer server_{kmtp::Key(kKey0)};
  std::unique_ptr<CKsSocket> session_;
  std::unique_ptr<CKsSocket> next_;  // a connection that replaces session_
  int disconnect_frames_ = 0;
};

TEST_F(SessionEnd, EachWayAConnectionEndsQueuesExactlyOneStatus) {
  struct Case {
    const char* name;
    bool answer_connect;
    bool answer_ping;
    // Ends the connection; true when the session marked itself closed and now waits for the
    // server's close.
    std::function<bool()> end;
    int32_t status;  // 0: none, the server's DISCONNECT frame says why
    int connect_pending;
  };
  const Case cases[] = {
      {"connect time-out", false, true,
       [this] {
         if (!server_.WaitForCount(kmtp::kConnect, 1, 30000)) return false;
         // The check is called directly, with the clock moved by exactly the limit, so the
         // time-out is noticed at this point and not in some later pass.
         clock_.advance(std::chrono::milliseconds(CKsSocket::kConnackTimeoutMs));
         session_->CheckConnect();
         return true;
       },
       kCodeConnackTimeout, 1},
      {"pong time-out", true, false,
       [this] {
         if (!Acknowledged()) return false;
         session_->SendPing();
         if (!server_.WaitForCount(kmtp::kPingReq, 1, 30000)) return false;
         clock_.advance(std::chrono::milliseconds(session_->PongTimeoutMs()));
         session_->CheckPong();
         return true;
       },
       kCodePongTimeout, 0},
      {"network lost", true, true,
       [this] {
         if (!Acknowledged()) return false;
         session_->EnvChanged(101);  // a disconnect that cannot send DISCONNECT
         return true;
       },
       kCodeNoConnection, 0},
      {"server close", true, true,
       [this] {
         if (!Acknowledged()) return false;
         server_.CloseAll();
         // False because the server closes first: the session has not marked itself closed, so
         // there is no shutdown of its own to wait for.
         return false;
       },
       kCodeConnectionLost, 0},
      {"kick", true, true,
       [this] {
         if (!Acknowledged()) return false;
         // The frame is sent before the close, so the session learns the reason first. The close
         // that follows must then add no status of its own.
         if (!server_.PushDisconnect(1, "kicked")) return false;
         server_.CloseAll();
         return false;
       },
       0, 0},
      {"own disconnect", true, true,
       [this] {
         if (!Acknowledged()) return false;
         session_->SendDisconnect(0);  // the server closes on DISCONNECT
         return false;
       },
       kCodeConnectionLost, 0},
  };
  // Index of the current connection at the server, one per case, used to wait for the right one to
  // close.
  int connection = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    End();
    disconnect_frames_ = 0;
    server_.Update([&](KmtpServerScript& s) {
      s.answer_connect = c.answer_connect;
      s.answer_ping = c.answer_ping;
    });
    ASSERT_TRUE(Start());
    // The session must have left its first idle state before the case ends it, or a later idle
    // state could not be told from never having started.
    ASSERT_TRUE(PassUntil([&] { return session_->SessionStateNow() != CKsSocket::kIdle; }));
    if (c.end()) {
      // The first pass shuts the write side; the server sees it and closes its end, which the
      // next pass reads before it closes the session.
      handler_.Run(0, 0);
      ASSERT_TRUE(server_.WaitForClientClose(connection, 30000));
      ASSERT_TRUE(Readable());
    }
    // A negative descriptor means the session has closed its socket. The statuses are collected
    // after that, so a second one queued during the close would be seen.
    ASSERT_TRUE(PassUntil([&] { return session_->GetSocket() < 0; }));
    const std::vector<CDataQueueItem> statuses = Statuses();
    std::vector<int32_t> codes;
    for (const CDataQueueItem& item : statuses) codes.push_back(item.status);
    if (c.status == 0) {
      EXPECT_EQ(codes, std::vector<int32_t>{});
      EXPECT_EQ(disconnect_frames_, 1);
    } else {
      // Comparing the whole list checks code and number together: a missing status fails as well
      // as a repeated one.
      EXPECT_EQ(codes, std::vector<int32_t>{c.status});
      if (!statuses.empty()) {
        EXPECT_EQ(statuses[0].connectPending, c.connect_pending);
      }
    }
    ++connection;
  }
}

// A new connect replaces a session that has not finished ending yet (its thread was slow to run
// what the disconnect handed it): whatever that session does on its way out must not reach the
// engine as the state of the new connection.
TEST_F(SessionEnd, SessionReplacedByANewConnectionQueuesNoStatusOfItsEnd) {
  struct Case {
    const char* name;
    bool answer_ping;
    std::function<bool()> before;  // what happened to the session before it was replaced
    std::function<void()> end;     // how it ends once replaced
  };
  const Case cases[] = {
      {"disconnect after a kick", true,
       [this] {
         if (!server_.PushDisconnect(1, "kicked")) return false;
         // After the kick the session is idle but has not been destroyed, and this is the state in
         // which the new connection takes its place.
         return PassUntil([&] { return session_->SessionStateNow() == CKsSocket::kIdle; });
       },
       [this] { session_->SendDisconnect(0); }},
      {"pong time-out", false,
       [this] {
         session_->SendPing();
         return server_.WaitForCount(kmtp::kPingReq, 1, 30000);
       },
       [this] {
         // Both sessions share this clock, but a ping is outstanding only on the old one, so only
         // that one is over its limit.
         clock_.advance(std::chrono::milliseconds(session_->PongTimeoutMs()));
         session_->CheckPong();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    End();
    server_.Update([&](KmtpServerScript& s) { s.answer_ping = c.answer_ping; });
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Acknowledged());
    ASSERT_TRUE(c.before());
    // Also empties the queue, CONNACK included, so what is read after the end comes from the time
    // after the replacement.
    ASSERT_TRUE(Statuses().empty());
    next_ = std::make_unique<CKsSocket>(&handler_, channel_, "127.0.0.1", server_.port(),
                                        CChannel::kConnectTimeoutMs, transport_.BeginConnectRace());
    ASSERT_TRUE(next_->Connect(false));
    handler_.Add(next_.get());
    ASSERT_TRUE(PassUntil([&] { return next_->SessionStateNow() == CKsSocket::kAcknowledged; }));
    // Makes sure the new session is the current one before the old one ends. Otherwise an empty
    // queue would not show that the old session was silenced for being replaced.
    ASSERT_EQ(transport_.CurrentConnectionUid(), next_->Uid());
    c.end();
    ASSERT_TRUE(PassUntil([&] { return session_->GetSocket() < 0; }));
    std::vector<int32_t> codes;
    for (const CDataQueueItem& item : Statuses()) codes.push_back(item.status);
    EXPECT_EQ(codes, std::vector<int32_t>{});
    EXPECT_EQ(next_->SessionStateNow(), CKsSocket::kAcknowledged);
  }
}

TEST(TcpSocketClose, MarkedSocketWithQueuedBytesGetsFiveSecondsToSendThem) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  testkit::LoopbackServer server;
  SocketHandler handler;
  TcpSocket socket(&handler, "127.0.0.1", server.port(), 4000);
  ASSERT_TRUE(socket.Connect(false));
  handler.Add(&socket);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!socket.Connected() && std::chrono::steady_clock::now() < deadline) handler.Run(0, 20000);
  ASSERT_TRUE(socket.Connected());
  // Held until the end of the test, because letting go of the peer would end the connection for a
  // different reason than the grace running out.
  auto peer = server.Accept();
  ASSERT_NE(peer, nullptr);
  peer->SetReceiveBuffer(4096);
  // The peer never reads, so the kernel buffers fill and the rest waits in the send queue.
  std::vector<uint8_t> chunk(65536, 0x11);
  // Stops as soon as something stays in the send queue. The cap of 200 chunks, about 13 MB, keeps
  // a system with very large buffers from looping on; the check below then fails.
  for (int i = 0; i < 200 && socket.QueuedBytes() == 0; ++i) {
    ASSERT_EQ(socket.Send(chunk.data(), chunk.size()), 0);
  }
  ASSERT_GT(socket.QueuedBytes(), 0u);
  socket.SetCloseAndDelete();
  // The clock stands still from the mark to the end of these two passes, so the grace starts at
  // the same instant whichever of them starts it.
  handler.Run(0, 0);
  handler.Run(0, 0);
  clock.advance(std::chrono::milliseconds(SocketHandler::kCloseGraceMs - 1));
  handler.Run(0, 0);
  EXPECT_GE(socket.GetSocket(), 0);  // still trying to send
  // Completes the grace to exactly kCloseGraceMs, at which the socket is closed with its bytes
  // still unsent.
  clock.advance(std::chrono::milliseconds(1));
  handler.Run(0, 0);
  EXPECT_LT(socket.GetSocket(), 0);
  // The handler has let go of the socket, which lives on the test's stack and so can still be
  // asked for its descriptor.
  EXPECT_FALSE(handler.Valid(&socket));
}

TEST(KsSocket, MessageIdsRunFromOneTo65535AndSkipZero) {
  // Adding 1 to 65535 in 16 bits gives 0, which is not used as an id, so the sequence goes on with
  // 1.
  const std::pair<uint16_t, uint16_t> cases[] = {{0, 1}, {1, 2}, {65534, 65535}, {65535, 1}};
  for (auto [counter, next] : cases) EXPECT_EQ(NextKmtpMessageId(counter), next) << counter;
}

TEST(KsSocket, PongTimeoutFollowsTheConnectRoundTrip) {
  // The time-out is twice the round trip, held between 3000 and 10000 ms. 1400 gives 2800 and is
  // raised to 3000, 1501 gives 3002, and 5001 gives 10002 and is cut to 10000.
  const std::pair<int64_t, int64_t> cases[] = {{0, 3000},    {1400, 3000},  {1500, 3000},
                                               {1501, 3002}, {5000, 10000}, {5001, 10000}};
  for (auto [rtt, timeout] : cases) EXPECT_EQ(PongTimeoutForRoundTrip(rtt), timeout) << rtt;
}

}  // namespace
}  // namespace KeshCloud
