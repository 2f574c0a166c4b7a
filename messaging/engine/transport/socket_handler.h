// SocketHandler: the registry of one channel's sockets and the poll loop that drives them
// (reads, writes, connect completion, time-outs, graceful closes). Descriptor numbers above 1024
// work. Wake() (any thread) or a move of a manual clock interrupts a waiting poll.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "messaging/engine/transport/mutex.h"

namespace base {
class Clock;
}

namespace KeshCloud {

class KSSocket;

class ISocketHandler {
 public:
  virtual ~ISocketHandler() = default;
  virtual void Add(KSSocket* socket) = 0;
  virtual void Remove(KSSocket* socket) = 0;
  virtual int Select(int64_t timeout_ms) = 0;
  virtual void Set(KSSocket* socket, bool want_read, bool want_write) = 0;
  virtual void Run(long seconds, long microseconds) = 0;
  virtual bool Valid(KSSocket* socket) = 0;
  virtual size_t MaxCount() = 0;
  virtual void SetConnectCheck(bool flag) = 0;
  virtual void SetTimeoutCheck(bool flag) = 0;
  virtual void SetCloseCheck(bool flag) = 0;
};

class SocketHandler : public ISocketHandler {
 public:
  static constexpr size_t kMaxCount = 1024;
  // A marked, connected socket gets this long to send what it has queued before it is closed.
  static constexpr int64_t kCloseGraceMs = 5000;

  SocketHandler();
  ~SocketHandler() override;
  SocketHandler(const SocketHandler&) = delete;
  SocketHandler& operator=(const SocketHandler&) = delete;

  void Add(KSSocket* socket) override;
  void Remove(KSSocket* socket) override;
  int Select(int64_t timeout_ms) override;
  void Set(KSSocket* socket, bool want_read, bool want_write) override;
  void Run(long seconds, long microseconds) override;
  bool Valid(KSSocket* socket) override;
  size_t MaxCount() override { return kMaxCount; }
  void SetConnectCheck(bool flag) override;
  void SetTimeoutCheck(bool flag) override;
  void SetCloseCheck(bool flag) override;

  // Interrupts a poll in progress (or the next one) from any thread.
  void Wake();
  size_t Count();

 private:
  struct Interest {
    bool read = false;
    bool write = false;
  };

  void RegisterQueued();
  void CheckConnects();
  void CheckTimeouts();
  void CheckCloses();
  void QueueRemoval(KSSocket* socket);
  void ApplyRemovals();
  bool GetFlag(const bool& flag);

  Mutex flag_lock_;
  bool connect_check_ = false;
  bool timeout_check_ = false;
  bool close_check_ = false;

  Mutex registry_lock_{true};  // recursive: callbacks may remove sockets
  std::map<int, KSSocket*> registry_;
  Mutex add_lock_;
  std::list<KSSocket*> add_queue_;
  Mutex delete_lock_;
  std::list<KSSocket*> delete_list_;
  Mutex removal_lock_;
  std::set<uint64_t> removals_;

  Mutex set_lock_;
  std::map<int, Interest> interest_;

  int wake_fd_ = -1;
  // What the clock observer writes to: a copy of the observer may run just after this handler is
  // gone, so it holds the descriptor through a shared state that the destructor empties first.
  struct WakeTarget;
  std::shared_ptr<WakeTarget> wake_target_;
  base::Clock* clock_ = nullptr;
  uint64_t clock_observer_ = 0;
};

}  // namespace KeshCloud
