// Server history, the device description, the VoIP token and channel keys between members on
// the routing server (each member's client on an engine of its own), and the usage records a
// client writes to its record file and posts to a loopback statistics server.
#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/members_test_util.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/utilities.h"
#include "messaging/model/text_message.h"
#include "testkit/http/http_peer.h"

namespace {

using client_test::Await;
using client_test::Member;
using client_test::SendOutcome;
namespace codes = KeshCloud;

// Runs the client's history, device and VoIP calls against a routing server in the test process,
// and its usage records against a record file and a loopback HTTP peer. RemoteHistoryTest signs in
// members, fills a conversation with numbered texts and turns callback answers into plain values,
// so a test can compare pages and codes directly. Its server history flag must be set per user
// before a server read or clean-up is expected to pass. UsageRecordsTest instead builds a client
// around a report the test owns and checks what is pending, sent and kept.
struct Page {
  bool ok = false;
  int code = 0;
  std::vector<std::shared_ptr<KSMessage>> messages;
  int remain = -1;
};

// The result of a call without messages. On success code stays 0; text is filled by ChannelKey
// with the key and is otherwise left empty.
struct Outcome {
  bool ok = false;
  int code = 0;
  std::string text;
};

// A message that is not a text, or has no content, yields "?" instead of being skipped, so the
// result has one entry per message and a mismatch shows at its position.
std::vector<std::string> Texts(const std::vector<std::shared_ptr<KSMessage>>& messages) {
  std::vector<std::string> texts;
  for (const auto& m : messages) {
    auto* text = dynamic_cast<KSTextMessage*>(m->content.get());
    texts.push_back(text && text->content ? *text->content : "?");
  }
  return texts;
}

// "m<from>" … "m<to>", stepping by one towards `to`.
std::vector<std::string> Names(int from, int to) {
  std::vector<std::string> names;
  // The loop has no condition of its own because the end is included: Names(29, 20) gives ten
  // names, m29 down to m20, and Names(5, 5) gives just m5.
  for (int i = from;; i += from <= to ? 1 : -1) {
    names.push_back("m" + std::to_string(i));
    if (i == to) return names;
  }
}

class RemoteHistoryTest : public client_test::MembersTest {
 protected:
  static constexpr int kSent = 30;

  // Changes one flag in a copy of the user's navigation data and writes the copy back, so the
  // other settings survive. A user without data starts from the defaults.
  void SetServerHistory(const std::string& user, bool enabled) {
    Member& member = Client(user);
    KSNaviData data = member.navigation->naviData().value_or(KSNaviData{});
    data.isHistoryMessageStoreEnabled = enabled;
    member.navigation->setNaviData(data);
  }

  // Alice sends bob `kSent` texts m0 … m29, one after the other; their server times, in order.
  std::vector<int64_t> AliceSendsBob() {
    KSIMClient& alice = SignIn("alice");
    SignIn("bob");
    for (int i = 0; i < kSent; ++i) {
      SendOutcome sent = Sends(alice, "bob", KSTextMessage::messageWithContent("m" + std::to_string(i)));
      EXPECT_TRUE(sent.ok) << sent.code;
    }
    // Sending is confirmed to alice separately from delivery to bob, so the inbox must reach 30
    // before its times are collected.
    EXPECT_TRUE(InboxOf("bob").WaitCount(kSent));
    std::vector<int64_t> times;
    // Index and text number agree: times[9] is the server time of m9. The tests use this to choose
    // their time limits.
    for (const auto& got : InboxOf("bob").got()) times.push_back(got.message->sentTime);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // The server's clean-up knows its now to the second: the messages are seconds old by then.
    clock_.advance(std::chrono::seconds(5));
    return times;
  }

  // Makes an asynchronous read look synchronous. Both callbacks share one promise through a
  // shared_ptr, as a promise cannot be copied, and whichever callback runs fills the Page: success
  // with code 0, failure with remain -1.
  Page Read(KSIMClient& client, const std::string& target, const KSRemoteHistoryMsgOption& option) {
    auto done = std::make_shared<std::promise<Page>>();
    auto future = done->get_future();
    client.getRemoteHistoryMessages(
        1, target, option,
        [done](std::vector<std::shared_ptr<KSMessage>> list, int remain) {
          done->set_value({true, 0, std::move(list), remain});
        },
        [done](int code) { done->set_value({false, code, {}, -1}); });
    EXPECT_TRUE(Await(future));
    return future.get();
  }

  // The call receives a success and an error callback and must pass both on to the client; the
  // answer comes back as an Outcome.
  template <class Call>
  static Outcome Ack(Call call) {
    return client_test::Acked<Outcome>(call);
  }

  // Same pattern as Read, for a channel key. The channel extra is left out, so the client sends an
  // empty one.
  Outcome ChannelKey(KSIMClient& client, int64_t mediaType, const std::string& channel) {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    client.getVoIPMediaChannelInfo(
        mediaType, channel, std::nullopt,
        [done](const std::string& key) { done->set_value({true, 0, key}); },
        [done](int code) { done->set_value({false, code, {}}); });
    EXPECT_TRUE(Await(future));
    return future.get();
  }
};

// Walks one conversation through loss and recovery: 30 messages stored, none after the local
// clear, 30 again after three server pages. The later reads then check the filter for stored
// messages and the forward order.
TEST_F(RemoteHistoryTest, AFreshStoreReadsTheServersHistoryInPagesAndKeepsWhatItRead) {
  const std::vector<int64_t> times = AliceSendsBob();
  KSIMClient& bob = *Client("bob").client;
  ASSERT_EQ(bob.getMessageCount(1, "alice"), kSent);

  // Bob's store loses the conversation (time 0: every message), as on a fresh device.
  Outcome cleared = Ack([&](auto ok, auto fail) {
    bob.clearHistoryMessages(1, "alice", 0, false, ok, fail);
  });
  ASSERT_TRUE(cleared.ok) << cleared.code;
  ASSERT_EQ(bob.getMessageCount(1, "alice"), 0);

  // Switched on only now, which also shows that the local clear above did not depend on it.
  SetServerHistory("bob", true);
  // Three pages of ten, newest first, each from the oldest time of the page before.
  struct Step {
    std::vector<std::string> texts;
    int remain;
  } steps[] = {{Names(29, 20), 1}, {Names(19, 10), 1}, {Names(9, 0), 0}};
  // A time of 0 sets no limit, so the first page starts at the newest message, m29.
  int64_t cursor = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.texts.front());
    auto done = std::make_shared<std::promise<Page>>();
    auto future = done->get_future();
    bob.getRemoteHistoryMessages(
        1, "alice", cursor, 10,
        [done](std::vector<std::shared_ptr<KSMessage>> list, int remain) {
          done->set_value({true, 0, std::move(list), remain});
        },
        [done](int code) { done->set_value({false, code, {}, -1}); });
    ASSERT_TRUE(Await(future));
    Page page = future.get();
    ASSERT_TRUE(page.ok) << page.code;
    EXPECT_EQ(Texts(page.messages), step.texts);
    EXPECT_EQ(page.remain, step.remain);
    // For a received message in a one-to-one conversation, target and sender are both alice. A
    // positive id shows that the message was given a place in bob's store.
    for (const auto& m : page.messages) {
      EXPECT_EQ(m->senderUserId, "alice");
      EXPECT_EQ(m->targetId, "alice");
      EXPECT_GT(m->messageId, 0);
    }
    // Pages run newest first, so the last message is the oldest. After page one the cursor is the
    // time of m20, and page two starts at m19 because the limit itself is excluded.
    cursor = page.messages.back()->sentTime;
  }
  EXPECT_EQ(bob.getMessageCount(1, "alice"), kSent);

  // Read again, the stored messages are left out unless asked for.
  KSRemoteHistoryMsgOption again;
  // The three pages have put all 30 messages back in the store, so nothing is left that the filter
  // would let through.
  Page without = Read(bob, "alice", again);
  ASSERT_TRUE(without.ok) << without.code;
  EXPECT_TRUE(without.messages.empty()) << Texts(without.messages).size();
  again.count = 5;
  again.includeLocalExistMessage = true;
  Page with = Read(bob, "alice", again);
  ASSERT_TRUE(with.ok) << with.code;
  // Five of the 30 messages fit, m29 to m25, and remain is 1 because older ones follow.
  EXPECT_EQ(Texts(with.messages), Names(29, 25));
  EXPECT_EQ(with.remain, 1);

  // Order 1: newer than the time, oldest first.
  KSRemoteHistoryMsgOption newer;
  // The limit is excluded in this direction too: from the time of m9, the five messages are m10 to
  // m14.
  newer.recordTime = times[9];
  newer.count = 5;
  newer.order = 1;
  newer.includeLocalExistMessage = true;
  Page forward = Read(bob, "alice", newer);
  ASSERT_TRUE(forward.ok) << forward.code;
  EXPECT_EQ(Texts(forward.messages), Names(10, 14));
  EXPECT_EQ(bob.getMessageCount(1, "alice"), kSent);
}

// Clears in stages: the server alone up to a time, the store alone up to the same time, a refused
// clear of both, and then a clear of everything. Server and store are counted separately, so a
// clear that reaches the wrong side shows up.
TEST_F(RemoteHistoryTest, ClearingTheServersHistoryEmptiesLaterReadsAndTheStoreWithIt) {
  const std::vector<int64_t> times = AliceSendsBob();
  KSIMClient& bob = *Client("bob").client;
  SetServerHistory("bob", true);

  // Up to a time: the messages sent at or before it go, on the server and in the store.
  Outcome partly = Ack([&](auto ok, auto fail) {
    // The limit is included here, unlike in the reads: m0 to m14 go, which is 15 messages, and m15
    // to m29 stay.
    bob.clearRemoteHistoryMessages(1, "alice", times[14], ok, fail);
  });
  ASSERT_TRUE(partly.ok) << partly.code;
  EXPECT_EQ(server_.HistoryOf("bob", 1, "alice"), 15u);
  // Still all 30, because the server's clean-up alone does not touch bob's store.
  EXPECT_EQ(bob.getMessageCount(1, "alice"), kSent);
  Outcome locally = Ack([&](auto ok, auto fail) {
    bob.clearHistoryMessages(1, "alice", times[14], false, ok, fail);
  });
  ASSERT_TRUE(locally.ok) << locally.code;
  EXPECT_EQ(bob.getMessageCount(1, "alice"), 15);

  // A server that refuses leaves the store as it was.
  server_.SetPullFailure("cleanPMsg", 405, false);
  // Asks for both sides, so the local delete waits for the server's success. With 405 it does not
  // run, and both counts stay at 15.
  Outcome refused = Ack([&](auto ok, auto fail) {
    bob.clearHistoryMessages(1, "alice", 0, true, ok, fail);
  });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code, 405);
  EXPECT_EQ(bob.getMessageCount(1, "alice"), 15);
  EXPECT_EQ(server_.HistoryOf("bob", 1, "alice"), 15u);
  server_.SetPullFailure("cleanPMsg", 0, false);

  // Everything (time 0), on the server and then locally.
  Outcome all = Ack([&](auto ok, auto fail) {
    bob.clearHistoryMessages(1, "alice", 0, true, ok, fail);
  });
  ASSERT_TRUE(all.ok) << all.code;
  EXPECT_EQ(server_.HistoryOf("bob", 1, "alice"), 0u);
  EXPECT_EQ(bob.getMessageCount(1, "alice"), 0);
  // The server keeps a history per member, so bob's clean-up leaves alice's 30 messages in place.
  EXPECT_EQ(server_.HistoryOf("alice", 1, "bob"), static_cast<size_t>(kSent));

  KSRemoteHistoryMsgOption option;
  option.includeLocalExistMessage = true;
  // Stored messages are asked for as well, so an empty page cannot be the filter's doing.
  Page later = Read(bob, "alice", option);
  ASSERT_TRUE(later.ok) << later.code;
  EXPECT_TRUE(later.messages.empty());
  EXPECT_EQ(later.remain, 0);
  // Alice still reads hers.
  SetServerHistory("alice", true);
  Page hers = Read(*Client("alice").client, "bob", option);
  ASSERT_TRUE(hers.ok) << hers.code;
  // The option leaves count at its default, which gives 20 of her 30 messages, with remain at 1
  // for the other ten.
  EXPECT_EQ(hers.messages.size(), 20u);
  EXPECT_EQ(hers.remain, 1);
}

// Each table row makes one call that must be refused, with the navigation flag set for that row.
// Success blocks are null, as none of them is expected to run.
TEST_F(RemoteHistoryTest, BadArgumentsAndRefusalsAnswerWithTheirCodes) {
  KSIMClient& bob = SignIn("bob");
  // The client's own check rejects only empty targets and bad types, so this one passes it and is
  // refused further down, by the engine.
  const std::string long_target(65, 't');
  struct Case {
    const char* name;
    bool history;  // server history on in the navigation data
    std::function<void(KSIMClient&, KSErrorBlock)> call;
    int code;
  } cases[] = {
      {"read type 13", true,
       [](KSIMClient& c, KSErrorBlock e) { c.getRemoteHistoryMessages(13, "alice", 0, 5, nullptr, e); },
       codes::kCodeInvalidArgument},
      {"read type 0", true,
       [](KSIMClient& c, KSErrorBlock e) { c.getRemoteHistoryMessages(0, "alice", 0, 5, nullptr, e); },
       codes::kCodeInvalidArgument},
      {"read empty target", true,
       [](KSIMClient& c, KSErrorBlock e) { c.getRemoteHistoryMessages(1, "", 0, 5, nullptr, e); },
       codes::kCodeInvalidArgument},
      {"read 65-byte target", true,
       [&](KSIMClient& c, KSErrorBlock e) {
         c.getRemoteHistoryMessages(1, long_target, 0, 5, nullptr, e);
       },
       codes::kCodeInvalidArgument},
      {"read, history off", false,
       [](KSIMClient& c, KSErrorBlock e) { c.getRemoteHistoryMessages(1, "alice", 0, 5, nullptr, e); },
       codes::kCodeHistoryRefused},
      {"server clear type 13", true,
       [](KSIMClient& c, KSErrorBlock e) { c.clearRemoteHistoryMessages(13, "alice", 0, nullptr, e); },
       codes::kCodeInvalidArgument},
      {"server clear, history off", false,
       [](KSIMClient& c, KSErrorBlock e) { c.clearRemoteHistoryMessages(1, "alice", 0, nullptr, e); },
       codes::kCodeHistoryRefused},
      {"server clear 65-byte target", true,
       [&](KSIMClient& c, KSErrorBlock e) {
         c.clearRemoteHistoryMessages(1, long_target, 0, nullptr, e);
       },
       codes::kCodeInvalidArgument},
      {"local clear empty target", false,
       [](KSIMClient& c, KSErrorBlock e) { c.clearHistoryMessages(1, "", 0, false, nullptr, e); },
       codes::kCodeInvalidArgument},
      {"local clear 65-byte target", false,
       [&](KSIMClient& c, KSErrorBlock e) {
         // The engine's local delete reports just true or false, so the same long target that is
         // an invalid argument in the server calls comes back as kCodeStoreOpenFailed here.
         c.clearHistoryMessages(1, long_target, 0, false, nullptr, e);
       },
       codes::kCodeStoreOpenFailed},
      {"local and server clear, history off", false,
       [](KSIMClient& c, KSErrorBlock e) { c.clearHistoryMessages(1, "alice", 0, true, nullptr, e); },
       codes::kCodeHistoryRefused},
      {"VoIP token, none stored", true,
       [](KSIMClient& c, KSErrorBlock e) { c.uploadVoIPDeviceToken(nullptr, e); },
       codes::kCodeInvalidArgument},
      {"VoIP channel, no id", true,
       [](KSIMClient& c, KSErrorBlock e) {
         // The absent id is passed on as a null pointer, and the refusal comes back through the
         // listener's error block.
         c.getVoIPMediaChannelInfo(1, std::nullopt, std::nullopt, nullptr, e);
       },
       codes::kCodeInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetServerHistory("bob", c.history);
    // Reset for each row, so a call that never answers leaves 0 and fails the comparison.
    // Capturing it by reference relies on the answer arriving before the call returns.
    int got = 0;
    c.call(bob, [&got](int code) { got = code; });
    // Refusals answer on the caller's thread, before the call returns.
    EXPECT_EQ(got, c.code);
  }

  EXPECT_EQ(bob.getMessageCount(1, ""), -1);
  EXPECT_EQ(bob.getMessageCount(13, "alice"), -1);
  // The client lets this target through, so the -1 comes from the engine's own count.
  EXPECT_EQ(bob.getMessageCount(1, long_target), -1);
  // Valid arguments with nothing stored give 0, not -1.
  EXPECT_EQ(bob.getMessageCount(1, "alice"), 0);

  // A server that keeps no history (status 1) is reported as history not enabled.
  SetServerHistory("bob", true);
  server_.SetPullFailure("qryPMsg", 1, false);
  Page off = Read(bob, "alice", KSRemoteHistoryMsgOption{});
  EXPECT_FALSE(off.ok);
  EXPECT_EQ(off.code, codes::kCodeHistoryRefused);
  server_.SetPullFailure("qryPMsg", 405, false);
  // Status 1 above was translated into the client's own code; other statuses, such as 405, reach
  // the caller unchanged.
  Page failed = Read(bob, "alice", KSRemoteHistoryMsgOption{});
  EXPECT_EQ(failed.code, 405);
}

TEST_F(RemoteHistoryTest, TheDeviceIsDescribedWithKeptFactsAndTheLiveNetwork) {
  Member& bob = Client("bob");
  SignIn("bob");
  // The description shows '_' where a fact has '-', so expected values need the same replacement
  // before they are compared.
  const auto underscored = [](std::string text) {
    std::replace(text.begin(), text.end(), '-', '_');
    return text;
  };
  // The connect described the device already; the facts it read stay for the process. The
  // network is whatever the reachability monitor knew at that moment.
  const std::string model = KSUtilities::currentDeviceModel();
  const std::string os = KSUtilities::currentSystemVersion();
  const std::string carrier = KSUtilities::currentCarrier();
  const std::string head = "Apple|" + underscored(model) + "|" + underscored(os) + "|";
  const std::string tail = "|" + underscored(carrier);
  const std::string at_connect = bob.engine->EngineTransport().DeviceInfoText();
  // Without this check a shorter text would make the unsigned subtraction below wrap and substr
  // throw.
  ASSERT_GE(at_connect.size(), head.size() + tail.size());
  EXPECT_EQ(at_connect.substr(0, head.size()), head);
  EXPECT_EQ(at_connect.substr(at_connect.size() - tail.size()), tail);
  EXPECT_EQ(at_connect.find('-'), std::string::npos);

  // A carrier that changes later is not read again; the network is read on every call (read
  // around the call until the monitor holds still, so a change in between cannot mislead).
  auto previous = KSUtilities::setTelephonyReader(
      [] { return KSTelephonyInfo{"999", "01", std::string("CTRadioAccessTechnologyLTE")}; });
  std::string network, now;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Read before and after setDeviceInfo: equal values mean the description was built from this
    // network. After five unsettled attempts the last reading is used.
    network = KSUtilities::currentNetWork().value_or("");
    bob.client->setDeviceInfo();
    now = bob.engine->EngineTransport().DeviceInfoText();
    if (KSUtilities::currentNetWork().value_or("") == network) break;
  }
  // The reader is shared by the whole process, so the previous one is put back before the
  // expectations.
  KSUtilities::setTelephonyReader(std::move(previous));
  // Head and tail come from the facts read before the reader was swapped, so a match proves that
  // the carrier was not read again.
  EXPECT_EQ(now, head + underscored(network) + tail);
  // 99901 is the replaced reader's 999 and 01 joined together.
  EXPECT_EQ(now.find("99901"), std::string::npos);
}

TEST_F(RemoteHistoryTest, TheVoIPTokenIsUploadedAtConnectAndChannelKeysAreShared) {
  Member& bob = Client("bob");
  // Set before signing in, because connecting uploads the token that is stored at that moment.
  bob.client->setVoIPDeviceToken("b0b5f00d");
  SignIn("bob");
  EXPECT_TRUE(testkit::PollUntil([&] { return server_.VoipTokenOf("bob") == "b0b5f00d"; }));

  // Differs from the token sent at connect in its last digit, so the server's final value shows
  // that the explicit upload arrived.
  bob.client->setVoIPDeviceToken("b0b5f00e");
  struct Case {
    uint16_t status;
    bool ok;
    int code;
  } cases[] = {
      {0, true, 0},
      {24002, true, 0},  // already registered: taken as success
      {405, false, 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Status 0 lets the upload through; the other two make the server answer with that status.
    server_.SetPullFailure("upVoipT", c.status, false);
    Outcome up = Ack([&](auto ok, auto fail) { bob.client->uploadVoIPDeviceToken(ok, fail); });
    EXPECT_EQ(up.ok, c.ok);
    EXPECT_EQ(up.code, c.code);
  }
  EXPECT_EQ(server_.VoipTokenOf("bob"), "b0b5f00e");

  KSIMClient& alice = SignIn("alice");
  // Two members asking for the same channel and media type must get the same key, or they could
  // not share the call. Media type 2 on the same channel gets a key of its own.
  Outcome bobs = ChannelKey(*bob.client, 1, "call-7");
  Outcome alices = ChannelKey(alice, 1, "call-7");
  Outcome video = ChannelKey(alice, 2, "call-7");
  ASSERT_TRUE(bobs.ok && alices.ok && video.ok) << bobs.code << alices.code << video.code;
  EXPECT_FALSE(bobs.text.empty());
  EXPECT_EQ(bobs.text, alices.text);
  EXPECT_NE(video.text, alices.text);
}

// Usage records on a client of the fake engine with a record file of its own.
class UsageRecordsTest : public client_test::ClientTest {
 protected:
  // The client gets only a pointer to the report, so the report must outlive it. The tests declare
  // the report first, and it is therefore destroyed last.
  std::unique_ptr<KSIMClient> StartedWith(KSUsageReport& report) {
    KSIMClientOptions options;
    options.engine = engine_;
    options.navigation = navigation_;
    options.defaults = &defaults_;
    options.extensions = &extensions_;
    options.monitorReachability = false;
    options.usageReport = &report;
    auto client = std::make_unique<KSIMClient>(options);
    client->initWithAppKey("usage-key");
    return client;
  }

  // Returns the upload's verdict: true if the server took the records, false if it refused them or
  // nothing could be sent.
  static bool Uploaded(KSUsageReport& report) {
    std::promise<bool> done;
    auto future = done.get_future();
    report.upload([&](bool accepted) { done.set_value(accepted); });
    EXPECT_EQ(future.wait_for(client_test::kRealWait), std::future_status::ready);
    return future.get();
  }

  // A record without a kind shows up as an empty string, so the list keeps its length.
  static std::vector<std::string> Kinds(const std::vector<base::Json>& records) {
    std::vector<std::string> kinds;
    for (const auto& r : records) kinds.push_back(r.value("kind", ""));
    return kinds;
  }
};

TEST_F(UsageRecordsTest, RecordsAreWrittenToTheFileAndLeaveItOnceTheServerTookThem) {
  testkit::HttpPeer stats;
  // The replies are used in order: the first request gets 503, the second is accepted.
  stats.script("POST", "/active.json",
               {testkit::PeerReply::text("busy", 503), testkit::PeerReply::json({{"code", 0}})});
  // A batch size of 100 keeps the six records below from going out by themselves.
  KSUsageReport report({home_.path() / "usage", 100, std::nullopt});
  auto client = StartedWith(report);
  client->setDeviceToken("feedc0de");

  // The four calls cover the event with and without a sum and with and without a segmentation;
  // segmentation comes before the count in the argument list.
  client->recordEvent("open", 1);
  client->recordEvent("gift", 2, 9.5);
  client->recordEvent("swipe", {{"side", "left"}}, 3);
  client->recordEvent("match", {{"from", "likes"}}, 1, 0.25);
  client->recordLocation(52.52, 13.405);
  client->recordUserDetails({{"name", "Bob"}, {"age", 31}});

  const auto records = report.pendingRecords();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(Kinds(records), (std::vector<std::string>{"event", "event", "event", "event",
                                                        "location", "userDetails"}));
  // A null sum or segmentation stands for a field the record does not have, because the lookups
  // below return null for a missing key.
  struct Expect {
    const char* key;
    int count;
    base::Json sum;
    base::Json segmentation;
  } events[] = {{"open", 1, nullptr, nullptr},
                {"gift", 2, 9.5, nullptr},
                {"swipe", 3, nullptr, {{"side", "left"}}},
                {"match", 1, 0.25, {{"from", "likes"}}}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(events[i].key);
    EXPECT_EQ(records[i]["key"], events[i].key);
    EXPECT_EQ(records[i]["count"], events[i].count);
    EXPECT_EQ(records[i].value("sum", base::Json()), events[i].sum);
    EXPECT_EQ(records[i].value("segmentation", base::Json()), events[i].segmentation);
  }
  EXPECT_EQ(records[4]["latitude"], 52.52);
  EXPECT_EQ(records[4]["longitude"], 13.405);
  EXPECT_EQ(records[5]["details"]["name"], "Bob");
  // One JSON line per record in the file.
  auto bytes = base::Container::read_file(report.recordFile());
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::count(bytes.value().begin(), bytes.value().end(), '\n'), 6);

  // Without an address nothing goes out and nothing is lost.
  EXPECT_FALSE(Uploaded(report));
  EXPECT_EQ(report.pendingRecords().size(), 6u);

  // A bare host and port: the address is made an "http://" one ending in "/active.json".
  client->setStatisticServer("127.0.0.1:" + std::to_string(stats.port()));
  // The main loop has to run its pending tasks before the new address is checked.
  base::RunLoop::main().run_pending();
  EXPECT_EQ(report.statisticsAddress(),
            "http://127.0.0.1:" + std::to_string(stats.port()) + "/active.json");
  // Setting the address sent the records; the server refused (503): they stay.
  ASSERT_TRUE(stats.wait_for_requests(1, client_test::kRealWait));
  EXPECT_EQ(report.pendingRecords().size(), 6u);
  // The next upload (once the refused one has answered) is taken and empties the file.
  EXPECT_TRUE(testkit::PollUntil([&] { return Uploaded(report); }));
  EXPECT_TRUE(report.pendingRecords().empty());
  ASSERT_EQ(stats.request_count(), 2u);
  for (const auto& request : stats.requests()) {
    base::Json body = request.json();
    EXPECT_EQ(body["appKey"], "usage-key");
    EXPECT_EQ(body["deviceToken"], "feedc0de");
    // Both requests carry all six records, since the refused one took none out of the file.
    ASSERT_EQ(body["records"].size(), 6u);
    EXPECT_EQ(body["records"][5]["details"]["age"], 31);
  }
}

TEST_F(UsageRecordsTest, NotificationsRecordOnlyTheirKsDictionary) {
  KSUsageReport report({home_.path() / "usage", 100, std::nullopt});
  auto client = StartedWith(report);
  const base::Json ks = {{"cType", "PR"}, {"fId", "alice"}, {"oName", "KS:TxtMsg"}};
  client->recordRemoteNotificationEvent({{"aps", {{"alert", "hi"}}}, {"ks", ks}});
  client->recordRemoteNotificationEvent({{"ks", "not a dictionary"}});
  client->recordRemoteNotificationEvent({{"aps", {{"alert", "no ks"}}}});
  // A payload that is not a JSON object is ignored without an error.
  client->recordRemoteNotificationEvent("text");
  client->recordLocalNotificationEvent({{"userInfo", {{"ks", ks}}}});
  client->recordLocalNotificationEvent({{"userInfo", "none"}});
  client->recordLocalNotificationEvent({{"ks", ks}});  // outside the user info
  // With both kinds in the launch options, the local notification is recorded before the remote
  // one, whatever the order given here. Together with the two accepted calls above, that makes the
  // four records expected below.
  client->recordLaunchOptionsEvent({{KSIMClient::kLaunchOptionsLocalNotificationKey,
                                     {{"userInfo", {{"ks", ks}}}}},
                                    {KSIMClient::kLaunchOptionsRemoteNotificationKey, {{"ks", ks}}}});
  // Launch options without a notification add no record.
  client->recordLaunchOptionsEvent({{"url", "velmora://chat"}});

  const auto records = report.pendingRecords();
  EXPECT_EQ(Kinds(records), (std::vector<std::string>{"remoteNotification", "localNotification",
                                                        "localNotification",
                                                        "remoteNotification"}));
  for (const auto& r : records) EXPECT_EQ(r["ks"], ks);
}

TEST_F(UsageRecordsTest, AFullBatchGoesOutByItself) {
  testkit::HttpPeer stats;
  stats.on("POST", "/active.json", testkit::PeerReply::json({{"code", 0}}));
  // A batch size of 3, so the third event triggers the upload without a call to upload.
  KSUsageReport report({home_.path() / "usage", 3, std::nullopt});
  auto client = StartedWith(report);
  const std::string address = "http://127.0.0.1:" + std::to_string(stats.port());
  // Set while nothing is pending, so no request comes from the address itself, and the count of 0
  // after two events holds.
  client->setStatisticServer(address);
  base::RunLoop::main().run_pending();
  EXPECT_EQ(report.statisticsAddress(), address + "/active.json");
  client->recordEvent("a", 1);
  client->recordEvent("b", 1);
  EXPECT_EQ(stats.request_count(), 0u);
  client->recordEvent("c", 1);
  ASSERT_TRUE(stats.wait_for_requests(1, client_test::kRealWait));
  // The peer sees the request before the client has its answer, and the records leave the file
  // only after that answer, hence the polling.
  EXPECT_TRUE(testkit::PollUntil([&] { return report.pendingRecords().empty(); }));
  EXPECT_EQ(stats.last_request()->json()["records"].size(), 3u);
}

}  // namespace
