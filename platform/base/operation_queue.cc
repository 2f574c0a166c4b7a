/*
 * Runs operations on the global queue, at most a set number at a time, holding each back until its
 * dependencies finish or it is cancelled. add() lists an operation, hooks a weak callback on it
 * and its dependencies, and calls schedule(), which posts the ready ones; each posted task then
 * frees its place and schedules again. schedule() takes operation locks while holding the queue's,
 * so callbacks into the queue must run with no operation lock held. Posted tasks share the queue's
 * state, which can therefore outlive the queue object.
 */
#include "platform/base/operation_queue.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "platform/base/dispatch.h"

namespace base {

// ---- Operation ----------------------------------------------------------------------------------

std::shared_ptr<Operation> Operation::create(Task work) {
  return std::shared_ptr<Operation>(new Operation(std::move(work)));
}

bool Operation::set_priority(Priority priority) {
  std::lock_guard lock(mu_);
  if (enqueued_) return false;
  priority_ = priority;
  return true;
}

Operation::Priority Operation::priority() const {
  std::lock_guard lock(mu_);
  return priority_;
}

bool Operation::add_dependency(const std::shared_ptr<Operation>& other) {
  if (!other || other.get() == this) return false;
  {
    std::lock_guard lock(mu_);
    if (enqueued_) return false;
  }
  // Checked without holding our own lock, so two threads linking operations cannot deadlock.
  if (other->depends_on(this)) return false;
  // The lock was dropped for the search, so the operation may have been enqueued since; the test
  // is repeated.
  std::lock_guard lock(mu_);
  if (enqueued_) return false;
  if (std::find(dependencies_.begin(), dependencies_.end(), other) == dependencies_.end()) {
    dependencies_.push_back(other);
  }
  return true;
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
  std::lock_guard lock(mu_);
  return dependencies_;
}

// Searches the dependency graph, locking one operation at a time. With A on B and C, and both on
// D, `seen` makes sure D is expanded once.
bool Operation::depends_on(const Operation* target) const {
  std::unordered_set<const Operation*> seen;
  std::vector<std::shared_ptr<Operation>> todo = dependencies();
  while (!todo.empty()) {
    auto op = std::move(todo.back());
    todo.pop_back();
    if (op.get() == target) return true;
    if (!seen.insert(op.get()).second) continue;
    auto more = op->dependencies();
    todo.insert(todo.end(), more.begin(), more.end());
  }
  return false;
}

bool Operation::is_ready() const {
  for (const auto& dep : dependencies()) {
    if (!dep->is_finished()) return false;
  }
  return true;
}

void Operation::cancel() {
  // Only the first call wakes the queue. Before enqueueing there is no callback yet; add() later
  // schedules the cancelled operation itself, and run() skips its work.
  if (cancelled_.exchange(true)) return;
  Task poke;
  {
    std::lock_guard lock(mu_);
    poke = poke_queue_;
  }
  if (poke) poke();
}

void Operation::wait_until_finished() const {
  std::unique_lock lock(mu_);
  finished_cv_.wait(lock, [this] { return finished_.load(); });
}

bool Operation::enqueue() {
  std::lock_guard lock(mu_);
  if (enqueued_ || finished_) return false;
  enqueued_ = true;
  return true;
}

void Operation::run() {
  if (!cancelled_) {
    executing_ = true;
    if (work_) work_();
    executing_ = false;
  }
  finish();
}

// The flag is set before the listeners run, so a queue they wake sees this dependency as done. The
// work is moved out under the lock but destroyed after it, since its captures may run code of
// their own.
void Operation::finish() {
  std::vector<Task> listeners;
  Task work;
  Task poke;
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    listeners.swap(listeners_);
    work = std::move(work_);
    poke = std::move(poke_queue_);
  }
  finished_cv_.notify_all();
  for (auto& listener : listeners) listener();
}

void Operation::on_finish(Task listener) {
  {
    std::lock_guard lock(mu_);
    // Tested under mu_, so a listener is either stored before finish() collects the list or run at
    // once on the caller's thread, never lost.
    if (!finished_) {
      listeners_.push_back(std::move(listener));
      return;
    }
  }
  listener();
}

// ---- OperationQueue -----------------------------------------------------------------------------

struct OperationQueue::State : std::enable_shared_from_this<State> {
  mutable std::mutex mu;
  mutable std::condition_variable all_done;
  int max_concurrent = 1;
  int running = 0;
  size_t unfinished = 0;
  std::vector<std::shared_ptr<Operation>> waiting;  // in the order added

  // Starts as many ready operations as free places allow: the highest priority first, and the
  // earliest added among equals. A cancelled operation is ready at once (it only finishes).
  void schedule() {
    std::vector<std::shared_ptr<Operation>> start;
    {
      std::lock_guard lock(mu);
      while (running < max_concurrent) {
        auto best = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
          if (!(*it)->is_cancelled() && !(*it)->is_ready()) continue;
          // With two free places and A low, B high, C high waiting, the strict comparison picks B,
          // then C; A stays for a later call.
          if (best == waiting.end() || (*it)->priority() > (*best)->priority()) best = it;
        }
        if (best == waiting.end()) break;
        start.push_back(std::move(*best));
        waiting.erase(best);
        // The place is taken before the post, so a concurrent schedule() cannot hand it out again.
        ++running;
      }
    }
    for (auto& op : start) {
      global_queue(kPriorityDefault).post([self = shared_from_this(), op] {
        op->run();
        {
          std::lock_guard lock(self->mu);
          --self->running;
          --self->unfinished;
        }
        self->all_done.notify_all();
        self->schedule();
      });
    }
  }
};

OperationQueue::OperationQueue(int max_concurrent) : state_(std::make_shared<State>()) {
  state_->max_concurrent = std::max(1, max_concurrent);
}

OperationQueue::~OperationQueue() { wait_until_all_finished(); }

void OperationQueue::set_max_concurrent(int max_concurrent) {
  {
    std::lock_guard lock(state_->mu);
    // Zero or less becomes 1, as otherwise nothing could start. Lowering 4 to 2 with 4 running
    // stops none of them: the next start comes when only 1 is left.
    state_->max_concurrent = std::max(1, max_concurrent);
  }
  state_->schedule();
}

int OperationQueue::max_concurrent() const {
  std::lock_guard lock(state_->mu);
  return state_->max_concurrent;
}

bool OperationQueue::add(const std::shared_ptr<Operation>& operation) {
  if (!operation || !operation->enqueue()) return false;
  std::weak_ptr<State> weak = state_;
  auto poke = [weak] {
    if (auto state = weak.lock()) state->schedule();
  };
  {
    std::lock_guard lock(operation->mu_);
    operation->poke_queue_ = poke;
  }
  {
    std::lock_guard lock(state_->mu);
    state_->waiting.push_back(operation);
    ++state_->unfinished;
  }
  // Attached after the operation is listed, so a dependency that finishes right now finds it in
  // `waiting`.
  for (const auto& dep : operation->dependencies()) dep->on_finish(poke);
  state_->schedule();
  return true;
}

std::shared_ptr<Operation> OperationQueue::add(Task work) {
  auto op = Operation::create(std::move(work));
  add(op);
  return op;
}

void OperationQueue::cancel_all() {
  std::vector<std::shared_ptr<Operation>> all;
  {
    std::lock_guard lock(state_->mu);
    all = state_->waiting;
  }
  for (auto& op : all) op->cancel();  // outside the lock: cancel() asks this queue to look again
  state_->schedule();
}

size_t OperationQueue::operation_count() const {
  std::lock_guard lock(state_->mu);
  return state_->unfinished;
}

// Waiting operations count too, so one held by a dependency must become ready or be cancelled
// before this returns. An operation of this queue must not call it, as its own count drops only
// after its work returns.
void OperationQueue::wait_until_all_finished() const {
  std::unique_lock lock(state_->mu);
  state_->all_done.wait(lock, [this] { return state_->unfinished == 0; });
}

}  // namespace base
