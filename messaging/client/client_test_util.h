// The fixture of the client tests on the fake engine: a manual clock, a scratch container, the
// user defaults in it, the main loop on the test thread, and one client that the fixture ends
// before the engine and the folders go.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/ks_im_client.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/reachability.h"
#include "platform/net/reachability.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "testkit/fake_engine/fake_engine.h"

namespace client_test {

// Upper bound of real time for an answer from another thread.
inline constexpr auto kRealWait = std::chrono::seconds(30);

// Waits for a future while pumping the main loop, which the client's status calls use.
template <class T>
bool Await(std::future<T>& future) {
  // The main loop runs what the client posts to it; the answer itself comes from another
  // thread, so the wait is on the future, with a real-time guard as the safety net.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < guard) {
    base::RunLoop::main().run_pending();
    if (future.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) return true;
  }
  return false;
}

// Runs `start(settle)`, whose call hands its one result to `settle` from any thread, and waits for
// it as Await does.
template <class T, class Start>
T Settled(Start start) {
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  start([done](T value) { done->set_value(std::move(value)); });
  EXPECT_TRUE(Await(future));
  return future.get();
}

// Runs `call(ok, fail)` with a success and an error block and waits for one of them: an `Outcome`
// (any aggregate with `ok` and `code`) with `ok` set, or with the error's `code`.
template <class Outcome, class Call>
Outcome Acked(Call call) {
  return Settled<Outcome>([&](auto settle) {
    call([settle] {
      Outcome got{};
      got.ok = true;
      settle(got);
    },
         [settle](int code) {
           Outcome got{};
           got.code = code;
           settle(got);
         });
  });
}

// One call's answer as its two blocks record it: whether it came and its code (0 on success).
// The blocks may run on another thread while the test reads.
struct Answer {
  std::atomic<bool> done{false};
  std::atomic<int> code{0};
  KSVoidBlock ok() {
    return [this] { done = true; };
  }
  KSErrorBlock failed() {
    return [this](int c) {
      code = c;
      done = true;
    };
  }
};

// Every line the library's log writes while this lives, at the most verbose console level.
class LogLines {
 public:
  LogLines() {
    KSFwLog::setConsoleLogLevel(KSLogLevelV);
    KSFwLog::setLogListener([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(mu_);
      lines_.push_back(line);
    });
  }
  ~LogLines() {
    KSFwLog::setLogListener(nullptr);
    KSFwLog::setConsoleLogLevel(KSLogLevelN);
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> Containing(const std::string& text) {
    std::lock_guard<std::mutex> hold(mu_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  size_t Count(const std::string& text) { return Containing(text).size(); }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    base::RunLoop::main().bind_to_current_thread();
    previous_reader_ = KSReachability::setLinkReader(link_.reader());
  }
  ~ClientTest() override {
    // Answers still queued on the engine's thread reach the client's listeners: let them run.
    engine_->waitIdle();
    client_.reset();
    base::RunLoop::main().discard_all();
    KSReachability::setLinkReader(previous_reader_);
  }

  // Runs what a reconnect starts: the main loop's short delay, then the reconnect queue.
  void RunReconnect(KSIMClient& client) {
    base::RunLoop::main().advance(clock_, std::chrono::milliseconds(100));
    client.reconnectQueue().sync([] {});
  }

  // A new client on the fake engine (the one of the fixture unless given).
  std::unique_ptr<KSIMClient> MakeClient(std::shared_ptr<testkit::FakeEngine> engine = nullptr) {
    KSIMClientOptions options;
    options.engine = engine ? engine : engine_;
    options.navigation = navigation_;
    options.defaults = &defaults_;
    options.extensions = &extensions_;
    options.monitorReachability = false;
    options.bundleIdentifier = "app.velmora.tests";
    return std::make_unique<KSIMClient>(options);
  }

  KSIMClient& Started(const std::string& key = "app-key") {
    client_ = MakeClient();
    client_->initWithAppKey(key);
    return *client_;
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_clock_{clock_};
  base::TempDir home_;
  base::ScopedContainerRoot root_{home_.path()};
  base::UserDefaults defaults_{home_.path() / "defaults.json"};
  std::shared_ptr<KSMemoryNavigation> navigation_ = std::make_shared<KSMemoryNavigation>();
  KeshIMLibExtensionManager extensions_{"", nullptr};
  std::shared_ptr<testkit::FakeEngine> engine_ = std::make_shared<testkit::FakeEngine>();
  // The machine's link as the client sees it (Wi-Fi unless a test changes it).
  net::FakeReachability link_{net::NetworkStatus::kWifi};
  net::Reachability::Reader previous_reader_;
  std::unique_ptr<KSIMClient> client_;
};

}  // namespace client_test
