/*
 * Changes or reads discussions on the server and mirrors a successful answer in the local store
 * before the listener hears of it. Send builds a typed request and passes it to SendRequest; the
 * answer comes back through Decode, if its status allows, and then Complete, which reports and
 * deletes the object. When no request can be built, Send does both itself. Creation runs this
 * cycle twice on one object, with phase_ telling the steps apart. Since SendRequest may finish the
 * command before it returns, no member is touched after it.
 */
#include "messaging/engine/commands/discussion_command.h"

#include <cstring>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {
namespace {

constexpr char kCreateTag[] = "create_discussion";
constexpr char kInviteTag[] = "invite_member";
constexpr char kCreateInviteTag[] = "create_invite";
constexpr char kDiscussionInfoTag[] = "discussion_info";

}  // namespace

std::vector<std::string> EntryIds(const CIdNameEntry* entries, int count) {
  std::vector<std::string> ids;
  for (int i = 0; entries != nullptr && i < count; ++i) {
    // The length is bounded by the array, so an id that fills it without a terminator is still
    // read correctly. Null entries or a count of 0 or less give an empty list.
    ids.emplace_back(entries[i].id, strnlen(entries[i].id, sizeof(entries[i].id)));
  }
  return ids;
}

// ---------------------------------------------------------------------------------------------
// Creation and invitation

void CCreateInviteDiscussionCommand::Fail(int32_t code) {
  if (listener_ != nullptr && ClaimReport()) listener_->OnError(code);
}

void CCreateInviteDiscussionCommand::Send() {
  int32_t code = 0;
  if (phase_ == 0) {
    std::unique_ptr<AddUnpushPeriodI> request = NewRequest<AddUnpushPeriodI>(kCreateTag, &code);
    if (!request) {
      Fail(code);
      delete this;
      return;
    }
    request->set_starttime(name_);
    SendRequest(Frame::kQuery, "crDiz", std::string(), 1, *request);
    return;
  }
  std::unique_ptr<ChannelInvitationI> request = NewRequest<ChannelInvitationI>(kInviteTag, &code);
  if (!request) {
    Fail(code);
    delete this;
    return;
  }
  for (const std::string& user : invitees_) request->add_users(user);
  // A local copy, because SendRequest takes the target by reference and the object holding
  // discussion_id_ may be deleted during the call.
  const std::string target = discussion_id_;
  SendRequest(Frame::kQuery, "invtDiz", target, 1, *request);
}

void CCreateInviteDiscussionCommand::Decode() {
  // Only the answer to the creation carries the id; the invitation is judged by its status alone.
  if (phase_ != 0) return;
  AddUnpushPeriodI answer;
  if (!DecodePayload(kCreateTag, &answer)) return;
  discussion_id_ = answer.starttime();
  created_ = true;
}

void CCreateInviteDiscussionCommand::Complete() {
  if (phase_ == 0) {
    // Stricter than Decode, which also runs for 21502: the invitation needs status 0 and an id to
    // address it to.
    if (status() == kCodeOk && created_ && !discussion_id_.empty()) {
      // Set before Send, which branches on it. No report has been claimed yet, so the second step
      // makes the only one; Send may have deleted the object, hence the immediate return.
      phase_ = 1;
      Send();
      return;
    }
    ProtocolLog("P-code-C;;;%s;;;%d", kCreateTag, status());
    Fail(status());
    delete this;
    return;
  }
  if (status() != kCodeOk) {
    // The discussion exists on the server, but without its members it is not stored.
    ProtocolLog("P-code-C;;;%s;;;%d", kCreateInviteTag, status());
    Fail(status());
    delete this;
    return;
  }
  CDiscussionRecord record;
  record.id = discussion_id_;
  record.name = name_;
  record.admin_id = user_id();
  // Ids are joined by line breaks with the creator first: user me inviting a and b gives three
  // lines, matching the count of 1 + 2 passed to the store.
  record.member_ids = user_id();
  for (const std::string& user : invitees_) record.member_ids += "\n" + user;
  record.category = 2;
  record.invite_status = 0;
  client()->Store().SaveDiscussion(discussion_id_, record,
                                   1 + static_cast<int32_t>(invitees_.size()), false);
  if (listener_ != nullptr && ClaimReport()) listener_->OnSuccess(discussion_id_);
  delete this;
}

// ---------------------------------------------------------------------------------------------
// One-request changes

void CDiscussionAckCommand::Report(int32_t code) {
  if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(code, std::string(), 0);
}

void CDiscussionAckCommand::Complete() {
  // Any other status, 21502 included, leaves the store unchanged and is logged; the listener gets
  // the code either way.
  if (status() == kCodeOk) {
    Apply(client()->Store());
  } else {
    ProtocolLog("P-code-C;;;%s;;;%d", tag_, status());
  }
  Report(status());
  delete this;
}

void CInviteMemberDiscussionCommand::Send() {
  // Capturing by reference works because SendTo runs the lambda before it sends, while the object
  // still exists.
  SendTo<ChannelInvitationI>("invtDiz", [&](ChannelInvitationI& request) {
    for (const std::string& user : invitees_) request.add_users(user);
  });
}
void CInviteMemberDiscussionCommand::Apply(CMessageStore& store) {
  store.AddDiscussionMembers(discussion_id(), invitees_);
}

void CQuitDiscussionCommand::Send() {
  SendTo<ChannelInfosI>("quitDiz", [](ChannelInfosI& request) { request.set_page(0); });
}
void CQuitDiscussionCommand::Apply(CMessageStore& store) {
  // 2 is the category under which creation stores its record.
  store.RemoveGroup(discussion_id(), 2);
}

void CRemoveMemberDiscussionCommand::Send() {
  SendTo<AddUnpushPeriodI>("evctDiz",
                           [&](AddUnpushPeriodI& request) { request.set_starttime(member_); });
}
void CRemoveMemberDiscussionCommand::Apply(CMessageStore& store) {
  store.RemoveDiscussionMember(discussion_id(), member_);
}

void CRenameDiscussionCommand::Send() {
  SendTo<AddUnpushPeriodI>("rename",
                           [&](AddUnpushPeriodI& request) { request.set_starttime(name_); });
}
void CRenameDiscussionCommand::Apply(CMessageStore& store) {
  store.RenameDiscussion(discussion_id(), name_);
}

void CInviteStatusDiscussionCommand::Send() {
  // The status travels in the page field; Apply later stores the same value, not one read from the
  // answer.
  SendTo<ChannelInfosI>("pdOpen",
                        [&](ChannelInfosI& request) { request.set_page(invite_status_); });
}
void CInviteStatusDiscussionCommand::Apply(CMessageStore& store) {
  store.SetDiscussionInviteStatus(discussion_id(), invite_status_);
}

// ---------------------------------------------------------------------------------------------
// Information

void CDiscussionInfoCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<ChannelInfosI> request = NewRequest<ChannelInfosI>(kDiscussionInfoTag, &code);
  if (!request) {
    if (listener_ != nullptr && ClaimReport()) listener_->OnError(code);
    delete this;
    return;
  }
  request->set_page(0);
  const std::string target = discussion_id_;
  SendRequest(Frame::kQuery, "dizInf", target, 1, *request);
}

void CDiscussionInfoCommand::Decode() {
  ChannelInfoO answer;
  if (!DecodePayload(kDiscussionInfoTag, &answer)) return;
  record_.id = answer.channelid();
  record_.name = answer.channelname();
  record_.admin_id = answer.adminuserid();
  record_.category = answer.type();
  record_.invite_status = answer.openstatus();
  record_.member_ids.clear();
  // Rebuilds the list in the form that creation stores, with a break only between ids, so a single
  // member has none.
  for (int i = 0; i < answer.firsttenuserids_size(); ++i) {
    if (i > 0) record_.member_ids += "\n";
    record_.member_ids += answer.firsttenuserids(i);
  }
  decoded_ = true;
  client()->Store().SaveDiscussion(record_.id, record_, answer.firsttenuserids_size(), true);
}

void CDiscussionInfoCommand::Complete() {
  if (listener_ != nullptr && ClaimReport()) {
    // Tested before decoded_, which is also false after a failure status; the other order would
    // hide the server's code behind the codec error.
    if (status() != kCodeOk) {
      ProtocolLog("P-code-C;;;%s;;;%d", kDiscussionInfoTag, status());
      listener_->OnError(status());
    } else if (!decoded_) {
      // An answer that does not read still gets its one report.
      listener_->OnError(kCodeMessageCodecFailed);
    } else {
      // Points into this object, so the record is valid only during the call; the deletion follows
      // at once.
      listener_->OnSuccess(&record_, 1);
    }
  }
  delete this;
}

}  // namespace KeshCloud
