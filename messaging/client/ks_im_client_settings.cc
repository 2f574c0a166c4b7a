// Online status, push profile, offline message duration, log controls and fixed answers.
#include <cstdlib>

#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "platform/base/container.h"

// Passes settings and status requests on to the engine or the logger and adds little state of its
// own. The engine requests write a source line first, then refuse bad arguments through the error
// block if one was given, and otherwise hand both callbacks to a listener that the engine
// receives. The log controls act on the static KSFwLog interface, so their effect is not confined
// to one client. The remaining getters replace missing values with fixed defaults.
void KSIMClient::getUserOnlineStatus(const std::string& userId,
                                     KSGetUserStatusListener::Success success,
                                     KSErrorBlock error) {
  sourceLine(KSLogLevelV, "getUserOnlineStatus");
  if (userId.empty()) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  engine_->get_status(userId, new KSGetUserStatusListener(std::move(success), std::move(error)));
}

void KSIMClient::setUserOnlineStatus(int status, KSVoidBlock success, KSErrorBlock error) {
  sourceLine(KSLogLevelV, "setUserOnlineStatus");
  // Zero and negative values are refused before the call returns, and the engine is not asked.
  if (status <= 0) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  engine_->set_status(status, new KSSetUserStatusListener(std::move(success), std::move(error)));
}

void KSIMClient::getVendorToken(std::function<void(const std::string&)> success,
                                KSErrorBlock error) {
  sourceLine(KSLogLevelV, "getVendorToken");
  engine_->get_authtoken("", new KSGetVendorTokenListener(std::move(success), std::move(error)));
}

KSPushProfile& KSIMClient::pushProfile() {
  std::lock_guard<std::mutex> hold(mu_);
  // Created on first use; the lock keeps two threads from each making one. Later calls return the
  // same object.
  if (!push_profile_) push_profile_ = std::make_unique<KSPushProfile>(*engine_);
  return *push_profile_;
}

void KSIMClient::setOfflineMessageDuration(int duration, std::function<void(int64_t)> success,
                                           KSErrorBlock failure) {
  sourceLine(KSLogLevelV, "setOfflineMessageDuration");
  // The value goes out as decimal text and is not checked here.
  engine_->set_offline_msg_setting(
      std::to_string(duration),
      new KSOfflineMessageDrationListener(std::move(success), std::move(failure)));
}

int KSIMClient::getOfflineMessageDuration() {
  std::string text;
  // A result of 0 can mean that the engine had no value or that atoi found no leading number.
  if (!engine_->offline_message_duration(&text)) return 0;
  return std::atoi(text.c_str());
}

void KSIMClient::setKSLogInfoDelegate(std::weak_ptr<KSLogInfoDelegate> delegate) {
  // Captures the weak pointer, so the listener does not keep the delegate alive; once it is gone,
  // lines are dropped.
  KSFwLog::setLogListener([delegate](const std::string& line) {
    if (auto d = delegate.lock()) d->didOccurLog(line);
  });
}

void KSIMClient::setLogLevel(uint32_t level) {
  // Stored whatever the value. The console level follows for 1 to 5, so 1 becomes 2 and 5 becomes
  // 6, while 0 or 6 leaves it unchanged.
  log_level_.store(level);
  // Client levels 1..5 are the logger's E W I D V.
  if (level >= 1 && level <= 5) KSFwLog::setConsoleLogLevel(static_cast<int>(level) + 1);
}

void KSIMClient::setKsDebugLogLevel(uint32_t level) {
  KSFwLog::setKsDebugLogLevel(static_cast<int>(level));
}

void KSIMClient::setKsDebugLogMaxSize(int64_t size) { KSFwLog::setKsDebugLogMaxSize(size); }

void KSIMClient::uploadKSDebuglog() {
  if (KSFwLog* logger = KSFwLog::getInstance()) logger->uploadDebugLog();
}

void KSIMClient::setAppVer(const std::string& version) {
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-app_ver-S", "ver:%@", {version});
}

int64_t KSIMClient::getGIFLimitSize() {
  auto data = navigation_->naviData();
  // Missing navigation data and a configured 0 are treated alike and give 2048.
  const int64_t limit = data ? data->GIFCanSendMaxSize : 0;
  return limit == 0 ? 2048 : limit;
}

std::string KSIMClient::fileStoragePath() const {
  return (base::Container::root() /
          KSLocalConfiguration::sharedInstance().fileMessageRelativePath())
      .string();
}
