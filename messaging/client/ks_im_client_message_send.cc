// The sending side: every send stores its outgoing record first (status sending), then hands it
// to the engine from the serial send queue with a per-call listener that applies the answer.
// Also the payload helpers and the local inserts. Log lines name a payload by its object name
// and byte length only: message texts and media links never reach a log.
#include <algorithm>
#include <cstring>
#include <utility>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/infra/fw_log.h"
#include "messaging/model/file_message.h"
#include "messaging/model/message.h"
#include "messaging/services/ks_encrypt_contents.h"
#include "platform/base/json.h"
#include "platform/base/json_text.h"

namespace {

// Text of the log line for a refused call, the same for every bad argument; some callers append
// what was missing, such as " content is nil". The caller of the API learns the reason from the
// numeric code instead.
constexpr char kArgumentError[] = "开发者接口调用时传入的参数错误";
// Upper bound on the entries Recipients builds for one send: 300 ids give 300 entries, and 301 ids
// still give 300.
constexpr size_t kMaxRecipients = 300;
constexpr uint64_t kSystemConversation = 6;
// These two codes reach the error callback together with message id 0, because at that point there
// is no record the caller could look up.
constexpr int32_t kCodeBadArgument = 33003;
constexpr int32_t kCodeStoreFailure = 33002;
// A record starts at 10 before the engine has seen it. Incoming inserts pass 30 to the store,
// since a received message has no sending phase of its own.
constexpr uint32_t kSentStatusSending = 10;
constexpr uint32_t kSentStatusSent = 30;

// The four option bytes of the engine's send, low byte first.
int32_t SendFlags(bool mentioned, bool push, bool filterBlackList) {
  // Mention sits in byte 0, push in byte 2 and the blacklist filter in byte 3, while byte 1 stays
  // zero. A mention with push gives 1 + 65536 = 65537; all three give 16842753. The shifts are
  // done on unsigned values and converted once at the end.
  return static_cast<int32_t>((mentioned ? 1u : 0u) | (push ? 1u << 16 : 0u) |
                              (filterBlackList ? 1u << 24 : 0u));
}

// Nothing is formatted here: the placeholders stay in the quoted text and the values travel beside
// it, so their number and order must match the placeholders at each call.
void DebugLine(const std::string& text, std::vector<base::Json> values = {}) {
  KSFwLog::log(KSLogLevelV, KSLogTypeDEB, KSIMClient::kSourceTag, "\"" + text + "\"",
               std::move(values));
}

// A payload as a log line may show it.
std::vector<base::Json> PayloadFacts(const std::shared_ptr<KSMessage>& message,
                                     const std::string& payload) {
  // The order is fixed by the log formats, object name for the first placeholder and size for the
  // second. A caller with a further value has to append it after these two.
  return {message->objectName.value_or(""), static_cast<int64_t>(payload.size())};
}

// An empty list gives an empty vector, which the callers turn into a null pointer and a count of
// 0.
std::vector<KeshCloud::CIdNameEntry> Recipients(const std::vector<std::string>& ids) {
  std::vector<KeshCloud::CIdNameEntry> entries(std::min(ids.size(), kMaxRecipients));
  for (size_t i = 0; i < entries.size(); ++i) {
    // Only the id is filled in below, so the whole entry is cleared first to give its remaining
    // bytes a defined value.
    std::memset(&entries[i], 0, sizeof entries[i]);
    KeshCloud::CopyToField(entries[i].id, sizeof entries[i].id, ids[i]);
  }
  return entries;
}

// A record of a local insert, before it is stored.
std::shared_ptr<KSMessage> NewRecord(uint64_t conversationType, const std::string& targetId,
                                     uint32_t direction, const std::string& sender,
                                     const std::shared_ptr<KSMessageContent>& content) {
  // The content must not be null; both inserts check that before they call. The object name is set
  // here for every record, which is what allows them to dereference it when they call save_msg.
  // The content is shared with the caller, not cloned.
  auto message = std::make_shared<KSMessage>();
  message->conversationType = static_cast<uint32_t>(conversationType);
  message->targetId = targetId;
  message->messageDirection = direction;
  message->senderUserId = sender;
  message->objectName = content->getObjectName();
  message->content = content;
  return message;
}

}  // namespace

// --- Payload helpers. ---

std::string KSIMClient::payloadOfMessageContent(const KSMessageContent* content) {
  // An empty string stands for every way of having no payload: no content, a type without a
  // decoder, a failed encoding, or text that is not valid UTF-8. Callers therefore cannot tell
  // these cases apart.
  if (content == nullptr || !content->messageType().hasDecoder()) return "";
  std::optional<std::string> json = content->encodeForWire();
  if (!json || !KSValidUtf8(*json)) return "";
  return *json;
}

// Same checks as payloadOfMessageContent, but built with encode() instead of encodeForWire(). The
// result is what goes to save_msg, so the two helpers must not be swapped.
std::string KSIMClient::storedPayloadOfMessageContent(const KSMessageContent* content) {
  if (content == nullptr || !content->messageType().hasDecoder()) return "";
  std::optional<std::string> json = content->encode();
  if (!json || !KSValidUtf8(*json)) return "";
  return *json;
}

// A null value and text that cannot be written both come back as nullopt, so
// payloadOfEncryptMessageContent needs a single test to stop.
std::optional<std::string> KSIMClient::dictToString(const base::Json& object) {
  if (object.is_null()) return std::nullopt;
  try {
    return base::json_text(object, 2);
  } catch (const std::exception&) {
    return std::nullopt;  // text that is not UTF-8
  }
}

// Null content gives 0, which has no persisted bit, so the inserts' bit test treats it as
// something not to store.
uint32_t KSIMClient::persistentFlagOfMessageContent(const KSMessageContent* content) {
  return content == nullptr ? 0 : content->persistentFlag();
}

int32_t KSIMClient::transferTypeOfMessageContent(const KSMessageContent* content) {
  // The status bit is tested by mask, so other bits in the flag do not matter. Null content has
  // flag 0 and therefore gets 3.
  return (persistentFlagOfMessageContent(content) & KSMessagePersistentStatus) ? 1 : 3;
}

std::string KSIMClient::getSearchableWords(const KSMessageContent* content) {
  std::string text;
  if (content == nullptr) return text;
  if (auto words = content->getSearchableWords()) {
    for (const std::string& word : *words) {
      // Each word is closed by a newline, the last one too, and empty words leave no blank line:
      // "ab", "", "c" become "ab\nc\n".
      if (!word.empty()) text += word + "\n";
    }
  }
  return text;
}

// --- Inserts. ---

std::shared_ptr<KSMessage> KSIMClient::insertOutgoingMessage(
    uint64_t conversationType, const std::string& targetId, uint64_t sentStatus,
    std::shared_ptr<KSMessageContent> content, int64_t sentTime) {
  // Null comes back only for bad arguments. A failed store still returns a record, with save_msg's
  // negative result as its messageId, so callers have to test both the pointer and the id.
  if (targetId.empty() || !content || !isValidConversationType(conversationType) ||
      !isValidSentStatus(sentStatus)) {
    DebugLine(kArgumentError);
    return nullptr;
  }
  const uint32_t flag = persistentFlagOfMessageContent(content.get());
  const std::string payload = storedPayloadOfMessageContent(content.get());
  auto message =
      NewRecord(conversationType, targetId, KSMessage::kDirectionSend, currentUserId(), content);
  message->sentStatus = static_cast<uint32_t>(sentStatus);
  // Content without the persisted bit ends here: the record is complete enough to send but has no
  // row, and its messageId keeps the value it was constructed with.
  if (!(flag & KSMessagePersistentPersisted)) return message;
  // A time of zero or below leaves the record's own sentTime untouched and is passed to the store
  // as 0.
  if (sentTime > 0) message->sentTime = sentTime;
  message->messageId =
      engine_->save_msg(targetId, static_cast<int32_t>(conversationType), *message->objectName,
                        message->senderUserId, payload, false, 1, static_cast<int32_t>(sentStatus),
                        sentTime > 0 ? sentTime : 0, getSearchableWords(content.get()), true, "");
  return message;
}

std::shared_ptr<KSMessage> KSIMClient::insertIncomingMessage(
    uint64_t conversationType, const std::string& targetId, const std::string& senderUserId,
    uint64_t receivedStatus, std::shared_ptr<KSMessageContent> content, int64_t sentTime,
    const std::optional<std::string>& uid) {
  // Unlike the outgoing insert, the sender must be named by the caller, because it is somebody
  // other than the signed-in user whose id could be filled in.
  if (targetId.empty() || senderUserId.empty() || !content ||
      !isValidConversationType(conversationType)) {
    DebugLine(kArgumentError);
    return nullptr;
  }
  const uint32_t flag = persistentFlagOfMessageContent(content.get());
  const std::string payload = storedPayloadOfMessageContent(content.get());
  auto message =
      NewRecord(conversationType, targetId, KSMessage::kDirectionReceive, senderUserId, content);
  message->receivedStatus = static_cast<uint32_t>(receivedStatus);
  if (!(flag & KSMessagePersistentPersisted)) return message;
  // A counted content that arrives unread is stored unread.
  const bool read = receivedStatus != 0 || flag != KSMessagePersistentPersistedAndCounted;
  if (sentTime > 0) message->sentTime = sentTime;
  // The row is unread only when receivedStatus is 0 and the flag equals the persisted-and-counted
  // value as a whole. A text inserted with status 0 raises the unread count by one, while status 1
  // stores it as read. A uid that is already stored gives messageId -1 on a record that is still
  // returned.
  message->messageId = engine_->save_msg(
      targetId, static_cast<int32_t>(conversationType), *message->objectName, senderUserId, payload,
      true, static_cast<int32_t>(receivedStatus), static_cast<int32_t>(kSentStatusSent),
      sentTime > 0 ? sentTime : 0, getSearchableWords(content.get()), read, uid.value_or(""));
  return message;
}

// The sender argument has no effect: the record is built by insertOutgoingMessage, which takes the
// sender from currentUserId().
std::shared_ptr<KSMessage> KSIMClient::insertMessage(uint64_t conversationType,
                                                     const std::string& targetId,
                                                     const std::string& /*senderUserId*/,
                                                     uint64_t sendStatus,
                                                     std::shared_ptr<KSMessageContent> content) {
  return insertOutgoingMessage(conversationType, targetId, sendStatus, std::move(content));
}

// --- The core path. ---

std::shared_ptr<KSMessage> KSIMClient::sendMessage(uint64_t conversationType,
                                                   const std::string& targetId,
                                                   std::shared_ptr<KSMessageContent> content,
                                                   const std::optional<std::string>& pushContent,
                                                   KSSendSuccess success, KSSendError error) {
  // The empty string passed for pushData ends up the same as nullopt, since sendStep reads it with
  // value_or("").
  return sendMessage(conversationType, targetId, std::move(content), pushContent,
                     std::string(), std::move(success), std::move(error));
}

std::shared_ptr<KSMessage> KSIMClient::sendMessage(uint64_t conversationType,
                                                   const std::string& targetId,
                                                   std::shared_ptr<KSMessageContent> content,
                                                   const std::optional<std::string>& pushContent,
                                                   const std::optional<std::string>& pushData,
                                                   KSSendSuccess success, KSSendError error) {
  return sendMessage(conversationType, targetId, std::move(content), pushContent, pushData,
                     KSSendMessageOption{}, std::move(success), std::move(error));
}

std::shared_ptr<KSMessage> KSIMClient::sendMessage(
    uint64_t conversationType, const std::string& targetId,
    std::shared_ptr<KSMessageContent> content, const std::optional<std::string>& pushContent,
    const std::optional<std::string>& pushData, const std::optional<KSSendMessageOption>& option,
    KSSendSuccess success, KSSendError error) {
  // Runs inside this call and on the caller's thread, so the error callback has fired by the time
  // null is returned. It captures error by reference, so it may be used only before error is moved
  // into sendSavedMessage below.
  const auto refuse = [&](int code, const std::string& line) -> std::shared_ptr<KSMessage> {
    if (error) error(code, 0);
    DebugLine(line);
    return nullptr;
  };
  if (conversationType == kSystemConversation) return refuse(kCodeBadArgument, kArgumentError);
  if (targetId.empty() || !content || !isValidConversationType(conversationType)) {
    return refuse(kCodeBadArgument, kArgumentError);
  }
  // The row has to exist before the send is queued, because its id travels with the send and the
  // listener applies the answer to this same record.
  std::shared_ptr<KSMessage> message =
      insertOutgoingMessage(conversationType, targetId, kSentStatusSending, content);
  if (!message) return refuse(kCodeBadArgument, std::string(kArgumentError) + " message is nil");
  // A null record means bad arguments and a negative id means the store refused the row, hence the
  // two different codes. Nothing has been queued yet, so stopping here leaves no listener behind.
  if (message->messageId < 0) return refuse(kCodeStoreFailure, "数据库插入消息失败 messageId <= 0");
  return sendSavedMessage(message, nullptr, pushContent, pushData,
                          option ? option->isVoIPPush : false, std::move(success),
                          std::move(error));
}

std::shared_ptr<KSMessage> KSIMClient::sendSavedMessage(
    std::shared_ptr<KSMessage> message, std::shared_ptr<void> object,
    const std::optional<std::string>& pushContent, const std::optional<std::string>& pushData,
    bool isVoIPPush, KSSendSuccess success, KSSendError error) {
  if (!message) return nullptr;
  // The listener crosses to the send queue as a raw pointer. Each path there must use it exactly
  // once, either by giving it to send_msg or by calling OnLocalFailure; otherwise the caller would
  // never get an answer.
  auto* listener = new KSSendMessageListener(*this, message, std::move(success),
                                             std::move(error), std::move(object));
  // Everything the task needs is captured by value, because the caller's references may be gone
  // when it runs. The client itself is captured as a plain pointer and must outlive the queued
  // task.
  send_queue_->post([this, message, pushContent, pushData, listener, isVoIPPush] {
    const bool mentioned = message->content && message->content->mentionedInfo;
    // The VoIP flag does two jobs: it appears in the log line and it sets the push bit. A VoIP
    // push without a mention gives flags 65536.
    sendStep(message, pushContent, pushData, listener, isVoIPPush, nullptr,
             SendFlags(mentioned, isVoIPPush, false));
  });
  // Runs on the calling thread right after posting, so it waits neither for the engine call nor
  // for its answer.
  typing_service_->updateForSendOutMessage(message->conversationType, message->targetId,
                                           message->content.get());
  // This is the same object the listener holds. It may still show status 10 here and changes to
  // sent or failed once the answer is applied.
  return message;
}

// Runs on the send queue. Null recipients mean an ordinary send; otherwise the pointer refers to
// the list captured by the posted task and is read only during this call.
void KSIMClient::sendStep(std::shared_ptr<KSMessage> message,
                          std::optional<std::string> pushContent,
                          std::optional<std::string> pushData, KSSendMessageListener* listener,
                          bool isVoIPPush, const std::vector<std::string>* recipients,
                          int32_t flags) {
  // This must stay the first step. It returns true for a refused encrypted message as well as for
  // a sent one, and the code below would send the content unsealed.
  if (sendEncryptedStep(message, listener, flags)) return;
  KSMessageContent* content = message->content.get();
  const int32_t transfer = transferTypeOfMessageContent(content);
  const std::string payload = payloadOfMessageContent(content);
  std::vector<base::Json> facts = PayloadFacts(message, payload);
  if (recipients == nullptr) {
    // Only the ordinary send's format has a third placeholder, so the value is appended in this
    // branch alone.
    facts.push_back(isVoIPPush ? 1 : 0);
    DebugLine("SendMessage before > objectName > %@, bytes > %d, isVoIPPush = %d", facts);
  } else {
    DebugLine("SendMessage before > objectName > %@, bytes > %d", facts);
  }
  std::vector<KeshCloud::CIdNameEntry> entries;
  if (recipients != nullptr) entries = Recipients(*recipients);
  // A missing pushContent reaches the engine as a null pointer and an empty one as "", so that
  // difference survives; for pushData both become "". The entries array belongs to this function
  // and ends with it.
  engine_->send_msg(message->targetId, static_cast<int32_t>(message->conversationType), transfer,
                    message->objectName.value_or(""), payload,
                    pushContent ? pushContent->c_str() : nullptr, pushData.value_or(""),
                    message->messageId, entries.empty() ? nullptr : entries.data(),
                    static_cast<int32_t>(entries.size()), listener, flags);
  DebugLine("SendMessage after > objectName > %@, bytes > %d", PayloadFacts(message, payload));
}

// --- Directional sends. ---

std::shared_ptr<KSMessage> KSIMClient::sendDirectionalMessage(
    uint64_t conversationType, const std::string& targetId,
    const std::vector<std::string>& userIdList, std::shared_ptr<KSMessageContent> content,
    const std::optional<std::string>& pushContent, const std::optional<std::string>& pushData,
    KSSendSuccess success, KSSendError error) {
  // Passing nullopt says that no blacklist choice was made. That clears the push bit too, even
  // when pushData holds text.
  return sendDirectional(conversationType, targetId, userIdList, std::move(content), pushContent,
                         pushData, std::nullopt, std::move(success), std::move(error));
}

std::shared_ptr<KSMessage> KSIMClient::sendDirectionalMessage(
    uint64_t conversationType, const std::string& targetId,
    const std::vector<std::string>& userIdList, std::shared_ptr<KSMessageContent> content,
    const std::optional<std::string>& pushContent, const std::optional<std::string>& pushData,
    bool isFilterBlackList, KSSendSuccess success, KSSendError error) {
  // An explicit false differs from leaving the choice out: it keeps the filter off but lets
  // non-empty pushData set the push bit.
  return sendDirectional(conversationType, targetId, userIdList, std::move(content), pushContent,
                         pushData, isFilterBlackList, std::move(success), std::move(error));
}

std::shared_ptr<KSMessage> KSIMClient::sendDirectional(
    uint64_t conversationType, const std::string& targetId,
    const std::vector<std::string>& userIdList, std::shared_ptr<KSMessageContent> content,
    const std::optional<std::string>& pushContent, const std::optional<std::string>& pushData,
    std::optional<bool> filterBlackList, KSSendSuccess success, KSSendError error) {
  const auto refuse = [&](int code, const std::string& line) -> std::shared_ptr<KSMessage> {
    if (error) error(code, 0);
    DebugLine(line);
    return nullptr;
  };
  if (targetId.empty() || !content || !isValidConversationType(conversationType)) {
    return refuse(kCodeBadArgument, kArgumentError);
  }
  // An empty list would reach the engine as a null pointer with count 0, exactly like a send to
  // the whole conversation. It is refused before anything is stored.
  if (userIdList.empty()) {
    return refuse(kCodeBadArgument, std::string(kArgumentError) + " userIdList.count = 0");
  }
  std::shared_ptr<KSMessage> message =
      insertOutgoingMessage(conversationType, targetId, kSentStatusSending, content);
  if (!message) return refuse(kCodeBadArgument, std::string(kArgumentError) + " message is nil");
  if (message->messageId < 0) return refuse(kCodeStoreFailure, "数据库插入消息失败 messageId <= 0");
  auto* listener =
      new KSSendMessageListener(*this, message, std::move(success), std::move(error), nullptr);
  // With the filter given as false and pushData "x", push is on and flags are 65536. With true and
  // no pushData they are 16777216, and with no choice given they are 0, each time plus 1 for a
  // mention.
  const bool push = filterBlackList && pushData && !pushData->empty();
  const bool black = filterBlackList.value_or(false);
  // The recipient list is copied into the task, so the address taken inside it refers to that copy
  // and not to the caller's vector.
  send_queue_->post([this, message, pushContent, pushData, listener, userIdList, push, black] {
    const bool mentioned = message->content && message->content->mentionedInfo;
    sendStep(message, pushContent, pushData, listener, false, &userIdList,
             SendFlags(mentioned, push, black));
  });
  typing_service_->updateForSendOutMessage(message->conversationType, message->targetId,
                                           message->content.get());
  return message;
}

// --- Block-based sends. ---

std::shared_ptr<KSMessage> KSIMClient::sendMessageEx(uint64_t conversationType,
                                                     const std::string& targetId,
                                                     std::shared_ptr<KSMessageContent> content,
                                                     const std::optional<std::string>& pushContent,
                                                     const std::optional<std::string>& pushData,
                                                     KSSendExSuccess successBlock,
                                                     KSSendExError errorBlock) {
  return sendBlockBased(conversationType, targetId, nullptr, std::move(content), pushContent,
                        pushData, std::move(successBlock), std::move(errorBlock));
}

std::shared_ptr<KSMessage> KSIMClient::sendDirectionalMessageEx(
    uint64_t conversationType, const std::string& targetId,
    const std::vector<std::string>& userIdList, std::shared_ptr<KSMessageContent> content,
    const std::optional<std::string>& pushContent, const std::optional<std::string>& pushData,
    KSSendExSuccess successBlock, KSSendExError errorBlock) {
  // The address of the caller's list is needed only until sendBlockBased has copied it, which
  // happens before the task is posted.
  return sendBlockBased(conversationType, targetId, &userIdList, std::move(content), pushContent,
                        pushData, std::move(successBlock), std::move(errorBlock));
}

// Builds and stores its record by itself instead of going through insertOutgoingMessage and
// sendStep. Refusals give the error block a null record in place of an id.
std::shared_ptr<KSMessage> KSIMClient::sendBlockBased(
    uint64_t conversationType, const std::string& targetId,
    const std::vector<std::string>* userIdList, std::shared_ptr<KSMessageContent> content,
    const std::optional<std::string>& pushContent, const std::optional<std::string>& pushData,
    KSSendExSuccess successBlock, KSSendExError errorBlock) {
  if (targetId.empty() || !isValidConversationType(conversationType)) {
    if (errorBlock) errorBlock(kCodeBadArgument, nullptr);
    DebugLine(kArgumentError);
    return nullptr;
  }
  if (!content) {
    if (errorBlock) errorBlock(kCodeBadArgument, nullptr);
    DebugLine(std::string(kArgumentError) + " content is nil");
    return nullptr;
  }
  const uint32_t flag = persistentFlagOfMessageContent(content.get());
  DebugLine("IMLib getMessage type:%@", {content->messageType().className()});
  auto message = std::make_shared<KSMessage>();
  message->conversationType = static_cast<uint32_t>(conversationType);
  message->targetId = targetId;
  message->messageDirection = KSMessage::kDirectionSend;
  message->content = content;
  if (auto user = currentUserInfo()) message->senderUserId = user->userId.value_or("");
  message->sentStatus = kSentStatusSending;
  // The store keeps the content's local path; what goes out never carries it.
  std::string payload;
  std::string stored;
  // When this test fails, both payloads stay empty and the object name stays unset, which is why
  // the later uses read it with value_or("").
  if (content->messageType().hasDecoder() && !content->getObjectName().empty()) {
    payload = payloadOfMessageContent(content.get());
    stored = storedPayloadOfMessageContent(content.get());
    message->objectName = content->getObjectName();
  }
  if (flag & KSMessagePersistentPersisted) {
    DebugLine("SaveMessage before > objectName > %@, bytes > %d", PayloadFacts(message, stored));
    message->messageId = engine_->save_msg(
        targetId, static_cast<int32_t>(conversationType), message->objectName.value_or(""),
        currentUserId(), stored, false, 1, static_cast<int32_t>(kSentStatusSending), 0,
        getSearchableWords(content.get()), true, "");
    DebugLine("IMLib save msgId: %ld", {message->messageId});
    DebugLine("SaveMessage after > objectName > %@, bytes > %d", PayloadFacts(message, stored));
  } else {
    DebugLine("IMLib message registered as not save");
  }
  auto* listener = new KSSendMessageExListener(*this, message, std::move(successBlock),
                                               std::move(errorBlock));
  // The task runs after this call may have returned, so it gets its own list. A send without
  // recipients gets an empty one, which turns into a null pointer and count 0.
  std::vector<std::string> ids = userIdList ? *userIdList : std::vector<std::string>();
  // The payload was encoded before posting, so a later change to the content does not alter what
  // is sent. In sendStep the encoding happens on the queue instead.
  send_queue_->post([this, message, pushContent, pushData, listener, ids, payload] {
    DebugLine("SendMessage before > objectName > %@, bytes > %d", PayloadFacts(message, payload));
    std::vector<KeshCloud::CIdNameEntry> entries = Recipients(ids);
    // Transfer type 3 and flags 0 are fixed here, whereas sendStep derives both from the message.
    engine_->send_msg(message->targetId, static_cast<int32_t>(message->conversationType), 3,
                      message->objectName.value_or(""), payload,
                      pushContent ? pushContent->c_str() : nullptr, pushData.value_or(""),
                      message->messageId, entries.empty() ? nullptr : entries.data(),
                      static_cast<int32_t>(entries.size()), listener, 0);
    DebugLine("SendMessage after > objectName > %@, bytes > %d", PayloadFacts(message, payload));
  });
  typing_service_->updateForSendOutMessage(message->conversationType, message->targetId,
                                           message->content.get());
  return message;
}

// --- Encrypted conversations. ---

std::optional<std::string> KSIMClient::payloadOfEncryptMessageContent(
    const KSMessageContent& wrapper, const std::string& sessionKey) {
  // The wrapper is encoded as a whole, its encryptedContent object is turned into text and sealed
  // for the session, and the sealed string takes the object's place. The other fields stay as they
  // were encoded.
  if (!wrapper.messageType().hasDecoder()) return std::nullopt;
  std::optional<std::string> json = wrapper.encode();
  // Missing or non-UTF-8 text becomes a null value, so the object test that follows covers a
  // failed encoding as well.
  base::Json object = json && KSValidUtf8(*json) ? base::parse_json(*json) : base::Json();
  if (!object.is_object() || !object.contains("encryptedContent")) return std::nullopt;
  std::optional<std::string> inner = dictToString(object["encryptedContent"]);
  if (!inner) return std::nullopt;
  std::optional<std::string> sealed = encrypt_service_->sealForSession(sessionKey, *inner);
  // An empty result counts as a failure too. Leaving before the assignment below means an object
  // that still holds the readable content is never returned.
  if (!sealed || sealed->empty()) return std::nullopt;
  object["encryptedContent"] = *sealed;
  return dictToString(object);
}

// False means nothing was touched and the caller carries on with the ordinary send. True means the
// message is finished, sent or refused, and the listener has already been used.
bool KSIMClient::sendEncryptedStep(const std::shared_ptr<KSMessage>& message,
                                   KSSendMessageListener* listener, int32_t flags) {
  constexpr uint32_t kEncrypted = 11;
  constexpr int32_t kCodeNotEncrypted = 30017;
  constexpr int32_t kSentStatusFailed = 20;
  // Only a session key names an encrypted conversation; the session's own signals go to the
  // peer's user id in clear.
  if (message->conversationType != kEncrypted ||
      message->targetId.find(KSEncryptSessionService::kSeparator) == std::string::npos) {
    return false;
  }
  // The lookup happens when the queued task runs, so the session's state at that moment decides,
  // not its state when the caller asked to send.
  std::optional<KSEncryptedSession> session =
      encrypt_service_->getEncryptedSession(message->targetId);
  std::optional<std::string> payload;
  KSEncryptedMessage wrapper;
  // If any of these conditions fails, payload stays empty and the refusal below takes over. A
  // sealing failure ends in the same place, so there is one exit for every case.
  if (session && session->status == KSEncryptedSession::kStatusEstablished && message->content) {
    wrapper.remoteEncId = session->remoteEncId;
    wrapper.originalObjName = message->objectName;
    wrapper.encryptedContent = message->content;
    payload = payloadOfEncryptMessageContent(wrapper, message->targetId);
  }
  if (!payload) {
    // Without an established session and its key nothing goes out, least of all in clear.
    DebugLine("SendMessage refused > objectName > %@: no established encrypted session",
              {message->objectName.value_or("")});
    // Only a message with a row has a stored status to change. The listener is told afterwards and
    // stands in for the engine's answer, giving the caller code 30017.
    if (message->messageId > 0) engine_->send_status(message->messageId, kSentStatusFailed);
    listener->OnLocalFailure(kCodeNotEncrypted);
    return true;
  }
  DebugLine("SendMessage before > objectName > %@, bytes > %d",
            {std::string(KSEncryptedMessage::kObjectName), static_cast<int64_t>(payload->size())});
  // The engine is addressed with the peer's user id and type 1, not with the session key. The
  // message id is still that of the row stored under the session key, so the answer lands there.
  // The transfer type comes from the wrapper, and the caller's push text is not passed on.
  engine_->send_msg(KSEncryptSessionService::peerOf(message->targetId), 1,
                    transferTypeOfMessageContent(&wrapper), KSEncryptedMessage::kObjectName,
                    *payload, nullptr, std::string(), message->messageId, nullptr, 0, listener,
                    flags);
  return true;
}
