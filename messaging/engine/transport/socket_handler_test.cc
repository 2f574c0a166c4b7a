// The poll loop's registry rules and the socket's ring, send refusals and close grace, on real
// descriptors and the manual clock.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "messaging/engine/transport/socket_handler.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "platform/base/clock.h"

namespace KeshCloud {
namespace {

class PlainSocket : public KSSocket {
 public:
  using KSSocket::KSSocket;
  void SetSocketOptions(int) override {}
  void OnDelete() override { ++deletes; }
  int deletes = 0;
};

// A connected socket on one end of a socket pair, registered with its handler; `peer` is the
// other end.
struct AttachedSocket {
  AttachedSocket() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    socket.Attach(fds[0]);
    socket.SetConnected(true);
    handler.Add(&socket);
    peer = fds[1];
  }
  ~AttachedSocket() {
    if (peer >= 0) close(peer);
  }
  SocketHandler handler;
  TcpSocket socket{&handler, "127.0.0.1", 1, 4000};
  int peer = -1;
};

TEST(SocketHandler, SameDescriptorWithNewerUidReplacesTheOlderSocket) {
  SocketHandler handler;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  PlainSocket older(&handler);
  PlainSocket newer(&handler);
  older.Attach(fds[0]);
  newer.Attach(fds[0]);
  handler.Add(&older);
  handler.Run(0, 0);
  EXPECT_TRUE(handler.Valid(&older));
  handler.Add(&newer);
  handler.Run(0, 0);
  EXPECT_TRUE(handler.Valid(&newer));
  EXPECT_FALSE(handler.Valid(&older));
  EXPECT_EQ(older.deletes, 1);
  // Adding the older one again is refused: it is older than the registered one.
  handler.Add(&older);
  handler.Run(0, 0);
  EXPECT_TRUE(handler.Valid(&newer));
  EXPECT_FALSE(handler.Valid(&older));
  older.Attach(-1);
  close(fds[1]);
}

TEST(SocketHandler, SocketWithoutDescriptorIsNotRegistered) {
  SocketHandler handler;
  PlainSocket s(&handler);
  handler.Add(&s);
  handler.Run(0, 0);
  EXPECT_FALSE(handler.Valid(&s));
  EXPECT_EQ(handler.Count(), 0u);
}

TEST(TcpSocketRing, WriteThatDoesNotFitIsRefusedWhole) {
  TcpSocket s(nullptr, "127.0.0.1", 1, 4000);
  std::vector<uint8_t> bytes(TcpSocket::kRingCapacity - 10, 0);
  ASSERT_TRUE(s.WriteRing(bytes.data(), bytes.size()));
  uint8_t more[11] = {};
  EXPECT_FALSE(s.WriteRing(more, sizeof more));
  EXPECT_EQ(s.RingUsed(), bytes.size());
  EXPECT_TRUE(s.WriteRing(more, 10));
  EXPECT_EQ(s.RingFree(), 0u);
}

TEST(TcpSocketRing, HeadAloneLeavesTheRingUntouched) {
  SetScrambleKeys({1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1});
  TcpSocket s(nullptr, "127.0.0.1", 1, 4000);
  const uint8_t frame[] = {0x40, 0x42, 0x02, 0xAA, 0xBB};
  for (size_t n = 1; n < sizeof frame; ++n) {
    s.ClearRing();
    ASSERT_TRUE(s.WriteRing(frame, n));
    auto r = s.ParseFrame();
    EXPECT_FALSE(r.packet);
    EXPECT_FALSE(r.check_error);
    // Header bytes stay in the ring until the frame is whole; body bytes move to the packet.
    EXPECT_EQ(s.RingUsed(), n < 3 ? n : 0u) << n;
  }
  s.ClearRing();
  ASSERT_TRUE(s.WriteRing(frame, 2));
  EXPECT_FALSE(s.ParseFrame().packet);
  ASSERT_TRUE(s.WriteRing(frame + 2, 3));
  auto r = s.ParseFrame();
  ASSERT_TRUE(r.packet);
  EXPECT_EQ(r.packet->type, 4);
  EXPECT_EQ(r.packet->length, 2u);
  EXPECT_EQ(r.packet->Body()[0], 0xAA);
  EXPECT_EQ(r.packet->Body()[2], 0);  // the extra terminating byte
}

TEST(TcpSocketSend, RefusesWithoutDescriptorOrConnection) {
  SocketHandler handler;
  TcpSocket s(&handler, "127.0.0.1", 1, 4000);
  const uint8_t ping[] = {0xC0, 0xC0, 0x00};
  EXPECT_EQ(s.Send(ping, 3), -2);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  s.Attach(fds[0]);
  EXPECT_EQ(s.Send(ping, 3), -3);
  s.SetConnected(true);
  EXPECT_EQ(s.Send(ping, 3), 0);
  uint8_t got[3] = {};
  EXPECT_EQ(read(fds[1], got, 3), 3);
  EXPECT_EQ(got[0], 0xC0);
  s.SetCloseAndDelete();
  EXPECT_EQ(s.Send(ping, 3), -2);
  close(fds[1]);
}

// Held sends reach the peer only at the release, as one stream in the order they were made;
// what the kernel does not take then leaves as the peer reads.
TEST(TcpSocketSend, HeldSendsLeaveAtTheReleaseInOrder) {
  constexpr size_t kBlock = TcpSocket::kSendBlock;
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
  } cases[] = {
      {"small frames", {3, 100, 7}},
      {"a frame across blocks", {kBlock - 5, 900, 50000}},
      // More blocks than one sendmsg takes, and more than the socket pair holds.
      {"more than the kernel takes", std::vector<size_t>(40, kBlock + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttachedSocket pair;
    ASSERT_GE(pair.peer, 0);
    TcpSocket& s = pair.socket;
    const int peer = pair.peer;
    std::vector<uint8_t> expected;
    s.HoldSends();
    for (size_t size : c.sizes) {
      std::vector<uint8_t> frame(size);
      for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(expected.size() + i * 7);
      ASSERT_EQ(s.Send(frame.data(), frame.size()), 0);
      expected.insert(expected.end(), frame.begin(), frame.end());
    }
    uint8_t probe = 0;
    EXPECT_EQ(recv(peer, &probe, 1, MSG_DONTWAIT), -1) << "sent while held";
    EXPECT_EQ(s.QueuedBytes(), expected.size());
    s.ReleaseSends();
    std::vector<uint8_t> got;
    uint8_t buffer[65536];
    for (int pass = 0; pass < 10000 && got.size() < expected.size(); ++pass) {
      const ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
      // The rest goes out when the socket can take it.
      pair.handler.Run(0, 1000);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(s.QueuedBytes(), 0u);
    // Released, a send goes out at once again.
    const uint8_t ping[] = {0xC0, 0x00};
    ASSERT_EQ(s.Send(ping, sizeof ping), 0);
    EXPECT_EQ(recv(peer, buffer, sizeof buffer, MSG_DONTWAIT), 2);
  }
}

TEST(SocketHandler, MarkedSocketThatNeverConnectedIsClosedOnTheNextPass) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  AttachedSocket pair;
  ASSERT_GE(pair.peer, 0);
  SocketHandler& handler = pair.handler;
  TcpSocket& s = pair.socket;
  handler.Run(0, 0);
  ASSERT_TRUE(handler.Valid(&s));
  s.SetCloseAndDelete();
  handler.Run(0, 0);
  // Not connected through a connect of its own, so it is closed at once.
  EXPECT_FALSE(handler.Valid(&s));
  EXPECT_EQ(s.GetSocket(), -1);
}

TEST(TcpSocketOptions, NewDescriptorKeepsAliveAndSendsSmallFramesAtOnce) {
  SocketHandler handler;
  TcpSocket s(&handler, "127.0.0.1", 1, 4000);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  s.SetSocketOptions(fd);
  for (auto [level, option] :
       {std::pair{SOL_SOCKET, SO_KEEPALIVE}, std::pair{SOL_SOCKET, SO_REUSEADDR},
        std::pair{static_cast<int>(IPPROTO_TCP), TCP_NODELAY}}) {
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(fd, level, option, &value, &length), 0);
    EXPECT_NE(value, 0) << "option " << option;
  }
  close(fd);
}

}  // namespace
}  // namespace KeshCloud
