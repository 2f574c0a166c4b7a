/*
 * Runs one TCP connection under the poll loop: it starts a non-blocking connect, sends or queues
 * outgoing bytes, and cuts incoming bytes into frames. Connect resolves the host and StartConnect
 * opens the descriptor; OnWrite later settles the attempt, and the handler's connect check
 * announces it. Send writes directly while nothing is queued or held; otherwise blocks wait in a
 * queue that FlushQueue empties as the socket turns writable. Received bytes pass through a ring
 * from which ParseFrame builds packets. Failures on an open connection only mark the socket, and
 * the handler closes it afterwards.
 */
#include "messaging/engine/transport/tcp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/protocol_log.h"
#include "messaging/engine/transport/socket_handler.h"

namespace KeshCloud {
namespace {

// Most queued send blocks handed to one sendmsg.
constexpr size_t kFlushParts = 32;

// Serialises every socket's sends and send queue, from any thread.
Mutex& SendLock() {
  // Recursive, because ReleaseSends calls FlushQueue with the lock held and both take it. Never
  // deleted, so it stays usable while other static objects are being destroyed at exit.
  static Mutex* lock = new Mutex(true);
  return *lock;
}

std::mutex g_nat64_mu;
Nat64PrefixDiscovery g_nat64;

// Finds the network's NAT64 prefix by asking for IPv6 addresses of a name that has only IPv4 ones,
// so an IPv6 answer must come from DNS64. The last four bytes carry the embedded IPv4 address and
// are zeroed: 64:ff9b::c000:aa gives "64:ff9b::". The first IPv6 answer is used; a failed lookup
// gives no prefix.
std::optional<std::string> ResolveNat64Prefix() {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo("ipv4only.arpa", "http", &hints, &res);
  if (rc != 0) {
    ProtocolLog("P-more-C;;;nat64_prefix;;;%d;;;%s", rc, gai_strerror(rc));
    return std::nullopt;
  }
  std::optional<std::string> prefix;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
      ProtocolLogDetail("AF_INET ip_str = %s", text);
    } else if (ai->ai_family != AF_INET6) {
      ProtocolLogDetail("invalid ai_family = %d", ai->ai_family);
    } else if (!prefix) {
      in6_addr addr = reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr;
      std::memset(addr.s6_addr + 12, 0, 4);
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(AF_INET6, &addr, text, sizeof text);
      prefix = text;
    }
  }
  freeaddrinfo(res);
  return prefix;
}

}  // namespace

void SetNat64PrefixDiscovery(Nat64PrefixDiscovery discovery) {
  std::lock_guard lock(g_nat64_mu);
  g_nat64 = std::move(discovery);
}

std::optional<std::string> DiscoverNat64Prefix() {
  Nat64PrefixDiscovery discovery;
  {
    std::lock_guard lock(g_nat64_mu);
    // Copied so that the discovery runs without the lock; it may take long or set a new discovery
    // itself.
    discovery = g_nat64;
  }
  return discovery ? discovery() : ResolveNat64Prefix();
}

TcpSocket::TcpSocket(ISocketHandler* handler, std::string host, uint16_t port,
                     int64_t connect_timeout_ms)
    : KSSocket(handler),
      ring_(new uint8_t[kRingCapacity]),
      host_(std::move(host)),
      port_(port),
      connect_timeout_ms_(connect_timeout_ms),
      receive_(new uint8_t[kReceiveMax + 1]) {}

TcpSocket::~TcpSocket() {
  // Unregistering comes first: the handler holds a plain pointer, and a closed number could be
  // reused while still registered.
  if (ISocketHandler* h = Handler()) h->Remove(this);
  SetHandler(nullptr);
  if (GetSocket() >= 0) {
    ::close(GetSocket());
    Attach(-1);
  }
}

void TcpSocket::SetSocketOptions(int fd) {
  // Linux has no SO_NOSIGPIPE: every send passes MSG_NOSIGNAL instead.
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    ProtocolLog("P-more-C;;;SO_REUSEADDR;;;%d;;;%s", errno, std::strerror(errno));
  }
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    ProtocolLog("P-more-C;;;SO_KEEPALIVE;;;%d;;;%s", errno, std::strerror(errno));
  }
  // The protocol often writes two small frames back to back (a confirmation, then the next
  // request); without this the second waits for the peer's delayed acknowledgement, about 40 ms
  // on every sync batch.
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    ProtocolLog("P-more-C;;;TCP_NODELAY;;;%d;;;%s", errno, std::strerror(errno));
  }
}

bool TcpSocket::IsValid() { return !connecting_ && KSSocket::IsValid(); }

void TcpSocket::Fail(int error) {
  connect_end_ = MonotonicMillis();
  error_ = error;
  state_ = kFailed;
}

// Blocks during name resolution, then starts an attempt; true means started, not connected. The
// last address of each family is the one used. While first_attempt_ is set, IPv4 is tried first,
// and IPv6 only if no IPv4 attempt could be started. An IPv4-only host then gets an IPv6 address
// built from the discovered NAT64 prefix.
bool TcpSocket::Connect(bool nat64) {
  ProtocolLogDetail("P-reason-C;;;tcp_connect;;;%s:%u", host_.c_str(), port_);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port_);
  ProtocolLogDetail("P-code-C;;;parse_host;;;begin");
  int rc = getaddrinfo(host_.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    ProtocolLog("P-more-C;;;parse_host;;;%d;;;%s", rc, gai_strerror(rc));
    error_ = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
    state_ = kFailed;
    return false;
  }
  ProtocolLogDetail("P-code-C;;;parse_host;;;success");
  std::string ipv4, ipv6;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
      ipv4 = text;
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text,
                sizeof text);
      ipv6 = text;
    }
  }
  freeaddrinfo(res);
  if (ipv4.empty() && ipv6.empty()) {
    ProtocolLog("P-code-C;;;tcp_connect;;;no IP available");
    error_ = EHOSTUNREACH;
    state_ = kFailed;
    return false;
  }
  if (first_attempt_ && !ipv4.empty()) {
    if (nat64 && TryAddress("64:ff9b::" + ipv4, AF_INET6)) return true;
    if (TryAddress(ipv4, AF_INET)) return true;
  }
  first_attempt_ = false;
  if (ipv6.empty() && !ipv4.empty() && ipv4 != "0.0.0.0") {
    if (auto prefix = DiscoverNat64Prefix()) ipv6 = *prefix + ipv4;
  }
  if (!ipv6.empty()) return TryAddress(ipv6, AF_INET6);
  return false;
}

bool TcpSocket::TryAddress(const std::string& address, int family) {
  return Connect(address, port_, family) >= 0;
}

int TcpSocket::Connect(const std::string& address, uint16_t port, int family) {
  const int fd = StartConnect(address, port, family);
  // After the start: a reader of the log (a test on the manual clock among them) then knows that
  // the attempt's time-out runs from before this line.
  ProtocolLogDetail("P-reason-C;;;tcp_connect;;;%s:%u", address.c_str(), port);
  return fd;
}

// Drops any earlier attempt and descriptor, then returns the new descriptor, or -1 with error_ and
// state_ set by Fail. Only numeric addresses are accepted.
int TcpSocket::StartConnect(const std::string& address, uint16_t port, int family) {
  if (connecting_) {
    connecting_ = false;
    SetTimeout(0);
  }
  if (GetSocket() >= 0) {
    ::close(GetSocket());
    Attach(-1);
  }
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    length = sizeof *in;
    if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) != 1) length = 0;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    length = sizeof *in6;
    if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) != 1) length = 0;
  }
  // A length of 0 stands for an address that inet_pton could not parse.
  if (length == 0) {
    Fail(EINVAL);
    return -1;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    Fail(errno);
    ProtocolLog("P-code-C;;;tcp_connect;;;create socket:%d", error_);
    return -1;
  }
  SetSocketOptions(fd);
  if (!SetNonBlocking(fd)) {
    Fail(errno);
    ::close(fd);
    ProtocolLog("P-code-C;;;tcp_connect;;;set nonblock:%d", error_);
    return -1;
  }
  connect_start_ = MonotonicMillis();
  connect_end_ = 0;
  // A connect that finishes at once leaves no completion to wait for, so no timeout is armed and
  // the connect check is requested here instead of in OnWrite.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
    Attach(fd);
    state_ = kConnecting;
    RequestConnectCheck();
    return fd;
  }
  if (errno == EINPROGRESS) {
    Attach(fd);
    state_ = kConnecting;
    connecting_ = true;
    SetTimeout(connect_timeout_ms_);
    return fd;
  }
  // Saved first, because logging and close may overwrite errno.
  int error = errno;
  ProtocolLog("P-more-C;;;tcp_connect;;;%d;;;%s", error, std::strerror(error));
  Fail(error);
  ::close(fd);
  return -1;
}

void TcpSocket::OnWrite() {
  if (!connecting_) {
    FlushQueue();
    return;
  }
  int error = 0;
  socklen_t len = sizeof error;
  // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded, with 0
  // for success.
  if (getsockopt(GetSocket(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
    error = errno;
    ProtocolLog("P-more-C;;;SO_ERROR;;;%d;;;%s", error, std::strerror(error));
  }
  // Write interest has to go: a connected, idle socket is nearly always writable and would make
  // each poll return at once.
  if (ISocketHandler* h = Handler()) h->Set(this, true, false);
  connect_end_ = MonotonicMillis();
  connecting_ = false;
  SetTimeout(0);
  if (error != 0) {
    ProtocolLog("P-more-C;;;sock_send;;;%d;;;%s", error, std::strerror(error));
    error_ = error;
    state_ = kFailed;
    SetCloseAndDelete();
    OnConnectFailed(error);
    return;
  }
  error_ = 0;
  state_ = kConnected;
  RequestConnectCheck();
}

// Ends an attempt that stayed in progress too long. Unlike in OnWrite, connecting_ is cleared
// after OnConnectFailed, so IsValid() is still false during that callback.
void TcpSocket::OnConnectTimeout() {
  ProtocolLog("P-reason-C;;;tcp_timeout;;;timeout");
  connect_end_ = MonotonicMillis();
  error_ = ETIMEDOUT;
  state_ = kFailed;
  SetCloseAndDelete();
  OnConnectFailed(ETIMEDOUT);
  connecting_ = false;
  SetTimeout(0);
}

void TcpSocket::OnRead() {
  // Read only what the ring can take: bytes left in the kernel arrive with the next poll.
  size_t room = RingFree();
  if (room == 0) return;
  size_t want = room < kReceiveMax ? room : kReceiveMax;
  ssize_t n = ::recv(GetSocket(), receive_.get(), want, MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
    int error = errno;
    ProtocolLog("P-more-C;;;sock_recv;;;%d;;;%s", error, std::strerror(error));
    SetCloseAndDelete();
    readable_ = false;
    SetPeerClosed();
    OnDisconnect(error);
    return;
  }
  // Zero can only mean that the peer ended its stream, since the room check above rules out a
  // zero-length read.
  if (n == 0) {
    SetCloseAndDelete();
    readable_ = false;
    SetPeerClosed();
    write_shut_ = true;
    OnDisconnect(error_ > 0 ? error_ : 0);
    ProtocolLog("P-reason-C;;;recv_timeout;;;%d", error_);
    return;
  }
  OnRawData(receive_.get(), static_cast<size_t>(n));
}

// Leaves the descriptor open for the handler's CheckCloses, which skips the grace period once the
// peer counts as closed. The marks come before OnDisconnect, so a Send from that callback is
// refused.
void TcpSocket::HandleSendError(int error) {
  SetCloseAndDelete();
  readable_ = false;
  SetPeerClosed();
  OnDisconnect(error);
}

// Returns 0 once the bytes are sent or queued, which does not mean delivered; -1 on a send
// failure, -2 without a descriptor or when marked for closing, and -3 when not connected.
int TcpSocket::Send(const uint8_t* bytes, size_t length) {
  CAutoLock hold(SendLock());
  if (GetSocket() < 0) {
    ProtocolLogDetail("P-reason-C;;;send;;;socket invalid");
    return -2;
  }
  if (CloseAndDelete()) {
    ProtocolLogDetail("P-reason-C;;;send;;;socket closed");
    return -2;
  }
  if (!Connected()) {
    ProtocolLog("P-reason-C;;;send;;;socket not connected");
    return -3;
  }
  if (length == 0) return 0;
  // Bytes already waiting go first; a direct send here would overtake them and break the stream
  // order.
  if (queued_ > 0 || holding_) {
    Enqueue(bytes, length);
    return 0;
  }
  ssize_t n = ::send(GetSocket(), bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      n = 0;
    } else {
      int error = errno;
      ProtocolLog("P-more-C;;;sock_send;;;%d;;;%s", error, std::strerror(error));
      HandleSendError(error);
      return -1;
    }
  }
  // If the kernel takes 600 of 1000 bytes, the last 400 are queued; a refused send has n at 0 and
  // queues them all.
  if (static_cast<size_t>(n) < length) {
    Enqueue(bytes + n, length - static_cast<size_t>(n));
  }
  return 0;
}

// Copies the bytes in, topping up the last block before adding another; the caller holds SendLock.
// With kSendBlock - 5 bytes in a fresh block, a 900-byte frame puts 5 there and 895 in a new one.
// Space freed by sent bytes at a block's front is not reused.
void TcpSocket::Enqueue(const uint8_t* bytes, size_t length) {
  while (length > 0) {
    if (queue_.empty() || queue_.back().offset + queue_.back().length == kSendBlock) {
      SendBlock block;
      block.data.reset(new uint8_t[kSendBlock]);
      queue_.push_back(std::move(block));
    }
    SendBlock& last = queue_.back();
    size_t end = last.offset + last.length;
    size_t take = kSendBlock - end < length ? kSendBlock - end : length;
    std::memcpy(last.data.get() + end, bytes, take);
    last.length += take;
    queued_ += take;
    bytes += take;
    length -= take;
  }
  // Held bytes go out when the hold ends.
  if (holding_) return;
  if (ISocketHandler* h = Handler()) h->Set(this, true, true);
}

void TcpSocket::HoldSends() {
  CAutoLock hold(SendLock());
  holding_ = true;
}

void TcpSocket::ReleaseSends() {
  CAutoLock hold(SendLock());
  if (!holding_) return;
  holding_ = false;
  if (queued_ > 0) FlushQueue();
}

size_t TcpSocket::QueuedBytes() const {
  CAutoLock hold(SendLock());
  return queued_;
}

void TcpSocket::FlushQueue() {
  CAutoLock hold(SendLock());
  // An empty queue is logged but does not return, because the last line still has to withdraw
  // write interest.
  if (queued_ == 0) {
    ProtocolLogDetail("P-reason-C;;;send;;;empty buffer,len:%u", 0u);
  }
  while (!queue_.empty() && GetSocket() >= 0) {
    // Several blocks per system call.
    iovec parts[kFlushParts];
    size_t count = 0;
    for (auto it = queue_.begin(); it != queue_.end() && count < kFlushParts; ++it, ++count) {
      parts[count].iov_base = it->data.get() + it->offset;
      parts[count].iov_len = it->length;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    ssize_t n = ::sendmsg(GetSocket(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      int error = errno;
      ProtocolLog("P-more-C;;;sock_send;;;%d;;;%s", error, std::strerror(error));
      HandleSendError(error);
      return;
    }
    if (n <= 0) {
      ProtocolLog("P-reason-C;;;send;;;buffer full");
      break;
    }
    queued_ -= static_cast<size_t>(n);
    size_t sent = static_cast<size_t>(n);
    // Spreads the sent count over the blocks: with blocks of 100 and 200 bytes and 150 sent, the
    // first is dropped and the second continues at offset 50 with 150 left.
    while (sent > 0) {
      SendBlock& block = queue_.front();
      const size_t take = sent < block.length ? sent : block.length;
      block.offset += take;
      block.length -= take;
      sent -= take;
      if (block.length == 0) queue_.pop_front();
    }
  }
  if (ISocketHandler* h = Handler()) h->Set(this, readable_, queued_ > 0);
}

void TcpSocket::ShutdownWrite() {
  if (write_shut_ || GetSocket() < 0) return;
  if (::shutdown(GetSocket(), SHUT_WR) != 0) {
    ProtocolLog("P-more-C;;;check_close;;;%d;;;%s", errno, std::strerror(errno));
  }
  // Set even when shutdown failed, so that CheckCloses moves on to closing instead of trying
  // again. Reading stays possible until then.
  write_shut_ = true;
}

void TcpSocket::Close() {
  if (GetSocket() < 0) {
    KSSocket::CloseDescriptor();
    return;
  }
  SetNonBlocking(GetSocket());
  if (!PeerClosed() && state_ == kConnected && !write_shut_) {
    if (::shutdown(GetSocket(), SHUT_WR) != 0) {
      ProtocolLogDetail("P-more-C;;;sock_shutdown;;;%d;;;%s", errno, std::strerror(errno));
    }
    write_shut_ = true;
  }
  if (connect_end_ == 0) connect_end_ = MonotonicMillis();
  state_ = kFailed;
  if (!PeerClosed()) {
    uint8_t drain[1000];
    // Closing with unread input makes Linux send a reset instead of a normal end of stream. One
    // read of up to 1000 bytes avoids that when little is waiting.
    ssize_t ignored = ::recv(GetSocket(), drain, sizeof drain, MSG_DONTWAIT);
    (void)ignored;
  }
  KSSocket::CloseDescriptor();
}

bool TcpSocket::WriteRing(const uint8_t* bytes, size_t length) {
  if (length > RingFree()) {
    ProtocolLog("P-reason-C;;;write_cbuf;;;overflow");
    return false;
  }
  if (length == 0) return true;
  // The copy splits at the end of the buffer: with 4 bytes left before the end, a 10-byte write
  // puts 4 there and 6 at the start. Without a wrap the second copy has length 0.
  size_t first = kRingCapacity - ring_write_ < length ? kRingCapacity - ring_write_ : length;
  std::memcpy(ring_.get() + ring_write_, bytes, first);
  std::memcpy(ring_.get(), bytes + first, length - first);
  ring_write_ = (ring_write_ + length) % kRingCapacity;
  ring_used_ += length;
  return true;
}

bool TcpSocket::PeekRing(size_t at, uint8_t* out) const {
  if (at >= ring_used_) return false;
  *out = ring_[(ring_read_ + at) % kRingCapacity];
  return true;
}

// The caller makes sure that length is at most ring_used_, as the unsigned subtraction would wrap.
// An emptied ring restarts at 0, which keeps later copies in one piece more often.
void TcpSocket::ConsumeRing(size_t length) {
  ring_read_ = (ring_read_ + length) % kRingCapacity;
  ring_used_ -= length;
  if (ring_used_ == 0) ring_read_ = ring_write_ = 0;
}

bool TcpSocket::ReadRing(uint8_t* out, size_t length) {
  if (length > ring_used_) return false;
  if (length == 0) return true;
  size_t first = kRingCapacity - ring_read_ < length ? kRingCapacity - ring_read_ : length;
  std::memcpy(out, ring_.get() + ring_read_, first);
  std::memcpy(out + first, ring_.get(), length - first);
  ConsumeRing(length);
  return true;
}

// The half-received packet goes too, because the rest of its body could no longer be matched to
// it.
void TcpSocket::ClearRing() {
  ring_used_ = ring_read_ = ring_write_ = 0;
  pending_.reset();
  pending_id_reported_ = false;
}

// Returns at most one packet per call. The header is only peeked at until it is whole, then body
// bytes move straight into the packet, which waits in pending_ if incomplete. For 40 42 02 AA BB
// with four bytes present, the header and AA leave the ring, and the next call needs only BB.
TcpSocket::ParseResult TcpSocket::ParseFrame() {
  ParseResult result;
  // Reports the id of a KMTP_QUERYACK before its body is complete, once per packet. The first two
  // body bytes are XORed with the key and joined high byte first: 13 36 with key bytes 01 02 gives
  // 12 34, so 0x1234.
  auto report_large_id = [&](CKmtpPacket& p) {
    if (p.type != KMTP_QUERYACK || pending_id_reported_ || p.received < 2) return;
    KmtpKey key = CurrentScrambleKey();
    result.large_packet_id =
        static_cast<uint16_t>(((p.body[0] ^ key[0]) << 8) | (p.body[1] ^ key[1]));
    pending_id_reported_ = true;
  };
  if (pending_) {
    size_t missing = pending_->length - pending_->received;
    size_t take = missing < ring_used_ ? missing : ring_used_;
    ReadRing(pending_->Body() + pending_->received, take);
    pending_->received += take;
    if (pending_->Complete()) {
      result.packet = std::move(pending_);
      pending_id_reported_ = false;
    } else {
      report_large_id(*pending_);
    }
    return result;
  }
  uint8_t header[2 + kKmtpMaxSizeBytes];
  size_t n = 0;
  while (n < sizeof header && PeekRing(n, &header[n])) ++n;
  if (n == 0) return result;
  KmtpHeader h;
  switch (DecodeKmtpHeader(std::span<const uint8_t>(header, n), &h, max_body_)) {
    case KmtpParse::kNeedMore:
      if (n == 1) {
        ProtocolLog("P-reason-C;;;parse_packet;;;checksum incomplete");
      } else {
        ProtocolLog("P-reason-C;;;parse_packet;;;len incomplete");
      }
      return result;
    case KmtpParse::kCheckError:
      ProtocolLog("P-reason-C;;;parse_packet;;;pchecksum:%x!=cchechsum:%x", h.received_check,
                  h.computed_check);
      // After a bad check value the next frame's start is unknown, so everything buffered is
      // dropped.
      ClearRing();
      result.check_error = true;
      return result;
    case KmtpParse::kTooLarge:
      ProtocolLog("P-reason-C;;;parse_packet;;;too large:%zu", h.body_length);
      ClearRing();
      result.too_large = true;
      HandleSendError(EMSGSIZE);
      return result;
    case KmtpParse::kFrame:
      break;
  }
  auto packet = std::make_unique<CKmtpPacket>();
  packet->type = h.type;
  packet->dup = h.dup;
  packet->qos = h.qos;
  packet->length = h.body_length;
  if (h.body_length > 0) {
    // Allocated before the header is consumed, so a failure leaves the frame in the ring for
    // another call. The extra byte holds a terminating zero.
    packet->body.reset(new (std::nothrow) uint8_t[h.body_length + 1]);
    if (!packet->body) {
      ProtocolLog("P-code-C;;;parse_packet;;;malloc error");
      return result;
    }
    packet->body[h.body_length] = 0;
  }
  ConsumeRing(h.header_length);
  // With the header consumed, the ring starts at the body; the smaller value keeps this read from
  // running into the next frame.
  size_t take = h.body_length < ring_used_ ? h.body_length : ring_used_;
  ReadRing(packet->Body(), take);
  packet->received = take;
  if (packet->Complete()) {
    result.packet = std::move(packet);
    return result;
  }
  pending_ = std::move(packet);
  pending_id_reported_ = false;
  report_large_id(*pending_);
  return result;
}

}  // namespace KeshCloud
