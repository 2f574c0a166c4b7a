// The routing server's discussions: made, joined, left, renamed and closed by their members'
// queries, read by "dizInf", and the route of discussion messages to their members.
#include <algorithm>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "testkit/routing/routing_server.h"
#include "testkit/routing/routing_wire.h"

namespace testkit {
namespace {

// A discussion's information lists at most this many members.
constexpr int kListedMembers = 10;
using routing_wire::kRefused;

// Used both as the permission check and to keep an invited member from being listed twice.
bool Has(const std::vector<std::string>& members, const std::string& user) {
  return std::find(members.begin(), members.end(), user) != members.end();
}

}  // namespace

// Returns a copy. nullopt covers an id never made as well as a discussion that its last member has
// quit.
std::optional<RoutingServer::Discussion> RoutingServer::DiscussionOf(
    const std::string& discussion_id) {
  std::lock_guard lock(mu_);
  auto it = discussions_.find(discussion_id);
  if (it == discussions_.end()) return std::nullopt;
  return it->second;
}

// False is for other topics and leaves *reply alone. For its own topics a refused request changes
// no discussion, and the outcome travels in the acknowledgement's status.
bool RoutingServer::AnswerDiscussionQuery(const std::string& user, const kmtp::PublishFields& query,
                                          kmtp::Bytes* reply) {
  static const std::set<std::string> kTopics = {"crDiz",  "invtDiz", "quitDiz", "evctDiz",
                                                "rename", "pdOpen",  "dizInf"};
  if (!kTopics.count(query.topic)) return false;
  const uint8_t* bytes = query.payload.data();
  const int size = static_cast<int>(query.payload.size());
  uint16_t status = 0;
  std::string body;
  if (query.topic == "crDiz") {
    AddUnpushPeriodI request;
    if (!request.ParsePartialFromArray(bytes, size)) {
      status = kRefused;
    } else {
      // Numbers come from a counter and are not reused after a discussion closes, so an old id
      // cannot reach a newer discussion.
      const std::string id = "D-" + std::to_string(++discussions_made_);
      // The creator starts as admin and sole member; others come in through "invtDiz". The open
      // status of 0 lets any member invite.
      discussions_[id] = Discussion{request.starttime(), user, {user}, 0};
      AddUnpushPeriodI answer;
      answer.set_starttime(id);
      answer.SerializePartialToString(&body);
    }
  } else {
    auto it = discussions_.find(query.target);
    Discussion* d = it == discussions_.end() ? nullptr : &it->second;
    // An unknown discussion makes this false as well, so the single refusal below covers both
    // cases, and the branches after it can use d without a null check.
    const bool member = d != nullptr && Has(d->members, user);
    const bool admin = member && d->admin == user;
    AddUnpushPeriodI text;
    ChannelInvitationI invitation;
    ChannelInfosI infos;
    if (!member) {
      status = kRefused;
    } else if (query.topic == "invtDiz") {
      // With open status 1 only the admin may invite; with 0 every member may.
      if (!invitation.ParsePartialFromArray(bytes, size) || (d->open_status == 1 && !admin)) {
        status = kRefused;
      } else {
        for (const std::string& invitee : invitation.users()) {
          // The check sees those added earlier in the same loop, so naming someone twice adds them
          // once. A duplicate entry would have each message delivered to that member twice.
          if (!invitee.empty() && !Has(d->members, invitee)) d->members.push_back(invitee);
        }
      }
    } else if (query.topic == "quitDiz") {
      d->members.erase(std::remove(d->members.begin(), d->members.end(), user), d->members.end());
      // The last member's exit closes the discussion. Both d and it are invalid from here on.
      if (d->members.empty()) discussions_.erase(it);
    } else if (query.topic == "evctDiz") {
      // The tests run left to right, so the text is parsed before its user id is read. The admin
      // cannot evict themselves, so an eviction always leaves at least one member and needs no
      // closing step like the one in "quitDiz".
      if (!admin || !text.ParsePartialFromArray(bytes, size) || text.starttime() == user ||
          !Has(d->members, text.starttime())) {
        status = kRefused;
      } else {
        d->members.erase(std::remove(d->members.begin(), d->members.end(), text.starttime()),
                         d->members.end());
      }
    } else if (query.topic == "rename") {
      // Any member may rename, not just the admin, but an empty name is refused.
      if (!text.ParsePartialFromArray(bytes, size) || text.starttime().empty()) {
        status = kRefused;
      } else {
        d->name = text.starttime();
      }
    } else if (query.topic == "pdOpen") {
      // Only the admin may switch this, and only to 0 or 1, the values the invitation check tells
      // apart.
      if (!admin || !infos.ParsePartialFromArray(bytes, size) || infos.page() < 0 ||
          infos.page() > 1) {
        status = kRefused;
      } else {
        d->open_status = infos.page();
      }
    } else {  // "dizInf"
      ChannelInfoO answer;
      answer.set_type(2);
      answer.set_channelid(query.target);
      answer.set_channelname(d->name);
      answer.set_adminuserid(d->admin);
      answer.set_openstatus(d->open_status);
      // The list is cut to the longest-standing members: of 12, the first 10 are named, while a
      // discussion of 3 names all 3.
      const int listed = std::min<int>(kListedMembers, static_cast<int>(d->members.size()));
      for (int i = 0; i < listed; ++i) answer.add_firsttenuserids(d->members[i]);
      answer.SerializePartialToString(&body);
    }
  }
  *reply = kmtp::QueryAck(query.msg_id, static_cast<uint32_t>(NextTime() / 1000), status,
                          kmtp::Bytes(body.begin(), body.end()), 1, key_);
  return true;
}

// The message is taken by value because it is restamped with the discussion's type and id before
// delivery. False is returned only for an unknown target, so that another route can be tried.
bool RoutingServer::RouteToDiscussion(const std::string& from, const std::string& target,
                                      Stored message) {
  auto it = discussions_.find(target);
  if (it == discussions_.end()) return false;
  // A sender who left the discussion reaches nobody.
  if (!Has(it->second.members, from)) return true;
  message.type = 2;
  message.group_id = target;
  for (const std::string& member : it->second.members) {
    // The sender gets no copy of their own message, so in a discussion of one nothing is delivered
    // and the route still counts as handled.
    if (member != from) Deliver(member, message);
  }
  return true;
}

}  // namespace testkit
