// The routing server's chat-room membership as members change it ("joinChrm", "joinChrmR",
// "exitChrm"), messages members send to a room ("chatMsg"), and the room's history ("qryCHMsg").
#include "messaging/engine/commands/CSMsg.pb.h"
#include "testkit/routing/routing_server.h"

namespace testkit {
namespace {

constexpr uint16_t kRefused = 1;
constexpr int32_t kRoomCategory = 4;

}  // namespace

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
    if (request.ParsePartialFromArray(query.payload.data(),
                                      static_cast<int>(query.payload.size()))) {
      room = rooms_.find(request.targetid());
    }
    if (room == rooms_.end() || !room->second.members.count(user_id)) {
      status = kRefused;
    } else {
      std::vector<Stored> messages = room->second.messages;
      std::vector<const Stored*> page;
      page.reserve(messages.size());
      for (Stored& m : messages) {
        m.type = kRoomCategory;
        m.group_id = request.targetid();
        page.push_back(&m);
      }
      HistoryPage(page, request.time(), request.count(), request.order())
          .SerializePartialToString(&body);
    }
  } else if (query.target.empty()) {
    status = kRefused;
  } else if (topic == "exitChrm") {
    auto room = rooms_.find(query.target);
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
                                    const Stored& message) {
  auto room = rooms_.find(room_id);
  if (room == rooms_.end() || !room->second.members.count(from)) return kRefused;
  KeepRoomMessageLocked(room_id, room->second, message);
  return 0;
}

}  // namespace testkit
