// The client's life-cycle handlers and its reaction to reachability changes.
#include <string>

#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/infra/reachability.h"
#include "platform/base/run_loop.h"

namespace {

constexpr auto kSuspendDelay = std::chrono::seconds(120);
constexpr auto kEndBackgroundDelay = std::chrono::seconds(1);

}  // namespace

// --- Life cycle. ---

void KSIMClient::handleAppSuspend() {
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "1-app_state-S", "status:%@", {"background"});
  running_mode_.store(0);
  const bool keep_alive = KSLocalConfiguration::sharedInstance().forceKeepAlive();
  if (!keep_alive) setEnviromentChangedListener(102);
  dropTimers();
  if (!keep_alive) startSuspendTimer();
}

void KSIMClient::startSuspendTimer() {
  base::RunLoop::main().post_after(kSuspendDelay, [this] { delaySuspend(); }, this);
}

void KSIMClient::dropTimers() { base::RunLoop::main().cancel(this); }

void KSIMClient::delaySuspend() {
  dropTimers();
  // Nothing is rejoined in the background; the reconnect on return rejoins every room.
  resetCacheChatRoomForFailed();
  stopChatRoomRejoinTimer();
  if (running_mode_.load() != 1) {
    disconnectAndUpdateBackgroundStatus();
    // The background task ends a second later; nothing else is left to do then.
    base::RunLoop::main().post_after(kEndBackgroundDelay, [] {}, this);
  } else {
    suspended_.store(false);
  }
}

void KSIMClient::disconnectAndUpdateBackgroundStatus() {
  setEnviromentChangedListener(107);
  suspended_.store(true);
  // The return to the foreground starts the retries afresh, from the first server.
  stopRetry();
  if (isValidUser()) {
    setGlobalConnectionStatus(kStatusUnconnected);
    notifyConnectionStatus();
  }
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "1-app_state-S", "status:%@", {"timeout"});
}

void KSIMClient::handleAppResume() {
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "1-app_state-S", "status:%@", {"foreground"});
  running_mode_.store(1);
  setEnviromentChangedListener(103);
  dropTimers();
  suspended_.store(false);
  reconnect();
}

void KSIMClient::handleAppTerminate() {
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "1-app_state-S", "status:%@", {"terminate"});
  if (!currentToken().empty()) disconnect(true);
  engine_->app_terminate(2);
}

void KSIMClient::networkChanged(const void* object) {
  bool reachable = true;
  if (object != nullptr && reachability_ && object == reachability_.get()) {
    reachable = reachability_->currentReachabilityStatus() != 0;
  } else {
    sourceLine(KSLogLevelV, "networkChanged: unknown reachabily obj");
  }
  KSFwLog::log(KSLogLevelI, KSLogTypeENV, "L-network_changed-S", "network:%@,available:%@",
               {reachable ? "reachable" : "KS_NotReachable", reachable});
  if (!isValidUser()) return;
  setGlobalConnectionStatus(kStatusUnconnected);
  resetCacheChatRoomForFailed();
  notifyConnectionStatus();
  stopRetry();
  if (reachable) {
    if (running_mode_.load() == 0 && !KSLocalConfiguration::sharedInstance().forceKeepAlive())
      return;
    reconnect();
  } else {
    setEnviromentChangedListener(101);
  }
}

