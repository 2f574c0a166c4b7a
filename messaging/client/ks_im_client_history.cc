// A conversation's locally stored history and the changes of stored messages: synchronous
// reads and writes of the engine's store on the caller's thread.
#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "platform/base/notification_center.h"

namespace {

// Reads and changes messages through engine_, with no cache of its own in between. The history
// reads check their arguments, fetch records from the engine and turn them into messages with
// messagesOf, so a read can also move burn countdowns on. Refused arguments give nullopt, while a
// failed engine call gives an empty list, which looks the same as a conversation without matches.
// The setters and the local deletes answer with a bool, and the delete that takes message objects
// reports through its callbacks.
constexpr char kClearedNotification[] = "KNotificationclearTheConversationMessages";

// The type is tested at its full 64 bits, before callers narrow it to int32_t for the engine.
// 4294967297 is judged as that number here, whereas after the cast it would pass for 1.
bool ValidKey(uint64_t type, const std::string& targetId) {
  return !targetId.empty() && KSIMClient::isValidConversationType(type);
}

}  // namespace

// Keeps one entry per record, in the engine's order. If the second of three records has expired,
// the result still has three entries with a blank message in the middle, so its size tells how
// many records were read, not how many can be shown.
KSIMClient::KSMessageList KSIMClient::messagesOf(
    const std::vector<KeshCloud::CMessageInfo>& records) {
  std::vector<std::shared_ptr<KSMessage>> out;
  out.reserve(records.size());
  for (const KeshCloud::CMessageInfo& record : records) {
    std::shared_ptr<KSMessage> message = cMessageInfo2KSMessage(record);
    // A started countdown resumes; one whose time ran out is deleted and leaves a blank.
    out.push_back(burn_service_->beginBurnMessageIfNeed(message) ? message
                                                                 : std::make_shared<KSMessage>());
  }
  return out;
}

KSIMClient::KSMessageList KSIMClient::getHistoryMessages(uint64_t conversationType,
                                                         const std::string& targetId,
                                                         int64_t oldestMessageId, int count) {
  // No name filter: the absent name reaches the engine as an empty string further down the chain.
  return getHistoryMessages(conversationType, targetId, std::optional<std::string>(),
                            oldestMessageId, count);
}

KSIMClient::KSMessageList KSIMClient::getHistoryMessages(
    uint64_t conversationType, const std::string& targetId,
    const std::optional<std::string>& objectName, int64_t oldestMessageId, int count) {
  // Forward runs from the base towards older messages, so passing the oldest id already held
  // fetches the page before it. With id 0 the page starts at the newest message.
  return getHistoryMessages(conversationType, targetId, objectName, oldestMessageId, true, count);
}

KSIMClient::KSMessageList KSIMClient::getHistoryMessages(
    uint64_t conversationType, const std::string& targetId,
    const std::optional<std::string>& objectName, int64_t baseMessageId, bool isForward,
    int count) {
  entryLine("getHistoryMessages:targetId:objectName:baseMessageId:isForward:count:");
  // Both 0 and -1 are accepted as "no base" and skip the lookup below; anything lower is refused,
  // as is a count under 1.
  if (!ValidKey(conversationType, targetId) || baseMessageId < -1 || count < 1) {
    return std::nullopt;
  }
  // A page is cut after its base message by (sent time, id), so messages of one millisecond are
  // neither skipped nor repeated. A base that is no longer stored (deleted since the last page)
  // has no place to continue from: the answer is empty rather than the newest page again.
  if (baseMessageId > 0) {
    KeshCloud::CMessageInfo base;
    // Preset so that a lookup which reports success without filling the record still counts as not
    // found.
    base.message_id = -1;
    if (!engine_->msg_id(baseMessageId, &base) || base.message_id <= 0) {
      return std::vector<std::shared_ptr<KSMessage>>();
    }
  }
  std::vector<KeshCloud::CMessageInfo> records;
  // An absent object name and an explicitly empty one become the same argument here.
  if (!engine_->his_msg(targetId, static_cast<int32_t>(conversationType), objectName.value_or(""),
                        baseMessageId, count, &records, isForward)) {
    return std::vector<std::shared_ptr<KSMessage>>();
  }
  return messagesOf(records);
}

KSIMClient::KSMessageList KSIMClient::getHistoryMessages(
    uint64_t conversationType, const std::string& targetId,
    const std::optional<std::vector<std::string>>& objectNames, int64_t sentTime, bool isForward,
    int count) {
  entryLine("getHistoryMessages:targetId:objectNames:sentTime:isForward:count:");
  // Unlike the single-name overload, this one needs a filter: an absent or empty list of names is
  // refused instead of meaning all messages. The sent time is passed on as given and needs no
  // lookup, since it does not have to belong to a stored message.
  if (!ValidKey(conversationType, targetId) || !objectNames || objectNames->empty() ||
      count < 1) {
    return std::nullopt;
  }
  std::vector<KeshCloud::CMessageInfo> records;
  if (!engine_->his_msg_by_time(targetId, static_cast<int32_t>(conversationType), *objectNames,
                                sentTime, count, &records, isForward)) {
    return std::vector<std::shared_ptr<KSMessage>>();
  }
  return messagesOf(records);
}

KSIMClient::KSMessageList KSIMClient::getHistoryMessages(uint64_t conversationType,
                                                         const std::string& targetId,
                                                         int64_t sentTime, int beforeCount,
                                                         int afterCount) {
  entryLine("getHistoryMessages:targetId:sentTime:beforeCount:afterCount:");
  // One side may be zero: 0 before and 10 after is a valid window, while 0 and 0 asks for nothing
  // and is refused.
  if (!ValidKey(conversationType, targetId) || (beforeCount == 0 && afterCount == 0)) {
    return std::nullopt;
  }
  std::vector<KeshCloud::CMessageInfo> records;
  if (!engine_->get_match_msg(targetId, static_cast<int32_t>(conversationType), sentTime,
                              beforeCount, afterCount, &records)) {
    return std::vector<std::shared_ptr<KSMessage>>();
  }
  return messagesOf(records);
}

bool KSIMClient::deleteMessages(const std::optional<base::Json>& messageIds) {
  entryLine("deleteMessages:");
  if (!messageIds || !messageIds->is_array() || messageIds->empty()) return false;
  // The ids are collected in full before the engine is called, so one bad element refuses the
  // whole list: [12, "x", 14] returns false and deletes nothing, not even 12.
  std::vector<int64_t> ids;
  for (const base::Json& element : *messageIds) {
    if (!element.is_number()) return false;
    ids.push_back(element.get<int64_t>());
  }
  return engine_->rm_msg(ids.data(), static_cast<int>(ids.size()));
}

void KSIMClient::deleteMessages(uint64_t conversationType, const std::string& targetId,
                                const std::vector<std::shared_ptr<KSMessage>>& messages,
                                bool isDeleteLocal, KSVoidBlock success, KSErrorBlock error) {
  constexpr uint64_t kChatRoom = 4;
  constexpr size_t kMaxMessages = 100;
  // Holds error by reference, so it may only be called before error is moved into the listener
  // below. A caller without an error block is refused silently.
  const auto refuse = [&error] {
    if (error) error(33003);
  };
  // The limit counts the messages passed in, before unusable ones are dropped: 101 messages are
  // refused even if only 50 of them could be deleted.
  if (conversationType == kChatRoom || !ValidKey(conversationType, targetId) ||
      messages.empty() || messages.size() > kMaxMessages) {
    return refuse();
  }
  std::vector<KeshCloud::CMessageUidEntry> entries;
  for (const std::shared_ptr<KSMessage>& message : messages) {
    // A message without a UId or a positive sent time cannot be named in the request and is left
    // out without a report. Of three messages with one such, two are requested, and success speaks
    // for those two alone.
    if (!message || message->messageUId.empty() || message->sentTime <= 0) continue;
    // The last field is true for every message whose direction is not "send".
    entries.push_back({message->messageUId, message->sentTime,
                       message->messageDirection != KSMessage::kDirectionSend});
  }
  // When nothing usable is left the caller gets the error block, rather than a request with no
  // entries.
  if (entries.empty()) return refuse();
  // Both blocks move into the listener, which from here on is what reports the outcome; neither
  // may be used in this method afterwards.
  engine_->del_remote_msg(targetId, static_cast<int32_t>(conversationType), entries,
                          new KSDeleteMessageListener(std::move(success), std::move(error)),
                          isDeleteLocal);
}

void KSIMClient::deleteMessages(uint64_t conversationType, const std::string& targetId,
                                const std::vector<std::shared_ptr<KSMessage>>& messages,
                                KSVoidBlock success, KSErrorBlock error) {
  // Without an explicit choice the local copies are deleted too.
  deleteMessages(conversationType, targetId, messages, true, std::move(success),
                 std::move(error));
}

bool KSIMClient::clearMessages(uint64_t conversationType, const std::string& targetId) {
  entryLine("clearMessages:targetId:");
  if (!ValidKey(conversationType, targetId)) return false;
  // Returning here on failure keeps the notification below tied to a clear that succeeded, so
  // observers can drop their messages when they get it.
  if (!engine_->clear_msgs(targetId, static_cast<int32_t>(conversationType), false)) return false;
  base::NotificationCenter::shared().post(
      kClearedNotification, nullptr,
      base::Json{{"conversationType", conversationType}, {"targetId", targetId}});
  return true;
}

bool KSIMClient::setMessageExtra(int64_t messageId, const std::optional<std::string>& value) {
  entryLine("setMessageExtra:value:");
  // An empty value is refused like an absent one, so this call can replace an extra but not blank
  // it.
  if (messageId <= 0 || !value || value->empty()) return false;
  return engine_->set_extra(messageId, *value);
}

bool KSIMClient::setMessageReceivedStatus(int64_t messageId, uint64_t receivedStatus) {
  entryLine("setMessageReceivedStatus:receivedStatus:");
  if (messageId < 1) return false;
  return engine_->read_status(messageId, static_cast<int32_t>(receivedStatus));
}

bool KSIMClient::setMessageSentStatus(int64_t messageId, uint64_t sentStatus) {
  // The status is validated before the cast, so the check sees the caller's value and not a
  // truncated one.
  if (messageId <= 0 || !isValidSentStatus(sentStatus)) return false;
  return engine_->send_status(messageId, static_cast<int32_t>(sentStatus));
}
