// KSSocket: the base of the engine's sockets: a descriptor, its options and non-blocking mode,
// the close-and-delete mark, a time-out, and the handler (the poll loop) that drives it.
#pragma once

#include <cstdint>

#include "messaging/engine/transport/mutex.h"

namespace KeshCloud {

class ISocketHandler;

class KSSocket {
 public:
  explicit KSSocket(ISocketHandler* handler);
  // Removes the socket from its handler and closes an open descriptor.
  virtual ~KSSocket();
  KSSocket(const KSSocket&) = delete;
  KSSocket& operator=(const KSSocket&) = delete;

  virtual void Close();
  // Descriptor open and not marked for closing.
  virtual bool IsValid();
  virtual int Send(const uint8_t* bytes, size_t length);
  virtual void OnRead() {}
  virtual void OnWrite() {}
  virtual void OnException() {}
  virtual void OnDelete() {}
  virtual void OnConnect() {}
  virtual void OnConnectFailed(int /*error*/) {}
  virtual void SetSocketOptions(int fd) = 0;
  virtual void OnDisconnect(int /*error*/) {}
  virtual void OnTimeout() {}
  virtual void OnConnectTimeout() {}

  // Read by the handler when it registers the socket.
  virtual bool IsConnecting() const { return false; }
  virtual size_t QueuedBytes() const { return 0; }
  virtual void FlushQueue() {}

  // Makes the descriptor; a failure logs and marks the socket for closing and deletion.
  bool Create(int family, int type, int protocol);
  void SetCloseAndDelete();
  bool CloseAndDelete() const { return close_and_delete_; }
  int64_t CloseTime() const { return close_time_; }
  bool SetNonBlocking(int fd);

  // A non-zero length starts a time-out now and asks the handler to check it; 0 clears it.
  void SetTimeout(int64_t length_ms);
  bool HasTimeout() const { return timeout_start_ != 0; }
  bool TimedOut() const;

  void RequestConnectCheck();
  bool ConnectCheckRequested() const { return connect_check_; }
  void ClearConnectCheck() { connect_check_ = false; }

  int GetSocket() const { return fd_; }
  void Attach(int fd) { fd_ = fd; }
  bool Connected();
  void SetConnected(bool connected);
  bool PeerClosed() const { return peer_closed_; }
  void SetPeerClosed() { peer_closed_ = true; }
  uint64_t Uid() const { return uid_; }

  ISocketHandler* Handler();
  void SetHandler(ISocketHandler* handler);

 protected:
  // The base Close: clears the descriptor's interest and closes it.
  void CloseDescriptor();

 private:
  Mutex handler_lock_;
  ISocketHandler* handler_;
  int fd_ = -1;
  bool close_and_delete_ = false;
  Mutex connected_lock_;
  bool connected_ = false;
  int64_t close_time_ = 0;
  int64_t timeout_start_ = 0;
  int64_t timeout_length_ = 0;
  bool peer_closed_ = false;
  uint64_t uid_;
  bool connect_check_ = false;
};

}  // namespace KeshCloud
