/*
 * Runs one profile query from request to listener call and ends its own life: Send deletes the
 * command when no request can be built, otherwise Complete does, so it must be heap-allocated and
 * left alone afterwards. Decode fills the fields that Complete reports.
 */
#include "messaging/engine/commands/user_info_command.h"

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {
namespace {

constexpr char kUserInfoTag[] = "user_info";

}  // namespace

void CUserInfoCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<ChannelInfosI> request = NewRequest<ChannelInfosI>(kUserInfoTag, &code);
  if (!request) {
    if (listener_ != nullptr && ClaimReport()) listener_->OnError(code);
    delete this;
    return;
  }
  request->set_page(1);
  const std::string target = requested_id_;
  SendRequest(Frame::kQuery, "userInf", target, 1, *request);
}

void CUserInfoCommand::Decode() {
  UserInfo answer;
  // Leaving here on a failed decode keeps an empty record from being saved.
  if (!DecodePayload(kUserInfoTag, &answer)) return;
  user_id_ = answer.userid();
  name_ = answer.username();
  portrait_ = answer.userportrait();
  CUserInfoRecord record;
  // The row is keyed by the id in the answer, not by requested_id_.
  record.user_id = user_id_;
  record.category = category_;
  record.name = name_;
  record.portrait_url = portrait_;
  client()->Store().SaveUserInfo(user_id_, category_, record);
}

void CUserInfoCommand::Complete() {
  if (listener_ != nullptr && ClaimReport()) {
    if (status() != 0) {
      listener_->OnError(status());
    } else {
      listener_->OnSuccess(user_id_, name_, portrait_);
    }
  }
  delete this;
}

}  // namespace KeshCloud
