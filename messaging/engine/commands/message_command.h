// CMessageCommand: publishes one outgoing chat message on the topic of its conversation type and
// transfer type, then records the server's uid and time on the stored row (or marks it failed)
// and reports to the caller's PublishAckListener. The only command that may publish with qos 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/engine/commands/command.h"
#include "messaging/engine/transport/engine_records.h"

namespace KeshCloud {

class PublishAckListener;

class CMessageCommand : public CCommand {
 public:
  // Contents at or above these sizes (bytes) are refused with 30016.
  static constexpr size_t kVoiceContentLimit = 0x50000;
  static constexpr size_t kContentLimit = 0x20000;

  // `options`: bit 0 and bit 1 are sent as "i9". Recipients are kept for types 2, 3 and 12 only.
  CMessageCommand(std::string target_id, int32_t category, int32_t transfer_type,
                  std::string object_name, std::string content, const char* push_text,
                  const char* push_data, int64_t row_id, int32_t flags,
                  const CIdNameEntry* recipients, int32_t recipient_count, int32_t options,
                  PublishAckListener* listener);

  // The topic and qos chosen for a conversation type and transfer type.
  static std::string TopicFor(int32_t category, int32_t transfer_type, int32_t* qos);

  void Send() override;
  void Decode() override {}
  void Complete() override;

  const std::string& topic() const { return topic_; }
  int32_t qos() const { return qos_; }

 private:
  void Fail(int32_t code);

  std::string target_id_;
  int32_t category_;
  std::string topic_;
  int32_t qos_ = 1;
  std::string object_name_;
  std::string content_;
  std::string push_text_;
  std::string push_data_;
  int32_t flags_;
  int64_t row_id_;
  std::vector<std::string> recipients_;
  int32_t options_;
  PublishAckListener* listener_;
};

}  // namespace KeshCloud
