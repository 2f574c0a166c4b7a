/*
 * Holds one descriptor and tells the handler which checks it now needs. Ending a socket has two
 * stages: marking it makes it invalid and asks the handler for a close check, while the descriptor
 * stays open until Close or the destructor.
 */
#include "messaging/engine/transport/socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/protocol_log.h"
#include "messaging/engine/transport/socket_handler.h"

namespace KeshCloud {
namespace {
std::atomic<uint64_t> g_next_uid{1};
}  // namespace

KSSocket::KSSocket(ISocketHandler* handler) : handler_(handler), uid_(g_next_uid++) {}

KSSocket::~KSSocket() {
  // Deregisters first, so the handler does not keep a pointer to a destroyed socket.
  if (ISocketHandler* h = Handler()) h->Remove(this);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void KSSocket::Close() { CloseDescriptor(); }

void KSSocket::CloseDescriptor() {
  if (fd_ < 0) {
    ProtocolLogDetail("P-reason-C;;;sock_close;;;fd invalid");
    return;
  }
  // Interest is cleared while fd_ still holds the number, because the system may reuse it once
  // closed.
  if (ISocketHandler* h = Handler()) h->Set(this, false, false);
  if (::close(fd_) != 0) {
    ProtocolLogDetail("P-more-C;;;sock_close;;;%d;;;%s", errno, std::strerror(errno));
  }
  // Reset even after a failed close, so the destructor cannot close a reused number.
  fd_ = -1;
}

bool KSSocket::IsValid() { return fd_ >= 0 && !close_and_delete_; }

int KSSocket::Send(const uint8_t*, size_t) { return -1; }

bool KSSocket::Create(int family, int type, int protocol) {
  int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    ProtocolLogDetail("P-more-C;;;sock_create;;;%d;;;%s", errno, std::strerror(errno));
    SetCloseAndDelete();
    return false;
  }
  fd_ = fd;
  SetSocketOptions(fd);
  return true;
}

void KSSocket::SetCloseAndDelete() {
  close_and_delete_ = true;
  SetConnected(false);
  close_time_ = MonotonicMillis();
  if (ISocketHandler* h = Handler()) h->SetCloseCheck(true);
}

bool KSSocket::SetNonBlocking(int fd) {
  // Reads the current flags first so that adding O_NONBLOCK keeps the others.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    ProtocolLog("P-more-C;;;get_nonblk;;;%d;;;%s", errno, std::strerror(errno));
    return false;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    ProtocolLog("P-more-C;;;set_nonblk;;;%d;;;%s", errno, std::strerror(errno));
    return false;
  }
  return true;
}

void KSSocket::SetTimeout(int64_t length_ms) {
  if (length_ms == 0) {
    timeout_start_ = 0;
    timeout_length_ = 0;
    return;
  }
  timeout_start_ = MonotonicMillis();
  // A start of 0 means no time-out, so a clock reading of 0 is stored as 1.
  if (timeout_start_ == 0) timeout_start_ = 1;
  timeout_length_ = length_ms;
  if (ISocketHandler* h = Handler()) h->SetTimeoutCheck(true);
}

bool KSSocket::TimedOut() const {
  // The limit itself has not expired: 500 ms started at 1000 is still false at 1500 and true at
  // 1501.
  return timeout_start_ != 0 && MonotonicMillis() - timeout_start_ > timeout_length_;
}

void KSSocket::RequestConnectCheck() {
  connect_check_ = true;
  if (ISocketHandler* h = Handler()) h->SetConnectCheck(true);
}

bool KSSocket::Connected() {
  CAutoLock hold(connected_lock_);
  return connected_;
}

void KSSocket::SetConnected(bool connected) {
  CAutoLock hold(connected_lock_);
  connected_ = connected;
}

ISocketHandler* KSSocket::Handler() {
  // The lock covers the pointer read only; callers use the handler after it is released.
  CAutoLock hold(handler_lock_);
  return handler_;
}

void KSSocket::SetHandler(ISocketHandler* handler) {
  CAutoLock hold(handler_lock_);
  handler_ = handler;
}

}  // namespace KeshCloud
