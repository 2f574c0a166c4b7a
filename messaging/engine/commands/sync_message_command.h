// CSyncMessageCommand: pulls every message of the signed-in user since the stored sync times
// ("pullMsg"), stores each batch in one transaction without duplicates, keeps the sync times and
// conversations, hands the batch to the client and chains the next request while more wait.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "messaging/engine/commands/command.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {

class CSyncMessageCommand : public CCommand {
 public:
  // `reset` forgets the highest times carried between the requests of a run (the user changed).
  CSyncMessageCommand(bool pull, int32_t group_message_limit, bool reset, bool silent);

  void Send() override;
  void Decode() override;
  void Complete() override;

  bool more_to_pull() const { return more_to_pull_; }

  // The highest received and sent times seen by the attached engine's running sync (ms); for
  // tests and logs.
  int64_t HighestReceivedTime() const;
  int64_t HighestSentTime() const;

 private:
  struct ConversationUpdate {
    std::string target_id;
    int32_t category = 0;
    int32_t unread = 0;
    int32_t mentions = 0;
    int64_t latest_id = 0;
    int64_t latest_time = 0;
    std::string object_name;
  };

  bool pull_;
  bool reset_;
  bool more_to_pull_ = false;
  int32_t group_message_limit_;
  bool silent_;
  int64_t sync_time_ = 0;
  int64_t send_time_ = 0;
  std::map<std::string, ConversationUpdate> updates_;
};

}  // namespace KeshCloud
