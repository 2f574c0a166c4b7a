// Chat-room rejoin: the server forgets a member's rooms with the connection, so every room of the
// join cache is marked failed when the connection goes and rejoined, once connected again, by a
// 2 s timer on the main thread. The timer stops as soon as no room is left to rejoin (every room
// joined or quit), instead of ticking for as long as the client lives. Status notices reach the
// application's chat-room status delegate in order on the notice queue.
#include <string>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"
#include "platform/base/run_loop.h"
#include "platform/base/timer.h"

namespace {

constexpr int32_t kChatRoom = KSCacheChatRoomInfo::kConversationType;
constexpr auto kRejoinInterval = std::chrono::seconds(2);
// Asks the engine to ping the server at once.
constexpr int kHeartbeatEnvironment = 105;

// Runs `task` now on the main thread, else posts it there.
void onMain(KSIMClient& client, std::function<void()> task) {
  if (base::RunLoop::main().runs_on_current_thread()) {
    task();
  } else {
    client.postToMain(std::move(task));
  }
}

}  // namespace

void KSIMClient::rejoinChatRoom(const std::string& targetId, bool existOnly, int messageCount,
                                KSVoidBlock success, KSErrorBlock error) {
  KSFwLog::log(KSLogLevelI, KSLogTypeCRM, "A-rejoin_chatroom-T", "room_id:%@,existed:%@,count:%@",
               {targetId, existOnly, messageCount});
  if (targetId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  auto* listener = chatRoomJoinListener(targetId, std::move(success), std::move(error));
  if (auto cache = cacheChatRoomDict()) {
    if (auto entry = cache->objectForKey(targetId)) {
      (*entry)->status = KSCacheChatRoomInfo::kJoining;
      notifyChatRoomStatus(targetId, KSCacheChatRoomInfo::kJoining, 0);
    }
  }
  const int count = KSCacheChatRoomInfo::clampedMessageCount(messageCount);
  if (existOnly) {
    engine_->join_exist_chrm(targetId, count, kChatRoom, listener, 1);
  } else {
    engine_->join_chrm(targetId, count, kChatRoom, listener, 1);
  }
}

void KSIMClient::rejoinCacheChatRoom() {
  auto cache = cacheChatRoomDict();
  if (!cache || cache->count() == 0) {
    stopChatRoomRejoinTimer();
    return;
  }
  if (getConnectionStatus() != kStatusConnected) return;
  for (const std::string& room : cache->keyEnumerator()) {
    auto entry = cache->objectForKey(room);
    if (!entry) continue;  // quit meanwhile
    const int64_t status = (*entry)->status;
    if (status == KSCacheChatRoomInfo::kJoining || status == KSCacheChatRoomInfo::kJoined) continue;
    rejoinChatRoom(room, (*entry)->joinExistOnly,
                   (*entry)->joinedEver ? -1 : (*entry)->messageCount.load(), nullptr, nullptr);
  }
  stopChatRoomRejoinTimerIfSettled();
}

void KSIMClient::stopChatRoomRejoinTimerIfSettled() {
  auto cache = cacheChatRoomDict();
  if (cache) {
    for (const std::string& room : cache->keyEnumerator()) {
      auto entry = cache->objectForKey(room);
      if (entry && (*entry)->status != KSCacheChatRoomInfo::kJoined) return;
    }
  }
  stopChatRoomRejoinTimer();
}

void KSIMClient::startChatRoomRejoinTimer() {
  onMain(*this, [this] {
    stopChatRoomRejoinTimer();
    chat_rooms_.timer() = base::RepeatingTimer::schedule(
        kRejoinInterval, std::weak_ptr<const void>(life_), [this] { rejoinCacheChatRoom(); });
  });
}

void KSIMClient::stopChatRoomRejoinTimer() {
  onMain(*this, [this] {
    auto& timer = chat_rooms_.timer();
    if (timer) timer->invalidate();
    timer.reset();
  });
}

bool KSIMClient::isChatRoomRejoinTimerRunning() {
  auto& timer = chat_rooms_.timer();
  return timer && timer->is_valid();
}

void KSIMClient::resetCacheChatRoomForFailed() {
  resetCachedRTCRoomFailed();
  auto cache = cacheChatRoomDict();
  if (!cache) return;
  const auto rooms = cache->keyEnumerator();
  for (const std::string& room : rooms) {
    auto entry = cache->objectForKey(room);
    if (!entry) continue;
    (*entry)->status = KSCacheChatRoomInfo::kFailed;
    notifyChatRoomStatus(room, KSCacheChatRoomInfo::kFailed, 0);
  }
  // The timer may have stopped with every room joined: it runs again for the failed ones.
  if (!rooms.empty()) startChatRoomRejoinTimer();
}

void KSIMClient::notifyChatRoomStatus(const std::string& roomId, int64_t status, int errorCode) {
  // The delegate is taken when the notice is given, so that a notice still queued while the
  // client goes touches nothing of it.
  std::weak_ptr<KSChatRoomStatusDelegate> delegate = internal_.chatRoomStatusDelegate();
  chatRoomStatusNotifyQueue().post([delegate, roomId, status, errorCode] {
    auto target = delegate.lock();
    if (!target) return;
    switch (status) {
      case KSCacheChatRoomInfo::kJoining:
        target->onChatRoomJoining(roomId);
        break;
      case KSCacheChatRoomInfo::kJoined:
        target->onChatRoomJoined(roomId);
        break;
      case KSCacheChatRoomInfo::kFailed:
        target->onChatRoomJoinFailed(roomId, errorCode);
        break;
      case KSCacheChatRoomInfo::kQuit:
        target->onChatRoomQuited(roomId);
        break;
      default:
        break;
    }
  });
}

void KSIMClient::setChatRoomStatusDelegate(std::weak_ptr<KSChatRoomStatusDelegate> delegate) {
  internal_.setChatRoomStatusDelegate(std::move(delegate));
}

void KSIMClient::sendChatRoomHeartbeat() {
  if (getConnectionStatus() == kStatusConnected)
    setEnviromentChangedListener(kHeartbeatEnvironment);
}
