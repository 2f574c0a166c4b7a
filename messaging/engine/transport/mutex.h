// The engine's only lock type: a POSIX mutex, error-checking or recursive, behind the ILock
// interface, and CAutoLock to hold one for a scope. Failures are logged and reported as false.
#pragma once

#include <pthread.h>

namespace KeshCloud {

class ILock {
 public:
  virtual ~ILock() = default;
  virtual bool Lock() = 0;
  virtual bool Unlock() = 0;
};

class Mutex : public ILock {
 public:
  // An error-checking mutex unless `recursive`: locking it twice on one thread fails instead of
  // deadlocking, so callers must never do it.
  explicit Mutex(bool recursive = false);
  ~Mutex() override;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool Lock() override;
  bool Unlock() override;

 private:
  pthread_mutex_t mutex_;
  pthread_mutexattr_t attr_;
  bool attr_ok_ = false;
  bool mutex_ok_ = false;
};

// Locks at construction and unlocks at destruction (only when the lock was taken).
class CAutoLock {
 public:
  explicit CAutoLock(ILock& lock) : lock_(lock), locked_(lock.Lock()) {}
  explicit CAutoLock(ILock* lock) : CAutoLock(*lock) {}
  ~CAutoLock() {
    if (locked_) lock_.Unlock();
  }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

  bool locked() const { return locked_; }

 private:
  ILock& lock_;
  bool locked_;
};

}  // namespace KeshCloud
