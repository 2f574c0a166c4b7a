/*
 * Drives a set of sockets from one poll loop and tells them when they can read, write, finish
 * connecting, time out or close. Add only queues a socket; Run moves it into the registry, polls,
 * runs the checks whose flags are up and takes out closed sockets last. Callbacks run with the
 * recursive registry lock held, so they may call back into the handler. A second map, keyed by
 * descriptor, holds what to poll for. Sockets are plain pointers and never deleted here, so a
 * socket has to be removed before it is destroyed.
 */
#include "messaging/engine/transport/socket_handler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/protocol_log.h"
#include "messaging/engine/transport/socket.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "platform/base/clock.h"

namespace KeshCloud {

// The mutex spans both the test and the write, so the destructor cannot close the descriptor
// between them and let the write land on a reused number.
struct SocketHandler::WakeTarget {
  std::mutex mu;
  int fd = -1;
  void Wake() {
    std::lock_guard lock(mu);
    if (fd < 0) return;
    uint64_t one = 1;
    // A refused write means the counter is full; the eventfd is then already readable and poll
    // wakes anyway.
    ssize_t n = write(fd, &one, sizeof one);
    (void)n;
  }
};

SocketHandler::SocketHandler() {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) ProtocolLog("P-more-C;;;eventfd;;;%d;;;%s", errno, std::strerror(errno));
  wake_target_ = std::make_shared<WakeTarget>();
  wake_target_->fd = wake_fd_;
  clock_ = &base::clock();
  clock_observer_ = clock_->add_observer([target = wake_target_] { target->Wake(); });
}

SocketHandler::~SocketHandler() {
  clock_->remove_observer(clock_observer_);
  {
    std::lock_guard lock(wake_target_->mu);
    wake_target_->fd = -1;
  }
  {
    CAutoLock hold(registry_lock_);
    // Clears the back pointer, since a socket that outlives the handler would otherwise call
    // Remove on it from its destructor.
    for (auto& [fd, s] : registry_) s->SetHandler(nullptr);
    registry_.clear();
  }
  {
    CAutoLock hold(add_lock_);
    for (KSSocket* s : add_queue_) s->SetHandler(nullptr);
    add_queue_.clear();
  }
  if (wake_fd_ >= 0) close(wake_fd_);
}

void SocketHandler::Wake() { wake_target_->Wake(); }

// Takes the flag by reference so that the read itself happens under the lock; passed by value, it
// would be read before the lock was taken.
bool SocketHandler::GetFlag(const bool& flag) {
  CAutoLock hold(flag_lock_);
  return flag;
}

void SocketHandler::SetConnectCheck(bool flag) {
  CAutoLock hold(flag_lock_);
  connect_check_ = flag;
}

void SocketHandler::SetTimeoutCheck(bool flag) {
  CAutoLock hold(flag_lock_);
  timeout_check_ = flag;
}

void SocketHandler::SetCloseCheck(bool flag) {
  {
    CAutoLock hold(flag_lock_);
    close_check_ = flag;
  }
  if (flag) Wake();
}

size_t SocketHandler::Count() {
  CAutoLock hold(registry_lock_);
  return registry_.size();
}

void SocketHandler::Add(KSSocket* socket) {
  {
    CAutoLock hold(add_lock_);
    add_queue_.push_back(socket);
  }
  Wake();
}

// Searches by pointer, not descriptor, because the socket may have given up its descriptor
// already. The registry, the add queue and the delete list are tried in turn, and the first hit
// ends the search.
void SocketHandler::Remove(KSSocket* socket) {
  {
    CAutoLock hold(registry_lock_);
    for (auto it = registry_.begin(); it != registry_.end(); ++it) {
      if (it->second == socket) {
        {
          // Locks nest registry first, then interest, as in Select and ApplyRemovals; the reverse
          // order could deadlock.
          CAutoLock set_hold(set_lock_);
          interest_.erase(it->first);
        }
        registry_.erase(it);
        return;
      }
    }
  }
  {
    CAutoLock hold(add_lock_);
    for (auto it = add_queue_.begin(); it != add_queue_.end(); ++it) {
      if (*it == socket) {
        add_queue_.erase(it);
        ProtocolLogDetail("P-reason-C;;;sock_rm;;;socket(add) null");
        return;
      }
    }
  }
  CAutoLock hold(delete_lock_);
  for (auto it = delete_list_.begin(); it != delete_list_.end(); ++it) {
    if (*it == socket) {
      delete_list_.erase(it);
      ProtocolLogDetail("P-reason-C;;;sock_rm;;;socket(del) null");
      return;
    }
  }
}

bool SocketHandler::Valid(KSSocket* socket) {
  CAutoLock hold(registry_lock_);
  for (auto& [fd, s] : registry_) {
    if (s == socket) return true;
  }
  return false;
}

void SocketHandler::Set(KSSocket* socket, bool want_read, bool want_write) {
  int fd = socket->GetSocket();
  if (fd < 0) return;
  {
    CAutoLock hold(set_lock_);
    interest_[fd] = Interest{want_read, want_write};
  }
  Wake();
}

// OnDelete runs at once, while a registry entry still present goes in ApplyRemovals. Storing the
// uid rather than the descriptor spares a newer socket that has taken over the same number.
void SocketHandler::QueueRemoval(KSSocket* socket) {
  socket->OnDelete();
  CAutoLock hold(removal_lock_);
  removals_.insert(socket->Uid());
}

void SocketHandler::RegisterQueued() {
  std::list<KSSocket*> queued;
  {
    CAutoLock hold(add_lock_);
    queued.swap(add_queue_);
  }
  CAutoLock hold(registry_lock_);
  while (!queued.empty()) {
    KSSocket* s = queued.front();
    if (registry_.size() >= kMaxCount) {
      ProtocolLog("P-reason-C;;;sock_connect;;;select:%u,socket limitation",
                  static_cast<unsigned>(registry_.size()));
      CAutoLock add_hold(add_lock_);
      // The sockets not yet handled, this one included, go back ahead of those added meanwhile, so
      // the next Run retries them in order.
      add_queue_.splice(add_queue_.begin(), queued);
      return;
    }
    queued.pop_front();
    if (s == nullptr) {
      ProtocolLog("P-reason-C;;;sock_connect;;;socket null");
      continue;
    }
    int fd = s->GetSocket();
    if (fd < 0) {
      ProtocolLog("P-reason-C;;;sock_connect;;;Invalid socket");
      CAutoLock del_hold(delete_lock_);
      delete_list_.push_back(s);
      continue;
    }
    auto it = registry_.find(fd);
    if (it != registry_.end()) {
      KSSocket* old = it->second;
      if (old == s) {
        ProtocolLog(
            "P-reason-C;;;sock_connect;;;Add:%d,add socket already in controlled queue (same uid)",
            fd);
        continue;
      }
      // Uids decide who owns a reused descriptor number, and the higher one wins: with 7
      // registered, an arriving 9 replaces it; with 9 registered, an arriving 7 is refused.
      if (old->Uid() < s->Uid()) {
        ProtocolLog(
            "P-reason-C;;;sock_connect;;;Add:%d,replace socket already in controlled queue (newer "
            "uid)",
            fd);
        QueueRemoval(old);
        registry_.erase(it);
      } else {
        ProtocolLog(
            "P-reason-C;;;sock_connect;;;Add:%d,add socket already in controlled queue (older uid)",
            fd);
        CAutoLock del_hold(delete_lock_);
        delete_list_.push_back(s);
        continue;
      }
    }
    registry_[fd] = s;
    if (s->CloseAndDelete()) {
      ProtocolLog("P-reason-C;;;sock_connect;;;Add:%d,added socket with SetCloseAndDelete() true",
                  fd);
      QueueRemoval(s);
      s->Close();
      continue;
    }
    if (s->IsConnecting()) {
      Set(s, false, true);
    } else {
      Set(s, true, s->QueuedBytes() > 0);
    }
    if (s->ConnectCheckRequested()) SetConnectCheck(true);
    if (s->HasTimeout()) SetTimeoutCheck(true);
  }
}

int SocketHandler::Select(int64_t timeout_ms) {
  std::vector<pollfd> fds;
  {
    CAutoLock hold(registry_lock_);
    CAutoLock set_hold(set_lock_);
    fds.reserve(registry_.size() + 1);
    for (auto& [fd, s] : registry_) {
      auto it = interest_.find(fd);
      if (it == interest_.end()) continue;
      short events = POLLPRI;
      if (it->second.read) events |= POLLIN;
      if (it->second.write) events |= POLLOUT;
      if (!it->second.read && !it->second.write) continue;  // closed or idle descriptor
      fds.push_back(pollfd{fd, events, 0});
    }
  }
  if (wake_fd_ >= 0) fds.push_back(pollfd{wake_fd_, POLLIN, 0});
  int timeout = timeout_ms > INT32_MAX ? INT32_MAX : static_cast<int>(timeout_ms);
  int n = poll(fds.data(), fds.size(), timeout < 0 ? 0 : timeout);
  if (n < 0) {
    if (errno == EINTR) return 0;
    ProtocolLogDetail("P-more-C;;;select;;;%d;;;%s", errno, std::strerror(errno));
    return -1;
  }
  if (n == 0) return 0;
  int handled = 0;
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    if (p.fd == wake_fd_) {
      uint64_t drained;
      // Reading resets the counter, and the non-blocking descriptor ends the loop once it is
      // empty. Left unread, it would make every later poll return at once.
      while (read(wake_fd_, &drained, sizeof drained) > 0) {
      }
      continue;
    }
    CAutoLock hold(registry_lock_);
    auto it = registry_.find(p.fd);
    if (it == registry_.end()) {
      ProtocolLog("P-reason-C;;;select;;;socket null");
      continue;
    }
    KSSocket* s = it->second;
    ++handled;
    if (p.revents & POLLNVAL) {
      ProtocolLog("P-code-C;;;rebuild_fdset;;;%d", p.fd);
      QueueRemoval(s);
      continue;
    }
    bool want_read = p.events & POLLIN;
    bool want_write = p.events & POLLOUT;
    // An error or hang-up is reported through the operation the socket is waiting on.
    bool failed = p.revents & (POLLERR | POLLHUP);
    if ((p.revents & POLLIN) || (failed && want_read)) s->OnRead();
    // OnRead may have removed or replaced this socket, so descriptor and pointer are both compared
    // again. Testing count first keeps operator[] from inserting a null entry.
    if (registry_.count(p.fd) && registry_[p.fd] == s &&
        ((p.revents & POLLOUT) || (failed && want_write && !want_read))) {
      s->OnWrite();
    }
    if (registry_.count(p.fd) && registry_[p.fd] == s && (p.revents & POLLPRI)) s->OnException();
  }
  return handled;
}

void SocketHandler::CheckConnects() {
  SetConnectCheck(false);
  bool any = false;
  CAutoLock hold(registry_lock_);
  std::vector<KSSocket*> sockets;
  for (auto& [fd, s] : registry_) sockets.push_back(s);
  for (KSSocket* s : sockets) {
    if (!s->ConnectCheckRequested()) continue;
    any = true;
    s->ClearConnectCheck();
    s->SetConnected(true);
    if (auto* tcp = dynamic_cast<TcpSocket*>(s)) {
      if (tcp->QueuedBytes() > 0) tcp->FlushQueue();
      tcp->OnConnect();
    }
  }
  // After a completed connect the flag stays up for one more pass; a pass that finds nothing lets
  // it drop.
  if (any) SetConnectCheck(true);
}

void SocketHandler::CheckTimeouts() {
  SetTimeoutCheck(false);
  bool any = false;
  CAutoLock hold(registry_lock_);
  std::vector<KSSocket*> sockets;
  for (auto& [fd, s] : registry_) sockets.push_back(s);
  for (KSSocket* s : sockets) {
    if (!s->HasTimeout()) continue;
    if (s->TimedOut()) {
      // Reset before the callback, so a timeout that OnTimeout sets survives and keeps the flag up
      // below.
      s->SetTimeout(0);
      if (s->IsConnecting()) {
        s->OnConnectTimeout();
      } else {
        s->OnTimeout();
      }
    }
    if (s->HasTimeout()) any = true;
  }
  if (any) SetTimeoutCheck(true);
}

void SocketHandler::CheckCloses() {
  {
    // Tested and cleared under one lock, so a request that arrives during the pass raises the flag
    // again and is not lost.
    CAutoLock hold(flag_lock_);
    if (!close_check_) return;
    close_check_ = false;
  }
  bool pending = false;
  CAutoLock hold(registry_lock_);
  std::vector<KSSocket*> sockets;
  for (auto& [fd, s] : registry_) sockets.push_back(s);
  int64_t now = MonotonicMillis();
  for (KSSocket* s : sockets) {
    if (s->PeerClosed()) {
      if (s->CloseAndDelete()) {
        QueueRemoval(s);
        s->Close();
      }
      continue;
    }
    if (!s->CloseAndDelete()) continue;
    pending = true;
    auto* tcp = dynamic_cast<TcpSocket*>(s);
    // The graceful path takes several passes: wait until the queued bytes are gone, shut down
    // writing, then close on a later pass. With CloseTime() at 10000, a pass at 14999 may still
    // wait, and one at 15000 closes whatever is left.
    if (tcp != nullptr && tcp->GetConnectState() == TcpSocket::kConnected && tcp->Readable() &&
        now - s->CloseTime() < kCloseGraceMs) {
      if (tcp->QueuedBytes() > 0) {
        ProtocolLogDetail("P-reason-C;;;check_close;;;closing:%u,sending data before closing",
                          static_cast<unsigned>(tcp->QueuedBytes()));
        continue;
      }
      if (tcp->WriteShut()) {
        QueueRemoval(s);
        s->Close();
        continue;
      }
      tcp->ShutdownWrite();
      continue;
    }
    // Has to come before Close(), because Set ignores a socket without a descriptor.
    Set(s, false, false);
    QueueRemoval(s);
    s->Close();
  }
  // Sockets still closing get another look; the raised flag also makes the next Run poll without
  // waiting.
  if (pending) SetCloseCheck(true);
}

void SocketHandler::ApplyRemovals() {
  std::set<uint64_t> removals;
  {
    CAutoLock hold(removal_lock_);
    removals.swap(removals_);
  }
  if (removals.empty()) return;
  CAutoLock hold(registry_lock_);
  for (auto it = registry_.begin(); it != registry_.end();) {
    if (removals.count(it->second->Uid())) {
      {
        CAutoLock set_hold(set_lock_);
        interest_.erase(it->first);
      }
      it = registry_.erase(it);
    } else {
      ++it;
    }
  }
}

void SocketHandler::Run(long seconds, long microseconds) {
  bool queued;
  {
    CAutoLock hold(add_lock_);
    queued = !add_queue_.empty();
  }
  if (queued) RegisterQueued();
  // Pending checks must not wait a whole poll period.
  bool checks = GetFlag(connect_check_) || GetFlag(close_check_);
  // Run(2, 500000) waits up to 2500 ms; a remainder below 1000 microseconds is dropped.
  Select(checks ? 0 : seconds * 1000 + microseconds / 1000);
  if (GetFlag(connect_check_)) CheckConnects();
  if (GetFlag(timeout_check_)) CheckTimeouts();
  CheckCloses();
  // Comes after every check that may queue a removal, so a closed socket leaves the registry
  // within the same pass.
  ApplyRemovals();
  CAutoLock hold(delete_lock_);
  delete_list_.clear();
}

}  // namespace KeshCloud
