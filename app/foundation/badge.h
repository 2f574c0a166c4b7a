// The signed-in member's four unread counts and the application icon number that shows their
// sum, plus direct changes of the icon number and a local notification for a notice.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device/user_notifications.h"

class VLPush {
 public:
  // Seconds from local() to the notice appearing.
  static constexpr double kLocalDelaySeconds = 0.1;

  static VLPush& shared();
  // The app's user-notification centre; its answers and deliveries run on the main loop.
  static device::UserNotificationCenter& notificationCenter();

  void setMl(int64_t count);      // negative counts are kept
  void setVfw(int64_t count);     // negative counts are kept
  void setChat(int64_t count);    // negative counts become 0
  void setSquare(int64_t count);  // negative counts become 0
  int64_t ml() const { return ml_; }
  int64_t vfw() const { return vfw_; }
  int64_t chat() const { return chat_; }
  int64_t square() const { return square_; }

  // Shows the sum on the icon while a member is signed in; signed out it does nothing.
  void addAllBadge();
  void badge(int64_t number);
  void increase(int64_t number);
  // Never below 0.
  void decrease(int64_t number);
  // Removes pending and delivered notifications, zeroes the counts and the icon number.
  void clear();
  // Schedules a local notification with the notice's title and text, once, shortly.
  void local(const std::string& title, const std::string& value);

 private:
  VLPush() = default;
  int64_t ml_ = 0;
  int64_t vfw_ = 0;
  int64_t chat_ = 0;
  int64_t square_ = 0;
};
