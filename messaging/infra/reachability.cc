// Link flags from the platform's interface monitor, the process-wide cached status and the
// change notification.
#include "messaging/infra/reachability.h"

#include <netinet/in.h>

#include <atomic>
#include <cctype>
#include <cstring>

#include "messaging/infra/fw_log.h"
#include "platform/base/notification_center.h"

namespace {

// The logger trims this tag before writing it: entries carry "Reachability", without the prefix
// and the extension.
constexpr char kReachabilityTag[] = "KSReachability.cc";

// One word, read without the monitor that last wrote it.
std::atomic<int64_t>& cached_status() {
  // Starts as KSNotReachable, so a caller that never asks for a refresh reads 0 until some monitor
  // stores a status.
  static std::atomic<int64_t> status{KSNotReachable};
  return status;
}

std::mutex& reader_mu() {
  static std::mutex mu;
  return mu;
}

net::Reachability::Reader& link_reader() {
  static net::Reachability::Reader reader = net::read_system_status;
  return reader;
}

// Copies the reader while the lock is held. A monitor keeps the copy it was built with, so a later
// setLinkReader affects new monitors only.
net::Reachability::Reader current_link_reader() {
  std::lock_guard lock(reader_mu());
  return link_reader();
}

bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
  return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
}

// A name the resolver could be asked about: 1 to 253 printable characters, no blanks.
bool plausible_host_name(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  // Bytes are taken as unsigned so that those from 0x80 up pass; as negative chars they would fall
  // under the 0x20 limit.
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Never sets the connection-required bit, so connectionRequired() is false for a default-route
// target. No link gives 0, which maps to KSNotReachable.
uint32_t flags_for(net::NetworkStatus status) {
  switch (status) {
    case net::NetworkStatus::kWifi:
      return KSReachabilityFlagReachable;
    case net::NetworkStatus::kCellular:
      return KSReachabilityFlagReachable | KSReachabilityFlagIsWWAN;
    case net::NetworkStatus::kNone:
      break;
  }
  return 0;
}

}  // namespace

KSReachability::KSReachability(Target target, net::Reachability::Reader reader)
    : target_(target), life_(std::make_shared<Life>()), monitor_(std::move(reader), kPollInterval) {
  life_->self = this;
}

// Stops the monitor first, then clears `self` under the lock. A change still queued holds its own
// reference to Life, finds null there and does nothing; one already running on another thread
// finishes before the lock is granted.
KSReachability::~KSReachability() {
  stopNotifier();
  std::lock_guard lock(life_->mu);
  life_->self = nullptr;
}

std::unique_ptr<KSReachability> KSReachability::reachabilityWithHostName(
    const std::string& host_name) {
  if (!plausible_host_name(host_name)) return nullptr;
  // The name only selects the target and is neither kept nor resolved. The match is exact, so any
  // other accepted name reports the default route.
  Target target = host_name == "localhost" ? Target::kLoopback : Target::kDefaultRoute;
  return std::unique_ptr<KSReachability>(new KSReachability(target, current_link_reader()));
}

std::unique_ptr<KSReachability> KSReachability::reachabilityWithAddress(const sockaddr* address) {
  if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) {
    return nullptr;
  }
  Target target = is_loopback(address) ? Target::kLoopback : Target::kDefaultRoute;
  return std::unique_ptr<KSReachability>(new KSReachability(target, current_link_reader()));
}

std::unique_ptr<KSReachability> KSReachability::reachabilityForInternetConnection() {
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  return reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&zero));
}

int64_t KSReachability::getCacheReachabilityStatus(bool refresh) {
  if (refresh) {
    cached_status().store(reachabilityForInternetConnection()->currentReachabilityStatus());
  }
  return cached_status().load();
}

net::Reachability::Reader KSReachability::setLinkReader(net::Reachability::Reader reader) {
  std::lock_guard lock(reader_mu());
  net::Reachability::Reader previous = std::move(link_reader());
  // An empty reader puts the system reader back, so the slot always holds something callable.
  link_reader() = reader ? std::move(reader) : net::Reachability::Reader(net::read_system_status);
  return previous;
}

bool KSReachability::startNotifier() {
  base::RunLoop* loop = base::RunLoop::current();
  if (loop == nullptr) return false;
  // Restarting replaces the earlier watch. Without a run loop the method has already returned,
  // leaving a running notifier untouched.
  stopNotifier();
  executor_ = std::make_unique<LoopExecutor>(loop->handle());
  // The callback shares Life rather than capturing `this`, because it may run after the monitor is
  // destroyed. It ignores the status passed in, and onLinkChange reads the link afresh.
  monitor_.start(*executor_, [life = life_](net::NetworkStatus) {
    std::lock_guard lock(life->mu);
    if (life->self != nullptr) life->self->onLinkChange();
  });
  return true;
}

void KSReachability::stopNotifier() {
  // The monitor was given a reference to the executor, so it has to stop before the executor is
  // freed.
  monitor_.stop();
  executor_.reset();
}

void KSReachability::onLinkChange() {
  // Stored before posting, so an observer that reads the cached status sees the new value.
  cached_status().store(currentReachabilityStatus());
  base::NotificationCenter::shared().post(kKSNetworkReachabilityChangedNotification, this);
}

uint32_t KSReachability::flags() const {
  if (target_ == Target::kLoopback) {
    return KSReachabilityFlagReachable | KSReachabilityFlagIsLocalAddress |
           KSReachabilityFlagIsDirect;
  }
  return flags_for(monitor_.current_status());
}

int64_t KSReachability::currentReachabilityStatus() const { return networkStatusForFlags(flags()); }

bool KSReachability::connectionRequired() const {
  return (flags() & KSReachabilityFlagConnectionRequired) != 0;
}

// Each call also writes one log line, with a letter for a set bit and a dash for a clear one.
int64_t KSReachability::networkStatusForFlags(uint32_t flags) {
  auto letter = [flags](uint32_t bit, char c) {
    return base::Json(std::string(1, (flags & bit) != 0 ? c : '-'));
  };
  KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kReachabilityTag,
               "Reachability Flag Status: %c%c %c%c%c%c%c%c%c %s\n",
               {letter(KSReachabilityFlagIsWWAN, 'W'), letter(KSReachabilityFlagReachable, 'R'),
                letter(KSReachabilityFlagTransientConnection, 't'),
                letter(KSReachabilityFlagConnectionRequired, 'c'),
                letter(KSReachabilityFlagConnectionOnTraffic, 'C'),
                letter(KSReachabilityFlagInterventionRequired, 'i'),
                letter(KSReachabilityFlagConnectionOnDemand, 'D'),
                letter(KSReachabilityFlagIsLocalAddress, 'l'),
                letter(KSReachabilityFlagIsDirect, 'd'), base::Json("networkStatusForFlags")});

  if ((flags & KSReachabilityFlagReachable) == 0) return KSNotReachable;
  if ((flags & KSReachabilityFlagIsWWAN) != 0) return KSReachableViaWWAN;
  if ((flags & KSReachabilityFlagConnectionRequired) == 0) return KSReachableViaWiFi;
  // A link that needs a connection still counts when traffic or demand brings it up unaided.
  // Reachable, required and on-traffic make 0xE, which gives Wi-Fi; adding intervention makes
  // 0x1E, which gives not reachable.
  bool on_demand_or_traffic =
      (flags & (KSReachabilityFlagConnectionOnTraffic | KSReachabilityFlagConnectionOnDemand)) != 0;
  if (on_demand_or_traffic && (flags & KSReachabilityFlagInterventionRequired) == 0) {
    return KSReachableViaWiFi;
  }
  return KSNotReachable;
}
