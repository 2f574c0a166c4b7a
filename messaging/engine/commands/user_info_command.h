// CUserInfoCommand: asks for one user's name and portrait ("userInf"), stores them as the user
// row (which also titles the matching conversation) and reports them to a UserInfoListener.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/engine/commands/command.h"

namespace KeshCloud {

class CUserInfoCommand : public CCommand {
 public:
  CUserInfoCommand(std::string user_id, int32_t category, UserInfoListener* listener)
      : requested_id_(std::move(user_id)), category_(category), listener_(listener) {}

  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  std::string requested_id_;
  int32_t category_;
  std::string user_id_;
  std::string name_;
  std::string portrait_;
  UserInfoListener* listener_;
};

}  // namespace KeshCloud
