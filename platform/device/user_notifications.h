// Local user notifications: authorisation (request and settings), requests with a
// time-interval trigger that fire on the project clock, pending and delivered lists with
// removal, and the icon badge number. Delivered notifications are recorded, and an optional
// presenter hears each one (the desktop shell shows it).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/executor.h"
#include "platform/media/clock_timer.h"
#include "platform/media/result.h"

namespace device {

enum class NotificationAuthorizationStatus {
  kNotDetermined = 0,
  kDenied = 1,
  kAuthorized = 2,
  kProvisional = 3,
  kEphemeral = 4,
};

// Option bits of an authorisation request.
enum NotificationOptions : int { kOptionBadge = 1, kOptionSound = 2, kOptionAlert = 4 };

struct NotificationSettings {
  NotificationAuthorizationStatus authorization_status;
  int options;  // granted option bits
};

struct NotificationContent {
  std::string title;
  std::string body;
  bool default_sound = false;
};

struct TimeIntervalTrigger {
  double seconds = 0;
  bool repeats = false;
};

struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
  TimeIntervalTrigger trigger;
};

struct DeliveredNotification {
  NotificationRequest request;
  base::WallTime date;
};

class UserNotificationCenter {
 public:
  // Answers and deliveries go to `on`.
  explicit UserNotificationCenter(base::Executor& on);
  ~UserNotificationCenter();
  UserNotificationCenter(const UserNotificationCenter&) = delete;
  UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

  void set_authorization_status(NotificationAuthorizationStatus status);
  // Whether the person grants the next prompt (yes by default).
  void set_prompt_answer(bool grant);
  void request_authorization(int options, std::function<void(bool granted)> done);
  void get_settings(std::function<void(NotificationSettings)> done);

  // Schedules the request; an existing one with the same identifier is replaced. A trigger of
  // zero seconds, or a repeating one under 60 s, is refused.
  void add(NotificationRequest request, std::function<void(base::Status)> done = nullptr);
  std::vector<NotificationRequest> pending() const;
  std::vector<DeliveredNotification> delivered() const;
  void remove_pending(const std::vector<std::string>& identifiers);
  void remove_all_pending();
  void remove_delivered(const std::vector<std::string>& identifiers);
  void remove_all_delivered();

  void set_badge_number(int64_t n);
  int64_t badge_number() const;

  void set_presenter(std::function<void(const DeliveredNotification&)> presenter);

 private:
  // A pending request; its map node is the owner of its delayed call, and `serial` tells a
  // call already on its way from the one of a replacing request.
  struct Pending {
    NotificationRequest request;
    uint64_t serial = 0;
  };
  void schedule_locked(NotificationRequest request);
  void fire(const std::string& identifier, uint64_t serial);

  base::Executor& on_;
  mutable std::mutex mu_;
  NotificationAuthorizationStatus status_ = NotificationAuthorizationStatus::kNotDetermined;
  int options_ = 0;
  bool prompt_grant_ = true;
  std::map<std::string, Pending> pending_;
  std::vector<DeliveredNotification> delivered_;
  int64_t badge_ = 0;
  uint64_t next_serial_ = 1;
  std::function<void(const DeliveredNotification&)> presenter_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace device
