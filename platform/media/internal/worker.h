// One background thread that runs media work (decoding, scaling) in order, off the caller's
// thread. Results travel back through the executor the caller named.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/base/executor.h"

namespace media::internal {

class Worker final : public base::Executor {
 public:
  static Worker& shared();
  void post(base::Task task) override;

 private:
  Worker();
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<base::Task> tasks_;
  std::thread thread_;
};

}  // namespace media::internal
