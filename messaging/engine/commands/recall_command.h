// Commands on messages and conversations the server already holds: the recall of a sent message
// ("recallMsg"), the remote deletion of messages of one conversation ("delMsg") and the removal
// of a conversation from the server's conversation list ("delRelation").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/engine/commands/command.h"
#include "messaging/engine/transport/engine_records.h"

namespace KeshCloud {

class CRecallMessageCommand : public CCommand {
 public:
  // `row_id` is the stored row the recall stands for (0 or less: none); `flags` the persistence
  // flags registered for `object_name`.
  CRecallMessageCommand(std::string object_name, std::string content, const char* push_text,
                        int64_t row_id, int32_t flags, std::string target_id, int32_t category,
                        PublishAckListener* listener)
      : object_name_(std::move(object_name)),
        content_(std::move(content)),
        push_text_(push_text != nullptr ? push_text : ""),
        row_id_(row_id),
        flags_(flags),
        target_id_(std::move(target_id)),
        category_(category),
        listener_(listener) {}

  void Send() override;
  void Decode() override {}
  void Complete() override;

 private:
  std::string object_name_;
  std::string content_;
  std::string push_text_;
  int64_t row_id_;
  int32_t flags_;
  std::string target_id_;
  int32_t category_;
  PublishAckListener* listener_;
};

class CDeleteMessageCommand : public CCommand {
 public:
  // Entries without a uid are skipped; `delete_locally` also deletes the rest from the store once
  // the server accepted.
  CDeleteMessageCommand(std::string target_id, int32_t category, const CMessageUidEntry* entries,
                        int count, bool delete_locally, PublishAckListener* listener);

  void Send() override;
  void Decode() override {}
  void Complete() override;

 private:
  int32_t category_;
  std::string target_id_;
  bool delete_locally_;
  std::vector<CMessageUidEntry> entries_;
  PublishAckListener* listener_;
};

// Has no listener: its result is only logged.
class CRemoveRemoteConversationCommand : public CCommand {
 public:
  CRemoveRemoteConversationCommand(std::string target_id, int32_t category)
      : target_id_(std::move(target_id)), category_(category) {}

  void Send() override;
  void Decode() override {}
  void Complete() override;

 private:
  std::string target_id_;
  int32_t category_;
};

}  // namespace KeshCloud
