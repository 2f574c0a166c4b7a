// KSServiceHost: what the messaging services need of the messaging client that owns them. Each
// client owns one set of services and is their host, so two clients in one process (two members
// in a test) keep apart what the Parts' process-wide singletons would share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/engine/transport/engine_records.h"
#include "messaging/model/message.h"
#include "messaging/model/message_content.h"

// Whether a failed send or delete was refused for good: the server answered it with a status
// of its own (or the request can never be valid). Transport, connection, socket and start-up
// failures (30000-33002) may pass once the member is connected again.
inline bool KSServiceRefusedForGood(int code) {
  constexpr int kInvalidArgument = 33003;
  constexpr int kContentTooLarge = 30016;
  constexpr int kCodecFailed = 30017;
  if (code == 0) return false;
  if (code == kInvalidArgument || code == kContentTooLarge || code == kCodecFailed) return true;
  return code < 30000 || code > 33002;
}

// Conversation types the services handle apart.
namespace ks_conversation {
inline constexpr uint32_t kPrivate = 1;
inline constexpr uint32_t kEncrypted = 11;
}  // namespace ks_conversation

class KSServiceHost {
 public:
  using SendSuccess = std::function<void(int64_t messageId)>;
  using SendError = std::function<void(int code, int64_t messageId)>;

  virtual ~KSServiceHost() = default;

  // The signed-in user's id (empty before sign-in) and the application key.
  virtual std::string serviceCurrentUserId() const = 0;
  virtual std::string serviceAppKey() const = 0;

  // The client's sends, without push content and push data; the blocks run where the client
  // reports send results.
  virtual void serviceSendMessage(uint32_t conversationType, const std::string& targetId,
                                  std::shared_ptr<KSMessageContent> content, SendSuccess success,
                                  SendError error) = 0;
  virtual void serviceSendDirectionalMessage(uint32_t conversationType, const std::string& targetId,
                                             const std::vector<std::string>& userIds,
                                             std::shared_ptr<KSMessageContent> content,
                                             SendSuccess success, SendError error) = 0;

  // The store.
  virtual std::shared_ptr<KSMessage> serviceMessageByUId(const std::string& uid) = 0;
  virtual bool serviceClearUnreadStatus(uint32_t conversationType, const std::string& targetId,
                                        int64_t time) = 0;
  // Marks the user's own sent messages of the conversation up to `time` read.
  virtual bool serviceUpdateReceipt(const std::string& targetId, uint32_t conversationType,
                                    int64_t time) = 0;
  virtual bool serviceUpdateReceiptInfo(const std::string& uid, const std::string& info) = 0;
  virtual bool serviceSetDeleteTime(int64_t messageId, int64_t seconds) = 0;
  virtual bool serviceDeleteLocalMessage(int64_t messageId) = 0;
  // Deletes messages on the server. False when the host has no remote delete (nothing is
  // called then); otherwise exactly one of the blocks runs later.
  virtual bool serviceDeleteRemoteMessages(uint32_t /*conversationType*/,
                                           const std::string& /*targetId*/,
                                           const std::vector<std::shared_ptr<KSMessage>>& /*list*/,
                                           std::function<void()> /*success*/,
                                           std::function<void(int)> /*error*/) {
    return false;
  }

  // The store's encrypted conversation rows (category 11) by session key. A host without a
  // store keeps nothing: false and none found.
  virtual bool serviceCreateEncInfo(const KeshCloud::CEncryptedChatInfo& /*info*/) { return false; }
  virtual bool serviceGetEncInfo(const std::string& /*key*/,
                                 KeshCloud::CEncryptedChatInfo* /*out*/) {
    return false;
  }
  virtual bool serviceSetEncInfo(const KeshCloud::CEncryptedChatInfo& /*info*/) { return false; }
  virtual bool serviceRemoveEnc(const std::string& /*key*/) { return false; }
  virtual bool serviceClearEnc() { return false; }
  virtual std::vector<KeshCloud::CEncryptedChatInfo> serviceEncInfos() { return {}; }

  // The receive delegate's optional receipt methods (the host dispatches them to the main
  // queue when its delegate has them).
  virtual void serviceReceiptRequest(uint32_t conversationType, const std::string& targetId,
                                     const std::string& messageUId) = 0;
  virtual void serviceReceiptResponse(uint32_t conversationType, const std::string& targetId,
                                      const std::string& messageUId,
                                      const std::map<std::string, int64_t>& readers) = 0;
};
