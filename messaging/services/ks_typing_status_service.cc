/*
 * Throttles outgoing typing signals and tracks which peers are typing in private conversations.
 * Sends, incoming signals and expiries run as tasks on queue_, which first check the life_ token
 * and then work on sent_ or received_ under mu_. An incoming signal adds or refreshes an entry
 * whose end timer sits on the main loop. When a user enters or leaves the table,
 * postTypingStatusChanged takes a snapshot and hands it to the delegate on the main loop. It locks
 * mu_ itself, and the mutex is not recursive, so callers must have released it.
 */
#include "messaging/services/ks_typing_status_service.h"

#include "messaging/services/ks_signal_contents.h"

namespace {

using ks_conversation::kPrivate;

}  // namespace

KSTypingStatusService::KSTypingStatusService(KSServiceHost& host) : host_(host) {}

KSTypingStatusService::~KSTypingStatusService() {
  // The order matters: dropping the token makes tasks that have not started return early, and the
  // empty sync then waits for one already running before the tables are torn down.
  life_.reset();
  queue_.sync([] {});
  std::lock_guard<std::mutex> hold(mu_);
  for (auto& [key, entries] : received_) {
    // The timers belong to the main loop and capture this, so they would otherwise stay scheduled
    // after the object is gone.
    for (auto& [user, event] : entries) base::RunLoop::main().handle().cancel_scheduled(event.endTimer);
  }
}

bool KSTypingStatusService::isTypingStatusEnabled(uint32_t type, const std::string&) {
  // The type alone decides; the target id is not looked at.
  return type == kPrivate;
}

std::string KSTypingStatusService::getConversationKey(uint32_t type, const std::string& targetId) {
  // Type 1 with target "u42" gives "1;;;u42". The number contains no semicolon, so the first
  // separator is unambiguous and different pairs cannot share a key.
  return std::to_string(type) + ";;;" + targetId;
}

std::shared_ptr<KSTypingStatusDelegate> KSTypingStatusService::delegate() const {
  std::lock_guard<std::mutex> hold(mu_);
  // Gives null once the delegate has been destroyed, since the service holds it only weakly.
  return delegate_.lock();
}

void KSTypingStatusService::setDelegate(std::weak_ptr<KSTypingStatusDelegate> delegate) {
  std::lock_guard<std::mutex> hold(mu_);
  delegate_ = std::move(delegate);
}

void KSTypingStatusService::sendTypingStatus(uint32_t type, const std::string& targetId,
                                             const std::string& objectName) {
  if (!isTypingStatusEnabled(type, targetId)) return;
  std::weak_ptr<int> alive = life_;
  queue_.post([this, alive, type, targetId, objectName] {
    if (!alive.lock()) return;
    const std::string key = getConversationKey(type, targetId);
    const base::MonoTime now = base::clock().monotonic();
    {
      std::lock_guard<std::mutex> hold(mu_);
      auto last = sent_.find(key);
      // Exactly 6.0 s after the last signal still throttles.
      if (last != sent_.end() &&
          std::chrono::duration<double>(now - last->second).count() <= kUpdateSeconds) {
        return;
      }
      // Stamped before the send, so a send that fails uses up the window as well. A throttled call
      // does not move the stamp: of calls at 0 s, 4 s and 7 s, the first and the last go out.
      sent_[key] = now;
    }
    auto content = std::make_shared<KSTypingStatusMessage>();
    content->typingContentType = objectName;
    // Called with mu_ released, so a host that calls back into this service on the same thread
    // does not deadlock. Both result callbacks ignore the outcome.
    host_.serviceSendMessage(type, targetId, content, [](int64_t) {}, [](int, int64_t) {});
  });
}

void KSTypingStatusService::updateForSendOutMessage(uint32_t type, const std::string& targetId,
                                                    const KSMessageContent* content) {
  if (!isTypingStatusEnabled(type, targetId) || content == nullptr ||
      !(content->persistentFlag() & KSMessagePersistentPersisted)) {
    return;
  }
  // The tables' lock keeps this in order with the queue's work without a hop per message.
  std::lock_guard<std::mutex> hold(mu_);
  // A stored message closes the throttle window, so the next composing signal goes out at once:
  // after a signal at 0 s and a message at 2 s, typing at 3 s signals again.
  sent_.erase(getConversationKey(type, targetId));
}

void KSTypingStatusService::insertOrUpdateTypingStatus(const std::shared_ptr<KSMessage>& message) {
  if (!message) return;
  // The cast gives null for other contents and for a missing one, so messages of any kind can be
  // passed in.
  auto signal = std::dynamic_pointer_cast<KSTypingStatusMessage>(message->content);
  if (!signal || !isTypingStatusEnabled(message->conversationType, message->targetId)) return;
  if (message->senderUserId == host_.serviceCurrentUserId()) return;
  const uint32_t type = message->conversationType;
  const std::string target = message->targetId;
  const std::string user = message->senderUserId;
  const std::string object_name = signal->typingContentType.value_or("");
  std::weak_ptr<int> alive = life_;
  queue_.post([this, alive, type, target, user, object_name] {
    if (!alive.lock()) return;
    // Only a user who was not in the table is reported; a refresh replaces the object name and
    // timer without a delegate call.
    bool report = false;
    {
      std::lock_guard<std::mutex> hold(mu_);
      auto& entries = received_[getConversationKey(type, target)];
      auto known = entries.find(user);
      if (known != entries.end()) {
        base::RunLoop::main().handle().cancel_scheduled(known->second.endTimer);
      } else {
        report = true;
      }
      IncomingTypingEvent event;
      event.objectName = object_name;
      // The callback needs its own timer id, which is known only after post_at returns, so both
      // share this cell.
      auto timer = std::make_shared<base::RunLoop::ScheduleId>(0);
      const base::MonoTime end = base::clock().monotonic() + std::chrono::seconds(kUpdateSeconds);
      auto id = base::RunLoop::main().handle().post_at(end, [this, alive, type, target, user, timer] {
        if (alive.lock()) removeTypingStatusForTimeOut(type, target, user, *timer);
      });
      *timer = id.value_or(0);
      event.endTimer = *timer;
      entries[user] = std::move(event);
    }
    if (report) postTypingStatusChanged(type, target);
  });
}

void KSTypingStatusService::removeTypingStatusForTimeOut(uint32_t type, const std::string& target,
                                                         const std::string& user,
                                                         base::RunLoop::ScheduleId timer) {
  std::weak_ptr<int> alive = life_;
  // Goes back to queue_ so that expiry is ordered with incoming signals. With signals at 0 s and 5
  // s, the entry ends at 11 s; a first timer that had already fired fails the id check.
  queue_.post([this, alive, type, target, user, timer] {
    if (!alive.lock()) return;
    {
      // A timer replaced by a later signal no longer ends the entry.
      std::lock_guard<std::mutex> hold(mu_);
      auto entries = received_.find(getConversationKey(type, target));
      if (entries == received_.end()) return;
      auto known = entries->second.find(user);
      if (known == entries->second.end() || known->second.endTimer != timer) return;
    }
    // Entries are added only by tasks on this serial queue, so none can be refreshed between the
    // check and this call. One removed meanwhile makes the call return without a report.
    removeTypingStatus(type, target, user);
  });
}

void KSTypingStatusService::updateForReceiveMessage(const std::shared_ptr<KSMessage>& message) {
  if (!message || !message->content ||
      !isTypingStatusEnabled(message->conversationType, message->targetId) ||
      !(message->content->persistentFlag() & KSMessagePersistentPersisted)) {
    return;
  }
  removeTypingStatus(message->conversationType, message->targetId, message->senderUserId);
}

void KSTypingStatusService::removeTypingStatus(uint32_t type, const std::string& targetId,
                                               const std::string& userId) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    auto entries = received_.find(getConversationKey(type, targetId));
    if (entries == received_.end()) return;
    auto known = entries->second.find(userId);
    if (known == entries->second.end()) return;
    base::RunLoop::main().handle().cancel_scheduled(known->second.endTimer);
    // The inner map may stay behind empty; currentLocked treats that the same as no map.
    entries->second.erase(known);
  }
  postTypingStatusChanged(type, targetId);
}

// The caller must hold mu_. Users come out in order of their id, as the map keeps them.
std::optional<std::vector<KSUserTypingStatus>> KSTypingStatusService::currentLocked(
    const std::string& key) const {
  auto entries = received_.find(key);
  if (entries == received_.end() || entries->second.empty()) return std::nullopt;
  std::vector<KSUserTypingStatus> status;
  for (const auto& [user, event] : entries->second) status.emplace_back(user, event.objectName);
  return status;
}

std::optional<std::vector<KSUserTypingStatus>> KSTypingStatusService::getCurrentTypingStatus(
    uint32_t type, const std::string& targetId) {
  if (!isTypingStatusEnabled(type, targetId)) return std::nullopt;
  std::lock_guard<std::mutex> hold(mu_);
  return currentLocked(getConversationKey(type, targetId));
}

void KSTypingStatusService::postTypingStatusChanged(uint32_t type, const std::string& targetId) {
  std::shared_ptr<KSTypingStatusDelegate> current;
  std::optional<std::vector<KSUserTypingStatus>> status;
  {
    std::lock_guard<std::mutex> hold(mu_);
    current = delegate_.lock();
    if (!current) return;
    status = currentLocked(getConversationKey(type, targetId));
  }
  // Captured weakly so that a pending report does not keep the delegate alive. The status is the
  // one read above, not re-read on delivery.
  std::weak_ptr<KSTypingStatusDelegate> weak = current;
  base::RunLoop::main().post([weak, type, targetId, status] {
    if (auto d = weak.lock()) d->onTypingStatusChanged(type, targetId, status);
  });
}
