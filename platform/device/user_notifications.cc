/*
 * Keeps requests waiting in a map by identifier, each tied to a delayed call on the shared clock
 * timer, and moves them to the delivered list when that call runs. A request enters through add(),
 * gets a serial and a timer call in schedule_locked(), and leaves through fire(), a removal or a
 * replacement. One mutex guards the state. Answers and the presenter are handed on after it is
 * released, so they may call back into this object.
 */
#include "platform/device/user_notifications.h"

#include <algorithm>

namespace device {
namespace {
constexpr double kMinimumRepeatSeconds = 60;

bool may_show(NotificationAuthorizationStatus s) {
  return s == NotificationAuthorizationStatus::kAuthorized ||
         s == NotificationAuthorizationStatus::kProvisional ||
         s == NotificationAuthorizationStatus::kEphemeral;
}
}  // namespace

// The executor is held by reference, so it must outlive this object.
UserNotificationCenter::UserNotificationCenter(base::Executor& on) : on_(on) {}

UserNotificationCenter::~UserNotificationCenter() {
  // A timer call holds just a weak pointer to the flag, so one that runs after this finds it false
  // or gone and does not call fire().
  std::lock_guard lock(mu_);
  *alive_ = false;
  // The address of the map node is the owner key given to the timer in schedule_locked(), so
  // cancelling needs that same address.
  for (auto& [id, p] : pending_) media::ClockTimer::shared().cancel(&p);
}

void UserNotificationCenter::set_authorization_status(NotificationAuthorizationStatus status) {
  std::lock_guard lock(mu_);
  status_ = status;
  // A status set directly, with no options asked for before, gets all three bits (1 | 2 | 4 = 7);
  // options already granted stay as they are.
  if (may_show(status) && options_ == 0) options_ = kOptionBadge | kOptionSound | kOptionAlert;
}

void UserNotificationCenter::set_prompt_answer(bool grant) {
  std::lock_guard lock(mu_);
  prompt_grant_ = grant;
}

void UserNotificationCenter::request_authorization(int options, std::function<void(bool)> done) {
  bool granted;
  {
    std::lock_guard lock(mu_);
    // The prompt decides once. Later requests report the current status and leave the options
    // alone, so after a denial a new request still answers false whatever the prompt answer is by
    // then.
    if (status_ == NotificationAuthorizationStatus::kNotDetermined) {
      status_ = prompt_grant_ ? NotificationAuthorizationStatus::kAuthorized
                              : NotificationAuthorizationStatus::kDenied;
      if (prompt_grant_) options_ = options;
    }
    granted = may_show(status_);
  }
  if (done) on_.post([done = std::move(done), granted] { done(granted); });
}

void UserNotificationCenter::get_settings(std::function<void(NotificationSettings)> done) {
  NotificationSettings s;
  {
    std::lock_guard lock(mu_);
    // The stored bits survive a denial and show again once the status permits.
    s = NotificationSettings{status_, may_show(status_) ? options_ : 0};
  }
  if (done) on_.post([done = std::move(done), s] { done(s); });
}

void UserNotificationCenter::add(NotificationRequest request,
                                 std::function<void(base::Status)> done) {
  base::Status result;
  // The first failing check wins, and a refused request leaves a pending one with the same
  // identifier in place. Writing !(seconds > 0) also refuses NaN.
  if (request.identifier.empty()) {
    result =
        media::media_error(media::kMediaInvalidArgument, "notification request without identifier");
  } else if (!(request.trigger.seconds > 0)) {
    result =
        media::media_error(media::kMediaInvalidArgument, "time interval must be greater than 0");
  } else if (request.trigger.repeats && request.trigger.seconds < kMinimumRepeatSeconds) {
    result = media::media_error(media::kMediaInvalidArgument,
                                "time interval must be at least 60 if repeating");
  } else {
    std::lock_guard lock(mu_);
    if (auto it = pending_.find(request.identifier); it != pending_.end()) {
      // Cancel before erasing: afterwards the node address, which is the timer's key, is no longer
      // valid.
      media::ClockTimer::shared().cancel(&it->second);
      pending_.erase(it);
    }
    schedule_locked(std::move(request));
  }
  if (done) on_.post([done = std::move(done), result] { done(result); });
}

void UserNotificationCenter::schedule_locked(NotificationRequest request) {
  // Copied first, because the request is moved into the slot while the timer call still needs the
  // identifier.
  std::string id = request.identifier;
  auto& slot = pending_[id];
  slot.request = std::move(request);
  uint64_t serial = slot.serial = next_serial_++;
  std::weak_ptr<bool> alive = alive_;
  media::ClockTimer::shared().schedule(
      base::seconds(slot.request.trigger.seconds), on_,
      [this, alive, id, serial] {
        auto a = alive.lock();
        if (a && *a) fire(id, serial);
      },
      &slot);
}

// Runs on the executor. The serial check drops a call that was already on its way when its request
// was removed or replaced.
void UserNotificationCenter::fire(const std::string& identifier, uint64_t serial) {
  std::function<void(const DeliveredNotification&)> presenter;
  std::optional<DeliveredNotification> shown;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(identifier);
    if (it == pending_.end() || it->second.serial != serial) return;  // removed or replaced
    NotificationRequest request = it->second.request;
    pending_.erase(it);
    // Without permission a due request is used up unrecorded, though a repeating one is still
    // scheduled again.
    if (may_show(status_)) {
      delivered_.push_back(DeliveredNotification{request, base::clock().now()});
      shown = delivered_.back();
      presenter = presenter_;
    }
    // The node was erased above, so the repeat gets a new slot and serial, and its interval counts
    // from now.
    if (request.trigger.repeats) schedule_locked(std::move(request));
  }
  if (shown && presenter) presenter(*shown);
}

std::vector<NotificationRequest> UserNotificationCenter::pending() const {
  std::lock_guard lock(mu_);
  std::vector<NotificationRequest> out;
  for (auto& [id, p] : pending_) out.push_back(p.request);
  return out;
}

std::vector<DeliveredNotification> UserNotificationCenter::delivered() const {
  std::lock_guard lock(mu_);
  return delivered_;
}

void UserNotificationCenter::remove_pending(const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mu_);
  for (auto& id : identifiers) {
    if (auto it = pending_.find(id); it != pending_.end()) {
      media::ClockTimer::shared().cancel(&it->second);
      pending_.erase(it);
    }
  }
}

void UserNotificationCenter::remove_all_pending() {
  std::lock_guard lock(mu_);
  for (auto& [id, p] : pending_) media::ClockTimer::shared().cancel(&p);
  pending_.clear();
}

void UserNotificationCenter::remove_delivered(const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mu_);
  // A repeating request can have several entries under one identifier; all of them go.
  std::erase_if(delivered_, [&](const DeliveredNotification& d) {
    return std::find(identifiers.begin(), identifiers.end(), d.request.identifier) !=
           identifiers.end();
  });
}

void UserNotificationCenter::remove_all_delivered() {
  std::lock_guard lock(mu_);
  delivered_.clear();
}

void UserNotificationCenter::set_badge_number(int64_t n) {
  std::lock_guard lock(mu_);
  badge_ = n;
}

int64_t UserNotificationCenter::badge_number() const {
  std::lock_guard lock(mu_);
  return badge_;
}

void UserNotificationCenter::set_presenter(std::function<void(const DeliveredNotification&)> p) {
  std::lock_guard lock(mu_);
  presenter_ = std::move(p);
}

}  // namespace device
