/*
 * Keeps at most one location share per conversation and decides who may have one and how long it
 * is held. The table refers to shares weakly, with a second, owning reference while a share has
 * something running: setShareLive sets and drops it, and onReceived sets it ahead of a message.
 * Callers pass the configuration checks in getRealTimeLocation, while received messages find or
 * make their share directly. The table and settings are guarded by mu_. A share takes its own lock
 * before calling in here, so detaching it or handing it a message happens with mu_ released.
 */
#include "messaging/services/ks_real_time_location_service.h"

#include <algorithm>

#include "messaging/infra/fw_log.h"

namespace {

constexpr char kLocationServiceTag[] = "KSRealTimeLocationService";
constexpr uint32_t kDiscussion = 2;

}  // namespace

base::SerialQueue& KSRealTimeLocationService::workQueue() {
  // Shares of any client may outlive it while a caller holds them, so the queue never ends.
  static base::SerialQueue* queue = new base::SerialQueue("ks_location_share_statemachine_queue");
  return *queue;
}

KSRealTimeLocationService::KSRealTimeLocationService(KSRealTimeLocationHost& host) : host_(host) {}

KSRealTimeLocationService::~KSRealTimeLocationService() {
  // First of all, so that a discussion answer or a queued release that runs later finds its weak
  // reference expired and leaves this object alone.
  life_.reset();
  std::vector<std::shared_ptr<KSRealTimeLocation>> alive;
  {
    std::lock_guard<std::mutex> hold(mu_);
    for (auto& [key, entry] : shares_) {
      // The extra reference keeps the share alive through the reset below, so no share is
      // destroyed while mu_ is held.
      if (auto share = entry.share.lock()) alive.push_back(std::move(share));
      entry.kept.reset();
    }
    shares_.clear();
  }
  // Waits for a call the share is making into this service. With mu_ held, that call could be
  // waiting for mu_ and neither side would go on.
  for (const auto& share : alive) share->setLocationShareService(nullptr);
  // The observer calls and releases still queued run before the queue goes.
  workQueue().sync([] {});
}

void KSRealTimeLocationService::configure(bool enabled, std::vector<int64_t> conversationTypes,
                                          int64_t maxParticipants, double refreshInterval,
                                          double distanceFilter) {
  std::vector<std::shared_ptr<KSRealTimeLocation>> alive;
  {
    std::lock_guard<std::mutex> hold(mu_);
    configured_ = enabled;
    allowed_types_ = std::move(conversationTypes);
    max_participants_ = maxParticipants;
    time_interval_ = refreshInterval;
    distance_filter_ = distanceFilter;
    for (auto& [key, entry] : shares_) {
      if (auto share = entry.share.lock()) alive.push_back(std::move(share));
    }
  }
  // Shares already made take the new interval and filter. The allowed types and the maximum are
  // not passed on; they are checked on later requests.
  for (const auto& share : alive) {
    share->setRefreshTimeInterval(refreshInterval);
    share->setDistanceFilter(distanceFilter);
  }
  for (const KSMessageContentType* type : KSRealTimeLocationMessageContentTypes()) {
    host_.locationRegisterMessageType(*type);
  }
}

bool KSRealTimeLocationService::configured() const {
  std::lock_guard<std::mutex> hold(mu_);
  return configured_;
}

// Returns a copy made under the lock, so a caller can walk it while configure replaces the list.
std::vector<int64_t> KSRealTimeLocationService::allowedConversationTypes() const {
  std::lock_guard<std::mutex> hold(mu_);
  return allowed_types_;
}

int64_t KSRealTimeLocationService::maxParticipantsCount() const {
  std::lock_guard<std::mutex> hold(mu_);
  return max_participants_;
}

double KSRealTimeLocationService::timeInterval() const {
  std::lock_guard<std::mutex> hold(mu_);
  return time_interval_;
}

double KSRealTimeLocationService::distanceFilter() const {
  std::lock_guard<std::mutex> hold(mu_);
  return distance_filter_;
}

void KSRealTimeLocationService::getRealTimeLocation(uint32_t conversationType,
                                                    const std::string& targetId, Success success,
                                                    Error error) {
  // Holds error by reference, so it serves the immediate refusals alone; the discussion callbacks
  // below outlive this call and capture copies.
  auto fail = [&error](int code) {
    if (error) error(code);
  };
  bool enabled;
  bool allowed;
  int64_t maximum;
  {
    // Takes one consistent set of settings, then lets go of mu_: the callbacks run unlocked, and
    // the two-argument getRealTimeLocation locks mu_ itself.
    std::lock_guard<std::mutex> hold(mu_);
    enabled = configured_;
    allowed = std::find(allowed_types_.begin(), allowed_types_.end(),
                        static_cast<int64_t>(conversationType)) != allowed_types_.end();
    maximum = max_participants_;
  }
  if (!enabled) {
    KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kLocationServiceTag,
                 "Don't support Real Time Location Share.");
    return fail(kErrorNotEnabled);
  }
  if (!allowed) {
    KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kLocationServiceTag,
                 "This conversationType don't support Real Time Location Share.");
    return fail(kErrorConversationType);
  }
  // No share can have room for anyone: the caller hears it rather than waiting for nothing.
  if (maximum < 1) {
    KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kLocationServiceTag, "max participants %ld below 1",
                 {maximum});
    return fail(kErrorBadMaximum);
  }
  if (conversationType == kDiscussion) {
    std::weak_ptr<int> alive = life_;
    host_.locationGetDiscussion(
        targetId,
        [this, alive, conversationType, targetId, maximum, success,
         error](std::vector<std::string> members) {
          if (!alive.lock()) return;
          // The maximum itself is allowed: with 5, a discussion of 5 members gets its share and
          // one of 6 is refused. Other conversation types skip this member check.
          if (static_cast<int64_t>(members.size()) > maximum) {
            if (error) error(kErrorTooManyMembers);
            return;
          }
          if (success) success(getRealTimeLocation(conversationType, targetId));
        },
        [alive, error](int) {
          // The host's own code is dropped; the caller gets this one for whatever made the lookup
          // fail.
          if (alive.lock() && error) error(kErrorDiscussionUnavailable);
        });
    return;
  }
  if (success) success(getRealTimeLocation(conversationType, targetId));
}

// The caller holds mu_. An entry whose share has ended counts as absent, so with create it is
// replaced by a new share and without it the answer is null.
std::shared_ptr<KSRealTimeLocation> KSRealTimeLocationService::lookupLocked(const Key& key,
                                                                            bool create) {
  auto found = shares_.find(key);
  if (found != shares_.end()) {
    if (auto share = found->second.share.lock()) return share;
  }
  if (!create) return nullptr;
  auto share =
      KSRealTimeLocation::realTimeLocationWithtype(key.first, key.second, workQueue(), this);
  share->setRefreshTimeInterval(time_interval_);
  share->setDistanceFilter(distance_filter_);
  share->setParticipantTimeroutSec(participant_timeout_);
  // Nothing owns the new share here yet: it ends with the caller's last reference unless it is
  // marked live before then.
  shares_[key] = Entry{share, nullptr};
  return share;
}

std::shared_ptr<KSRealTimeLocation> KSRealTimeLocationService::getRealTimeLocation(
    uint32_t conversationType, const std::string& targetId) {
  std::lock_guard<std::mutex> hold(mu_);
  return lookupLocked({conversationType, targetId}, true);
}

std::shared_ptr<KSRealTimeLocation> KSRealTimeLocationService::existingRealTimeLocation(
    uint32_t conversationType, const std::string& targetId) {
  std::lock_guard<std::mutex> hold(mu_);
  return lookupLocked({conversationType, targetId}, false);
}

size_t KSRealTimeLocationService::realTimeLocationCount() {
  std::lock_guard<std::mutex> hold(mu_);
  pruneLocked();
  return shares_.size();
}

void KSRealTimeLocationService::pruneLocked() {
  // An entry with its owning reference set cannot have expired, so a running share is not dropped.
  std::erase_if(shares_, [](const auto& item) { return item.second.share.expired(); });
}

void KSRealTimeLocationService::setShareLive(KSRealTimeLocation& share, bool live) {
  std::shared_ptr<KSRealTimeLocation> released;
  {
    std::lock_guard<std::mutex> hold(mu_);
    auto found = shares_.find({share.conversationType(), share.targetId()});
    // The key may by now belong to a newer share, whose owning reference an older one must not
    // touch.
    if (found == shares_.end() || found->second.share.lock().get() != &share) return;
    if (live) {
      // Locking the weak reference gives null if the share is already being destroyed, where
      // shared_from_this would throw.
      if (!found->second.kept) found->second.kept = share.weak_from_this().lock();
      return;
    }
    // Moved out under the lock but dropped later, outside it. A repeated call with live false
    // finds nothing here and returns below.
    released = std::move(found->second.kept);
  }
  if (!released) return;
  // Let go on the work queue: the last reference never drops on the share's own queue.
  std::weak_ptr<int> alive = life_;
  // The reference goes before the prune, so if it was the last one the entry has already expired
  // and is erased in the same pass. It also goes before mu_ is taken, so the share's destructor
  // does not run under the lock.
  workQueue().post([this, alive, released = std::move(released)]() mutable {
    released.reset();
    if (!alive.lock()) return;
    std::lock_guard<std::mutex> hold(mu_);
    pruneLocked();
  });
}

void KSRealTimeLocationService::postReceivedMessage(const std::shared_ptr<KSMessage>& message) {
  if (message) host_.locationPostReceivedMessage(message);
}

bool KSRealTimeLocationService::onReceived(const std::shared_ptr<KSMessage>& message) {
  if (!message || !message->content) return false;
  const std::string& name = message->content->getObjectName();
  // The end content is not taken, as a share inserts it locally. Any of the four names makes a
  // share when the conversation has none.
  if (name != KSRealTimeLocationStatusMessage::kObjectName &&
      name != KSRealTimeLocationQuitMessage::kObjectName &&
      name != KSRealTimeLocationStartMessage::kObjectName &&
      name != KSRealTimeLocationJoinMessage::kObjectName) {
    return false;
  }
  std::shared_ptr<KSRealTimeLocation> share;
  {
    std::lock_guard<std::mutex> hold(mu_);
    share = lookupLocked({message->conversationType, message->targetId}, true);
    // Kept until the share has handled the message; it lets go again if nothing runs then.
    auto& entry = shares_[{message->conversationType, message->targetId}];
    if (!entry.kept) entry.kept = share;
  }
  share->onReveiveLocationShareMessage(message);
  // True means the message was handed to the share, not that the share acted on it.
  return true;
}

void KSRealTimeLocationManager::getRealTimeLocationProxy(
    uint32_t conversationType, const std::string& targetId,
    std::function<void(std::shared_ptr<KSRealTimeLocationProxy>)> success,
    std::function<void(int)> error) {
  service_.getRealTimeLocation(
      conversationType, targetId,
      [success](std::shared_ptr<KSRealTimeLocation> share) {
        // The service sees this wrapper as a set callback even when the caller passed none, so the
        // caller's own has to be tested here. The share goes out as the proxy interface.
        if (success) success(std::move(share));
      },
      [error](int code) {
        if (error) error(code);
      });
}
