// Something that runs tasks: the main run loop, a serial queue, a concurrent pool. APIs that
// complete asynchronously take the executor their caller wants the completion on.
#pragma once

#include <functional>

namespace base {

using Task = std::function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `task` later on this executor; callable from any thread, never blocks.
  virtual void post(Task task) = 0;
};

}  // namespace base
