// The application's background work: blocks on the global pools with at most six running at
// once, delayed blocks on the main loop or the default pool (on the project clock), a serial
// section and an operation queue of width six. Everything in the app goes through
// VLThread::shared().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/dispatch.h"
#include "platform/base/executor.h"
#include "platform/base/operation_queue.h"

// One queued unit of background work.
struct VLThreadModel {
  base::Task callback;
  // The global pool to run on: 2 high, 0 default, -2 low, -32768 background.
  int64_t priority = base::kPriorityDefault;
};

class VLThread {
 public:
  // Blocks of thread() and priority() in flight at most; the operation queue's width as well.
  static constexpr int kMaxConcurrent = 6;
  static constexpr char kDispatcherName[] = "single.thread.deal";

  static VLThread& shared();

  // Runs `block` on the default global pool, at most six at once; returns at once.
  void thread(base::Task block);
  // The same on the pool of `priority`.
  void priority(int64_t priority, base::Task block);

  // `delay:main:` — `block` on the main loop once `seconds` have passed on the project clock.
  void delay_main(double seconds, base::Task block);
  // `delay:thread:` — `block` on the default global pool after `seconds`.
  void delay_thread(double seconds, base::Task block);
  // `delay:isMain:handle:` — the common form: the main loop when `is_main`, else the pool.
  void delay(double seconds, bool is_main, base::Task block);

  // Runs `block` on the calling thread inside the serial section; returns when it has run.
  void sync(const base::Task& block);

  // Adds `block` as an operation to the queue of width six.
  std::shared_ptr<base::Operation> operation(base::Task block);
  // Hands the operation to `configure` (priority, dependencies) before it joins the queue.
  std::shared_ptr<base::Operation> operation(
      const std::function<void(const std::shared_ptr<base::Operation>&)>& configure,
      base::Task handle);

  // The dispatcher step of thread() and priority(): waits for a permit on the dispatcher
  // thread, then hands the block to its pool. Runs in the order the blocks were posted.
  void semaphore(VLThreadModel model);

  // Permits left for background blocks (tests and diagnostics).
  int64_t available_permits() const { return semaphore_t_.available(); }
  base::OperationQueue& operation_queue() { return operation_queue_; }

  VLThread(const VLThread&) = delete;
  VLThread& operator=(const VLThread&) = delete;

 private:
  VLThread();
  ~VLThread() = default;

  base::Semaphore one_sema_t_{1};
  base::OperationQueue operation_queue_{kMaxConcurrent};
  base::Semaphore semaphore_t_{kMaxConcurrent};
  base::Thread thread_t_{kDispatcherName};
};
