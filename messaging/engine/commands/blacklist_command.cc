/*
 * Sends one query per command about the black list, quiet hours or a conversation's notification
 * block, and turns the answer into a listener call. Send builds the request, Decode keeps what the
 * answer holds where there is something to read, and Complete translates the status, reports and
 * deletes the command. Commands must therefore be created with new and not be touched after
 * Complete. ClaimReport is asked before each report made in Complete.
 */
#include "messaging/engine/commands/blacklist_command.h"

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {
namespace {

constexpr char kBlockTag[] = "qry_blockpush";
constexpr char kStatusTag[] = "blacklist_status";
constexpr char kBlacklistInfoTag[] = "blacklist_info";
constexpr char kAddPushTag[] = "add_push";
constexpr char kRemovePushTag[] = "rm_push";
constexpr char kQueryPushTag[] = "qry_push";
// Numbers given to the listener beside kCodeOk, with 0 as the other outcome. They mean nothing
// beside an error code.
constexpr int64_t kBlocked = 100;
constexpr int64_t kInBlacklist = 101;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conversation notification block

CBlockPushCommand::CBlockPushCommand(std::string target_id, int32_t category, bool block, bool set,
                                     BizAckListener* listener)
    : target_id_(std::move(target_id)), category_(category), listener_(listener) {
  const bool private_kind = category == 1 || (category >= 5 && category <= 8);
  const bool group_kind = category >= 2 && category <= 4;
  // Leaves mode_ at -1 and the topic empty, which Send recognises and refuses.
  if (!private_kind && !group_kind) return;
  // Indexed by mode_, so the order of the entries is bound to the arithmetic below and to the mode
  // tests in Complete.
  static const char* const kTopics[] = {"blkPPush",   "unblkPPush", "blkDPush",
                                        "unblkDPush", "qryPPush",   "qryDPush"};
  if (set) {
    // Blocking category 1 gives 0, "blkPPush"; unblocking category 3 gives 2 + 1 = 3,
    // "unblkDPush".
    mode_ = (group_kind ? 2 : 0) + (block ? 0 : 1);
  } else {
    // A query ignores `block`: mode 4 asks for categories 1 and 5 to 8, mode 5 for 2 to 4.
    mode_ = group_kind ? 5 : 4;
  }
  topic_ = kTopics[mode_];
}

void CBlockPushCommand::Send() {
  int32_t code = kCodeInvalidArgument;
  std::unique_ptr<AddUnpushPeriodI> request;
  if (mode_ < 0) {
    ProtocolLog("P-code-C;;;%s;;;%d", kBlockTag, code);
  } else {
    request = NewRequest<AddUnpushPeriodI>(kBlockTag, &code);
  }
  if (!request) {
    // The refused category and the request that could not be built both end here, with one report
    // and the command deleted.
    if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(code, 0);
    delete this;
    return;
  }
  // The request type is shared with the quiet hours; in this command its start time field carries
  // the conversation id.
  request->set_starttime(target_id_);
  // Complete deletes the command and topic_ with it, so the local copy keeps the argument valid
  // even if the command ends before SendRequest returns.
  const std::string topic = topic_;
  SendRequest(Frame::kQuery, topic, std::string(), 1, *request);
}

void CBlockPushCommand::Complete() {
  int32_t code = status();
  int64_t result = 0;
  const bool blocking = mode_ == 0 || mode_ == 2;
  const bool unblocking = mode_ == 1 || mode_ == 3;
  // A query is answered with status 1 for a blocked conversation.
  if (code == kCodeOk && blocking) {
    result = kBlocked;
    client()->Store().SetConversationBlockStatus(target_id_, category_, 100);
  } else if (code == kCodeOk) {
    client()->Store().SetConversationBlockStatus(target_id_, category_, 0);
  } else if (code == 1 && !blocking && !unblocking) {
    code = kCodeOk;
    result = kBlocked;
    client()->Store().SetConversationBlockStatus(target_id_, category_, 100);
  }
  // Logged after the translation, so a query that found a block is not written down as a failure.
  if (code != kCodeOk) ProtocolLog("P-code-C;;;%s;;;%d,m_cate:%d", kBlockTag, code, mode_);
  // The store is already updated, so a listener that reads the block status from it sees the new
  // value.
  if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(code, result);
  delete this;
}

// ---------------------------------------------------------------------------------------------
// Black list

void CAddBlacklistCommand::Send() {
  // Tag and topic are members, which lets CRemoveBlacklistCommand reuse Send and Complete with
  // "rmBlack".
  SendBuilt<AddUnpushPeriodI>(
      Frame::kQuery, tag_, topic_, std::string(),
      [&](AddUnpushPeriodI& r) { r.set_starttime(user_); },
      [&](int32_t code) { Ack(listener_, code); });
}

void CAddBlacklistCommand::Complete() {
  if (status() != kCodeOk) ProtocolLog("P-code-C;;;%s;;;%d", tag_, status());
  if (ClaimReport()) Ack(listener_, status());
  delete this;
}

void CBlacklistStatusCommand::Send() {
  SendBuilt<AddUnpushPeriodI>(
      Frame::kQuery, kStatusTag, "blackStat", std::string(),
      [&](AddUnpushPeriodI& r) { r.set_starttime(user_); },
      [&](int32_t code) {
        if (listener_ != nullptr) listener_->OnComplete(code, kInBlacklist);
      });
}

void CBlacklistStatusCommand::Complete() {
  int32_t code = status();
  // Status kCodeOk is reported as (kCodeOk, 0) and status 1 as (kCodeOk, 101). Another status, say
  // 5, goes out as (5, 101), so the code must be looked at before the number.
  int64_t result = kInBlacklist;
  if (code == kCodeOk) {
    result = 0;
  } else if (code == 1) {
    code = kCodeOk;
  } else {
    ProtocolLog("P-code-C;;;%s;;;%d", kStatusTag, code);
  }
  if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(code, result);
  delete this;
}

void CBlacklistInfoCommand::Send() {
  SendBuilt<ChannelInfosI>(
      Frame::kQuery, kBlacklistInfoTag, "getBlack", std::string(),
      [](ChannelInfosI& r) { r.set_page(0); },
      [&](int32_t code) {
        if (listener_ != nullptr) listener_->OnError(code);
      });
}

void CBlacklistInfoCommand::Decode() {
  ChannelInvitationI answer;
  if (!DecodePayload(kBlacklistInfoTag, &answer)) return;
  // Set before the users are read, so an empty list still counts as read and is reported as
  // success with an empty text.
  decoded_ = true;
  for (const std::string& user : answer.users()) {
    if (user.empty()) continue;
    // The separator goes before each id but the first, and empty ids are skipped: "a", "", "b"
    // become "a\nb" with no blank line.
    if (!user_ids_.empty()) user_ids_ += "\n";
    user_ids_ += user;
  }
}

void CBlacklistInfoCommand::Complete() {
  if (status() != kCodeOk) ProtocolLog("P-code-C;;;%s;;;%d", kBlacklistInfoTag, status());
  if (listener_ != nullptr && ClaimReport()) {
    // The status is tested first, so the server's own error wins over the codec error.
    if (status() != kCodeOk) {
      listener_->OnError(status());
    } else if (!decoded_) {
      // An answer that does not read still gets its one report.
      listener_->OnError(kCodeMessageCodecFailed);
    } else {
      listener_->OnSuccess(user_ids_);
    }
  }
  delete this;
}

// ---------------------------------------------------------------------------------------------
// Quiet hours

void CAddPushSettingCommand::Send() {
  SendBuilt<AddUnpushPeriodI>(
      Frame::kQuery, kAddPushTag, "addUnpush", std::string(),
      [&](AddUnpushPeriodI& r) {
        r.set_starttime(start_time_);
        r.set_period(period_);
      },
      [&](int32_t code) { Ack(listener_, code); });
}

void CAddPushSettingCommand::Complete() {
  if (status() != kCodeOk) ProtocolLog("P-code-C;;;%s;;;%d", kAddPushTag, status());
  if (ClaimReport()) Ack(listener_, status());
  delete this;
}

void CRemovePushSettingCommand::Send() {
  SendBuilt<DownUserExtendO>(
      Frame::kQuery, kRemovePushTag, "delUnpush", std::string(),
      [](DownUserExtendO& r) { r.set_nothing(0); }, [&](int32_t code) { Ack(listener_, code); });
}

void CRemovePushSettingCommand::Complete() {
  if (status() != kCodeOk) ProtocolLog("P-code-C;;;%s;;;%d", kRemovePushTag, status());
  if (ClaimReport()) Ack(listener_, status());
  delete this;
}

void CQueryPushSettingCommand::Send() {
  SendBuilt<DownUserExtendO>(
      Frame::kQuery, kQueryPushTag, "qryUnpush", std::string(),
      [](DownUserExtendO& r) { r.set_nothing(0); },
      [&](int32_t code) {
        if (listener_ != nullptr) listener_->OnError(code);
      });
}

void CQueryPushSettingCommand::Decode() {
  QueryUnpushPeriodO answer;
  if (!DecodePayload(kQueryPushTag, &answer)) return;
  decoded_ = true;
  // Any other value leaves the start empty and the period 0, which Complete reports as a success
  // without quiet hours.
  if (answer.isunpush() == 1) {
    start_time_ = answer.starttime();
    period_ = answer.period();
  }
}

void CQueryPushSettingCommand::Complete() {
  if (status() != kCodeOk) ProtocolLog("P-code-C;;;%s;;;%d", kQueryPushTag, status());
  if (listener_ != nullptr && ClaimReport()) {
    if (status() != kCodeOk) {
      listener_->OnError(status());
    } else if (!decoded_) {
      listener_->OnError(kCodeMessageCodecFailed);
    } else {
      listener_->OnSuccess(start_time_, period_);
    }
  }
  delete this;
}

}  // namespace KeshCloud
