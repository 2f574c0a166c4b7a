// Joining and leaving chat rooms. The join ("joinChrm", or "joinChrmR" for a room the member is
// already in) hands its follow-up pulls to new commands: the room's messages from the later of
// the newest sent message and the kept pull time (when resuming), and its key/value entries when
// that option is on. The quit ("exitChrm") clears the room locally whatever the server answers.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/engine/commands/command.h"

namespace KeshCloud {

class CJoinChatroomCommand : public CCommand {
 public:
  // `count` below 0 pulls nothing unless resuming; `category` is carried for the caller only.
  CJoinChatroomCommand(std::string room_id, int32_t category, int32_t count, bool existing,
                       bool resume, PublishAckListener* listener)
      : room_id_(std::move(room_id)),
        category_(category),
        count_(count),
        existing_(existing),
        resume_(resume),
        listener_(listener) {}

  void Send() override;
  void Decode() override {}
  void Complete() override;

  int32_t category() const { return category_; }

 private:
  // The room's follow-up pulls once the server took the join.
  void StartPulls();

  std::string room_id_;
  int32_t category_;
  int32_t count_;
  bool existing_;
  bool resume_;
  PublishAckListener* listener_;
};

class CQuitChatroomCommand : public CCommand {
 public:
  // `category` is the category of the room's local conversation, which the quit removes.
  CQuitChatroomCommand(std::string room_id, int32_t category, PublishAckListener* listener)
      : room_id_(std::move(room_id)), category_(category), listener_(listener) {}

  void Send() override;
  void Decode() override {}
  void Complete() override;

 private:
  std::string room_id_;
  int32_t category_;
  PublishAckListener* listener_;
};

}  // namespace KeshCloud
