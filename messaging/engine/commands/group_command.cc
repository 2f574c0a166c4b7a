/*
 * Sends a client's group list sync, group join, group quit and chat-room member query, and hands
 * each outcome to the caller's listener. Each command runs itself: Send builds a request and puts
 * it on the wire, or reports a code and deletes the object; Complete reports and deletes it once
 * the answer is in. The list sync goes through Send and Complete twice when the server's digest
 * differs, with phase_ telling the two rounds apart. The group commands change the store from
 * Complete, after the server accepted. ClaimReport guards the listener, so a result reported from
 * Decode is not reported again.
 */
#include "messaging/engine/commands/group_command.h"

#include <algorithm>
#include <cstring>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/md5.h"

namespace KeshCloud {
namespace {

constexpr char kSyncTag[] = "sync_group";
constexpr char kCheckTag[] = "sync_group_check";
constexpr char kListTag[] = "sync_group_sync";
constexpr char kJoinGroupTag[] = "join_group";
constexpr char kQuitGroupTag[] = "quit_group";
constexpr char kRoomInfoTag[] = "qry_chrminfo";
constexpr int32_t kCategoryGroup = 3;

// The array size bounds the scan, so an id that fills the whole field without a terminating zero
// is still read in full and not beyond it.
std::string IdOf(const CIdNameEntry& entry) {
  return std::string(entry.id, strnlen(entry.id, sizeof(entry.id)));
}
std::string NameOf(const CIdNameEntry& entry) {
  return std::string(entry.name, strnlen(entry.name, sizeof(entry.name)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Group list

CSyncGroupCommand::CSyncGroupCommand(const CIdNameEntry* groups, int count,
                                     PublishAckListener* listener)
    : listener_(listener) {
  // A null pointer or a count of zero or less leaves the list empty. The sync still runs then,
  // with the digest of no bytes.
  if (groups != nullptr && count > 0) groups_.assign(groups, groups + count);
  // Sorting makes the digest independent of the caller's order: {"b", "a"} and {"a", "b"} both
  // hash "ab".
  std::sort(groups_.begin(), groups_.end(), [](const CIdNameEntry& a, const CIdNameEntry& b) {
    return IdOf(a) < IdOf(b);
  });
}

std::string CSyncGroupCommand::Digest() const {
  std::string ids;
  for (const CIdNameEntry& group : groups_) ids += IdOf(group);
  return CMD5(ids.data(), ids.size()).HexDigest();
}

void CSyncGroupCommand::Report(int32_t code) {
  if (ClaimReport()) Ack(listener_, code);
}

void CSyncGroupCommand::Send() {
  int32_t code = 0;
  // Phase 0 sends the digest alone, phase 1 the whole list. A fresh command starts in phase 0.
  if (phase_ == 0) {
    std::unique_ptr<UserInfo> request = NewRequest<UserInfo>(kSyncTag, &code);
    if (!request) {
      // The code was filled in by NewRequest. The report comes before the delete because it reads
      // listener_, and nothing of the object may be used after it.
      Report(code);
      delete this;
      return;
    }
    request->set_userid(user_id());
    // The digest travels in the user name field of a reused message.
    request->set_username(Digest());
    SendRequest(Frame::kQuery, "uGcmpr", std::string(), 1, *request);
    return;
  }
  std::unique_ptr<GroupI> request = NewRequest<GroupI>(kSyncTag, &code);
  if (!request) {
    Report(code);
    delete this;
    return;
  }
  // Entries go out in the sorted order. With no groups the request is sent without entries.
  for (const CIdNameEntry& group : groups_) {
    UserInfo* info = request->add_groupinfo();
    info->set_userid(IdOf(group));
    info->set_username(NameOf(group));
  }
  SendRequest(Frame::kQuery, "pGrps", std::string(), 1, *request);
}

void CSyncGroupCommand::Decode() {
  // Only the digest answer has a body that is read. An empty one leaves unchanged_ false, so an
  // accepted check without a body leads to the full list.
  if (phase_ != 0 || payload_length() == 0) return;
  DownUserExtendO answer;
  if (!DecodePayload(kSyncTag, &answer)) return;
  unchanged_ = answer.nothing() == 0;
}

void CSyncGroupCommand::Complete() {
  if (phase_ == 0) {
    if (status() != kCodeOk) {
      // A refused check ends the sync here: the list is not sent, the store stays as it was, and
      // the listener gets the status.
      ProtocolLog("P-code-C;;;%s;;;%d", kCheckTag, status());
    } else if (!unchanged_) {
      // The phase must change before Send, which picks the request by it. Send may delete the
      // object when it cannot build the list request, so nothing here may touch a member after the
      // call. The command is not deleted on this path because it still waits for the second
      // answer.
      phase_ = 1;
      Send();
      return;
    }
    Report(status());
    delete this;
    return;
  }
  // Kept apart from status(), because a failed store write turns an accepted answer into a failure
  // for the listener.
  int32_t code = status();
  if (code != kCodeOk) {
    ProtocolLog("P-code-C;;;%s;;;%d", kListTag, code);
  } else if (!client()->Store().ReplaceGroups(groups_.data(),
                                              static_cast<int32_t>(groups_.size()))) {
    // The list was not stored: the sync did not happen, whatever the server answered.
    code = kCodeStoreOpenFailed;
    ProtocolLog("P-code-C;;;%s;;;%d", kListTag, code);
  }
  Report(code);
  delete this;
}

// ---------------------------------------------------------------------------------------------
// One group

void CJoinGroupCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<GroupI> request = NewRequest<GroupI>(kJoinGroupTag, &code);
  if (!request) {
    if (ClaimReport()) Ack(listener_, code);
    delete this;
    return;
  }
  UserInfo* info = request->add_groupinfo();
  // Setting the fields, even to empty text, marks them as present in the message. The group's id
  // goes out as the frame's target instead.
  info->set_userid(std::string());
  info->set_username(std::string());
  const std::string target = IdOf(group_);
  SendRequest(Frame::kQuery, "joinGrp", target, 1, *request);
}

void CJoinGroupCommand::Complete() {
  if (status() == kCodeOk) {
    // The entry stored is the one the caller passed in, since Decode reads nothing from the
    // answer.
    client()->Store().SaveGroup(group_);
  } else {
    ProtocolLog("P-code-C;;;%s;;;%d", kJoinGroupTag, status());
  }
  if (ClaimReport()) Ack(listener_, status());
  delete this;
}

void CQuitGroupCommand::Send() {
  // The quit request has no body and so makes no NewRequest call that could fail first. The check
  // is made by hand, and it ends the same way: one report, then the delete.
  if (client() == nullptr || client()->PbEnv() == nullptr) {
    // Without an environment nothing could read the answer either.
    ProtocolLog("P-code-C;;;%s;;;%d", kQuitGroupTag, kCodeClientUninitialized);
    if (ClaimReport()) Ack(listener_, kCodeClientUninitialized);
    delete this;
    return;
  }
  const std::string target = group_id_;
  SendEmpty(Frame::kQuery, "exitGrp", target, 1);
}

void CQuitGroupCommand::Complete() {
  if (status() == kCodeOk) {
    // Reached only on an accepted quit; a refused one leaves the stored group in place.
    client()->Store().RemoveGroup(group_id_, kCategoryGroup);
  } else {
    ProtocolLog("P-code-C;;;%s;;;%d", kQuitGroupTag, status());
  }
  if (ClaimReport()) Ack(listener_, status());
  delete this;
}

// ---------------------------------------------------------------------------------------------
// Chat-room information

void CQueryChatroomInfoCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<ChannelInfosI> request = NewRequest<ChannelInfosI>(kRoomInfoTag, &code);
  if (!request) {
    if (listener_ != nullptr && ClaimReport()) listener_->OnError(code);
    delete this;
    return;
  }
  // The message is reused: a count of 20 with order 2 goes out as page 20, number 2.
  request->set_page(count_);
  request->set_number(order_);
  const std::string target = room_id_;
  SendRequest(Frame::kQuery, "queryChrmI", target, 1, *request);
}

void CQueryChatroomInfoCommand::Decode() {
  ChatroomInfoO answer;
  // An answer that cannot be read leaves the report unclaimed, and Complete then makes the
  // listener's call.
  if (!DecodePayload(kRoomInfoTag, &answer)) return;
  ProtocolLogDetail("P-reason-C;;;member count;;;%d", answer.usertotalnums());
  std::vector<CChatroomMemberRecord> members;
  for (const QNupTokenO& info : answer.userinfos()) {
    members.push_back(CChatroomMemberRecord{info.token(), info.deadline()});
  }
  if (listener_ != nullptr && ClaimReport()) {
    // The total is the server's own figure and may be larger than the number of records passed.
    // The records live in a local vector, so the listener must copy what it wants to keep before
    // it returns. An empty list is passed as null with count 0.
    listener_->OnSuccess(answer.usertotalnums(), members.empty() ? nullptr : members.data(),
                         static_cast<int>(members.size()));
  }
}

void CQueryChatroomInfoCommand::Complete() {
  if (status() != kCodeOk) ProtocolLog("P-code-C;;;%s;;;%d", kRoomInfoTag, status());
  if (listener_ != nullptr && ClaimReport()) {
    // Reported already when the answer read; one that did not read still gets its one call.
    listener_->OnError(IsAnswerStatus(status()) ? kCodeMessageCodecFailed : status());
  }
  delete this;
}

}  // namespace KeshCloud
