/*
 * Maps a downstream protobuf message onto the engine's message record, and for received messages
 * also writes a row to the client's store. Both entry points share one field mapping and return
 * whether the message came from another user, so storage success has no part in that result.
 */
#include "testkit/fake_channel/fake_engine_client.h"

#include "messaging/engine/commands/CSMsg.pb.h"

namespace testkit {
namespace {

constexpr int64_t kStatusStored = 0x10;

void Fill(const DownStreamMessage& message, const std::string& me,
          KeshCloud::CMessageInfo* record) {
  record->sender_id = message.fromuserid();
  record->category = message.type();
  // A message with a group id belongs to that group's conversation; without one, the conversation
  // is named after the sender.
  record->target_id = message.has_groupid() ? message.groupid() : message.fromuserid();
  record->object_name = message.classname();
  record->content = message.content();
  record->sent_time = message.datatime();
  record->message_uid = message.msgid();
  record->incoming = record->sender_id != me;
  record->persisted = (message.status() & kStatusStored) != 0;
}

}  // namespace

bool FakeEngineClient::ParseSyncedMessage(const DownStreamMessage& message,
                                          KeshCloud::CMessageInfo* record) {
  Fill(message, CurrentUserId(), record);
  return record->incoming;
}

bool FakeEngineClient::SaveReceivedMessage(const DownStreamMessage& message,
                                           KeshCloud::CMessageInfo* record, bool from_history) {
  Fill(message, CurrentUserId(), record);
  // Zero stays for a message that is not stored; otherwise SaveMessage's result replaces it. A
  // status of 0x11 contains 0x10 and is stored, 0x01 is not.
  record->message_id = 0;
  if (record->persisted) {
    KeshCloud::CSaveMessageArgs args;
    args.target_id = record->target_id;
    args.category = record->category;
    args.object_name = record->object_name;
    args.sender_id = record->sender_id;
    args.content = record->content;
    args.direction = record->incoming ? 1 : 0;
    args.sent_status = 30;
    args.sent_time = record->sent_time;
    args.message_uid = record->message_uid;
    args.received_status = 1;
    args.history = from_history;
    record->message_id = Store().SaveMessage(args);
  }
  return record->incoming;
}

}  // namespace testkit
