// The recorder of every listener kind for tests with real engines (answers arrive on the
// engines' threads, so it waits for them), and the two-member fixture that uses it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "messaging/engine/commands/any_listener_test_util.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/two_members_test_util.h"
#include "testkit/engine_support/recorders.h"

namespace KeshCloud {

class AnyRecorder : public AnyListener<testkit::Waiter> {
 public:
  bool WaitResult(size_t n = 1) { return WaitSize(results, n); }
  std::vector<AnyResult> Results() { return Copy(results); }
};

// The two-member fixture with calls answered through an AnyRecorder.
class MemberCallsTest : public TwoMembersTest {
 protected:
  // Runs `launch` on `engine` and waits for its first answer (code -1 when none came).
  AnyResult Call(CClient* engine, const std::function<void(AnyRecorder*)>& launch) {
    AnyRecorder& listener = recorders_.emplace_back();
    {
      CEngineScope bound(engine);
      launch(&listener);
    }
    if (!listener.WaitResult()) return {};
    return listener.Results()[0];
  }
  // Waits until `check`, run with `engine` bound, holds.
  bool Eventually(CClient* engine, const std::function<bool()>& check) {
    return testkit::PollUntil([&] {
      CEngineScope bound(engine);
      return check();
    });
  }

  std::deque<AnyRecorder> recorders_;
};

}  // namespace KeshCloud
