/*
 * Passes calls from the library's own classes to the KSIMClient held by reference, which must
 * therefore outlive this object. No result is cached here, so each answer is the client's current
 * one. The only state of its own is the weak chat-room status delegate, which its setter and
 * getter share under a mutex.
 */
#include "messaging/client/ks_internal_client.h"

#include "messaging/client/ks_im_client.h"

KSIMInternalClient& KSIMInternalClient::sharedKSIMInternalClient() {
  return KSIMClient::sharedKSIMClient().internalClient();
}

void KSIMInternalClient::clearCurrentToken() { client_.clearCurrentToken(); }
std::optional<std::string> KSIMInternalClient::getUserIdByCurrentToken() {
  return client_.getUserIdByCurrentToken();
}
void KSIMInternalClient::updateConnectingUserInfo(const std::string& userId) {
  client_.updateConnectingUserInfo(userId);
}
int64_t KSIMInternalClient::getDeltaTime() { return client_.getDeltaTime(); }
std::shared_ptr<KSIMClientReceiveMessageDelegate> KSIMInternalClient::getReceiveMsgDelegate() {
  return client_.getReceiveMsgDelegate();
}
void KSIMInternalClient::setVoIPDeviceToken(const std::optional<std::string>& token) {
  client_.setVoIPDeviceToken(token);
}
void KSIMInternalClient::setSelfSecurityPolicyType(std::optional<int64_t> type) {
  client_.setSelfSecurityPolicyType(type);
}
void KSIMInternalClient::resetCacheChatRoomForFailed() { client_.resetCacheChatRoomForFailed(); }

std::vector<KSPublicServiceMenuItem> KSIMInternalClient::generatePublicServiceMenuItems(
    const base::Json& list) {
  return KSPublicServiceMenuItem::menuItemsFromJsonArray(list);
}

// The weak reference is turned into a strong one under the lock because the setter may replace it
// on another thread. The result is null when no delegate was set or its owner has let it go.
std::shared_ptr<KSChatRoomStatusDelegate> KSIMInternalClient::chatRoomStatusDelegate() const {
  std::lock_guard<std::mutex> hold(mu_);
  return chat_room_status_delegate_.lock();
}

void KSIMInternalClient::setChatRoomStatusDelegate(
    std::weak_ptr<KSChatRoomStatusDelegate> delegate) {
  std::lock_guard<std::mutex> hold(mu_);
  chat_room_status_delegate_ = std::move(delegate);
}
