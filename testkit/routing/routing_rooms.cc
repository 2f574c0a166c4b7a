// The routing server's chat-room membership as members change it ("joinChrm", "joinChrmR",
// "exitChrm"), messages members send to a room ("chatMsg"), and the room's history ("qryCHMsg").
#include <map>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "testkit/routing/routing_server.h"
#include "testkit/routing/routing_wire.h"

namespace testkit {
namespace {

using routing_wire::kRefused;

}  // namespace

// Looks the room up with find, so asking about an unknown room does not create it.
bool RoutingServer::InRoom(const std::string& room_id, const std::string& user_id) {
  std::lock_guard lock(mu_);
  auto room = rooms_.find(room_id);
  return room != rooms_.end() && room->second.members.count(user_id) != 0;
}

bool RoutingServer::AnswerChatroomQuery(const std::string& user_id,
                                        const kmtp::PublishFields& query, kmtp::Bytes* reply) {
  const std::string& topic = query.topic;
  if (topic != "joinChrm" && topic != "joinChrmR" && topic != "exitChrm" && topic != "qryCHMsg") {
    return false;
  }
  uint16_t status = 0;
  std::string body;
  if (topic == "qryCHMsg") {
    HistoryMsgI request;
    auto room = rooms_.end();
    // A payload that fails to parse leaves room at end and is refused just like an unknown room or
    // a non-member.
    if (request.ParsePartialFromArray(query.payload.data(),
                                      static_cast<int>(query.payload.size()))) {
      room = rooms_.find(request.targetid());
    }
    if (room == rooms_.end() || !room->second.members.count(user_id)) {
      status = kRefused;
    } else {
      // The room's messages as they are kept (no copies), but none of a sender the member
      // refuses.
      std::map<std::string, bool> refused;
      std::vector<const Stored*> messages;
      messages.reserve(room->second.messages.size());
      for (const Kept& m : room->second.messages) {
        // Remembers the verdict per sender, so three messages from one sender cost a single
        // refusal check.
        auto [known, added] = refused.emplace(m->from, false);
        if (added) known->second = RoomRefusesLocked(user_id, m->from);
        if (!known->second) messages.push_back(m.get());
      }
      // The page is serialized at once, while the pointers into the room's kept messages are still
      // valid.
      HistoryPage(messages, request.time(), request.count(), request.order(),
                  limits_.max_page_bytes)
          .SerializePartialToString(&body);
    }
  } else if (query.target.empty()) {
    // Tested after the history query, which names its room in the request body instead of the
    // target.
    status = kRefused;
  } else if (topic == "exitChrm") {
    auto room = rooms_.find(query.target);
    // Leaving a room one is not in is refused. A successful exit also drops the join time, keeping
    // room_joined_ in step with members, and the room stays even when empty.
    if (room == rooms_.end() || room->second.members.erase(user_id) == 0) {
      status = kRefused;
    } else {
      room_joined_[query.target].erase(user_id);
    }
  } else if (topic == "joinChrmR" && !rooms_.count(query.target)) {
    status = kRefused;  // there is no room to be back in
  } else if (rooms_[query.target].members.insert(user_id).second) {
    room_joined_[query.target][user_id] = NextTime();
  }
  *reply = HistoryAnswer(query, status, body);
  return true;
}

uint16_t RoutingServer::RouteToRoom(const std::string& from, const std::string& room_id,
                                    Stored message) {
  const Room* room = FindRoomLocked(room_id);
  // An unknown room and a sender outside it get the same refusal; kStorageFull is left for a
  // message that could not be kept.
  if (room == nullptr || !room->members.count(from)) return kRefused;
  return KeepRoomMessageLocked(room_id, std::move(message)) ? 0 : kStorageFull;
}

bool RoutingServer::RoomRefusesLocked(const std::string& reader, const std::string& sender) {
  // Members always see their own messages, so the blacklist is not consulted for them.
  return reader != sender && Blacklisted(reader, sender);
}

}  // namespace testkit
