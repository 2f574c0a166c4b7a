// The routing server's bound on what it keeps in all: each kept copy is charged to the member who
// caused it, and a full store makes room from the members charged with most, oldest copies
// first, so that one who fills it pays for it and a member who holds little still gets through.
// Also the process settings that lift the bounds.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <queue>
#include <set>

#include "testkit/routing/routing_server.h"

namespace testkit {

struct RoutingServer::Drops {
  // By where they are kept: owner of a received list, owner of a sent list, room.
  std::map<std::string, std::set<const Stored*>> received, sent, rooms;
};

bool RoutingServer::MakeRoomLocked(size_t bytes) {
  const size_t bound = limits_.max_kept_total;
  if (kept_total_ + bytes <= bound) return true;
  if (bytes > bound) return false;
  // Down to an eighth of the bound free besides `bytes`, so that a flood makes room once in a
  // while instead of at every message.
  const size_t free_after = std::min(bound / 8, bound - bytes);
  const size_t goal = bound - bytes - free_after;

  struct Copy {
    int64_t time_ms;
    size_t cost;
    int where;  // 0 received, 1 sent, 2 room
    const std::string* place;
    const Stored* message;
  };
  std::map<std::string, std::vector<Copy>> charged;  // member -> its copies
  std::map<std::string, size_t> amount;
  const auto charge = [&](const std::string& member, Copy copy) {
    amount[member] += copy.cost;
    charged[member].push_back(copy);
  };
  for (const auto& [owner, list] : lists_) {
    for (const Kept& m : list) charge(m->from, {m->time_ms, CostOf(*m), 0, &owner, m.get()});
  }
  for (const auto& [owner, list] : sent_) {
    for (const Kept& m : list) charge(owner, {m->time_ms, CostOf(*m), 1, &owner, m.get()});
  }
  for (const auto& [room_id, room] : rooms_) {
    for (const Kept& m : room.messages) {
      charge(m->from, {m->time_ms, CostOf(*m), 2, &room_id, m.get()});
    }
  }
  std::priority_queue<std::pair<size_t, std::string>> most;
  for (auto& [member, copies] : charged) {
    std::stable_sort(copies.begin(), copies.end(),
                     [](const Copy& a, const Copy& b) { return a.time_ms < b.time_ms; });
    most.emplace(amount[member], member);
  }
  std::map<std::string, size_t> next;  // member -> its oldest copy not dropped yet
  Drops drops;
  size_t total = kept_total_;
  // The member charged with most loses its oldest until it no longer is; then the next one.
  while (total > goal && !most.empty()) {
    auto [left, member] = most.top();
    most.pop();
    const size_t runner_up = most.empty() ? 0 : most.top().first;
    const std::vector<Copy>& copies = charged[member];
    size_t& at = next[member];
    do {
      const Copy& copy = copies[at++];
      auto& place = copy.where == 0 ? drops.received : copy.where == 1 ? drops.sent : drops.rooms;
      place[*copy.place].insert(copy.message);
      left -= copy.cost;
      total -= copy.cost;
    } while (total > goal && at < copies.size() && left >= runner_up);
    if (at < copies.size()) most.emplace(left, member);
  }
  const bool outside_batch = !batch_;
  if (outside_batch) BeginBatchLocked();
  DropCopiesLocked(drops);
  if (outside_batch) CommitBatchLocked();
  return kept_total_ + bytes <= bound;
}

void RoutingServer::DropCopiesLocked(const Drops& drops) {
  std::set<const Stored*> gone;
  std::set<std::string> history_owners;
  for (const auto& [owner, copies] : drops.received) {
    for (const Stored* m : copies) {
      ForgetStoredLocked(owner, m->uid);
      gone.insert(m);
      history_owners.insert(m->from);
    }
    history_owners.insert(owner);
    const size_t freed =
        DropStored(lists_[owner], [&](const Stored& m) { return copies.count(&m) != 0; });
    received_bytes_[owner] -= freed;
    kept_total_ -= freed;
  }
  for (const auto& [owner, copies] : drops.sent) {
    for (const Stored* m : copies) ForgetStoredLocked(owner, m->uid, true);
    const size_t freed =
        DropStored(sent_[owner], [&](const Stored& m) { return copies.count(&m) != 0; });
    sent_bytes_[owner] -= freed;
    kept_total_ -= freed;
  }
  for (const auto& [room_id, copies] : drops.rooms) {
    Room& room = rooms_[room_id];
    const size_t freed =
        DropStored(room.messages, [&](const Stored& m) { return copies.count(&m) != 0; });
    room.bytes -= freed;
    kept_total_ -= freed;
  }
  // A dropped message leaves the histories that held it too, as a restart would rebuild them,
  // so that what the process holds stays within the bound.
  for (const std::string& owner : history_owners) {
    for (auto it = history_.lower_bound({owner, std::numeric_limits<int32_t>::min(), std::string()});
         it != history_.end() && std::get<0>(it->first) == owner; ++it) {
      history_bytes_[owner] -=
          DropStored(it->second, [&](const Stored& m) { return gone.count(&m) != 0; });
    }
  }
}

RoutingServer::Limits RoutingServer::LimitsFromSettings(
    const std::function<const char*(const char* name)>& setting,
    std::vector<std::string>* ignored) {
  Limits limits;
  const auto mib = [&](const char* name, size_t* bound) {
    const char* v = setting(name);
    if (v == nullptr || *v == '\0') return;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(v, &end, 10);
    constexpr unsigned long long kLargest = std::numeric_limits<size_t>::max() >> 20;
    if (errno != 0 || end == v || *end != '\0' || *v == '-' || n < 1 || n > kLargest) {
      if (ignored) ignored->push_back(std::string(name) + "=\"" + v + "\"");
      return;
    }
    *bound = static_cast<size_t>(n) << 20;
  };
  mib(kKeptTotalSetting, &limits.max_kept_total);
  mib(kKeptPerMemberSetting, &limits.max_kept_per_member);
  mib(kKeptPerRoomSetting, &limits.max_kept_per_room);
  return limits;
}

}  // namespace testkit
