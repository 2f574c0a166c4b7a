// The routing server's groups as their members keep them: the digest check of a member's group
// ids, the full list, and the join and quit of one group.
#include <algorithm>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "platform/base/digest.h"
#include "testkit/routing/routing_server.h"
#include "testkit/routing/routing_wire.h"

namespace testkit {
namespace {

using routing_wire::kRefused;

// Does nothing if the user is not there. The group itself stays in groups_ even when its last
// member goes.
void Leave(std::vector<std::string>& members, const std::string& user) {
  members.erase(std::remove(members.begin(), members.end(), user), members.end());
}

}  // namespace

// An unknown group and one that everybody has left look the same here: both give an empty list.
std::vector<std::string> RoutingServer::GroupMembers(const std::string& group_id) {
  std::lock_guard lock(mu_);
  auto it = groups_.find(group_id);
  return it == groups_.end() ? std::vector<std::string>{} : it->second;
}

// The locking form for tests. AnswerGroupQuery calls GroupsOfLocked directly instead.
std::vector<std::string> RoutingServer::GroupsOf(const std::string& user_id) {
  std::lock_guard lock(mu_);
  return GroupsOfLocked(user_id);
}

// In id order (the map's), which is the byte order the digest is taken in.
std::vector<std::string> RoutingServer::GroupsOfLocked(const std::string& user_id) {
  std::vector<std::string> ids;
  for (const auto& [id, members] : groups_) {
    if (std::find(members.begin(), members.end(), user_id) != members.end()) ids.push_back(id);
  }
  return ids;
}

// False means the topic belongs to another handler and *reply is untouched. Otherwise *reply is
// filled, with any refusal in its status.
bool RoutingServer::AnswerGroupQuery(const std::string& user_id, const kmtp::PublishFields& query,
                                     kmtp::Bytes* reply) {
  const std::string& topic = query.topic;
  if (topic != "uGcmpr" && topic != "pGrps" && topic != "joinGrp" && topic != "exitGrp") {
    return false;
  }
  const uint8_t* bytes = query.payload.data();
  const int size = static_cast<int>(query.payload.size());
  uint16_t status = 0;
  std::string body;
  if (topic == "uGcmpr") {
    UserInfo request;
    // A member can compare only their own groups; naming another user is refused.
    if (!request.ParsePartialFromArray(bytes, size) || request.userid() != user_id) {
      status = kRefused;
    } else {
      std::string joined;
      // The ids are run together with no separator, so a member of "g1" and "g2" must send the
      // digest of "g1g2" to match.
      for (const std::string& id : GroupsOfLocked(user_id)) joined += id;
      DownUserExtendO answer;
      // 0 says that both sides hold the same groups, 1 that they differ.
      answer.set_nothing(base::md5_hex(joined) == request.username() ? 0 : 1);
      answer.SerializePartialToString(&body);
    }
  } else if (topic == "pGrps") {
    GroupI request;
    if (!request.ParsePartialFromArray(bytes, size)) {
      status = kRefused;
    } else {
      // The set removes repeated ids, and empty ones are skipped before they could create a group
      // without a name.
      std::set<std::string> listed;
      for (const UserInfo& group : request.groupinfo()) {
        if (!group.userid().empty()) listed.insert(group.userid());
      }
      for (auto& [id, members] : groups_) {
        // The request is the member's complete list, so groups missing from it are left. A member
        // of g1 and g2 who sends g2 and g3 leaves g1, stays in g2 and joins g3; an empty list
        // leaves them all.
        if (!listed.count(id)) Leave(members, user_id);
      }
      for (const std::string& id : listed) {
        // operator[] creates a group nobody has joined yet, as it does for "joinGrp".
        std::vector<std::string>& members = groups_[id];
        if (std::find(members.begin(), members.end(), user_id) == members.end()) {
          members.push_back(user_id);
        }
      }
    }
  } else if (topic == "joinGrp") {
    if (query.target.empty()) {
      status = kRefused;
    } else {
      std::vector<std::string>& members = groups_[query.target];
      // Joining again succeeds without adding a second entry.
      if (std::find(members.begin(), members.end(), user_id) == members.end()) {
        members.push_back(user_id);
      }
    }
  } else {  // "exitGrp"
    auto it = groups_.find(query.target);
    // Unlike a repeated join, leaving a group one is not in is refused, and so is leaving an
    // unknown group.
    if (it == groups_.end() ||
        std::find(it->second.begin(), it->second.end(), user_id) == it->second.end()) {
      status = kRefused;
    } else {
      Leave(it->second, user_id);
    }
  }
  *reply = kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), status,
                          kmtp::Bytes(body.begin(), body.end()), 1, key_);
  return true;
}

// No user id is passed in, so the answer does not depend on who asks or whether they are in the
// room. An unknown room is refused like an unreadable request.
bool RoutingServer::AnswerRoomInfoQuery(const kmtp::PublishFields& query, kmtp::Bytes* reply) {
  if (query.topic != "queryChrmI") return false;
  ChannelInfosI request;
  uint16_t status = 0;
  std::string body;
  auto room = rooms_.find(query.target);
  if (room == rooms_.end() || !request.ParsePartialFromArray(
                                  query.payload.data(), static_cast<int>(query.payload.size()))) {
    status = kRefused;
  } else {
    // The join time comes first in the pair so that sorting orders by it; members who joined at
    // the same time fall in order of their ids.
    std::vector<std::pair<int64_t, std::string>> joined;
    for (const std::string& member : room->second.members) {
      joined.emplace_back(room_joined_[query.target][member], member);
    }
    std::sort(joined.begin(), joined.end());
    // A number of 2 asks for the newest first; any other value keeps the oldest first.
    if (request.number() == 2) std::reverse(joined.begin(), joined.end());
    ChatroomInfoO answer;
    // The total counts the whole room, while the list below is cut to the size asked for. With 5
    // members, a page of 3 reports 5 and lists 3; a negative page is raised to 0 and lists nobody.
    answer.set_usertotalnums(static_cast<int32_t>(joined.size()));
    const size_t listed = std::min(joined.size(), static_cast<size_t>(std::max(0, request.page())));
    for (size_t i = 0; i < listed; ++i) {
      QNupTokenO* info = answer.add_userinfos();
      // The answer reuses a token message: its token field carries the member's id and its
      // deadline the time they joined.
      info->set_token(joined[i].second);
      info->set_deadline(joined[i].first);
    }
    answer.SerializePartialToString(&body);
  }
  *reply = kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), status,
                          kmtp::Bytes(body.begin(), body.end()), 1, key_);
  return true;
}

}  // namespace testkit
