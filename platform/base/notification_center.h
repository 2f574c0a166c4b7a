// Process-wide named notifications. A post is delivered synchronously, on the posting thread, to
// every observer of its name (optionally only for one sender). Observers hold an ObserverToken,
// or register under an owner and are removed together with remove_all(owner).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

namespace base {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by address only
  Json user_info;
};

class NotificationCenter;

// Removes its observer when destroyed. Move-only; must not outlive its centre.
class ObserverToken {
 public:
  ObserverToken() = default;
  ~ObserverToken() { reset(); }
  ObserverToken(ObserverToken&& other) noexcept;
  ObserverToken& operator=(ObserverToken&& other) noexcept;
  ObserverToken(const ObserverToken&) = delete;
  ObserverToken& operator=(const ObserverToken&) = delete;

  // Removes the observer now; the token becomes empty.
  void reset();
  bool active() const { return center_ != nullptr; }

 private:
  friend class NotificationCenter;
  ObserverToken(NotificationCenter* center, uint64_t id) : center_(center), id_(id) {}
  NotificationCenter* center_ = nullptr;
  uint64_t id_ = 0;
};

class NotificationCenter {
 public:
  using Callback = std::function<void(const Notification&)>;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& shared();

  // Observes `name` from every sender, or only from `sender` when one is given.
  [[nodiscard]] ObserverToken add_observer(std::string name, Callback callback,
                                           const void* sender = nullptr);
  // Observes `name` on behalf of `owner` until remove(owner, name) or remove_all(owner).
  void add_observer(const void* owner, std::string name, Callback callback,
                    const void* sender = nullptr);
  void remove(const void* owner, std::string_view name);
  void remove_all(const void* owner);

  // Calls every observer of `name` in the order they were added, on this thread. Observers added
  // during the post hear the next one; an observer removed during it is not called any more.
  // Once a removal returns, the removed callback is not running on any other thread.
  void post(std::string_view name, const void* object = nullptr, Json user_info = nullptr);

  size_t observer_count(std::string_view name) const;

 private:
  friend class ObserverToken;
  struct Entry;

  uint64_t add(const void* owner, std::string name, Callback callback, const void* sender);
  void remove_id(uint64_t id);
  // Under mu_: unlists every matching entry, then waits until none of them runs on another thread.
  void remove_where(std::unique_lock<std::mutex>& lock,
                    const std::function<bool(const Entry&)>& match);

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::map<uint64_t, std::shared_ptr<Entry>> entries_;  // by id, which is also the order added
  uint64_t next_id_ = 1;
};

}  // namespace base
