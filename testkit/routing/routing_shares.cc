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
#include <string_view>

#include "testkit/routing/routing_server.h"
#include "testkit/routing/routing_wire.h"

namespace testkit {

struct RoutingServer::Drops {
  // By where they are kept: owner of a received list, owner of a sent list, room.
  std::map<std::string, std::set<const Stored*>> received, sent, rooms;
};

namespace {

using routing_wire::kRoomCategory;

}  // namespace

std::vector<size_t> RoutingServer::OldestOfMost(const std::vector<Charge>& copies, size_t total,
                                                size_t goal) {
  std::map<std::string_view, std::vector<size_t>> by_member;
  std::map<std::string_view, size_t> amount;
  for (size_t i = 0; i < copies.size(); ++i) {
    by_member[copies[i].member].push_back(i);
    amount[copies[i].member] += copies[i].cost;
  }
  std::priority_queue<std::pair<size_t, std::string_view>> most;
  for (auto& [member, indices] : by_member) {
    std::stable_sort(indices.begin(), indices.end(),
                     [&](size_t a, size_t b) { return copies[a].time_ms < copies[b].time_ms; });
    most.emplace(amount[member], member);
  }
  std::map<std::string_view, size_t> next;  // member -> its oldest copy not dropped yet
  std::vector<size_t> drop;
  while (total > goal && !most.empty()) {
    auto [left, member] = most.top();
    most.pop();
    const size_t runner_up = most.empty() ? 0 : most.top().first;
    const std::vector<size_t>& indices = by_member[member];
    size_t& at = next[member];
    do {
      const Charge& copy = copies[indices[at++]];
      drop.push_back(indices[at - 1]);
      left -= copy.cost;
      total -= copy.cost;
    } while (total > goal && at < indices.size() && left >= runner_up);
    if (at < indices.size()) most.emplace(left, member);
  }
  return drop;
}

bool RoutingServer::MakeRoomLocked(size_t bytes) {
  const size_t bound = limits_.max_kept_total;
  if (kept_total_ + bytes <= bound) return true;
  if (bytes > bound) return false;
  // Down to an eighth of the bound free besides `bytes`, so that a flood makes room once in a
  // while instead of at every message.
  const size_t free_after = std::min(bound / 8, bound - bytes);
  const size_t goal = bound - bytes - free_after;
  // Every copy, charged to the sender of a received or room message and to the owner of an own
  // sent one; beside it where it is kept.
  struct Place {
    std::map<std::string, std::set<const Stored*>>* in;
    const std::string* key;
    const Stored* message;
  };
  Drops drops;
  std::vector<Charge> copies;
  std::vector<Place> places;
  const auto add = [&](const std::string& member, const Place& place) {
    copies.push_back({member, place.message->time_ms, CostOf(*place.message)});
    places.push_back(place);
  };
  for (const auto& [owner, list] : lists_) {
    for (const Kept& m : list) add(m->from, {&drops.received, &owner, m.get()});
  }
  for (const auto& [owner, list] : sent_) {
    for (const Kept& m : list) add(owner, {&drops.sent, &owner, m.get()});
  }
  for (const auto& [room_id, room] : rooms_) {
    for (const Kept& m : room.messages) add(m->from, {&drops.rooms, &room_id, m.get()});
  }
  for (const size_t i : OldestOfMost(copies, kept_total_, goal)) {
    (*places[i].in)[*places[i].key].insert(places[i].message);
  }
  const bool outside_batch = !batch_;
  if (outside_batch) BeginBatchLocked();
  DropCopiesLocked(drops);
  if (outside_batch) CommitBatchLocked();
  return kept_total_ + bytes <= bound;
}

bool RoutingServer::KeepRoomMessageLocked(const std::string& room_id, Stored message) {
  message.type = kRoomCategory;
  message.group_id = room_id;
  const size_t cost = CostOf(message);
  if (!MakeRoomLocked(cost)) return false;
  Room& room = rooms_[room_id];
  const int64_t time_ms = message.time_ms;
  const std::string from = message.from;
  room.messages.push_back(std::make_shared<const Stored>(std::move(message)));
  room.bytes += cost;
  kept_total_ += cost;
  if (room.bytes > limits_.max_kept_per_room) {
    // Past the room's bound it comes down to three quarters of it, by the same rule as the
    // total: the sender with most in the room loses its oldest.
    std::vector<Charge> copies;
    copies.reserve(room.messages.size());
    for (const Kept& m : room.messages) copies.push_back({m->from, m->time_ms, CostOf(*m)});
    Drops drops;
    std::set<const Stored*>& going = drops.rooms[room_id];
    for (const size_t i : OldestOfMost(copies, room.bytes, limits_.max_kept_per_room / 4 * 3)) {
      going.insert(room.messages[i].get());
    }
    DropCopiesLocked(drops);
  }
  NotifyRoomLocked(room_id, time_ms, from);
  return true;
}

void RoutingServer::DropCopiesLocked(const Drops& drops) {
  std::set<const Stored*> gone;
  std::set<std::string> history_owners;
  for (const auto& [owner, copies] : drops.received) {
    for (const Stored* m : copies) {
      ForgetStoredLocked(owner, m->uid);
      ForgetRouteLocked(owner, *m);
      gone.insert(m);
      history_owners.insert(m->from);
    }
    history_owners.insert(owner);
    const size_t freed = DropStored(
        lists_[owner], [&going = copies](const Stored& m) { return going.count(&m) != 0; });
    received_bytes_[owner] -= freed;
    kept_total_ -= freed;
  }
  for (const auto& [owner, copies] : drops.sent) {
    for (const Stored* m : copies) ForgetStoredLocked(owner, m->uid, true);
    const size_t freed = DropStored(
        sent_[owner], [&going = copies](const Stored& m) { return going.count(&m) != 0; });
    sent_bytes_[owner] -= freed;
    kept_total_ -= freed;
  }
  for (const auto& [room_id, copies] : drops.rooms) {
    Room& room = rooms_[room_id];
    const size_t freed = DropStored(
        room.messages, [&going = copies](const Stored& m) { return going.count(&m) != 0; });
    room.bytes -= freed;
    kept_total_ -= freed;
  }
  // A dropped message leaves the histories that held it too, as a restart would rebuild them,
  // so that what the process holds stays within the bound.
  for (const std::string& owner : history_owners) {
    for (auto it =
             history_.lower_bound({owner, std::numeric_limits<int32_t>::min(), std::string()});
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
    // Digits only: strtoull would also take a sign or leading blanks.
    if (*v < '0' || *v > '9' || errno != 0 || *end != '\0' || n < 1 || n > kLargest) {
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
