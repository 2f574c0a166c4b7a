/*
 * Carries a command from its request to its result. Transmit passes the command to the transport
 * as the callback; the body and text that arrive are kept until OnResult, which records status and
 * server time, decodes an answer if there is one and then completes the command. Completing
 * deletes the object, and a send can complete it before returning, so callers must not touch the
 * command after either.
 */
#include "messaging/engine/commands/command.h"

#include <cstdlib>
#include <cstring>

namespace KeshCloud {
namespace {

// Time texts of this length and longer are milliseconds; shorter ones whole seconds.
constexpr size_t kMillisecondTextLength = 11;

}  // namespace

CCommand::~CCommand() = default;

void CCommand::OnData(const uint8_t* bytes, size_t length) {
  // An empty body leaves payload_ as it was: null with length 0 if none came before.
  if (bytes == nullptr || length == 0) return;
  // One byte longer than the body, so a text body can also be read as a C string.
  payload_ = std::make_unique<uint8_t[]>(length + 1);
  std::memcpy(payload_.get(), bytes, length);
  payload_[length] = 0;
  payload_length_ = length;
}

void CCommand::OnText(const std::string& text, int64_t) { text_ = text; }

int64_t CCommand::ParseServerTime(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Text without leading digits, zero and negative values all give 0.
  if (end == text.c_str() || value <= 0) return 0;
  // "1767225600" has 10 characters and becomes 1767225600000; "1767225600123" has 13 and is
  // returned unchanged.
  return text.size() < kMillisecondTextLength ? value * 1000 : value;
}

void CCommand::OnResult(int32_t code, const std::string& text, int64_t, int64_t,
                        const std::string&) {
  // Status and server time are set first because Decode and Complete read them.
  status_ = code;
  if (IsAnswerStatus(code)) {
    server_time_ = ParseServerTime(text);
    // An unreadable time must not shift the client's clock offset.
    if (server_time_ != 0 && client_ != nullptr) client_->SetDeltaTime(server_time_);
    Decode();
  }
  Complete();
}

void CCommand::Attach(ICommandClient* client) {
  if (client == nullptr) return;
  // Must happen before Send: without a client there is neither an environment to build the request
  // nor a transport to carry it.
  client_ = client;
  user_id_ = client->CurrentUserId();
}

// Writes the code only on failure; on success the caller's value stays.
const CPbEnv* CCommand::Env(const char* tag, int32_t* code) const {
  const CPbEnv* env = client_ ? client_->PbEnv() : nullptr;
  if (env == nullptr) {
    *code = kCodeClientUninitialized;
    ProtocolLog("P-code-C;;;%s;;;%d", tag, *code);
  }
  return env;
}

void CCommand::SendRequest(Frame frame, const std::string& topic, const std::string& target_id,
                           int32_t qos, const google::protobuf::Message& request) {
  std::string body;
  CPbEnv::Serialize(request, &body);
  Transmit(frame, topic, target_id, qos, body);
}

void CCommand::SendEmpty(Frame frame, const std::string& topic, const std::string& target_id,
                         int32_t qos) {
  Transmit(frame, topic, target_id, qos, std::string());
}

void CCommand::Transmit(Frame frame, const std::string& topic, const std::string& target_id,
                        int32_t qos, const std::string& body) {
  ICommandTransport* transport = client_ ? client_->Transport() : nullptr;
  if (transport == nullptr) {
    // No channel: answered at once, as the channel itself would.
    ProtocolLog("P-reason-C;;;%s;;;channel destroyed",
                frame == Frame::kPublish ? "send_publish" : "send_query");
    // Runs Complete within the send call, so the command is already deleted when this returns.
    OnResult(kCodeNoConnection, std::string(), 0, 0, std::string());
    return;
  }
  // These bytes point into the caller's body and are valid only until this call ends.
  const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
  if (frame == Frame::kPublish) {
    transport->send_publish(topic, target_id, qos, bytes, body.size(), this);
  } else {
    transport->send_query(topic, target_id, qos, bytes, body.size(), this);
  }
}

bool CCommand::ClaimReport() {
  if (reported_) return false;
  // Set before the caller reports, so a second claim made during the listener call is already
  // refused.
  reported_ = true;
  return true;
}

}  // namespace KeshCloud
