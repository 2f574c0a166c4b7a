// Whether the network can be reached and over which kind of link, read from the machine's
// interfaces: any non-loopback interface that is up with a routable address counts as Wi-Fi,
// cellular modems (wwan*, rmnet*) as cellular. Changes are noticed by polling on the project
// clock, so tests move a ManualClock instead of waiting; FakeReachability stands in for the
// machine in tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/executor.h"

namespace net {

enum class NetworkStatus : int { kNone = 0, kCellular = 1, kWifi = 2 };

struct InterfaceState {
  std::string name;
  bool up = false;
  bool loopback = false;
  bool routable_address = false;  // IPv4 other than 169.254/16, or IPv6 other than fe80::/10
};

// The rule on a list of interfaces: Wi-Fi wins over cellular, cellular over none.
NetworkStatus status_from_interfaces(const std::vector<InterfaceState>& interfaces);
// The machine's interfaces (getifaddrs), merged by name.
std::vector<InterfaceState> system_interfaces();
NetworkStatus read_system_status();

class Reachability {
 public:
  using Reader = std::function<NetworkStatus()>;

  explicit Reachability(Reader read = read_system_status,
                        base::Nanos interval = std::chrono::seconds(2));
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // Reads the status now.
  NetworkStatus current_status() const { return read_(); }
  // The status seen by the last poll (or start); kNone before start.
  NetworkStatus last_status() const { return static_cast<NetworkStatus>(last_.load()); }

  // Polls every interval of the project clock and calls `on_change` on `executor` whenever the
  // status differs from the previous poll. Replaces an earlier start.
  void start(base::Executor& executor, std::function<void(NetworkStatus)> on_change);
  void stop();
  // Polls at once (a caller that knows something changed).
  void check_now();

 private:
  void poll();

  Reader read_;
  base::Nanos interval_;
  std::atomic<int> last_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  bool wake_ = false;
  // The next poll after a check_now(), measured when it was asked for: the polling thread may
  // run much later than the caller, and the clock may have moved meanwhile.
  base::MonoTime wake_deadline_{};
  base::Executor* executor_ = nullptr;
  std::function<void(NetworkStatus)> on_change_;
  std::thread thread_;
};

// What tests set instead of the machine's interfaces.
class FakeReachability {
 public:
  explicit FakeReachability(NetworkStatus initial = NetworkStatus::kWifi)
      : status_(std::make_shared<std::atomic<int>>(static_cast<int>(initial))) {}
  void set(NetworkStatus status) { status_->store(static_cast<int>(status)); }
  NetworkStatus get() const { return static_cast<NetworkStatus>(status_->load()); }
  Reachability::Reader reader() const {
    return [s = status_] { return static_cast<NetworkStatus>(s->load()); };
  }

 private:
  std::shared_ptr<std::atomic<int>> status_;
};

}  // namespace net
