// Engine message records into KSMessage, the stored-message lookups and the push payload helpers.
#include <string_view>

#include "messaging/client/ks_im_client.h"
#include "messaging/model/message_mapper.h"
#include "platform/base/utf16.h"

// Turns the engine's message records into KSMessage objects and picks the extra dictionary out of
// push payloads. The two lookups prime a record, let the engine fill it and convert it through
// cMessageInfo2KSMessage, which repairs broken UTF-8, has the content decoded and drops sender
// info that contradicts the record. The push helpers chain from the launch options to the remote
// notification and answer nullopt at the first level that does not fit.
bool KSValidUtf8(std::string_view text) { return base::is_utf8(text); }

namespace {

// A text of the record as a string; bytes that are not UTF-8 (a peer's) read as U+FFFD, so the
// message keeps what the rest of it says.
std::string TextOf(const std::string& text) { return base::valid_utf8(text); }

}  // namespace

std::shared_ptr<KSMessage> KSIMClient::cMessageInfo2KSMessage(
    const KeshCloud::CMessageInfo& record) const {
  auto message = std::make_shared<KSMessage>();
  message->targetId = TextOf(record.target_id);
  message->conversationType = static_cast<uint32_t>(record.category);
  message->messageDirection =
      record.incoming ? KSMessage::kDirectionReceive : KSMessage::kDirectionSend;
  message->senderUserId = TextOf(record.sender_id);
  message->receivedStatus = static_cast<uint32_t>(record.received_status);
  message->sentStatus = static_cast<uint32_t>(record.sent_status);
  message->messageId = record.message_id;
  message->receivedTime = record.received_time;
  message->sentTime = record.sent_time;
  // A name that is not UTF-8 is left unset, not repaired, since a name with U+FFFD in it would be
  // a different name. The content below is then decoded under an empty name.
  if (KSValidUtf8(record.object_name)) message->objectName = record.object_name;
  message->destructTime = record.destruct_time;
  message->extra = TextOf(record.extra);
  message->content = KSMessageMapper::sharedMapper().storedMessageContent(
      message->objectName.value_or(""), TextOf(record.content), record.incoming);
  // Compares the content with senderUserId, so both must be set before this call.
  keepOwnSenderInfo(*message);
  message->messageUId = TextOf(record.message_uid);
  if (!record.read_receipt_info.empty() && KSValidUtf8(record.read_receipt_info)) {
    message->readReceiptInfo = KSReadReceiptInfo::fromJSONText(record.read_receipt_info);
  }
  return message;
}

void KSIMClient::keepOwnSenderInfo(KSMessage& message) {
  if (!message.content || !message.content->senderUserInfo) return;
  const std::optional<std::string>& named = message.content->senderUserInfo->userId;
  // A record from alice whose content names bob loses its sender info; content that names nobody
  // keeps it.
  if (named && *named != message.senderUserId) message.content->senderUserInfo.reset();
}

std::shared_ptr<KSMessage> KSIMClient::getMessage(int64_t messageId) {
  KeshCloud::CMessageInfo record;
  // Starting at -1 makes a record the engine leaves unfilled fail the id check below, even if the
  // call reports success.
  record.message_id = -1;
  record.sent_status = 10;
  if (!engine_->msg_id(messageId, &record) || record.message_id <= 0) return nullptr;
  return cMessageInfo2KSMessage(record);
}

std::shared_ptr<KSMessage> KSIMClient::getMessageByUId(const base::Json& messageUId) {
  // The type test comes first, so a string is read only from a JSON string.
  if (!messageUId.is_string() || messageUId.get<std::string>().empty()) return nullptr;
  KeshCloud::CMessageInfo record;
  record.message_id = -1;
  record.sent_status = 10;
  if (!engine_->msg_uid(messageUId.get<std::string>(), &record) || record.message_id <= 0) {
    return nullptr;
  }
  return cMessageInfo2KSMessage(record);
}

int64_t KSIMClient::getMessageSendTime(int64_t messageId) {
  return engine_->sendtime_id(messageId);
}

std::optional<base::Json> KSIMClient::getPushExtraFromLaunchOptions(const base::Json& options) {
  if (!options.is_object()) return std::nullopt;
  auto it = options.find(kLaunchOptionsRemoteNotificationKey);
  if (it == options.end()) return std::nullopt;
  return getPushExtraFromRemoteNotification(*it);
}

std::optional<base::Json> KSIMClient::getPushExtraFromRemoteNotification(
    const base::Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto family = payload.find("ks");
  if (family == payload.end() || !family->is_object()) return std::nullopt;
  auto type = family->find("cType");
  if (type == family->end() || !type->is_string()) return std::nullopt;
  // A payload with cType "PR" gives nullopt here, even if it carries an ext dictionary.
  if (*type != "SYS" && *type != "PH") return std::nullopt;
  auto extra = family->find("ext");
  if (extra == family->end() || !extra->is_object()) return std::nullopt;
  return *extra;
}
