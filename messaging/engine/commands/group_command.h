// The member's groups (conversation type 3) kept in step with the server: a digest check of the
// group ids ("uGcmpr") followed, only when the server differs, by the full list ("pGrps"); the
// join ("joinGrp") and quit ("exitGrp") of one group. Each success is mirrored in the store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/engine/commands/command.h"
#include "messaging/engine/transport/engine_records.h"

namespace KeshCloud {

class CSyncGroupCommand : public CCommand {
 public:
  // Copies the entries and sorts them by id (byte order); names are not compared.
  CSyncGroupCommand(const CIdNameEntry* groups, int count, PublishAckListener* listener);

  void Send() override;
  void Decode() override;
  void Complete() override;

  // The MD5 of the sorted ids joined without separator, as 32 lower-case hex digits.
  std::string Digest() const;

 private:
  void Report(int32_t code);

  std::vector<CIdNameEntry> groups_;
  PublishAckListener* listener_;
  bool unchanged_ = false;
  int32_t phase_ = 0;
};

class CJoinGroupCommand : public CCommand {
 public:
  CJoinGroupCommand(const CIdNameEntry& group, PublishAckListener* listener)
      : group_(group), listener_(listener) {}

  void Send() override;
  void Decode() override {}
  void Complete() override;

 private:
  CIdNameEntry group_;
  PublishAckListener* listener_;
};

class CQuitGroupCommand : public CCommand {
 public:
  CQuitGroupCommand(std::string group_id, PublishAckListener* listener)
      : group_id_(std::move(group_id)), listener_(listener) {}

  void Send() override;
  void Decode() override {}
  void Complete() override;

 private:
  std::string group_id_;
  PublishAckListener* listener_;
};

// A chat room's member count and up to `count` of its members ("queryChrmI"), by join time:
// order 1 oldest first, 2 newest first, 0 as the server keeps them.
class CQueryChatroomInfoCommand : public CCommand {
 public:
  CQueryChatroomInfoCommand(std::string room_id, int32_t count, int32_t order,
                            ChatroomInfoListener* listener)
      : room_id_(std::move(room_id)), count_(count), order_(order), listener_(listener) {}

  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  std::string room_id_;
  int32_t count_;
  int32_t order_;
  ChatroomInfoListener* listener_;
};

}  // namespace KeshCloud
