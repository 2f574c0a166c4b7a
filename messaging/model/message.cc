/*
 * Builds messages from three sources and writes them to a keyed archive. A sender supplies the
 * fields directly, a store row is read column by column with its content decoded through the
 * shared mapper, and an archive is read back under the key names the encoder wrote. In a row the
 * object name and direction are settled before the content, since the mapper needs them to pick
 * the type and the decode source. The encoder and the archive reader must list the same keys, or a
 * field is lost on restore. The archive does not carry messageUId, readReceiptInfo or isOffLine.
 */
#include "messaging/model/message.h"

#include "messaging/model/internal/json_values.h"
#include "messaging/model/message_mapper.h"
#include "platform/base/clock.h"
#include "platform/base/keyed_archive.h"

using ks_model::Member;

std::shared_ptr<KSMessage> KSMessage::initWithType(uint32_t conversationType, std::string targetId,
                                                   uint32_t direction, int64_t messageId,
                                                   std::shared_ptr<KSMessageContent> content) {
  auto message = std::make_shared<KSMessage>();
  message->conversationType = conversationType;
  message->targetId = std::move(targetId);
  message->messageDirection = direction;
  message->messageId = messageId;
  // A null content is accepted and leaves objectName unset. The lookup also gives nothing when no
  // registered type has the content's class name.
  if (content) {
    message->objectName =
        KSMessageMapper::sharedMapper().messageTypeIdentifierForClass(content->messageType());
  }
  // The move has to follow the lookup above: once moved from, content is null and objectName would
  // stay unset.
  message->content = std::move(content);
  // Integer division drops the milliseconds, so 1700000000987 becomes 1700000000000. Messages made
  // within the same second get equal times and cannot be ordered by this field.
  message->sentTime = base::clock().now_ms() / 1000 * 1000;
  return message;
}

std::shared_ptr<KSMessage> KSMessage::messageWithJSON(const base::Json& row) {
  auto message = std::make_shared<KSMessage>();
  // A row that is no object gives a default message, not null, so a null test does not detect it.
  // Its direction is then 0, which is neither of the two direction constants.
  if (!row.is_object()) return message;
  message->conversationType = ks_model::Uint32Of(Member(row, "conversation_category"));
  message->targetId = ks_model::RowText(row, "target_id");
  message->messageId = ks_model::IntegerOf(Member(row, "id"));
  const bool received = ks_model::BoolOf(Member(row, "message_direction"));
  message->messageDirection = received ? kDirectionReceive : kDirectionSend;
  message->senderUserId = ks_model::RowText(row, "sender_user_id");
  message->receivedStatus = ks_model::Uint32Of(Member(row, "read_status"));
  message->sentStatus = ks_model::Uint32Of(Member(row, "send_status"));
  message->receivedTime = ks_model::IntegerOf(Member(row, "receive_time"));
  message->sentTime = ks_model::IntegerOf(Member(row, "send_time"));
  message->objectName = ks_model::PlainText(Member(row, "object_name"));
  message->extra = ks_model::RowText(row, "extra");
  message->destructTime = ks_model::IntegerOf(Member(row, "destructTime"));
  // A name the mapper does not know leaves content null while the rest of the row is kept.
  message->content = KSMessageMapper::sharedMapper().storedMessageContent(
      message->objectName.value_or(""), ks_model::PlainText(Member(row, "content")), received);
  return message;
}

std::shared_ptr<KSMessage> KSMessage::copy() const {
  auto message = std::make_shared<KSMessage>();
  message->conversationType = conversationType;
  message->targetId = targetId;
  message->messageId = messageId;
  message->messageDirection = messageDirection;
  message->senderUserId = senderUserId;
  message->receivedStatus = receivedStatus;
  message->sentStatus = sentStatus;
  message->receivedTime = receivedTime;
  message->sentTime = sentTime;
  message->objectName = objectName;
  // Only the pointer is copied, so a change made to the content through one message shows in the
  // other.
  message->content = content;
  message->destructTime = destructTime;
  message->extra = extra;
  return message;
}

base::Json KSMessage::encodeWithCoder() const {
  base::Json coder = KSCoder::archiveOf(kArchiveClass);
  coder["conversationType"] = conversationType;
  coder["targetId"] = targetId;
  coder["messageId"] = messageId;
  coder["messageDirection"] = messageDirection;
  coder["senderUserId"] = senderUserId;
  coder["receivedStatus"] = receivedStatus;
  coder["sentStatus"] = sentStatus;
  coder["receivedTime"] = receivedTime;
  coder["sentTime"] = sentTime;
  KSCoder::putText(coder, "objectName", objectName);
  // Without a content the key is left out, and initWithCoder then finds no map and leaves content
  // null.
  if (content) coder["content"] = content->archive();
  coder["extra"] = extra;
  coder["destructTime"] = destructTime;
  return coder;
}

std::shared_ptr<KSMessage> KSMessage::initWithCoder(const base::Json& coder) {
  auto reader = KSCoder::open(coder, kArchiveClass);
  if (!reader) return nullptr;
  auto message = std::make_shared<KSMessage>();
  // This field, the direction and both statuses are written from uint32_t, so the narrowing casts
  // lose nothing for an archive made by encodeWithCoder.
  message->conversationType = static_cast<uint32_t>(reader->unsignedInteger("conversationType"));
  message->targetId = reader->text("targetId").value_or("");
  message->messageId = reader->integer("messageId");
  message->messageDirection = static_cast<uint32_t>(reader->unsignedInteger("messageDirection"));
  message->senderUserId = reader->text("senderUserId").value_or("");
  message->receivedStatus = static_cast<uint32_t>(reader->unsignedInteger("receivedStatus"));
  message->sentStatus = static_cast<uint32_t>(reader->unsignedInteger("sentStatus"));
  message->receivedTime = reader->integer("receivedTime");
  message->sentTime = reader->integer("sentTime");
  message->objectName = reader->text("objectName");
  if (auto content = reader->map("content")) {
    message->content = KSMessageContent::unarchive(*content);
  }
  message->extra = reader->text("extra").value_or("");
  message->destructTime = reader->integer("destructTime");
  return message;
}

std::string KSMessage::archivedData() const {
  return base::KeyedArchive::encode(kArchiveClass, encodeWithCoder());
}

std::shared_ptr<KSMessage> KSMessage::unarchiveData(std::string_view bytes) {
  // Either step can end in null: the bytes must decode under kArchiveClass, and the decoded root
  // must then pass the class test in initWithCoder.
  auto root = base::KeyedArchive::decode(bytes, kArchiveClass);
  if (!root.ok()) return nullptr;
  return initWithCoder(*root);
}
