// CChatMessageCommand: pulls the recent messages of one chat room ("chrmPull"), stores the new
// ones through the engine client, hands them to the message listener one by one and moves the
// room's pull time; on success the room's queued notice may start the next pull.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/engine/commands/command.h"

namespace KeshCloud {

class CChatMessageCommand : public CCommand {
 public:
  // `pull_time` (ms) is the time the server pulls from; `count` 0 lets the server choose.
  CChatMessageCommand(std::string room_id, int64_t pull_time, int32_t count)
      : pull_time_(pull_time), room_id_(std::move(room_id)), count_(count) {}

  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  int64_t pull_time_;
  std::string room_id_;
  int32_t count_;
};

}  // namespace KeshCloud
