/*
 * Runs posted tasks and delayed calls on one thread while other threads may queue, cancel or quit.
 * RunLoop holds the pumping loops, and a LoopCore keeps the state behind one mutex; tasks and
 * observers run with that mutex released, so they can call back into the loop. run(), run_until()
 * and run_pending() bind an unbound loop to the calling thread, then repeat pass(). When nothing
 * is due, the first two tell the observers and sleep in wait() until wake_gen_ changes or a
 * time-out ends the sleep. advance() drives run_pending() from deadline to deadline.
 */
#include "platform/base/run_loop.h"

#include <cassert>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace base {
namespace internal {

// The state of one loop. Timers, display links and clock observers reach it through weak
// pointers, so none of them touches a loop that is gone.
class LoopCore : public std::enable_shared_from_this<LoopCore> {
 public:
  struct Scheduled {
    Task task;
    const void* owner;
  };
  using Key = std::pair<MonoTime, uint64_t>;  // deadline, then creation order

  void post(Task task) {
    {
      std::lock_guard lock(mu_);
      posted_.push_back(std::move(task));
      // Changed under the lock, so wait() either sees the task before sleeping or sees the new
      // number and wakes.
      ++wake_gen_;
    }
    cv_.notify_all();
  }

  uint64_t post_at(MonoTime deadline, Task task, const void* owner) {
    uint64_t id;
    {
      std::lock_guard lock(mu_);
      id = next_seq_++;
      timers_.emplace(Key{deadline, id}, Scheduled{std::move(task), owner});
      deadline_of_.emplace(id, deadline);
      ++wake_gen_;
    }
    cv_.notify_all();
    return id;
  }

  bool cancel_scheduled(uint64_t id) {
    Task doomed;  // destroyed outside the lock: its captures may post again
    std::lock_guard lock(mu_);
    auto it = deadline_of_.find(id);
    if (it == deadline_of_.end()) return false;
    auto node = timers_.find(Key{it->second, id});
    deadline_of_.erase(it);
    if (node != timers_.end()) {
      doomed = std::move(node->second.task);
      timers_.erase(node);
    }
    return true;
  }

  size_t cancel_owner(const void* owner) {
    if (!owner) return 0;
    std::vector<Task> doomed;
    std::lock_guard lock(mu_);
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second.owner == owner) {
        doomed.push_back(std::move(it->second.task));
        deadline_of_.erase(it->first.second);
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
    return doomed.size();
  }

  void quit() {
    {
      std::lock_guard lock(mu_);
      quit_requested_ = true;
      ++wake_gen_;
    }
    cv_.notify_all();
  }

  bool take_quit() {
    std::lock_guard lock(mu_);
    // Reading the request clears it, so a caller must keep a true answer.
    return std::exchange(quit_requested_, false);
  }

  // Runs the tasks posted before the pass began, then the delayed calls due at its start that
  // existed then, in deadline order. `stop` is checked after every task.
  size_t pass(const std::function<bool()>& stop) {
    size_t ran = 0;
    std::unique_lock lock(mu_);
    // Tasks posted from here on wait for the next pass, so a task that reposts itself cannot
    // starve the delayed calls. The empty() check is still needed because a task may call
    // discard_all().
    size_t posted_limit = posted_.size();
    while (posted_limit > 0 && !posted_.empty()) {
      --posted_limit;
      Task task = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      if (task) task();
      // Destroys the captures while the lock is free, since their destructors may call into the
      // loop, and before stop() is asked.
      task = nullptr;
      ++ran;
      if (stop && stop()) return ran;
      lock.lock();
    }
    if (timers_.empty()) return ran;
    // Both limits are read after the posted tasks, so a zero-delay call made by one of those can
    // still fire in this pass. With next_seq_ at 5, a call made by a delayed call gets id 5 or
    // more and ends the loop below once it is first in line; breaking instead of skipping it keeps
    // the deadline order.
    const uint64_t seq_limit = next_seq_;
    const MonoTime now = clock().monotonic();
    while (!timers_.empty()) {
      auto it = timers_.begin();
      if (it->first.first > now || it->first.second >= seq_limit) break;
      Task task = std::move(it->second.task);
      deadline_of_.erase(it->first.second);
      timers_.erase(it);
      lock.unlock();
      if (task) task();
      task = nullptr;
      ++ran;
      if (stop && stop()) return ran;
      lock.lock();
    }
    return ran;
  }

  bool has_due_work() {
    std::lock_guard lock(mu_);
    if (!posted_.empty()) return true;
    return !timers_.empty() && has_due_work_locked(clock().monotonic());
  }

  void notify_before_waiting() {
    // The copied shared_ptr keeps an observer alive even if it removes itself while running. One
    // added during the calls waits for the next round.
    std::vector<std::pair<uint64_t, std::shared_ptr<Task>>> snapshot;
    {
      std::lock_guard lock(mu_);
      snapshot.assign(observers_.begin(), observers_.end());
    }
    for (auto& [id, fn] : snapshot) {
      {
        std::lock_guard lock(mu_);
        if (!observers_.count(id)) continue;  // removed by an earlier observer of this pass
      }
      (*fn)();
    }
  }

  // Blocks until work may be due, a post or quit arrives, the clock moves, or `real_deadline`.
  void wait(std::optional<std::chrono::steady_clock::time_point> real_deadline) {
    std::weak_ptr<LoopCore> weak = weak_from_this();
    // Declared before the lock and so destroyed after it, because the callback needs mu_ itself.
    // It is registered before the clock is read, so a later move still changes wake_gen_.
    ScopedClockObserver moved([weak] {
      if (auto self = weak.lock()) {
        {
          std::lock_guard lock(self->mu_);
          ++self->wake_gen_;
        }
        self->cv_.notify_all();
      }
    });
    std::unique_lock lock(mu_);
    const uint64_t gen = wake_gen_;
    // A quit() or post that arrived after the caller's last check is caught here; its wake_gen_
    // change is already part of gen and would not end the wait.
    if (quit_requested_ || !posted_.empty()) return;
    Nanos wait = kLongWait;
    if (!timers_.empty()) {
      // The clock is read only while there is something to time, and never held across the
      // wait: a test may replace and destroy its clock meanwhile.
      Clock& c = clock();
      if (has_due_work_locked(c.monotonic())) return;
      wait = std::min(wait, c.real_wait_for(timers_.begin()->first.first));
    }
    if (real_deadline) {
      auto left = *real_deadline - std::chrono::steady_clock::now();
      wait = std::min(wait, std::chrono::duration_cast<Nanos>(left));
    }
    if (wait <= Nanos::zero()) return;
    // The comparison filters out spurious wake-ups. A time-out needs no special answer, as the
    // caller looks for due work again.
    cv_.wait_for(lock, wait, [&] { return wake_gen_ != gen; });
  }

  uint64_t add_observer(Task fn) {
    std::lock_guard lock(mu_);
    uint64_t id = next_observer_++;
    observers_.emplace(id, std::make_shared<Task>(std::move(fn)));
    return id;
  }

  void remove_observer(uint64_t id) {
    std::shared_ptr<Task> doomed;
    std::lock_guard lock(mu_);
    auto it = observers_.find(id);
    if (it == observers_.end()) return;
    doomed = std::move(it->second);
    observers_.erase(it);
  }

  size_t pending_count() {
    std::lock_guard lock(mu_);
    return posted_.size() + timers_.size();
  }

  std::optional<MonoTime> next_deadline() {
    std::lock_guard lock(mu_);
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
  }

  void discard_all() {
    // These receive the contents so that captures are destroyed after mu_ is released. Observers
    // stay, and next_seq_ is not reset, so an old id cannot cancel a newer call.
    std::deque<Task> posted;
    std::map<Key, Scheduled> timers;
    {
      std::lock_guard lock(mu_);
      posted.swap(posted_);
      timers.swap(timers_);
      deadline_of_.clear();
      quit_requested_ = false;
    }
  }

  // Binds the calling thread when nothing is bound yet; false when another thread owns the loop.
  // An implicit binding leaves RunLoop::current() alone when the thread already has a loop.
  bool ensure_bound(RunLoop* owner) {
    // Asked before taking mu_: current() may lock this same core, and the mutex is not recursive.
    const bool thread_has_loop = RunLoop::current() != nullptr;
    std::lock_guard lock(mu_);
    const auto me = std::this_thread::get_id();
    if (!bound_) {
      bind_locked(owner, me, !thread_has_loop);
      return true;
    }
    return thread_ == me;
  }

  void bind(RunLoop* owner) {
    std::lock_guard lock(mu_);
    bind_locked(owner, std::this_thread::get_id(), true);
  }

  bool on_current_thread() {
    std::lock_guard lock(mu_);
    return bound_ && thread_ == std::this_thread::get_id();
  }

  // A thread may still hold t_bound for a loop that another thread has since bound; the comparison
  // then gives null.
  RunLoop* owner_if_bound_here() {
    std::lock_guard lock(mu_);
    return bound_ && thread_ == std::this_thread::get_id() ? owner_ : nullptr;
  }

  // The core can outlive its RunLoop, for instance while run() holds it, and current() must not
  // hand out the dead object then.
  void forget_owner() {
    std::lock_guard lock(mu_);
    owner_ = nullptr;
  }

 private:
  static constexpr Nanos kLongWait = std::chrono::hours(1);

  bool has_due_work_locked(MonoTime now) const {
    return !posted_.empty() || (!timers_.empty() && timers_.begin()->first.first <= now);
  }

  void bind_locked(RunLoop* owner, std::thread::id me, bool make_current);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> posted_;
  std::map<Key, Scheduled> timers_;
  // timers_ is sorted by deadline first, so an id alone cannot find its entry; this gives the
  // missing half of the key. Both maps change together under mu_.
  std::unordered_map<uint64_t, MonoTime> deadline_of_;
  uint64_t next_seq_ = 1;
  uint64_t wake_gen_ = 0;
  bool quit_requested_ = false;
  // Ordered by id, so observers run in the order they were added.
  std::map<uint64_t, std::shared_ptr<Task>> observers_;
  uint64_t next_observer_ = 1;
  bool bound_ = false;
  std::thread::id thread_;
  RunLoop* owner_ = nullptr;
};

namespace {
thread_local std::weak_ptr<LoopCore> t_bound;
}  // namespace

void LoopCore::bind_locked(RunLoop* owner, std::thread::id me, bool make_current) {
  bound_ = true;
  thread_ = me;
  owner_ = owner;
  if (make_current) t_bound = weak_from_this();
}

}  // namespace internal

bool RunLoop::Handle::post(Task task) const {
  // lock() yields a strong reference, so the core stays for the whole call even if the RunLoop is
  // destroyed on another thread meanwhile.
  auto core = core_.lock();
  if (!core) return false;
  core->post(std::move(task));
  return true;
}

std::optional<RunLoop::ScheduleId> RunLoop::Handle::post_at(MonoTime deadline, Task task,
                                                            const void* owner) const {
  auto core = core_.lock();
  if (!core) return std::nullopt;
  return core->post_at(deadline, std::move(task), owner);
}

bool RunLoop::Handle::cancel_scheduled(ScheduleId id) const {
  auto core = core_.lock();
  return core && core->cancel_scheduled(id);
}

bool RunLoop::Handle::alive() const { return !core_.expired(); }

RunLoop::RunLoop() : core_(std::make_shared<internal::LoopCore>()) {}

RunLoop::~RunLoop() {
  core_->forget_owner();
  core_->discard_all();
}

RunLoop& RunLoop::main() {
  // Never destroyed: other threads may still post to it while the process exits.
  static RunLoop* instance = new RunLoop();
  return *instance;
}

RunLoop* RunLoop::current() {
  auto core = internal::t_bound.lock();
  return core ? core->owner_if_bound_here() : nullptr;
}

void RunLoop::bind_to_current_thread() { core_->bind(this); }

bool RunLoop::runs_on_current_thread() const { return core_->on_current_thread(); }

void RunLoop::post(Task task) { core_->post(std::move(task)); }

RunLoop::ScheduleId RunLoop::post_after(Nanos delay, Task task, const void* owner) {
  if (delay < Nanos::zero()) delay = Nanos::zero();
  return core_->post_at(clock().monotonic() + delay, std::move(task), owner);
}

RunLoop::ScheduleId RunLoop::post_at(MonoTime deadline, Task task, const void* owner) {
  return core_->post_at(deadline, std::move(task), owner);
}

bool RunLoop::cancel_scheduled(ScheduleId id) { return core_->cancel_scheduled(id); }

size_t RunLoop::cancel(const void* owner) { return core_->cancel_owner(owner); }

void RunLoop::run() {
  if (!core_->ensure_bound(this)) {
    assert(false && "RunLoop::run on a thread that does not own the loop");
    return;
  }
  auto core = core_;  // a task may destroy this RunLoop object; the state stays until we return
  auto stop = [&core] { return core->take_quit(); };
  bool quit = false;
  while (!quit) {
    core->pass([&] { return quit = stop(); });
    // pass() asks stop only after a task, so a quit() with nothing to run is picked up here. The
    // answer is stored because take_quit() has already cleared the request.
    if (quit || (quit = stop())) break;
    if (!core->has_due_work()) {
      core->notify_before_waiting();
      if ((quit = stop())) break;
      core->wait(std::nullopt);
    }
  }
}

void RunLoop::quit() { core_->quit(); }

bool RunLoop::run_until(const std::function<bool()>& done, Nanos real_time_limit) {
  if (!core_->ensure_bound(this)) {
    assert(false && "RunLoop::run_until on a thread that does not own the loop");
    return false;
  }
  auto core = core_;
  const auto real_deadline = std::chrono::steady_clock::now() + real_time_limit;
  while (true) {
    if (done()) return true;
    core->pass(done);
    if (done()) return true;
    // Checked after a pass, so even a zero limit gives due work one pass.
    if (std::chrono::steady_clock::now() >= real_deadline) return false;
    if (!core->has_due_work()) {
      core->notify_before_waiting();
      if (done()) return true;
      core->wait(real_deadline);
    }
  }
}

// Passes repeat because each leaves the tasks posted during it for the next; a task that keeps
// posting another would keep this from returning.
size_t RunLoop::run_pending() {
  if (!core_->ensure_bound(this)) {
    assert(false && "RunLoop::run_pending on a thread that does not own the loop");
    return 0;
  }
  auto core = core_;
  size_t ran = 0;
  while (core->has_due_work()) ran += core->pass(nullptr);
  core->notify_before_waiting();
  return ran;
}

void RunLoop::advance(ManualClock& clock, Nanos by) {
  // Moving from 0 by 3500 ms with a call repeating every 1000 ms stops at 1000, 2000 and 3000,
  // then covers the last 500 after the loop. `clock` must be the one clock() returns, because
  // run_pending() uses that to decide what is due.
  const MonoTime target = clock.monotonic() + std::max(by, Nanos::zero());
  run_pending();
  while (true) {
    auto next = core_->next_deadline();
    if (!next || *next > target) break;
    const MonoTime now = clock.monotonic();
    if (*next > now) clock.advance(*next - now);
    run_pending();
  }
  const MonoTime now = clock.monotonic();
  if (target > now) clock.advance(target - now);
  run_pending();
}

RunLoop::ObserverId RunLoop::add_before_waiting(Task observer) {
  return core_->add_observer(std::move(observer));
}

void RunLoop::remove_before_waiting(ObserverId id) { core_->remove_observer(id); }

size_t RunLoop::pending_count() const { return core_->pending_count(); }

std::optional<MonoTime> RunLoop::next_deadline() const { return core_->next_deadline(); }

void RunLoop::discard_all() { core_->discard_all(); }

}  // namespace base
