// The routing server's real-time call rooms: members join (opening the room when it is new) and
// leave, keep their state and data, and share the room's inner and outer key/value data; only
// members may read or change a room.
#include <algorithm>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "platform/base/digest.h"
#include "testkit/routing/routing_server.h"
#include "testkit/routing/routing_wire.h"

namespace testkit {
namespace {

using routing_wire::BodyOf;
using routing_wire::Read;

using routing_wire::kRefused;
// The status for a join by a user the room already lists. It differs from kRefused, so the client
// can tell a repeated join from a rejected one; the member's data, state and ping count stay as
// they were.
constexpr uint16_t kAlreadyInRoom = 40005;

// Without with_data only the id is written, which is the whole difference between the "rtcUList"
// and "rtcUData" answers.
void FillMember(const RoutingServer::CallMember& member, bool with_data, RtcInfo* info) {
  info->set_id(member.user_id);
  if (!with_data) return;
  for (const auto& [key, value] : member.data) {
    RtcKV* kv = info->add_data();
    kv->set_s1(key);
    kv->set_s2(value);
  }
}

}  // namespace

// Returns a copy taken under mu_, in join order, so the test can read it while the server goes on
// changing the room. An unknown room and one closed by its last exit both give an empty list.
std::vector<RoutingServer::CallMember> RoutingServer::CallMembers(const std::string& room_id) {
  std::lock_guard lock(mu_);
  auto it = call_rooms_.find(room_id);
  if (it == call_rooms_.end()) return {};
  return it->second.members;
}

// An entry is found by inner, data_type and key together, so the same key under another type is a
// separate entry. nullopt means no such entry, while a key set to empty text returns that empty
// text.
std::optional<std::string> RoutingServer::CallRoomData(const std::string& room_id, int32_t inner,
                                                       int32_t data_type, const std::string& key) {
  std::lock_guard lock(mu_);
  auto room = call_rooms_.find(room_id);
  if (room == call_rooms_.end()) return std::nullopt;
  auto it = room->second.data.find({inner, data_type, key});
  if (it == room->second.data.end()) return std::nullopt;
  return it->second;
}

// Takes no lock, so mu_ must be held already. The pointer leads into the room's members vector:
// adding or erasing a member there can invalidate it. Null stands for both an unknown room and a
// user who is not in it.
RoutingServer::CallMember* RoutingServer::CallMemberLocked(const std::string& room_id,
                                                          const std::string& user_id) {
  auto room = call_rooms_.find(room_id);
  if (room == call_rooms_.end()) return nullptr;
  auto& members = room->second.members;
  auto it = std::find_if(members.begin(), members.end(),
                         [&](const CallMember& m) { return m.user_id == user_id; });
  return it == members.end() ? nullptr : &*it;
}

// False leaves *reply untouched, so the caller can offer the query to another handler. True means
// *reply holds an acknowledgement, and refusals are reported there through the status. The order
// of the branches matters: join and token come before the membership check, and the branches after
// it use self without testing it.
bool RoutingServer::AnswerCallQuery(const std::string& user_id, const kmtp::PublishFields& query,
                                    kmtp::Bytes* reply) {
  static const std::set<std::string> kTopics = {
      "rtcRJoin_data", "rtcRExit", "rtcUList",      "rtcUData",         "rtcPing",
      "rtcQryData",    "rtcToken", "rtcUserState", "rtcSetOutData", "rtcQryUserOutData"};
  const std::string& topic = query.topic;
  if (!kTopics.count(topic)) return false;
  const std::string& room_id = query.target;
  uint16_t status = 0;
  kmtp::Bytes body;
  CallMember* self = CallMemberLocked(room_id, user_id);
  ChannelInfosI kinds;
  if (room_id.empty()) {
    status = kRefused;
  } else if (topic == "rtcRJoin_data") {
    if (!Read(query, &kinds)) {
      status = kRefused;
    } else {
      // Has to be asked before the next line, because operator[] creates the room and the answer
      // would then be false for every join.
      const bool opened = call_rooms_.find(room_id) == call_rooms_.end();
      CallRoom& room = call_rooms_[room_id];
      // The member who opens the room fixes its type and session, and later joiners are given the
      // same session. The counter in the digest input makes a room that closes and opens again
      // under the same id start with different input.
      if (opened) {
        room.room_type = kinds.page();
        room.session = base::md5_hex(room_id + "\n" + std::to_string(++tokens_made_));
      }
      // A room is of one type: a join of another type is refused.
      if (room.room_type != kinds.page()) {
        status = kRefused;
      } else if (self != nullptr) {
        // A member who is in the room already (a client that lost track of it) hears so.
        status = kAlreadyInRoom;
      } else {
        // The joiner is added before the answer is built, so the list it receives includes itself.
        // self was null on this path, so growing the vector leaves no pointer in use behind.
        room.members.push_back(CallMember{user_id, "", {}});
        RtcData answer;
        for (const CallMember& m : room.members) FillMember(m, true, answer.add_r1());
        answer.set_s2(room.session);
        // The front is the longest-standing member still present, not necessarily the one who
        // opened the room. If A, B and C join, A exits and D joins, D is told B.
        answer.set_s3(room.members.front().user_id);
        body = BodyOf(answer);
      }
    }
  } else if (topic == "rtcToken") {
    // Anyone may ask for the token that opens a room.
    if (!Read(query, &kinds)) {
      status = kRefused;
    } else {
      AddUnpushPeriodI answer;
      // Neither the room nor the token is stored; only the counter moves, so two requests from the
      // same user for the same room hash different input.
      answer.set_starttime(base::md5_hex(room_id + "\n" + user_id + "\n" +
                                         std::to_string(kinds.page()) + "\n" +
                                         std::to_string(++tokens_made_)));
      body = BodyOf(answer);
    }
  } else if (self == nullptr) {
    // Every other request is a member's.
    status = kRefused;
  } else if (topic == "rtcRExit") {
    CallRoom& room = call_rooms_[room_id];
    // self points into this vector and must not be used once the erase has run.
    room.members.erase(std::remove_if(room.members.begin(), room.members.end(),
                                      [&](const CallMember& m) { return m.user_id == user_id; }),
                       room.members.end());
    // Closing the room drops its key/value data, type and session along with it, so the next join
    // opens a new one and may choose another type. The room reference is dead after this.
    if (room.members.empty()) call_rooms_.erase(room_id);
  } else if (topic == "rtcPing") {
    ++self->pings;
  } else if (topic == "rtcUList" || topic == "rtcUData") {
    Read(query, &kinds);
    // Reversing works on a copy: the room's own vector has to stay in join order, since the join
    // answer takes its front as the oldest member.
    std::vector<CallMember> members = call_rooms_[room_id].members;
    // Order 2 lists the newest member first; any other the oldest first.
    if (kinds.page() == 2) std::reverse(members.begin(), members.end());
    RtcData answer;
    for (const CallMember& m : members) FillMember(m, topic == "rtcUData", answer.add_r1());
    body = BodyOf(answer);
  } else if (topic == "rtcQryData") {
    RtcQuery request;
    if (!Read(query, &request)) {
      status = kRefused;
    } else {
      GroupI answer;
      // operator[] creates nothing here, because a non-null self has already shown that the room
      // exists.
      const CallRoom& room = call_rooms_[room_id];
      for (const auto& [where, value] : room.data) {
        const auto& [inner, type, key] = where;
        // A request without keys asks for all of them. With (1, 2, "a"), (1, 2, "b") and (1, 3,
        // "a") stored, i1 = 1 and i2 = 2 return a and b, and adding "a" to s3 narrows that to a
        // alone.
        const bool listed = request.s3_size() == 0 ||
                            std::find(request.s3().begin(), request.s3().end(), key) !=
                                request.s3().end();
        if (inner != request.i1() || type != request.i2() || !listed) continue;
        UserInfo* pair = answer.add_groupinfo();
        pair->set_userid(key);
        pair->set_username(value);
      }
      body = BodyOf(answer);
    }
  } else if (topic == "rtcUserState") {
    RtcState request;
    if (!Read(query, &request)) {
      status = kRefused;
    } else {
      self->state = request.s1();
    }
  } else if (topic == "rtcSetOutData") {
    RtcDataI request;
    if (!Read(query, &request)) {
      status = kRefused;
    } else {
      for (const RtcKV& kv : request.r2()) {
        // A known key is overwritten in place, so keys stay unique and keep the position of their
        // first setting. When one request repeats a key, its last value stands.
        auto it = std::find_if(self->data.begin(), self->data.end(),
                               [&](const auto& p) { return p.first == kv.s1(); });
        if (it == self->data.end()) {
          self->data.emplace_back(kv.s1(), kv.s2());
        } else {
          it->second = kv.s2();
        }
      }
    }
  } else {  // rtcQryUserOutData
    ChannelInvitationI request;
    if (!Read(query, &request)) {
      status = kRefused;
    } else {
      RtcData answer;
      for (const std::string& id : request.users()) {
        // Ids that are not in the room are left out of the answer rather than failing the whole
        // request.
        if (const CallMember* m = CallMemberLocked(room_id, id)) FillMember(*m, true, answer.add_r1());
      }
      body = BodyOf(answer);
    }
  }
  *reply = kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), status, body, 1,
                          key_);
  return true;
}

// The publish side of the room data, which AnswerCallQuery reads back through "rtcQryData". False
// means another topic and nothing written; true means the acknowledgement went out on c, even for
// a refusal.
bool RoutingServer::RouteCallPublish(Connection& c, const std::string& user_id,
                                     const kmtp::PublishFields& publish) {
  if (publish.topic != "rtcSetData" && publish.topic != "rtcDelData") return false;
  uint16_t status = 0;
  // This is end() for an unknown room, but the member lookup on the next line is null then too, so
  // the branches below dereference it only for a room that exists.
  auto room = call_rooms_.find(publish.target);
  if (CallMemberLocked(publish.target, user_id) == nullptr) {
    status = kRefused;
  } else if (publish.topic == "rtcSetData") {
    RtcPutData request;
    // An empty key is refused, so a stored entry always has a name to be asked for or deleted by.
    if (!Read(publish, &request) || request.s3().empty()) {
      status = kRefused;
    } else {
      room->second.data[{request.i1(), request.i2(), request.s3()}] = request.s4();
    }
  } else {
    RtcQuery request;
    if (!Read(publish, &request)) {
      status = kRefused;
    } else {
      for (const std::string& key : request.s3()) {
        // Deleting a key that is not there changes nothing and still succeeds, so a repeated
        // delete gets status 0.
        room->second.data.erase({request.i1(), request.i2(), key});
      }
    }
  }
  // Read once and split, so that both parts belong to the same instant: 1700000000123 is sent as
  // 1700000000 seconds and 123 milliseconds.
  const int64_t now = NextTime();
  Write(c, kmtp::PubAck(publish.msg_id, static_cast<uint32_t>(now / 1000), status,
                        static_cast<uint16_t>(now % 1000), "", key_));
  return true;
}

}  // namespace testkit
