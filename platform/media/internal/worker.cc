#include "platform/media/internal/worker.h"

namespace media::internal {

Worker& Worker::shared() {
  // Never destroyed: work may still be queued while static objects go away at exit.
  static Worker* instance = new Worker();
  return *instance;
}

Worker::Worker() : thread_([this] { run(); }) { thread_.detach(); }

void Worker::post(base::Task task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  cv_.notify_one();
}

void Worker::run() {
  for (;;) {
    base::Task task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace media::internal
