// The engine's sockets and frame code against the independent server codec over real loopback
// connections: every packet type both ways, frames split at every byte, coalesced and damaged
// input, a streamed 50 KB body, oversized frames, refusals, resets and a backed-up send queue.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <vector>

#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_package.h"
#include "messaging/engine/transport/kmtp_reader.h"
#include "messaging/engine/transport/socket_errors.h"
#include "messaging/engine/transport/socket_handler.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "testkit/messaging/loopback_server.h"

namespace {

using KeshCloud::CKmtpPacket;
using KeshCloud::CKmtpReader;
using KeshCloud::SocketHandler;
using KeshCloud::TcpSocket;
using testkit::LoopbackConnection;
using testkit::LoopbackServer;
namespace kmtp = testkit::kmtp;

// The keys differ in every byte, so a body scrambled with the wrong one cannot read back as the
// expected fields. The tests encode and decode with the first; the second is only registered with
// the engine.
const kmtp::Key kKey0 = {0x3C, 0x91, 0x5E, 0x07, 0xA8, 0x44, 0xD2, 0x1B};
const kmtp::Key kKey1 = {0x77, 0x08, 0xE1, 0x5A, 0x2F, 0xC6, 0x93, 0x40};

// Collects what the engine side parses out of its ring.
class RecordingSocket : public TcpSocket {
 public:
  using TcpSocket::TcpSocket;
  // Puts the new bytes in the ring and parses in a loop, because one read can carry several frames
  // or only part of one. The large id, check error and oversize marks are noted before the packet
  // is looked at, since they can come without one.
  void OnRawData(const uint8_t* bytes, size_t length) override {
    raw_bytes += length;
    ASSERT_TRUE(WriteRing(bytes, length));
    for (;;) {
      ParseResult r = ParseFrame();
      if (r.large_packet_id != 0) large_ids.push_back(r.large_packet_id);
      if (r.check_error) ++check_errors;
      if (r.too_large) ++too_large;
      if (!r.packet) {
        // A result with neither packet nor large id ends the loop. One that only reports a large
        // id goes round again while the ring still holds bytes.
        if (r.large_packet_id == 0 || RingUsed() == 0) break;
        continue;
      }
      packets.push_back(std::move(r.packet));
    }
  }
  void OnConnect() override { ++connects; }
  void OnConnectFailed(int error) override { failures.push_back(error); }
  void OnDisconnect(int error) override { disconnects.push_back(error); }

  size_t raw_bytes = 0;
  std::vector<std::unique_ptr<CKmtpPacket>> packets;
  std::vector<uint16_t> large_ids;
  int check_errors = 0;
  int too_large = 0;
  int connects = 0;
  std::vector<int> failures;
  std::vector<int> disconnects;
};

// Works on a copy, so the recorded packet stays scrambled and can be cleared again. The key is
// read at the time of the call and must still be the one the frame was built with.
std::vector<uint8_t> Clear(const CKmtpPacket& p) {
  std::vector<uint8_t> body(p.body.get(), p.body.get() + p.length);
  KeshCloud::ScrambleBody(body, KeshCloud::CurrentScrambleKey());
  return body;
}

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // These settings belong to the engine and not to the fixture, so each test sets them afresh.
    // Open() gives the server side kKey0, which has to match the key selected here.
    KeshCloud::SetScrambleKeys(kKey0, kKey1);
    KeshCloud::SelectScrambleKey(false);
    KeshCloud::SetNat64PrefixDiscovery([] { return std::nullopt; });
  }
  void TearDown() override {
    // The socket was built with a pointer to handler_, so it goes while the handler still exists.
    socket_.reset();
    KeshCloud::SetNat64PrefixDiscovery(nullptr);
  }

  // Runs the handler until `done` or a real-time limit.
  bool Pump(const std::function<bool()>& done, int limit_ms = 3000) {
    // The condition is tested before the first Run, so one that already holds returns true at
    // once. The deadline is looked at only between runs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      handler_.Run(0, 20000);
    }
    return true;
  }

  // Connects a socket to the server and accepts the other end.
  std::unique_ptr<LoopbackConnection> Open() {
    socket_ = std::make_unique<RecordingSocket>(&handler_, "127.0.0.1", server_.port(), 4000);
    EXPECT_TRUE(socket_->Connect(false));
    handler_.Add(socket_.get());
    // The kernel completes the handshake from the listen queue, so the client can be connected
    // before the server calls Accept. This is what lets one thread do both.
    EXPECT_TRUE(Pump([&] { return socket_->connects == 1; }));
    EXPECT_EQ(socket_->GetConnectState(), TcpSocket::kConnected);
    auto conn = server_.Accept();
    EXPECT_NE(conn, nullptr);
    // SetKey replaces the whole parser along with whatever it has buffered, so it comes before the
    // first read.
    if (conn) conn->SetKey(kKey0);
    return conn;
  }

  SocketHandler handler_;
  LoopbackServer server_;
  std::unique_ptr<RecordingSocket> socket_;
};

TEST_F(Loopback, ClientPacketsDecodeOnTheServer) {
  auto conn = Open();
  ASSERT_NE(conn, nullptr);
  const uint8_t payload[] = {1, 2, 3, 4, 5};
  KeshCloud::CKmtpConnect connect("Velmora", "iOS-x-1.0", "dev-9", "appkey", "token", 2, true, true,
                                  "192.0.2.1");
  KeshCloud::CKmtpPublish publish(41, payload, sizeof payload, "ppMsg", "peer", 1, nullptr);
  KeshCloud::CKmtpQuery query(42, nullptr, 0, "pullMsg", "me", 1, nullptr);
  KeshCloud::CKmtpPublishAck puback(43);
  KeshCloud::CKmtpQueryCon querycon(44);
  KeshCloud::CKmtpDisconnect disconnect(2);
  for (const KeshCloud::CKmtpPackage* p : std::initializer_list<const KeshCloud::CKmtpPackage*>{
           &connect, &publish, &query, &puback, &querycon}) {
    ASSERT_EQ(socket_->Send(p->Data(), p->Length()), 0);
  }
  ASSERT_EQ(socket_->Send(KeshCloud::kKmtpPingReq, 3), 0);
  ASSERT_EQ(socket_->Send(disconnect.Data(), disconnect.Length()), 0);

  auto f = conn->NextFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, kmtp::kConnect);
  EXPECT_EQ(f->qos, 2);
  auto c = kmtp::DecodeConnect(f->body);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->protocol, "KSCloud");
  EXPECT_EQ(c->version, 3);
  // 0xE7 includes the bits 0x80, 0x40, 0x04 and 0x01, on which DecodeConnect reads the user name,
  // the password, the two will texts and the client address. If one of them were clear, its text
  // would be left over and the decode would fail.
  EXPECT_EQ(c->flags, 0xE7);
  EXPECT_EQ(c->keep_alive, (kmtp::Bytes{0x0A, 0x00}));
  EXPECT_EQ(c->client_id, "dev-9");
  EXPECT_EQ(c->will_topic, "Velmora");
  EXPECT_EQ(c->will_message, "iOS-x-1.0");
  EXPECT_EQ(c->user_name, "appkey");
  EXPECT_EQ(c->password, "token");
  EXPECT_EQ(c->client_address, "192.0.2.1");

  struct Expected {
    uint8_t type;
    int qos;
    std::string topic;
    std::string target;
    uint16_t id;
    kmtp::Bytes payload;
  };
  for (const Expected& e : {Expected{kmtp::kPublish, 1, "ppMsg", "peer", 41, {1, 2, 3, 4, 5}},
                            Expected{kmtp::kQuery, 1, "pullMsg", "me", 42, {}}}) {
    f = conn->NextFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, e.type);
    EXPECT_EQ(f->qos, e.qos);
    auto p = kmtp::DecodePublish(f->body);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->check_ok);
    EXPECT_EQ(p->topic, e.topic);
    EXPECT_EQ(p->target, e.target);
    EXPECT_EQ(p->msg_id, e.id);
    EXPECT_EQ(p->payload, e.payload);
  }
  for (auto [type, value] :
       {std::pair<uint8_t, uint16_t>{kmtp::kPubAck, 43}, {kmtp::kQueryCon, 44}}) {
    f = conn->NextFrame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, type);
    // Message ids go high byte first: 43 becomes 0x00 0x2B.
    EXPECT_EQ(f->body,
              (kmtp::Bytes{static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)}));
  }
  f = conn->NextFrame();
  ASSERT_TRUE(f);
  // Head 0xC0 is type 12 with no flags and the size byte is 0, so the check, head XOR size, is
  // 0xC0 again.
  EXPECT_EQ(f->raw, (kmtp::Bytes{0xC0, 0xC0, 0x00}));
  f = conn->NextFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, kmtp::kDisconnect);
  EXPECT_EQ(f->body, (kmtp::Bytes{0x00, 0x02}));
  EXPECT_FALSE(conn->parser().error());
}

TEST_F(Loopback, ServerPacketsCoalescedInOneWriteAreAllParsed) {
  auto conn = Open();
  ASSERT_NE(conn, nullptr);
  kmtp::Bytes stream;
  auto add = [&](const kmtp::Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  add(kmtp::ConnAck(0, "user-1", 1767225600123ull, "final", kKey0));
  add(kmtp::ServerPublish(1767225600, "s_msg", "peer", 9, {0xAA, 0xBB}, 1, true, kKey0));
  add(kmtp::PubAck(41, 1767225601, 0, 250, "UID-1", kKey0));
  add(kmtp::QueryAck(42, 1767225602, 3, {7, 8, 9}, 1, kKey0));
  add(kmtp::PingResp());
  add(kmtp::ServerDisconnect(1, "kicked", kKey0));
  ASSERT_TRUE(conn->Write(stream));
  ASSERT_TRUE(Pump([&] { return socket_->packets.size() == 6; }));

  auto& p = socket_->packets;
  EXPECT_EQ(p[0]->type, KeshCloud::KMTP_CONNACK);
  auto body = Clear(*p[0]);
  CKmtpReader r(body.data(), body.size());
  EXPECT_EQ(r.ReadInt(2), 0u);
  EXPECT_EQ(r.ReadString(), "user-1");
  EXPECT_EQ(r.ReadString(), std::nullopt);  // the empty second text reads as absent
  EXPECT_EQ(r.ReadInt(8), 1767225600123ull);
  EXPECT_EQ(r.ReadInt(1), 0u);
  EXPECT_EQ(r.ReadString(), "final");

  EXPECT_EQ(p[1]->type, KeshCloud::KMTP_PUBLISH);
  // dup keeps the head bit in its place, so a set flag reads as 8 and not 1.
  EXPECT_EQ(p[1]->dup, 8);
  EXPECT_EQ(p[1]->qos, 1);
  body = Clear(*p[1]);
  CKmtpReader pub(body.data(), body.size());
  // Steps over the check field, which ServerPublish fills with eight '0' characters.
  pub.Skip(8);
  EXPECT_EQ(pub.ReadInt(4), 1767225600u);
  EXPECT_EQ(pub.ReadString(), "s_msg");
  EXPECT_EQ(pub.ReadString(), "peer");
  EXPECT_EQ(pub.ReadInt(2), 9u);
  EXPECT_EQ(pub.Remaining(), 2u);

  body = Clear(*p[2]);
  CKmtpReader ack(body.data(), body.size());
  EXPECT_EQ(ack.ReadInt(2), 41u);
  EXPECT_EQ(ack.ReadInt(4), 1767225601u);
  EXPECT_EQ(ack.ReadInt(2), 0u);
  EXPECT_EQ(ack.ReadInt(2), 250u);
  EXPECT_EQ(ack.ReadString(), "UID-1");

  EXPECT_EQ(p[3]->type, KeshCloud::KMTP_QUERYACK);
  EXPECT_EQ(p[3]->qos, 1);
  body = Clear(*p[3]);
  // Id 42 is 0x00 0x2A, the time 1767225602 is 0x6955B902, status 3 takes two bytes, and the
  // payload follows without a length of its own.
  EXPECT_EQ(body, (std::vector<uint8_t>{0, 42, 0x69, 0x55, 0xB9, 0x02, 0, 3, 7, 8, 9}));

  EXPECT_EQ(p[4]->type, KeshCloud::KMTP_PINGRESP);
  EXPECT_EQ(p[4]->length, 0u);
  EXPECT_EQ(p[5]->type, KeshCloud::KMTP_DISCONNECT);
  body = Clear(*p[5]);
  CKmtpReader bye(body.data(), body.size());
  EXPECT_EQ(bye.ReadInt(2), 1u);
  EXPECT_EQ(bye.ReadString(), "kicked");
}

TEST_F(Loopback, FramesSplitAtEveryByteBoundaryReassemble) {
  auto conn = Open();
  ASSERT_NE(conn, nullptr);
  kmtp::Bytes stream = kmtp::PubAck(7, 100, 0, 5, "u", kKey0);
  kmtp::Bytes second = kmtp::QueryAck(8, 200, 0, kmtp::Bytes(150, 0x42), 0, kKey0);
  stream.insert(stream.end(), second.begin(), second.end());
  // The PUBACK has 16 bytes and the QUERYACK 162, so split runs from 1 to 177. Split 16 falls
  // between the frames; split 19 parts the two size bytes of the second, 0x9E and 0x01 for a body
  // of 158.
  for (size_t split = 1; split < stream.size(); ++split) {
    SCOPED_TRACE(split);
    socket_->packets.clear();
    size_t before = socket_->raw_bytes;
    ASSERT_TRUE(conn->Write(kmtp::Bytes(stream.begin(), stream.begin() + split)));
    // Waits until the engine has read the first part. Otherwise both parts could arrive in one
    // read and the split would go untested.
    ASSERT_TRUE(Pump([&] { return socket_->raw_bytes == before + split; }));
    ASSERT_TRUE(conn->Write(kmtp::Bytes(stream.begin() + split, stream.end())));
    ASSERT_TRUE(Pump([&] { return socket_->packets.size() == 2; }));
    EXPECT_EQ(socket_->packets[0]->type, KeshCloud::KMTP_PUBACK);
    EXPECT_EQ(socket_->packets[1]->length, 158u);
    EXPECT_EQ(Clear(*socket_->packets[1]).back(), 0x42);
    EXPECT_EQ(socket_->RingUsed(), 0u);
  }
  EXPECT_EQ(socket_->check_errors, 0);
}

TEST_F(Loopback, BadCheckByteDropsEveryBufferedByte) {
  auto conn = Open();
  ASSERT_NE(conn, nullptr);
  kmtp::Bytes good = kmtp::PubAck(1, 1, 0, 0, "", kKey0);
  kmtp::Bytes bad = kmtp::PubAck(2, 1, 0, 0, "", kKey0);
  // Flips one bit of the check byte, so it no longer equals head XOR size while the length stays
  // readable.
  bad[1] ^= 0x01;
  kmtp::Bytes stream = good;
  stream.insert(stream.end(), bad.begin(), bad.end());
  stream.insert(stream.end(), good.begin(), good.end());
  ASSERT_TRUE(conn->Write(stream));
  ASSERT_TRUE(Pump([&] { return socket_->check_errors == 1; }));
  // Only the frame ahead of the damaged one counts. The intact third frame is lost with it, as it
  // was already in the ring.
  EXPECT_EQ(socket_->packets.size(), 1u);
  EXPECT_EQ(socket_->RingUsed(), 0u);
  // The stream goes on with the next frame that arrives.
  ASSERT_TRUE(conn->Write(good));
  ASSERT_TRUE(Pump([&] { return socket_->packets.size() == 2; }));
}

TEST_F(Loopback, FiftyKilobyteQueryAckIsStreamedAndItsIdReportedOnce) {
  auto conn = Open();
  ASSERT_NE(conn, nullptr);
  kmtp::Bytes payload(50000);
  // As 7 is odd, the pattern runs through all 256 values before it repeats, so a chunk written a
  // few bytes off shows up in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  kmtp::Bytes frame = kmtp::QueryAck(0x1234, 5, 0, payload, 1, kKey0);
  // The frame has 50013 bytes: head, check, three size bytes and a body of 50008. The id must be
  // known after the first 25006, long before the packet is complete.
  size_t half = frame.size() / 2;
  ASSERT_TRUE(conn->Write(kmtp::Bytes(frame.begin(), frame.begin() + half)));
  ASSERT_TRUE(Pump([&] { return socket_->raw_bytes == half; }));
  EXPECT_EQ(socket_->large_ids, (std::vector<uint16_t>{0x1234}));
  EXPECT_TRUE(socket_->packets.empty());
  // Holds back the very last byte to show that the packet is not handed out early.
  ASSERT_TRUE(conn->Write(kmtp::Bytes(frame.begin() + half, frame.end() - 1)));
  ASSERT_TRUE(Pump([&] { return socket_->raw_bytes == frame.size() - 1; }));
  EXPECT_TRUE(socket_->packets.empty());
  ASSERT_TRUE(conn->Write(kmtp::Bytes(frame.end() - 1, frame.end())));
  ASSERT_TRUE(Pump([&] { return socket_->packets.size() == 1; }));
  auto body = Clear(*socket_->packets[0]);
  ASSERT_EQ(body.size(), payload.size() + 8);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), body.begin() + 8));
  EXPECT_EQ(socket_->large_ids.size(), 1u);
}

TEST_F(Loopback, OversizedBodyClosesTheConnectionBeforeAllocating) {
  auto conn = Open();
  ASSERT_NE(conn, nullptr);
  // Only the header of a 5 MiB QUERYACK: nothing of the body is ever sent.
  kmtp::Bytes header = kmtp::BuildFrame(kmtp::kQueryAck, 0, false, kmtp::Bytes(5 << 20), kKey0);
  // 5 MiB is 5242880, whose size digits are 0x80 0x80 0xC0 0x02.
  header.resize(6);  // head, check and four size bytes
  ASSERT_TRUE(conn->Write(header));
  ASSERT_TRUE(Pump([&] { return socket_->too_large == 1; }));
  EXPECT_EQ(socket_->disconnects, (std::vector<int>{EMSGSIZE}));
  EXPECT_TRUE(socket_->CloseAndDelete());
  ASSERT_TRUE(Pump([&] { return handler_.Count() == 0; }));
  // ReadSome returns true when the wait merely times out, so false cannot come from a quiet
  // connection.
  EXPECT_FALSE(conn->ReadSome(2000));  // the engine closed its end
}

TEST_F(Loopback, PeerResetIsReportedAsConnectionReset) {
  auto conn = Open();
  ASSERT_NE(conn, nullptr);
  // The RST is what makes this an error; a plain Close would send a FIN and look like an orderly
  // end.
  conn->Reset();
  ASSERT_TRUE(Pump([&] { return !socket_->disconnects.empty(); }));
  EXPECT_EQ(socket_->disconnects[0], ECONNRESET);
  EXPECT_EQ(KeshCloud::SocketErrorCode(socket_->disconnects[0]), KeshCloud::kCodeConnectionReset);
  EXPECT_EQ(socket_->Send(KeshCloud::kKmtpPingReq, 3), -2);
}

TEST_F(Loopback, PeerCloseEndsTheSocketAndSendsAreRefused) {
  auto conn = Open();
  ASSERT_NE(conn, nullptr);
  conn->Close();
  ASSERT_TRUE(Pump([&] { return !socket_->disconnects.empty(); }));
  EXPECT_TRUE(socket_->PeerClosed());
  // The handler drops the socket here without a CloseAndDelete call from the test. The object
  // itself lives on in socket_, so Send can still be called and has to refuse.
  ASSERT_TRUE(Pump([&] { return handler_.Count() == 0; }));
  EXPECT_EQ(socket_->Send(KeshCloud::kKmtpPingReq, 3), -2);
}

TEST_F(Loopback, RefusedConnectFailsWithConnectionRefused) {
  socket_ = std::make_unique<RecordingSocket>(&handler_, "127.0.0.1",
                                              LoopbackServer::RefusingPort(), 4000);
  // A refusal may be known before Connect returns or only later through the handler.
  // OnConnectFailed is checked in the second case only; the state and error number below must hold
  // in both.
  if (socket_->Connect(false)) {
    handler_.Add(socket_.get());
    ASSERT_TRUE(Pump([&] { return !socket_->failures.empty(); }));
    EXPECT_EQ(socket_->failures[0], ECONNREFUSED);
  }
  EXPECT_EQ(socket_->GetConnectState(), TcpSocket::kFailed);
  EXPECT_EQ(socket_->ErrorNumber(), ECONNREFUSED);
  EXPECT_EQ(KeshCloud::SocketErrorCode(socket_->ErrorNumber()), KeshCloud::kCodeConnectionRefused);
  EXPECT_EQ(socket_->connects, 0);
}

TEST_F(Loopback, SendQueueKeepsOrderWhileThePeerStopsReading) {
  auto conn = Open();
  ASSERT_NE(conn, nullptr);
  // Small buffers at both ends limit what the kernel takes in, so the engine's own queue starts to
  // fill sooner.
  conn->SetReceiveBuffer(4096);
  int small = 8192;
  setsockopt(socket_->GetSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<uint8_t> payload(60000, 0x11);
  std::vector<uint16_t> ids;
  // Stops after the first packet that leaves bytes in the engine's queue. The cap of 400 packets,
  // about 24 MB, keeps the loop finite if nothing backs up, and the assertion after it then fails.
  for (uint16_t id = 1; id <= 400 && socket_->QueuedBytes() == 0; ++id) {
    KeshCloud::CKmtpPublish p(id, payload.data(), payload.size(), "t", "u", 1, nullptr);
    ASSERT_EQ(socket_->Send(p.Data(), p.Length()), 0);
    ids.push_back(id);
  }
  ASSERT_GT(socket_->QueuedBytes(), 0u) << "the peer's buffers never filled";
  // A small frame sent now must wait behind the queued bytes.
  KeshCloud::CKmtpPublishAck last(0xBEEF);
  ASSERT_EQ(socket_->Send(last.Data(), last.Length()), 0);
  std::vector<uint16_t> seen;
  bool done = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // One thread plays both sides, so each round lets the engine run and then takes what reached the
  // server. The engine can empty its queue only while the server keeps making room.
  while (!done && std::chrono::steady_clock::now() < deadline) {
    handler_.Run(0, 1000);
    ASSERT_TRUE(conn->ReadSome(5));
    while (auto f = conn->parser().Next()) {
      // The PUBACK was sent last, so its arrival ends the loop; the frames before it are the
      // PUBLISH packets, whose ids are noted in order of arrival.
      if (f->type == kmtp::kPubAck) {
        done = true;
      } else {
        seen.push_back(kmtp::DecodePublish(f->body)->msg_id);
      }
    }
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(seen, ids);
  EXPECT_EQ(socket_->QueuedBytes(), 0u);
}

TEST_F(Loopback, DescriptorsAbove1024Work) {
  rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  // Leaves room for the 1100 fillers, the sockets and what the process already has open. Only the
  // soft limit is raised, which needs no privilege up to the hard limit, and it stays raised for
  // the rest of the process.
  if (lim.rlim_cur < 1200) {
    if (lim.rlim_max < 1200) GTEST_SKIP() << "descriptor limit below 1200";
    lim.rlim_cur = 1200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  std::vector<int> fillers;
  // dup returns the lowest free number, so the copies use up the range beyond 1024 and the sockets
  // opened next get higher numbers. Those do not fit in the fd_set of select, which holds 1024 by
  // default.
  for (int i = 0; i < 1100; ++i) {
    int fd = dup(0);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  auto conn = Open();
  ASSERT_NE(conn, nullptr);
  EXPECT_GT(socket_->GetSocket(), 1024);
  ASSERT_TRUE(conn->Write(kmtp::PingResp()));
  EXPECT_TRUE(Pump([&] { return socket_->packets.size() == 1; }));
  for (int fd : fillers) close(fd);
}

}  // namespace
