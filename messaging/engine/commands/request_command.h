// CRequestCommand: the shape shared by the commands whose whole life is one request and one
// listener call. Send builds the request message through the subclass's fill function; a request
// that cannot be built (no environment 33001, no writer 30017) goes to Fail and ends the command.
// Complete logs the status line when the status is not 0, hands the status to Report exactly
// once and deletes the command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messaging/engine/commands/command.h"

namespace KeshCloud {

class CRequestCommand : public CCommand {
 public:
  void Complete() override {
    if (status() != kCodeOk && complete_tag_ != nullptr) {
      ProtocolLog("P-code-C;;;%s;;;%d", complete_tag_, status());
    }
    if (ClaimReport()) Report(status());
    delete this;
  }

 protected:
  // `tag` names the Send and Decode lines, `complete_tag` the line of a failed answer; either
  // null writes no line.
  CRequestCommand(const char* tag, const char* complete_tag)
      : tag_(tag), complete_tag_(complete_tag) {}

  // CCommand::SendBuilt with the command's tag and its Fail as the failure call; the command
  // may be gone when this returns.
  template <class M, class F>
  void SendBuilt(Frame frame, const std::string& topic, const std::string& target_id, F&& fill) {
    CCommand::SendBuilt<M>(frame, tag_, topic, target_id, std::forward<F>(fill),
                           [this](int32_t failed) { Fail(failed); });
  }

  // Reports `code` through the failure call once and deletes the command.
  void FailAndEnd(int32_t code) {
    if (ClaimReport()) Fail(code);
    delete this;
  }

  // Reads the answer as M, logging with the command's tag when it does not read.
  template <class M>
  bool ReadAnswer(M* out) {
    if (tag_ == nullptr) {
      const CPbEnv* env = client() ? client()->PbEnv() : nullptr;
      return env != nullptr && env->Parse(payload(), payload_length(), out);
    }
    return DecodePayload(tag_, out);
  }

  // The listener's failure call and its call after the answer (status 0 included).
  virtual void Fail(int32_t code) = 0;
  virtual void Report(int32_t status) = 0;

  const char* tag() const { return tag_; }

 private:
  const char* tag_;
  const char* complete_tag_;
};

}  // namespace KeshCloud
