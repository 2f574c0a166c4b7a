#include "app/foundation/badge.h"

#include <algorithm>

#include "app/foundation/user_model.h"
#include "platform/base/run_loop.h"
#include "platform/device/device_info.h"

VLPush& VLPush::shared() {
  static VLPush push;
  return push;
}

device::UserNotificationCenter& VLPush::notificationCenter() {
  static auto* center = new device::UserNotificationCenter(base::RunLoop::main());
  return *center;
}

void VLPush::setMl(int64_t count) {
  ml_ = count;
  addAllBadge();
}

void VLPush::setVfw(int64_t count) {
  vfw_ = count;
  addAllBadge();
}

void VLPush::setChat(int64_t count) {
  chat_ = std::max<int64_t>(count, 0);
  addAllBadge();
}

void VLPush::setSquare(int64_t count) {
  square_ = std::max<int64_t>(count, 0);
  addAllBadge();
}

void VLPush::addAllBadge() {
  if (VLUserModel::shared()->userId.empty()) return;
  badge(ml_ + vfw_ + chat_ + square_);
}

void VLPush::badge(int64_t number) { notificationCenter().set_badge_number(number); }

void VLPush::increase(int64_t number) {
  notificationCenter().set_badge_number(notificationCenter().badge_number() + number);
}

void VLPush::decrease(int64_t number) {
  int64_t now = notificationCenter().badge_number() - number;
  notificationCenter().set_badge_number(std::max<int64_t>(now, 0));
}

void VLPush::clear() {
  auto& center = notificationCenter();
  center.remove_all_pending();
  center.remove_all_delivered();
  ml_ = vfw_ = chat_ = square_ = 0;
  center.set_badge_number(0);
}

void VLPush::local(const std::string& title, const std::string& value) {
  device::NotificationRequest request;
  request.identifier = device::make_uuid();
  request.content.title = title;
  request.content.body = value;
  request.content.default_sound = true;
  request.trigger.seconds = kLocalDelaySeconds;
  request.trigger.repeats = false;
  notificationCenter().add(std::move(request));
}
