// The routing server's pulls: each member's followed public services ("pullMp", answered with
// the whole list unless the client's digest already matches it) and settings ("pullUS", only
// those changed after the asked version), pushes of settings notices and of single messages.
#include <algorithm>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "platform/base/digest.h"
#include "testkit/routing/routing_server.h"

namespace testkit {
namespace {

// Field 2 claims 127 bytes and one follows: no message of the schema reads it.
const kmtp::Bytes kMalformedBody = {0x12, 0x7f, 0x01};
// Status word of a pushed message: stored and counted.
constexpr int64_t kPushedStatus = 0x30;

// The partial form serializes even when a required field is unset.
kmtp::Bytes BodyOf(const google::protobuf::Message& m) {
  std::string s;
  m.SerializePartialToString(&s);
  return kmtp::Bytes(s.begin(), s.end());
}

}  // namespace

void RoutingServer::SetPublicServices(const std::string& user_id,
                                      std::vector<PublicService> services) {
  std::lock_guard lock(mu_);
  // Replaces the whole list, whereas AddUserSetting appends and leaves earlier rows with the same
  // key in place.
  services_[user_id] = std::move(services);
}

void RoutingServer::AddUserSetting(const std::string& user_id, UserSetting setting) {
  std::lock_guard lock(mu_);
  settings_[user_id].push_back(std::move(setting));
}

void RoutingServer::SetPullFailure(const std::string& topic, uint16_t status, bool malformed) {
  std::lock_guard lock(mu_);
  // The failure stays in force for every later pull of the topic until this is called again;
  // status 0 with malformed false brings back the normal answer.
  pull_failures_[topic] = {status, malformed};
}

std::vector<RoutingServer::PullRequest> RoutingServer::Pulls(const std::string& topic) {
  std::lock_guard lock(mu_);
  return pulls_[topic];
}

// Takes no lock, so the caller must hold mu_. Any other topic returns false with the reply
// untouched, leaving the query to another handler.
bool RoutingServer::AnswerPull(const std::string& user_id, const kmtp::PublishFields& query,
                               kmtp::Bytes* reply) {
  if (query.topic != "pullMp" && query.topic != "pullUS") return false;
  const auto* bytes = query.payload.data();
  const int size = static_cast<int>(query.payload.size());
  kmtp::Bytes body;
  if (query.topic == "pullMp") {
    QNupTokenO request;
    request.ParsePartialFromArray(bytes, size);
    // Recorded before any failure is applied, so Pulls also lists requests that were answered with
    // an error.
    pulls_[query.topic].push_back({request.deadline(), request.token()});
    std::vector<std::string> ids;
    int64_t newest = 0;
    for (const PublicService& s : services_[user_id]) {
      ids.push_back(s.id);
      newest = std::max(newest, s.time);
    }
    // Sorting makes the digest independent of the order of following: "b" then "a" hashes the same
    // "ab" as "a" then "b".
    std::sort(ids.begin(), ids.end());
    std::string joined;
    for (const std::string& id : ids) joined += id;
    // A member without services has an empty digest and newest 0, so a request with an empty token
    // and deadline 0 already counts as matching and gets status 0.
    const std::string digest = joined.empty() ? std::string() : base::md5_hex(joined);
    PullMpO answer;
    // 1: the client's list differs and is replaced by the whole list.
    const bool same = request.token() == digest && request.deadline() == newest;
    // The digest covers ids only, so the newest time is needed to notice a changed account, and
    // the digest to notice the removal of one that was not the newest.
    answer.set_status(same ? 0 : 1);
    if (!same) {
      for (const PublicService& s : services_[user_id]) {
        MpInfo* info = answer.add_info();
        info->set_mpid(s.id);
        info->set_name(s.name);
        info->set_type(s.type);
        info->set_time(s.time);
        if (!s.portrait_url.empty()) info->set_portraiturl(s.portrait_url);
        if (!s.extra.empty()) info->set_extra(s.extra);
      }
    }
    body = BodyOf(answer);
  } else {
    SyncRequestMsg request;
    request.ParsePartialFromArray(bytes, size);
    pulls_[query.topic].push_back({request.synctime(), std::string()});
    HistoryMessagesO answer;
    int64_t newest = 0;
    for (const UserSetting& s : settings_[user_id]) {
      // Taken before the filter, so the answer carries the highest version even when no row is
      // sent. With versions 5 and 9, asking from 5 returns only the row of 9, and asking from 9
      // returns none; both answers say 9.
      newest = std::max(newest, s.version);
      if (s.version <= request.synctime()) continue;
      DownStreamMessage* row = answer.add_list();
      // Settings travel in message rows: the target goes as the sender, the key as the class name,
      // the value as the content and the version as the time.
      row->set_fromuserid(s.target_id);
      row->set_type(s.category);
      row->set_classname(s.key);
      row->set_content(s.value);
      row->set_datatime(s.version);
      row->set_status(s.status);
    }
    answer.set_synctime(newest);
    answer.set_hasmsg(1);
    body = BodyOf(answer);
  }
  // Applied last: a failure status goes out together with the body built above, unless malformed
  // replaces that body.
  const PullFailure failure = pull_failures_[query.topic];
  if (failure.malformed) body = kMalformedBody;
  *reply = kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), failure.status,
                          body, 1, key_);
  return true;
}

// Sends only the given time; the member's stored settings are neither read nor changed.
bool RoutingServer::PushSettingsNotice(const std::string& user_id, int64_t sync_time) {
  SyncRequestMsg notice;
  notice.set_synctime(sync_time);
  notice.set_ispolling(0);
  std::lock_guard lock(mu_);
  return PushTo(user_id, "s_us", BodyOf(notice));
}

bool RoutingServer::PushMessage(const std::string& user_id, const std::string& from,
                                int32_t category, const std::string& object_name,
                                const std::string& content) {
  std::lock_guard lock(mu_);
  DownStreamMessage down;
  down.set_fromuserid(from);
  down.set_type(category);
  down.set_classname(object_name);
  down.set_content(content);
  // One time serves as both the message's time and its id, so time 1700 gives "P-1700".
  const int64_t time = NextTime();
  down.set_datatime(time);
  down.set_status(kPushedStatus);
  down.set_msgid("P-" + std::to_string(time));
  return PushTo(user_id, "s_msg", BodyOf(down));
}

}  // namespace testkit
