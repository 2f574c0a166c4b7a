// KSMessage: one message with its decoded content, as the messaging client hands it to the
// application. Built by the sender, from a store row (a map of column names), or restored from
// its keyed archive. Times are ms since 1970, except destructTime (seconds).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "messaging/model/message_content.h"
#include "platform/base/json.h"

class KSMessage {
 public:
  static constexpr char kArchiveClass[] = "KSMessage";
  static constexpr uint32_t kDirectionSend = 1;
  static constexpr uint32_t kDirectionReceive = 2;

  KSMessage() = default;

  // Sets these fields, objectName to the wire name the content's type is registered under, and
  // sentTime to now in whole seconds (× 1000).
  static std::shared_ptr<KSMessage> initWithType(uint32_t conversationType, std::string targetId,
                                                 uint32_t direction, int64_t messageId,
                                                 std::shared_ptr<KSMessageContent> content);
  // From a store row: "conversation_category", "target_id", "id", "message_direction" (true:
  // received), "sender_user_id", "read_status", "send_status", "receive_time", "send_time",
  // "object_name", "content" (JSON text, decoded through the registry), "extra", "destructTime".
  // A received message's content is decoded as data from a peer.
  static std::shared_ptr<KSMessage> messageWithJSON(const base::Json& row);

  // The copy shares the content object; messageUId, readReceiptInfo and isOffLine stay unset.
  std::shared_ptr<KSMessage> copy() const;

  // Keyed archive with the content in its own archive form.
  base::Json encodeWithCoder() const;
  // Nothing unless `coder` is a KSMessage archive; a content of a type not registered under its
  // wire name is left absent.
  static std::shared_ptr<KSMessage> initWithCoder(const base::Json& coder);
  // The same through base::KeyedArchive bytes.
  std::string archivedData() const;
  static std::shared_ptr<KSMessage> unarchiveData(std::string_view bytes);

  uint32_t conversationType = 0;
  std::string targetId;
  int64_t messageId = 0;
  uint32_t messageDirection = 0;
  std::string senderUserId;
  uint32_t receivedStatus = 0;
  uint32_t sentStatus = 0;
  int64_t receivedTime = 0;
  int64_t sentTime = 0;
  std::optional<std::string> objectName;
  std::shared_ptr<KSMessageContent> content;
  std::string extra;
  std::string messageUId;
  std::shared_ptr<KSReadReceiptInfo> readReceiptInfo;
  bool isOffLine = false;
  int64_t destructTime = 0;  // seconds since 1970
};
