/*
 * Delivers named notifications to registered callbacks on the posting thread and makes a removal
 * wait for callbacks in flight. One mutex guards the id-ordered map and the changing part of its
 * entries, and it is released while a callback runs, so callbacks may add, remove or post again. A
 * post copies the matching entries, then checks each again just before calling it. A removal marks
 * and unlists its entries, then sleeps until other posting threads have left them.
 */
#include "platform/base/notification_center.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace base {

// Shared ownership lets a running post keep an entry alive after it is unlisted. `removed` and
// `callers` change only under mu_; a thread can appear twice in `callers` when a callback posts
// its own name again.
struct NotificationCenter::Entry {
  uint64_t id;
  const void* owner;
  std::string name;
  Callback callback;
  const void* sender;
  bool removed = false;
  std::vector<std::thread::id> callers;  // threads inside `callback` right now
};

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : center_(std::exchange(other.center_, nullptr)), id_(std::exchange(other.id_, 0)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
  if (this != &other) {
    reset();
    center_ = std::exchange(other.center_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void ObserverToken::reset() {
  // Emptied before the removal, so a second reset() reached while the callback is being released
  // finds nothing to do.
  if (auto* center = std::exchange(center_, nullptr)) center->remove_id(id_);
  id_ = 0;
}

NotificationCenter& NotificationCenter::shared() {
  // Never destroyed: tokens held by other statics may still be released at exit.
  static NotificationCenter* instance = new NotificationCenter();
  return *instance;
}

uint64_t NotificationCenter::add(const void* owner, std::string name, Callback callback,
                                 const void* sender) {
  std::lock_guard lock(mu_);
  const uint64_t id = next_id_++;
  entries_.emplace(id, std::make_shared<Entry>(Entry{
                           id, owner, std::move(name), std::move(callback), sender, false, {}}));
  return id;
}

ObserverToken NotificationCenter::add_observer(std::string name, Callback callback,
                                               const void* sender) {
  return ObserverToken(this, add(nullptr, std::move(name), std::move(callback), sender));
}

void NotificationCenter::add_observer(const void* owner, std::string name, Callback callback,
                                      const void* sender) {
  add(owner, std::move(name), std::move(callback), sender);
}

void NotificationCenter::remove_where(std::unique_lock<std::mutex>& lock,
                                      const std::function<bool(const Entry&)>& match) {
  std::vector<std::shared_ptr<Entry>> removed;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (match(*it->second)) {
      it->second->removed = true;
      // The reference moves to `removed`, so erasing the map node does not run the callback's
      // destructor under the lock.
      removed.push_back(std::move(it->second));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  if (removed.empty()) return;
  // An observer may remove itself from inside its own callback; only other threads are awaited.
  const auto me = std::this_thread::get_id();
  // Waiting gives up mu_, which post() needs to take its thread out of `callers`.
  idle_.wait(lock, [&] {
    return std::all_of(removed.begin(), removed.end(), [&](const std::shared_ptr<Entry>& e) {
      return std::all_of(e->callers.begin(), e->callers.end(),
                         [&](std::thread::id t) { return t == me; });
    });
  });
  // The callbacks are released outside the lock: their captures may touch the centre.
  lock.unlock();
  removed.clear();
  lock.lock();
}

void NotificationCenter::remove_id(uint64_t id) {
  std::unique_lock lock(mu_);
  remove_where(lock, [id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::remove(const void* owner, std::string_view name) {
  // Token observers are stored with a null owner, so matching on null would remove theirs too.
  if (!owner) return;
  std::unique_lock lock(mu_);
  remove_where(lock, [&](const Entry& e) { return e.owner == owner && e.name == name; });
}

void NotificationCenter::remove_all(const void* owner) {
  if (!owner) return;
  std::unique_lock lock(mu_);
  remove_where(lock, [owner](const Entry& e) { return e.owner == owner; });
}

void NotificationCenter::post(std::string_view name, const void* object, Json user_info) {
  const Notification note{std::string(name), object, std::move(user_info)};
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, e] : entries_) {
      if (e->name == name && (!e->sender || e->sender == object)) targets.push_back(e);
    }
  }
  const auto me = std::this_thread::get_id();
  for (auto& e : targets) {
    {
      std::lock_guard lock(mu_);
      // Checking the mark and adding the thread under one lock leaves no gap: either the remover's
      // mark is seen here, or the remover finds this thread in `callers` and waits.
      if (e->removed) continue;
      e->callers.push_back(me);
    }
    e->callback(note);
    {
      std::lock_guard lock(mu_);
      // Erases one occurrence only: after a nested post `callers` goes from {me, me} to {me}, as
      // the outer call is still running.
      e->callers.erase(std::find(e->callers.begin(), e->callers.end(), me));
    }
    idle_.notify_all();
  }
}

size_t NotificationCenter::observer_count(std::string_view name) const {
  std::lock_guard lock(mu_);
  return std::count_if(entries_.begin(), entries_.end(),
                       [&](const auto& kv) { return kv.second->name == name; });
}

}  // namespace base
