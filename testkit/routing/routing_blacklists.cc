// The routing server's black lists, quiet hours and conversation push blocks, each kept per
// member; a black list (or the refusal check, for blocks kept elsewhere) also stops the private
// messages of the members on it, and quiet hours that do not start at a time of day are
// refused.
#include <algorithm>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "testkit/routing/routing_server.h"
#include "testkit/routing/routing_wire.h"

namespace testkit {
namespace {

using routing_wire::kRefused;
// A query of a push block answers this status for a blocked conversation.
constexpr uint16_t kBlockedAnswer = 1;

// Quiet hours start at a time of day written "HH:mm:ss" (00:00:00 to 23:59:59).
bool IsTimeOfDay(const std::string& text) {
  // With the length and both colons fixed, the digit pairs start at offsets 0, 3 and 6. "23:59:59"
  // passes, while "24:00:00" fails because 24 is above the first limit, and "7:30:00" fails on
  // length.
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  const int limits[] = {23, 59, 59};
  for (int part = 0; part < 3; ++part) {
    const char high = text[part * 3];
    const char low = text[part * 3 + 1];
    if (high < '0' || high > '9' || low < '0' || low > '9') return false;
    if ((high - '0') * 10 + (low - '0') > limits[part]) return false;
  }
  return true;
}

}  // namespace

// Returns a copy in the order the members were added, the reverse of what a getBlack query
// answers. Asking about an unknown member creates an empty list for it.
std::vector<std::string> RoutingServer::BlacklistOf(const std::string& user_id) {
  std::lock_guard lock(mu_);
  return blacklists_[user_id];
}

std::optional<RoutingServer::QuietHours> RoutingServer::QuietHoursOf(const std::string& user_id) {
  std::lock_guard lock(mu_);
  auto it = quiet_hours_.find(user_id);
  if (it == quiet_hours_.end()) return std::nullopt;
  return it->second;
}

bool RoutingServer::PushBlocked(const std::string& user_id, const std::string& target_id,
                                bool group_kind) {
  std::lock_guard lock(mu_);
  // The key pairs the id with the kind, so the same id can be blocked as one kind and not as the
  // other.
  return push_blocks_[user_id].count({target_id, group_kind}) != 0;
}

size_t RoutingServer::PushQueriesFrom(const std::string& user_id) {
  std::lock_guard lock(mu_);
  auto it = push_queries_.find(user_id);
  return it == push_queries_.end() ? 0 : it->second;
}

// The predicate reads push_queries_ without locking, so WaitUntil has to evaluate it with mu_
// held.
bool RoutingServer::WaitForPushQueries(const std::string& user_id, size_t n, int real_ms) {
  return WaitUntil(
      [&] {
        auto it = push_queries_.find(user_id);
        return it != push_queries_.end() && it->second >= n;
      },
      real_ms);
}

void RoutingServer::HoldPushAnswers(bool hold) {
  std::lock_guard lock(mu_);
  hold_push_answers_ = hold;
}

void RoutingServer::ReleasePushAnswers() {
  std::lock_guard lock(mu_);
  std::vector<std::pair<Connection*, kmtp::Bytes>> held;
  // Swapping empties the member list before anything is written, so an answer goes out once. The
  // hold flag is left alone: releasing does not end holding, which takes HoldPushAnswers(false).
  held.swap(held_push_answers_);
  for (auto& [connection, reply] : held) Write(*connection, reply);
}

void RoutingServer::SetRefusalCheck(RefusalCheck check) {
  std::lock_guard lock(mu_);
  refusal_check_ = std::move(check);
}

// Takes no lock, so the caller must hold mu_. The member's own list is searched first, and the
// refusal check is asked only when the sender is not on it; with no check set, the sender is let
// through.
bool RoutingServer::Blacklisted(const std::string& user_id, const std::string& sender) {
  auto it = blacklists_.find(user_id);
  if (it != blacklists_.end() &&
      std::find(it->second.begin(), it->second.end(), sender) != it->second.end()) {
    return true;
  }
  return refusal_check_ && refusal_check_(user_id, sender);
}

// Handles a query if its topic is one of those listed and returns false otherwise, leaving the
// reply and the counters untouched. It changes shared maps without locking, so the caller must
// hold mu_. A refused query still returns true, with the refusal carried in the reply's status.
bool RoutingServer::AnswerPushQuery(const std::string& user_id, const kmtp::PublishFields& query,
                                    kmtp::Bytes* reply) {
  static const std::set<std::string> kTopics = {
      "addBlack",   "rmBlack",  "blackStat", "getBlack", "addUnpush",  "delUnpush", "qryUnpush",
      "blkPPush",   "unblkPPush", "qryPPush", "blkDPush", "unblkDPush", "qryDPush"};
  const std::string& topic = query.topic;
  if (!kTopics.count(topic)) return false;
  // Counted before the payload is judged, so refused queries are included in PushQueriesFrom() and
  // WaitForPushQueries().
  ++push_queries_[user_id];
  const uint8_t* bytes = query.payload.data();
  const int size = static_cast<int>(query.payload.size());
  uint16_t status = 0;
  std::string body;
  AddUnpushPeriodI text;
  // One message type is parsed for every topic: its starttime field holds a member id for the
  // black list, a time for quiet hours and a conversation id for push blocks. An empty payload
  // parses successfully, which is why the branches also test for empty text.
  const bool read = text.ParsePartialFromArray(bytes, size);
  std::vector<std::string>& blacklist = blacklists_[user_id];
  const auto listed = [&](const std::string& id) {
    return std::find(blacklist.begin(), blacklist.end(), id) != blacklist.end();
  };
  if (topic == "addBlack" || topic == "rmBlack" || topic == "blackStat") {
    const std::string& other = text.starttime();
    // A member is never on its own list: listing oneself is refused, asking answers "not listed".
    if (!read || other.empty() || (other == user_id && topic == "addBlack")) {
      status = kRefused;
    } else if (topic == "addBlack") {
      // Adding a listed member again succeeds without a second entry or a change of its place in
      // the order.
      if (!listed(other)) blacklist.push_back(other);
    } else if (topic == "rmBlack") {
      blacklist.erase(std::remove(blacklist.begin(), blacklist.end(), other), blacklist.end());
    } else {
      status = listed(other) ? 1 : 0;
    }
  } else if (topic == "getBlack") {
    ChannelInvitationI answer;
    // Newest block first, as the member's black list shows them.
    for (auto it = blacklist.rbegin(); it != blacklist.rend(); ++it) answer.add_users(*it);
    answer.SerializePartialToString(&body);
  } else if (topic == "addUnpush") {
    // The period runs from 1 to 1439 minutes, one short of the 1440 in a day, so quiet hours
    // cannot cover a whole day.
    if (!read || !IsTimeOfDay(text.starttime()) || text.period() < 1 || text.period() > 1439) {
      status = kRefused;
    } else {
      quiet_hours_[user_id] = QuietHours{text.starttime(), text.period()};
    }
  } else if (topic == "delUnpush") {
    // Succeeds even when no quiet hours were set.
    quiet_hours_.erase(user_id);
  } else if (topic == "qryUnpush") {
    QueryUnpushPeriodO answer;
    auto it = quiet_hours_.find(user_id);
    answer.set_isunpush(it != quiet_hours_.end() ? 1 : 0);
    if (it != quiet_hours_.end()) {
      answer.set_starttime(it->second.start_time);
      answer.set_period(it->second.minutes);
    }
    answer.SerializePartialToString(&body);
  } else {
    // The topic's ending selects the kind: "blkDPush" gives true and "blkPPush" false.
    const bool group_kind = topic.find("DPush") != std::string::npos;
    const std::pair<std::string, bool> key{text.starttime(), group_kind};
    std::set<std::pair<std::string, bool>>& blocks = push_blocks_[user_id];
    if (!read || key.first.empty()) {
      // Both prefixes are matched at position 0 only, so "unblkPPush" does not count as "blk"
      // although it contains those letters. What remains are the two query topics, which change
      // nothing.
      status = kRefused;
    } else if (topic.rfind("blk", 0) == 0) {
      blocks.insert(key);
    } else if (topic.rfind("unblk", 0) == 0) {
      blocks.erase(key);
    } else {
      status = blocks.count(key) ? kBlockedAnswer : 0;
    }
  }
  *reply = kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), status,
                          kmtp::Bytes(body.begin(), body.end()), 1, key_);
  return true;
}

}  // namespace testkit
