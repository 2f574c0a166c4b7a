#include "messaging/client/ks_internal_client.h"

#include "messaging/client/ks_im_client.h"

KSIMInternalClient& KSIMInternalClient::sharedKSIMInternalClient() {
  static auto* internal = new KSIMInternalClient(KSIMClient::sharedKSIMClient());
  return *internal;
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

std::vector<KSPublicServiceMenuItem> KSIMInternalClient::generatePublicServiceMenuItems(
    const base::Json& list) {
  std::vector<KSPublicServiceMenuItem> items;
  if (!list.is_array()) return items;
  const auto text = [](const base::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::string();
    if (it->is_string()) return it->get<std::string>();
    return it->is_null() ? std::string() : it->dump();
  };
  for (const base::Json& entry : list) {
    if (!entry.is_object()) continue;
    KSPublicServiceMenuItem item;
    item.id = text(entry, "id");
    item.name = text(entry, "name");
    item.url = text(entry, "url");
    auto type = entry.find("type");
    if (type != entry.end()) {
      if (type->is_number()) {
        item.type = static_cast<uint32_t>(type->get<double>());
      } else if (type->is_string()) {
        item.type = static_cast<uint32_t>(std::strtoul(type->get<std::string>().c_str(), nullptr, 10));
      }
    }
    if (item.type == 0) {
      auto children = entry.find("children");
      if (children != entry.end()) item.subMenuItems = generatePublicServiceMenuItems(*children);
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::shared_ptr<KSChatRoomStatusDelegate> KSIMInternalClient::chatRoomStatusDelegate() const {
  std::lock_guard<std::mutex> hold(mu_);
  return chat_room_status_delegate_.lock();
}

void KSIMInternalClient::setChatRoomStatusDelegate(
    std::weak_ptr<KSChatRoomStatusDelegate> delegate) {
  std::lock_guard<std::mutex> hold(mu_);
  chat_room_status_delegate_ = std::move(delegate);
}
