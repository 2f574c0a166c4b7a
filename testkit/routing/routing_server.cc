/*
 * Runs a messaging server on the loopback address: one thread polls the sockets, cuts what arrives
 * into frames and answers sign-ins, messages and queries. Bytes pass from a connection's parser
 * through HandleSafely to Handle, on to Route or AnswerSync, and back out through Write and Flush.
 * One mutex guards the shared state; the public methods take it, while the handlers expect it
 * held. A message to members is stored and its pushes queued inside a batch, so its PUBACK and
 * pushes leave after the commit or not at all. Handlers only mark a connection closed; the loop
 * frees it at the end of a pass.
 */
#include "testkit/routing/routing_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "platform/base/clock.h"
#include "platform/base/json.h"
#include "platform/base/json_text.h"
#include "platform/base/log.h"
#include "platform/net/url.h"
#include "testkit/routing/routing_wire.h"

namespace testkit {
namespace {

// The poll timeout also bounds how late the loop notices what no descriptor signals: a held
// CONNACK falling due, a sign-in limit running out, the listener's pause ending.
constexpr int kPollMs = 5;
// Most bytes taken from one connection per pass of the loop.
constexpr size_t kReadBytes = 256 * 1024;
// What the frame parser is given at a time.
constexpr size_t kParseBytes = 4 * 1024;
// Out of descriptors with no spare to shed a connection: the listener rests this long.
constexpr std::chrono::milliseconds kListenPause{100};
// Status word of a routed message: moves the sync position, stored, counted.
constexpr int64_t kRoutedStatus = 0x31;
// The message flag of a send that mentions members.
constexpr int32_t kMentionsFlag = 4;
// Status word of a chat-room message: stored, neither counted nor moving the sync position.
constexpr int64_t kRoomStatus = 0x10;
using routing_wire::kRoomCategory;
// "s_ntf" type of a chat-room notice (1 is the message-sync notice).
constexpr int32_t kRoomNoticeType = 2;
// "s_cmd" types: a log-upload request and a chat-room key/value change.
constexpr int32_t kLogUploadCommand = 1;
using routing_wire::kRoomEntryCommand;
// Goes into the i3 field of a pullKV entry that was removed; a live entry carries 0 there.
constexpr int32_t kEntryDeleted = 4;
// CONNACK status of a sign-in the server has no place for.
constexpr uint16_t kServerUnavailable = 3;

// The partial form of serializing is used so that a message whose required fields are not all set
// still yields its bytes.
kmtp::Bytes Serialized(const google::protobuf::Message& m) {
  std::string s;
  m.SerializePartialToString(&s);
  return kmtp::Bytes(s.begin(), s.end());
}

// The fields of a PUBLISH or QUERY body as DecodePublish reads them, without the digest of its
// check field: the server routes what members send whatever that field holds, so check_ok stays
// false and nothing here reads it.
std::optional<kmtp::PublishFields> ReadPublishFields(const kmtp::Bytes& body) {
  kmtp::BodyReader r(body);
  kmtp::PublishFields p;
  const kmtp::Bytes check = r.take(8);
  p.check.assign(check.begin(), check.end());
  p.topic = r.text();
  p.target = r.text();
  p.msg_id = static_cast<uint16_t>(r.uint(2));
  p.payload = r.rest();
  // The reads above are not checked one by one. A body that was too short shows here, and the
  // half-filled fields are dropped with it: Handle then closes the connection, and HandleSafely
  // sends no answer because it has no message id.
  if (!r.ok()) return std::nullopt;
  return p;
}

// The peer's address without its port.
std::string SourceAddress(const sockaddr_storage& peer) {
  // Zeroed, so that a peer of another address family gives an empty string; such peers then count
  // as one source in MakeRoomForUnsignedIn.
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

// One socket and its place in the sign-in sequence: user_id and held_user both empty means not
// signed in, held_user set means accepted but still waiting for its CONNACK, user_id set means
// signed in. The held lists and an open batch keep plain pointers to it, so it may be destroyed
// only after those entries are gone.
struct RoutingServer::Connection {
  Connection(int fd_in, const kmtp::Key& key) : fd(fd_in), parser(key) {}
  int fd;
  kmtp::FrameParser parser;
  std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
  kmtp::Bytes pending;  // written bytes the socket has not taken yet
  // Index of the first unsent byte of `pending`. The bytes before it have gone out already and are
  // erased later by Write or Flush, so what still waits is pending.size() - pending_from.
  size_t pending_from = 0;
  bool shut_when_flushed = false;  // a kicked member reads the DISCONNECT, then the end
  // Outlives the cleared user_id, so that the sign-in limit in Loop does not take a kicked member
  // for one that never signed in.
  bool kicked = false;
  std::string user_id;    // empty until CONNECT was accepted
  std::string held_user;  // accepted, its CONNACK held back until `connack_due`
  base::MonoTime connack_due{};
  // Only a mark: handlers stop at it and Write refuses more bytes, while the descriptor stays open
  // until the loop erases the connection. Bytes queued earlier can thus still be flushed.
  bool closed = false;
  std::string source;        // the peer's address, without its port
  int refused_sign_ins = 0;  // CONNECTs refused for their token
  // Id of the last PUBLISH pushed here. It runs from 1 to 65535 and then starts at 1 again,
  // leaving out 0.
  uint16_t next_id = 0;
  std::map<uint16_t, std::string> pushed;  // message id of a pushed PUBLISH -> message uid
  // Message id of a routed PUBLISH -> its uid and time, for a repeat with DUP set.
  std::map<uint16_t, std::pair<std::string, int64_t>> published;
};

// Turns a fixed table of token to user id into a TokenCheck. The map moves into the lambda, so it
// lives as long as the check does.
RoutingServer::RoutingServer(kmtp::Key key, std::map<std::string, std::string> accounts,
                             size_t batch_size)
    : RoutingServer(
          key,
          [accounts = std::move(accounts)](const std::string& token) -> std::optional<std::string> {
            auto it = accounts.find(token);
            if (it == accounts.end()) return std::nullopt;
            return it->second;
          },
          batch_size) {}

// Port 0 lets the kernel choose a free port. The batch size is raised to at least 1, because with
// 0 AnswerPullMsg would send empty pages that each announce more to come, and a client would ask
// forever.
RoutingServer::RoutingServer(kmtp::Key key, TokenCheck check, size_t batch_size, uint16_t port)
    : key_(key), check_(std::move(check)), batch_size_(std::max<size_t>(batch_size, 1)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A fixed port is taken again at once after a restart, though never from a live listener.
  int yes = 1;
  if (listen_fd_ >= 0) setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (listen_fd_ >= 0 && bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      listen(listen_fd_, 16) == 0) {
    // Reads back the port actually bound, which matters when 0 was asked for. It is reached only
    // once bind and listen have both succeeded, so port_ is not set for a listener that failed.
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // The loop polls this descriptor without reading it, so a single write keeps it readable and the
  // wake-up cannot be missed, even if it comes before poll starts.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Held only to be given up: AcceptConnection closes it when the process runs out of descriptors,
  // to have one free slot for shedding a connection.
  spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Started last, since the loop uses the three descriptors set up above from its first pass on.
  thread_ = std::thread([this] {
    // A fault outside the frame handlers (those answer for themselves) costs one pass of the
    // loop, not the server: the loop goes on with the connections as they stand.
    for (;;) {
      try {
        Loop();
        return;
      } catch (const std::exception& e) {
        base::log_error("routing", std::string("loop pass failed: ") + e.what());
      } catch (...) {
        base::log_error("routing", "loop pass failed: unknown exception");
      }
      // The exception has already released the lock Loop held, so it is taken again. Were
      // gathering_ left true, a Write from another thread, such as Kick's, would queue its bytes
      // without sending them.
      std::lock_guard lock(mu_);
      gathering_ = false;
    }
  });
}

RoutingServer::~RoutingServer() {
  {
    // stop_ is set under the lock because the loop reads it under the lock, both before and after
    // poll.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  uint64_t one = 1;
  // Ends a poll in progress, so that the thread sees stop_ at once rather than after the timeout.
  ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;
  // The thread must be gone before the state and the descriptors are closed: until then it may
  // still be writing to either.
  thread_.join();
  CloseState();
  for (auto& c : connections_) close(c->fd);
  if (listen_fd_ >= 0) close(listen_fd_);
  if (spare_fd_ >= 0) close(spare_fd_);
  close(wake_fd_);
}

// Applies new limits to the connections already open as well as to later ones. A member whose
// CONNACK is held back has an empty user_id, so it keeps the smaller body bound until Accept
// raises it.
void RoutingServer::SetLimits(const Limits& limits) {
  std::lock_guard lock(mu_);
  limits_ = limits;
  for (auto& c : connections_) {
    c->parser.set_max_body(c->user_id.empty() ? limits_.max_body_before_sign_in : limits_.max_body);
  }
  // A lowered bound holds at once, not only from the next message on.
  MakeRoomLocked(0);
}

// May include a connection already marked closed, for instance by a failed Kick write, until the
// loop's next pass erases it.
size_t RoutingServer::ConnectionCount() {
  std::lock_guard lock(mu_);
  return connections_.size();
}

// Waits for exactly n, looking every 2 ms: a count that passes through n between two looks goes
// unnoticed.
bool RoutingServer::WaitUntilConnections(size_t n, int real_ms) {
  return WaitUntil([&] { return connections_.size() == n; }, real_ms);
}

size_t RoutingServer::ClosedForPending() {
  std::lock_guard lock(mu_);
  return closed_for_pending_;
}

size_t RoutingServer::ClosedUnsignedIn() {
  std::lock_guard lock(mu_);
  return closed_unsigned_in_;
}

size_t RoutingServer::ClosedForRoom() {
  std::lock_guard lock(mu_);
  return closed_for_room_;
}

size_t RoutingServer::ClosedForEarlierMember() {
  std::lock_guard lock(mu_);
  return closed_for_earlier_;
}

size_t RoutingServer::RefusedForPlaces() {
  std::lock_guard lock(mu_);
  return refused_for_places_;
}

std::optional<int64_t> RoutingServer::FirstSeen(const std::string& user_id) {
  std::lock_guard lock(mu_);
  auto it = first_seen_.find(user_id);
  if (it == first_seen_.end()) return std::nullopt;
  return it->second;
}

size_t RoutingServer::KeptTotal() {
  std::lock_guard lock(mu_);
  return kept_total_;
}

// The check is called by KnownTargetLocked with mu_ held, so it must not call a public method of
// this server that locks; the mutex is not recursive and the thread would block on itself.
void RoutingServer::SetMemberCheck(MemberCheck check) {
  std::lock_guard lock(mu_);
  member_check_ = std::move(check);
}

// Looks each member up with find rather than operator[], so that asking about an unknown member
// gives zeros and leaves no empty entry behind.
RoutingServer::KeptBytes RoutingServer::KeptFor(const std::string& user_id) {
  std::lock_guard lock(mu_);
  auto bytes = [&](const std::map<std::string, size_t>& of) {
    auto it = of.find(user_id);
    return it == of.end() ? size_t{0} : it->second;
  };
  return {bytes(received_bytes_), bytes(sent_bytes_), bytes(history_bytes_)};
}

size_t RoutingServer::StoredFor(const std::string& user_id) {
  std::lock_guard lock(mu_);
  auto it = lists_.find(user_id);
  return it == lists_.end() ? 0 : it->second.size();
}

// Puts messages straight into the member's received list. Unlike Deliver it pushes nothing to open
// connections and adds no history, so the member gets them with its next pullMsg. It returns false
// when the batch could not be committed, in which case the messages are taken out of the list
// again.
bool RoutingServer::Preload(const std::string& user_id, const std::string& from,
                            const std::string& object_name,
                            const std::vector<std::string>& contents) {
  std::lock_guard lock(mu_);
  MarkSeenLocked(from);
  MarkSeenLocked(user_id);
  std::vector<Kept>& list = lists_[user_id];
  list.reserve(list.size() + contents.size());
  BeginBatchLocked();
  for (const std::string& content : contents) {
    Stored message;
    message.from = from;
    message.object_name = object_name;
    message.content = content;
    // NextTime rises with each message, which keeps the list in time order; AnswerPullMsg relies
    // on that order to find where a sync starts.
    message.time_ms = NextTime();
    message.uid = RunUid("P", list.size() + 1);
    SaveStoredLocked(user_id, false, message);
    received_bytes_[user_id] += CostOf(message);
    kept_total_ += CostOf(message);
    list.push_back(std::make_shared<const Stored>(std::move(message)));
  }
  return CommitBatchLocked();
}

size_t RoutingServer::SyncAnswers() {
  std::lock_guard lock(mu_);
  return sync_answers_;
}

// Counts from the answers already given: after 3 of them, n = 2 sets close_after_ to 5, and the
// connection that gets the fifth answer is closed. Zero switches this off.
void RoutingServer::CloseAfterSyncAnswers(size_t n) {
  std::lock_guard lock(mu_);
  close_after_ = n == 0 ? 0 : sync_answers_ + n;
}

// Waits for a total since the start, not for n more. routed_ rises when Route gives a message its
// uid, so a message refused after that point counts, and a recognised repeat does not. The
// deadline runs on real time, not on the project clock.
bool RoutingServer::WaitForRouted(size_t n, int real_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (routed_ >= n) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The observer runs on the handling thread inside Handle, with mu_ held. It must be quick and must
// not call a locking method of this server.
void RoutingServer::SetPubAckObserver(PubAckObserver observer) {
  std::lock_guard lock(mu_);
  pub_ack_observer_ = std::move(observer);
}

size_t RoutingServer::PubAcksFrom(const std::string& user_id) {
  std::lock_guard lock(mu_);
  auto it = pub_acks_.find(user_id);
  return it == pub_acks_.end() ? 0 : it->second;
}

std::vector<int64_t> RoutingServer::SyncTimesAskedBy(const std::string& user_id) {
  std::lock_guard lock(mu_);
  auto it = sync_asked_.find(user_id);
  return it == sync_asked_.end() ? std::vector<int64_t>{} : it->second;
}

// Sends a DISCONNECT on every open connection of the member and then ends the writing side.
// Returns whether there was such a connection, not whether the bytes arrived.
bool RoutingServer::Kick(const std::string& user_id, uint16_t status, const std::string& reason) {
  std::lock_guard lock(mu_);
  bool kicked = false;
  for (auto& c : connections_) {
    if (c->user_id != user_id || c->closed) continue;
    Write(*c, kmtp::ServerDisconnect(status, reason, key_));
    // The member reads the DISCONNECT, then the end of the stream; the loop then drops it.
    c->shut_when_flushed = true;
    c->kicked = true;
    // Write may have sent everything before shut_when_flushed was set. This second Flush then
    // finds nothing to send and carries out the shutdown; without it the member would not see the
    // end of the stream.
    Flush(*c);
    // From here the connection belongs to nobody: deliveries skip it, IsOnline ignores it, and a
    // PUBLISH or QUERY still arriving on it closes it.
    c->user_id.clear();
    kicked = true;
  }
  return kicked;
}

// An empty user id sets the faults for everyone who has no entry of their own.
void RoutingServer::SetFaults(const std::string& user_id, Faults faults) {
  std::lock_guard lock(mu_);
  faults_[user_id] = std::move(faults);
}

void RoutingServer::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

// Looks for the member's own entry, then for the one under the empty id, then falls back to no
// faults. Entries are not merged: a member with its own entry gets nothing from the general one.
// The reference points into faults_, so it may be used only while the lock is held.
const RoutingServer::Faults& RoutingServer::FaultsFor(const std::string& user_id) const {
  static const Faults kNone;
  auto it = faults_.find(user_id);
  if (it == faults_.end()) it = faults_.find("");
  return it == faults_.end() ? kNone : it->second;
}

size_t RoutingServer::Received(uint8_t type) {
  std::lock_guard lock(mu_);
  auto it = received_.find(type);
  return it == received_.end() ? 0 : it->second;
}

bool RoutingServer::WaitForReceived(uint8_t type, size_t n, int real_ms) {
  return WaitUntil(
      [&] {
        auto it = received_.find(type);
        return it != received_.end() && it->second >= n;
      },
      real_ms);
}

// A member whose CONNACK is still held back is not online, since its user_id is set only by
// Accept.
bool RoutingServer::IsOnline(const std::string& user_id) {
  std::lock_guard lock(mu_);
  for (auto& c : connections_) {
    if (c->user_id == user_id && !c->closed) return true;
  }
  return false;
}

// Gives strictly increasing times, even when the clock stands still or goes back. With a last time
// of 1000 and a clock at 1000 it returns 1001; with the clock at 5000 it returns 5000. Syncing
// asks for messages later than a given time, so two messages with an equal time could make a
// client miss one.
int64_t RoutingServer::NextTime() {
  last_time_ = std::max(last_time_ + 1, base::clock().now_ms() + clock_skew_ms_);
  return last_time_;
}

// Queues the bytes behind those already waiting and, outside a gathering pass, tries to send at
// once. False means the connection is closed and the bytes are lost or incomplete; true only means
// they were queued, not that the peer has them.
bool RoutingServer::Write(Connection& c, const kmtp::Bytes& bytes) {
  if (c.closed) return false;
  size_t waiting = c.pending.size() - c.pending_from;
  if (gathering_ && waiting > 0 && waiting + bytes.size() > limits_.max_pending) {
    // Only what the member leaves unread counts against it, not what this pass gathered.
    Flush(c);
    if (c.closed) return false;
    waiting = c.pending.size() - c.pending_from;
  }
  // The bound counts only when something is already waiting, so one message larger than
  // max_pending still goes out on an idle connection. With a bound of 100, 60 bytes waiting and 50
  // more to write, the connection is closed.
  if (waiting > 0 && waiting + bytes.size() > limits_.max_pending) {
    // A member that does not read loses its connection rather than holding up the others.
    c.closed = true;
    ++closed_for_pending_;
    return false;
  }
  // Sent bytes are erased only once they make up at least half of the buffer, so that the rest is
  // not moved on every write. With 100 bytes held and 60 sent, 40 move to the front; with 40 sent,
  // nothing moves yet.
  if (c.pending_from > 0 && c.pending_from >= c.pending.size() / 2) {
    c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<ptrdiff_t>(c.pending_from));
    c.pending_from = 0;
  }
  c.pending.insert(c.pending.end(), bytes.begin(), bytes.end());
  // The pass that is gathering flushes at its end, which joins many small answers into fewer
  // sends. Exchange instead returns what was queued.
  if (gathering_) return true;
  Flush(c);
  return !c.closed;
}

// Sends as much as the socket takes without blocking. When the socket is full it returns with the
// rest still queued; the loop then asks poll for POLLOUT and comes back here.
void RoutingServer::Flush(Connection& c) {
  while (c.pending_from < c.pending.size()) {
    // MSG_NOSIGNAL turns a write to a peer that has gone into an error; without it, SIGPIPE could
    // end the whole process.
    const ssize_t n = send(c.fd, c.pending.data() + c.pending_from,
                           c.pending.size() - c.pending_from, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.pending_from += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    c.closed = true;
    return;
  }
  c.pending.clear();
  c.pending_from = 0;
  // Reached only when the queue is empty, so the peer reads the last answer before the end of the
  // stream. The flag is cleared to shut the socket down just once.
  if (c.shut_when_flushed) {
    shutdown(c.fd, SHUT_WR);
    c.shut_when_flushed = false;
  }
}

void RoutingServer::AcceptConnection() {
  sockaddr_storage peer{};
  socklen_t peer_size = sizeof peer;
  // Taken as non-blocking, so one slow peer cannot stop the single thread that serves them all.
  int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_size,
                   SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    // Out of descriptors: the spare one makes room to take the connection and shed it, so the
    // listener is not ready again at once and the loop does not turn round at full speed. The
    // shed socket, shut down both ways, stays open as the next spare: closing it and opening a
    // new spare would leave a moment in which another thread of the process may take the slot.
    if (spare_fd_ >= 0) {
      close(spare_fd_);
      spare_fd_ = -1;
      fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        spare_fd_ = fd;
      } else {
        spare_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
      }
    }
    // Without the pause the listener, still having a connection to accept, would be reported ready
    // at once, and the loop would spin.
    if (spare_fd_ < 0 || fd < 0)
      listen_paused_until_ = std::chrono::steady_clock::now() + kListenPause;
    return;
  }
  // Other failures, such as a peer that left before it was accepted, cost nothing: the next ready
  // listener brings another try.
  if (fd < 0) return;
  // Connections marked closed earlier in the pass no longer count, although they are still in the
  // list.
  const size_t open = static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                        [](const auto& c) { return !c->closed; }));
  const std::string source = SourceAddress(peer);
  // Asked for even when there are free places, because it also enforces the shares of connections
  // not signed in. A false result means nobody was closed, which is a reason to refuse only when
  // the server is full.
  if (!MakeRoomForUnsignedIn(source, open >= limits_.max_connections) &&
      open >= limits_.max_connections) {
    close(fd);
    return;
  }
  auto c = std::make_unique<Connection>(fd, key_);
  c->source = source;
  c->parser.set_max_body(limits_.max_body_before_sign_in);
  connections_.push_back(std::move(c));
}

// Closes at most one connection that has not signed in, to make way for a new one, and returns
// whether it did. Members who are signed in, or accepted with their CONNACK held back, are not
// touched.
bool RoutingServer::MakeRoomForUnsignedIn(const std::string& source, bool full) {
  const auto waiting = [](const Connection& c) {
    return !c.closed && c.user_id.empty() && c.held_user.empty();
  };
  size_t all = 0, same_source = 0;
  Connection* oldest = nullptr;
  Connection* oldest_of_source = nullptr;
  for (auto& c : connections_) {  // in the order they were accepted
    if (!waiting(*c)) continue;
    ++all;
    if (oldest == nullptr) oldest = c.get();
    if (c->source == source) {
      ++same_source;
      if (oldest_of_source == nullptr) oldest_of_source = c.get();
    }
  }
  // The share of all places that connections not signed in may hold, at least one. With 200 places
  // and 25 percent it is 50: when 50 are waiting, the next arrival costs the oldest of them its
  // connection.
  const size_t share = std::max<size_t>(
      1, limits_.max_connections *
             static_cast<size_t>(std::clamp(limits_.unsigned_in_percent, 0, 100)) / 100);
  Connection* going = nullptr;
  // Checked first, so that a source with many waiting connections pays with its own oldest one and
  // not with another source's.
  if (same_source >= std::max<size_t>(1, limits_.max_unsigned_in_per_source)) {
    going = oldest_of_source;
  } else if (all >= share || full) {
    going = oldest;
  }
  if (going == nullptr) return false;
  going->closed = true;
  ++closed_for_room_;
  return true;
}

// Records when a member first came, once; later calls change nothing. PlaceForSignInLocked ranks
// members by this time.
void RoutingServer::MarkSeenLocked(const std::string& user_id) {
  if (first_seen_.count(user_id)) return;
  // Strictly increasing, so that members who came in the same millisecond still have an order.
  last_seen_ = std::max(last_seen_ + 1, base::clock().now_ms() + clock_skew_ms_);
  first_seen_[user_id] = last_seen_;
  SaveSeenLocked(user_id, last_seen_);
}

// Decides whether a member may sign in, and may close another member's connection for it. When the
// places are used up, the member first seen earlier wins: the newest holder goes if it came after
// this one, otherwise the sign-in is refused. It must run before Accept, which records a new
// member as seen.
bool RoutingServer::PlaceForSignInLocked(Connection& c, const std::string& user_id) {
  // Room kept free for connections still signing in, at most half of all. With 100 connections and
  // a sign_in_room of 10, members get 90 places; with 4 connections they get 2, not a negative
  // number.
  const size_t room = std::min(limits_.sign_in_room, limits_.max_connections / 2);
  const size_t places = limits_.max_connections - room;
  const bool devices = multi_device_.count(user_id) != 0;
  size_t taken = 0, own = 0;
  Connection* newest = nullptr;
  int64_t newest_seen = 0;
  for (auto& other : connections_) {
    if (other.get() == &c || other->closed) continue;
    // A held CONNACK already takes up its place, so delayed sign-ins cannot together exceed the
    // limit.
    const std::string& who = other->user_id.empty() ? other->held_user : other->user_id;
    if (who.empty()) continue;
    ++taken;
    if (who == user_id) {
      ++own;
      continue;
    }
    auto seen = first_seen_.find(who);
    // A holder not yet recorded as seen, as one with a held CONNACK may be, ranks as the newest
    // and is the first to give way.
    const int64_t at = seen == first_seen_.end() ? INT64_MAX : seen->second;
    if (newest == nullptr || at > newest_seen) {
      newest = other.get();
      newest_seen = at;
    }
  }
  // A member's new connection that replaces one of its own takes no new place.
  if (own > 0 && (!devices || own >= std::max<size_t>(1, limits_.max_connections_per_member))) {
    return true;
  }
  if (taken < places) return true;
  auto mine = first_seen_.find(user_id);
  // A member never seen before has no rank to claim a place with, and an equal time does not win
  // either.
  if (newest == nullptr || mine == first_seen_.end() || mine->second >= newest_seen) return false;
  newest->closed = true;
  ++closed_for_earlier_;
  return true;
}

// One pass builds the poll list, waits without the lock, then holds the lock to its end while it
// sends due CONNACKs, drops late sign-ins, accepts, reads, flushes and erases. The order matters
// at the end: flushing comes before erasing, so that last answers still go out.
void RoutingServer::Loop() {
  for (;;) {
    std::vector<pollfd> fds;
    {
      std::lock_guard lock(mu_);
      if (stop_) return;
      const bool listen = std::chrono::steady_clock::now() >= listen_paused_until_;
      // poll skips an entry whose descriptor is -1. The paused listener thus keeps its slot, and
      // the positions of the entries after it stay the same.
      fds.push_back({listen ? listen_fd_ : -1, POLLIN, 0});
      fds.push_back({wake_fd_, POLLIN, 0});
      for (auto& c : connections_) {
        const bool waiting = c->pending_from < c->pending.size();
        // POLLOUT is asked for only while bytes wait; an idle socket is nearly always writable and
        // would make poll return at once each time.
        fds.push_back({c->fd, static_cast<short>(POLLIN | (waiting ? POLLOUT : 0)), 0});
      }
    }
    // The lock is free during the wait, which is when the public methods get their turn.
    const int ready = poll(fds.data(), fds.size(), kPollMs);
    std::lock_guard lock(mu_);
    if (stop_) return;
    // Held CONNACKs go out as the project clock reaches them, traffic or not.
    const base::MonoTime now = base::clock().monotonic();
    for (auto& c : connections_) {
      if (c->held_user.empty() || c->closed || now < c->connack_due) continue;
      Accept(*c, c->held_user);
      // Cleared only now, because Accept receives this very string by reference.
      c->held_user.clear();
    }
    // A connection that has not signed in within the limit goes, whatever it is still sending.
    const auto real_now = std::chrono::steady_clock::now();
    for (auto& c : connections_) {
      if (c->closed || c->kicked || !c->user_id.empty() || !c->held_user.empty()) continue;
      if (real_now - c->opened < std::chrono::milliseconds(limits_.sign_in_limit_ms)) continue;
      c->closed = true;
      ++closed_unsigned_in_;
    }
    if (ready > 0) {
      if (fds[0].revents & POLLIN) AcceptConnection();
      read_buffer_.resize(kReadBytes);
      gathering_ = true;
      // Only the connections polled; one accepted just now waits for the next round.
      for (size_t i = 2; i < fds.size(); ++i) {
        // Entry i belongs to connection i - 2, after the listener and the wake descriptor. This
        // holds although the lock was released during poll: only this thread erases from the list,
        // apart from Exchange, which removes its own addition under one hold of the lock, and a
        // newly accepted connection goes to the end.
        Connection& c = *connections_[i - 2];
        if (c.closed) continue;
        if (fds[i].revents & POLLOUT) Flush(c);
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // One read per connection and pass, so that a busy sender cannot keep the others waiting.
        const ssize_t n = recv(c.fd, read_buffer_.data(), read_buffer_.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // Zero is the peer's orderly end of stream, a negative value a broken connection; both end
        // it.
        if (n <= 0) {
          c.closed = true;
          continue;
        }
        // Fed a slice at a time: the parser drops each frame from the front of what it holds,
        // so a whole read's worth held at once would be moved once per frame.
        for (size_t at = 0; at < static_cast<size_t>(n) && !c.closed && !c.parser.error();) {
          const size_t slice = std::min(kParseBytes, static_cast<size_t>(n) - at);
          c.parser.Feed(read_buffer_.data() + at, slice);
          at += slice;
          while (!c.closed) {
            auto frame = c.parser.Next();
            if (!frame) break;
            HandleSafely(c, *frame);
          }
        }
        // After a malformed frame nobody knows where the next one begins, so the stream cannot be
        // continued.
        if (c.parser.error()) c.closed = true;
      }
      gathering_ = false;
      // What the pass wrote, also to a connection it closed after writing (a last answer
      // before the end of the stream), goes out now.
      for (auto& c : connections_) {
        if (c->pending_from < c->pending.size()) Flush(*c);
      }
    }
    // The three held lists point at connections, so their entries must go before the connections
    // themselves are destroyed below.
    std::erase_if(held_pulls_, [](const HeldPull& h) { return h.connection->closed; });
    std::erase_if(held_push_answers_, [](const auto& h) { return h.first->closed; });
    std::erase_if(held_syncs_, [](const auto& h) { return h.first->closed; });
    std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) {
      if (c->closed) close(c->fd);
      return c->closed;
    });
  }
}

// Handles frames as if the member had sent them over a connection of its own, and returns the
// bytes the server would have written. It calls Handle directly, so an exception reaches the
// caller instead of becoming an error answer.
kmtp::Bytes RoutingServer::Exchange(const std::string& user_id, const kmtp::Bytes& bytes) {
  std::lock_guard lock(mu_);
  // Added and taken out under one hold of the lock, so the loop never sees it.
  connections_.push_back(std::make_unique<Connection>(-1, key_));
  Connection& c = *connections_.back();
  c.source = "127.0.0.1";
  // Whatever a handler does, even throw, the connection goes before the lock is let go.
  struct Remove {
    RoutingServer& server;
    Connection& c;
    ~Remove() {
      server.gathering_ = false;
      std::erase_if(server.held_pulls_, [this](const HeldPull& h) { return h.connection == &c; });
      std::erase_if(server.held_push_answers_, [this](const auto& h) { return h.first == &c; });
      std::erase_if(server.held_syncs_, [this](const auto& h) { return h.first == &c; });
      std::erase_if(server.connections_,
                    [this](const std::unique_ptr<Connection>& k) { return k.get() == &c; });
    }
  } remove{*this, c};
  // Writes only queue while gathering: they are what this returns.
  gathering_ = true;
  // Signs the member in without a token. The result therefore begins with a CONNACK, and a real
  // connection of the same member may be closed, just as with any other new sign-in.
  Accept(c, user_id);
  for (size_t at = 0; at < bytes.size() && !c.closed && !c.parser.error();) {
    const size_t slice = std::min(kParseBytes, bytes.size() - at);
    c.parser.Feed(bytes.data() + at, slice);
    at += slice;
    while (!c.closed) {
      auto frame = c.parser.Next();
      if (!frame) break;
      Handle(c, *frame);
    }
  }
  // The bytes are copied out before `remove` is destroyed, which takes the connection and its
  // buffer away.
  return kmtp::Bytes(c.pending.begin() + static_cast<ptrdiff_t>(c.pending_from), c.pending.end());
}

// Completes a sign-in: closes connections past the member's share, binds the user id and sends the
// CONNACK. From here on Deliver reaches this connection.
void RoutingServer::Accept(Connection& c, const std::string& user_id) {
  // A member signed in elsewhere loses the older connection; one with several devices its
  // oldest past its share.
  std::vector<Connection*> own;
  for (auto& other : connections_) {
    if (other.get() != &c && other->user_id == user_id && !other->closed)
      own.push_back(other.get());
  }
  const size_t keep = multi_device_.count(user_id)
                          ? std::max<size_t>(1, limits_.max_connections_per_member) - 1
                          : 0;
  // The list is in order of acceptance, so the oldest go first. With 3 connections allowed, keep
  // is 2; if the member already has 3, only own[0] satisfies 0 + 2 < 3 and is closed. A member
  // without several devices has keep 0 and loses them all.
  for (size_t i = 0; i + keep < own.size(); ++i) own[i]->closed = true;
  MarkSeenLocked(user_id);
  c.user_id = user_id;
  c.parser.set_max_body(limits_.max_body);
  Write(c, kmtp::ConnAck(0, c.user_id, static_cast<uint64_t>(NextTime()), "", key_));
}

// Keeps a throwing handler from ending the loop's pass for all the other connections: it logs the
// fault and sends the sender a failure.
void RoutingServer::HandleSafely(Connection& c, const kmtp::Frame& frame) {
  std::string why;
  try {
    Handle(c, frame);
    return;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown exception";
  }
  // Read again from the frame, since the failure answer needs the message id and the handler's own
  // copy went with the exception.
  const auto fields = frame.type == kmtp::kPublish || frame.type == kmtp::kQuery
                          ? ReadPublishFields(frame.body)
                          : std::nullopt;
  base::log_error("routing", "frame type " + std::to_string(frame.type) +
                                 (fields ? " topic " + base::json_text(fields->topic) : "") +
                                 " from " + base::json_text(c.user_id) +
                                 " threw: " + base::json_text(why));
  // The sender hears the protocol's failure for what it sent and may send it again.
  const int64_t now = NextTime();
  switch (frame.type) {
    case kmtp::kConnect:
      c.shut_when_flushed = true;
      Write(c, kmtp::ConnAck(kServerUnavailable, "", 0, "", key_));
      return;
    case kmtp::kPublish:
      if (fields) {
        // Times travel as whole seconds plus a rest: 1700000123456 is sent as 1700000123 and 456.
        Write(c, kmtp::PubAck(fields->msg_id, static_cast<uint32_t>(now / 1000), kHandlerFailed,
                              static_cast<uint16_t>(now % 1000), "", key_));
      }
      return;
    case kmtp::kQuery:
      if (fields) {
        Write(c, kmtp::QueryAck(fields->msg_id, static_cast<uint32_t>(now / 1000), kHandlerFailed,
                                {}, 1, key_));
      }
      return;
    default:
      return;
  }
}

// Dispatches one frame, with the lock held. Faults set for a member decide here whether a frame is
// answered, refused or passed over in silence.
void RoutingServer::Handle(Connection& c, const kmtp::Frame& frame) {
  // Counted before anything is refused, so Received also sees frames that get no answer.
  ++received_[frame.type];
  // A connection with its sign-in attempts used up is only waiting to end; further frames on it,
  // even a good CONNECT, are ignored.
  if (c.user_id.empty() && c.refused_sign_ins >= limits_.max_sign_in_attempts) return;
  const Faults& faults = FaultsFor(c.user_id);
  switch (frame.type) {
    case kmtp::kConnect: {
      const auto connect = kmtp::DecodeConnect(frame.body);
      std::optional<std::string> user;
      // An unreadable CONNECT or an empty password is refused without asking the check. The check
      // runs with the lock held, so a slow one delays every member.
      if (connect && !connect->password.empty()) user = check_(connect->password);
      if (!user || user->empty()) {
        // Tokens are not to be guessed on one connection: after a few refusals it is shut.
        if (++c.refused_sign_ins >= limits_.max_sign_in_attempts) c.shut_when_flushed = true;
        Write(c, kmtp::ConnAck(4, "", 0, "", key_));
        return;
      }
      const Faults& member = FaultsFor(*user);
      // These are the faults of the member named by the token, as the connection itself has no
      // user id yet. A second CONNECT while the first one's answer is held back is ignored.
      if (!member.answer_connect || !c.held_user.empty()) return;
      if (member.connack_status != 0) {
        kmtp::BodyWriter refusal;
        refusal.u16(member.connack_status);
        if (member.connack_status == 13) refusal.text(member.connack_text);
        // The refused member reads its CONNACK, then the end of the stream.
        if (member.close_after_refusal) c.shut_when_flushed = true;
        Write(c, kmtp::BuildFrame(kmtp::kConnAck, 0, false, refusal.bytes(), key_));
        return;
      }
      if (!PlaceForSignInLocked(c, *user)) {
        // Every place is taken by members seen before this one: it tries again later.
        ++refused_for_places_;
        c.shut_when_flushed = true;
        Write(c, kmtp::ConnAck(kServerUnavailable, "", 0, "", key_));
        return;
      }
      if (member.connack_delay_ms > 0) {
        // held_user already takes a place in PlaceForSignInLocked and exempts the connection from
        // the sign-in limit; the loop calls Accept once the time has come.
        c.held_user = *user;
        c.connack_due =
            base::clock().monotonic() + std::chrono::milliseconds(member.connack_delay_ms);
        return;
      }
      Accept(c, *user);
      return;
    }
    case kmtp::kPublish:
    case kmtp::kQuery: {
      const auto fields = ReadPublishFields(frame.body);
      // A message or query that cannot be read, or that comes before the sign-in, ends the
      // connection without an answer.
      if (!fields || c.user_id.empty()) {
        c.closed = true;
        return;
      }
      if (frame.type == kmtp::kPublish) {
        if (!faults.answer_publish) return;
        // A set status refuses the message before it is routed: nobody receives it.
        if (faults.puback_status != 0) {
          const int64_t now = NextTime();
          Write(c, kmtp::PubAck(fields->msg_id, static_cast<uint32_t>(now / 1000),
                                faults.puback_status, static_cast<uint16_t>(now % 1000), "", key_));
          return;
        }
        Route(c, *fields, frame.dup);
      } else if (!faults.answer_query) {
        return;
      } else if (kmtp::Bytes reply; AnswerPull(c.user_id, *fields, &reply)) {
        Write(c, reply);
      } else {
        AnswerSync(c, *fields);
      }
      return;
    }
    case kmtp::kPingReq:
      if (faults.answer_ping) Write(c, kmtp::PingResp());
      return;
    case kmtp::kDisconnect:
      c.closed = true;
      return;
    case kmtp::kPubAck: {
      if (frame.body.size() < 2) return;
      // The id is sent high byte first: the bytes 1 and 2 give 258.
      const uint16_t id = static_cast<uint16_t>((frame.body[0] << 8) | frame.body[1]);
      auto it = c.pushed.find(id);
      // Ids this connection has no push for are ignored. As the entry is erased below, a PUBACK
      // sent twice counts once.
      if (it == c.pushed.end()) return;
      ++pub_acks_[c.user_id];
      if (pub_ack_observer_) pub_ack_observer_(c.user_id, it->second);
      c.pushed.erase(it);
      return;
    }
    default:
      return;  // QUERYCON from the client needs nothing
  }
}

// Takes a member's message from decoding to its PUBACK. Repeats are answered first, then recalls
// and chat-room messages branch off, and the rest must pass the checks on its target before copies
// are made in a batch. A payload that does not parse gets no answer.
void RoutingServer::Route(Connection& c, const kmtp::PublishFields& publish, bool dup) {
  if (RouteCallPublish(c, c.user_id, publish)) return;
  UpStreamMessage up;
  if (!up.ParsePartialFromArray(publish.payload.data(), static_cast<int>(publish.payload.size()))) {
    return;
  }
  Stored message;
  message.from = c.user_id;
  message.object_name = up.classname();
  message.content = up.content();
  message.time_ms = NextTime();
  message.mentions = (up.sessionid() & kMentionsFlag) != 0;
  // Zero or less means the client sent none; such a message is recognised as a repeat only by its
  // DUP flag.
  message.client_sequence = up.i10();
  // A repeat of a routed message (DUP set on the same connection, or the same client sequence
  // to the same conversation, as a resend after a lost PUBACK is) is acknowledged as the first
  // one was and not routed again.
  const std::tuple<std::string, std::string, int64_t> route_key{c.user_id, publish.target,
                                                                message.client_sequence};
  // The message id counts only together with DUP: without the flag the same id is a new message
  // that reuses it. The client sequence also works on a new connection, because first_routes_ does
  // not belong to one.
  std::optional<std::pair<std::string, int64_t>> first;
  if (auto it = c.published.find(publish.msg_id); dup && it != c.published.end()) {
    first = it->second;
  } else if (auto again = first_routes_.find(route_key);
             message.client_sequence > 0 && again != first_routes_.end()) {
    first = again->second;
  }
  if (first) {
    Write(c, kmtp::PubAck(publish.msg_id, static_cast<uint32_t>(first->second / 1000), 0,
                          static_cast<uint16_t>(first->second % 1000), first->first, key_));
    return;
  }
  message.uid = RunUid("R", ++routed_);
  const auto storage_full = [&] {
    Write(c, kmtp::PubAck(publish.msg_id, static_cast<uint32_t>(message.time_ms / 1000),
                          kStorageFull, static_cast<uint16_t>(message.time_ms % 1000), "", key_));
  };
  // What is kept in all stays bounded: a full store makes room from the members charged with
  // most; only a message past the whole bound is refused, never acknowledged and then dropped.
  // A message may leave a copy with its recipient and one with its sender.
  const size_t cost = CostOf(message) * (sync_own_ ? 2 : 1);
  if (publish.topic == "recallMsg") {
    if (!MakeRoomLocked(cost)) {
      storage_full();
      return;
    }
    BeginBatchLocked();
    uint16_t status = RouteRecall(c.user_id, up.content(), message);
    // Takes status by reference, so the second call, after a failed commit, reports kNotKeptStatus
    // and leaves out the uid.
    const auto answer = [&] {
      Write(c, kmtp::PubAck(publish.msg_id, static_cast<uint32_t>(message.time_ms / 1000), status,
                            static_cast<uint16_t>(message.time_ms % 1000),
                            status == 0 ? message.uid : "", key_));
    };
    if (!CommitBatchLocked(answer)) {
      status = kNotKeptStatus;
      answer();
    }
    return;
  }
  if (publish.topic == "chatMsg") {
    const uint16_t status = RouteToRoom(c.user_id, publish.target, message);
    if (status == kStorageFull) {
      storage_full();
      return;
    }
    Write(c, kmtp::PubAck(publish.msg_id, static_cast<uint32_t>(message.time_ms / 1000), status,
                          static_cast<uint16_t>(message.time_ms % 1000),
                          status == 0 ? message.uid : "", key_));
    return;
  }
  // Nobody keeps what reaches nobody: a message to an id that is no member is refused before
  // any copy of it is made, and so is one to a member who refuses its sender. Whatever the
  // topic says, a message goes to the member itself unless it names a group, discussion,
  // service or account of that kind.
  const auto names = [&](const char* kind, bool known) {
    // Both the topic's prefix and the target's kind must fit. A "pgMsg" to an id that is no group
    // is treated as a message to a member, so the blacklist still applies to it.
    return publish.topic.rfind(kind, 0) == 0 && known;
  };
  const bool to_member = !names("pcMsg", customer_services_.count(publish.target) != 0) &&
                         !names("pdMsg", discussions_.count(publish.target) != 0) &&
                         !names("pgMsg", groups_.count(publish.target) != 0) &&
                         !names("pmcMsg", accounts_.count(publish.target) != 0) &&
                         !names("pmpMsg", accounts_.count(publish.target) != 0);
  if ((to_member && Blacklisted(publish.target, c.user_id)) || !KnownTargetLocked(publish.target)) {
    Write(c,
          kmtp::PubAck(publish.msg_id, static_cast<uint32_t>(message.time_ms / 1000),
                       kRefusedDelivery, static_cast<uint16_t>(message.time_ms % 1000), "", key_));
    return;
  }
  if (!MakeRoomLocked(cost)) {
    storage_full();
    return;
  }
  // Copied out first, because the message is moved away below while the PUBACK and the record of
  // repeats still need these three.
  const std::string uid = message.uid;
  const int64_t time_ms = message.time_ms;
  const int64_t client_sequence = message.client_sequence;
  BeginBatchLocked();
  RouteCopiesLocked(c, publish, up, std::move(message));
  // With ack_publish off the message is delivered but its sender hears nothing, as if the PUBACK
  // had been lost.
  const bool kept = CommitBatchLocked([&] {
    if (FaultsFor(c.user_id).ack_publish) {
      Write(c, kmtp::PubAck(publish.msg_id, static_cast<uint32_t>(time_ms / 1000), 0,
                            static_cast<uint16_t>(time_ms % 1000), uid, key_));
    }
  });
  if (!kept) {
    // Nobody got it and a resend is routed anew.
    Write(c, kmtp::PubAck(publish.msg_id, static_cast<uint32_t>(time_ms / 1000), kNotKeptStatus,
                          static_cast<uint16_t>(time_ms % 1000), "", key_));
    return;
  }
  // Recorded only after the commit, and also when the PUBACK was withheld, so that the resend is
  // recognised and answered with the first uid and time.
  c.published[publish.msg_id] = {uid, time_ms};
  if (client_sequence > 0) first_routes_[route_key] = {uid, time_ms};
}

// Makes the copies of one message inside the batch the caller has opened. The kinds of target are
// tried in turn and the first that fits takes the message; a topic whose target is not of its kind
// falls through to plain delivery to the member.
void RoutingServer::RouteCopiesLocked(Connection& c, const kmtp::PublishFields& publish,
                                      const UpStreamMessage& up, Stored message) {
  if (sync_own_) {
    // The sender's copy: addressed as a message of the member sent from another device.
    int32_t type = 0;
    if (publish.topic.rfind("ppMsg", 0) == 0) type = 1;
    if (publish.topic.rfind("pdMsg", 0) == 0) type = 2;
    if (publish.topic.rfind("pgMsg", 0) == 0) type = 3;
    if (type != 0) {
      Stored own = message;
      own.type = type;
      own.own = true;
      // Between two members `from` names the other end, because the copy belongs to the sender:
      // when a writes to b, the copy kept for a has from = b and own = true. In a group or
      // discussion it names the sender, and group_id the conversation.
      own.from = type == 1 ? publish.target : c.user_id;
      if (type != 1) own.group_id = publish.target;
      KeepSentLocked(c.user_id, std::move(own));
    }
  }
  // When the message names users, only those among its recipients get it; an empty list means
  // everyone.
  const std::set<std::string> named(up.users().begin(), up.users().end());
  if (publish.topic.rfind("pcMsg", 0) == 0 &&
      RouteToCustomerService(c.user_id, publish.target, message)) {
    return;
  }
  if (publish.topic.rfind("pdMsg", 0) == 0 &&
      RouteToDiscussion(c.user_id, publish.target, message)) {
    return;
  }
  auto group = groups_.find(publish.target);
  if (publish.topic.rfind("pgMsg", 0) == 0 && group != groups_.end()) {
    // A sender outside the group reaches nobody.
    if (std::find(group->second.begin(), group->second.end(), c.user_id) == group->second.end()) {
      return;
    }
    message.type = 3;
    message.group_id = publish.target;
    // One copy for every member it reaches.
    const Kept kept = std::make_shared<const Stored>(std::move(message));
    for (const std::string& member : group->second) {
      if (member == c.user_id) continue;
      if (!named.empty() && !named.count(member)) continue;
      Deliver(member, kept);
    }
    return;
  }
  // Public services.
  if ((publish.topic.rfind("pmcMsg", 0) == 0 || publish.topic.rfind("pmpMsg", 0) == 0) &&
      RouteToAccount(c.user_id, publish.target, message)) {
    return;
  }
  // A message that names users but not its target reaches nobody, though its sender is still told
  // that it went well.
  if (named.empty() || named.count(publish.target)) {
    Deliver(publish.target, std::make_shared<const Stored>(std::move(message)));
  }
}

// Stores the sender's own copy. The list, the sender's bytes and kept_total_ must change together,
// since trimming and undoing subtract the same CostOf. The costs are added before the message is
// moved into the list.
void RoutingServer::KeepSentLocked(const std::string& sender, Stored own) {
  SaveStoredLocked(sender, true, own);
  sent_bytes_[sender] += CostOf(own);
  kept_total_ += CostOf(own);
  sent_[sender].push_back(std::make_shared<const Stored>(std::move(own)));
  TrimSentLocked(sender);
}

// The counterpart for received messages. The list may be trimmed right after the message was
// added, so anything already in it, and in principle the new message too, can go.
void RoutingServer::KeepLocked(const std::string& user_id, const Kept& message) {
  SaveStoredLocked(user_id, false, *message);
  lists_[user_id].push_back(message);
  received_bytes_[user_id] += CostOf(*message);
  kept_total_ += CostOf(*message);
  TrimReceivedLocked(user_id);
}

// Without a member check every target is accepted. The check is asked last, after the ids this
// server knows itself.
bool RoutingServer::KnownTargetLocked(const std::string& target) const {
  if (!member_check_) return true;
  return groups_.count(target) != 0 || discussions_.count(target) != 0 ||
         accounts_.count(target) != 0 || customer_services_.count(target) != 0 ||
         member_check_(target);
}

// An estimate in bytes of what one copy takes: the struct plus the lengths of its texts. It has to
// give the same number when a message is added and when it is dropped, or the counters would
// drift; stored messages are const, which ensures that.
size_t RoutingServer::CostOf(const Stored& m) {
  return sizeof(Stored) + m.group_id.size() + m.from.size() + m.object_name.size() +
         m.content.size() + m.uid.size();
}

// Removes the matching messages, keeps the others in order and returns the bytes freed; adjusting
// the counters is left to the caller. `drop` is called once per message, from the front, and
// TrimSentLocked counts on that.
size_t RoutingServer::DropStored(std::vector<Kept>& list,
                                 const std::function<bool(const Stored&)>& drop) {
  size_t freed = 0;
  std::vector<Kept> kept;
  for (Kept& m : list) {
    if (drop(*m)) {
      freed += CostOf(*m);
    } else {
      kept.push_back(std::move(m));
    }
  }
  list.swap(kept);
  return freed;
}

namespace {

// Past `limit`, how many of the oldest entries of `list` to drop to come down to three quarters
// of it, and the bytes they cost.
template <typename List, typename Cost>
std::pair<size_t, size_t> OldestPast(const List& list, size_t kept, size_t limit, Cost cost) {
  if (kept <= limit) return {0, 0};
  // Going down to three quarters leaves space for a while, so that not every new message trims
  // again. With a limit of 1000, 1100 bytes kept and entries of 200, the target is 750: two go,
  // 900 and then 700 remain. Dividing first keeps a very large limit from overflowing.
  const size_t target = limit / 4 * 3;
  size_t n = 0;
  size_t freed = 0;
  while (n < list.size() && kept - freed > target) freed += cost(list[n++]);
  return {n, freed};
}

}  // namespace

void RoutingServer::TrimReceivedLocked(const std::string& user_id) {
  std::vector<Kept>& list = lists_[user_id];
  size_t& kept = received_bytes_[user_id];
  const size_t limit = limits_.max_kept_per_member;
  if (kept <= limit) return;
  // A flood from one sender costs that sender's oldest, not the member's other conversations.
  std::vector<Charge> copies;
  copies.reserve(list.size());
  for (const Kept& m : list) copies.push_back({m->from, m->time_ms, CostOf(*m)});
  std::set<const Stored*> going;
  // The indices refer to `copies`, built in the order of `list`, so they fit the list as long as
  // nothing is removed from it. For that reason the messages are only collected here and dropped
  // in one go below.
  for (const size_t i : OldestOfMost(copies, kept, limit / 4 * 3)) {
    going.insert(list[i].get());
    // The stored row and the record of repeats are removed while the message still exists, since
    // both need its fields.
    ForgetStoredLocked(user_id, list[i]->uid);
    ForgetRouteLocked(user_id, *list[i]);
  }
  const size_t freed = DropStored(list, [&](const Stored& m) { return going.count(&m) != 0; });
  kept -= freed;
  kept_total_ -= freed;
}

// Forgets that a dropped message was routed, so the table of repeats does not outgrow the messages
// kept. The key is built as in Route: the target is the group, or else the owner of the copy. For
// a group the first member's copy to be dropped is enough; a later resend is then routed as new.
void RoutingServer::ForgetRouteLocked(const std::string& owner, const Stored& m) {
  if (m.client_sequence <= 0) return;
  auto it =
      first_routes_.find({m.from, m.group_id.empty() ? owner : m.group_id, m.client_sequence});
  // The uid is compared because the same key may by now stand for a later message, whose record
  // must stay.
  if (it != first_routes_.end() && it->second.first == m.uid) first_routes_.erase(it);
}

void RoutingServer::TrimSentLocked(const std::string& user_id) {
  std::vector<Kept>& list = sent_[user_id];
  size_t& kept = sent_bytes_[user_id];
  const auto [n, freed] =
      OldestPast(list, kept, limits_.max_kept_per_member, [](const Kept& m) { return CostOf(*m); });
  if (n == 0) return;
  for (size_t i = 0; i < n; ++i) ForgetStoredLocked(user_id, list[i]->uid, true);
  size_t i = 0;
  // Drops the first n by counting calls. n is copied into `count`, as it is a structured binding
  // and is captured by an initializer.
  DropStored(list, [&i, count = n](const Stored&) { return i++ < count; });
  kept -= freed;
  kept_total_ -= freed;
}

// Opens a batch: until CommitBatchLocked, Deliver queues its pushes instead of sending them. With
// a database a write transaction starts too. If that fails, the batch is only marked failed; the
// caller goes on as usual and the commit undoes everything.
void RoutingServer::BeginBatchLocked() {
  batch_.emplace(Batch{});
  if (state_db_ != nullptr &&
      sqlite3_exec(state_db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "routing: cannot write the state: %s\n", sqlite3_errmsg(state_db_));
    batch_->failed = true;
  }
}

// Makes the batch final or takes it back, and returns which. It needs a preceding
// BeginBatchLocked. `committed` runs only on success and before the pushes, so the sender's PUBACK
// is queued ahead of any push the batch caused.
bool RoutingServer::CommitBatchLocked(const std::function<void()>& committed) {
  // Moved out and reset first, so that nothing done from here on is added to a batch that is
  // already ending.
  Batch batch = std::move(*batch_);
  batch_.reset();
  bool ok = !batch.failed;
  if (state_db_ != nullptr) {
    if (ok && sqlite3_exec(state_db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "routing: cannot write the state: %s\n", sqlite3_errmsg(state_db_));
      ok = false;
    }
    // A failed commit may leave the transaction open (or have ended it already).
    if (!sqlite3_get_autocommit(state_db_)) {
      sqlite3_exec(state_db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  if (!ok) {
    UndoBatchLocked(batch);
    return false;
  }
  if (committed) committed();
  for (Batch::Push& push : batch.pushes) Write(*push.connection, push.bytes);
  return true;
}

// Takes the batch's copies and push ids out of memory again, matching messages by uid. The
// connections' next_id is not turned back; a gap in the ids does no harm.
void RoutingServer::UndoBatchLocked(const Batch& batch) {
  for (const Batch::Push& push : batch.pushes) push.connection->pushed.erase(push.id);
  for (const Batch::Copy& copy : batch.copies) {
    const auto added = [&](const Stored& m) { return m.uid == copy.uid; };
    if (copy.own) {
      const size_t freed = DropStored(sent_[copy.owner], added);
      sent_bytes_[copy.owner] -= freed;
      kept_total_ -= freed;
      continue;
    }
    const size_t freed = DropStored(lists_[copy.owner], added);
    received_bytes_[copy.owner] -= freed;
    kept_total_ -= freed;
    // Deliver put it in the histories of both ends.
    for (const std::string& owner : {copy.owner, copy.from}) {
      for (auto it =
               history_.lower_bound({owner, std::numeric_limits<int32_t>::min(), std::string()});
           it != history_.end() && std::get<0>(it->first) == owner; ++it) {
        history_bytes_[owner] -= DropStored(it->second, added);
      }
    }
  }
}

void RoutingServer::Deliver(const std::string& user_id, const Stored& message) {
  Deliver(user_id, std::make_shared<const Stored>(message));
}

// Keeps a message for a member and pushes it to each of the member's open connections. Since it is
// stored first, a member that is offline or loses the push finds it with its next pullMsg.
void RoutingServer::Deliver(const std::string& user_id, const Kept& kept) {
  KeepLocked(user_id, kept);
  KeepHistoryLocked(user_id, kept);
  const Stored& message = *kept;
  DownStreamMessage down;
  down.set_fromuserid(message.from);
  down.set_type(message.type);
  if (!message.group_id.empty()) down.set_groupid(message.group_id);
  down.set_classname(message.object_name);
  down.set_content(message.content);
  down.set_datatime(message.time_ms);
  // Worked out for each recipient, as one shared message may mention some members of a group and
  // not others.
  down.set_status(kRoutedStatus | MentionBitFor(user_id, message));
  down.set_msgid(message.uid);
  if (message.client_sequence > 0) down.set_i14(message.client_sequence);
  for (auto& other : connections_) {
    if (other->user_id != user_id || other->closed) continue;
    other->next_id = other->next_id == 65535 ? 1 : other->next_id + 1;
    // Noted before the push is sent, so the PUBACK finds its entry; UndoBatchLocked removes it if
    // the batch fails.
    other->pushed[other->next_id] = message.uid;
    kmtp::Bytes push = kmtp::ServerPublish(static_cast<uint32_t>(message.time_ms / 1000), "s_msg",
                                           "", other->next_id, Serialized(down), 1, false, key_);
    if (batch_) {
      batch_->pushes.push_back({other.get(), other->next_id, std::move(push)});
    } else {
      Write(*other, push);
    }
  }
}

void RoutingServer::SetGroup(const std::string& group_id, std::vector<std::string> members) {
  std::lock_guard<std::mutex> hold(mu_);
  groups_[group_id] = std::move(members);
}

// Pushes a notice or other body to the member's open connections, apart from `except`, and returns
// whether at least one took it. It writes at once even inside a batch, and does not note the ids,
// so PUBACKs for these pushes are not counted.
bool RoutingServer::PushTo(const std::string& user_id, const std::string& topic,
                           const kmtp::Bytes& body, const Connection* except) {
  bool pushed = false;
  for (auto& c : connections_) {
    if (c->user_id != user_id || c->closed || c.get() == except) continue;
    c->next_id = c->next_id == 65535 ? 1 : c->next_id + 1;
    // Write stands before `pushed` in the condition on purpose: the other way round, the first
    // success would keep the remaining connections from getting anything.
    pushed = Write(*c, kmtp::ServerPublish(static_cast<uint32_t>(NextTime() / 1000), topic, "",
                                           c->next_id, body, 1, false, key_)) ||
             pushed;
  }
  return pushed;
}

// Offers a query to each group of topics in turn; the first that knows the topic answers it. The
// order decides only if two of them would accept the same topic.
void RoutingServer::AnswerSync(Connection& c, const kmtp::PublishFields& query) {
  if (AnswerServiceQuery(c, query)) return;
  if (AnswerMemberServiceQuery(c, c.user_id, query)) return;
  if (AnswerRoomQuery(c, query)) return;
  if (kmtp::Bytes reply; AnswerRoomInfoQuery(query, &reply)) {
    Write(c, reply);
    return;
  }
  if (kmtp::Bytes reply; AnswerGroupQuery(c.user_id, query, &reply)) {
    Write(c, reply);
    return;
  }
  if (kmtp::Bytes reply; AnswerPushQuery(c.user_id, query, &reply)) {
    if (hold_push_answers_) {
      // Held as a finished reply, so it shows the state at the time of the query. A held pullMsg
      // below keeps the query instead and is answered from the state at its release.
      held_push_answers_.emplace_back(&c, std::move(reply));
    } else {
      Write(c, reply);
    }
    return;
  }
  if (kmtp::Bytes reply; AnswerMessageQuery(c.user_id, query, &reply)) {
    Write(c, reply);
    return;
  }
  if (kmtp::Bytes reply; AnswerDiscussionQuery(c.user_id, query, &reply)) {
    Write(c, reply);
    return;
  }
  if (kmtp::Bytes reply; AnswerChatroomQuery(c.user_id, query, &reply)) {
    Write(c, reply);
    return;
  }
  if (kmtp::Bytes reply; AnswerHistoryQuery(c.user_id, query, &reply)) {
    Write(c, reply);
    return;
  }
  if (query.topic == "pullMsg") {
    ++sync_queries_;
    if (hold_sync_) {
      held_syncs_.emplace_back(&c, query);
    } else {
      AnswerPullMsg(c, query);
    }
    return;
  }
  // A topic nobody knows gets a successful, empty answer with nothing more to come, so the client
  // does not wait for one.
  HistoryMessagesO answer;
  answer.set_hasmsg(1);
  answer.set_synctime(0);
  Write(c, kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), 0,
                          Serialized(answer), 1, key_));
}

// Answers one page of a sync. With pages of 2, received messages at 10 and 30, an own one at 20
// and both positions at 0, the page holds 10 and 20, hasmsg is 0 and synctime 20. Asking again
// from 20 brings 30 with hasmsg 1.
void RoutingServer::AnswerPullMsg(Connection& c, const kmtp::PublishFields& query) {
  HistoryMessagesO answer;
  SyncRequestMsg request;
  request.ParsePartialFromArray(query.payload.data(), static_cast<int>(query.payload.size()));
  // Returned unchanged when there is nothing new, so the client's position does not move back.
  int64_t sync_time = request.synctime();
  sync_asked_[c.user_id].push_back(request.synctime());
  // The member's received messages after syncTime and, when asked for, its own sent ones after
  // syncSend, merged in time order.
  const std::vector<Kept>& list = lists_[c.user_id];
  static const std::vector<Kept> kNone;
  auto own_list = sent_.find(c.user_id);
  const std::vector<Kept>& own = sync_own_ && own_list != sent_.end() ? own_list->second : kNone;
  auto next = list.begin();
  auto next_own = own.begin();
  auto skip = [](auto& it, const std::vector<Kept>& from, int64_t after) {
    while (it != from.end() && (*it)->time_ms <= after) ++it;
  };
  size_t taken = 0;
  bool more = false;
  for (;;) {
    skip(next, list, request.synctime());
    skip(next_own, own, request.syncsend());
    if (next == list.end() && next_own == own.end()) break;
    // Tested after the check for the end of both lists, so a page that is filled by the very last
    // message does not announce more.
    if (taken == batch_size_) {
      more = true;
      break;
    }
    const bool take_own =
        next == list.end() || (next_own != own.end() && (*next_own)->time_ms < (*next)->time_ms);
    const Stored& m = take_own ? **next_own++ : **next++;
    DownStreamMessage* down = answer.add_list();
    down->set_fromuserid(m.from);
    down->set_type(m.type);
    if (!m.group_id.empty()) down->set_groupid(m.group_id);
    down->set_classname(m.object_name);
    down->set_content(m.content);
    down->set_datatime(m.time_ms);
    down->set_status(kRoutedStatus | (m.own ? 0 : MentionBitFor(c.user_id, m)));
    down->set_msgid(m.uid);
    if (m.client_sequence > 0) down->set_i14(m.client_sequence);
    if (m.own) down->set_direction(1);
    sync_time = m.time_ms;
    ++taken;
  }
  // 1 tells the client that nothing more waits.
  answer.set_hasmsg(more ? 0 : 1);
  ++sync_answers_;
  answer.set_synctime(sync_time);
  Write(c, kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), 0,
                          Serialized(answer), 1, key_));
  // The answer was written before the mark is set and still goes out, so the client gets this page
  // and then loses the connection.
  if (close_after_ != 0 && sync_answers_ == close_after_) {
    close_after_ = 0;
    c.closed = true;
  }
}

void RoutingServer::SyncOwnMessages(bool on) {
  std::lock_guard lock(mu_);
  sync_own_ = on;
}

void RoutingServer::HoldSyncAnswers(bool hold) {
  std::lock_guard lock(mu_);
  hold_sync_ = hold;
}

// Answers the held queries without changing hold_sync_: while that is on, new queries are held
// again. The list is swapped out first, so it is empty whatever the answers do.
void RoutingServer::ReleaseSyncAnswers() {
  std::lock_guard lock(mu_);
  std::vector<std::pair<Connection*, kmtp::PublishFields>> held;
  held.swap(held_syncs_);
  for (auto& [connection, query] : held) AnswerPullMsg(*connection, query);
}

size_t RoutingServer::SyncQueries() {
  std::lock_guard lock(mu_);
  return sync_queries_;
}

void RoutingServer::SetStorage(std::string upload_token, std::string download_base) {
  std::function<std::string(const std::string&)> same;
  // An empty token leaves the function empty, and "qnTkn" queries are then answered with status 1.
  if (!upload_token.empty()) same = [upload_token](const std::string&) { return upload_token; };
  SetStorage(std::move(same), std::move(download_base));
}

void RoutingServer::SetStorage(std::function<std::string(const std::string& user_id)> upload_token,
                               std::string download_base) {
  std::lock_guard lock(mu_);
  upload_token_ = std::move(upload_token);
  download_base_ = std::move(download_base);
}

void RoutingServer::SetProfile(const std::string& user_id, std::string name,
                               std::string portrait_url) {
  std::lock_guard lock(mu_);
  profiles_[user_id] = {std::move(name), std::move(portrait_url)};
}

// Answers queries for upload tokens, download URLs and profiles; false hands the query on to the
// next group. A request that cannot be served gets status 1 with an empty body. The token function
// is called with the lock held.
bool RoutingServer::AnswerServiceQuery(Connection& c, const kmtp::PublishFields& query) {
  const int size = static_cast<int>(query.payload.size());
  const uint32_t now_s = static_cast<uint32_t>(NextTime() / 1000);
  uint16_t status = 0;
  kmtp::Bytes body;
  if (query.topic == "qnTkn") {
    DownUserExtendO request;
    const std::string token = upload_token_ ? upload_token_(c.user_id) : "";
    if (!request.ParsePartialFromArray(query.payload.data(), size) || request.nothing() < 1 ||
        token.empty()) {
      status = 1;
    } else {
      QNupTokenO answer;
      // In seconds, one hour ahead: asked at 1700000000, the answer says 1700003600.
      answer.set_deadline(static_cast<int64_t>(now_s) + 3600);
      answer.set_token(token);
      body = Serialized(answer);
    }
  } else if (query.topic == "qnUrl") {
    UpStreamMessage request;
    if (!request.ParsePartialFromArray(query.payload.data(), size) || request.classname().empty() ||
        download_base_.empty()) {
      status = 1;
    } else {
      AddUnpushPeriodI answer;
      // The answer's starttime field carries the URL, not a time.
      answer.set_starttime(download_base_ + "/" + net::percent_encode(request.classname()) +
                           "?name=" + net::percent_encode(request.content()));
      body = Serialized(answer);
    }
  } else if (query.topic == "userInf") {
    auto profile = profiles_.find(query.target);
    if (profile == profiles_.end()) {
      status = 1;
    } else {
      UserInfo answer;
      answer.set_userid(profile->first);
      answer.set_username(profile->second.first);
      answer.set_userportrait(profile->second.second);
      body = Serialized(answer);
    }
  } else {
    return false;
  }
  Write(c, kmtp::QueryAck(query.msg_id, now_s, status, body, 1, key_));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Chat rooms

void RoutingServer::JoinRoom(const std::string& room_id, const std::string& user_id) {
  std::lock_guard lock(mu_);
  // The time is set only when the member was not yet in the room, so joining again keeps the first
  // one. An unknown room is created here.
  if (rooms_[room_id].members.insert(user_id).second) room_joined_[room_id][user_id] = NextTime();
}

// Stores a message without telling anyone; the returned time is what NotifyRoom takes to announce
// it.
int64_t RoutingServer::AddRoomMessage(const std::string& room_id, const std::string& from,
                                      const std::string& object_name, const std::string& content) {
  std::lock_guard lock(mu_);
  Stored message;
  message.from = from;
  message.object_name = object_name;
  message.content = content;
  message.time_ms = NextTime();
  message.uid = RunUid("C", ++room_messages_);
  const int64_t time_ms = message.time_ms;
  KeepRoomMessageLocked(room_id, std::move(message));
  return time_ms;
}

void RoutingServer::NotifyRoom(const std::string& room_id, int64_t time) {
  std::lock_guard lock(mu_);
  NotifyRoomLocked(room_id, time);
}

// Sends the room's members a notice that carries only a time; they fetch the messages themselves
// with chrmPull. When `from` is given, members who refuse that sender are left out.
void RoutingServer::NotifyRoomLocked(const std::string& room_id, int64_t time,
                                     const std::string& from) {
  const Room* room = FindRoomLocked(room_id);
  if (room == nullptr) return;
  NotifyMsg notice;
  notice.set_type(kRoomNoticeType);
  notice.set_time(time);
  notice.set_chrmid(room_id);
  for (const std::string& member : room->members) {
    if (!from.empty() && RoomRefusesLocked(member, from)) continue;
    PushTo(member, "s_ntf", Serialized(notice));
  }
}

// Returns null for an unknown room rather than creating it, so that a query leaves no trace. The
// pointer holds only while the lock does.
const RoutingServer::Room* RoutingServer::FindRoomLocked(const std::string& room_id) const {
  auto it = rooms_.find(room_id);
  return it == rooms_.end() ? nullptr : &it->second;
}

int64_t RoutingServer::SetRoomEntry(const std::string& room_id, const std::string& key,
                                    const std::string& value, const std::string& operator_id,
                                    bool deleted) {
  std::lock_guard lock(mu_);
  Room& room = rooms_[room_id];
  room.version = NextTime();
  // A deleted entry stays in the map with its new version, because a client asking for changes
  // must be told of the removal.
  room.entries[key] = {value, operator_id, room.version, deleted};
  NotifyMsg notice;
  notice.set_type(kRoomEntryCommand);
  notice.set_time(room.version);
  notice.set_chrmid(room_id);
  for (const std::string& member : room.members) PushTo(member, "s_cmd", Serialized(notice));
  return room.version;
}

void RoutingServer::RequestLogUpload(const std::string& user_id, const std::string& text) {
  std::lock_guard lock(mu_);
  NotifyMsg notice;
  notice.set_type(kLogUploadCommand);
  // The text travels in the field that otherwise names a chat room.
  notice.set_chrmid(text);
  PushTo(user_id, "s_cmd", Serialized(notice));
}

void RoutingServer::HoldRoomPulls(bool hold) {
  std::lock_guard lock(mu_);
  hold_room_pulls_ = hold;
}

void RoutingServer::ReleaseRoomPulls() {
  std::lock_guard lock(mu_);
  std::vector<HeldPull> held;
  held.swap(held_pulls_);
  for (const HeldPull& h : held) {
    // `until` was taken when the query came in, so messages added while it was held are not in the
    // answer.
    AnswerRoomPull(*h.connection, h.msg_id, h.room_id, h.sync_time, h.count, h.until);
  }
}

std::vector<RoutingServer::RoomPull> RoutingServer::RoomPulls() {
  std::lock_guard lock(mu_);
  return room_pulls_;
}

std::vector<RoutingServer::RoomPull> RoutingServer::StatusPulls() {
  std::lock_guard lock(mu_);
  return status_pulls_;
}

// Tests the condition under the lock and sleeps without it, so the loop can make progress. `done`
// must not lock the mutex itself. It is tested at least once, even with a wait of 0.
bool RoutingServer::WaitUntil(const std::function<bool()>& done, int real_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (done()) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool RoutingServer::WaitForRoomPulls(size_t n, int real_ms) {
  return WaitUntil([&] { return room_pulls_.size() >= n; }, real_ms);
}

bool RoutingServer::WaitForStatusPulls(size_t n, int real_ms) {
  return WaitUntil([&] { return status_pulls_.size() >= n; }, real_ms);
}

// Cuts the connection without a DISCONNECT, as a lost network would.
void RoutingServer::DropMember(const std::string& user_id) {
  std::lock_guard lock(mu_);
  for (auto& c : connections_) {
    // The loop sees the end of the stream and forgets the connection.
    if (c->user_id == user_id) shutdown(c->fd, SHUT_RDWR);
  }
}

bool RoutingServer::AnswerRoomQuery(Connection& c, const kmtp::PublishFields& query) {
  const int size = static_cast<int>(query.payload.size());
  if (query.topic == "chrmPull") {
    ChrmPullMsg request;
    const bool read = request.ParsePartialFromArray(query.payload.data(), size);
    // Recorded before the request is judged, so RoomPulls also lists those that are refused.
    room_pulls_.push_back({query.target, request.synctime()});
    if (!read || query.target.empty()) {
      Write(c,
            kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), 1, {}, 1, key_));
      return true;
    }
    const Room* room = FindRoomLocked(query.target);
    const int64_t until =
        room == nullptr || room->messages.empty() ? 0 : room->messages.back()->time_ms;
    if (hold_room_pulls_) {
      held_pulls_.push_back(
          {&c, query.msg_id, query.target, request.synctime(), request.count(), until});
    } else {
      AnswerRoomPull(c, query.msg_id, query.target, request.synctime(), request.count(), until);
    }
    return true;
  }
  if (query.topic != "pullKV") return false;
  GetChrmKVI request;
  const bool read = request.ParsePartialFromArray(query.payload.data(), size);
  status_pulls_.push_back({query.target, request.i1()});
  uint16_t status = 0;
  kmtp::Bytes body;
  if (!read || query.target.empty()) {
    status = 1;
  } else {
    static const Room kNoRoom;
    const Room* found = FindRoomLocked(query.target);
    const Room& room = found != nullptr ? *found : kNoRoom;
    const bool complete = request.i1() <= 0;
    GetChrmKVO answer;
    for (const auto& [key, entry] : room.entries) {
      // A complete answer leaves out deleted entries; otherwise just the later changes go out,
      // deletions included. With a live entry of version 10 and a deleted one of version 20, i1 =
      // 0 brings only the first, and i1 = 15 only the second, marked as deleted.
      if (complete ? entry.deleted : entry.version <= request.i1()) continue;
      ChrmKV* kv = answer.add_r1();
      kv->set_s1(key);
      kv->set_s2(entry.value);
      kv->set_i3(entry.deleted ? kEntryDeleted : 0);
      kv->set_i4(entry.version);
      kv->set_s5(entry.operator_id);
    }
    answer.set_i2(complete ? 1 : 0);
    answer.set_i3(room.version);
    body = Serialized(answer);
  }
  Write(c, kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), status, body, 1,
                          key_));
  return true;
}

// Works from the newest message backwards and then writes the page oldest first. With messages at
// 10, 20, 30 and 40, until = 30 and syncTime = 20, it finds 30 and 20, sends 20 and 30, and
// returns 30 as the new time.
void RoutingServer::AnswerRoomPull(Connection& c, uint16_t msg_id, const std::string& room_id,
                                   int64_t sync_time, int32_t count, int64_t until) {
  static const std::vector<Kept> kNone;
  const Room* room = FindRoomLocked(room_id);
  const std::vector<Kept>& messages = room != nullptr ? room->messages : kNone;
  const size_t limit = count > 0 ? static_cast<size_t>(count) : batch_size_;
  // The newest `limit` of the messages not older than syncTime and not newer than the query,
  // within a page's bytes, leaving out those of senders the member refuses; oldest first. The
  // answer's time is the newest one looked at, so that the member is not pulled back to the
  // ones left out.
  auto end = std::upper_bound(messages.begin(), messages.end(), until,
                              [](int64_t time, const Kept& m) { return time < m->time_ms; });
  std::vector<const Stored*> page;
  std::map<std::string, bool> refused;
  size_t bytes = 0;
  int64_t newest = sync_time;
  for (auto it = end; it != messages.begin() && page.size() < limit;) {
    const Stored& m = **--it;
    // The messages are in time order, so the search can stop here. One with exactly the sync time
    // is sent again.
    if (m.time_ms < sync_time) break;
    newest = std::max(newest, m.time_ms);
    // Remembers the verdict on each sender, so that it is looked up once per page and not once per
    // message.
    auto [known, added] = refused.emplace(m.from, false);
    if (added) known->second = RoomRefusesLocked(c.user_id, m.from);
    if (known->second) continue;
    // The first message is taken whatever its size; otherwise one larger than a page could not be
    // fetched at all.
    if (!page.empty() && bytes + CostOf(m) > limits_.max_page_bytes) break;
    bytes += CostOf(m);
    page.push_back(&m);
  }
  HistoryMessagesO answer;
  for (auto it = page.rbegin(); it != page.rend(); ++it) {
    const Stored& m = **it;
    DownStreamMessage* down = answer.add_list();
    down->set_fromuserid(m.from);
    down->set_type(kRoomCategory);
    down->set_groupid(room_id);
    down->set_classname(m.object_name);
    down->set_content(m.content);
    down->set_datatime(m.time_ms);
    down->set_status(kRoomStatus);
    down->set_msgid(m.uid);
  }
  answer.set_synctime(newest);
  answer.set_hasmsg(1);
  Write(c, kmtp::QueryAck(msg_id, static_cast<uint32_t>(NextTime() / 1000), 0, Serialized(answer),
                          1, key_));
}

}  // namespace testkit
