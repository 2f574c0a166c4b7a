/*
 * Sends follow, unfollow and search requests for public-service accounts and acts on the answers.
 * A follow command fixes its topic when constructed; Send refuses an empty one, and Decode changes
 * the store's followed list. A search turns its two type numbers into a mask, and its Decode
 * passes the hits to the listener. Report covers the search outcomes that gave no hit list, using
 * decoded_ to tell them apart.
 */
#include "messaging/engine/commands/public_service_command.h"

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {
namespace {

constexpr char kSubscribeTag[] = "subscribe";

CPublicServiceInfo RecordOf(const MpInfo& info) {
  CPublicServiceInfo record;
  record.id = info.mpid();
  record.name = info.name();
  record.category = info.type() == kCategorySevenType ? 7 : 8;
  record.portrait_url = info.portraiturl();
  record.extra = info.extra();
  return record;
}

}  // namespace

CSubscribeCommand::CSubscribeCommand(std::string account_id, int32_t category, bool follow,
                                     PublishAckListener* listener)
    : CRequestCommand(kSubscribeTag, kSubscribeTag),
      account_id_(std::move(account_id)),
      category_(category),
      follow_(follow),
      listener_(listener) {
  // Other categories match neither line and leave topic_ empty, which Send treats as an invalid
  // argument.
  if (category == 7) topic_ = follow ? "mcFollow" : "mcUnFollow";
  if (category == 8) topic_ = follow ? "mpFollow" : "mpUnFollow";
}

void CSubscribeCommand::Send() {
  if (topic_.empty()) {
    ProtocolLog("P-code-C;;;%s;;;%d", kSubscribeTag, kCodeInvalidArgument);
    FailAndEnd(kCodeInvalidArgument);
    return;
  }
  // The account id travels in the starttime field.
  SendBuilt<AddUnpushPeriodI>(Frame::kQuery, topic_, std::string(),
                              [&](AddUnpushPeriodI& m) { m.set_starttime(account_id_); });
}

void CSubscribeCommand::Decode() {
  ProtocolLogDetail("P-reason-C;;;subscribe;;;targetId:%s, categoryId:%d", account_id_.c_str(),
                    category_);
  CMessageStore& store = client()->Store();
  if (!follow_) {
    // Only after the server's success: the conversation, its messages and the account go.
    if (!store.RemovePublicService(account_id_, category_)) {
      ProtocolLog("P-code-C;;;%s;;;%d", kSubscribeTag, kCodeStoreOpenFailed);
    }
    return;
  }
  MPFollowO answer;
  if (!ReadAnswer(&answer) || !answer.has_info()) return;
  const MpInfo& info = answer.info();
  // Stored under the category the member followed, whatever type the answer names.
  if (!store.SavePublicService(info.mpid(), category_, info.time(), info.portraiturl(),
                               info.name(), info.extra())) {
    ProtocolLog("P-code-C;;;%s;;;%d", kSubscribeTag, kCodeStoreOpenFailed);
  }
}

// The mask for all accounts is the union of the two category masks: 9 | 6 = 15 for search type 0,
// and 33 | 18 = 51 for any other. Business type 1 with search type 5 gives 33.
int32_t CSearchAccountCommand::SearchMask(int32_t business_type, int32_t search_type) {
  const bool other_search = search_type != 0;
  if (business_type == 0) return other_search ? 51 : 15;
  if (business_type == 1) return other_search ? 33 : 9;
  return other_search ? 18 : 6;
}

void CSearchAccountCommand::Send() {
  SendBuilt<DownUserExtendO>(Frame::kQuery, "schMp", std::string(), [&](DownUserExtendO& m) {
    m.set_nothing(SearchMask(business_type_, search_type_));
    m.set_info(key_);
  });
}

void CSearchAccountCommand::Decode() {
  PullMpO answer;
  if (!ReadAnswer(&answer)) return;
  // Set before the listener check, so that Report does not take an answer that was read for a
  // codec failure.
  decoded_ = true;
  if (listener_ == nullptr || !ClaimReport()) return;
  // These records live only until Decode returns, so the listener must copy what it keeps. No hits
  // arrive as nullptr with count 0.
  std::vector<CPublicServiceInfo> records;
  records.reserve(static_cast<size_t>(answer.info_size()));
  for (const MpInfo& info : answer.info()) records.push_back(RecordOf(info));
  listener_->OnSuccess(records.empty() ? nullptr : records.data(),
                       static_cast<int>(records.size()));
}

void CSearchAccountCommand::Report(int32_t status) {
  if (listener_ == nullptr) return;
  // A successful answer that does not read still gets its one call.
  if (IsAnswerStatus(status) && !decoded_) {
    listener_->OnError(kCodeMessageCodecFailed);
  } else if (!IsAnswerStatus(status)) {
    listener_->OnError(status);
  }
}

}  // namespace KeshCloud
