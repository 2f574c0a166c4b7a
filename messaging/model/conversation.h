// KSConversation: one conversation row with its latest message, built from a store row (a map
// of column names) or restored from its keyed archive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "messaging/model/message_content.h"
#include "platform/base/json.h"

class KSConversation {
 public:
  static constexpr char kArchiveClass[] = "KSConversation";

  // From a store row: "conversation_category", "target_id", "conversation_title",
  // "unread_count", "is_top", "read_status", "send_status", "receive_time", "send_time",
  // "draft_message", "object_name", "sender_user_id", "last_message_id" and "content" (the
  // latest message's JSON, decoded only when "object_name" is set). The row is kept as jsonDict.
  static std::shared_ptr<KSConversation> conversationWithProperties(const base::Json& row);

  bool hasUnreadMentioned() const { return mentionedCount > 0; }
  // JSON text for logs.
  std::string description() const;

  base::Json encodeWithCoder() const;
  static std::shared_ptr<KSConversation> initWithCoder(const base::Json& coder);
  std::string archivedData() const;
  static std::shared_ptr<KSConversation> unarchiveData(std::string_view bytes);

  uint32_t conversationType = 0;
  std::string targetId;
  std::string conversationTitle;
  int32_t unreadMessageCount = 0;
  bool isTop = false;
  uint32_t receivedStatus = 0;
  uint32_t sentStatus = 0;
  int64_t receivedTime = 0;
  int64_t sentTime = 0;
  std::string draft;
  std::optional<std::string> objectName;
  std::string senderUserId;
  std::string senderUserName;
  int64_t lastestMessageId = 0;
  std::shared_ptr<KSMessageContent> lastestMessage;
  uint32_t lastestMessageDirection = 0;
  base::Json jsonDict = base::Json::object();
  std::string lastestMessageUId;
  int32_t mentionedCount = 0;
};
