// The message history the server keeps: a page of one conversation's history ("qryPMsg" and its
// siblings by conversation type), stored as read, with the peer's reading inferred for private
// conversations; the server-side clean-up of a conversation's history up to a time ("cleanPMsg"
// and its siblings); and a page of a chat room's history ("qryCHMsg"). The fetching commands
// store and report from Decode, after their rows are committed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/engine/commands/command.h"
#include "messaging/engine/transport/engine_records.h"

class HistoryMessagesO;

namespace KeshCloud {

class IEngineClient;

// The history topics of a conversation type; empty for a type without one.
std::string HistoryTopic(int32_t category);
std::string CleanHistoryTopic(int32_t category);

class CHistoryCommand : public CCommand {
 public:
  // `record_time` (ms) is where the page starts; `include_stored` also reports messages that
  // were stored already.
  CHistoryCommand(std::string target_id, int32_t category, int64_t record_time, int32_t count,
                  int32_t order, bool include_stored, HistoryMessageListener* listener)
      : target_id_(std::move(target_id)),
        category_(category),
        record_time_(record_time),
        count_(count),
        order_(order),
        include_stored_(include_stored),
        listener_(listener) {}

  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  // Marks the user's kept messages the peer has read (private conversations), in the records
  // and in the store. `h` and `s` are the sent times of the first incoming and outgoing records.
  void InferRead(std::vector<CMessageInfo>& kept, int64_t h, int64_t s);
  void Fail(int32_t code);

  std::string target_id_;
  int32_t category_;
  int64_t record_time_;
  int32_t count_;
  int32_t order_;
  bool include_stored_;
  HistoryMessageListener* listener_;
};

class CCleanHistoryCommand : public CCommand {
 public:
  CCleanHistoryCommand(std::string target_id, int32_t category, int64_t time,
                       BizAckListener* listener)
      : target_id_(std::move(target_id)), category_(category), time_(time), listener_(listener) {}

  void Send() override;
  void Decode() override {}
  void Complete() override;

 private:
  std::string target_id_;
  int32_t category_;
  int64_t time_;
  BizAckListener* listener_;
};

class CChatroomHistoryCommand : public CCommand {
 public:
  CChatroomHistoryCommand(std::string room_id, int64_t record_time, int32_t count, int32_t order,
                          HistoryMessageListener* listener)
      : room_id_(std::move(room_id)),
        record_time_(record_time),
        count_(count),
        order_(order),
        listener_(listener) {}

  void Send() override;
  void Decode() override;
  void Complete() override;

 private:
  void Fail(int32_t code);

  std::string room_id_;
  int64_t record_time_;
  int32_t count_;
  int32_t order_;
  HistoryMessageListener* listener_;
};

}  // namespace KeshCloud
