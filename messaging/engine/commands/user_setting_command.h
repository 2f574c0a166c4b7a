// CSetPushSettingCommand: changes one of the member's server-side settings (push language, push
// content switch, push receive switch, offline message duration) and, once the server accepted,
// mirrors the value with the server's new settings version in the store, in one transaction.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/engine/commands/request_command.h"

namespace KeshCloud {

class CSetPushSettingCommand : public CRequestCommand {
 public:
  // Keys: 1 push language, 2 push content switch, 3 push receive switch, 4 offline message
  // duration. Any other key has no topic: Send refuses it with 33003 and sends nothing.
  CSetPushSettingCommand(int32_t key, std::string value, UserSettingListener* listener);

  void Send() override;
  void Decode() override;

  const std::string& topic() const { return topic_; }
  // The stored key text of a setting key, or null for an unknown key.
  static const char* StoredKey(int32_t key);

 protected:
  void Fail(int32_t code) override {
    if (listener_ != nullptr) listener_->OnError(code);
  }
  void Report(int32_t status) override;

 private:
  int32_t key_;
  std::string topic_;
  std::string value_;
  int64_t new_version_ = 0;
  UserSettingListener* listener_;
};

}  // namespace KeshCloud
