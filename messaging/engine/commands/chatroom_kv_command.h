// Setting and deleting one key/value entry of a chat room ("setKV", "delKV"), optionally with a
// notice message to the room; once the server accepted, the entry (with the signed-in user as
// its operator) and the room's new status version are mirrored in the store in one transaction.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/engine/commands/request_command.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {

struct CChatroomStatusRequest {
  std::string key;    // 1 to 128 characters
  std::string value;  // up to 4096 characters (1 to 4096 for a set; empty for a delete)
  bool auto_delete = false;
  bool overwrite = false;
};

struct CChatroomStatusNotice {
  bool send_notice = false;
  int32_t notice_number = 0;  // sent as i4 with the notice
  int32_t notice_flags = 0;   // persistence flags of the notice's content type
  std::string object_name;
  std::string content;  // JSON text
};

class CSetChatroomStatusCommand : public CRequestCommand {
 public:
  CSetChatroomStatusCommand(std::string room_id, CChatroomStatusRequest request,
                            CChatroomStatusNotice notice, PublishAckListener* listener)
      : CSetChatroomStatusCommand("set_chatroom_status", "setKV", std::move(room_id),
                                  std::move(request), std::move(notice), listener) {}
  void Send() override;
  void Decode() override;

  // Entry flags of the wire ("i3").
  static constexpr int32_t kFlagAutoDelete = 1;
  static constexpr int32_t kFlagOverwrite = 2;

 protected:
  CSetChatroomStatusCommand(const char* tag, const char* topic, std::string room_id,
                            CChatroomStatusRequest request, CChatroomStatusNotice notice,
                            PublishAckListener* listener)
      : CRequestCommand(tag, tag),
        topic_(topic),
        room_id_(std::move(room_id)),
        request_(std::move(request)),
        notice_(std::move(notice)),
        listener_(listener) {}
  void Fail(int32_t code) override { Report(code); }
  void Report(int32_t status) override {
    if (listener_ != nullptr) listener_->OnComplete(status, std::string(), 0);
  }
  // Applies the accepted change to the store (inside the transaction); the delete overrides it.
  virtual bool Apply(CMessageStore& store, const CMessageStore::CChatroomStatusEntry& entry);

 private:
  const char* topic_;
  std::string room_id_;
  CChatroomStatusRequest request_;
  CChatroomStatusNotice notice_;
  PublishAckListener* listener_;
};

class CDeleteChatroomStatusCommand : public CSetChatroomStatusCommand {
 public:
  // The value is never sent: a delete names the key only.
  CDeleteChatroomStatusCommand(std::string room_id, CChatroomStatusRequest request,
                               CChatroomStatusNotice notice, PublishAckListener* listener)
      : CSetChatroomStatusCommand("delete_chatroom_status", "delKV", std::move(room_id),
                                  Keyed(std::move(request)), std::move(notice), listener) {}

 protected:
  bool Apply(CMessageStore& store, const CMessageStore::CChatroomStatusEntry& entry) override {
    return store.DeleteChatroomStatus(entry);
  }

 private:
  static CChatroomStatusRequest Keyed(CChatroomStatusRequest request) {
    request.value.clear();
    return request;
  }
};

}  // namespace KeshCloud
