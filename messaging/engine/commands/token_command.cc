/*
 * Sends queries that carry one value and keeps the text of each answer that is read. The bodies
 * reuse message types whose field names don't match the value: tokens, request texts and received
 * texts travel in starttime, the status number in page. Decode only stores the text in the
 * command; the Report methods pass it to the listener, so decoding has to come first.
 */
#include "messaging/engine/commands/token_command.h"

#include "messaging/engine/commands/CSMsg.pb.h"

namespace KeshCloud {

void CTokenAnswerCommand::Decode() {
  if (!reads_answer_) return;
  AddUnpushPeriodI answer;
  if (ReadAnswer(&answer)) answer_ = answer.starttime();
}

void CAuthTokenCommand::Send() {
  // A missing environment has a line of its own.
  if (client() == nullptr || client()->PbEnv() == nullptr) {
    ProtocolLog("P-code-C;;;auto_token;;;%d", kCodeClientUninitialized);
    FailAndEnd(kCodeClientUninitialized);
    return;
  }
  SendBuilt<AddUnpushPeriodI>(Frame::kQuery, "ssoToken", std::string(),
                              [&](AddUnpushPeriodI& m) { m.set_starttime(request_); });
}

void CVoIPTokenCommand::Send() {
  SendBuilt<AddUnpushPeriodI>(Frame::kQuery, "upVoipT", std::string(),
                              [&](AddUnpushPeriodI& m) { m.set_starttime(token_); });
}

void CGetVoIPKeyCommand::Send() {
  SendBuilt<UpStreamMessage>(Frame::kQuery, "qryVoipK", std::string(), [&](UpStreamMessage& m) {
    m.set_sessionid(media_type_);
    m.set_classname(channel_id_);
    m.set_content(channel_extra_);
  });
}

void CSetUserStatusCommand::Send() {
  SendBuilt<ChannelInfosI>(Frame::kQuery, "setUserStatus", std::string(),
                           [&](ChannelInfosI& m) { m.set_page(status_value_); });
}

void CGetUserStatusCommand::Send() {
  // The user asked about travels as the frame's target, not in the body.
  SendBuilt<ChannelInfosI>(Frame::kQuery, "getUserStatus", user_,
                           [](ChannelInfosI& m) { m.set_page(0); });
}

void CGetUserStatusCommand::Decode() {
  AddUnpushPeriodI answer;
  if (ReadAnswer(&answer)) status_text_ = answer.starttime();
}

// The listener's success call also takes a number, which the quiet-hours query fills with minutes.
// A status has no such number, so 0 is passed.
void CGetUserStatusCommand::Report(int32_t status) {
  if (listener_ == nullptr) return;
  if (status == kCodeOk) {
    listener_->OnSuccess(status_text_, 0);
  } else {
    listener_->OnError(status);
  }
}

}  // namespace KeshCloud
