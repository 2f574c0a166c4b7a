// The history the routing server keeps per member and conversation: every routed private,
// discussion and group message in its sender's and its recipient's history, answered in pages
// ("qryPMsg" and its siblings) and cleaned up to a time ("cleanPMsg" and its siblings).
#include <algorithm>
#include <limits>
#include <set>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "testkit/routing/routing_server.h"
#include "testkit/routing/routing_wire.h"

namespace testkit {
namespace {

using routing_wire::kRefused;
// Stored and neither counted nor moving the sync position: history is read already.
constexpr int64_t kHistoryStatus = 0x10;
constexpr int32_t kDefaultPage = 20;
// A body that does not read: a field claiming more bytes than follow.
const kmtp::Bytes kUnreadable = {0x12, 0x7f, 0x01};

// The conversation type of a history topic ("qry<X>Msg" or "clean<X>Msg"), 0 for others.
int32_t CategoryOf(const std::string& topic, bool* clean) {
  static const std::pair<const char*, int32_t> kKinds[] = {{"P", 1}, {"D", 2},  {"G", 3}, {"C", 5},
                                                           {"S", 6}, {"MC", 7}, {"MP", 8}};
  for (const auto& [kind, category] : kKinds) {
    if (topic == std::string("qry") + kind + "Msg") {
      *clean = false;
      return category;
    }
    if (category <= 6 && topic == std::string("clean") + kind + "Msg") {
      *clean = true;
      return category;
    }
  }
  return 0;
}

}  // namespace

HistoryMessagesO RoutingServer::HistoryPage(const std::vector<const Stored*>& messages,
                                            int64_t time, int32_t count, int32_t order,
                                            size_t max_bytes) {
  const size_t limit = static_cast<size_t>(count > 0 ? count : kDefaultPage);
  std::vector<const Stored*> page;
  size_t bytes = 0;
  bool more = false;
  // Whether the page is full before `m`: by count, or by bytes once it holds one.
  const auto full = [&](const Stored* m) {
    return page.size() == limit || (!page.empty() && bytes + CostOf(*m) > max_bytes);
  };
  if (order == 1) {
    // Newer than `time`, oldest first.
    for (const Stored* m : messages) {
      if (m->time_ms <= time) continue;
      if (full(m)) {
        more = true;
        break;
      }
      bytes += CostOf(*m);
      page.push_back(m);
    }
  } else {
    // Older than `time` (0: now), newest first.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (time > 0 && (*it)->time_ms >= time) continue;
      if (full(*it)) {
        more = true;
        break;
      }
      bytes += CostOf(**it);
      page.push_back(*it);
    }
  }
  HistoryMessagesO answer;
  for (const Stored* m : page) {
    DownStreamMessage* down = answer.add_list();
    down->set_fromuserid(m->from);
    down->set_type(m->type);
    if (!m->group_id.empty()) down->set_groupid(m->group_id);
    down->set_classname(m->object_name);
    down->set_content(m->content);
    down->set_datatime(m->time_ms);
    down->set_status(kHistoryStatus);
    down->set_msgid(m->uid);
  }
  // The next page starts where this one ended.
  answer.set_synctime(page.empty() ? 0 : page.back()->time_ms);
  answer.set_hasmsg(more ? 1 : 0);
  return answer;
}

void RoutingServer::KeepHistoryLocked(const std::string& recipient, const Kept& kept) {
  const Stored& message = *kept;
  const bool grouped = !message.group_id.empty();
  auto keep = [&](const std::string& owner, const std::string& conversation) {
    std::vector<Kept>& list = history_[{owner, message.type, conversation}];
    // A group message reaches several members but stays once in its sender's history.
    if (!list.empty() && list.back()->uid == message.uid) return;
    list.push_back(kept);
    history_bytes_[owner] += CostOf(message);
    TrimHistoryLocked(owner);
  };
  keep(recipient, grouped ? message.group_id : message.from);
  keep(message.from, grouped ? message.group_id : recipient);
}

void RoutingServer::TrimHistoryLocked(const std::string& owner) {
  size_t& kept = history_bytes_[owner];
  const size_t limit = limits_.max_kept_per_member;
  if (kept <= limit) return;
  // Across the owner's conversations, the sender with most in them loses its oldest first.
  std::vector<std::vector<Kept>*> lists;
  std::vector<Charge> copies;
  std::vector<std::pair<size_t, size_t>> where;  // list, position
  for (auto it = history_.lower_bound({owner, std::numeric_limits<int32_t>::min(), std::string()});
       it != history_.end() && std::get<0>(it->first) == owner; ++it) {
    for (size_t i = 0; i < it->second.size(); ++i) {
      const Stored& m = *it->second[i];
      copies.push_back({m.from, m.time_ms, CostOf(m)});
      where.emplace_back(lists.size(), i);
    }
    lists.push_back(&it->second);
  }
  std::vector<std::set<const Stored*>> going(lists.size());
  for (const size_t i : OldestOfMost(copies, kept, limit / 4 * 3)) {
    going[where[i].first].insert((*lists[where[i].first])[where[i].second].get());
  }
  for (size_t l = 0; l < lists.size(); ++l) {
    if (going[l].empty()) continue;
    kept -= DropStored(*lists[l], [&](const Stored& m) { return going[l].count(&m) != 0; });
  }
}

size_t RoutingServer::HistoryOf(const std::string& user_id, int32_t category,
                                const std::string& target_id) {
  std::lock_guard lock(mu_);
  auto it = history_.find({user_id, category, target_id});
  return it == history_.end() ? 0 : it->second.size();
}

bool RoutingServer::AnswerHistoryQuery(const std::string& user_id, const kmtp::PublishFields& query,
                                       kmtp::Bytes* reply) {
  bool clean = false;
  const int32_t category = CategoryOf(query.topic, &clean);
  if (category == 0) return false;
  HistoryMsgI request;
  uint16_t status = 0;
  std::string body;
  auto failure = pull_failures_.find(query.topic);
  if (failure != pull_failures_.end() && failure->second.status != 0) {
    // Refused as set: nothing is cleaned.
  } else if (!request.ParsePartialFromArray(query.payload.data(),
                                            static_cast<int>(query.payload.size())) ||
             request.targetid().empty()) {
    status = kRefused;
  } else if (clean) {
    auto it = history_.find({user_id, category, request.targetid()});
    if (it != history_.end()) {
      history_bytes_[user_id] -=
          DropStored(it->second, [&](const Stored& m) { return m.time_ms <= request.time(); });
    }
  } else {
    std::vector<const Stored*> messages;
    if (auto it = history_.find({user_id, category, request.targetid()}); it != history_.end()) {
      messages.reserve(it->second.size());
      for (const Kept& m : it->second) messages.push_back(m.get());
    }
    HistoryPage(messages, request.time(), request.count(), request.order(), limits_.max_page_bytes)
        .SerializePartialToString(&body);
  }
  *reply = HistoryAnswer(query, status, body);
  return true;
}

kmtp::Bytes RoutingServer::HistoryAnswer(const kmtp::PublishFields& query, uint16_t status,
                                         const std::string& body) {
  kmtp::Bytes bytes(body.begin(), body.end());
  if (auto failure = pull_failures_.find(query.topic); failure != pull_failures_.end()) {
    if (failure->second.status != 0) status = failure->second.status;
    if (failure->second.malformed) bytes = kUnreadable;
  }
  return kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), status, bytes, 1,
                        key_);
}

}  // namespace testkit
