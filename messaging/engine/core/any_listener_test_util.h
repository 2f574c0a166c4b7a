// The recorder of every listener kind for tests with real engines: answers arrive on the
// engines' threads, so it waits for them.
#pragma once

#include <cstddef>
#include <vector>

#include "messaging/engine/commands/any_listener_test_util.h"
#include "testkit/engine_support/recorders.h"

namespace KeshCloud {

class AnyRecorder : public AnyListener<testkit::Waiter> {
 public:
  bool WaitResult(size_t n = 1) { return WaitSize(results, n); }
  std::vector<AnyResult> Results() { return Copy(results); }
};

}  // namespace KeshCloud
