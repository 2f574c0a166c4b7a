// Operations with priorities and dependencies, run by a queue that keeps at most a given number
// of them running at once. The queue's work runs on the default global pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/executor.h"

namespace base {

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  enum class Priority : int { kVeryLow = -8, kLow = -4, kNormal = 0, kHigh = 4, kVeryHigh = 8 };

  static std::shared_ptr<Operation> create(Task work);
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Both must be set before the operation joins a queue; afterwards they answer false.
  bool set_priority(Priority priority);
  // `other` must finish (or be cancelled) before this operation starts. Refuses this operation
  // itself, and a dependency that already depends on this one (directly or through others).
  bool add_dependency(const std::shared_ptr<Operation>& other);

  Priority priority() const;
  std::vector<std::shared_ptr<Operation>> dependencies() const;

  // An operation cancelled before it starts finishes without running its work.
  void cancel();
  bool is_cancelled() const { return cancelled_.load(); }
  bool is_executing() const { return executing_.load(); }
  bool is_finished() const { return finished_.load(); }
  // True when every dependency has finished.
  bool is_ready() const;

  void wait_until_finished() const;

 private:
  friend class OperationQueue;
  explicit Operation(Task work) : work_(std::move(work)) {}
  bool depends_on(const Operation* other) const;
  // Marks the operation as taken by a queue; false when it already was.
  bool enqueue();
  void run();
  void finish();
  // `listener` runs once when this operation finishes (at once when it already has).
  void on_finish(Task listener);

  mutable std::mutex mu_;
  mutable std::condition_variable finished_cv_;
  Task work_;
  Priority priority_ = Priority::kNormal;
  std::vector<std::shared_ptr<Operation>> dependencies_;
  std::vector<Task> listeners_;
  Task poke_queue_;  // asks the owning queue to look again, when cancelled
  bool enqueued_ = false;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
};

class OperationQueue {
 public:
  explicit OperationQueue(int max_concurrent);
  // Waits for every operation it holds to finish.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Below 1 counts as 1.
  void set_max_concurrent(int max_concurrent);
  int max_concurrent() const;

  // False when the operation already belongs to a queue or has finished.
  bool add(const std::shared_ptr<Operation>& operation);
  std::shared_ptr<Operation> add(Task work);

  // Cancels every operation that has not started yet.
  void cancel_all();
  // Operations added and not yet finished.
  size_t operation_count() const;
  void wait_until_all_finished() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace base
