/*
 * Counts burn messages down one second at a time and deletes each at zero, on the server and
 * locally. Adding a message works out its remaining seconds from a begin time, queues a notice on
 * a first start, and starts a tick that re-posts itself until the countdown table is empty. A tick
 * first sends the queued notices, then lowers the counts and reports them to the delegate. One
 * mutex guards the tables and is released before the host or the delegate is called. Deferred
 * callbacks hold a weak reference to life_ and do nothing once the service is gone.
 */
#include "messaging/services/ks_burn_message_service.h"

#include <algorithm>
#include <cstdio>

#include "messaging/infra/fw_log.h"
#include "messaging/services/ks_signal_contents.h"
#include "platform/base/clock.h"

namespace {

using ks_conversation::kEncrypted;
using ks_conversation::kPrivate;

// Content is tested for null before its duration is read. A duration of 0 marks an ordinary
// message, which is neither counted down nor deleted by a notice.
bool Burns(const KSMessage& message) {
  return (message.conversationType == kPrivate || message.conversationType == kEncrypted) &&
         message.content && message.content->destructDuration > 0;
}

}  // namespace

KSBurnMessageService::KSBurnMessageService(KSServiceHost& host, KSResendMessageService& resend)
    : host_(host), resend_(resend) {}

KSBurnMessageService::~KSBurnMessageService() {
  // Expiring the weak references first turns callbacks that run later into no-ops; they capture a
  // bare this.
  life_.reset();
  base::RunLoop::main().cancel(this);
}

int64_t KSBurnMessageService::nowSeconds() {
  // Whole seconds, fractions dropped: the unit in which destructTime is kept.
  return std::chrono::duration_cast<std::chrono::seconds>(
             base::clock().now().time_since_epoch())
      .count();
}

std::string KSBurnMessageService::noticeKey(const std::string& targetId, uint32_t type) {
  // Target u1 with type 3 gives "u1%^&*$&^3". delayedSendMessage splits this text again, so the
  // two must change together.
  return targetId + kNoticeKeySeparator + std::to_string(type);
}

void KSBurnMessageService::setKSMessageDestructDelegate(
    std::weak_ptr<KSMessageDestructDelegate> delegate) {
  std::lock_guard<std::mutex> hold(mu_);
  delegate_ = std::move(delegate);
}

std::optional<int64_t> KSBurnMessageService::burnMessageRemainDuration(
    const std::string& uid) const {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = durations_.find(uid);
  if (it == durations_.end()) return std::nullopt;
  return it->second;
}

bool KSBurnMessageService::isTicking() const {
  std::lock_guard<std::mutex> hold(mu_);
  return ticking_;
}

bool KSBurnMessageService::hasWaitingNotices() const {
  std::lock_guard<std::mutex> hold(mu_);
  // An answered batch leaves its key behind with an empty list, so the lists are examined and not
  // the map's size.
  return notices_in_flight_ > 0 ||
         std::any_of(notices_.begin(), notices_.end(),
                     [](const auto& batch) { return !batch.second.empty(); });
}

std::optional<std::string> KSBurnMessageService::getMessageBurnTime(const KSMessage& message) {
  // A destructTime of 0 means no countdown has begun; addBurnMessage uses this to tell a first
  // start from a resumed one.
  if (message.destructTime < 1) return std::nullopt;
  return std::to_string(message.destructTime);
}

void KSBurnMessageService::setMessageBurnTime(const std::shared_ptr<KSMessage>& message,
                                              const std::string& saveTime) {
  const int64_t seconds = std::strtoll(saveTime.c_str(), nullptr, 10);
  message->destructTime = seconds;
  host_.serviceSetDeleteTime(message->messageId, seconds);
}

void KSBurnMessageService::addBurnMessage(const std::shared_ptr<KSMessage>& message) {
  addBurnMessage(message, nowSeconds());
}

void KSBurnMessageService::addBurnMessages(
    const std::vector<std::shared_ptr<KSMessage>>& messages) {
  // One clock reading gives the whole batch the same begin time.
  const int64_t now = nowSeconds();
  for (const auto& message : messages) addBurnMessage(message, now);
}

// Starts or resumes a countdown, deducting the time already passed since beginTime. With a
// duration of 30, a begin time of 100 and the clock at 110, 30 + 100 - 110 leaves 20 seconds. From
// 130 on nothing is left, and the message is deleted at once instead of being counted.
void KSBurnMessageService::addBurnMessage(const std::shared_ptr<KSMessage>& message,
                                          int64_t beginTime) {
  if (!message || !Burns(*message) || message->messageUId.empty()) return;
  const std::string uid = message->messageUId;
  int64_t remaining = 0;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // A message that is already counting is left alone, so showing it twice does not restart its
    // countdown.
    if (durations_.count(uid)) return;
    messages_[uid] = message;
    remaining = static_cast<int64_t>(message->content->destructDuration) + beginTime - nowSeconds();
  }
  if (remaining <= 0) {
    deleteRemoteMessage(message, true);
    whisperEndRefresh(message);
    return;
  }
  // The stored burn time is checked before it is written: a first start queues a notice, while a
  // resumed countdown finds the time set and does not queue another.
  if (!getMessageBurnTime(*message)) {
    sendDeleteNoticeMessage(message);
    setMessageBurnTime(message, std::to_string(beginTime));
  }
  {
    std::lock_guard<std::mutex> hold(mu_);
    // The entry must be in the table before startTick runs, because a tick that finds the table
    // empty stops itself.
    durations_[uid] = remaining;
  }
  whisperChangeRefresh(message, remaining);
  startTick();
}

void KSBurnMessageService::removeBurnMessage(const std::shared_ptr<KSMessage>& message) {
  if (!message || message->messageUId.empty()) return;
  {
    std::lock_guard<std::mutex> hold(mu_);
    messages_.erase(message->messageUId);
    durations_.erase(message->messageUId);
  }
  // Zero clears the stored start, so beginBurnMessageIfNeed will not resume the countdown. The
  // message itself is kept and the delegate is not told.
  setMessageBurnTime(message, "0");
}

void KSBurnMessageService::removeBurnMessages(
    const std::vector<std::shared_ptr<KSMessage>>& messages) {
  for (const auto& message : messages) removeBurnMessage(message);
}

// Resumes a countdown from its stored start, or finishes it. With destructTime 100 and a duration
// of 30, a clock at 129 resumes with 1 second left, while at 130 the message is deleted and the
// result is false. A message that never started or is already counting is left untouched and gives
// true.
bool KSBurnMessageService::beginBurnMessageIfNeed(const std::shared_ptr<KSMessage>& message) {
  if (!message || message->destructTime < 1 || !message->content) return true;
  if (burnMessageRemainDuration(message->messageUId)) return true;
  if (nowSeconds() >=
      message->destructTime + static_cast<int64_t>(message->content->destructDuration)) {
    deleteRemoteMessage(message, true);
    whisperEndRefresh(message);
    return false;
  }
  addBurnMessage(message, message->destructTime);
  return true;
}

// Memory comes first, so a counting message is the same object the caller added; the host is asked
// for uids not held here.
std::shared_ptr<KSMessage> KSBurnMessageService::messageByUId(const std::string& uid) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    auto it = messages_.find(uid);
    if (it != messages_.end()) return it->second;
  }
  return host_.serviceMessageByUId(uid);
}

void KSBurnMessageService::whisperChangeRefresh(const std::shared_ptr<KSMessage>& message,
                                                int64_t duration) {
  std::shared_ptr<KSMessageDestructDelegate> delegate;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // The delegate is pinned under the lock but called outside it, so it can call back into the
    // service, whose methods take the same non-recursive mutex.
    delegate = delegate_.lock();
  }
  if (delegate) delegate->onMessageDestructing(message, duration);
}

void KSBurnMessageService::whisperEndRefresh(const std::shared_ptr<KSMessage>& message) {
  whisperChangeRefresh(message, 0);
}

// --- The tick. ---

void KSBurnMessageService::startTick() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    // The flag allows a single chain of ticks; a second chain would count every message down twice
    // as fast.
    if (ticking_) return;
    ticking_ = true;
  }
  scheduleTick();
}

void KSBurnMessageService::scheduleTick() {
  std::weak_ptr<int> alive = life_;
  // Running countdowns follow the monotonic clock, so setting the wall clock does not stretch or
  // shorten them.
  base::RunLoop::main().handle().post_at(base::clock().monotonic() + std::chrono::seconds(1),
                                          [this, alive] {
                                            if (alive.lock()) timerAction();
                                          });
}

void KSBurnMessageService::timerAction() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    // Emptiness is tested and the flag cleared under one lock. A message added just before keeps
    // this chain alive; one added just after finds ticking_ false and starts a new chain.
    if (durations_.empty()) {
      ticking_ = false;
      return;
    }
  }
  delayedSendMessage();
  std::vector<std::pair<std::string, int64_t>> counts;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // Counts are lowered in place and copied out, because the calls below take the lock
    // themselves. A count of 2 becomes 1 and is reported; a count of 1 becomes 0, leaves the table
    // and leads to the delete.
    for (auto& [uid, remaining] : durations_) counts.emplace_back(uid, --remaining);
    for (const auto& [uid, remaining] : counts) {
      if (remaining <= 0) durations_.erase(uid);
    }
  }
  for (const auto& [uid, remaining] : counts) {
    std::shared_ptr<KSMessage> message = messageByUId(uid);
    if (remaining <= 0) {
      if (message) {
        deleteRemoteMessage(message, true);
        whisperEndRefresh(message);
      }
    } else if (message) {
      whisperChangeRefresh(message, remaining);
    }
  }
  scheduleTick();
}

// --- Deleting. ---

void KSBurnMessageService::deleteRemoteMessage(const std::shared_ptr<KSMessage>& message,
                                               bool isDeleteLocal) {
  if (!message) return;
  // The local delete does not wait for the server's answer; the remote one retries on its own.
  remoteDelete(message, std::chrono::seconds(1));
  if (isDeleteLocal) {
    if (message->messageId > 0) host_.serviceDeleteLocalMessage(message->messageId);
    std::lock_guard<std::mutex> hold(mu_);
    messages_.erase(message->messageUId);
  }
}

// On failure the request is repeated after delay, and the next attempt gets double that up to the
// limit: waits of 1, 2, 4, 8, 16, 32 and then 64 seconds each. The number of tries has no limit;
// success, a final refusal or the end of the service stops them. The callbacks hold the message
// itself, so a retry still works after the tables have dropped it.
void KSBurnMessageService::remoteDelete(const std::shared_ptr<KSMessage>& message,
                                        std::chrono::seconds delay) {
  std::weak_ptr<int> alive = life_;
  host_.serviceDeleteRemoteMessages(
      message->conversationType, message->targetId, {message}, [] {},
      [this, alive, message, delay](int code) {
        if (!alive.lock()) return;
        if (KSServiceRefusedForGood(code)) {
          KSFwLog::log(KSLogLevelW, KSLogTypeDEB, "KSBurnMessageService",
                       "\"remote delete refused with %@, not retried\"", {code});
          return;
        }
        const auto next = std::min<std::chrono::seconds>(delay * 2, kMaxRemoteDeleteDelay);
        base::RunLoop::main().handle().post_at(
            base::clock().monotonic() + delay, [this, alive, message, next] {
              if (!alive.lock()) return;
              std::printf("[KS:BurnMessage] deleteRemoteMessage failed,messageUId: %s\n",
                          message->messageUId.c_str());
              remoteDelete(message, next);
            });
      });
}

// --- Notices. ---

void KSBurnMessageService::sendDeleteNoticeMessage(const std::shared_ptr<KSMessage>& message) {
  if (!message || message->messageDirection == KSMessage::kDirectionSend) return;
  std::lock_guard<std::mutex> hold(mu_);
  notices_[noticeKey(message->targetId, message->conversationType)].push_back(message->messageUId);
}

void KSBurnMessageService::delayedSendMessage() {
  std::vector<std::pair<std::string, std::vector<std::string>>> batches;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // The queue is copied, not emptied: uids leave it in the success callback, so a failed send
    // loses none.
    for (const auto& [key, uids] : notices_) {
      if (!uids.empty()) batches.emplace_back(key, uids);
    }
  }
  std::weak_ptr<int> alive = life_;
  for (const auto& [key, uids] : batches) {
    const size_t first = key.find(kNoticeKeySeparator);
    const size_t last = key.rfind(kNoticeKeySeparator);
    const std::string target = key.substr(0, first);
    const uint32_t type = static_cast<uint32_t>(
        std::strtoul(key.substr(last + std::strlen(kNoticeKeySeparator)).c_str(), nullptr, 10));
    auto notice = KSBurnNoticeMessage::messageWithBurnUIds(uids);
    {
      std::lock_guard<std::mutex> hold(mu_);
      ++notices_in_flight_;
    }
    host_.serviceSendMessage(
        type, target, notice,
        [this, alive, key = key, uids = uids](int64_t) {
          if (!alive.lock()) return;
          std::lock_guard<std::mutex> hold(mu_);
          --notices_in_flight_;
          auto& waiting = notices_[key];
          // Only this batch's uids are removed, since others may have joined the queue while the
          // answer was awaited.
          for (const std::string& uid : uids) {
            auto it = std::find(waiting.begin(), waiting.end(), uid);
            if (it != waiting.end()) waiting.erase(it);
            cached_notice_uids_.erase(uid);
          }
        },
        [this, alive, target, type, uids = uids](int code, int64_t) {
          if (!alive.lock()) return;
          std::vector<std::string> fresh;
          {
            std::lock_guard<std::mutex> hold(mu_);
            --notices_in_flight_;
            // The in-flight count is lowered before this return; otherwise hasWaitingNotices would
            // stay true after such a refusal.
            if (code == kCodeNoticeNotKept) return;
            // The batch tries again at every tick; the resend cache keeps each uid once.
            for (const std::string& uid : uids) {
              // insert reports true for a new uid only. If u1 was handed over at an earlier tick
              // and the batch is now u1 and u2, fresh holds u2 alone.
              if (cached_notice_uids_.insert(uid).second) fresh.push_back(uid);
            }
          }
          if (!fresh.empty()) {
            resend_.addResendMessage(KSBurnNoticeMessage::messageWithBurnUIds(fresh), target, type);
          }
        });
  }
}

// Unknown or refused uids are skipped one by one without giving up the rest. The result says that
// the content was a notice, so it is true even when nothing was deleted.
bool KSBurnMessageService::didHoldBurnNoticeMessage(const std::shared_ptr<KSMessage>& message) {
  if (!message) return false;
  auto notice = std::dynamic_pointer_cast<KSBurnNoticeMessage>(message->content);
  if (!notice) return false;
  // From the peer: the user's sent copies; from the user's other device: the received ones.
  const uint32_t burnt_direction = message->messageDirection == KSMessage::kDirectionReceive
                                       ? KSMessage::kDirectionSend
                                       : KSMessage::kDirectionReceive;
  for (const std::string& uid : notice->burnMessageUIds) {
    std::shared_ptr<KSMessage> local = messageByUId(uid);
    if (!local) continue;
    // The peer knows the uid of every message it received: a notice erases only burn messages
    // of its own conversation, never an ordinary one.
    if (local->conversationType != message->conversationType ||
        local->targetId != message->targetId || local->messageDirection != burnt_direction ||
        !Burns(*local)) {
      KSFwLog::log(KSLogLevelW, KSLogTypeDEB, "KSBurnMessageService",
                   "\"burn notice naming a message it may not burn ignored\"");
      continue;
    }
    deleteRemoteMessage(local, true);
    whisperEndRefresh(local);
  }
  return true;
}
