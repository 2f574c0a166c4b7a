// Who may message the user and when pushes are muted: a conversation's notification status
// (with a small cache per token), the user's daily quiet hours and the black list. Each network
// operation hands one per-call listener to the engine and returns.
#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "platform/base/notification_center.h"

struct KSIMClient::NotifyCache {
  // Raised by every token change on the changing thread: an answer to a request made under an
  // earlier token is never kept for the next one.
  std::atomic<uint64_t> generation{0};
  // Status by "<type>;;;<target id>"; none while no token is set. Touched on the working queue
  // only.
  std::optional<std::map<std::string, int>> entries;
};

namespace {

constexpr uint64_t kChatRoom = 4;
// What the engine reports for a user on the black list (and 0 for one who is not).
constexpr int64_t kEngineListed = 101;

std::string CacheKey(uint64_t conversationType, const std::string& targetId) {
  return std::to_string(conversationType) + ";;;" + targetId;
}

// Posts the quiet-status reset, then runs `then`.
KSVoidBlock PostingReset(KSVoidBlock then) {
  return [then = std::move(then)] {
    base::NotificationCenter::shared().post(KSIMClient::kResetNotificationQuietStatusNotification);
    if (then) then();
  };
}

}  // namespace

const std::shared_ptr<KSIMClient::NotifyCache>& KSIMClient::notifyCache() {
  std::call_once(notify_once_, [this] { notify_cache_ = std::make_shared<NotifyCache>(); });
  return notify_cache_;
}

void KSIMClient::resetNotifyCache(bool renew) {
  std::shared_ptr<NotifyCache> cache = notifyCache();
  cache->generation.fetch_add(1);
  working_queue_->post([cache, renew] {
    if (renew) {
      cache->entries.emplace();
    } else {
      cache->entries.reset();
    }
  });
}

std::function<void(int)> KSIMClient::cachingStatus(const std::string& key, uint64_t generation,
                                                   KSNotificationStatusBlock success) {
  return [cache = notifyCache(), queue = working_queue_.get(), key, generation,
          success = std::move(success)](int status) {
    queue->post([cache, key, generation, status] {
      if (cache->generation.load() == generation && cache->entries) {
        (*cache->entries)[key] = status;
      }
    });
    if (success) success(status);
  };
}

void KSIMClient::getConversationNotificationStatus(uint64_t conversationType,
                                                   const std::string& targetId,
                                                   KSNotificationStatusBlock success,
                                                   KSErrorBlock error) {
  entryLine("getConversationNotificationStatus:targetId:success:error:");
  if (targetId.empty() || !isValidConversationType(conversationType)) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  const std::string key = CacheKey(conversationType, targetId);
  const std::shared_ptr<NotifyCache>& cache = notifyCache();
  const uint64_t generation = cache->generation.load();
  std::optional<int> cached;
  working_queue_->sync([&] {
    if (!cache->entries) return;
    auto found = cache->entries->find(key);
    if (found != cache->entries->end()) cached = found->second;
  });
  if (cached) {
    if (success) success(*cached);
    return;
  }
  // A chat room is answered by the engine at once (notify), and cached like any answer.
  engine_->block_push(targetId, static_cast<int32_t>(conversationType),
                      new KSStatusAckListener(cachingStatus(key, generation, std::move(success)),
                                              std::move(error)));
}

void KSIMClient::setConversationNotificationStatus(uint64_t conversationType,
                                                   const std::string& targetId, bool isBlocked,
                                                   KSNotificationStatusBlock success,
                                                   KSErrorBlock error) {
  entryLine("setConversationNotificationStatus:targetId:isBlocked:success:error:");
  if (targetId.empty() || !isValidConversationType(conversationType)) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  if (conversationType == kChatRoom) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  const uint64_t generation = notifyCache()->generation.load();
  // The engine keeps the new state on the stored conversation once the server took it.
  engine_->set_block_push(
      targetId, static_cast<int32_t>(conversationType), isBlocked,
      new KSStatusAckListener(
          cachingStatus(CacheKey(conversationType, targetId), generation, std::move(success)),
          std::move(error)));
}

void KSIMClient::setNotificationQuietHours(const std::optional<std::string>& startTime,
                                           int spanMins, KSVoidBlock success, KSErrorBlock error) {
  // The engine refuses a missing start time and a span outside 1..1439 minutes.
  engine_->add_push_setting(startTime, spanMins,
                            new KSPublishAckPushSettiongOperationListener(
                                PostingReset(std::move(success)), std::move(error)));
}

void KSIMClient::removeNotificationQuietHours(KSVoidBlock success, KSErrorBlock error) {
  engine_->rm_push_setting(new KSPublishAckPushSettiongOperationListener(
      PostingReset(std::move(success)), std::move(error)));
}

void KSIMClient::getNotificationQuietHours(KSQuietHoursBlock success, KSErrorBlock error) {
  KSPushSettingOperationListener::Success answer;
  if (success) {
    answer = [success = std::move(success)](std::optional<std::string> startTime, int64_t span) {
      success(startTime.value_or(std::string()), static_cast<int>(span));
    };
  }
  engine_->push_setting(new KSPushSettingOperationListener(std::move(answer), std::move(error)));
}

void KSIMClient::setConversationNotificationQuietHours(const std::optional<std::string>& startTime,
                                                       int spanMins, KSVoidBlock success,
                                                       KSErrorBlock error) {
  setNotificationQuietHours(startTime, spanMins, PostingReset(std::move(success)),
                            std::move(error));
}

void KSIMClient::removeConversationNotificationQuietHours(KSVoidBlock success,
                                                          KSErrorBlock error) {
  removeNotificationQuietHours(std::move(success), std::move(error));
}

void KSIMClient::addToBlacklist(const std::string& userId, KSVoidBlock success,
                                KSErrorBlock error) {
  if (userId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  engine_->add_blacklist(userId,
                         new KSBlackListOperationListener(std::move(success), std::move(error)));
}

void KSIMClient::removeFromBlacklist(const std::string& userId, KSVoidBlock success,
                                     KSErrorBlock error) {
  if (userId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  engine_->rm_from_blacklist(
      userId, new KSBlackListOperationListener(std::move(success), std::move(error)));
}

void KSIMClient::getBlacklistStatus(const std::string& userId,
                                    std::function<void(int status)> success, KSErrorBlock error) {
  if (userId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  // The engine answers 101 for a listed user, as the server's status says; callers are told 0
  // for a listed user and 101 for one who is not.
  std::function<void(int)> answer;
  if (success) {
    answer = [success = std::move(success)](int engineValue) {
      success(engineValue == kEngineListed ? kInBlacklist : kNotInBlacklist);
    };
  }
  engine_->blacklist_status(userId,
                            new KSBlackListStatusListener(std::move(answer), std::move(error)));
}

void KSIMClient::getBlacklist(
    std::function<void(std::optional<std::vector<std::string>>)> success, KSErrorBlock error) {
  engine_->black_list(new KSBlacklistInfoListener(std::move(success), std::move(error)));
}
