/*
 * Plays the server end of the kmtp protocol on loopback, answering clients from a script, and adds
 * a listener on which connects hang. One thread runs Loop, which accepts clients, feeds their
 * bytes to a parser per connection and passes each frame to Handle to be recorded and answered.
 * Test threads change the script, push frames and wait on the records. One mutex guards the
 * script, records and connections; Loop lets go of it while polling, and writes happen under it,
 * so frames from two threads do not mix.
 */
#include "testkit/messaging/kmtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/base/clock.h"
#include "testkit/messaging/loopback_server.h"

namespace testkit {
namespace {

// The poll needs a short timeout because a held CONNACK falls due by the project clock, which
// wakes no descriptor.
constexpr int kPollMs = 5;

// Waits in real time, whatever the project clock says. The predicate runs with `mu` held, so it
// must not lock it again; it is tested before the deadline, so even a wait of 0 ms looks once.
template <typename Pred>
bool WaitReal(std::mutex& mu, int real_ms, Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
  for (;;) {
    {
      std::lock_guard lock(mu);
      if (pred()) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

// An entry stays in the list after its socket closes, with fd set to -1, so indexes stay stable
// and Accepted() counts closed connections too.
struct KmtpServer::Connection {
  explicit Connection(int fd_in, int index_in, const kmtp::Key& key)
      : fd(fd_in), index(index_in), parser(key) {}
  int fd;
  int index;
  kmtp::FrameParser parser;
  bool client_closed = false;
  // A CONNACK held back until the project clock reaches `connack_due`.
  std::optional<kmtp::Bytes> connack;
  base::MonoTime connack_due;
};

KmtpServer::KmtpServer(kmtp::Key key, KmtpServerScript script)
    : key_(key), script_(std::move(script)) {
  listen_fd_ = ListenLoopback(16, &port_);
  // Must be non-blocking: Loop reads it until a read fails, and a blocking read would hang there
  // with the mutex held.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Started last, since Loop uses both descriptors at once.
  thread_ = std::thread([this] { Loop(); });
}

KmtpServer::~KmtpServer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;
  // The thread is joined before any descriptor is closed, so Loop cannot poll or read one that is
  // gone.
  thread_.join();
  for (auto& c : connections_) {
    if (c->fd >= 0) close(c->fd);
  }
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

// The change runs under the lock, so Handle sees the script either before or after it, never
// halfway. It must not call a method of this server that takes the lock.
void KmtpServer::Update(const std::function<void(KmtpServerScript&)>& change) {
  std::lock_guard lock(mu_);
  change(script_);
}

std::vector<ReceivedFrame> KmtpServer::Frames() {
  std::lock_guard lock(mu_);
  return frames_;
}

size_t KmtpServer::Count(uint8_t type) {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (auto& f : frames_) n += f.frame.type == type ? 1 : 0;
  return n;
}

// Counts frames since the server started, not since the call. It repeats the loop of Count()
// because the predicate already holds the mutex that Count() would lock.
bool KmtpServer::WaitForCount(uint8_t type, size_t n, int real_ms) {
  return WaitReal(mu_, real_ms, [&] {
    size_t count = 0;
    for (auto& f : frames_) count += f.frame.type == type ? 1 : 0;
    return count >= n;
  });
}

size_t KmtpServer::Accepted() {
  std::lock_guard lock(mu_);
  return connections_.size();
}

bool KmtpServer::WaitForAccepted(size_t n, int real_ms) {
  return WaitReal(mu_, real_ms, [&] { return connections_.size() >= n; });
}

// An index not accepted yet is simply waited for. Only closes that Loop finds while reading count;
// a connection closed from this side by CloseAll() does not.
bool KmtpServer::WaitForClientClose(int index, int real_ms) {
  return WaitReal(mu_, real_ms, [&] {
    return index < static_cast<int>(connections_.size()) && connections_[index]->client_closed;
  });
}

// The caller holds the mutex. A send may take only part of the bytes, so it repeats, with the time
// limit applying to each wait rather than to the whole. On false, part of the bytes may already be
// out.
bool KmtpServer::WriteTo(Connection& c, const kmtp::Bytes& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (c.fd < 0) return false;
    pollfd p{c.fd, POLLOUT, 0};
    if (poll(&p, 1, kLoopbackWriteLimitMs) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    ssize_t n = send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Skips closed entries, so after a reconnect pushes go to the new connection. The caller holds the
// mutex.
KmtpServer::Connection* KmtpServer::Newest() {
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
    if ((*it)->fd >= 0) return it->get();
  }
  return nullptr;
}

bool KmtpServer::Push(const kmtp::Bytes& bytes) {
  std::lock_guard lock(mu_);
  Connection* c = Newest();
  return c != nullptr && WriteTo(*c, bytes);
}

bool KmtpServer::PushPublish(const std::string& topic, const std::string& target, uint16_t msg_id,
                             const kmtp::Bytes& payload, int qos, bool dup) {
  return Push(kmtp::ServerPublish(1767225600, topic, target, msg_id, payload, qos, dup, key_));
}

bool KmtpServer::PushDisconnect(uint16_t status, const std::string& reason) {
  return Push(kmtp::ServerDisconnect(status, reason, key_));
}

// `prefix` must not exceed the size of `bytes`; a smaller one cuts the frame off in the middle.
bool KmtpServer::PushPrefixAndClose(const kmtp::Bytes& bytes, size_t prefix, bool reset) {
  std::lock_guard lock(mu_);
  Connection* c = Newest();
  if (c == nullptr) return false;
  bool ok = WriteTo(*c, kmtp::Bytes(bytes.begin(), bytes.begin() + prefix));
  if (reset) {
    // Lingering on with a time of 0 makes close() send a reset instead of an orderly end.
    linger l{1, 0};
    setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(c->fd);
  c->fd = -1;
  return ok;
}

void KmtpServer::CloseAll() {
  std::lock_guard lock(mu_);
  for (auto& c : connections_) {
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
  }
}

// Runs on Loop's thread with the mutex held. A frame is recorded even when its body does not
// decode or the script leaves it unanswered.
void KmtpServer::Handle(Connection& c, kmtp::Frame frame) {
  ReceivedFrame r;
  r.connection = c.index;
  const KmtpServerScript& s = script_;
  std::optional<kmtp::Bytes> answer;
  switch (frame.type) {
    case kmtp::kConnect:
      r.connect = kmtp::DecodeConnect(frame.body);
      if (s.answer_connect) {
        kmtp::Bytes connack;
        // This status gets a body of just the code and the text; the others also pass the user id
        // and server time to ConnAck.
        if (s.connack_status == 13) {
          kmtp::BodyWriter w;
          w.u16(13).text(s.connack_text);
          connack = kmtp::BuildFrame(kmtp::kConnAck, 0, false, w.bytes(), key_);
        } else {
          connack =
              kmtp::ConnAck(s.connack_status, s.user_id, s.server_time_ms, s.connack_text, key_);
        }
        if (s.connack_delay_ms > 0) {
          c.connack = std::move(connack);
          c.connack_due = base::clock().monotonic() + std::chrono::milliseconds(s.connack_delay_ms);
        } else {
          answer = std::move(connack);
        }
      }
      break;
    case kmtp::kPublish:
      r.publish = kmtp::DecodePublish(frame.body);
      if (r.publish && frame.qos > 0 && s.answer_publish) {
        answer = kmtp::PubAck(r.publish->msg_id, s.puback_time_s, s.puback_status, s.puback_ms,
                              s.puback_uid, key_);
      }
      break;
    case kmtp::kQuery:
      r.publish = kmtp::DecodePublish(frame.body);
      if (r.publish && s.answer_query) {
        answer = kmtp::QueryAck(r.publish->msg_id, s.puback_time_s, s.queryack_status,
                                s.queryack_body, s.queryack_qos, key_);
      }
      break;
    case kmtp::kPubAck:
    case kmtp::kQueryCon:
    case kmtp::kDisconnect:
      if (frame.body.size() >= 2) {
        // The first two bytes are a big-endian number: 0x01 0x2C gives 300.
        r.value = static_cast<uint16_t>((frame.body[0] << 8) | frame.body[1]);
      }
      break;
    case kmtp::kPingReq:
      if (s.answer_ping) answer = kmtp::PingResp();
      break;
    default:
      break;
  }
  // Copied because the frame is moved into the record before the type is tested again below.
  uint8_t type = frame.type;
  r.frame = std::move(frame);
  frames_.push_back(std::move(r));
  if (answer) WriteTo(c, *answer);
  if (type == kmtp::kDisconnect && s.close_on_disconnect) {
    close(c.fd);
    c.fd = -1;
  }
}

void KmtpServer::Loop() {
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      // Slots 0 and 1 are the wake and listening descriptors, which is why clients are read from
      // slot 2 on.
      fds.push_back(pollfd{wake_fd_, POLLIN, 0});
      fds.push_back(pollfd{listen_fd_, POLLIN, 0});
      for (auto& c : connections_) {
        if (c->fd >= 0 && !c->client_closed) fds.push_back(pollfd{c->fd, POLLIN, 0});
      }
    }
    poll(fds.data(), fds.size(), kPollMs);
    std::lock_guard lock(mu_);
    if (stop_) return;
    if (fds[0].revents & POLLIN) {
      uint64_t drained;
      while (read(wake_fd_, &drained, sizeof drained) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      // Takes one client a round; others stay queued and the next poll reports them again.
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        connections_.push_back(
            std::make_unique<Connection>(fd, static_cast<int>(connections_.size()), key_));
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Connection* c = nullptr;
      for (auto& candidate : connections_) {
        // Slots do not line up with the list, as closed connections were left out, and a test may
        // have closed this one during the poll. So it is looked up by descriptor.
        if (candidate->fd == fds[i].fd) c = candidate.get();
      }
      if (c == nullptr) continue;
      uint8_t buf[65536];
      // If that number was reused for the client just accepted, the read may find nothing; EAGAIN
      // is then skipped, not taken for a close.
      ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // A server closes its end once the client closed its own.
        c->client_closed = true;
        close(c->fd);
        c->fd = -1;
        continue;
      }
      if (n < 0) continue;
      c->parser.Feed(buf, static_cast<size_t>(n));
      // One read can hold several frames, and Handle may close the connection on any of them, so
      // the descriptor is tested before each.
      while (c->fd >= 0) {
        auto frame = c->parser.Next();
        if (!frame) break;
        Handle(*c, std::move(*frame));
      }
    }
    base::MonoTime now = base::clock().monotonic();
    for (auto& c : connections_) {
      if (c->connack && c->fd >= 0 && now >= c->connack_due) {
        WriteTo(*c, *c->connack);
        c->connack.reset();
      }
    }
  }
}

// Nothing ever accepts here. The fillers hold the places in the queue until the destructor closes
// them, so a later client's connect hangs.
SilentListener::SilentListener() {
  listen_fd_ = ListenLoopback(0, &port_);
  if (listen_fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  // Fill the listen queue: each filler's handshake completes until the queue is full; the first
  // one that cannot complete shows the queue is full. The first filler always fits, so it gets a
  // generous wait that a loaded machine cannot mistake for a full queue.
  for (int i = 0; i < 8; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    fillers_.push_back(fd);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // EINPROGRESS is the usual result of a non-blocking connect; the poll below then waits for the
    // handshake.
    if (rc != 0 && errno != EINPROGRESS) break;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, i == 0 ? 2000 : 300) <= 0) break;  // the handshake hangs: the queue is full
  }
}

SilentListener::~SilentListener() {
  for (int fd : fillers_) close(fd);
  if (listen_fd_ >= 0) close(listen_fd_);
}

}  // namespace testkit
