// KSReachability: whether the network can be reached and over which kind of link, as the
// messaging library sees it. Built on the platform's interface monitor; the status it reports and
// caches process-wide is the library's own numbering (0 none, 1 Wi-Fi, 2 cellular), and changes
// are posted as "kKSNetworkReachabilityChangedNotification" on the thread that started the
// notifier.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/run_loop.h"
#include "platform/net/reachability.h"

enum KSNetworkStatus : int64_t {
  KSNotReachable = 0,
  KSReachableViaWiFi = 1,  // any link that is not cellular
  KSReachableViaWWAN = 2,
};

// The link flags a status is computed from.
enum KSReachabilityFlags : uint32_t {
  KSReachabilityFlagTransientConnection = 0x1,
  KSReachabilityFlagReachable = 0x2,
  KSReachabilityFlagConnectionRequired = 0x4,
  KSReachabilityFlagConnectionOnTraffic = 0x8,
  KSReachabilityFlagInterventionRequired = 0x10,
  KSReachabilityFlagConnectionOnDemand = 0x20,
  KSReachabilityFlagIsLocalAddress = 0x10000,
  KSReachabilityFlagIsDirect = 0x20000,
  KSReachabilityFlagIsWWAN = 0x40000,
};

inline constexpr char kKSNetworkReachabilityChangedNotification[] =
    "kKSNetworkReachabilityChangedNotification";

class KSReachability {
 public:
  // Monitors for a host name (none for a name that cannot be one), for a socket address (none
  // for a family other than IPv4 or IPv6) and for the default route.
  static std::unique_ptr<KSReachability> reachabilityWithHostName(const std::string& host_name);
  static std::unique_ptr<KSReachability> reachabilityWithAddress(const sockaddr* address);
  static std::unique_ptr<KSReachability> reachabilityForInternetConnection();

  // The process-wide last known status; with `refresh`, first recomputed from a new
  // default-route monitor.
  static int64_t getCacheReachabilityStatus(bool refresh);

  // Where monitors made from now on read the machine's link (tests put a fake here). Returns the
  // previous reader.
  static net::Reachability::Reader setLinkReader(net::Reachability::Reader reader);
  // How often a started notifier looks at the link, on the project clock.
  static constexpr base::Nanos kPollInterval = std::chrono::seconds(2);

  ~KSReachability();
  KSReachability(const KSReachability&) = delete;
  KSReachability& operator=(const KSReachability&) = delete;

  // Watches for changes on the calling thread's run loop; false when the thread has none.
  bool startNotifier();
  void stopNotifier();

  int64_t currentReachabilityStatus() const;
  bool connectionRequired() const;
  static int64_t networkStatusForFlags(uint32_t flags);
  // The flags of this target now.
  uint32_t flags() const;

 private:
  enum class Target { kDefaultRoute, kLoopback };
  KSReachability(Target target, net::Reachability::Reader reader);
  void onLinkChange();

  // Lets a change already queued on the run loop find out that the monitor is gone.
  struct Life {
    std::recursive_mutex mu;
    KSReachability* self = nullptr;
  };

  // Posts to the notifier's run loop for as long as that loop exists.
  class LoopExecutor final : public base::Executor {
   public:
    explicit LoopExecutor(base::RunLoop::Handle loop) : loop_(std::move(loop)) {}
    void post(base::Task task) override { loop_.post(std::move(task)); }

   private:
    base::RunLoop::Handle loop_;
  };

  const Target target_;
  std::shared_ptr<Life> life_;
  std::unique_ptr<LoopExecutor> executor_;
  net::Reachability monitor_;
};
