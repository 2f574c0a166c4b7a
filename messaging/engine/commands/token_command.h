// Small exchanges of one value with the server that touch no store: the vendor token for a
// request text ("ssoToken"), the upload of the device's VoIP push token ("upVoipT"), the key of a
// VoIP media channel ("qryVoipK"), and the online status of another user ("getUserStatus") or of
// the signed-in one ("setUserStatus"). The texts received go to the listener only, never to a log.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/engine/commands/request_command.h"

namespace KeshCloud {

// The commands answered through TokenListener::OnComplete(status, text): the text is the one the
// answer carried (empty for the commands that read no answer, and on failure).
class CTokenAnswerCommand : public CRequestCommand {
 public:
  void Decode() override;

 protected:
  CTokenAnswerCommand(const char* tag, bool reads_answer, TokenListener* listener)
      : CRequestCommand(tag, tag), reads_answer_(reads_answer), listener_(listener) {}
  void Fail(int32_t code) override { Report(code); }
  void Report(int32_t status) override {
    if (listener_ != nullptr) listener_->OnComplete(status, answer_);
  }

 private:
  bool reads_answer_;
  std::string answer_;
  TokenListener* listener_;
};

class CAuthTokenCommand : public CTokenAnswerCommand {
 public:
  CAuthTokenCommand(std::string request, TokenListener* listener)
      : CTokenAnswerCommand("auth_token", true, listener), request_(std::move(request)) {}
  void Send() override;

 private:
  std::string request_;
};

class CVoIPTokenCommand : public CTokenAnswerCommand {
 public:
  CVoIPTokenCommand(std::string token, TokenListener* listener)
      : CTokenAnswerCommand("voip_token", false, listener), token_(std::move(token)) {}
  void Send() override;

 private:
  std::string token_;
};

class CGetVoIPKeyCommand : public CTokenAnswerCommand {
 public:
  CGetVoIPKeyCommand(int32_t media_type, std::string channel_id, std::string channel_extra,
                     TokenListener* listener)
      : CTokenAnswerCommand("get_voipK", true, listener),
        media_type_(media_type),
        channel_id_(std::move(channel_id)),
        channel_extra_(std::move(channel_extra)) {}
  void Send() override;

 private:
  int32_t media_type_;
  std::string channel_id_;
  std::string channel_extra_;
};

class CSetUserStatusCommand : public CTokenAnswerCommand {
 public:
  CSetUserStatusCommand(int32_t status, TokenListener* listener)
      : CTokenAnswerCommand("set_status", false, listener), status_value_(status) {}
  void Send() override;

 private:
  int32_t status_value_;
};

// The status text of another user: OnSuccess(text, 0), or OnError(status).
class CGetUserStatusCommand : public CRequestCommand {
 public:
  CGetUserStatusCommand(std::string user_id, PushSettingListener* listener)
      : CRequestCommand("status", listener != nullptr ? "status" : nullptr),
        user_(std::move(user_id)),
        listener_(listener) {}
  void Send() override;
  void Decode() override;

 protected:
  void Fail(int32_t code) override {
    if (listener_ != nullptr) listener_->OnError(code);
  }
  void Report(int32_t status) override;

 private:
  std::string user_;
  std::string status_text_;
  PushSettingListener* listener_;
};

}  // namespace KeshCloud
