// CCommand: the base of every request the engine sends to the messaging server. A command is
// created with `new`, attached to the client and sent; its answer arrives through ICallback
// (OnData, OnText, then OnResult), which decodes it for status 0 or 21502, completes it and
// deletes it. Each command calls its listener exactly once: ClaimReport guards that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "messaging/engine/commands/command_client.h"
#include "messaging/engine/commands/command_transport.h"
#include "messaging/engine/commands/pb_env.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

class CCommand : public ICallback {
 public:
  CCommand(const CCommand&) = delete;
  CCommand& operator=(const CCommand&) = delete;
  ~CCommand() override;

  // ICallback: the answer body, the status with its time text, and the PUBACK's message uid.
  void OnData(const uint8_t* bytes, size_t length) override;
  void OnResult(int32_t code, const std::string& text, int64_t detail, int64_t round_trip,
                const std::string& extra) override;
  void OnText(const std::string& text, int64_t number) override;

  // Remembers the client and copies its signed-in user id; a null client changes nothing.
  virtual void Attach(ICommandClient* client);
  // Builds the request and hands it to the transport. The command may be gone when it returns.
  virtual void Send() = 0;
  // Reads the payload as the command's answer message (status 0 or 21502 only).
  virtual void Decode() = 0;
  // Applies the result, reports to the listener and deletes the command.
  virtual void Complete() = 0;

  // Status 0 and 21502 both carry an answer to decode.
  static bool IsAnswerStatus(int32_t status) {
    return status == kCodeOk || status == kCodeAnswerAccepted;
  }
  // The server time of an answer in ms: a text shorter than 11 characters holds whole seconds,
  // a longer one milliseconds; anything unreadable is 0.
  static int64_t ParseServerTime(const std::string& text);

  const uint8_t* payload() const { return payload_.get(); }
  size_t payload_length() const { return payload_length_; }
  int64_t server_time() const { return server_time_; }
  int32_t status() const { return status_; }
  const std::string& user_id() const { return user_id_; }
  const std::string& text() const { return text_; }

 protected:
  enum class Frame { kPublish, kQuery };

  CCommand() = default;

  // The client's Protocol Buffers environment, or null after logging "P-code-C;;;<tag>;;;33001".
  const CPbEnv* Env(const char* tag, int32_t* code) const;

  // A request writer of type M; null with `*code` set to 33001 (no environment) or 30017 (the
  // type is not registered), after the "P-code-C" log line with `tag`.
  template <class M>
  std::unique_ptr<M> NewRequest(const char* tag, int32_t* code) const {
    const CPbEnv* env = Env(tag, code);
    if (!env) return nullptr;
    std::unique_ptr<M> writer = env->NewWriter<M>();
    if (!writer) {
      *code = kCodeMessageCodecFailed;
      ProtocolLog("P-code-C;;;%s;;;%d", tag, *code);
    }
    return writer;
  }

  // The same without log lines.
  template <class M>
  std::unique_ptr<M> QuietRequest(int32_t* code) const {
    const CPbEnv* env = client_ ? client_->PbEnv() : nullptr;
    if (env == nullptr) {
      *code = kCodeClientUninitialized;
      return nullptr;
    }
    std::unique_ptr<M> writer = env->NewWriter<M>();
    if (!writer) *code = kCodeMessageCodecFailed;
    return writer;
  }

  // Reads the payload as M; false (after the "P-code-C" line with 33001 or 30017) when there is
  // no environment or the payload does not read. An empty payload reads as an empty message.
  template <class M>
  bool DecodePayload(const char* tag, M* out) const {
    int32_t code = 0;
    const CPbEnv* env = Env(tag, &code);
    if (!env) return false;
    if (!env->Parse(payload_.get(), payload_length_, out)) {
      ProtocolLog("P-code-C;;;%s;;;%d", tag, kCodeMessageCodecFailed);
      return false;
    }
    return true;
  }

  // Serialises `request` and sends it on `topic`. Touches nothing of the command afterwards:
  // the answer may already have completed and deleted it.
  void SendRequest(Frame frame, const std::string& topic, const std::string& target_id, int32_t qos,
                   const google::protobuf::Message& request);
  // The same for a request without a body.
  void SendEmpty(Frame frame, const std::string& topic, const std::string& target_id, int32_t qos);
  // Sends `request`, filled by `fill`, with qos 1. A request that could not be written (null)
  // gives `code` to `fail` as the command's one report instead, and the command deletes itself.
  // The texts are copies: the command may be gone once the request is sent.
  template <class M, class Fill, class Fail>
  void SendOrFail(Frame frame, std::unique_ptr<M> request, int32_t code, std::string topic,
                  std::string target_id, Fill&& fill, Fail&& fail) {
    if (!request) {
      if (ClaimReport()) fail(code);
      delete this;
      return;
    }
    fill(*request);
    SendRequest(frame, topic, target_id, 1, *request);
  }
  // The one way a command builds and sends its request: an M written with `tag`'s "P-code-C"
  // lines (a null tag writes none), filled by `fill` and sent as `frame` with qos 1. A request
  // that cannot be written (33001 no environment, 30017 no writer) gives its code to `fail` as
  // the command's one report instead, and the command deletes itself.
  template <class M, class Fill, class Fail>
  void SendBuilt(Frame frame, const char* tag, std::string topic, std::string target_id,
                 Fill&& fill, Fail&& fail) {
    int32_t code = 0;
    std::unique_ptr<M> request =
        tag != nullptr ? NewRequest<M>(tag, &code) : QuietRequest<M>(&code);
    SendOrFail(frame, std::move(request), code, std::move(topic), std::move(target_id), fill, fail);
  }

  // True the first time only: the caller then makes the command's one listener call.
  bool ClaimReport();
  bool reported() const { return reported_; }

  ICommandClient* client() const { return client_; }

 private:
  void Transmit(Frame frame, const std::string& topic, const std::string& target_id, int32_t qos,
                const std::string& body);

  std::unique_ptr<uint8_t[]> payload_;
  size_t payload_length_ = 0;
  int64_t server_time_ = 0;
  int32_t status_ = 0;
  ICommandClient* client_ = nullptr;
  std::string user_id_;
  std::string text_;
  bool reported_ = false;
};

// Completes a listener that may be absent with `code`.
inline void Ack(PublishAckListener* listener, int32_t code) {
  if (listener != nullptr) listener->OnComplete(code, std::string(), 0);
}

}  // namespace KeshCloud
