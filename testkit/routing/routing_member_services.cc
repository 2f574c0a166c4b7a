// The routing server's member services: settings with their versions, vendor and VoIP tokens,
// VoIP channel keys and online statuses; public-service accounts with their followers and the
// search over them; and the key/value entries that chat-room members set and delete.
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
// Entry flags of the wire: the change may replace another member's entry.
constexpr int32_t kOverwrite = 2;
using routing_wire::kRoomEntryCommand;
// The member's own settings: empty target, category 1.
constexpr int32_t kOwnCategory = 1;

const std::map<std::string, std::string>& SettingTopics() {
  static const std::map<std::string, std::string> topics = {{"setLan", "Lan"},
                                                            {"setPushSwit", "ShPushSwit"},
                                                            {"setMobPushSwit", "MobPushSwit"},
                                                            {"setOfflineMsgDur", "OffMsgDur"}};
  return topics;
}

// Search masks: bits 8 and 32 take category 7, 4 and 16 category 8; 4 and 8 match the id or the
// name exactly, 16 and 32 any name that contains the key.
bool Matches(const RoutingServer::PublicService& account, int32_t mask, const std::string& key) {
  const bool seven = account.type == "mc";
  const bool kind = seven ? (mask & (8 | 32)) != 0 : (mask & (4 | 16)) != 0;
  if (!kind) return false;
  const bool exact = (mask & (seven ? 8 : 4)) != 0;
  const bool contains = (mask & (seven ? 32 : 16)) != 0;
  if (exact && (account.id == key || account.name == key)) return true;
  return contains && account.name.find(key) != std::string::npos;
}

void FillInfo(const RoutingServer::PublicService& s, MpInfo* info) {
  info->set_mpid(s.id);
  info->set_name(s.name);
  info->set_type(s.type);
  info->set_time(s.time);
  if (!s.portrait_url.empty()) info->set_portraiturl(s.portrait_url);
  if (!s.extra.empty()) info->set_extra(s.extra);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Test views

std::vector<RoutingServer::UserSetting> RoutingServer::SettingsOf(const std::string& user_id) {
  std::lock_guard lock(mu_);
  return settings_[user_id];
}

std::string RoutingServer::VoipTokenOf(const std::string& user_id) {
  std::lock_guard lock(mu_);
  return voip_tokens_[user_id];
}

std::optional<int32_t> RoutingServer::StatusOf(const std::string& user_id) {
  std::lock_guard lock(mu_);
  auto it = statuses_.find(user_id);
  if (it == statuses_.end()) return std::nullopt;
  return it->second;
}

void RoutingServer::AllowDevices(const std::string& user_id) {
  std::lock_guard lock(mu_);
  multi_device_.insert(user_id);
}

void RoutingServer::AddAccount(PublicService account) {
  std::lock_guard lock(mu_);
  accounts_[account.id] = std::move(account);
}

std::vector<std::string> RoutingServer::FollowersOf(const std::string& account_id) {
  std::lock_guard lock(mu_);
  std::vector<std::string> followers;
  for (const auto& [member, followed] : services_) {
    for (const PublicService& s : followed) {
      if (s.id == account_id) followers.push_back(member);
    }
  }
  return followers;
}

std::optional<std::string> RoutingServer::RoomValue(const std::string& room_id,
                                                    const std::string& key) {
  std::lock_guard lock(mu_);
  const Room& room = rooms_[room_id];
  auto it = room.entries.find(key);
  if (it == room.entries.end() || it->second.deleted) return std::nullopt;
  return it->second.value;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool RoutingServer::AnswerMemberServiceQuery(Connection& c, const std::string& user_id,
                                             const kmtp::PublishFields& query) {
  kmtp::Bytes reply;
  if (AnswerCallQuery(user_id, query, &reply) || AnswerAccountQuery(user_id, query, &reply) ||
      AnswerRoomStatusQuery(user_id, query, &reply)) {
    Write(c, reply);
    return true;
  }
  const std::string& topic = query.topic;
  const int64_t now = NextTime();
  const auto ack = [&](uint16_t status, const kmtp::Bytes& body) {
    Write(c, kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(now / 1000), status, body, 1, key_));
  };
  if (auto setting = SettingTopics().find(topic); setting != SettingTopics().end()) {
    QNupTokenO request;
    if (!Read(query, &request)) {
      ack(kRefused, {});
      return true;
    }
    std::vector<UserSetting>& settings = settings_[user_id];
    auto it = std::find_if(settings.begin(), settings.end(), [&](const UserSetting& s) {
      return s.target_id.empty() && s.category == kOwnCategory && s.key == setting->second;
    });
    if (it == settings.end()) it = settings.insert(settings.end(), UserSetting{});
    *it = UserSetting{"", kOwnCategory, setting->second, request.token(), now, 2};
    SyncRequestMsg answer;
    answer.set_synctime(now);
    answer.set_ispolling(0);
    ack(0, BodyOf(answer));
    // The member's other devices hear of the new version after the answer went out.
    SyncRequestMsg notice;
    notice.set_synctime(now);
    notice.set_ispolling(0);
    PushTo(user_id, "s_us", BodyOf(notice), &c);
    return true;
  }
  AddUnpushPeriodI text;
  if (topic == "ssoToken") {
    if (!Read(query, &text)) {
      ack(kRefused, {});
      return true;
    }
    // A fresh token for every request, bound to the member and the request text.
    AddUnpushPeriodI answer;
    answer.set_starttime(base::md5_hex(user_id + "\n" + text.starttime() + "\n" +
                                       std::to_string(++tokens_made_)));
    ack(0, BodyOf(answer));
  } else if (topic == "upVoipT") {
    // A status set by SetPullFailure answers instead, and the token is not kept.
    if (auto failure = pull_failures_.find(topic);
        failure != pull_failures_.end() && failure->second.status != 0) {
      ack(failure->second.status, {});
      return true;
    }
    const bool read = Read(query, &text) && !text.starttime().empty();
    if (read) voip_tokens_[user_id] = text.starttime();
    ack(read ? 0 : kRefused, {});
  } else if (topic == "qryVoipK") {
    UpStreamMessage request;
    if (!Read(query, &request) || request.classname().empty()) {
      ack(kRefused, {});
      return true;
    }
    // One key per channel and media type, the same for every member who asks.
    const std::string channel = std::to_string(request.sessionid()) + "/" + request.classname();
    std::string& key = voip_keys_[channel];
    if (key.empty()) key = base::md5_hex(channel + "\n" + std::to_string(++tokens_made_));
    AddUnpushPeriodI answer;
    answer.set_starttime(key);
    ack(0, BodyOf(answer));
  } else if (topic == "setUserStatus") {
    ChannelInfosI request;
    const bool read = Read(query, &request);
    if (read) statuses_[user_id] = request.page();
    ack(read ? 0 : kRefused, {});
  } else if (topic == "getUserStatus") {
    // The user asked about is the frame's target; one who never set a status is unknown.
    auto it = statuses_.find(query.target);
    if (it == statuses_.end()) {
      ack(kRefused, {});
    } else {
      AddUnpushPeriodI answer;
      answer.set_starttime(std::to_string(it->second));
      ack(0, BodyOf(answer));
    }
  } else {
    return false;
  }
  return true;
}

bool RoutingServer::AnswerAccountQuery(const std::string& user_id,
                                       const kmtp::PublishFields& query, kmtp::Bytes* reply) {
  static const std::map<std::string, std::pair<bool, bool>> kTopics = {
      // topic -> (category 7, follow)
      {"mcFollow", {true, true}},
      {"mcUnFollow", {true, false}},
      {"mpFollow", {false, true}},
      {"mpUnFollow", {false, false}}};
  const uint32_t now_s = static_cast<uint32_t>(NextTime() / 1000);
  uint16_t status = 0;
  kmtp::Bytes body;
  if (auto topic = kTopics.find(query.topic); topic != kTopics.end()) {
    AddUnpushPeriodI request;
    auto account = accounts_.end();
    if (Read(query, &request)) account = accounts_.find(request.starttime());
    // Only an account of the topic's category can be followed or left.
    if (account == accounts_.end() || (account->second.type == "mc") != topic->second.first) {
      status = kRefused;
    } else {
      std::vector<PublicService>& followed = services_[user_id];
      followed.erase(std::remove_if(followed.begin(), followed.end(),
                                    [&](const PublicService& s) { return s.id == account->first; }),
                     followed.end());
      if (topic->second.second) {
        followed.push_back(account->second);
        MPFollowO answer;
        answer.set_nothing(0);
        FillInfo(account->second, answer.mutable_info());
        body = BodyOf(answer);
      }
    }
  } else if (query.topic == "schMp") {
    DownUserExtendO request;
    if (!Read(query, &request) || request.info().empty()) {
      status = kRefused;
    } else {
      PullMpO answer;
      answer.set_status(0);
      for (const auto& [id, account] : accounts_) {
        if (Matches(account, request.nothing(), request.info())) FillInfo(account, answer.add_info());
      }
      body = BodyOf(answer);
    }
  } else {
    return false;
  }
  *reply = kmtp::QueryAck(query.msg_id, now_s, status, body, 1, key_);
  return true;
}

bool RoutingServer::AnswerRoomStatusQuery(const std::string& user_id,
                                          const kmtp::PublishFields& query, kmtp::Bytes* reply) {
  if (query.topic != "setKV" && query.topic != "delKV") return false;
  const bool set = query.topic == "setKV";
  SetChrmKV request;
  uint16_t status = 0;
  kmtp::Bytes body;
  // Nobody outside a room changes it, so a room nobody made is not made here.
  auto found = rooms_.find(query.target);
  Room empty;
  Room& room = found != rooms_.end() ? found->second : empty;
  const bool read = Read(query, &request) && !request.r1().s1().empty();
  auto existing = read ? room.entries.find(request.r1().s1()) : room.entries.end();
  const bool present = existing != room.entries.end() && !existing->second.deleted;
  // Only a member changes a room's entries; another member's entry only with overwrite; a
  // delete needs an entry.
  if (!read || query.target.empty() || !room.members.count(user_id) ||
      (present && existing->second.operator_id != user_id &&
       (request.r1().i3() & kOverwrite) == 0) ||
      (!set && !present)) {
    status = kRefused;
  } else {
    room.version = NextTime();
    room.entries[request.r1().s1()] = {set ? request.r1().s2() : std::string(), user_id,
                                       room.version, !set};
    NotifyMsg notice;
    notice.set_type(kRoomEntryCommand);
    notice.set_time(room.version);
    notice.set_chrmid(query.target);
    for (const std::string& member : room.members) PushTo(member, "s_cmd", BodyOf(notice));
    if (request.i2() == 1 && request.has_u3()) {
      // The change's notice message joins the room's messages like any other.
      Stored message;
      message.from = user_id;
      message.object_name = request.u3().classname();
      message.content = request.u3().content();
      message.time_ms = NextTime();
      message.uid = RunUid("C", ++room_messages_);
      KeepRoomMessageLocked(query.target, std::move(message));
    }
    GetChrmKVI answer;
    answer.set_i1(room.version);
    body = BodyOf(answer);
  }
  *reply = kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), status, body, 1,
                          key_);
  return true;
}

}  // namespace testkit
