#include "testkit/routing/routing_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "testkit/messaging/loopback_server.h"
#include "testkit/messaging/server_codec.h"

namespace testkit {
namespace {

const kmtp::Key kKey = {0x21, 0x93, 0x4E, 0x17, 0xB8, 0x54, 0xC2, 0x0B};
constexpr size_t kBatch = 100;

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

  // CONNECT with the token as password; the CONNACK status, or -1 when none came.
  int SignIn(const std::string& token) {
    kmtp::BodyWriter w;
    w.text("KMTP").u8(3).u8(0xC0).u16(300).text("device-1").text("app-key").text(token);
    if (!connection_->Write(kmtp::BuildFrame(kmtp::kConnect, 0, false, w.bytes(), kKey))) {
      return -1;
    }
    auto frame = connection_->NextFrame();
    if (!frame || frame->type != kmtp::kConnAck) return -1;
    kmtp::BodyReader r(frame->body);
    return static_cast<int>(r.uint(2));
  }

  // One "pullMsg" query from `sync_time`; false when no parsable answer came.
  bool Pull(int64_t sync_time, HistoryMessagesO* answer) {
    SyncRequestMsg request;
    request.set_synctime(sync_time);
    request.set_ispolling(0);
    std::string payload;
    request.SerializePartialToString(&payload);
    kmtp::BodyWriter w;
    w.raw(kmtp::Bytes(8, 0)).text("pullMsg").text("").u16(++next_id_);
    w.raw(kmtp::Bytes(payload.begin(), payload.end()));
    if (!connection_->Write(kmtp::BuildFrame(kmtp::kQuery, 1, false, w.bytes(), kKey))) {
      return false;
    }
    auto frame = connection_->NextFrame();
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

}  // namespace
}  // namespace testkit
