// CPullChatroomStatusCommand: fetches the key/value entries of a chat room that changed after
// the stored version ("pullKV"), mirrors them and the room's new version in the store in one
// transaction, then lets the engine client tell the status listener.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/engine/commands/command.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {

class CPullChatroomStatusCommand : public CCommand {
 public:
  CPullChatroomStatusCommand(std::string room_id, int64_t version)
      : room_id_(std::move(room_id)), version_(version) {}

  void Send() override;
  void Decode() override;
  void Complete() override;

  // Entry flags of the wire ("i3").
  static constexpr int32_t kFlagAutoDelete = 1;
  static constexpr int32_t kFlagOverwrite = 2;
  static constexpr int32_t kFlagDeleted = 4;

 private:
  std::string room_id_;
  int64_t version_;
  std::vector<CMessageStore::CChatroomStatusEntry> entries_;
};

}  // namespace KeshCloud
