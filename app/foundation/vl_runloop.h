// A queue of blocks of which the run loop runs one each time it is about to go idle, so heavy
// work added as many blocks is spread over frames. It serves the run loop of the thread that
// first asks for it (the main thread).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/base/display_link.h"
#include "platform/base/executor.h"
#include "platform/base/run_loop.h"

class VLRunloop {
 public:
  static VLRunloop& shared();

  // Appends `block`; an empty block is ignored. Any thread.
  void add(base::Task block);
  // The frame tick that keeps the loop passing while blocks wait; it does nothing itself.
  void repeat() {}

  size_t pending() const;

  VLRunloop(const VLRunloop&) = delete;
  VLRunloop& operator=(const VLRunloop&) = delete;

 private:
  VLRunloop();
  // Before-waiting observer: runs the first waiting block.
  void before_waiting();

  base::RunLoop* loop_;
  mutable std::mutex mu_;
  std::deque<base::Task> callbacks_;
  std::shared_ptr<base::DisplayLink> link_;
};
