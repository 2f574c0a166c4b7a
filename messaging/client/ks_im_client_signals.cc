// Recall, read receipts, burn-after-reading, typing and the voice conversions of the client, and
// the host side of its services: the operations forward to the services this client owns, which
// reach the store, the sends and the delegates through the KSServiceHost entries below.
#include <chrono>
#include <typeinfo>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/voice/amr_data_converter.h"
#include "messaging/model/recall_command_message.h"
#include "messaging/model/recall_notification_message.h"
#include "messaging/model/text_message.h"
#include "platform/base/clock.h"

// --- Recall. ---

void KSIMClient::recallMessage(std::shared_ptr<KSMessage> message,
                               std::function<void(int64_t)> success, KSErrorBlock error) {
  // The empty string stands for no push text: the overload below treats it like an absent one.
  recallMessage(std::move(message), std::string(), std::move(success), std::move(error));
}

// Sends a recall command through the engine and rewrites the stored copy only in the step that
// runs on success, so a refused recall leaves the message as it was. The message passed in is read
// but not changed; a caller who wants the notice has to load the message again by its id.
void KSIMClient::recallMessage(std::shared_ptr<KSMessage> message,
                               const std::optional<std::string>& pushContent,
                               std::function<void(int64_t)> success, KSErrorBlock error) {
  // A null message is refused at once, on the caller's thread, before the engine is involved.
  if (!message) {
    if (error) error(33003);
    return;
  }
  // The step can run after this method has returned. It therefore shares ownership of the message
  // and holds a weak token for the client; once the token has expired it returns before using
  // this, and success is not called.
  auto step = [this, alive = alive_, message, success]() {
    if (!alive.lock()) return;
    auto notice = std::make_shared<KSRecallNotificationMessage>();
    notice->operatorId = currentUserId();
    // This is the time the recalled message was sent, not the time of the recall, which is
    // recorded only for plain texts in recallActionTime.
    notice->recallTime = message->sentTime;
    // Without content the notice still replaces the message, but it carries only the operator and
    // the time.
    if (message->content) {
      notice->originalObjectName = message->content->getObjectName();
      notice->senderUserInfo = message->content->senderUserInfo;
      // Exactly a text message (not a kind of it) keeps its text for a re-edit.
      const KSMessageContent& content = *message->content;
      // typeid on a reference gives the dynamic type, so a subclass of KSTextMessage fails this
      // test where a dynamic_cast would accept it. The exact match is also what makes the
      // static_cast below valid.
      if (typeid(content) == typeid(KSTextMessage)) {
        notice->recallContent = static_cast<const KSTextMessage&>(content).content;
        // Milliseconds since the epoch, read when the step runs. Going through base::clock() lets
        // a test's manual clock decide the value.
        notice->recallActionTime = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       base::clock().now().time_since_epoch())
                                       .count();
      }
    }
    // Payload and object name are replaced together under the same local id, because the name
    // tells a reader how to parse the payload. After "oops" is recalled, loading that id gives a
    // notice whose recallContent is "oops".
    engine_->set_content(message->messageId, storedPayloadOfMessageContent(notice.get()),
                         KSRecallNotificationMessage::kObjectName);
    if (success && message->messageId != 0) success(message->messageId);
  };
  // Both callbacks move into the listener, so from here the outcome is reported only through it.
  auto* listener = new KSRecallMessageListener(std::move(step), std::move(error));
  // The command names the message by uid, conversation and sent time, since the local id means
  // nothing to the other side. It can live on the stack because it is serialized before the engine
  // call.
  KSRecallCommandMessage command;
  command.messageUId = message->messageUId;
  command.conversationType = message->conversationType;
  command.targetId = message->targetId;
  command.sentTime = message->sentTime;
  const std::string payload = payloadOfMessageContent(&command);
  // Absent and empty push text both reach the engine as a null pointer. Otherwise the pointer
  // borrows from the caller's string and is valid only as long as that string is.
  const bool push = pushContent && !pushContent->empty();
  engine_->recall_msg(KSRecallCommandMessage::kObjectName, payload,
                      push ? pushContent->c_str() : nullptr, 0, message->targetId,
                      static_cast<int32_t>(message->conversationType), listener);
}

// --- Read receipts. ---

void KSIMClient::sendReadReceiptMessage(uint64_t conversationType, const std::string& targetId,
                                        int64_t time, KSVoidBlock success, KSErrorBlock error) {
  // The time is a sent time up to which everything counts as read: a receipt carrying the second
  // text's time marks the first one read as well. Groups, an empty target and a negative time are
  // refused with 33003 before anything is sent.
  read_status_service_->sendReadReceiptMessage(static_cast<uint32_t>(conversationType), targetId,
                                               time, std::move(success), std::move(error));
}

void KSIMClient::sendReadReceiptRequest(std::shared_ptr<KSMessage> message, KSVoidBlock success,
                                        KSErrorBlock error) {
  // The message needs a uid, because members answer by it; one without a uid fails with 33003.
  read_status_service_->sendReadReceiptRequest(std::move(message), std::move(success),
                                               std::move(error));
}

void KSIMClient::sendReadReceiptResponse(uint64_t conversationType, const std::string& targetId,
                                         const std::vector<std::shared_ptr<KSMessage>>& list,
                                         KSVoidBlock success, KSErrorBlock error) {
  // The answer goes to the sender of the messages and not to the whole group. An empty list fails
  // with 33003.
  read_status_service_->sendReadReceiptResponse(static_cast<uint32_t>(conversationType), targetId,
                                                list, std::move(success), std::move(error));
}

void KSIMClient::syncConversationReadStatus(uint64_t conversationType, const std::string& targetId,
                                            int64_t time, KSVoidBlock success,
                                            KSErrorBlock error) {
  read_status_service_->syncConversationReadStatus(static_cast<uint32_t>(conversationType),
                                                   targetId, time, std::move(success),
                                                   std::move(error));
}

// --- Burn after reading. ---

void KSIMClient::setMessageDeleteTime(int64_t messageId, int64_t timestamp) {
  // The timestamp is the countdown's start in whole seconds, and 0 means not started. This only
  // writes the store; loading the history picks it up. With a duration of 10, a start 4 seconds
  // ago resumes at 6, while one 11 seconds ago has expired and the message is deleted on load.
  engine_->set_deletetime(messageId, timestamp);
}

void KSIMClient::messageBeginDestruct(const std::shared_ptr<KSMessage>& message) {
  // Countdowns are kept by uid and run only on the receiving side. The sender's copy is removed
  // when the receiver's burn notice arrives.
  if (!message || message->messageUId.empty() ||
      message->messageDirection == KSMessage::kDirectionSend) {
    return;
  }
  burn_service_->addBurnMessage(message);
}

void KSIMClient::messageStopDestruct(const std::shared_ptr<KSMessage>& message) {
  if (!message || message->messageUId.empty() ||
      message->messageDirection == KSMessage::kDirectionSend) {
    return;
  }
  // Stopping also clears the stored start, so a later begin gets the full duration again.
  burn_service_->removeBurnMessages({message});
}

std::optional<int64_t> KSIMClient::getDestructMessageRemainDuration(
    const std::optional<std::string>& messageUId) {
  // An empty optional means that no countdown is running, which differs from a countdown with zero
  // seconds left.
  if (!messageUId || messageUId->empty()) return std::nullopt;
  return burn_service_->burnMessageRemainDuration(*messageUId);
}

void KSIMClient::setKSMessageDestructDelegate(std::weak_ptr<KSMessageDestructDelegate> delegate) {
  // An expired or null delegate is ignored and the current one stays, so passing null does not
  // unregister it.
  if (delegate.expired()) return;
  burn_service_->setKSMessageDestructDelegate(std::move(delegate));
}

// --- Voice conversions. ---

std::optional<std::string> KSIMClient::decodeAMRToWAVE(const std::string& data) {
  // The three conversions use no state of this client; they go straight to one shared converter.
  return KSAMRDataConverter::sharedAMRDataConverter().decodeAMRToWAVE(data);
}

std::optional<std::string> KSIMClient::decodeAMRToWAVEWithoutHeader(const std::string& data) {
  return KSAMRDataConverter::sharedAMRDataConverter().decodeAMRToWAVEWithoutHeader(data);
}

std::optional<std::string> KSIMClient::encodeWAVEToAMR(const std::string& data, int channel,
                                                       int nBitsPerSample) {
  return KSAMRDataConverter::sharedAMRDataConverter().encodeWAVEToAMR(data, channel,
                                                                      nBitsPerSample);
}

// --- Typing. ---

void KSIMClient::setKSTypingStatusDelegate(std::weak_ptr<KSTypingStatusDelegate> delegate) {
  // Unlike the destruct delegate, an empty pointer is passed on here too.
  typing_service_->setDelegate(std::move(delegate));
}

std::optional<std::vector<KSUserTypingStatus>> KSIMClient::getCurrentTypingStatus(
    uint64_t conversationType, const std::string& targetId) {
  // An entry disappears 6 seconds after its signal, or at once when a message from that user
  // arrives.
  return typing_service_->getCurrentTypingStatus(static_cast<uint32_t>(conversationType),
                                                 targetId);
}

void KSIMClient::sendTypingStatus(uint64_t conversationType, const std::string& targetId,
                                  const std::string& contentType) {
  // No callback reports whether a signal went out. A repeat 2 seconds after the last one is
  // dropped, and so is a signal to a group; sending a text to the target re-opens the window.
  typing_service_->sendTypingStatus(static_cast<uint32_t>(conversationType), targetId,
                                    contentType);
}

// --- The services' host. ---

void KSIMClient::serviceSendMessage(uint32_t conversationType, const std::string& targetId,
                                    std::shared_ptr<KSMessageContent> content,
                                    SendSuccess success, SendError error) {
  sendMessage(conversationType, targetId, std::move(content), std::nullopt, std::nullopt,
              std::move(success), std::move(error));
}

void KSIMClient::serviceSendDirectionalMessage(uint32_t conversationType,
                                               const std::string& targetId,
                                               const std::vector<std::string>& userIds,
                                               std::shared_ptr<KSMessageContent> content,
                                               SendSuccess success, SendError error) {
  // The target remains the group, while userIds limits who receives the message; read receipt
  // responses depend on this to reach only the sender.
  sendDirectionalMessage(conversationType, targetId, userIds, std::move(content), std::nullopt,
                         std::nullopt, std::move(success), std::move(error));
}

std::shared_ptr<KSMessage> KSIMClient::serviceMessageByUId(const std::string& uid) {
  // Members can refer to each other's messages only by uid, because local ids belong to one
  // client's store.
  return getMessageByUId(base::Json(uid));
}

bool KSIMClient::serviceClearUnreadStatus(uint32_t conversationType, const std::string& targetId,
                                          int64_t time) {
  return clearMessagesUnreadStatus(conversationType, targetId, time);
}

bool KSIMClient::serviceUpdateReceipt(const std::string& targetId, uint32_t conversationType,
                                      int64_t time) {
  return engine_->update_receipt(targetId, static_cast<int32_t>(conversationType), time);
}

bool KSIMClient::serviceUpdateReceiptInfo(const std::string& uid, const std::string& info) {
  return engine_->update_receipt_info(uid, info);
}

bool KSIMClient::serviceSetDeleteTime(int64_t messageId, int64_t seconds) {
  // Writes the same stored value as setMessageDeleteTime, so a start set by either is seen by
  // both.
  return engine_->set_deletetime(messageId, seconds);
}

bool KSIMClient::serviceDeleteLocalMessage(int64_t messageId) {
  return engine_->rm_msg(&messageId, 1);
}

// The service deletes its own copy itself, so only the server's goes here.
bool KSIMClient::serviceDeleteRemoteMessages(uint32_t conversationType, const std::string& targetId,
                                             const std::vector<std::shared_ptr<KSMessage>>& list,
                                             std::function<void()> success,
                                             std::function<void(int)> error) {
  deleteMessages(conversationType, targetId, list, false, std::move(success), std::move(error));
  // True only says that the request was handed on. Refused arguments, such as more than 100
  // messages, are reported through error, and that can happen before this returns.
  return true;
}

void KSIMClient::serviceReceiptRequest(uint32_t conversationType, const std::string& targetId,
                                       const std::string& messageUId) {
  // The delegate is picked here but locked only on the main thread: if it is destroyed in between,
  // the notice is dropped, and if it is replaced, the earlier one is still told. The arguments are
  // captured by value because the references may be gone by then.
  std::weak_ptr<KSIMClientReceiveMessageDelegate> weak = getReceiveMsgDelegate();
  postToMain([weak, conversationType, targetId, messageUId] {
    if (auto d = weak.lock()) d->onMessageReceiptRequest(conversationType, targetId, messageUId);
  });
}

void KSIMClient::serviceReceiptResponse(uint32_t conversationType, const std::string& targetId,
                                        const std::string& messageUId,
                                        const std::map<std::string, int64_t>& readers) {
  std::weak_ptr<KSIMClientReceiveMessageDelegate> weak = getReceiveMsgDelegate();
  // The map holds the readers known so far and not just the newest: after bob and then carol
  // answer, the second call carries both, with bob's time unchanged. It is copied so that the main
  // thread reads its own snapshot.
  postToMain([weak, conversationType, targetId, messageUId, readers] {
    if (auto d = weak.lock()) {
      d->onMessageReceiptResponse(conversationType, targetId, messageUId, readers);
    }
  });
}
