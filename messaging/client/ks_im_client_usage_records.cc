// The application's usage records, handed to the usage-report client as they come. Notification
// events carry only the notification's "ks" dictionary; anything else records nothing.
#include "messaging/client/ks_im_client.h"

namespace {

// The "ks" dictionary of a user info, or none.
const base::Json* ksDictionary(const base::Json& userInfo) {
  if (!userInfo.is_object()) return nullptr;
  auto ks = userInfo.find("ks");
  // The pointer aims into userInfo itself, so it is good only while the caller keeps that object
  // alive and unchanged. The end check must come before the type check, since an end iterator may
  // not be dereferenced. A "ks" that is a string or an array counts as absent.
  return ks != userInfo.end() && ks->is_object() ? &*ks : nullptr;
}

}  // namespace

void KSIMClient::recordEvent(const std::string& key, int count) {
  // Passing nullopt for segmentation and sum keeps "not given" distinct from an empty dictionary
  // and from a sum of 0.
  usage_report_->recordEvent(key, std::nullopt, count, std::nullopt);
}

void KSIMClient::recordEvent(const std::string& key, int count, double sum) {
  usage_report_->recordEvent(key, std::nullopt, count, sum);
}

void KSIMClient::recordEvent(const std::string& key, const base::Json& segmentation, int count) {
  usage_report_->recordEvent(key, segmentation, count, std::nullopt);
}

void KSIMClient::recordEvent(const std::string& key, const base::Json& segmentation, int count,
                             double sum) {
  usage_report_->recordEvent(key, segmentation, count, sum);
}

void KSIMClient::recordLocation(double latitude, double longitude) {
  usage_report_->recordLocation(latitude, longitude);
}

void KSIMClient::recordUserDetails(const base::Json& details) {
  usage_report_->recordUserDetails(details);
}

void KSIMClient::recordLaunchOptionsEvent(const base::Json& launchOptions) {
  if (!launchOptions.is_object()) return;
  if (auto local = launchOptions.find(kLaunchOptionsLocalNotificationKey);
      local != launchOptions.end()) {
    recordLocalNotificationEvent(*local);
  }
  // Not an else: launch options holding both keys are looked at twice, the local one first. The
  // value under this key is taken as the user info itself, while the local value is a notification
  // with its user info one level down.
  if (auto remote = launchOptions.find(kLaunchOptionsRemoteNotificationKey);
      remote != launchOptions.end()) {
    recordRemoteNotificationEvent(*remote);
  }
}

// For example, {"userInfo": {"ks": {"id": 7}}} reports {"id": 7}.
void KSIMClient::recordLocalNotificationEvent(const base::Json& notification) {
  if (!notification.is_object()) return;
  auto userInfo = notification.find("userInfo");
  if (userInfo == notification.end()) return;
  if (const base::Json* ks = ksDictionary(*userInfo)) usage_report_->recordLocalNotificationEvent(*ks);
}

void KSIMClient::recordRemoteNotificationEvent(const base::Json& userInfo) {
  if (const base::Json* ks = ksDictionary(userInfo)) {
    usage_report_->recordRemoteNotificationEvent(*ks);
  }
}
