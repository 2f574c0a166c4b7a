// KSReadStatusService: read receipts of every kind. A private or encrypted conversation's
// receipt ("read up to this send time"), the read position shared between one user's devices,
// and per-message receipts in conversations with many members (requests, answers and the
// sender's map of readers). No state of its own: it lives in the stored messages. Incoming
// receipts change only messages of the receipt's own conversation, sent or received the way the
// receipt speaks of them, so a peer cannot flip another conversation's messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/model/message.h"
#include "messaging/services/ks_resend_message_service.h"
#include "messaging/services/ks_service_host.h"

// Posted on the main queue for every conversation receipt and read-position sync received.
inline constexpr char kKSLibDispatchReadReceiptNotification[] =
    "kKSLibDispatchReadReceiptNotification";

class KSReadStatusService {
 public:
  using Success = std::function<void()>;
  using Error = std::function<void(int code)>;

  KSReadStatusService(KSServiceHost& host, KSResendMessageService& resend);
  ~KSReadStatusService();
  KSReadStatusService(const KSReadStatusService&) = delete;
  KSReadStatusService& operator=(const KSReadStatusService&) = delete;

  void sendReadReceiptMessage(uint32_t conversationType, const std::string& targetId, int64_t time,
                              Success success, Error error);
  void syncConversationReadStatus(uint32_t conversationType, const std::string& targetId,
                                  int64_t time, Success success, Error error);
  void sendReadReceiptRequest(std::shared_ptr<KSMessage> message, Success success, Error error);
  void sendReadReceiptResponse(uint32_t conversationType, const std::string& targetId,
                               const std::vector<std::shared_ptr<KSMessage>>& messageList,
                               Success success, Error error);

  // One incoming message (receive queue); true when it was a receipt content, now consumed.
  bool didHoldReceivedMessage(const std::shared_ptr<KSMessage>& message, bool isOffline);
  void didReceiveReadReceipt(const std::shared_ptr<KSMessage>& message, bool isOffline);
  void didReceiveReadStatusSync(const std::shared_ptr<KSMessage>& message, bool isOffline);
  void didReceiveReadReceiptRequest(const std::shared_ptr<KSMessage>& message, bool isOffline);
  void didReceiveReadReceiptResponse(const std::shared_ptr<KSMessage>& message, bool isOffline);

  // Writes the message's receipt information to the store.
  void updateReadReceiptRequestInfo(const KSMessage& message);

 private:
  void post(const std::shared_ptr<KSMessage>& message, int64_t time, bool isOffline);

  KSServiceHost& host_;
  KSResendMessageService& resend_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
