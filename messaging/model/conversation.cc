/*
 * Builds a conversation from a store row and moves it to and from its keyed archive. A row is read
 * column by column, and its latest message is decoded through the shared mapper when the row names
 * a type. For storage, encodeWithCoder makes a JSON map which archivedData turns into bytes;
 * unarchiveData and initWithCoder undo the two steps in reverse. The archive keys are a format of
 * their own, distinct from the column names and in places from the field names, so both coder
 * methods must change together.
 */
#include "messaging/model/conversation.h"

#include "messaging/model/internal/json_values.h"
#include "messaging/model/message_mapper.h"
#include "platform/base/keyed_archive.h"

using ks_model::Member;

std::shared_ptr<KSConversation> KSConversation::conversationWithProperties(const base::Json& row) {
  auto conversation = std::make_shared<KSConversation>();
  // A row that is not an object still gives a conversation with default values, never null. The
  // archive path differs: there, unreadable input gives null.
  if (!row.is_object()) return conversation;
  conversation->jsonDict = row;
  conversation->conversationType = ks_model::Uint32Of(Member(row, "conversation_category"));
  conversation->targetId = ks_model::RowText(row, "target_id");
  conversation->conversationTitle = ks_model::RowText(row, "conversation_title");
  conversation->unreadMessageCount = ks_model::Int32Of(Member(row, "unread_count"));
  conversation->isTop = ks_model::BoolOf(Member(row, "is_top"));
  conversation->receivedStatus = ks_model::Uint32Of(Member(row, "read_status"));
  conversation->sentStatus = ks_model::Uint32Of(Member(row, "send_status"));
  conversation->receivedTime = ks_model::IntegerOf(Member(row, "receive_time"));
  conversation->sentTime = ks_model::IntegerOf(Member(row, "send_time"));
  conversation->draft = ks_model::RowText(row, "draft_message");
  // Kept optional, unlike the other text columns, because its presence decides whether the message
  // JSON is decoded at all.
  conversation->objectName = ks_model::PlainText(Member(row, "object_name"));
  conversation->senderUserId = ks_model::RowText(row, "sender_user_id");
  conversation->lastestMessageId = ks_model::IntegerOf(Member(row, "last_message_id"));
  if (conversation->objectName) {
    // The row does not say who wrote the latest message, so its JSON is read as a peer's.
    conversation->lastestMessage = KSMessageMapper::sharedMapper().storedMessageContent(
        *conversation->objectName, ks_model::PlainText(Member(row, "content")), true);
  }
  return conversation;
}

// Leaves out the draft, the raw row and the latest message, so what people wrote does not get into
// the log through them.
std::string KSConversation::description() const {
  base::Json json = {{"conversationTitle", conversationTitle},
                     {"targetId", targetId},
                     {"unreadMessageCount", unreadMessageCount},
                     {"receivedTime", receivedTime},
                     {"sentTime", sentTime},
                     {"lastestMessageId", lastestMessageId},
                     {"senderUserId", senderUserId}};
  if (objectName) json["objectName"] = *objectName;
  return ks_model::DumpCompact(json);
}

// The latest message's direction and UId and the mention count are not archived; after a restore
// they have their defaults, and hasUnreadMentioned() is false until the count is set again.
base::Json KSConversation::encodeWithCoder() const {
  base::Json coder = KSCoder::archiveOf(kArchiveClass);
  coder["conversationType"] = conversationType;
  coder["targetId"] = targetId;
  coder["conversationTitle"] = conversationTitle;
  coder["unreadMsgCount"] = unreadMessageCount;
  coder["isTop"] = isTop;
  coder["receivedStatus"] = receivedStatus;
  coder["sentStatus"] = sentStatus;
  coder["receivedTime"] = receivedTime;
  coder["sentTime"] = sentTime;
  coder["draft"] = draft;
  KSCoder::putText(coder, "objectName", objectName);
  coder["senderId"] = senderUserId;
  coder["senderName"] = senderUserName;
  coder["lastestMsgId"] = lastestMessageId;
  // Without a latest message the key is left out, and initWithCoder then leaves the pointer null.
  if (lastestMessage) coder["lastestMsg"] = lastestMessage->archive();
  coder["jsonDict"] = jsonDict;
  return coder;
}

std::shared_ptr<KSConversation> KSConversation::initWithCoder(const base::Json& coder) {
  auto reader = KSCoder::open(coder, kArchiveClass);
  if (!reader) return nullptr;
  auto conversation = std::make_shared<KSConversation>();
  conversation->conversationType =
      static_cast<uint32_t>(reader->unsignedInteger("conversationType"));
  conversation->targetId = reader->text("targetId").value_or("");
  conversation->conversationTitle = reader->text("conversationTitle").value_or("");
  const int64_t unread = reader->integer("unreadMsgCount");
  // A count outside the 32-bit range becomes 0 instead of wrapping: 3000000000 would otherwise
  // turn into -1294967296.
  conversation->unreadMessageCount =
      unread > INT32_MAX || unread < INT32_MIN ? 0 : static_cast<int32_t>(unread);
  conversation->isTop = reader->boolean("isTop");
  conversation->receivedStatus = static_cast<uint32_t>(reader->unsignedInteger("receivedStatus"));
  conversation->sentStatus = static_cast<uint32_t>(reader->unsignedInteger("sentStatus"));
  conversation->receivedTime = reader->integer("receivedTime");
  conversation->sentTime = reader->integer("sentTime");
  conversation->draft = reader->text("draft").value_or("");
  conversation->objectName = reader->text("objectName");
  conversation->senderUserId = reader->text("senderId").value_or("");
  conversation->senderUserName = reader->text("senderName").value_or("");
  conversation->lastestMessageId = reader->integer("lastestMsgId");
  if (auto latest = reader->map("lastestMsg")) {
    conversation->lastestMessage = KSMessageContent::unarchive(*latest);
  }
  // Falls back to an empty object, the field's initial value, so code using jsonDict meets an
  // object and not null.
  conversation->jsonDict = reader->map("jsonDict").value_or(base::Json::object());
  return conversation;
}

std::string KSConversation::archivedData() const {
  // The class name is given both to the byte archive and, inside encodeWithCoder, to the map;
  // reading checks in with the same name at both levels.
  return base::KeyedArchive::encode(kArchiveClass, encodeWithCoder());
}

std::shared_ptr<KSConversation> KSConversation::unarchiveData(std::string_view bytes) {
  auto root = base::KeyedArchive::decode(bytes, kArchiveClass);
  // Bytes that do not decode give null, as does a decoded map that initWithCoder cannot open, so
  // callers have one failure to test for.
  if (!root.ok()) return nullptr;
  return initWithCoder(*root);
}
