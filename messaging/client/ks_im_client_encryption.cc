// The client's encrypted-session operations: forwards to this client's session service, the
// store rows the service keeps through the engine, and the terminate signals of every session.
#include <utility>

#include "messaging/client/ks_im_client.h"
#include "messaging/services/ks_encrypt_contents.h"

// Hands session calls to encrypt_service_ and, in the other direction, gives the service its
// persistent rows through the engine. No session state is kept at this level, so a status read
// here always comes from the service. The service methods at the end are the storage half of that
// loop, keyed by the same session key that callers pass in. Building terminate signals combines
// the service's list with each session's full record and sends nothing.
void KSIMClient::setKSEncryptedStatusDelegate(std::weak_ptr<KSEncryptedStatusDelegate> delegate) {
  encrypt_service_->setKSEncryptedStatusDelegate(std::move(delegate));
}

void KSIMClient::startEncryptedSession(const std::string& userId,
                                       std::function<void(const std::string&)> success,
                                       KSErrorBlock error) {
  // Both blocks are wrapped, so the service can call them without a check even when the caller
  // passed an empty one.
  encrypt_service_->startEncryptedSession(
      userId,
      [success = std::move(success)](const std::string& key) {
        if (success) success(key);
      },
      [error = std::move(error)](int code) {
        if (error) error(code);
      });
}

void KSIMClient::quitEncryptedSession(const std::string& sessionKey) {
  encrypt_service_->quitEncryptedSession(sessionKey);
}

uint32_t KSIMClient::getEncryptedSessionStatus(const std::string& sessionKey) {
  // An unknown session reads as status 0, so callers cannot tell it from a record whose status is
  // 0.
  std::optional<KSEncryptedSession> session = encrypt_service_->getEncryptedSession(sessionKey);
  return session ? session->status : 0;
}

std::vector<KSEncryptedSession> KSIMClient::getAllEncryptedSessions() {
  return encrypt_service_->getAllEncryptSession();
}

void KSIMClient::quitAllEncryptedSessions() { encrypt_service_->quitAllEncryptedSessions(); }

std::vector<std::shared_ptr<KSMessage>> KSIMClient::getAllTerminateSignalMessages() {
  std::vector<std::shared_ptr<KSMessage>> messages;
  for (const KSEncryptedSession& listed : encrypt_service_->getAllEncryptSession()) {
    // The summary list carries no status: each session's own record tells a canceled one.
    std::optional<KSEncryptedSession> session =
        encrypt_service_->getEncryptedSession(listed.targetId);
    // A session that vanished between the listing and this lookup is skipped in the same way as a
    // canceled one.
    if (!session || session->status == KSEncryptedSession::kStatusCanceled) continue;
    auto terminate = std::make_shared<KSEncryptTerminateMessage>();
    // The session key holds both parts. With "a1;;;bob" and the remote id "b1", the signal goes to
    // bob with sender "a1" and receiver "b1".
    terminate->senderEncId = KSEncryptSessionService::encIdOf(listed.targetId);
    terminate->receiverEncId = session->remoteEncId;
    auto message = std::make_shared<KSMessage>();
    // The signal travels in the ordinary conversation with the peer (1), not in the encrypted one
    // (11), so its target is the user and not the session key.
    message->conversationType = 1;
    message->targetId = KSEncryptSessionService::peerOf(listed.targetId);
    message->senderUserId = currentUserId();
    message->messageDirection = KSMessage::kDirectionSend;
    message->objectName = terminate->getObjectName();
    message->content = terminate;
    messages.push_back(std::move(message));
  }
  return messages;
}

// --- KSServiceHost: the store's encrypted conversation rows. ---

bool KSIMClient::serviceCreateEncInfo(const KeshCloud::CEncryptedChatInfo& info) {
  // The row is filed under its own target_id, here and in the set below, so the key and the row's
  // content cannot disagree.
  return engine_->create_enc_info(info.target_id, info);
}

bool KSIMClient::serviceGetEncInfo(const std::string& key, KeshCloud::CEncryptedChatInfo* out) {
  return engine_->get_enc_info(key, out);
}

bool KSIMClient::serviceSetEncInfo(const KeshCloud::CEncryptedChatInfo& info) {
  return engine_->set_enc_info(info.target_id, info);
}

bool KSIMClient::serviceRemoveEnc(const std::string& key) { return engine_->remove_enc(key); }

bool KSIMClient::serviceClearEnc() { return engine_->clear_enc(); }

std::vector<KeshCloud::CEncryptedChatInfo> KSIMClient::serviceEncInfos() {
  std::vector<KeshCloud::CEncryptedChatInfo> infos;
  // The engine fills the list in place; with no rows the caller gets an empty vector.
  engine_->get_enc(&infos);
  return infos;
}
