// The client's life-cycle handlers, reachability reaction and the plain connect.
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

// "host:port" into a server entry; false for anything else.
bool ServerEntry(const std::string& text, KeshCloud::collectionEntry* entry) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  int port = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    port = port * 10 + (text[i] - '0');
    if (port > 65535) return false;
  }
  if (port == 0) return false;
  entry->host = text.substr(0, colon);
  entry->port = static_cast<uint16_t>(port);
  entry->network_status = static_cast<uint16_t>(KSReachability::getCacheReachabilityStatus(false));
  entry->connect_duration = 0;
  entry->error_number = -1;
  return true;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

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
  notifyConnectionStatus();
  if (reachable) {
    if (running_mode_.load() == 0 && !KSLocalConfiguration::sharedInstance().forceKeepAlive())
      return;
    reconnect();
  } else {
    setEnviromentChangedListener(101);
  }
}

// --- Connection. ---

void KSIMClient::setGlobalConnectionStatus(int64_t status) {
  const int64_t last = status_.exchange(status);
  KSFwLog::log(KSLogLevelD, KSLogTypeCON, "L-connect-S", "last_status:%@,status:%@",
               {last, status});
}

void KSIMClient::notifyConnectionStatus() {
  const int64_t status = getConnectionStatus();
  std::shared_ptr<KSConnectionStatusChangeDelegate> delegate;
  {
    std::lock_guard<std::mutex> hold(mu_);
    delegate = status_delegate_.lock();
  }
  if (delegate) delegate->onConnectionStatusChanged(status);
  extensions_->notifyConnectionStatusChanged(status);
}

void KSIMClient::setKSConnectionStatusChangeDelegate(
    std::weak_ptr<KSConnectionStatusChangeDelegate> delegate) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    status_delegate_ = std::move(delegate);
  }
  engine_->set_exception_listener(&exception_listener_);
}

void KSIMClient::setEnviromentChangedListener(int code) { engine_->env_notify(code); }

void KSIMClient::setCurrentToken(const std::optional<std::string>& token) {
  std::lock_guard<std::mutex> hold(mu_);
  current_token_ = token.value_or("");
}

std::string KSIMClient::currentToken() const {
  std::lock_guard<std::mutex> hold(mu_);
  return current_token_;
}

std::optional<std::string> KSIMClient::getUserIdByCurrentToken() {
  if (currentToken().empty()) return std::nullopt;
  auto data = navigation_->naviData();
  if (!data || data->userId.empty()) return std::nullopt;
  return data->userId;
}

void KSIMClient::connectWithToken(const std::string& token,
                                  std::function<void(const std::string&)> success,
                                  KSErrorBlock error, KSVoidBlock tokenIncorrect) {
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-connect-T", "token:%@",
               {token.empty() ? "" : token.substr(0, 2) + "***"});
  KSFwLog::setToken(token);
  auto on_success = [success](const std::string& user) {
    KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-connect-R", "code:%@,user_id:%@", {0, user});
    if (success) success(user);
  };
  auto on_error = [error](int code) {
    KSFwLog::log(KSLogLevelE, KSLogTypeAPP, "A-connect-R", "code:%@", {code});
    if (error) error(code);
  };
  auto on_token = [tokenIncorrect] {
    KSFwLog::log(KSLogLevelE, KSLogTypeAPP, "A-connect-R", "code:%@", {31004});
    if (tokenIncorrect) tokenIncorrect();
  };
  syncProcessInMainThread([&] {
    if (token.empty() || Trimmed(token) != token) {
      setGlobalConnectionStatus(kStatusUnconnected);
      sourceLine(KSLogLevelE, "connect error, token is illegal");
      on_error(-1000);
      notifyConnectionStatus();
      setCurrentToken(std::nullopt);
      return;
    }
    if (token == currentToken() && isValidUser()) {
      sourceLine(KSLogLevelE, "Warning: 不要用同一个token多次connect, sdk会自动做好重连工作！！！");
      on_error(KeshCloud::kCodeConnectRefused);
      return;
    }
    if (appKey().empty() || !engine_started_) {
      sourceLine(KSLogLevelE, "Error: 必须先调用initWithAppKey初始化之后，才能connect");
      on_error(KeshCloud::kCodeClientUninitialized);
      return;
    }
    if (getConnectionStatus() == kStatusConnecting) {
      sourceLine(KSLogLevelE,
                 "Warning: connect只能调用一次, 仅当token无效时才会再次调用connect。");
      base::global_queue().post([on_error] { on_error(KeshCloud::kCodeConnectRefused); });
      return;
    }
    setGlobalConnectionStatus(kStatusConnecting);
    notifyConnectionStatus();
    setCurrentToken(token);
    extensions_->notifyCurrentToken(token);
    connect_ack_listener_.setBlocks(on_success, on_error, on_token, nullptr);
    connectInternal(false);
  });
}

void KSIMClient::reconnect() {
  if (suspended_.load() || !isValidUser() || getConnectionStatus() == kStatusConnecting) return;
  setGlobalConnectionStatus(kStatusConnecting);
  notifyConnectionStatus();
  connectInternal(true);
}

void KSIMClient::connectInternal(bool isReconnect) {
  std::vector<KeshCloud::collectionEntry> servers;
  auto data = navigation_->naviData();
  if (data) {
    KeshCloud::collectionEntry entry;
    if (ServerEntry(data->cmpServer, &entry)) servers.push_back(entry);
    for (const std::string& sub : data->subCmpServers) {
      if (ServerEntry(sub, &entry)) servers.push_back(entry);
    }
  }
  KSFwLog::log(KSLogLevelI, KSLogTypeCON, isReconnect ? "L-reconnect-O" : "L-connect-O");
  if (servers.empty()) {
    // Without a usable server the connect ends here, as the engine would end it.
    connect_ack_listener_.OnConnectAck(KeshCloud::kCodeNaviBadData, "", 0, 0,
                                       "no server info found");
    return;
  }
  KeshCloud::CConnectOptions options;
  engine_->connect(currentToken(), servers, data->userId, &connect_ack_listener_, kSDKVersion,
                   options);
}

void KSIMClient::onConnectAck(int32_t code, const std::string& userId) {
  if (code == KeshCloud::kCodeOk) {
    updateConnectingUserInfo(userId);
    setGlobalConnectionStatus(kStatusConnected);
    extensions_->notifyUserId(userId);
  } else if (code == KeshCloud::kCodeTokenIncorrect) {
    setGlobalConnectionStatus(kStatusTokenIncorrect);
    setCurrentToken(std::nullopt);
  } else if (code == KeshCloud::kCodeOtherDeviceLogin) {
    setGlobalConnectionStatus(kStatusKickedOff);
  } else if (code == KeshCloud::kCodeUserBlocked) {
    setGlobalConnectionStatus(kStatusDisconnectedByServer);
  } else {
    setGlobalConnectionStatus(kStatusUnconnected);
  }
}

void KSIMClient::onConnectionException(int32_t code) {
  int64_t status = -1;
  switch (code) {
    case KeshCloud::kCodeServerDisconnect:
    case KeshCloud::kCodeOtherDeviceLogin:
      status = kStatusKickedOff;
      break;
    case KeshCloud::kCodeUserBlocked:
    case KeshCloud::kCodeServerDisconnectOther:
      status = kStatusDisconnectedByServer;
      break;
    case KeshCloud::kCodeNoConnection:
    case KeshCloud::kCodeResponseTimeout:
    case KeshCloud::kCodeAllServersFailed:
    case KeshCloud::kCodeConnectionLost:
    case KeshCloud::kCodePingFailed:
    case KeshCloud::kCodePongTimeout:
    case KeshCloud::kCodeSocketHandOverFailed:
    case KeshCloud::kCodeNetworkUnreachable:
    case KeshCloud::kCodeConnectionReset:
    case KeshCloud::kCodeConnectionRefused:
      status = kStatusUnconnected;
      break;
    default:
      break;
  }
  setGlobalConnectionStatus(status);
  // The owner lets a client that goes first cancel the call.
  base::RunLoop::main().post_after(base::Nanos(0), [this] { notifyConnectionStatus(); }, this);
}

void KSIMClient::disconnect(bool receivePush) {
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-disconnect-O", "push:%@", {receivePush});
  engine_->disconnect(receivePush ? 2 : 4);
  setGlobalConnectionStatus(kStatusSignedOut);
  if (!receivePush) {
    setCurrentToken(std::nullopt);
    extensions_->notifyLogoutEvent();
  }
}
