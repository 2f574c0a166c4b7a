// The routing server's recalls and deletions: a recall goes where the recalled message went, a
// remote delete drops the asker's copies (kept and in its history), a removed conversation
// leaves the asker's list.
#include <algorithm>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "platform/base/json.h"
#include "testkit/routing/routing_server.h"

namespace testkit {

bool RoutingServer::Holds(const std::string& user_id, const std::string& uid) {
  std::lock_guard lock(mu_);
  const std::vector<Kept>& list = lists_[user_id];
  return std::any_of(list.begin(), list.end(), [&](const Kept& m) { return m->uid == uid; });
}

std::vector<std::pair<std::string, std::string>> RoutingServer::StoredContentsFor(
    const std::string& user_id) {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const Kept& m : lists_[user_id]) out.emplace_back(m->object_name, m->content);
  return out;
}

std::vector<std::pair<std::string, int32_t>> RoutingServer::RemovedConversations(
    const std::string& user_id) {
  std::lock_guard lock(mu_);
  return removed_conversations_[user_id];
}

uint16_t RoutingServer::RouteRecall(const std::string& from, const std::string& content,
                                    const Stored& recall) {
  constexpr uint16_t kRefused = 1;
  const base::Json json = base::parse_json(content);
  if (json.is_discarded() || !json.is_object() || !json.contains("messageUId") ||
      !json["messageUId"].is_string()) {
    return kRefused;
  }
  const std::string uid = json["messageUId"].get<std::string>();
  // Only the sender recalls, and only to those who got the message.
  std::vector<std::pair<std::string, Stored>> targets;
  for (const auto& [member, list] : lists_) {
    for (const Kept& kept : list) {
      const Stored& m = *kept;
      if (m.uid != uid || m.from != from) continue;
      Stored out = recall;
      out.type = m.type;
      out.group_id = m.group_id;
      targets.emplace_back(member, out);
    }
  }
  if (targets.empty()) return kRefused;
  // A member who refuses the sender now gets nothing of it, its recalls included.
  std::erase_if(targets, [&](const auto& target) { return Blacklisted(target.first, from); });
  if (targets.empty()) return kRefusedDelivery;
  for (const auto& [member, out] : targets) Deliver(member, out);
  return 0;
}

bool RoutingServer::AnswerMessageQuery(const std::string& user_id, const kmtp::PublishFields& query,
                                       kmtp::Bytes* reply) {
  const int size = static_cast<int>(query.payload.size());
  uint16_t status = 0;
  if (query.topic == "delMsg") {
    DeleteMsgI request;
    if (!request.ParsePartialFromArray(query.payload.data(), size)) {
      status = 1;
    } else {
      std::set<std::string> uids;
      for (const HistoryMsgI& m : request.msgs()) uids.insert(m.targetid());
      const auto listed = [&](const Stored& m) { return uids.count(m.uid) != 0; };
      std::vector<Kept>& list = lists_[user_id];
      BeginBatchLocked();
      for (const Kept& m : list) {
        if (listed(*m)) ForgetStoredLocked(user_id, m->uid);
      }
      if (!CommitBatchLocked()) {
        // Still in the state, so still in the lists: the asker may delete them again.
        status = kNotKeptStatus;
      } else {
        const size_t freed = DropStored(list, listed);
        received_bytes_[user_id] -= freed;
        kept_total_ -= freed;
        // The asker's history of the conversation loses them too; the other members keep theirs.
        auto history = history_.find({user_id, request.type(), request.conversationid()});
        if (history != history_.end()) {
          history_bytes_[user_id] -= DropStored(history->second, listed);
        }
      }
    }
  } else if (query.topic == "delRelation") {
    ChannelInfosI request;
    if (query.target.empty() || !request.ParsePartialFromArray(query.payload.data(), size)) {
      status = 1;
    } else {
      removed_conversations_[user_id].emplace_back(query.target, request.page());
    }
  } else {
    return false;
  }
  *reply =
      kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), status, {}, 1, key_);
  return true;
}

}  // namespace testkit
