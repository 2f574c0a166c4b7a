/*
 * Asks the server for an upload token or a download URL and passes the status and the text to a
 * TokenListener. Send fills a reused message type, Decode keeps the answer's text in a member, and
 * Complete reports it and deletes the command. If the request cannot be built, Send reports the
 * code with empty text and deletes the command itself.
 */
#include "messaging/engine/commands/media_token_command.h"

#include "messaging/engine/commands/CSMsg.pb.h"

namespace KeshCloud {
namespace {

constexpr char kTokenTag[] = "file_token";
constexpr char kUrlTag[] = "file_url";

}  // namespace

void CGetUploadTokenCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<DownUserExtendO> request = NewRequest<DownUserExtendO>(kTokenTag, &code);
  if (!request) {
    if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(code, std::string());
    delete this;
    return;
  }
  // The file type travels in the `nothing` field.
  request->set_nothing(file_type_);
  SendRequest(Frame::kQuery, "qnTkn", std::string(), 1, *request);
}

void CGetUploadTokenCommand::Decode() {
  // With no body or an unreadable one, token_ stays empty and Complete reports it beside the
  // status.
  if (payload_length() == 0) return;
  QNupTokenO answer;
  if (DecodePayload(kTokenTag, &answer)) token_ = answer.token();
}

void CGetUploadTokenCommand::Complete() {
  if (status() != 0) ProtocolLog("P-code-C;;;file_token;;;%d", status());
  if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(status(), token_);
  delete this;
}

void CGetDownloadUrlCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<UpStreamMessage> request = NewRequest<UpStreamMessage>(kUrlTag, &code);
  if (!request) {
    if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(code, std::string());
    delete this;
    return;
  }
  request->set_sessionid(file_type_);
  request->set_classname(file_key_);
  request->set_content(file_name_);
  SendRequest(Frame::kQuery, "qnUrl", std::string(), 1, *request);
}

void CGetDownloadUrlCommand::Decode() {
  if (payload_length() == 0) return;
  AddUnpushPeriodI answer;
  // The URL arrives in the `starttime` text field.
  if (DecodePayload(kUrlTag, &answer)) url_ = answer.starttime();
}

void CGetDownloadUrlCommand::Complete() {
  if (status() != 0) ProtocolLog("P-code-C;;;file_url;;;%d", status());
  if (listener_ != nullptr && ClaimReport()) listener_->OnComplete(status(), url_);
  delete this;
}

}  // namespace KeshCloud
