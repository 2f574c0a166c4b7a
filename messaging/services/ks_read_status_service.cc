/*
 * Sends read receipts, read-position syncs and receipt requests and answers through the host, and
 * applies the same four kinds when they arrive. Incoming messages enter through
 * didHoldReceivedMessage, which picks a handler by content class. Reads up to a time go to the
 * host's unread or receipt storage and are then announced on the main loop. Requests and answers
 * about single messages change the message's readReceiptInfo, which updateReadReceiptRequestInfo
 * writes back as JSON. Send callbacks can outlive the service, so those that use it first check
 * life_.
 */
#include "messaging/services/ks_read_status_service.h"

#include <map>

#include "messaging/infra/fw_log.h"
#include "messaging/model/read_receipt_message.h"
#include "messaging/model/user_info.h"
#include "messaging/services/ks_signal_contents.h"
#include "platform/base/json_text.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"

namespace {

constexpr char kReadStatusTag[] = "KSReadStatusService";
// These two codes report calls refused before anything is sent; a failed send passes on the host's
// own code instead.
constexpr int kCodeBadArgument = 33003;
constexpr int kCodeNotSignedIn = 30001;
using ks_conversation::kEncrypted;
using ks_conversation::kPrivate;

// Placeholders and values correspond by position, so a change to the text needs the same change in
// the list.
void Line(const std::string& keys, std::vector<base::Json> values) {
  KSFwLog::log(KSLogLevelI, KSLogTypeDEB, kReadStatusTag, keys, std::move(values));
}

// Type and target are compared together, since the same target id may occur under two conversation
// types.
bool SameConversation(const KSMessage& a, const KSMessage& b) {
  return a.conversationType == b.conversationType && a.targetId == b.targetId;
}

}  // namespace

KSReadStatusService::KSReadStatusService(KSServiceHost& host, KSResendMessageService& resend)
    : host_(host), resend_(resend) {}

// Resetting life_ makes lock() return null in callbacks that arrive later, so they skip the
// service and still call the caller's function.
KSReadStatusService::~KSReadStatusService() { life_.reset(); }

// --- Sending. ---

void KSReadStatusService::sendReadReceiptMessage(uint32_t type, const std::string& targetId,
                                                 int64_t time, Success success, Error error) {
  // Receipts up to a time are limited to private and encrypted conversations, while
  // syncConversationReadStatus takes any type. A time of 0 passes; negative ones do not.
  if ((type != kPrivate && type != kEncrypted) || targetId.empty() || time < 0) {
    if (error) error(kCodeBadArgument);
    return;
  }
  auto content = KSReadReceiptMessage::notificationWithLastMessageSendTime(time);
  Line("read receipt message conversation type %lu targerid %@, time %lld last message uid %@ "
       "read receipt message type %lu",
       {type, targetId, time, content->messageUId.value_or(""), content->type});
  // A weak pointer lets the callback notice that the service is gone without keeping anything
  // alive.
  std::weak_ptr<int> alive = life_;
  host_.serviceSendMessage(
      type, targetId, content,
      [success](int64_t) {
        if (success) success();
      },
      [this, alive, content, targetId, type, error](int code, int64_t) {
        // The failed receipt is handed over for resending and the error is reported as well, so a
        // caller that sees an error should not assume the receipt will never arrive.
        if (alive.lock()) resend_.addResendMessage(content, targetId, type);
        if (error) error(code);
      });
}

void KSReadStatusService::syncConversationReadStatus(uint32_t type, const std::string& targetId,
                                                     int64_t time, Success success, Error error) {
  if (targetId.empty() || time < 0) {
    if (error) error(kCodeBadArgument);
    return;
  }
  // The sync is addressed to the user's own id, so without a signed-in user there is no recipient
  // and the call stops here.
  const std::string me = host_.serviceCurrentUserId();
  if (me.empty()) {
    if (error) error(kCodeNotSignedIn);
    return;
  }
  host_.serviceSendDirectionalMessage(
      type, targetId, {me}, KSSyncReadStatusMessage::notificationWithLastMessageSendTime(time),
      [success](int64_t) {
        if (success) success();
      },
      [error](int code, int64_t) {
        if (error) error(code);
      });
}

void KSReadStatusService::sendReadReceiptRequest(std::shared_ptr<KSMessage> message,
                                                 Success success, Error error) {
  // The request refers to its message by uid, so a message that has none cannot be asked about.
  if (!message || message->messageUId.empty()) {
    if (error) error(kCodeBadArgument);
    return;
  }
  auto content = std::make_shared<KSReadReceiptRequestMessage>();
  content->messageUId = message->messageUId;
  std::weak_ptr<int> alive = life_;
  host_.serviceSendMessage(
      message->conversationType, message->targetId, content,
      [this, alive, message, success](int64_t) {
        // The message is marked as a request after the send succeeded, so a failure leaves both
        // the object and the stored row as they were. The shared pointer means the caller's own
        // object is the one changed.
        if (alive.lock()) {
          if (!message->readReceiptInfo) {
            message->readReceiptInfo = std::make_shared<KSReadReceiptInfo>();
          }
          message->readReceiptInfo->isReceiptRequestMessage = true;
          updateReadReceiptRequestInfo(*message);
        }
        if (success) success();
      },
      [error](int code, int64_t) {
        if (error) error(code);
      });
}

void KSReadStatusService::sendReadReceiptResponse(
    uint32_t type, const std::string& targetId,
    const std::vector<std::shared_ptr<KSMessage>>& messageList, Success success, Error error) {
  if (targetId.empty() || messageList.empty()) {
    if (error) error(kCodeBadArgument);
    return;
  }
  auto content = std::make_shared<KSReadReceiptResponseMessage>();
  // The dictionary is optional and starts without a value; it must exist before the loop adds to
  // it.
  content->receiptMessageDic.emplace();
  std::vector<std::string> senders;
  for (const auto& message : messageList) {
    if (!message) continue;
    // Groups uids by sender and lists each sender once. Messages m1 and m3 from ann and m2 from
    // ben give {ann: [m1, m3], ben: [m2]} and the recipients ann, ben.
    auto [it, fresh] = content->receiptMessageDic->try_emplace(message->senderUserId);
    if (fresh) senders.push_back(message->senderUserId);
    it->second.push_back(message->messageUId);
  }
  std::weak_ptr<int> alive = life_;
  // Addressed to the senders of the listed messages alone, so other members of the conversation
  // are not sent the answer.
  host_.serviceSendDirectionalMessage(
      type, targetId, senders, content,
      [this, alive, messageList, success](int64_t) {
        if (alive.lock()) {
          for (const auto& message : messageList) {
            if (!message) continue;
            if (!message->readReceiptInfo) {
              message->readReceiptInfo = std::make_shared<KSReadReceiptInfo>();
            }
            // A message answered earlier is still listed in what was sent, but its row is not
            // written again.
            if (message->readReceiptInfo->hasRespond) continue;
            message->readReceiptInfo->hasRespond = true;
            updateReadReceiptRequestInfo(*message);
          }
        }
        if (success) success();
      },
      [error](int code, int64_t) {
        if (error) error(code);
      });
}

// --- Receiving. ---

bool KSReadStatusService::didHoldReceivedMessage(const std::shared_ptr<KSMessage>& message,
                                                 bool isOffline) {
  if (!message || !message->content) return false;
  KSMessageContent* content = message->content.get();
  // The handlers cast the content without checking, so they rely on the class test made here. The
  // result tells that the kind was recognised, not that it had an effect: a sync from another user
  // returns true and changes nothing.
  if (dynamic_cast<KSReadReceiptMessage*>(content)) {
    didReceiveReadReceipt(message, isOffline);
  } else if (dynamic_cast<KSSyncReadStatusMessage*>(content)) {
    didReceiveReadStatusSync(message, isOffline);
  } else if (dynamic_cast<KSReadReceiptRequestMessage*>(content)) {
    didReceiveReadReceiptRequest(message, isOffline);
  } else if (dynamic_cast<KSReadReceiptResponseMessage*>(content)) {
    didReceiveReadReceiptResponse(message, isOffline);
  } else {
    return false;
  }
  return true;
}

void KSReadStatusService::post(const std::shared_ptr<KSMessage>& message, int64_t time,
                               bool isOffline) {
  base::Json info = {{"cType", message->conversationType},
                     {"tId", message->targetId},
                     {"fId", message->senderUserId},
                     {"messageTime", time},
                     {"offline", isOffline}};
  // Observers are called from the main loop, after this function has returned. The values were
  // copied into info, so later changes to the message do not reach them.
  base::RunLoop::main().post([info = std::move(info)] {
    base::NotificationCenter::shared().post(kKSLibDispatchReadReceiptNotification, nullptr, info);
  });
}

void KSReadStatusService::didReceiveReadReceipt(const std::shared_ptr<KSMessage>& message,
                                                bool isOffline) {
  auto receipt = std::static_pointer_cast<KSReadReceiptMessage>(message->content);
  Line("receive read receipt message conversation type %lu targerid %@, time %lld messageid %ld "
       "last message uid %@ read receipt message type %lu",
       {message->conversationType, message->targetId, receipt->lastMessageSendTime,
        message->messageId, message->messageUId, receipt->type});
  // Other receipt types end here after being logged, with no storage update and no notification.
  if (receipt->type != KSReadReceiptMessage::kReadUpToTime) return;
  // A receipt from the user's own account means that another device read the conversation, so
  // unread messages are cleared up to that time. From anyone else it means that the peer has read,
  // so the receipt time is updated instead.
  if (message->senderUserId == host_.serviceCurrentUserId()) {
    host_.serviceClearUnreadStatus(message->conversationType, message->targetId,
                                   receipt->lastMessageSendTime);
  } else {
    host_.serviceUpdateReceipt(message->targetId, message->conversationType,
                               receipt->lastMessageSendTime);
  }
  post(message, receipt->lastMessageSendTime, isOffline);
}

void KSReadStatusService::didReceiveReadStatusSync(const std::shared_ptr<KSMessage>& message,
                                                   bool isOffline) {
  // A read position applies to its owner; one sent by another account must not clear this user's
  // unread messages.
  if (message->senderUserId != host_.serviceCurrentUserId()) return;
  auto sync = std::static_pointer_cast<KSSyncReadStatusMessage>(message->content);
  host_.serviceClearUnreadStatus(message->conversationType, message->targetId,
                                 sync->lastMessageSendTime);
  Line("receive sync readstatus message conversation type %lu targerid %@, time %lld ",
       {message->conversationType, message->targetId, sync->lastMessageSendTime});
  post(message, sync->lastMessageSendTime, isOffline);
}

void KSReadStatusService::didReceiveReadReceiptRequest(const std::shared_ptr<KSMessage>& message,
                                                       bool) {
  auto request = std::static_pointer_cast<KSReadReceiptRequestMessage>(message->content);
  const std::string uid = request->messageUId.value_or("");
  // An empty uid skips the lookup, and the request is then treated like one for a message not
  // stored here.
  std::shared_ptr<KSMessage> local = uid.empty() ? nullptr : host_.serviceMessageByUId(uid);
  // A request speaks of a message of its own conversation: one its sender sent (from another
  // member), or one of this user's (from the user's own other device).
  const bool from_other = message->messageDirection == KSMessage::kDirectionReceive;
  if (local && SameConversation(*local, *message) &&
      (!from_other || local->senderUserId == message->senderUserId)) {
    if (!local->readReceiptInfo) local->readReceiptInfo = std::make_shared<KSReadReceiptInfo>();
    local->readReceiptInfo->isReceiptRequestMessage = true;
    // A request from another member asks for a new answer, so an earlier one no longer counts. The
    // user's own request, seen from another device, leaves the flag alone.
    if (from_other) local->readReceiptInfo->hasRespond = false;
    updateReadReceiptRequestInfo(*local);
  }
  // The host is told of the request even when no local message matched, and the uid may then be
  // empty.
  host_.serviceReceiptRequest(message->conversationType, message->targetId, uid);
}

void KSReadStatusService::didReceiveReadReceiptResponse(const std::shared_ptr<KSMessage>& message,
                                                        bool) {
  auto response = std::static_pointer_cast<KSReadReceiptResponseMessage>(message->content);
  if (!response->receiptMessageDic) return;
  const std::string me = host_.serviceCurrentUserId();
  if (message->messageDirection == KSMessage::kDirectionReceive) {
    // The dictionary is keyed by the author of the messages read. If this user's id is missing,
    // the answer concerns other members' messages.
    auto mine = response->receiptMessageDic->find(me);
    if (mine == response->receiptMessageDic->end()) return;
    for (const std::string& uid : mine->second) {
      std::shared_ptr<KSMessage> local = host_.serviceMessageByUId(uid);
      // Only this user's own sent messages of the response's conversation gain a reader.
      if (!local || !SameConversation(*local, *message) ||
          local->messageDirection != KSMessage::kDirectionSend) {
        continue;
      }
      if (!local->readReceiptInfo) local->readReceiptInfo = std::make_shared<KSReadReceiptInfo>();
      local->readReceiptInfo->isReceiptRequestMessage = true;
      std::map<std::string, int64_t> readers = local->readReceiptInfo->userIdList;
      const std::string& reader = message->senderUserId;
      auto known = readers.find(reader);
      // The earliest valid time wins. With 500 stored, an answer at 400 lowers it to 400, one at
      // 600 leaves it, and a stored 0 or negative value is replaced by whatever arrives.
      if (known == readers.end() || known->second <= 0 || known->second > message->sentTime) {
        readers[reader] = message->sentTime;
      }
      local->readReceiptInfo->userIdList = readers;
      updateReadReceiptRequestInfo(*local);
      if (!uid.empty() && !message->targetId.empty()) {
        // Passes the complete reader list for the message, not just the new reader, and does so
        // even when the answer changed no time.
        host_.serviceReceiptResponse(message->conversationType, message->targetId, uid, readers);
      }
    }
    return;
  }
  // The user answered from another device: the listed messages of that conversation, each
  // sent by the member it is listed under, count as answered here too.
  for (const auto& [sender, uids] : *response->receiptMessageDic) {
    for (const std::string& uid : uids) {
      std::shared_ptr<KSMessage> local = host_.serviceMessageByUId(uid);
      if (!local || !SameConversation(*local, *message) || local->senderUserId != sender) continue;
      if (!local->readReceiptInfo) local->readReceiptInfo = std::make_shared<KSReadReceiptInfo>();
      // Messages already marked are skipped, so receiving the same answer twice causes no second
      // write.
      if (local->readReceiptInfo->hasRespond) continue;
      local->readReceiptInfo->hasRespond = true;
      updateReadReceiptRequestInfo(*local);
    }
  }
}

void KSReadStatusService::updateReadReceiptRequestInfo(const KSMessage& message) {
  // Without receipt info there is nothing to store, and the row keeps its previous content.
  if (!message.readReceiptInfo) return;
  const KSReadReceiptInfo& info = *message.readReceiptInfo;
  base::Json json = {{"isReceiptRequestMessage", info.isReceiptRequestMessage},
                     {"hasRespond", info.hasRespond}};
  // The reader list is left out while it is empty. With one reader, ann at 500, the JSON gains
  // "userIdList": {"ann": 500} beside the two flags.
  if (!info.userIdList.empty()) {
    base::Json readers = base::Json::object();
    for (const auto& [user, time] : info.userIdList) readers[user] = time;
    json["userIdList"] = readers;
  }
  // The text describes the full state of the info, so callers have to change the message's info
  // first and then call this.
  host_.serviceUpdateReceiptInfo(message.messageUId, base::json_text(json));
}
