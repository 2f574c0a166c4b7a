// Interface scanning and the polling thread.
#include "platform/net/reachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>

namespace net {
namespace {

// Reduces the machine's interfaces to one status and reports when it changes. The getifaddrs
// entries are merged by name, filtered for usable ones and ranked by name prefix. start() takes a
// first reading as the baseline and launches a thread that sleeps on cv_ until its deadline, a
// check_now() or stop(); poll() then compares a new reading with last_ and posts the callback to
// the executor. mu_ guards the flags, wake_deadline_ and the callback, while last_ is atomic and
// read without it.
bool is_cellular_name(const std::string& name) {
  return name.starts_with("wwan") || name.starts_with("rmnet");
}

bool routable(const sockaddr* addr) {
  if (addr == nullptr) return false;
  if (addr->sa_family == AF_INET) {
    uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr);
    return (a >> 16) != 0xA9FE && (a >> 24) != 127 && a != 0;
  }
  if (addr->sa_family == AF_INET6) {
    const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
    // fe80::/10 fixes ten bits, so the second byte may run from 0x80 to 0xbf.
    bool link_local = a6->s6_addr[0] == 0xfe && (a6->s6_addr[1] & 0xc0) == 0x80;
    return !link_local && !IN6_IS_ADDR_LOOPBACK(a6) && !IN6_IS_ADDR_UNSPECIFIED(a6);
  }
  return false;
}

}  // namespace

NetworkStatus status_from_interfaces(const std::vector<InterfaceState>& interfaces) {
  NetworkStatus best = NetworkStatus::kNone;
  for (const auto& i : interfaces) {
    if (!i.up || i.loopback || !i.routable_address) continue;
    if (!is_cellular_name(i.name)) return NetworkStatus::kWifi;
    best = NetworkStatus::kCellular;
  }
  return best;
}

std::vector<InterfaceState> system_interfaces() {
  std::map<std::string, InterfaceState> by_name;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // The list has an entry per address, so eth0 can come up several times; its flags are or-ed
    // together under one name.
    InterfaceState& s = by_name[i->ifa_name];
    s.name = i->ifa_name;
    s.up = s.up || ((i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING));
    s.loopback = s.loopback || (i->ifa_flags & IFF_LOOPBACK);
    s.routable_address = s.routable_address || routable(i->ifa_addr);
  }
  freeifaddrs(list);
  std::vector<InterfaceState> out;
  for (auto& [name, s] : by_name) out.push_back(std::move(s));
  return out;
}

NetworkStatus read_system_status() { return status_from_interfaces(system_interfaces()); }

Reachability::Reachability(Reader read, base::Nanos interval)
    : read_(std::move(read)), interval_(interval) {}

Reachability::~Reachability() { stop(); }

void Reachability::start(base::Executor& executor, std::function<void(NetworkStatus)> on_change) {
  stop();
  // Stored before the thread exists, so the status at start is the baseline and is not reported as
  // a change.
  last_.store(static_cast<int>(read_()));
  {
    std::lock_guard lock(mu_);
    running_ = true;
    executor_ = &executor;
    on_change_ = std::move(on_change);
  }
  base::Clock& clock = base::clock();
  base::MonoTime first_deadline = clock.monotonic() + interval_;
  thread_ = std::thread([this, &clock, first_deadline] {
    auto observer = clock.add_observer([this] {
      // Taking mu_ keeps a clock step from falling between the thread's deadline check and its
      // wait, where the notification would be lost.
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    base::MonoTime deadline = first_deadline;
    while (running_) {
      while (running_ && !wake_ && clock.monotonic() < deadline) {
        cv_.wait_for(lock, clock.real_wait_for(deadline));
      }
      if (!running_) break;
      // The next poll is one interval after the one due now (or after the check asked for), not
      // after whenever this thread got to run: a test's clock steps then decide every poll.
      const bool woken = wake_;
      wake_ = false;
      if (woken) {
        deadline = wake_deadline_;
      } else if (interval_ > base::Nanos::zero()) {
        // Polls missed while the clock jumped are not made up one by one.
        const base::MonoTime now = clock.monotonic();
        while (deadline <= now) deadline += interval_;
      } else {
        // Adding a zero interval would never get past the current time, so the loop above cannot
        // be used here.
        deadline = clock.monotonic();
      }
      // poll() locks mu_ itself, and a check_now() made during the read must be able to set wake_
      // for another round.
      lock.unlock();
      poll();
      lock.lock();
    }
    lock.unlock();
    clock.remove_observer(observer);
  });
}

void Reachability::stop() {
  {
    std::lock_guard lock(mu_);
    running_ = false;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Reachability::check_now() {
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    wake_ = true;
    wake_deadline_ = base::clock().monotonic() + interval_;
  }
  cv_.notify_all();
}

void Reachability::poll() {
  int now = static_cast<int>(read_());
  int before = last_.exchange(now);
  if (now == before) return;
  // stop() may have come during the read, and then nothing is posted. The task holds its own copy
  // of the callback.
  std::lock_guard lock(mu_);
  if (running_ && executor_ != nullptr && on_change_) {
    executor_->post([cb = on_change_, now] { cb(static_cast<NetworkStatus>(now)); });
  }
}

}  // namespace net
