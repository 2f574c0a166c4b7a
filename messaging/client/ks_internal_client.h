// KSIMInternalClient: the one entry the library's own classes (listeners, services, public-
// service models) use to reach client operations, some of them not public, and the holder of the
// weak chat-room status delegate. Apart from building public-service menu items it forwards.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/ks_delegates.h"
#include "messaging/model/public_service_profile.h"
#include "platform/base/json.h"

class KSIMClient;

class KSIMInternalClient {
 public:
  // The one of KSIMClient::sharedKSIMClient(); each client has its own (internalClient()).
  static KSIMInternalClient& sharedKSIMInternalClient();
  explicit KSIMInternalClient(KSIMClient& client) : client_(client) {}

  void clearCurrentToken();
  std::optional<std::string> getUserIdByCurrentToken();
  void updateConnectingUserInfo(const std::string& userId);
  int64_t getDeltaTime();
  std::shared_ptr<KSIMClientReceiveMessageDelegate> getReceiveMsgDelegate();
  void setVoIPDeviceToken(const std::optional<std::string>& token);
  void setSelfSecurityPolicyType(std::optional<int64_t> type);
  // Chat rooms: every cached room failed, to be rejoined.
  void resetCacheChatRoomForFailed();

  // Items of a list of menu dictionaries; a type-0 item takes its "children" as sub-items.
  static std::vector<KSPublicServiceMenuItem> generatePublicServiceMenuItems(
      const base::Json& list);

  std::shared_ptr<KSChatRoomStatusDelegate> chatRoomStatusDelegate() const;
  void setChatRoomStatusDelegate(std::weak_ptr<KSChatRoomStatusDelegate> delegate);

 private:
  KSIMClient& client_;
  mutable std::mutex mu_;
  std::weak_ptr<KSChatRoomStatusDelegate> chat_room_status_delegate_;
};
