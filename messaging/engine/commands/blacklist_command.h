// Who may message the member and when the server pushes: the black list (add, remove, status of
// one user, the whole list), the quiet hours of push notifications (add, remove, query) and the
// notification block of one conversation (block, unblock, query), mirrored in the conversation's
// block status (100 blocked, 0 not).
#pragma once

#include <cstdint>
#include <string>

#include "messaging/engine/commands/command.h"

namespace KeshCloud {

class CBlockPushCommand : public CCommand {
 public:
  // `set` blocks (`block`) or unblocks; without it the command asks. Conversation types outside
  // 1 to 8 choose no topic: Send refuses them with 33003.
  CBlockPushCommand(std::string target_id, int32_t category, bool block, bool set,
                    BizAckListener* listener);

  void Send() override;
  void Decode() override {}
  void Complete() override;

  int32_t mode() const { return mode_; }
  const std::string& topic() const { return topic_; }

 private:
  int32_t mode_ = -1;
  std::string target_id_;
  int32_t category_;
  std::string topic_;
  BizAckListener* listener_;
};

// Add, remove and status of one user in the black list ("addBlack", "rmBlack", "blackStat").
class CAddBlacklistCommand : public CCommand {
 public:
  CAddBlacklistCommand(std::string user_id, PublishAckListener* listener)
      : user_(std::move(user_id)), listener_(listener) {}
  void Send() override;
  void Decode() override {}
  void Complete() override;

 protected:
  CAddBlacklistCommand(const char* tag, const char* topic, std::string user_id,
                       PublishAckListener* listener)
      : tag_(tag), topic_(topic), user_(std::move(user_id)), listener_(listener) {}

 private:
  const char* tag_ = "add_blacklist";
  const char* topic_ = "addBlack";
  std::string user_;
  PublishAckListener* listener_;
};

class CRemoveBlacklistCommand : public CAddBlacklistCommand {
 public:
  CRemoveBlacklistCommand(std::string user_id, PublishAckListener* listener)
      : CAddBlacklistCommand("rm_blacklist", "rmBlack", std::move(user_id), listener) {}
};

class CBlacklistStatusCommand : public CCommand {
 public:
  CBlacklistStatusCommand(std::string user_id, BizAckListener* listener)
      : user_(std::move(user_id)), listener_(listener) {}
  void Send() override;
  void Decode() override {}
  void Complete() override;

 private:
  std::string user_;
  BizAckListener* listener_;
};

class CBlacklistInfoCommand : public CCommand {
 public:
  explicit CBlacklistInfoCommand(BlacklistInfoListener* listener) : listener_(listener) {}
  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  std::string user_ids_;
  bool decoded_ = false;
  BlacklistInfoListener* listener_;
};

// Quiet hours: from `start_time` (the client's text) for `period` minutes ("addUnpush"), none
// ("delUnpush"), and the current ones ("qryUnpush").
class CAddPushSettingCommand : public CCommand {
 public:
  CAddPushSettingCommand(std::string start_time, int32_t period, PublishAckListener* listener)
      : start_time_(std::move(start_time)), period_(period), listener_(listener) {}
  void Send() override;
  void Decode() override {}
  void Complete() override;

 private:
  std::string start_time_;
  int32_t period_;
  PublishAckListener* listener_;
};

class CRemovePushSettingCommand : public CCommand {
 public:
  explicit CRemovePushSettingCommand(PublishAckListener* listener) : listener_(listener) {}
  void Send() override;
  void Decode() override {}
  void Complete() override;

 private:
  PublishAckListener* listener_;
};

class CQueryPushSettingCommand : public CCommand {
 public:
  explicit CQueryPushSettingCommand(PushSettingListener* listener) : listener_(listener) {}
  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  std::string start_time_;
  int32_t period_ = 0;
  bool decoded_ = false;
  PushSettingListener* listener_;
};

}  // namespace KeshCloud
