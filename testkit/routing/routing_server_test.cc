#include "testkit/routing/routing_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "platform/base/container.h"
#include "platform/base/log.h"
#include "platform/base/test_util.h"
#include "testkit/messaging/loopback_server.h"
#include "testkit/messaging/server_codec.h"

namespace testkit {
namespace {

const kmtp::Key kKey = {0x21, 0x93, 0x4E, 0x17, 0xB8, 0x54, 0xC2, 0x0B};
constexpr size_t kBatch = 100;
// Real time an answer the server owes may take: a guard against one that never comes. Under a
// sanitizer on a machine whose cores are all busy, a pull of large messages takes seconds.
constexpr int kAnswerMs = 30000;

// A bare client on 127.0.0.1 that speaks just enough of the protocol to sign in and pull.
class PullClient {
 public:
  explicit PullClient(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      connection_ = std::make_unique<LoopbackConnection>(fd);
      connection_->SetKey(kKey);
    } else if (fd >= 0) {
      close(fd);
    }
  }

  bool connected() const { return connection_ != nullptr; }
  LoopbackConnection& connection() { return *connection_; }

  // PINGREQ; whether the PINGRESP came within `wait_ms`.
  bool Ping(int wait_ms) {
    if (!connection_->Write(kmtp::BuildFrame(kmtp::kPingReq, 0, false, {}, kKey))) return false;
    auto frame = connection_->NextFrame(wait_ms);
    return frame && frame->type == kmtp::kPingResp;
  }

  // A text message of `content` to `target`; whether its PUBACK came within `wait_ms`.
  bool Send(const std::string& target, const std::string& content, int wait_ms,
            const std::string& topic = "pMsg") {
    UpStreamMessage up;
    up.set_sessionid(1);
    up.set_classname("KS:TxtMsg");
    up.set_content(content);
    std::string payload;
    up.SerializePartialToString(&payload);
    kmtp::BodyWriter w;
    w.raw(kmtp::Bytes(8, 0)).text(topic).text(target).u16(++next_id_);
    w.raw(kmtp::Bytes(payload.begin(), payload.end()));
    if (!connection_->Write(kmtp::BuildFrame(kmtp::kPublish, 1, false, w.bytes(), kKey))) {
      return false;
    }
    auto frame = connection_->NextFrame(wait_ms);
    return frame && frame->type == kmtp::kPubAck;
  }

  // A text to `target` on `topic` with message id `msg_id`, client sequence `cuid` (0: none) and
  // the DUP flag; the uid its PUBACK names, or nothing when no PUBACK with status 0 came.
  std::optional<std::string> Publish(const std::string& topic, const std::string& target,
                                     const std::string& content, uint16_t msg_id, int64_t cuid,
                                     bool dup, int* status_out = nullptr) {
    UpStreamMessage up;
    up.set_sessionid(3);
    up.set_classname("KS:TxtMsg");
    up.set_content(content);
    if (cuid > 0) up.set_i10(cuid);
    std::string payload;
    up.SerializePartialToString(&payload);
    kmtp::BodyWriter w;
    w.raw(kmtp::Bytes(8, 0)).text(topic).text(target).u16(msg_id);
    w.raw(kmtp::Bytes(payload.begin(), payload.end()));
    if (!connection_->Write(kmtp::BuildFrame(kmtp::kPublish, 1, dup, w.bytes(), kKey))) {
      return std::nullopt;
    }
    auto frame = connection_->NextFrame(kAnswerMs);
    if (!frame || frame->type != kmtp::kPubAck) return std::nullopt;
    kmtp::BodyReader r(frame->body);
    if (r.uint(2) != msg_id) return std::nullopt;
    r.uint(4);
    const uint64_t status = r.uint(2);
    if (status_out != nullptr) *status_out = r.ok() ? static_cast<int>(status) : -1;
    r.uint(2);
    std::string uid = r.text();
    if (!r.ok() || status != 0) return std::nullopt;
    return uid;
  }

  // A query of `topic` to `target` with an empty body; the QUERYACK status, or -1.
  int Ask(const std::string& topic, const std::string& target) {
    kmtp::BodyWriter w;
    w.raw(kmtp::Bytes(8, 0)).text(topic).text(target).u16(++next_id_);
    if (!connection_->Write(kmtp::BuildFrame(kmtp::kQuery, 1, false, w.bytes(), kKey))) return -1;
    auto frame = connection_->NextFrame(kAnswerMs);
    if (!frame || frame->type != kmtp::kQueryAck) return -1;
    kmtp::BodyReader r(frame->body);
    if (r.uint(2) != next_id_) return -1;
    r.uint(4);
    const int status = static_cast<int>(r.uint(2));
    return r.ok() ? status : -1;
  }

  // True once the server has closed the connection; waits up to `wait_ms` of real time.
  bool ClosedWithin(int wait_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (!connection_->ReadSome(20)) return true;
    }
    return false;
  }

  // CONNECT with the token as password; the CONNACK status, or -1 when none came.
  int SignIn(const std::string& token) {
    kmtp::BodyWriter w;
    w.text("KMTP").u8(3).u8(0xC0).u16(300).text("device-1").text("app-key").text(token);
    if (!connection_->Write(kmtp::BuildFrame(kmtp::kConnect, 0, false, w.bytes(), kKey))) {
      return -1;
    }
    auto frame = connection_->NextFrame(kAnswerMs);
    if (!frame || frame->type != kmtp::kConnAck) return -1;
    kmtp::BodyReader r(frame->body);
    return static_cast<int>(r.uint(2));
  }

  // One "pullMsg" query from `sync_time`; false when no parsable answer came.
  bool Pull(int64_t sync_time, HistoryMessagesO* answer, int64_t sync_send = 0) {
    SyncRequestMsg request;
    request.set_synctime(sync_time);
    request.set_syncsend(sync_send);
    request.set_ispolling(0);
    std::string payload;
    request.SerializePartialToString(&payload);
    kmtp::BodyWriter w;
    w.raw(kmtp::Bytes(8, 0)).text("pullMsg").text("").u16(++next_id_);
    w.raw(kmtp::Bytes(payload.begin(), payload.end()));
    if (!connection_->Write(kmtp::BuildFrame(kmtp::kQuery, 1, false, w.bytes(), kKey))) {
      return false;
    }
    auto frame = connection_->NextFrame(kAnswerMs);
    if (!frame || frame->type != kmtp::kQueryAck) return false;
    kmtp::BodyReader r(frame->body);
    if (r.uint(2) != next_id_) return false;
    r.uint(4);
    if (r.uint(2) != 0 || !r.ok()) return false;
    const kmtp::Bytes rest = r.rest();
    return answer->ParsePartialFromArray(rest.data(), static_cast<int>(rest.size()));
  }

 private:
  std::unique_ptr<LoopbackConnection> connection_;
  uint16_t next_id_ = 0;
};

TEST(RoutingServer, PreloadedMessagesAreSyncedInOrderInBatchesOnce) {
  struct Case {
    const char* name;
    size_t count;
    std::vector<size_t> batches;  // messages per pull answer; the last one says nothing waits
  } cases[] = {
      {"nothing preloaded", 0, {0}},
      {"one message", 1, {1}},
      {"exactly one batch", kBatch, {kBatch}},
      {"two and a half batches", 250, {kBatch, kBatch, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutingServer server(kKey, {{"tok-b", "bob"}}, kBatch);
    std::vector<std::string> contents;
    for (size_t i = 0; i < c.count; ++i) {
      contents.push_back("{\"content\":\"m" + std::to_string(i) + "\"}");
    }
    server.Preload("bob", "alice", "KS:TxtMsg", contents);
    EXPECT_EQ(server.StoredFor("bob"), c.count);
    EXPECT_EQ(server.StoredFor("alice"), 0u);

    PullClient client(server.port());
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(client.SignIn("tok-b"), 0);
    int64_t sync_time = 0;
    int64_t last_time = 0;
    size_t seen = 0;
    for (size_t b = 0; b < c.batches.size(); ++b) {
      HistoryMessagesO answer;
      ASSERT_TRUE(client.Pull(sync_time, &answer));
      ASSERT_EQ(static_cast<size_t>(answer.list_size()), c.batches[b]) << "answer " << b;
      EXPECT_EQ(answer.hasmsg(), b + 1 == c.batches.size() ? 1 : 0) << "answer " << b;
      for (const DownStreamMessage& m : answer.list()) {
        EXPECT_EQ(m.msgid(), "P-" + std::to_string(seen + 1));
        EXPECT_EQ(m.fromuserid(), "alice");
        EXPECT_EQ(m.classname(), "KS:TxtMsg");
        EXPECT_EQ(m.content(), contents[seen]);
        EXPECT_GT(m.datatime(), last_time);
        last_time = m.datatime();
        ++seen;
      }
      if (answer.list_size() > 0) {
        EXPECT_EQ(answer.synctime(), last_time);
      }
      sync_time = answer.synctime();
    }
    EXPECT_EQ(seen, c.count);
    EXPECT_EQ(server.SyncAnswers(), c.batches.size());
    // Preloading routes nothing.
    EXPECT_FALSE(server.WaitForRouted(1, 0));
  }
}

TEST(RoutingServer, SecondPreloadContinuesTheListWithDistinctUidsAndLaterTimes) {
  RoutingServer server(kKey, {{"tok-b", "bob"}}, kBatch);
  server.Preload("bob", "alice", "KS:TxtMsg", {"{\"content\":\"a\"}", "{\"content\":\"b\"}"});
  server.Preload("bob", "carol", "KS:TxtMsg", {"{\"content\":\"c\"}"});
  PullClient client(server.port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.SignIn("tok-b"), 0);
  HistoryMessagesO answer;
  ASSERT_TRUE(client.Pull(0, &answer));
  ASSERT_EQ(answer.list_size(), 3);
  EXPECT_EQ(answer.list(2).msgid(), "P-3");
  EXPECT_EQ(answer.list(2).fromuserid(), "carol");
  EXPECT_GT(answer.list(2).datatime(), answer.list(1).datatime());
  // A pull from the second message's time gets only what came after it.
  HistoryMessagesO rest;
  ASSERT_TRUE(client.Pull(answer.list(1).datatime(), &rest));
  ASSERT_EQ(rest.list_size(), 1);
  EXPECT_EQ(rest.list(0).msgid(), "P-3");
}

TEST(RoutingServer, ARepeatedPublishIsAcknowledgedAsTheFirstAndRoutedOnce) {
  RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-b", "bob"}}, kBatch);
  PullClient alice(server.port());
  ASSERT_TRUE(alice.connected());
  ASSERT_EQ(alice.SignIn("tok-a"), 0);
  struct Case {
    const char* name;
    uint16_t msg_id;
    int64_t cuid;
    bool dup;
    bool routed;  // a new message for bob
  } cases[] = {
      {"a first message without a client sequence", 1, 0, false, true},
      {"its repeat with DUP set", 1, 0, true, false},
      {"the same message id without DUP: a new message", 1, 0, false, true},
      {"a first message with a client sequence", 2, 7, false, true},
      {"a resend with the same client sequence", 3, 7, false, false},
      {"a resend with DUP set", 3, 7, true, false},
      {"another client sequence", 4, 8, false, true},
  };
  std::optional<std::string> first_of_7;
  size_t routed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto uid =
        alice.Publish("ppMsgP", "bob", "{\"content\":\"hi\"}", c.msg_id, c.cuid, c.dup);
    ASSERT_TRUE(uid.has_value());
    if (c.routed) ++routed;
    EXPECT_EQ(server.StoredFor("bob"), routed);
    if (c.cuid == 7 && !first_of_7) first_of_7 = uid;
    if (c.cuid == 7) {
      EXPECT_EQ(uid, first_of_7);
    }
  }
  // The client sequence reaches the recipient, so that its store knows a message it holds.
  PullClient bob(server.port());
  ASSERT_TRUE(bob.connected());
  ASSERT_EQ(bob.SignIn("tok-b"), 0);
  HistoryMessagesO answer;
  ASSERT_TRUE(bob.Pull(0, &answer));
  ASSERT_EQ(answer.list_size(), 4);
  EXPECT_EQ(answer.list(2).i14(), 7);
  EXPECT_EQ(answer.list(2).msgid(), *first_of_7);
  EXPECT_FALSE(answer.list(0).has_i14());
}

TEST(RoutingServer, OwnSentMessagesComeBackInTheSendersSyncsOnlyWhenAsked) {
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "own messages synced" : "own messages not synced");
    RoutingServer server(kKey, {{"tok-a", "alice"}}, kBatch);
    server.SyncOwnMessages(own);
    server.SetGroup("g1", {"alice", "bob"});
    PullClient alice(server.port());
    ASSERT_TRUE(alice.connected());
    ASSERT_EQ(alice.SignIn("tok-a"), 0);
    server.Preload("alice", "carol", "KS:TxtMsg", {"{\"content\":\"to alice\"}"});
    const auto to_bob = alice.Publish("ppMsgP", "bob", "{\"content\":\"a\"}", 1, 11, false);
    const auto to_group = alice.Publish("pgMsgP", "g1", "{\"content\":\"b\"}", 2, 12, false);
    ASSERT_TRUE(to_bob && to_group);
    HistoryMessagesO answer;
    ASSERT_TRUE(alice.Pull(0, &answer));
    ASSERT_EQ(answer.list_size(), own ? 3 : 1);
    EXPECT_EQ(answer.list(0).fromuserid(), "carol");
    EXPECT_FALSE(answer.list(0).has_direction());
    if (!own) continue;
    const DownStreamMessage& private_copy = answer.list(1);
    EXPECT_EQ(private_copy.msgid(), *to_bob);
    EXPECT_EQ(private_copy.fromuserid(), "bob");  // the conversation it belongs to
    EXPECT_EQ(private_copy.type(), 1);
    EXPECT_EQ(private_copy.direction(), 1);
    EXPECT_EQ(private_copy.i14(), 11);
    const DownStreamMessage& group_copy = answer.list(2);
    EXPECT_EQ(group_copy.msgid(), *to_group);
    EXPECT_EQ(group_copy.type(), 3);
    EXPECT_EQ(group_copy.groupid(), "g1");
    EXPECT_EQ(group_copy.direction(), 1);
    // Asked from the sent side's time, only later own messages come.
    HistoryMessagesO later;
    ASSERT_TRUE(alice.Pull(answer.list(0).datatime(), &later, private_copy.datatime()));
    ASSERT_EQ(later.list_size(), 1);
    EXPECT_EQ(later.list(0).msgid(), *to_group);
  }
}

// A seeded conversation belongs to both members: each one's sync returns every message once, in
// order, its own as sent, under the same uids on both sides, and both histories hold it, also
// after a restart on the same state.
TEST(RoutingServer, SeededMessagesAreInBothMembersSyncsAndHistories) {
  base::TempDir dir;
  const std::string state = (dir.path() / "messaging.sqlite").string();
  const std::vector<std::pair<std::string, std::string>> thread = {{"alice", "{\"content\":\"a\"}"},
                                                                   {"bob", "{\"content\":\"b\"}"},
                                                                   {"bob", "{\"content\":\"c\"}"}};
  std::vector<std::string> seeded;
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "as seeded");
    RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-b", "bob"}}, kBatch);
    ASSERT_TRUE(server.KeepMessagesIn(state));
    server.SyncOwnMessages(true);
    if (!restarted) {
      for (const auto& [from, content] : thread) {
        seeded.push_back(
            server.SeedMessage(from, from == "alice" ? "bob" : "alice", "KS:TxtMsg", content));
      }
    }
    EXPECT_EQ(server.HistoryOf("alice", 1, "bob"), thread.size());
    EXPECT_EQ(server.HistoryOf("bob", 1, "alice"), thread.size());
    for (const auto& [me, token, other] :
         {std::tuple{"alice", "tok-a", "bob"}, std::tuple{"bob", "tok-b", "alice"}}) {
      SCOPED_TRACE(me);
      PullClient member(server.port());
      ASSERT_TRUE(member.connected());
      ASSERT_EQ(member.SignIn(token), 0);
      HistoryMessagesO answer;
      ASSERT_TRUE(member.Pull(0, &answer));
      ASSERT_EQ(answer.list_size(), static_cast<int>(thread.size()));
      for (int i = 0; i < answer.list_size(); ++i) {
        const DownStreamMessage& m = answer.list(i);
        const bool own = thread[i].first == me;
        EXPECT_EQ(m.msgid(), seeded[i]) << i;
        EXPECT_EQ(m.content(), thread[i].second) << i;
        EXPECT_EQ(m.fromuserid(), other) << i;  // the sender, or the conversation of an own one
        EXPECT_EQ(m.type(), 1);
        EXPECT_EQ(m.has_direction() && m.direction() == 1, own) << i;
      }
    }
  }
  std::set<std::string> distinct(seeded.begin(), seeded.end());
  EXPECT_EQ(distinct.size(), seeded.size());
}

TEST(RoutingServer, ARestartOnTheSameStateKeepsTheListsAndNeverRepeatsAUid) {
  base::TempDir dir;
  const std::string state = (dir.path() / "messaging.sqlite").string();
  std::vector<std::string> first_uids;
  {
    RoutingServer server(kKey, {{"tok-a", "alice"}}, kBatch);
    ASSERT_TRUE(server.KeepMessagesIn(state));
    server.SyncOwnMessages(true);
    server.Preload("bob", "carol", "KS:TxtMsg", {"{\"content\":\"seed\"}"});
    PullClient alice(server.port());
    ASSERT_TRUE(alice.connected());
    ASSERT_EQ(alice.SignIn("tok-a"), 0);
    for (uint16_t i = 1; i <= 2; ++i) {
      const auto uid = alice.Publish("ppMsgP", "bob", "{\"content\":\"before\"}", i, i, false);
      ASSERT_TRUE(uid);
      first_uids.push_back(*uid);
    }
    EXPECT_EQ(server.StoredFor("bob"), 3u);
  }
  RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-b", "bob"}}, kBatch);
  ASSERT_TRUE(server.KeepMessagesIn(state));
  server.SyncOwnMessages(true);
  EXPECT_EQ(server.StoredFor("bob"), 3u);
  PullClient alice(server.port());
  ASSERT_TRUE(alice.connected());
  ASSERT_EQ(alice.SignIn("tok-a"), 0);
  // A resend of a message of the earlier run gets its uid; a new one a uid of its own.
  EXPECT_EQ(alice.Publish("ppMsgP", "bob", "{\"content\":\"before\"}", 9, 2, false), first_uids[1]);
  const auto after = alice.Publish("ppMsgP", "bob", "{\"content\":\"after\"}", 10, 3, false);
  ASSERT_TRUE(after);
  EXPECT_EQ(std::count(first_uids.begin(), first_uids.end(), *after), 0);
  PullClient bob(server.port());
  ASSERT_TRUE(bob.connected());
  ASSERT_EQ(bob.SignIn("tok-b"), 0);
  HistoryMessagesO answer;
  ASSERT_TRUE(bob.Pull(0, &answer));
  ASSERT_EQ(answer.list_size(), 4);
  std::vector<std::string> uids;
  int64_t last = 0;
  for (const DownStreamMessage& m : answer.list()) {
    uids.push_back(m.msgid());
    EXPECT_GT(m.datatime(), last);
    last = m.datatime();
  }
  EXPECT_EQ(uids[1], first_uids[0]);
  EXPECT_EQ(uids[2], first_uids[1]);
  EXPECT_EQ(uids[3], *after);
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(std::unique(uids.begin(), uids.end()), uids.end());
  // The sender's own copies came through the restart too.
  HistoryMessagesO own;
  ASSERT_TRUE(alice.Pull(0, &own));
  EXPECT_EQ(own.list_size(), 3);
  // A state that cannot be opened is refused.
  RoutingServer other(kKey, {{"tok-a", "alice"}}, kBatch);
  EXPECT_FALSE(other.KeepMessagesIn((dir.path() / "missing" / "x.sqlite").string()));
}

// The frames the server sent until it answers a ping: the pushes waiting on the connection.
size_t PushesBeforePong(PullClient& client) {
  if (!client.connection().Write(kmtp::BuildFrame(kmtp::kPingReq, 0, false, {}, kKey))) return 0;
  size_t pushes = 0;
  while (auto frame = client.connection().NextFrame(kAnswerMs)) {
    if (frame->type == kmtp::kPingResp) break;
    if (frame->type == kmtp::kPublish) ++pushes;
  }
  return pushes;
}

TEST(RoutingServer, OnAFullDiskTextsAreRefusedAndWhatWasAcknowledgedOutlivesRestarts) {
  base::testing::ScopedSmallDisk disk(4 << 20);
  std::printf("the disk is made full with %s\n", disk.mechanism());
  const std::string state = (disk.path() / "messaging.sqlite").string();
  const std::map<std::string, std::string> accounts = {{"tok-a", "alice"}, {"tok-b", "bob"}};
  std::vector<std::string> acknowledged;
  {
    RoutingServer server(kKey, accounts, kBatch);
    ASSERT_TRUE(server.KeepMessagesIn(state));
    server.SyncOwnMessages(true);
    server.SetGroup("hikers", {"alice", "bob", "carol"});
    PullClient alice(server.port()), bob(server.port());
    ASSERT_EQ(alice.SignIn("tok-a"), 0);
    ASSERT_EQ(bob.SignIn("tok-b"), 0);
    uint16_t id = 0;
    for (int i = 0; i < 5; ++i) {
      ++id;
      const auto uid = alice.Publish("ppMsgP", "bob", "{\"content\":\"before\"}", id, id, false);
      ASSERT_TRUE(uid);
      acknowledged.push_back(*uid);
    }
    EXPECT_EQ(PushesBeforePong(bob), 5u);
    ASSERT_TRUE(disk.Fill());
    // Private and group texts, and a notice of the service: none is acknowledged, kept or pushed.
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(i);
      ++id;
      int status = -1;
      EXPECT_FALSE(alice.Publish(i % 2 ? "pgMsgP" : "ppMsgP", i % 2 ? "hikers" : "bob",
                                 "{\"content\":\"while full\"}", id, id, false, &status));
      EXPECT_EQ(status, RoutingServer::kNotKeptStatus);
    }
    EXPECT_EQ(server.PostMessage("bob", "velmora_notice", 6, "Velmora:pushMsg", "{}"), "");
    EXPECT_FALSE(server.Preload("carol", "alice", "KS:TxtMsg", {"{}", "{}"}));
    EXPECT_EQ(PushesBeforePong(bob), 0u);
    EXPECT_EQ(server.StoredFor("bob"), 5u);
    EXPECT_EQ(server.StoredFor("carol"), 0u);
    EXPECT_EQ(server.HistoryOf("bob", 1, "alice"), 5u);
    EXPECT_EQ(server.HistoryOf("bob", 3, "hikers"), 0u);
    HistoryMessagesO own;
    ASSERT_TRUE(alice.Pull(0, &own));
    EXPECT_EQ(own.list_size(), 5);
    // Once space returns, a resend of a refused text is routed as new.
    disk.Unfill();
    const auto resent = alice.Publish("ppMsgP", "bob", "{\"content\":\"again\"}", 100, 6, false);
    ASSERT_TRUE(resent);
    acknowledged.push_back(*resent);
    EXPECT_EQ(PushesBeforePong(bob), 1u);
    // The server stops on a full disk.
    ASSERT_TRUE(disk.Fill());
  }
  {
    // A start on the full disk is refused and changes nothing.
    RoutingServer server(kKey, accounts, kBatch);
    EXPECT_FALSE(server.KeepMessagesIn(state));
  }
  disk.Unfill();
  RoutingServer server(kKey, accounts, kBatch);
  ASSERT_TRUE(server.KeepMessagesIn(state));
  PullClient bob(server.port());
  ASSERT_EQ(bob.SignIn("tok-b"), 0);
  HistoryMessagesO answer;
  ASSERT_TRUE(bob.Pull(0, &answer));
  std::vector<std::string> kept;
  for (const DownStreamMessage& m : answer.list()) kept.push_back(m.msgid());
  EXPECT_EQ(kept, acknowledged);
}

// Real-time safety net for what must happen promptly on a loaded machine, well below the five
// seconds one write to a non-reading member used to hold up the whole server.
constexpr int kPromptMs = 4000;
constexpr int kGuardMs = 30000;

TEST(RoutingServer, AMemberThatNeverReadsIsClosedAndOthersAreAnsweredPromptly) {
  RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-b", "bob"}}, kBatch);
  server.SetLimits({.max_pending = 256 * 1024});
  PullClient alice(server.port());
  ASSERT_TRUE(alice.connected());
  alice.connection().SetReceiveBuffer(4096);
  ASSERT_EQ(alice.SignIn("tok-a"), 0);
  PullClient bob(server.port());
  ASSERT_TRUE(bob.connected());
  ASSERT_EQ(bob.SignIn("tok-b"), 0);
  // Bob writes to Alice, who reads nothing: her socket fills, then her buffer on the server.
  const std::string content(32 * 1024, 'm');
  auto slowest = std::chrono::steady_clock::duration::zero();
  int sent = 0;
  while (server.IsOnline("alice") && sent < 1000) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bob.Send("alice", content, kPromptMs)) << "message " << sent;
    ASSERT_TRUE(bob.Ping(kPromptMs)) << "after message " << sent;
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    ++sent;
  }
  EXPECT_FALSE(server.IsOnline("alice"));
  EXPECT_EQ(server.ClosedForPending(), 1u);
  // Her messages are kept for her next sync all the same.
  EXPECT_EQ(server.StoredFor("alice"), static_cast<size_t>(sent));
  EXPECT_TRUE(bob.Ping(kPromptMs));
  std::printf(
      "non-reading member: %d messages of 32 KiB until closed; bob's slowest answer %lld ms\n",
      sent,
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

// Frames that arrive together are answered together; what one pass writes to a member who reads
// does not count against the bytes she may leave unread.
TEST(RoutingServer, FramesReadAtOnceAreAnsweredInOrderAndAReadingMemberStaysOnline) {
  RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-b", "bob"}}, kBatch);
  // Far below what the burst pushes to Alice.
  server.SetLimits({.max_pending = 4 * 1024});
  PullClient alice(server.port());
  ASSERT_TRUE(alice.connected());
  ASSERT_EQ(alice.SignIn("tok-a"), 0);
  PullClient bob(server.port());
  ASSERT_TRUE(bob.connected());
  ASSERT_EQ(bob.SignIn("tok-b"), 0);
  constexpr int kCount = 300;
  kmtp::Bytes burst;
  std::vector<std::string> contents;
  for (int i = 1; i <= kCount; ++i) {
    contents.push_back("text " + std::to_string(i) + " " + std::string(200, 'x'));
    UpStreamMessage up;
    up.set_sessionid(1);
    up.set_classname("KS:TxtMsg");
    up.set_content(contents.back());
    std::string payload;
    up.SerializePartialToString(&payload);
    kmtp::BodyWriter w;
    w.raw(kmtp::Bytes(8, 0)).text("ppMsgP").text("alice").u16(static_cast<uint16_t>(i));
    w.raw(kmtp::Bytes(payload.begin(), payload.end()));
    const kmtp::Bytes frame = kmtp::BuildFrame(kmtp::kPublish, 1, false, w.bytes(), kKey);
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  ASSERT_GT(burst.size(), 16u * 4 * 1024);
  ASSERT_TRUE(bob.connection().Write(burst));
  // Bob's answers, in the order of his frames.
  for (int i = 1; i <= kCount; ++i) {
    auto frame = bob.connection().NextFrame(kGuardMs);
    ASSERT_TRUE(frame) << "answer " << i;
    ASSERT_EQ(frame->type, kmtp::kPubAck) << "answer " << i;
    kmtp::BodyReader r(frame->body);
    EXPECT_EQ(r.uint(2), static_cast<uint64_t>(i));
  }
  // Alice's pushes, whole and in order.
  for (int i = 1; i <= kCount; ++i) {
    auto frame = alice.connection().NextFrame(kGuardMs);
    ASSERT_TRUE(frame) << "push " << i;
    ASSERT_EQ(frame->type, kmtp::kPublish) << "push " << i;
    kmtp::BodyReader r(frame->body);
    r.take(8);
    r.uint(4);
    EXPECT_EQ(r.text(), "s_msg");
    r.text();
    r.uint(2);
    const kmtp::Bytes rest = r.rest();
    DownStreamMessage down;
    ASSERT_TRUE(down.ParsePartialFromArray(rest.data(), static_cast<int>(rest.size())));
    EXPECT_EQ(down.content(), contents[static_cast<size_t>(i - 1)]);
    EXPECT_EQ(down.fromuserid(), "bob");
  }
  EXPECT_TRUE(server.IsOnline("alice"));
  EXPECT_EQ(server.ClosedForPending(), 0u);
  EXPECT_TRUE(alice.Ping(kPromptMs));
}

TEST(RoutingServer, OversizedFramesCloseTheConnectionBeforeTheirBodyArrives) {
  RoutingServer server(kKey, {{"tok-b", "bob"}}, kBatch);
  struct Case {
    const char* name;
    size_t declared;
    bool signed_in;
  } cases[] = {
      {"268 MB before CONNECT", 268435455, false},
      {"just over the limit before CONNECT", 64 * 1024 + 1, false},
      {"over the limit after CONNECT", 4 * 1024 * 1024 + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PullClient client(server.port());
    ASSERT_TRUE(client.connected());
    if (c.signed_in) {
      ASSERT_EQ(client.SignIn("tok-b"), 0);
    }
    // Only the head and size of the frame: the server must not wait for the body.
    kmtp::Bytes head{static_cast<uint8_t>(kmtp::kPublish << 4 | 2), 0};
    for (size_t n = c.declared; n > 0; n /= 128) {
      head.push_back(static_cast<uint8_t>(n % 128 | (n >= 128 ? 0x80 : 0)));
    }
    head[1] = head[0];
    for (size_t k = 2; k < head.size(); ++k) head[1] ^= head[k];
    head.resize(head.size() + 16, 0);
    ASSERT_TRUE(client.connection().Write(head));
    EXPECT_TRUE(client.ClosedWithin(kGuardMs));
  }
  // A large frame within the limits goes through once signed in.
  PullClient bob(server.port());
  ASSERT_EQ(bob.SignIn("tok-b"), 0);
  EXPECT_TRUE(bob.Send("carol", std::string(512 * 1024, 'x'), kGuardMs));
}

TEST(RoutingServer, ConnectionsPastTheLimitAndSlowSignInsAreClosed) {
  RoutingServer server(kKey, {{"tok-b", "bob"}}, kBatch);
  server.SetLimits({.max_connections = 2});
  PullClient bob(server.port());
  ASSERT_EQ(bob.SignIn("tok-b"), 0);
  PullClient silent(server.port());
  ASSERT_TRUE(silent.connected());
  ASSERT_TRUE(server.WaitUntilConnections(2, kGuardMs));
  // Past the limit a new connection takes the place of the oldest one not signed in.
  PullClient third(server.port());
  ASSERT_TRUE(third.connected());
  EXPECT_TRUE(silent.ClosedWithin(kGuardMs));
  EXPECT_EQ(server.ClosedForRoom(), 1u);
  EXPECT_EQ(server.ClosedUnsignedIn(), 0u);
  // The one that never signs in goes once past the sign-in limit; the member signed in stays.
  server.SetLimits({.max_connections = 2, .sign_in_limit_ms = 300});
  EXPECT_TRUE(third.ClosedWithin(kGuardMs));
  EXPECT_EQ(server.ClosedUnsignedIn(), 1u);
  EXPECT_TRUE(bob.Ping(kGuardMs));
  ASSERT_TRUE(server.WaitUntilConnections(1, kGuardMs));
  PullClient again(server.port());
  EXPECT_EQ(again.SignIn("tok-b"), 0);
  // Every place signed in and none kept for signing in: one more is closed at once.
  server.SetLimits({.max_connections = 1});
  ASSERT_TRUE(server.WaitUntilConnections(1, kGuardMs));
  PullClient fourth(server.port());
  ASSERT_TRUE(fourth.connected());  // the kernel takes it; the server closes it at once
  EXPECT_TRUE(fourth.ClosedWithin(kGuardMs));
  EXPECT_EQ(server.ClosedForRoom(), 1u);
  EXPECT_TRUE(again.Ping(kGuardMs));
}

TEST(RoutingServer, AFloodOfNewMembersCannotKeepOutTheMembersSeenBefore) {
  base::TempDir dir;
  const std::string state = (dir.path() / "messaging.sqlite").string();
  // Every "tok-<id>" signs in member <id>, as accounts anyone can make.
  const auto anyone = [](const std::string& token) -> std::optional<std::string> {
    if (token.rfind("tok-", 0) != 0 || token.size() == 4) return std::nullopt;
    return token.substr(4);
  };
  // 24 connections, 4 of them kept for signing in: 20 places for members.
  const RoutingServer::Limits limits{.max_connections = 24, .sign_in_room = 4};
  int64_t alice_seen = 0;
  {
    RoutingServer server(kKey, anyone, kBatch);
    ASSERT_TRUE(server.KeepMessagesIn(state));
    PullClient alice(server.port());
    ASSERT_EQ(alice.SignIn("tok-alice"), 0);
    ASSERT_TRUE(server.FirstSeen("alice"));
    alice_seen = *server.FirstSeen("alice");
  }
  // After a restart on the same state the server still knows her from before.
  RoutingServer server(kKey, anyone, kBatch, 0);
  ASSERT_TRUE(server.KeepMessagesIn(state));
  server.SetLimits(limits);
  EXPECT_EQ(server.FirstSeen("alice"), alice_seen);
  std::vector<std::unique_ptr<PullClient>> flood;
  for (int i = 0; i < 26; ++i) {
    flood.push_back(std::make_unique<PullClient>(server.port()));
    ASSERT_EQ(flood.back()->SignIn("tok-new-" + std::to_string(i)), i < 20 ? 0 : 3) << i;
  }
  EXPECT_EQ(server.RefusedForPlaces(), 6u);
  // The refused ones were shut; what is left fills the places, and idle connections the room.
  std::vector<std::unique_ptr<PullClient>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<PullClient>(server.port()));
  ASSERT_TRUE(server.WaitUntilConnections(24, kGuardMs));

  // She still signs in: her connection takes an idle one's place, her sign-in the place of the
  // member seen last, and she is answered.
  PullClient alice(server.port());
  EXPECT_EQ(alice.SignIn("tok-alice"), 0);
  EXPECT_TRUE(alice.Ping(kGuardMs));
  EXPECT_EQ(server.ClosedForEarlierMember(), 1u);
  EXPECT_TRUE(flood[19]->ClosedWithin(kGuardMs));
  EXPECT_TRUE(flood[0]->Ping(kGuardMs));
  // The member closed for her cannot take a place back: everyone present was seen before it.
  PullClient back(server.port());
  EXPECT_EQ(back.SignIn("tok-new-19"), 3);
  // A member present signing in again replaces its own connection and needs no new place.
  PullClient again(server.port());
  EXPECT_EQ(again.SignIn("tok-new-0"), 0);
  EXPECT_TRUE(flood[0]->ClosedWithin(kGuardMs));
  EXPECT_TRUE(alice.Ping(kGuardMs));
  EXPECT_EQ(server.ClosedForEarlierMember(), 1u);
}

TEST(RoutingServer, AMemberWithSeveralDevicesKeepsItsShareOfConnections) {
  RoutingServer server(kKey, {{"tok-c", "carol"}}, kBatch);
  server.AllowDevices("carol");
  server.SetLimits({.max_connections_per_member = 2});
  PullClient first(server.port()), second(server.port()), third(server.port());
  ASSERT_EQ(first.SignIn("tok-c"), 0);
  ASSERT_EQ(second.SignIn("tok-c"), 0);
  ASSERT_EQ(third.SignIn("tok-c"), 0);
  // The oldest went; the two newest stay.
  EXPECT_TRUE(first.ClosedWithin(kGuardMs));
  EXPECT_TRUE(second.Ping(kGuardMs));
  EXPECT_TRUE(third.Ping(kGuardMs));
  ASSERT_TRUE(server.WaitUntilConnections(2, kGuardMs));
}

// Waits up to `real_ms` of real time for `done`.
template <typename F>
bool Eventually(F done, int real_ms = kGuardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(RoutingServer, IdleConnectionsLeaveRoomForMembersToSignIn) {
  // 300 idle connections that never sign in locked every member out (256 for everybody).
  const struct {
    const char* name;
    size_t per_source;
    size_t kept;  // idle connections the server keeps open
  } cases[] = {
      {"one address's limit", 64, 64},
      {"everybody's share", 1000, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoutingServer server(kKey, {{"tok-b", "bob"}, {"tok-c", "carol"}}, kBatch);
    server.SetLimits({.max_unsigned_in_per_source = c.per_source});
    std::vector<std::unique_ptr<PullClient>> idle;
    for (int i = 0; i < 300; ++i) {
      idle.push_back(std::make_unique<PullClient>(server.port()));
      ASSERT_TRUE(idle.back()->connected());
    }
    ASSERT_TRUE(Eventually([&] { return server.ClosedForRoom() == 300 - c.kept; }));
    EXPECT_EQ(server.ConnectionCount(), c.kept);
    // The oldest went.
    EXPECT_TRUE(idle.front()->ClosedWithin(kGuardMs));

    PullClient bob(server.port());
    ASSERT_EQ(bob.SignIn("tok-b"), 0);
    // Signed in, a member is not among those closed to make room.
    for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<PullClient>(server.port()));
    ASSERT_TRUE(Eventually([&] { return server.ClosedForRoom() == 400 - c.kept; }));
    EXPECT_TRUE(bob.Ping(kGuardMs));
    PullClient carol(server.port());
    EXPECT_EQ(carol.SignIn("tok-c"), 0);
    EXPECT_TRUE(bob.Send("carol", "still here", kGuardMs));
  }
}

TEST(RoutingServer, AConnectionIsShutAfterAFewRefusedTokens) {
  RoutingServer server(kKey, {{"tok-b", "bob"}}, kBatch);
  PullClient guesser(server.port());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(guesser.SignIn("guess-" + std::to_string(i)), 4) << i;
  // The last refusal came, then the end: the right token is no longer read there.
  EXPECT_EQ(guesser.SignIn("tok-b"), -1);
  EXPECT_TRUE(guesser.ClosedWithin(kGuardMs));
  // A member who mistyped signs in on a new connection.
  PullClient bob(server.port());
  EXPECT_EQ(bob.SignIn("wrong"), 4);
  EXPECT_EQ(bob.SignIn("tok-b"), 0);
}

// The frames a server wrote, in order.
std::vector<kmtp::Frame> FramesOf(const kmtp::Bytes& bytes) {
  kmtp::FrameParser parser(kKey);
  parser.Feed(bytes.data(), bytes.size());
  std::vector<kmtp::Frame> frames;
  while (auto frame = parser.Next()) frames.push_back(std::move(*frame));
  EXPECT_FALSE(parser.error());
  EXPECT_EQ(parser.buffered(), 0u);
  return frames;
}

TEST(RoutingServer, ExchangeHandlesAMembersFramesWithoutASocketAsTheSocketWould) {
  RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-b", "bob"}}, kBatch);
  PullClient bob(server.port());
  ASSERT_EQ(bob.SignIn("tok-b"), 0);
  UpStreamMessage up;
  up.set_sessionid(1);
  up.set_classname("KS:TxtMsg");
  up.set_content(R"({"content":"no socket"})");
  std::string payload;
  up.SerializePartialToString(&payload);
  kmtp::BodyWriter publish;
  publish.raw(kmtp::Bytes(8, 0)).text("ppMsgP").text("bob").u16(7);
  publish.raw(kmtp::Bytes(payload.begin(), payload.end()));
  kmtp::Bytes wire = kmtp::BuildFrame(kmtp::kPublish, 1, false, publish.bytes(), kKey);
  const kmtp::Bytes ping = kmtp::BuildFrame(kmtp::kPingReq, 0, false, {}, kKey);
  wire.insert(wire.end(), ping.begin(), ping.end());

  const std::vector<kmtp::Frame> answers = FramesOf(server.Exchange("alice", wire));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].type, kmtp::kConnAck);
  EXPECT_EQ(answers[1].type, kmtp::kPubAck);
  kmtp::BodyReader ack(answers[1].body);
  EXPECT_EQ(ack.uint(2), 7u);
  ack.uint(4);
  EXPECT_EQ(ack.uint(2), 0u);
  EXPECT_EQ(answers[2].type, kmtp::kPingResp);
  // Routed as from a socket: kept for bob and pushed to his live connection.
  EXPECT_EQ(server.StoredFor("bob"), 1u);
  auto pushed = bob.connection().NextFrame(kAnswerMs);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->type, kmtp::kPublish);
  EXPECT_EQ(server.ConnectionCount(), 1u);

  // Bytes that are no frame end that connection after its CONNACK, as they would a socket's;
  // the server goes on serving the others.
  const std::vector<kmtp::Frame> refused =
      FramesOf(server.Exchange("alice", kmtp::Bytes{0x30, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].type, kmtp::kConnAck);
  EXPECT_TRUE(bob.Ping(kAnswerMs));
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

// The contents of a "chrmPull" answer the member gets through a socketless connection.
std::vector<std::string> RoomPullContents(RoutingServer& server, const std::string& member,
                                          const std::string& room) {
  kmtp::BodyWriter w;
  w.raw(kmtp::Bytes(8, 0)).text("chrmPull").text(room).u16(9);
  std::vector<std::string> contents;
  for (const kmtp::Frame& f :
       FramesOf(server.Exchange(member, kmtp::BuildFrame(kmtp::kQuery, 1, false, w.bytes(), kKey)))) {
    if (f.type != kmtp::kQueryAck) continue;
    kmtp::BodyReader r(f.body);
    r.take(8);
    const kmtp::Bytes rest = r.rest();
    HistoryMessagesO answer;
    EXPECT_TRUE(answer.ParsePartialFromArray(rest.data(), static_cast<int>(rest.size())));
    for (const auto& m : answer.list()) contents.push_back(m.content());
  }
  return contents;
}

TEST(RoutingServer, ARoomKeepsItsNewestMessagesWithinTheBoundAndHeldPullsWhatTheyKnew) {
  RoutingServer server(kKey, {{"tok-a", "alice"}}, kBatch);
  RoutingServer::Limits limits;
  limits.max_kept_per_room = 40000;
  server.SetLimits(limits);
  server.JoinRoom("lobby", "alice");
  server.JoinRoom("lobby", "bob");
  PullClient alice(server.port());
  ASSERT_EQ(alice.SignIn("tok-a"), 0);
  const auto text = [](int i) { return std::to_string(i) + ":" + std::string(4000, 'x'); };
  // A member of the room hears of each message too; the PUBACK comes after that notice.
  const auto send = [&](int i) {
    UpStreamMessage up;
    up.set_sessionid(1);
    up.set_classname("KS:TxtMsg");
    up.set_content(text(i));
    std::string payload;
    up.SerializePartialToString(&payload);
    kmtp::BodyWriter w;
    w.raw(kmtp::Bytes(8, 0)).text("chatMsg").text("lobby").u16(static_cast<uint16_t>(i));
    w.raw(kmtp::Bytes(payload.begin(), payload.end()));
    if (!alice.connection().Write(kmtp::BuildFrame(kmtp::kPublish, 1, false, w.bytes(), kKey))) {
      return false;
    }
    while (auto frame = alice.connection().NextFrame(kAnswerMs)) {
      if (frame->type == kmtp::kPubAck) return true;
    }
    return false;
  };
  for (int i = 1; i <= 30; ++i) ASSERT_TRUE(send(i)) << i;
  // What a member sending to a room makes the server keep stays within the bound; the newest go
  // on being answered.
  const std::vector<std::string> kept = RoomPullContents(server, "bob", "lobby");
  ASSERT_FALSE(kept.empty());
  ASSERT_LE(kept.size(), 10u);
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i], text(static_cast<int>(30 - kept.size() + 1 + i)));
  }

  // A pull held while the oldest go answers what the room had when it came, nothing newer.
  server.HoldRoomPulls(true);
  kmtp::BodyWriter w;
  w.raw(kmtp::Bytes(8, 0)).text("chrmPull").text("lobby").u16(77);
  ASSERT_TRUE(alice.connection().Write(kmtp::BuildFrame(kmtp::kQuery, 1, false, w.bytes(), kKey)));
  ASSERT_TRUE(server.WaitForRoomPulls(2, kAnswerMs));
  for (int i = 31; i <= 34; ++i) ASSERT_TRUE(send(i)) << i;
  server.ReleaseRoomPulls();
  std::optional<kmtp::Frame> answer;
  while ((answer = alice.connection().NextFrame(kAnswerMs)) && answer->type != kmtp::kQueryAck) {
  }
  ASSERT_TRUE(answer);
  kmtp::BodyReader r(answer->body);
  EXPECT_EQ(r.uint(2), 77u);
  r.take(6);
  const kmtp::Bytes rest = r.rest();
  HistoryMessagesO held;
  ASSERT_TRUE(held.ParsePartialFromArray(rest.data(), static_cast<int>(rest.size())));
  EXPECT_GT(held.list_size(), 0);
  EXPECT_LT(static_cast<size_t>(held.list_size()), kept.size());
  for (const auto& m : held.list()) {
    EXPECT_LE(std::stoi(m.content().substr(0, m.content().find(':'))), 30) << m.content();
  }
}

// Whatever a frame's handling throws is answered with the protocol's failure and logged once;
// the server goes on serving that member and every other.
TEST(RoutingServer, AFrameWhoseHandlingThrowsIsAnsweredAndTheServerGoesOn) {
  base::ScopedLogCapture log;
  RoutingServer server(
      kKey,
      [](const std::string& token) -> std::optional<std::string> {
        if (token == "tok-boom") throw std::runtime_error("token store gone");
        if (token == "tok-a") return "alice";
        if (token == "tok-b") return "bob";
        return std::nullopt;
      },
      kBatch);
  server.SetMemberCheck([](const std::string& id) {
    if (id == "crash") throw std::logic_error("member check broke");
    return id == "alice" || id == "bob";
  });
  server.SetStorage(
      [](const std::string& id) -> std::string {
        if (id == "alice") throw 42;
        return "upload-token";
      },
      "http://127.0.0.1:9");
  const auto logged = [&log](const std::string& text) {
    size_t n = 0;
    for (const base::LogEntry& e : log.entries()) {
      n += e.tag == "routing" && e.level == base::LogLevel::kError &&
           e.message.find(text) != std::string::npos;
    }
    return n;
  };

  PullClient boom(server.port());
  EXPECT_EQ(boom.SignIn("tok-boom"), 3);  // the server is unavailable: try again later
  EXPECT_TRUE(boom.ClosedWithin(kGuardMs));
  EXPECT_EQ(logged("frame type 1 from \"\" threw: \"token store gone\""), 1u);

  PullClient alice(server.port()), bob(server.port());
  ASSERT_EQ(alice.SignIn("tok-a"), 0);
  ASSERT_EQ(bob.SignIn("tok-b"), 0);
  int status = -1;
  EXPECT_FALSE(alice.Publish("ppMsgP", "crash", "hello", 7, 0, false, &status));
  EXPECT_EQ(status, RoutingServer::kHandlerFailed);
  EXPECT_EQ(logged("topic \"ppMsgP\" from \"alice\" threw: \"member check broke\""), 1u);
  EXPECT_EQ(alice.Ask("qnTkn", ""), RoutingServer::kHandlerFailed);
  EXPECT_EQ(logged("topic \"qnTkn\" from \"alice\" threw: \"unknown exception\""), 1u);

  // The same connection and the others are served as before.
  EXPECT_TRUE(alice.Publish("ppMsgP", "bob", "still here", 8, 0, false));
  EXPECT_EQ(server.StoredFor("bob"), 1u);
  auto pushed = bob.connection().NextFrame(kGuardMs);
  EXPECT_TRUE(pushed && pushed->type == kmtp::kPublish);
  EXPECT_TRUE(bob.Ping(kGuardMs));
  PullClient again(server.port());
  EXPECT_EQ(again.SignIn("tok-b"), 0);
}

TEST(RoutingServer, OnlyAGroupsMembersPublishToIt) {
  RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-b", "bob"}, {"tok-c", "carol"}}, kBatch);
  server.SetGroup("hikers", {"alice", "bob"});
  PullClient alice(server.port()), carol(server.port());
  ASSERT_EQ(alice.SignIn("tok-a"), 0);
  ASSERT_EQ(carol.SignIn("tok-c"), 0);
  // An outsider's message reaches nobody; a member's reaches the others.
  EXPECT_TRUE(carol.Send("hikers", "let me in", kGuardMs, "pgMsg"));
  EXPECT_TRUE(alice.Send("hikers", "trail at nine", kGuardMs, "pgMsg"));
  EXPECT_EQ(server.StoredFor("bob"), 1u);
  EXPECT_EQ(server.StoredFor("alice"), 0u);
  // Once she has joined, her message reaches the others.
  EXPECT_EQ(carol.Ask("joinGrp", "hikers"), 0);
  EXPECT_EQ(alice.Ask("joinGrp", "hikers"), 0);  // already a member
  EXPECT_EQ(server.GroupMembers("hikers"), (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_TRUE(carol.Send("hikers", "joined at last", kGuardMs, "pgMsg"));
  EXPECT_EQ(server.StoredFor("bob"), 2u);
  EXPECT_EQ(server.StoredFor("alice"), 1u);
}

TEST(RoutingServer, MessagesToIdsThatAreNoMemberAreRefusedAndKeptNowhere) {
  base::TempDir dir;
  const std::string state = (dir.path() / "messaging.sqlite").string();
  const auto member = [](const std::string& id) { return id == "alice" || id == "bob"; };
  struct Case {
    const char* topic;
    const char* target;
    int status;
  };
  const Case cases[] = {{"ppMsgP", "bob", 0},          {"ppMsgP", "nobody", 405},
                        {"ppMsgN", "nobody", 405},     {"pgMsgP", "hikers", 0},
                        {"pgMsgP", "no-group", 405},   {"pdMsgP", "no-talk", 405},
                        {"pcMsgP", "no-service", 405}, {"pmcMsgN", "no-account", 405}};
  {
    RoutingServer server(kKey, {{"tok-a", "alice"}}, kBatch);
    ASSERT_TRUE(server.KeepMessagesIn(state));
    server.SyncOwnMessages(true);
    server.SetMemberCheck(member);
    server.SetGroup("hikers", {"alice", "bob"});
    PullClient alice(server.port());
    ASSERT_EQ(alice.SignIn("tok-a"), 0);
    uint16_t id = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.topic) + " to " + c.target);
      ++id;
      int status = -1;
      const auto uid =
          alice.Publish(c.topic, c.target, std::string(64 * 1024, 'x'), id, id, false, &status);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(uid.has_value(), c.status == 0);
      if (c.status == 0) continue;
      EXPECT_EQ(server.StoredFor(c.target), 0u);
      EXPECT_EQ(server.HistoryOf("alice", 1, c.target), 0u);
      EXPECT_EQ(server.KeptFor(c.target).history, 0u);
    }
    EXPECT_EQ(server.StoredFor("bob"), 2u);
    // Only the two routed messages left a copy with their sender.
    HistoryMessagesO own;
    ASSERT_TRUE(alice.Pull(0, &own));
    EXPECT_EQ(own.list_size(), 2);
  }
  // Nothing of the refused ones was written to the state either.
  RoutingServer server(kKey, {{"tok-a", "alice"}}, kBatch);
  ASSERT_TRUE(server.KeepMessagesIn(state));
  EXPECT_EQ(server.StoredFor("bob"), 2u);
  for (const Case& c : cases) {
    if (c.status != 0) {
      EXPECT_EQ(server.StoredFor(c.target), 0u) << c.target;
    }
  }
}

TEST(RoutingServer, AMemberWhoRefusesTheSenderGetsNothingOfItWhateverTheTopic) {
  RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-b", "bob"}}, kBatch);
  server.SyncOwnMessages(true);
  std::atomic<bool> refusing{false};
  // Alice refuses Bob (a block kept elsewhere), one way, as a black list does.
  server.SetRefusalCheck([&](const std::string& member, const std::string& sender) {
    return refusing && member == "alice" && sender == "bob";
  });
  PullClient alice(server.port()), bob(server.port());
  ASSERT_EQ(alice.SignIn("tok-a"), 0);
  ASSERT_EQ(bob.SignIn("tok-b"), 0);
  uint16_t id = 0;
  // Each with a message id and client sequence of its own.
  const auto publish = [&](PullClient& from, const char* topic, const std::string& target,
                           const std::string& content, int* status = nullptr) {
    ++id;
    return from.Publish(topic, target, content, id, id, false, status);
  };
  const auto before = publish(bob, "ppMsgP", "alice", "before");
  ASSERT_TRUE(before);
  const auto pushed = alice.connection().NextFrame(kAnswerMs);
  ASSERT_TRUE(pushed && pushed->type == kmtp::kPublish);
  refusing = true;
  const size_t sent_before = server.KeptFor("bob").sent;
  // However the topic is spelled, a message that lands with the member is refused.
  const struct {
    const char* topic;
    std::string content;
  } cases[] = {{"ppMsgP", "text"},
               {"ppMsgS", "typing"},
               {"ppMsgN", "plain"},
               {"pMsg", "no kind"},
               {"pgMsgP", "no group"},
               {"pdMsgP", "no discussion"},
               {"recallMsg", R"({"messageUId":")" + *before + R"("})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.topic);
    int status = -1;
    EXPECT_FALSE(publish(bob, c.topic, "alice", c.content, &status));
    EXPECT_EQ(status, RoutingServer::kRefusedDelivery);
  }
  EXPECT_EQ(server.StoredFor("alice"), 1u);
  EXPECT_EQ(server.HistoryOf("alice", 1, "bob"), 1u);
  EXPECT_EQ(server.KeptFor("bob").sent, sent_before);
  // Nothing was pushed to her: her ping's answer is the next thing she reads.
  EXPECT_TRUE(alice.Ping(kAnswerMs));
  // The other way is hers to decide.
  EXPECT_TRUE(publish(alice, "ppMsgP", "bob", "from alice"));
  EXPECT_EQ(server.StoredFor("bob"), 1u);
  const auto to_bob = bob.connection().NextFrame(kAnswerMs);
  ASSERT_TRUE(to_bob && to_bob->type == kmtp::kPublish);
  // Lifted, his messages reach her again.
  refusing = false;
  EXPECT_TRUE(publish(bob, "ppMsgP", "alice", "after"));
  EXPECT_EQ(server.StoredFor("alice"), 2u);
}

// The contents kept for a member, in arrival order.
std::vector<std::string> ContentsFor(RoutingServer& server, const std::string& user_id) {
  std::vector<std::string> contents;
  for (const auto& [object_name, content] : server.StoredContentsFor(user_id)) {
    contents.push_back(content);
  }
  return contents;
}

bool Holds(const std::vector<std::string>& contents, const std::string& content) {
  return std::find(contents.begin(), contents.end(), content) != contents.end();
}

TEST(RoutingServer, AFullStoreCostsTheMemberChargedWithMostAndNeverLocksOthersOut) {
  base::TempDir dir;
  const std::string state = (dir.path() / "messaging.sqlite").string();
  constexpr size_t kBound = 256 * 1024;
  const std::map<std::string, std::string> accounts = {
      {"tok-a", "alice"}, {"tok-b", "bob"}, {"tok-c", "carol"}, {"tok-m", "mallory"}};
  const auto flood = [](int i) { return std::to_string(i) + ":" + std::string(8 * 1024, 'k'); };
  constexpr int kFlood = 96;  // three times the bound
  {
    RoutingServer server(kKey, accounts, kBatch);
    ASSERT_TRUE(server.KeepMessagesIn(state));
    server.SyncOwnMessages(true);
    server.SetLimits({.max_kept_total = kBound});
    PullClient alice(server.port()), mallory(server.port());
    ASSERT_EQ(alice.SignIn("tok-a"), 0);
    ASSERT_EQ(mallory.SignIn("tok-m"), 0);
    ASSERT_TRUE(alice.Publish("ppMsgP", "bob", "before the flood", 1, 1, false));
    // Mallory fills the store round robin to two members: every message is taken, the total
    // stays within the bound, and what goes is hers.
    for (int i = 1; i <= kFlood; ++i) {
      int status = -1;
      const auto id = static_cast<uint16_t>(i);
      ASSERT_TRUE(
          mallory.Publish("ppMsgP", i % 2 ? "bob" : "carol", flood(i), id, id, false, &status))
          << "message " << i << ": " << status;
      ASSERT_LE(server.KeptTotal(), kBound) << "message " << i;
    }
    // Alice, who holds little, sends and gets her texts kept, the service posts, and her text
    // from before the flood is still there; of Mallory's the oldest went, the newest stayed.
    ASSERT_TRUE(alice.Publish("ppMsgP", "bob", "during the flood", 2, 2, false));
    EXPECT_FALSE(
        server.PostMessage("carol", "system", 6, "Velmora:pushMsg", R"({"content":"a notice"})")
            .empty());
    EXPECT_LE(server.KeptTotal(), kBound);
    const std::vector<std::string> bob = ContentsFor(server, "bob");
    EXPECT_TRUE(Holds(bob, "before the flood"));
    EXPECT_TRUE(Holds(bob, "during the flood"));
    EXPECT_FALSE(Holds(bob, flood(1)));
    EXPECT_TRUE(Holds(bob, flood(kFlood - 1)));
    EXPECT_TRUE(Holds(ContentsFor(server, "carol"), flood(kFlood)));
  }
  // A restart with a lower bound trims what the last run left to it before anything comes, by
  // the same rule, and what it trimmed stays gone in the state.
  size_t kept_for_bob = 0;
  {
    RoutingServer server(kKey, accounts, kBatch);
    server.SyncOwnMessages(true);
    server.SetLimits({.max_kept_total = kBound / 2});
    ASSERT_TRUE(server.KeepMessagesIn(state));
    EXPECT_LE(server.KeptTotal(), kBound / 2);
    const std::vector<std::string> bob = ContentsFor(server, "bob");
    EXPECT_TRUE(Holds(bob, "before the flood"));
    EXPECT_TRUE(Holds(bob, "during the flood"));
    EXPECT_TRUE(Holds(bob, flood(kFlood - 1)));
    kept_for_bob = bob.size();
  }
  // Under the default bound nothing more goes, and nothing trimmed comes back.
  RoutingServer server(kKey, accounts, kBatch);
  server.SyncOwnMessages(true);
  ASSERT_TRUE(server.KeepMessagesIn(state));
  EXPECT_LE(server.KeptTotal(), kBound / 2);
  EXPECT_EQ(server.StoredFor("bob"), kept_for_bob);
  PullClient alice(server.port());
  ASSERT_EQ(alice.SignIn("tok-a"), 0);
  // A bound lowered while running holds at once; a message larger than the whole bound is the
  // only one refused, and nothing is dropped for it.
  server.SetLimits({.max_kept_total = 4 * 1024});
  const size_t kept = server.KeptTotal();
  EXPECT_LE(kept, 4u * 1024);
  int status = 0;
  EXPECT_FALSE(alice.Publish("ppMsgP", "bob", flood(0), 3, 3, false, &status));
  EXPECT_EQ(status, RoutingServer::kStorageFull);
  EXPECT_EQ(server.KeptTotal(), kept);
  EXPECT_TRUE(alice.Publish("ppMsgP", "bob", "after the flood", 4, 4, false));
  EXPECT_TRUE(Holds(ContentsFor(server, "bob"), "during the flood"));
}

TEST(RoutingServer, WhatIsKeptForAMemberStaysWithinItsBytesAndTheNewestStay) {
  base::TempDir dir;
  const std::string state = (dir.path() / "messaging.sqlite").string();
  constexpr size_t kLimit = 1024 * 1024;
  constexpr size_t kBody = 100 * 1024;
  constexpr int kSends = 40;
  RoutingServer::Limits limits;
  limits.max_kept_per_member = kLimit;
  const auto body = [](int i) {
    return "{\"content\":\"" + std::to_string(i) + ":" + std::string(kBody, 'x') + "\"}";
  };
  size_t kept_for_bob = 0;
  {
    RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-b", "bob"}}, kBatch);
    ASSERT_TRUE(server.KeepMessagesIn(state));
    server.SyncOwnMessages(true);
    server.SetLimits(limits);
    PullClient alice(server.port());
    ASSERT_EQ(alice.SignIn("tok-a"), 0);
    for (int i = 1; i <= kSends; ++i) {
      ASSERT_TRUE(alice.Publish("ppMsgP", "bob", body(i), static_cast<uint16_t>(i), i, false));
      for (const char* who : {"alice", "bob"}) {
        const RoutingServer::KeptBytes kept = server.KeptFor(who);
        ASSERT_LE(kept.received, kLimit) << who;
        ASSERT_LE(kept.sent, kLimit) << who;
        ASSERT_LE(kept.history, kLimit) << who;
      }
    }
    kept_for_bob = server.StoredFor("bob");
    EXPECT_GE(kept_for_bob, kLimit / 4 * 3 / (kBody + 1024));
    EXPECT_LT(kept_for_bob, static_cast<size_t>(kSends));
    EXPECT_GT(server.KeptFor("alice").sent, 0u);
    EXPECT_GT(server.HistoryOf("alice", 1, "bob"), 0u);
    EXPECT_LT(server.HistoryOf("alice", 1, "bob"), static_cast<size_t>(kSends));
    // Bob syncs the newest ones, in order, ending with the last.
    PullClient bob(server.port());
    ASSERT_EQ(bob.SignIn("tok-b"), 0);
    HistoryMessagesO answer;
    ASSERT_TRUE(bob.Pull(0, &answer));
    ASSERT_EQ(static_cast<size_t>(answer.list_size()), kept_for_bob);
    for (int k = 0; k < answer.list_size(); ++k) {
      const int n = kSends - answer.list_size() + 1 + k;
      EXPECT_EQ(answer.list(k).content().rfind("{\"content\":\"" + std::to_string(n) + ":", 0), 0u);
    }
  }
  // The dropped ones left the state too: a restart loads what was kept, no more.
  RoutingServer server(kKey, {{"tok-a", "alice"}}, kBatch);
  ASSERT_TRUE(server.KeepMessagesIn(state));
  server.SyncOwnMessages(true);
  EXPECT_EQ(server.StoredFor("bob"), kept_for_bob);
  EXPECT_LE(server.KeptFor("bob").received, kLimit);
  EXPECT_LE(server.KeptFor("alice").sent, kLimit);
}

// Lowers the descriptor limit for the test and puts it back.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) : limit_(RLIMIT_NOFILE, soft) {}
  ~DescriptorLimit() {
    for (int fd : filler_) close(fd);
  }
  bool ok() const { return limit_.ok(); }
  // Opens descriptors until none is left; how many.
  size_t Exhaust() {
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return filler_.size();
      filler_.push_back(fd);
    }
  }
  void Free(size_t n) {
    for (; n > 0 && !filler_.empty(); --n) {
      close(filler_.back());
      filler_.pop_back();
    }
  }

 private:
  base::testing::ScopedSoftLimit limit_;
  std::vector<int> filler_;
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(RoutingServer, OutOfDescriptorsAPendingConnectionIsShedAndTheLoopDoesNotSpin) {
  RoutingServer server(kKey, {{"tok-b", "bob"}}, kBatch);
  {
    // One member through first, so that the loop has run every path once before: the
    // sanitizers' first check of a type may need a descriptor of their own.
    PullClient warm(server.port());
    ASSERT_EQ(warm.SignIn("tok-b"), 0);
    ASSERT_TRUE(warm.Ping(kGuardMs));
  }
  ASSERT_TRUE(server.WaitUntilConnections(0, kGuardMs));
  int highest = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(highest, 0);
  close(highest);
  DescriptorLimit limit(static_cast<rlim_t>(highest + 16));
  ASSERT_TRUE(limit.ok());
  ASSERT_GT(limit.Exhaust(), 0u);
  // Results are checked once descriptors are back: a failure report needs some of its own.
  bool shed[2] = {false, false};
  for (int round = 0; round < 2; ++round) {
    // Room for the client's socket only: the server has none for the accepted one.
    limit.Free(1);
    PullClient client(server.port());
    shed[round] = client.connected() && client.ClosedWithin(kGuardMs);
    // A descriptor freed by the client's end is taken again, so the next round starts full.
    client.connection().Close();
    limit.Exhaust();
  }
  // At the limit with nothing pending the loop rests in poll. A spinning loop would burn about
  // as much CPU as the time passed (or less on a busy machine, never more).
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double used = CpuSeconds() - cpu;
  limit.Free(64);
  EXPECT_TRUE(shed[0]);
  EXPECT_TRUE(shed[1]);
  EXPECT_LT(used, wall / 2);
  PullClient bob(server.port());
  EXPECT_EQ(bob.SignIn("tok-b"), 0);
}

TEST(RoutingServer, AMembersOwnBoundCostsTheSenderWhoFilledItAndSparesTheOthers) {
  constexpr size_t kLimit = 256 * 1024;
  RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-m", "mallory"}}, kBatch);
  server.SetLimits({.max_kept_per_member = kLimit});
  PullClient alice(server.port()), mallory(server.port());
  ASSERT_EQ(alice.SignIn("tok-a"), 0);
  ASSERT_EQ(mallory.SignIn("tok-m"), 0);
  ASSERT_TRUE(alice.Publish("ppMsgP", "bob", "from alice", 1, 1, false));
  const auto flood = [](int i) { return std::to_string(i) + ":" + std::string(8 * 1024, 'b'); };
  for (int i = 1; i <= 96; ++i) {
    const auto id = static_cast<uint16_t>(i);
    ASSERT_TRUE(mallory.Publish("ppMsgP", "bob", flood(i), id, id, false)) << i;
  }
  // Bob's list and history stay within the bound; what went is Mallory's oldest, and Alice's
  // text, older than all of them, is still there.
  EXPECT_LE(server.KeptFor("bob").received, kLimit);
  EXPECT_LE(server.KeptFor("bob").history, kLimit);
  const std::vector<std::string> bob = ContentsFor(server, "bob");
  EXPECT_TRUE(Holds(bob, "from alice"));
  EXPECT_FALSE(Holds(bob, flood(1)));
  EXPECT_TRUE(Holds(bob, flood(96)));
  EXPECT_EQ(server.HistoryOf("bob", 1, "alice"), 1u);
}

TEST(RoutingServer, TheBoundsAreTakenFromTheirSettingsInWholeMiB) {
  const struct {
    const char* value;
    size_t total;  // 0: the default, and the setting named as ignored
  } cases[] = {{nullptr, 0}, {"", 0},   {"1", 1u << 20}, {"512", 512u << 20},           {"0", 0},
               {"-3", 0},    {"2x", 0}, {" 2", 0},       {"99999999999999999999999", 0}};
  const RoutingServer::Limits defaults;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    std::vector<std::string> ignored;
    const RoutingServer::Limits limits = RoutingServer::LimitsFromSettings(
        [&](const char* name) {
          if (std::string(name) == RoutingServer::kKeptTotalSetting) return c.value;
          if (std::string(name) == RoutingServer::kKeptPerRoomSetting) return "3";
          return static_cast<const char*>(nullptr);
        },
        &ignored);
    EXPECT_EQ(limits.max_kept_total, c.total != 0 ? c.total : defaults.max_kept_total);
    EXPECT_EQ(limits.max_kept_per_room, size_t{3} << 20);
    EXPECT_EQ(limits.max_kept_per_member, defaults.max_kept_per_member);
    const bool bad = c.total == 0 && c.value != nullptr && *c.value != '\0';
    EXPECT_EQ(ignored.size(), bad ? 1u : 0u);
    if (bad && !ignored.empty()) {
      EXPECT_EQ(ignored[0], std::string(RoutingServer::kKeptTotalSetting) + "=\"" + c.value + "\"");
    }
  }
}

// A member in chat rooms on a bare connection: its queries and room messages, and the room
// notices ("s_ntf") pushed to it while it waits for their answers.
class RoomMember {
 public:
  RoomMember(uint16_t port, const std::string& token) : client_(port) {
    EXPECT_EQ(client_.SignIn(token), 0) << token;
  }

  // The QUERYACK status of `topic` to `target` with `request` as its body (-1 when none
  // came); the answer's body in `answer`.
  int Query(const std::string& topic, const std::string& target,
            const google::protobuf::Message& request, std::string* answer = nullptr) {
    const uint16_t id = ++id_;
    if (!Write(kmtp::kQuery, topic, target, id, request)) return -1;
    auto frame = Await(kmtp::kQueryAck);
    if (!frame) return -1;
    kmtp::BodyReader r(frame->body);
    if (r.uint(2) != id) return -1;
    r.uint(4);
    const int status = static_cast<int>(r.uint(2));
    const kmtp::Bytes rest = r.rest();
    if (answer) answer->assign(rest.begin(), rest.end());
    return r.ok() ? status : -1;
  }
  int Join(const std::string& room) { return Query("joinChrm", room, ChrmPullMsg()); }
  // The PUBACK status of a text to the room (or, on another topic, to a member), or -1.
  int Say(const std::string& room, const std::string& content,
          const std::string& topic = "chatMsg") {
    UpStreamMessage up;
    up.set_sessionid(1);
    up.set_classname("KS:TxtMsg");
    up.set_content(content);
    const uint16_t id = ++id_;
    if (!Write(kmtp::kPublish, topic, room, id, up)) return -1;
    auto frame = Await(kmtp::kPubAck);
    if (!frame) return -1;
    kmtp::BodyReader r(frame->body);
    if (r.uint(2) != id) return -1;
    r.uint(4);
    const int status = static_cast<int>(r.uint(2));
    return r.ok() ? status : -1;
  }
  // Lists the sender on the member's own black list ("addBlack") or takes it off ("rmBlack").
  int List(const char* topic, const std::string& sender) {
    AddUnpushPeriodI request;
    request.set_starttime(sender);
    return Query(topic, "", request);
  }
  // A history page ("qryCHMsg") or a pull ("chrmPull") of the room.
  std::optional<HistoryMessagesO> History(const std::string& room, int64_t time, int32_t count) {
    HistoryMsgI request;
    request.set_targetid(room);
    request.set_time(time);
    request.set_count(count);
    request.set_order(0);
    return Answer("qryCHMsg", "", request);
  }
  std::optional<HistoryMessagesO> Pull(const std::string& room, int64_t sync_time, int32_t count) {
    ChrmPullMsg request;
    request.set_synctime(sync_time);
    request.set_count(count);
    return Answer("chrmPull", room, request);
  }
  // The notices pushed so far, counted once a ping's answer shows that none is on its way.
  size_t NoticesAfterPing() {
    EXPECT_TRUE(client_.connection().Write(kmtp::BuildFrame(kmtp::kPingReq, 0, false, {}, kKey)));
    EXPECT_TRUE(Await(kmtp::kPingResp));
    return notices_;
  }

 private:
  bool Write(uint8_t type, const std::string& topic, const std::string& target, uint16_t id,
             const google::protobuf::Message& body) {
    std::string payload;
    body.SerializePartialToString(&payload);
    kmtp::BodyWriter w;
    w.raw(kmtp::Bytes(8, 0)).text(topic).text(target).u16(id);
    w.raw(kmtp::Bytes(payload.begin(), payload.end()));
    return client_.connection().Write(kmtp::BuildFrame(type, 1, false, w.bytes(), kKey));
  }
  std::optional<HistoryMessagesO> Answer(const std::string& topic, const std::string& target,
                                         const google::protobuf::Message& request) {
    std::string body;
    if (Query(topic, target, request, &body) != 0) return std::nullopt;
    HistoryMessagesO answer;
    if (!answer.ParseFromString(body)) return std::nullopt;
    return answer;
  }
  std::optional<kmtp::Frame> Await(uint8_t type) {
    for (;;) {
      auto frame = client_.connection().NextFrame(kAnswerMs);
      if (!frame) return std::nullopt;
      if (frame->type == type) return frame;
      if (frame->type != kmtp::kPublish) continue;
      kmtp::BodyReader r(frame->body);
      r.take(8);
      r.uint(4);
      if (r.text() == "s_ntf") ++notices_;
    }
  }

  PullClient client_;
  uint16_t id_ = 0;
  size_t notices_ = 0;
};

// The contents of an answer, in its order, and the bytes they carry.
std::vector<std::string> ContentsOf(const HistoryMessagesO& answer, size_t* bytes = nullptr) {
  std::vector<std::string> contents;
  for (const DownStreamMessage& m : answer.list()) {
    contents.push_back(m.content());
    if (bytes) *bytes += m.content().size();
  }
  return contents;
}

TEST(RoutingServer, ChatRoomsKeepTheirMessagesWithinTheBoundsAndAnswerInBoundedPages) {
  constexpr size_t kRoom = 64 * 1024;
  constexpr size_t kTotal = 160 * 1024;
  constexpr size_t kPage = 20 * 1024;
  const auto flood = [](int i) { return std::to_string(i) + ":" + std::string(8 * 1024, 'r'); };
  constexpr int kFlood = 40;
  const std::vector<std::string> rooms = {"lobby", "garden", "hall"};
  RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-m", "mallory"}}, kBatch);
  server.SetLimits({.max_kept_per_room = kRoom, .max_kept_total = kTotal, .max_page_bytes = kPage});
  RoomMember alice(server.port(), "tok-a"), mallory(server.port(), "tok-m");
  for (const std::string& room : rooms) {
    ASSERT_EQ(alice.Join(room), 0);
    ASSERT_EQ(mallory.Join(room), 0);
    ASSERT_EQ(alice.Say(room, "hello " + room), 0);
  }
  // Mallory floods one room after the other: each room stays within its bound, all of them
  // within the total, and what goes is the oldest of hers.
  for (const std::string& room : rooms) {
    for (int i = 1; i <= kFlood; ++i) {
      ASSERT_EQ(mallory.Say(room, flood(i)), 0) << room << " " << i;
      ASSERT_LE(server.KeptTotal(), kTotal) << room << " " << i;
    }
  }
  // Alice still reaches the rooms and her members, as a member who holds little.
  EXPECT_EQ(alice.Say("hall", "after the flood"), 0);
  EXPECT_EQ(alice.Say("mallory", "hi", "ppMsgP"), 0);
  // A page holds what its bytes allow, newest first, and says that more remain; paging on
  // from its time gives the rest of what the room kept: Alice's text and the newest of
  // Mallory's.
  for (const std::string& room : rooms) {
    SCOPED_TRACE(room);
    std::vector<std::string> kept;
    size_t bytes = 0;
    int64_t time = 0;
    for (int page = 0; page < 20; ++page) {
      const auto answer = alice.History(room, time, 1000);
      ASSERT_TRUE(answer);
      size_t page_bytes = 0;
      for (const std::string& c : ContentsOf(*answer, &page_bytes)) kept.push_back(c);
      EXPECT_LE(page_bytes, kPage);
      bytes += page_bytes;
      if (answer->hasmsg() == 0) break;
      time = answer->synctime();
    }
    EXPECT_LE(bytes, kRoom);
    EXPECT_GT(bytes, kPage);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front(), room == "hall" ? "after the flood" : flood(kFlood));
    EXPECT_TRUE(Holds(kept, "hello " + room));
    EXPECT_FALSE(Holds(kept, flood(1)));
    // A pull answers the newest within a page's bytes, oldest first.
    const auto pull = mallory.Pull(room, 0, 1000);
    ASSERT_TRUE(pull);
    size_t pull_bytes = 0;
    const std::vector<std::string> pulled = ContentsOf(*pull, &pull_bytes);
    EXPECT_LE(pull_bytes, kPage);
    ASSERT_FALSE(pulled.empty());
    EXPECT_EQ(pulled.back(), kept.front());
  }
}

// Whoever refuses a sender, on its own black list or through the refusal check (a block made
// elsewhere, which the sandbox applies both ways), gets none of the sender's room messages: no
// notice, nothing in a pull or a history page; the other members get them, and lifting the
// block shows them again.
TEST(RoutingServer, AMemberGetsNoRoomMessageOfASenderItRefuses) {
  for (const bool own_list : {true, false}) {
    SCOPED_TRACE(own_list ? "own black list" : "refusal check");
    RoutingServer server(kKey, {{"tok-a", "alice"}, {"tok-b", "bob"}, {"tok-m", "mallory"}},
                         kBatch);
    std::atomic<bool> blocked{false};
    if (!own_list) {
      server.SetRefusalCheck([&](const std::string& member, const std::string& sender) {
        const auto pair = [&](const char* a, const char* b) { return member == a && sender == b; };
        return blocked && (pair("alice", "mallory") || pair("mallory", "alice"));
      });
    }
    RoomMember alice(server.port(), "tok-a"), bob(server.port(), "tok-b"),
        mallory(server.port(), "tok-m");
    for (RoomMember* m : {&alice, &bob, &mallory}) ASSERT_EQ(m->Join("lobby"), 0);
    if (own_list) {
      ASSERT_EQ(alice.List("addBlack", "mallory"), 0);
    } else {
      blocked = true;
    }
    const size_t alice_before = alice.NoticesAfterPing();
    const size_t bob_before = bob.NoticesAfterPing();
    ASSERT_EQ(mallory.Say("lobby", "from mallory"), 0);
    ASSERT_EQ(bob.Say("lobby", "from bob"), 0);
    ASSERT_EQ(alice.Say("lobby", "from alice"), 0);
    EXPECT_EQ(alice.NoticesAfterPing() - alice_before, 2u);
    EXPECT_EQ(bob.NoticesAfterPing() - bob_before, 3u);
    const std::vector<std::string> everything = {"from alice", "from bob", "from mallory"};
    const std::vector<std::string> without_mallory = {"from alice", "from bob"};
    const auto pull = alice.Pull("lobby", 0, 0);
    const auto page = alice.History("lobby", 0, 20);
    ASSERT_TRUE(pull && page);
    EXPECT_EQ(ContentsOf(*pull), (std::vector<std::string>{"from bob", "from alice"}));
    EXPECT_EQ(ContentsOf(*page), without_mallory);
    EXPECT_EQ(ContentsOf(*bob.History("lobby", 0, 20)), everything);
    // Her own list is hers alone; a block made elsewhere parts both.
    EXPECT_EQ(Holds(ContentsOf(*mallory.History("lobby", 0, 20)), "from alice"), own_list);
    // Lifted, the room's messages are all there again.
    if (own_list) {
      ASSERT_EQ(alice.List("rmBlack", "mallory"), 0);
    } else {
      blocked = false;
    }
    EXPECT_EQ(ContentsOf(*alice.History("lobby", 0, 20)), everything);
  }
}

}  // namespace
}  // namespace testkit
