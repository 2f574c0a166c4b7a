// The receive side: the engine's deliveries become items on the receive queue, where one chain
// decodes each message, lets the client's own handlers consume what is theirs and hands the rest
// to the application's receive delegate.
#include <utility>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/client/ks_listeners.h"
#include "messaging/infra/fw_log.h"
#include "messaging/model/internal/json_values.h"
#include "messaging/model/message.h"
#include "messaging/model/message_mapper.h"
#include "messaging/model/notification_messages.h"
#include "messaging/model/recall_command_message.h"
#include "messaging/model/recall_notification_message.h"
#include "messaging/services/ks_encrypt_contents.h"
#include "messaging/services/ks_signal_contents.h"
#include "platform/base/notification_center.h"
#include "platform/base/utf16.h"

namespace {

// Turns engine callbacks into queued items and runs each one through a fixed chain of handlers on
// the receive queue. The listener copies the record, delegate and counters into the item;
// runReceiveChain then decodes the message, unwrapping encrypted ones first, and offers it to
// recall, burn, location, customer service, extension, typing, receipt and encryption handlers in
// turn. A handler that consumes the message ends the chain, so order decides who sees it, and only
// what is left reaches the delegate. Recalls rewrite or delete stored messages through the engine,
// while discussion refreshes run on a queue of their own.
constexpr char kListenerTag[] = "KeshIMListener";
constexpr char kEncryptedObjectName[] = "KS:EncryptedMsg";
constexpr char kReloadDiscussions[] = "kKSNeedReloadDiscussionListNotification";
// Discussion notice types.
constexpr int64_t kDiscussionRenamed = 3;
constexpr int64_t kDiscussionMemberRemoved = 4;

}  // namespace

// --- Engine thread: copy the record and queue it. ---

void KSReceiveMessageListener::deliver(const KeshCloud::CMessageInfo& record, int left,
                                       int signalLeft, bool batch, bool offline,
                                       bool hasPackage) {
  // The delegate and its object are captured now, not when the item runs, so replacing the
  // delegate does not redirect items already queued.
  KSReceivedItem item;
  item.record = record;
  item.delegate = delegate();
  item.object = object();
  item.left = left;
  item.signalLeft = signalLeft;
  item.batch = batch;
  item.offline = offline;
  item.hasPackage = hasPackage;
  // The task holds the client by reference, so the client must outlive everything posted to its
  // receive queue.
  client_.receiveQueue().post(
      [&client = client_, item = std::move(item)] { client.runReceiveChain(item); });
}

void KSReceiveMessageListener::OnReceived(const KeshCloud::CMessageInfo& record, int left,
                                          bool offline, int has_package, int signal_left) {
  deliver(record, left, signal_left, false, offline, has_package != 0);
}

void KSReceiveMessageListener::OnReceivedBatch(const std::vector<KeshCloud::CMessageInfo>& records,
                                               int more, int signal_count) {
  // Both counters start at the full batch and drop before each delivery, so a message never counts
  // itself. With 5 records of which 2 are signals, they start at 3 and 2; a first record that is
  // content is delivered with left 4 and signalLeft 2. This relies on signal_count matching the
  // number of records flagged as signals.
  int content_left = static_cast<int>(records.size()) - signal_count;
  int signal_left = signal_count;
  for (const KeshCloud::CMessageInfo& record : records) {
    if (record.signal) {
      --signal_left;
    } else {
      --content_left;
    }
    deliver(record, content_left + signal_left, signal_left, true, record.offline, more != 0);
  }
}

void KSReceiveMessageListener::PostLocalMessage(std::shared_ptr<KSMessage> message) {
  // Unlike an engine delivery, a local message skips the chain and reads the delegate when the
  // task runs. Posting to the same queue keeps it in order with received items. The task captures
  // this, so the listener must still exist by then.
  client_.receiveQueue().post([this, message = std::move(message)] {
    if (auto d = delegate()) d->onReceived(message, 0, object());
  });
}

std::string KSFilterListener::GetSearchableWords(const std::string& object_name,
                                                 const std::string& content) {
  // Contents that cannot be decoded, or that offer no words, give an empty string. Otherwise each
  // word is followed by a newline, the last one included.
  auto decoded =
      KSMessageMapper::sharedMapper().messageContentWithTypeIdentifier(object_name, content);
  std::string joined;
  if (!decoded) return joined;
  if (auto words = decoded->getSearchableWords()) {
    for (const std::string& word : *words) joined += word + "\n";
  }
  return joined;
}

// --- The client's side of receiving. ---

void KSIMClient::receiveFakeMessage(const std::shared_ptr<KSMessage>& message) {
  // Calls the delegate directly on the caller's thread, past both the queue and the chain, and
  // reports nothing left to come.
  if (auto d = receive_listener_.delegate()) d->onReceived(message, 0, receive_listener_.object());
}

// Runs on the receive queue, one item at a time. Each early return below means the message was
// consumed or dropped, and no later step sees it.
void KSIMClient::runReceiveChain(const KSReceivedItem& item) {
  const KeshCloud::CMessageInfo& record = item.record;
  std::shared_ptr<KSMessage> message = cMessageInfo2KSMessage(record);
  message->readReceiptInfo.reset();
  message->isOffLine = item.offline;
  // A peer's bytes that are not UTF-8 read as U+FFFD: the message is shown, not dropped.
  const std::string content = base::valid_utf8(record.content);

  // 1. Decode. The record conversion decoded registered contents already.
  if (message->objectName == kEncryptedObjectName) {
    // This has to come before every handler, because unwrapping replaces the object name, content,
    // target and conversation type that they look at. A false return drops the message before it
    // is logged.
    if (!unwrapEncryptedMessage(message, content)) return;
  } else if (!message->objectName) {
    // Without an object name there is no type to look up, so the raw text is kept in a base
    // content object rather than lost.
    auto plain = std::make_shared<KSMessageContent>();
    plain->decodeWithData(content);
    message->content = plain;
  }
  keepOwnSenderInfo(*message);

  // 2. The line names the message, never its content.
  KSFwLog::log(KSLogLevelI, KSLogTypeDEB, kListenerTag,
               "received message. messageId: %ld, objectName: %@, total: %d, content: %d, "
               "signal: %d,isOffLine: %d,isOnReceiveList: %d",
               {message->messageId, message->objectName.value_or(""), item.left,
                item.left - item.signalLeft, item.signalLeft, message->isOffLine ? 1 : 0,
                item.batch ? 1 : 0});

  // 3. A discussion notice refreshes the discussion and goes on.
  if (message->content &&
      message->content->messageType().className() ==
          KSDiscussionNotificationMessage::contentType().className()) {
    // The task shares ownership of the message, which keeps it alive while the chain carries on
    // with it.
    discussionQueue().post([this, message] { refreshDiscussion(message); });
  }
  // 4. Recall commands never reach the delegate.
  if (std::dynamic_pointer_cast<KSRecallCommandMessage>(message->content)) {
    handleRecall(message, item);
    return;
  }
  // 5. Burn notices.
  if (burn_service_->didHoldBurnNoticeMessage(message)) return;
  // Real-time location sharing: its messages go to their conversation's share.
  if (realTimeLocationService().onReceived(message)) return;
  // Customer service.
  if (holdCustomerServiceMessage(message, item)) return;
  // 6. Extension modules.
  if (extensions_->didHoldReceivedMessage(message, item.offline)) return;
  // 7. Typing: a signal is consumed; any other message ends its sender's typing.
  if (std::dynamic_pointer_cast<KSTypingStatusMessage>(message->content)) {
    typing_service_->insertOrUpdateTypingStatus(message);
    return;
  }
  // Reached only by messages that are not typing signals. Moving it above the check would let a
  // typing signal end the very state it is meant to start.
  typing_service_->updateForReceiveMessage(message);
  // 8. Read receipts.
  if (read_status_service_->didHoldReceivedMessage(message, item.offline)) return;
  // 9. Encryption signals.
  if (encrypt_service_->didHoldEncryptSignalMessage(message, item.offline)) return;

  // 10. The delegate.
  if (item.delegate) {
    // The delegate is told only about content still to come: with left 4 and signalLeft 2 it
    // receives 2. Both callbacks are then made for the same message, so a delegate that acts in
    // each will act twice.
    const int left = item.left - item.signalLeft;
    item.delegate->onReceived(message, left, item.object);
    item.delegate->onReceivedWithFlags(message, left, item.object, item.offline,
                                       item.hasPackage);
  }
}

void KSIMClient::refreshDiscussion(const std::shared_ptr<KSMessage>& notice) {
  const std::string target = notice->targetId;
  // The request goes out for every notice type; the local edits below do not wait for its answer.
  // The callbacks hold their own copy of the target because they may outlive this call.
  RequestDiscussionInfo(
      *this, target,
      [target](std::shared_ptr<KSDiscussion> discussion) {
        KSFwLog::log(KSLogLevelV, KSLogTypeDEB, kListenerTag, "update discussion %@ info success",
                     {target});
        base::NotificationCenter::shared().post(kReloadDiscussions, discussion.get());
      },
      [target](int code) {
        KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kListenerTag,
                     "update discussion %@ info error code = %d", {target, code});
      });
  auto content = std::dynamic_pointer_cast<KSDiscussionNotificationMessage>(notice->content);
  if (!content) return;
  const std::string extension = content->extension.value_or("");
  // For a removal the extension is handed to the engine as the member to remove. When the current
  // user is the operator, the local member list is left alone here.
  if (content->type == kDiscussionMemberRemoved) {
    if (content->operatorId.value_or("") != currentUserId()) {
      engine_->rm_member_local(target, extension);
    }
    return;
  }
  // For a rename the same extension field carries the new title. Other notice types change nothing
  // locally beyond the request above.
  if (content->type == kDiscussionRenamed) engine_->update_conv_title(target, extension);
}

void KSIMClient::handleRecall(const std::shared_ptr<KSMessage>& command,
                              const KSReceivedItem& item) {
  auto recall = std::static_pointer_cast<KSRecallCommandMessage>(command->content);
  const std::string uid = recall->messageUId.value_or("");
  // A null target means the recall has no uid or its message is not stored. The branches below
  // treat that as a normal case, not an error.
  std::shared_ptr<KSMessage> target = uid.empty() ? nullptr : getMessageByUId(base::Json(uid));

  if (target) {
    // Only the original sender, or an administrator, recalls a message, and only in its own
    // conversation: anything else is a forgery and changes nothing.
    const bool same_conversation = target->conversationType == command->conversationType &&
                                   target->targetId == command->targetId;
    const bool may_recall = recall->isAdmin || command->senderUserId == target->senderUserId;
    if (!same_conversation || !may_recall) {
      KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kListenerTag,
                   "recall refused. messageId: %ld, sender: %@", {target->messageId,
                                                                   command->senderUserId});
      return;
    }
  }

  // A deleting recall removes the stored message and leaves no notice behind, so with no target
  // there is nothing to do.
  if (recall->isDelete) {
    if (!target) return;
    const int64_t id = target->messageId;
    engine_->rm_msg(&id, 1);
    if (item.delegate) item.delegate->onMessageRecalled(id);
    return;
  }
  // A repeated recall stops here. Otherwise the notice would be wrapped in a new one, its original
  // object name would be overwritten and the delegate would be told again.
  if (target && target->content &&
      target->content->getObjectName() == KSRecallNotificationMessage::kObjectName) {
    return;  // already recalled
  }

  auto notice = std::make_shared<KSRecallNotificationMessage>();
  notice->operatorId = command->senderUserId;
  notice->recallTime = command->sentTime;
  notice->isAdmin = recall->isAdmin;
  if (target) {
    // Taken from the old content before set_content replaces it, since the stored message no
    // longer holds these details afterwards.
    if (target->content) {
      notice->originalObjectName = target->content->getObjectName();
      notice->senderUserInfo = target->content->senderUserInfo;
    }
    const std::string json = notice->encode().value_or("");
    engine_->read_status(target->messageId, 1);
    // The message keeps its id and only its content and object name change. That new object name
    // is what the check for an earlier recall recognises next time. A notice that does not encode
    // to valid UTF-8 is stored as an empty string.
    engine_->set_content(target->messageId, KSValidUtf8(json) ? json : std::string(),
                         KSRecallNotificationMessage::kObjectName);
    if (item.delegate) item.delegate->onMessageRecalled(target->messageId);
    return;
  }
  // The recalled message has not arrived: its notice stands in its place with its time and uid.
  const bool own_admin_recall =
      recall->isAdmin && command->messageDirection == KSMessage::kDirectionSend;
  // For an administrator's recall sent by this user, the conversation comes from the recall
  // content when it names one; in every other case it is the command's own target.
  const std::string target_id =
      own_admin_recall && recall->targetId ? *recall->targetId : command->targetId;
  insertIncomingMessage(command->conversationType, target_id, command->senderUserId, 1, notice,
                        recall->sentTime, recall->messageUId);
}

// The wrapper names its session by the receiving side's enc id and comes from the peer; the
// sealed inner content opens only with that session's agreed key.
bool KSIMClient::unwrapEncryptedMessage(const std::shared_ptr<KSMessage>& message,
                                        const std::string& bytes) {
  // Returns false only when the message must be dropped: no remote enc id, or no established
  // session. A wrapper that is not a JSON object returns true with empty content, leaving name and
  // conversation as they were.
  message->content.reset();
  const base::Json wrapper = ks_model::ParseContentJson(bytes).value_or(base::Json());
  if (!wrapper.is_object()) return true;
  // A missing field and one that is not a string both read as empty, so a malformed wrapper cannot
  // throw here.
  const auto text = [&](const char* key) {
    auto found = wrapper.find(key);
    return found != wrapper.end() && found->is_string() ? found->get<std::string>()
                                                        : std::string();
  };
  const std::string remote = text("remoteEncId");
  const std::string name = text("originalObjName");
  const std::string cipher = text("encryptedContent");
  if (remote.empty()) return false;
  // The key is built from the target as it arrived, so this must run before targetId is
  // overwritten with the key below.
  const std::string key = KSEncryptSessionService::sessionKeyOf(remote, message->targetId);
  std::optional<KSEncryptedSession> session = encrypt_service_->getEncryptedSession(key);
  // A terminated or cancelled session's key no longer opens anything.
  if (!session || session->status != KSEncryptedSession::kStatusEstablished) {
    if (session) {
      KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kListenerTag,
                   "encrypted message for a session that is not established dropped");
    }
    return false;
  }
  std::shared_ptr<KSMessageContent> content;
  std::string plain_json;
  if (!cipher.empty()) {
    std::optional<std::string> plain = encrypt_service_->openForSession(key, cipher);
    // A cipher that does not open is logged, not dropped: the message goes on with null content
    // and, having no flags, is not saved.
    if (!plain) {
      KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kListenerTag,
                   "encrypted message not readable with its session key. messageId: %ld",
                   {message->messageId});
    } else if (!plain->empty() && KSValidUtf8(*plain)) {
      if (const auto inner = ks_model::ParseContentJson(*plain)) {
        // The parsed JSON is written out again, and this one compact form is both decoded and
        // stored.
        plain_json = ks_model::DumpCompact(*inner);
        if (auto type = KSMessageMapper::sharedMapper().messageClassWithTypeIdenfifier(name)) {
          content = KSMessageMapper::messageContentWithClass(&*type, plain_json);
        }
      }
    }
  }
  // Null content gives no flags, so an unreadable or unregistered inner type is never persisted.
  const uint32_t flags = content ? content->persistentFlag() : 0;
  message->objectName = name;
  message->content = content;
  // From here on the message belongs to the session's conversation, and save_msg must be given the
  // same key and type so that the stored row matches the object handed on.
  message->targetId = key;
  message->conversationType = 11;
  if (flags & KSMessagePersistentPersisted) {
    // The id of the saved row replaces the one the message came with, so later handlers and the
    // delegate refer to the decrypted copy.
    message->messageId = engine_->save_msg(
        key, 11, name, message->senderUserId, plain_json,
        message->messageDirection != KSMessage::kDirectionSend,
        static_cast<int32_t>(message->receivedStatus), static_cast<int32_t>(message->sentStatus),
        message->sentTime, getSearchableWords(content.get()),
        (flags & KSMessagePersistentCounted) == 0, message->messageUId);
  }
  return true;
}
