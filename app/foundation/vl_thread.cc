/*
 * Limits how many blocks run at once on the global queues. priority() posts to thread_t_, where
 * semaphore() waits for a free place before passing the block on, and the block's end frees that
 * place. The delayed, synchronous and operation calls do not go through this limit.
 */
#include "app/foundation/vl_thread.h"

#include <utility>

#include "platform/base/clock.h"
#include "platform/base/run_loop.h"

VLThread& VLThread::shared() {
  // Never destroyed: blocks may still be handed to it while the process exits.
  static VLThread* instance = new VLThread();
  return *instance;
}

VLThread::VLThread() = default;

void VLThread::thread(base::Task block) { priority(base::kPriorityDefault, std::move(block)); }

void VLThread::priority(int64_t priority, base::Task block) {
  if (!block) return;
  VLThreadModel model{std::move(block), priority};
  // The wait happens on thread_t_, so the caller is not held up by a full limit.
  thread_t_.post([this, model = std::move(model)]() mutable { semaphore(std::move(model)); });
}

void VLThread::semaphore(VLThreadModel model) {
  // Blocking here holds back later posts, which keeps hand-over in post order.
  semaphore_t_.wait();
  base::global_queue(model.priority).post([this, callback = std::move(model.callback)] {
    callback();
    // Signalled after the callback, so the place stays taken for the whole run.
    semaphore_t_.signal();
  });
}

void VLThread::delay_main(double seconds, base::Task block) {
  delay(seconds, true, std::move(block));
}

void VLThread::delay_thread(double seconds, base::Task block) {
  delay(seconds, false, std::move(block));
}

void VLThread::delay(double seconds, bool is_main, base::Task block) {
  if (!block) return;
  const base::Nanos after = base::seconds(seconds);
  if (is_main) {
    base::RunLoop::main().post_after(after, std::move(block));
  } else {
    base::global_queue(base::kPriorityDefault).post_after(after, std::move(block));
  }
}

void VLThread::sync(const base::Task& block) {
  one_sema_t_.wait();
  // Runs on the calling thread, between the wait and the signal.
  if (block) block();
  one_sema_t_.signal();
}

std::shared_ptr<base::Operation> VLThread::operation(base::Task block) {
  return operation(nullptr, std::move(block));
}

std::shared_ptr<base::Operation> VLThread::operation(
    const std::function<void(const std::shared_ptr<base::Operation>&)>& configure,
    base::Task handle) {
  // An empty handle becomes a block that does nothing, so the caller still gets a queued
  // operation.
  auto op = base::Operation::create(handle ? std::move(handle) : base::Task([] {}));
  // Configured before it is queued, because the operation may start as soon as it is added.
  if (configure) configure(op);
  operation_queue_.add(op);
  return op;
}
