#include "testkit/messaging/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace testkit {
namespace {

// True also when poll reports only an error or hang-up, so the send or recv that follows gets to
// see it. A timeout gives false.
bool WaitFor(int fd, short events, int wait_ms) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, wait_ms) > 0;
}

}  // namespace

int ListenLoopback(int backlog, uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  // The bind asked for port 0, so the port the system chose has to be read back.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

LoopbackConnection::~LoopbackConnection() { Close(); }

bool LoopbackConnection::Write(const kmtp::Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (fd_ < 0 || !WaitFor(fd_, POLLOUT, kLoopbackWriteLimitMs)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
    // end the test process.
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool LoopbackConnection::WriteSplit(const kmtp::Bytes& bytes, size_t chunk) {
  // `chunk` must be above 0 or the loop makes no progress. Ten bytes with chunk 4 go out as 4, 4
  // and 2.
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    size_t end = at + chunk < bytes.size() ? at + chunk : bytes.size();
    if (!Write(kmtp::Bytes(bytes.begin() + at, bytes.begin() + end))) return false;
  }
  return true;
}

bool LoopbackConnection::ReadSome(int wait_ms) {
  if (fd_ < 0) return false;
  // A quiet peer is not an end of stream, so a timeout returns true.
  if (!WaitFor(fd_, POLLIN, wait_ms)) return true;
  uint8_t buf[65536];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  parser_.Feed(buf, static_cast<size_t>(n));
  return true;
}

std::optional<kmtp::Frame> LoopbackConnection::NextFrame(int wait_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    if (auto f = parser_.Next()) return f;
    if (parser_.error()) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // The last Next() returns a frame already buffered even when time is up or the stream has
    // ended.
    if (left <= 0 || !ReadSome(static_cast<int>(left))) return parser_.Next();
  }
}

void LoopbackConnection::SetReceiveBuffer(int bytes) {
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void LoopbackConnection::Reset() {
  if (fd_ < 0) return;
  // Linger switched on with a time of zero makes close send an RST.
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

void LoopbackConnection::Close() {
  if (fd_ >= 0) close(fd_);
  // Marks the descriptor as gone, so a second Close or the destructor does nothing.
  fd_ = -1;
}

LoopbackServer::LoopbackServer() { listen_fd_ = ListenLoopback(16, &port_); }

LoopbackServer::~LoopbackServer() {
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::unique_ptr<LoopbackConnection> LoopbackServer::Accept(int wait_ms) {
  if (listen_fd_ < 0 || !WaitFor(listen_fd_, POLLIN, wait_ms)) return nullptr;
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<LoopbackConnection>(fd);
}

uint16_t LoopbackServer::RefusingPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // bound but never listening: the port refuses until someone reuses it
  return ntohs(addr.sin_port);
}

}  // namespace testkit
