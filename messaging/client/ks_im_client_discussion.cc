// Discussions (conversation type 2) and the member's groups (type 3): each operation hands one
// per-call listener to the engine and returns; the engine's answers reach the blocks.
#include <algorithm>
#include <vector>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_records.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/infra/fw_log.h"
#include "platform/base/utf16.h"

namespace {

// Checks the arguments of discussion and group calls, packs ids and names into fixed-size engine
// records, and passes them to the engine with a new listener that owns the caller's blocks. A
// missing id, or an empty list where members are needed, is answered through the error block
// before a listener is created or the engine is called. Blocks may be empty, so they are tested
// before being called here. Record arrays are locals whose pointers are good only until the method
// returns.
constexpr size_t kDiscussionNameLimit = 40;  // characters
// Longer lists are cut, not refused or split: of 350 ids, the first 300 are sent and the call goes
// on without the other 50.
constexpr size_t kUserIdsPerCall = 300;

void debugLine(const char* method) {
  KSFwLog::log(KSLogLevelV, KSLogTypeDEB, KSIMClient::kSourceTag, "%s",
               {base::Json(std::string(method))});
}

// Zero-filled records, one per id in order, at most `limit`; each id cut to its field.
std::vector<KeshCloud::CIdNameEntry> idRecords(const std::vector<std::string>& ids,
                                               size_t limit) {
  // The count passed to the engine has to come from this vector's size, not from the caller's
  // list, which may be longer than the limit.
  std::vector<KeshCloud::CIdNameEntry> records(std::min(ids.size(), limit));
  for (size_t i = 0; i < records.size(); ++i) {
    records[i] = {};
    KeshCloud::CopyToField(records[i].id, sizeof records[i].id, ids[i]);
  }
  return records;
}

// A missing id or name leaves its field zero-filled, so the engine reads an empty string there.
KeshCloud::CIdNameEntry groupRecord(const std::optional<std::string>& id,
                                    const std::optional<std::string>& name) {
  KeshCloud::CIdNameEntry record{};
  if (id) KeshCloud::CopyToField(record.id, sizeof record.id, *id);
  if (name) KeshCloud::CopyToField(record.name, sizeof record.name, *name);
  return record;
}

}  // namespace

// Answers from the local store when it can and otherwise from the server. The blocks are moved
// into the listener first, so from then on both paths must answer through it.
void KSIMClient::getDiscussion(const std::string& discussionId, KSDiscussionSuccess success,
                               KSErrorBlock error) {
  debugLine("-[KSIMClient getDiscussion:success:error:]");
  if (discussionId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  auto* listener = new KSDiscussionInfoListener(std::move(success), std::move(error));
  KeshCloud::CDiscussionRecord stored{};
  // A stored record counts only if it has both an id and a name; an incomplete one is treated as
  // missing and the server is asked.
  if (engine_->load_discussion_info(discussionId, &stored) && !stored.id.empty() &&
      !stored.name.empty()) {
    // The stored copy answers now; the server's answer only refreshes the store.
    listener->OnSuccess(&stored, 1);
    // This listener has no blocks, so the caller, already answered from the store, is not called a
    // second time when the server replies.
    engine_->discussion_info(discussionId, new KSDiscussionInfoListener(nullptr, nullptr));
    return;
  }
  engine_->discussion_info(discussionId, listener);
}

void KSIMClient::setDiscussionName(const std::string& discussionId, const std::string& name,
                                   KSVoidBlock success, KSErrorBlock error) {
  debugLine("-[KSIMClient setDiscussionName:name:success:error:]");
  if (discussionId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  // Only the discussion id is checked: a name over the limit is shortened without an error, and an
  // empty one is passed on as it is.
  engine_->rename_discussion(discussionId, base::cut_utf16(name, kDiscussionNameLimit),
                             new KSOperationAckListener(std::move(success), std::move(error)));
}

void KSIMClient::createDiscussion(const std::string& name,
                                  const std::vector<std::string>& userIdList,
                                  KSDiscussionSuccess success, KSErrorBlock error) {
  // Unlike renaming, creating refuses an empty name, and it needs at least one member to invite.
  if (name.empty() || userIdList.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  auto* listener = new KSCreateDiscussionListener(*this, std::move(success), std::move(error));
  const auto records = idRecords(userIdList, kUserIdsPerCall);
  engine_->create_invite(base::cut_utf16(name, kDiscussionNameLimit), records.data(),
                         static_cast<int>(records.size()), listener);
}

void KSIMClient::addMemberToDiscussion(const std::string& discussionId,
                                       const std::vector<std::string>& userIdList,
                                       KSDiscussionSuccess success, KSErrorBlock error) {
  if (discussionId.empty() || userIdList.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  const auto records = idRecords(userIdList, kUserIdsPerCall);
  // The operation constant tells the shared listener which change was made; adding, removing and
  // quitting differ only in that value and in the engine call.
  engine_->add_member(
      discussionId, records.data(), static_cast<int>(records.size()),
      new KSOperateDiscussionListener(*this, discussionId, KSOperateDiscussionListener::kAddMembers,
                                      std::move(success), std::move(error)));
}

void KSIMClient::removeMemberFromDiscussion(const std::string& discussionId,
                                            const std::string& userId, KSDiscussionSuccess success,
                                            KSErrorBlock error) {
  if (discussionId.empty() || userId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  // Removes one member per call, so the id goes as a plain string and needs no record array.
  engine_->rm_member(discussionId, userId,
                     new KSOperateDiscussionListener(*this, discussionId,
                                                     KSOperateDiscussionListener::kRemoveMember,
                                                     std::move(success), std::move(error)));
}

void KSIMClient::quitDiscussion(const std::string& discussionId, KSDiscussionSuccess success,
                                KSErrorBlock error) {
  if (discussionId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  engine_->quit_discussion(
      discussionId,
      new KSOperateDiscussionListener(*this, discussionId, KSOperateDiscussionListener::kQuit,
                                      std::move(success), std::move(error)));
}

void KSIMClient::setDiscussionInviteStatus(const std::string& discussionId, bool isOpen,
                                           KSVoidBlock success, KSErrorBlock error) {
  debugLine("-[KSIMClient setDiscussionInviteStatus:isOpen:success:error:]");
  if (discussionId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  // The flag is turned into the discussion's own open and closed constants, and the listener also
  // gets the id of the discussion the answer belongs to.
  engine_->set_invite_status(
      discussionId, isOpen ? KSDiscussion::kInviteOpen : KSDiscussion::kInviteClosed,
      new KSSetInviteStatusListener(std::move(success), std::move(error), discussionId));
}

void KSIMClient::syncGroups(const std::vector<std::shared_ptr<KSGroup>>& groups,
                            KSVoidBlock success, KSErrorBlock error) {
  debugLine("-[KSIMClient syncGroups:success:error:]");
  // An empty list counts as done: success is reported at once and nothing is sent, so this call
  // does not tell the server that the member has no groups.
  if (groups.empty()) {
    if (success) success();
    return;
  }
  auto* listener = new KSGroupOperationListener(std::move(success), std::move(error));
  std::vector<KeshCloud::CIdNameEntry> records;
  records.reserve(groups.size());
  for (const auto& group : groups) {
    // A null group still takes up a zero-filled record, so the number of records equals the length
    // of the list. No 300-entry limit is applied here.
    records.push_back(group ? groupRecord(group->groupId, group->groupName)
                            : KeshCloud::CIdNameEntry{});
  }
  engine_->sync_group(records.data(), static_cast<int>(records.size()), listener);
}

void KSIMClient::joinGroup(const std::string& groupId, const std::optional<std::string>& groupName,
                           KSVoidBlock success, KSErrorBlock error) {
  if (groupId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  // A missing name is sent as an empty string; only the group id is required to join.
  engine_->join_group(groupRecord(groupId, groupName.value_or(std::string())),
                      new KSGroupOperationListener(std::move(success), std::move(error)));
}

void KSIMClient::quitGroup(const std::string& groupId, KSVoidBlock success, KSErrorBlock error) {
  if (groupId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  engine_->quit_group(groupId, new KSGroupOperationListener(std::move(success), std::move(error)));
}
