// Connecting, reconnecting and disconnecting: the connect checks, the navigation refresh before
// and after a connect, the engine connect with its address list and options, the result table,
// the engine's status changes, the back-off retry and the connect time-out on the main loop's
// clock, the VoIP wake-up, and the user's disconnect.
#include <sys/utsname.h>

#include <algorithm>
#include <string>

#include "messaging/client/ks_im_client.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/infra/reachability.h"
#include "platform/base/dispatch.h"
#include "platform/base/run_loop.h"

namespace {

namespace codes = KeshCloud;

constexpr auto kConnectTimeout = std::chrono::seconds(120);
// Gap between the status going to "connecting" and the reconnect itself; reconnectInternal waits
// it out on the main loop before it hands over to reconnect_queue_.
constexpr auto kReconnectDelay = std::chrono::milliseconds(100);
constexpr auto kVoIPWakeDelay = std::chrono::seconds(1);
constexpr double kNaviTimeoutSeconds = 5.0;
// Used when the local configuration gives 0 as its maximum, so that the back-off has a ceiling.
constexpr uint32_t kDefaultMaxReconnectSeconds = 64;
// Attempts after which the delay stays at its maximum.
constexpr int kBackOffSteps = 5;

// Text made only of blanks gives "". startConnect compares the result with the token itself, so a
// blank at either end shows as a difference.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// "host:port" into a server entry; false for anything else.
bool ServerEntry(const std::string& host, const std::string& port_text,
                 KeshCloud::collectionEntry* entry) {
  // At most five digits keeps the sum below within an int (99999 at the largest); the range check
  // after the loop then refuses 0 and anything above 65535. The entry is left untouched on a
  // refusal.
  if (host.empty() || port_text.empty() || port_text.size() > 5) return false;
  int port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  if (port == 0 || port > 65535) return false;
  entry->host = host;
  entry->port = static_cast<uint16_t>(port);
  entry->network_status = static_cast<uint16_t>(KSReachability::getCacheReachabilityStatus(true));
  entry->connect_duration = 0;
  entry->error_number = -1;
  return true;
}

// Takes text with exactly one colon: "im1:8080" gives host "im1" and port 8080, while "im1" and
// "im1:80:80" are refused.
bool SplitServer(const std::string& text, KeshCloud::collectionEntry* entry) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return false;
  return ServerEntry(text.substr(0, colon), text.substr(colon + 1), entry);
}

std::string NetworkType() {
  switch (KSReachability::getCacheReachabilityStatus(false)) {
    case KSReachableViaWiFi:
      return "WIFI";
    case KSReachableViaWWAN:
      return "WWAN";
    default:
      return "KS_NotReachable";
  }
}

// If uname fails the text is empty; isLegacySystemVersion then finds no leading digit and answers
// false, so the connect goes out with nat64 at 0.
std::string SystemVersion() {
  utsname name{};
  if (uname(&name) != 0) return "";
  return name.release;
}

}  // namespace

// --- Small pieces. ---

bool KSIMClient::isLegacySystemVersion(const std::string& version) {
  // Leading numbers of the dotted text; the rest of each part is ignored.
  int major = 0, minor = 0;
  size_t i = 0;
  // Reads digits from i on and leaves i at the first character that is not one. The cap at 1000000
  // keeps a long run of digits from overflowing the int. The result tells whether there was a
  // digit at all.
  auto number = [&](int* out) {
    bool any = false;
    while (i < version.size() && version[i] >= '0' && version[i] <= '9') {
      *out = std::min(*out * 10 + (version[i] - '0'), 1000000);
      ++i;
      any = true;
    }
    return any;
  };
  if (!number(&major)) return false;
  if (i < version.size() && version[i] == '.') {
    ++i;
    number(&minor);
  }
  // "9.1.3" reads as 9 and 1 and is legacy; "9" is too, as minor stays 0. "9.2" and "10.1" are
  // not.
  return major == 9 && minor < 2;
}

// Turns the code of an engine status change into the status that onConnectionException stores. A
// code not listed gives -1. A refused connect goes through connectionStatusForRefusal instead,
// which maps some of the same codes differently.
int64_t KSIMClient::connectionStatusForEngineCode(int32_t code) {
  switch (code) {
    case 0:
    case 100:
    case 3001:
    case 9002:
      return kStatusNetworkUnavailable;
    case 1:
      return 5;
    case 2:
      return 4;
    case 2001:
    case 2002:
    case 2004:
      return 9;
    case 2003:
    case 3002:
      return 8;
    case 10004:
    case 33005:
      return kStatusConnected;
    case codes::kCodeUserBlocked:
    case codes::kCodeServerDisconnectOther:
      return kStatusDisconnectedByServer;
    case codes::kCodeServerDisconnect:
    case codes::kCodeOtherDeviceLogin:
      return kStatusKickedOff;
    default:
      return -1;
  }
}

std::string KSIMClient::getCachedCmps(const std::vector<std::string>& servers) {
  std::string joined;
  for (const std::string& server : servers) joined += (joined.empty() ? "" : ",") + server;
  return joined;
}

// The task runs from the main loop even when the caller is already on it, so it never runs inside
// this call. The weak reference is checked first because tasks capture a bare this: once the
// client is gone the task is dropped.
void KSIMClient::postToMain(std::function<void()> task) {
  base::RunLoop::main().post_after(
      base::Nanos(0),
      [alive = alive_, task = std::move(task)] {
        if (alive.lock()) task();
      },
      &hop_owner_);
}

// Only stores and logs; the exchange reads the old status and writes the new one in one step.
// Telling the delegate and the extensions is left to the caller, which picks who hears of the
// change.
void KSIMClient::setGlobalConnectionStatus(int64_t status) {
  const int64_t last = status_.exchange(status);
  KSFwLog::log(KSLogLevelD, KSLogTypeCON, "L-connect-S", "last_status:%@,status:%@",
               {last, status});
}

void KSIMClient::tellStatusDelegate(int64_t status) {
  std::shared_ptr<KSConnectionStatusChangeDelegate> delegate;
  {
    // The delegate is taken under the lock but called after it is released: a callback that comes
    // back into a method locking mu_ would otherwise deadlock. The shared pointer keeps the
    // delegate alive for the call.
    std::lock_guard<std::mutex> hold(mu_);
    delegate = status_delegate_.lock();
  }
  if (delegate) delegate->onConnectionStatusChanged(status);
}

// The status is read once, so that the delegate and the extensions are told the same value even if
// it changes in between.
void KSIMClient::notifyConnectionStatus() {
  const int64_t status = getConnectionStatus();
  tellStatusDelegate(status);
  extensions_->notifyConnectionStatusChanged(status);
}

void KSIMClient::setKSConnectionStatusChangeDelegate(
    std::weak_ptr<KSConnectionStatusChangeDelegate> delegate) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    // This only logs a warning; the new delegate still replaces the old one below.
    if (!status_delegate_.expired() && isKSIMKitExist()) {
      KSFwLog::log(KSLogLevelE, KSLogTypeDEB, kSourceTag,
                   "\"the chat kit sets the connection status delegate; use its own instead\"");
    }
    status_delegate_ = std::move(delegate);
  }
  engine_->set_exception_listener(&exception_listener_);
}

void KSIMClient::setEnviromentChangedListener(int code) { engine_->env_notify(code); }

// Without a monitor the answer is 0, which the callers here take as no network: reconnectInternal
// then does not try to connect.
int64_t KSIMClient::getCurrentNetworkStatus() const {
  auto monitor = KSReachability::reachabilityForInternetConnection();
  return monitor ? monitor->currentReachabilityStatus() : 0;
}

// --- Token and user. ---

void KSIMClient::setCurrentToken(const std::optional<std::string>& token) {
  // No token is stored as the empty string, which startRetry and reconnectInternal take as nothing
  // to reconnect. Both cache resets run with mu_ held, and the mutex is not recursive, so they
  // must not lock it.
  std::lock_guard<std::mutex> hold(mu_);
  current_token_ = token.value_or("");
  chat_rooms_.renewCache(token.has_value());
  resetNotifyCache(token.has_value());
}

std::string KSIMClient::currentToken() const {
  std::lock_guard<std::mutex> hold(mu_);
  return current_token_;
}

// The token is only checked for being empty; the id comes from whatever navigation data is held.
// That is why startConnect clears the navigation user id when the navigation token is not the one
// being connected.
std::optional<std::string> KSIMClient::getUserIdByToken(const std::string& token) {
  KSFwLog::log(KSLogLevelV, KSLogTypeDEB, kSourceTag, "\"getUserIdByToken\"");
  // The user is the one navigation named for the token, never read out of the token text.
  if (token.empty()) return std::nullopt;
  auto data = navigation_->naviData();
  if (!data || data->userId.empty()) return std::nullopt;
  return data->userId;
}

std::optional<std::string> KSIMClient::getUserIdByCurrentToken() {
  return getUserIdByToken(currentToken());
}

// The "host:port" of the latest attempt, written by connect under the same lock; updateCmp looks
// it up in fresh navigation data to see whether the server is still listed.
std::string KSIMClient::currentConnectServerInfo() const {
  std::lock_guard<std::mutex> hold(mu_);
  return current_connect_server_;
}

// --- Connect. ---

void KSIMClient::connectWithToken(const std::string& token,
                                  std::function<void(const std::string&)> success,
                                  KSErrorBlock error, KSVoidBlock tokenIncorrect) {
  connectWithToken(token, nullptr, std::move(success), std::move(error), std::move(tokenIncorrect));
}

// Each block is wrapped so that the result is logged even if the caller passed none. The wrappers
// are never empty, so startConnect can call error without testing it.
void KSIMClient::connectWithToken(const std::string& token, std::function<void(int)> dbOpened,
                                  std::function<void(const std::string&)> success,
                                  KSErrorBlock error, KSVoidBlock tokenIncorrect) {
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-connect-T", "token:%@", {KSRedacted(token)});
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
    KSFwLog::log(KSLogLevelE, KSLogTypeAPP, "A-connect-R", "code:%@",
                 {codes::kCodeTokenIncorrect});
    if (tokenIncorrect) tokenIncorrect();
  };
  auto on_db = [dbOpened](int code) {
    KSFwLog::log(KSLogLevelE, KSLogTypeAPP, "A-openDB-R", "code:%@", {code});
    if (dbOpened) dbOpened(code);
  };
  // The lambda captures by reference, so it must have run before this method returns; posting it
  // for later would leave it with dead references.
  syncProcessInMainThread([&] { startConnect(token, on_success, on_error, on_token, on_db); });
}

void KSIMClient::startConnect(const std::string& token,
                              std::function<void(const std::string&)> success, KSErrorBlock error,
                              KSVoidBlock tokenIncorrect, std::function<void(int)> dbOpened) {
  // A token such as "abc " is refused with -1000 and not trimmed. The stored token goes as well,
  // so an earlier sign-in has nothing left to reconnect with.
  if (token.empty() || Trimmed(token) != token) {
    setGlobalConnectionStatus(kStatusUnconnected);
    sourceLine(KSLogLevelE, "connect error, token is illegal, token:" + KSRedacted(token));
    error(-1000);
    notifyConnectionStatus();
    setCurrentToken(std::nullopt);
    return;
  }
  // This refusal returns before the status, the token or the blocks are touched, so the sign-in
  // that already holds this token goes on undisturbed.
  if (token == currentToken() && isValidUser()) {
    sourceLine(KSLogLevelE, "Warning: 不要用同一个token多次connect, sdk会自动做好重连工作！！！");
    error(codes::kCodeConnectRefused);
    return;
  }
  if (appKey().empty() || !engine_started_) {
    sourceLine(KSLogLevelE, "Error: 必须先调用initWithAppKey初始化之后，才能connect");
    error(codes::kCodeClientUninitialized);
    return;
  }
  if (getConnectionStatus() == kStatusConnecting) {
    sourceLine(KSLogLevelE, "Warning: connect只能调用一次, 仅当token无效时才会再次调用connect。");
    // The error comes from the global queue here, not inside the call as for the checks above. The
    // blocks of the connect already running stay in place and still get its result.
    base::global_queue().post([error] { error(codes::kCodeConnectRefused); });
    return;
  }
  redirect_.store(false);
  // From here on a second connect is refused, so each way out has to leave this status again: the
  // result, the connect timer or a disconnect.
  setGlobalConnectionStatus(kStatusConnecting);
  notifyConnectionStatus();
  setCurrentToken(token);
  // The blocks must be set before checkCmp: without a navigation URL, or with unusable data, the
  // listener gets its answer within that call.
  connect_ack_listener_.setBlocks(std::move(success), std::move(error), std::move(tokenIncorrect),
                                  std::move(dbOpened));
  extensions_->notifyCurrentToken(token);
  // Done before the data is read below, so that the user id of another token is not taken for this
  // one.
  if (navigation_->getNaviToken() != token) navigation_->clearNaviUserId();
  auto data = navigation_->naviData();
  updateConnectingUserInfo(data ? data->userId : std::string());
  if (data) extensions_->notifyConfiguration(*data);
  // The first connect gets the reconnects' time-out too: whatever keeps its answer away, the
  // client does not stay "connecting", and a later connect is possible.
  startConnectTimer();
  checkCmp(false);
}

// With usable server data the connect starts at once; otherwise navigation is asked first, and its
// answer starts the connect.
void KSIMClient::checkCmp(bool isReconnect) {
  if (navigation_->isConnectAvailable()) {
    connect(isReconnect);
  } else {
    updateCmp(true, isReconnect);
  }
}

void KSIMClient::updateCmp(bool forConnect, bool isReconnect) {
  updateCmp(forConnect, isReconnect, naviServers());
}

// Works in two ways. With forConnect an attempt is waiting: success leads to connect, and a
// failure goes to the listener as the attempt's result. Without it this is a refresh in the
// background: it may be skipped, its failure is silent, and it reconnects only if the server in
// use has dropped out of the list.
void KSIMClient::updateCmp(bool forConnect, bool isReconnect,
                           const std::vector<std::string>& naviURLs) {
  std::vector<std::string> urls;
  for (const std::string& url : naviURLs) {
    if (!url.empty()) urls.push_back(url);
  }
  if (urls.empty()) {
    // A connect waiting for navigation would otherwise wait for nothing.
    if (forConnect) connect_ack_listener_.OnConnectAck(-1000, "invalid navi url", 0, 0, "");
    return;
  }
  if (!forConnect && !navigation_->needRequestNavi(appKey(), currentToken())) return;
  navigation_->requestNavis(
      urls, appKey(), currentToken(), kSDKVersion, kNaviTimeoutSeconds,
      [this, alive = alive_, forConnect, isReconnect](bool changed) {
        if (!alive.lock()) return;
        auto data = navigation_->naviData();
        updateConnectingUserInfo(data ? data->userId : std::string());
        if (forConnect) {
          // The user may have disconnected, or the connect timer expired, while the request ran;
          // the answer then starts nothing.
          if (getConnectionStatus() == kStatusConnecting) {
            reconnect_queue_->post([this, isReconnect] { connect(isReconnect); });
          }
          return;
        }
        if (!changed || !isValidUser() || !data) return;
        const std::string current = currentConnectServerInfo();
        // With "im1:8080" in use, new data naming "im2:8080" first and "im1:8080" among the others
        // changes nothing; if "im1:8080" is in neither place, the client moves.
        if (data->cmpServer == current ||
            std::find(data->subCmpServers.begin(), data->subCmpServers.end(), current) !=
                data->subCmpServers.end()) {
          return;
        }
        // The status has to leave "connected" before reconnect, which returns at once for a
        // connected client. The rooms are marked failed because they must be joined again on the
        // new connection, and stopRetry sets the back-off to its start.
        setGlobalConnectionStatus(kStatusUnconnected);
        resetCacheChatRoomForFailed();
        tellStatusDelegate(kStatusUnconnected);
        sourceLine(KSLogLevelI, "cmp changed, sdk reconnect!");
        stopRetry();
        reconnect();
      },
      [this, alive = alive_, forConnect](int64_t code, const std::string& message) {
        if (!alive.lock() || !forConnect) return;
        connect_ack_listener_.OnConnectAck(static_cast<int32_t>(code), message, 0, 0, message);
      });
}

// One attempt: picks the addresses and options from the navigation data and hands them to the
// engine with connect_ack_listener_, which receives the result. Failures found here go to the same
// listener, so that an attempt ends in one place.
void KSIMClient::connect(bool isReconnect) {
  auto data = navigation_->naviData();
  const bool parallel = data && data->connectionStrategy;
  const char* strategy = parallel ? "parallel" : "serial";
  const std::string cached = getCachedCmps(navigation_->totalCmpServerList());
  if (!data || !navigation_->isConnectAvailable()) {
    KSFwLog::log(KSLogLevelI, KSLogTypeCON, "P-connect-T",
                 "strategy:%@,cached:%@,use:%@,sequences:%@",
                 {strategy, cached, nullptr, retry_count_.load()});
    connect_ack_listener_.OnConnectAck(codes::kCodeNaviBadData, "no server info found", 0, 0,
                                       "no server info found");
    return;
  }
  // Host and port come as two items. If one is missing it stays empty, ServerEntry refuses the
  // pair, and the serial strategy passes an empty list to the engine.
  const std::vector<std::string> next = navigation_->getCurrentConnectServerInfo();
  const std::string host = next.size() > 0 ? next[0] : std::string();
  const std::string port = next.size() > 1 ? next[1] : std::string();
  updateConnectingUserInfo(data->userId);
  const bool legacy = isLegacySystemVersion(SystemVersion());
  setDeviceInfo();
  engine_->set_environment(data->isPrivateCloud ? 1 : 0);
  KSFwLog::log(KSLogLevelI, KSLogTypeCON, "L-Env-S", "private:%@",
               {data->isPrivateCloud ? "true" : "false"});
  KSFwLog::log(KSLogLevelI, KSLogTypeCON, isReconnect ? "L-reconnect-O" : "L-connect-O");
  {
    std::lock_guard<std::mutex> hold(mu_);
    current_connect_server_ = host + ":" + port;
  }

  std::vector<KeshCloud::collectionEntry> entries;
  KeshCloud::collectionEntry entry;
  // In parallel the engine gets each listed server that can be read as "host:port", and the others
  // are skipped; in serial it gets one address at most.
  if (parallel) {
    for (const std::string& server : navigation_->getSuitableCmpList()) {
      if (SplitServer(server, &entry)) entries.push_back(entry);
    }
  } else if (ServerEntry(host, port, &entry)) {
    entries.push_back(entry);
  }
  // The log shows the addresses really handed over next to the cached list, so a server that could
  // not be read is seen missing here.
  std::string used;
  for (const KeshCloud::collectionEntry& e : entries) {
    used += (used.empty() ? "" : ",") + e.host + ":" + std::to_string(e.port);
  }
  KSFwLog::log(KSLogLevelI, KSLogTypeCON, "P-connect-T", "strategy:%@,cached:%@,use:%@,sequences:%@",
               {strategy, cached, used, retry_count_.load()});

  KeshCloud::CConnectOptions options;
  options.nat64 = legacy ? 1 : 0;
  options.pull_public_services = data->isPublicServiceEnabled ? 1 : 0;
  options.pull_user_settings = data->isUserSettingEnabled ? 1 : 0;
  // Set only for an automatic reconnect with the kick switched on, and not when the last result
  // was a redirect; a first connect leaves it 0.
  options.reconnect_kick = kick_enable_.load() && isReconnect && !redirect_.load() ? 1 : 0;
  options.chatroom_kv_sync = data->isChatroomKVStorageEnabled ? 1 : 0;
  // 0 when the history store is off or the limit is not positive. The limit is 64 bits wide, so
  // 3000000000 is cut to 2147483647 and does not wrap to a negative number.
  options.group_message_limit =
      data->isHistoryMessageStoreEnabled && data->groupMessageLimit > 0
          ? static_cast<int32_t>(std::min<int64_t>(data->groupMessageLimit, INT32_MAX))
          : 0;
  options.client_address = navigation_->clientIp().value_or("");
  KSFwLog::log(KSLogLevelV, KSLogTypeCON, kSourceTag, "\"clientIp: %@\"", {options.client_address});
  engine_->connect(currentToken(), entries, data->userId, &connect_ack_listener_, kSDKVersion,
                   options);
}

// --- Results. ---

void KSIMClient::onConnectAck(int32_t code, const std::string& userId, int32_t nativeCode,
                              int32_t duration) {
  // The attempt has its answer, whatever it is, so its time-out must go first. The redirect flag
  // is kept for the next attempt, where connect reads it for the kick option.
  clearConnectTimer();
  redirect_.store(code == codes::kCodeRedirect);
  if (code == codes::kCodeOk) {
    KSFwLog::log(KSLogLevelI, KSLogTypeCON, "P-connect-R",
                 "status_code:%@,user_id:%@,native_code:%@,duration:%@,network:%@",
                 {code, userId, nativeCode, duration, NetworkType()});
    KSFwLog::setUserId(userId);
    updateConnectingUserInfo(userId);
    extensions_->notifyUserId(userId);
    // Status and user id are in place before the success block runs, so code in that block already
    // finds a connected client.
    setGlobalConnectionStatus(kStatusConnected);
    notifyConnectionStatus();
    stopRetry();
    connect_ack_listener_.deliverSuccess(userId);
    // A failed upload is only logged; it does not change the connect's result.
    uploadVoIPDeviceToken(
        [] {
          KSFwLog::log(KSLogLevelI, KSLogTypeDEB, "KeshIMListener",
                       "\"Upload VoIP device token success.\"");
        },
        [](int code) {
          KSFwLog::log(KSLogLevelW, KSLogTypeDEB, "KeshIMListener",
                       "\"Upload VoIP device token error - %ld.\"", {code});
        });
    // A background refresh: if the server just reached is no longer listed, it starts a reconnect
    // of its own.
    updateCmp(false, true);
    // Signals that failed while away go out again now.
    resend_service_->sendAllResendMessages();
    return;
  }
  KSFwLog::log(KSLogLevelE, KSLogTypeCON, "P-connect-R",
               "status_code:%@,user_id:%@,native_code:%@,duration:%@,network:%@,bg:%@",
               {code, userId, nativeCode, duration, NetworkType(),
                sdkRunningMode() == 0 ? "true" : "false"});
  // Returning before connectResultAction also keeps the late result from starting a retry or
  // changing the navigation data.
  if (getConnectionStatus() == kStatusSignedOut) {
    // The user disconnected while this connect ran: its result is nobody's any more.
    connect_ack_listener_.clearBlocks();
    return;
  }
  connectResultAction(code);
  if (code == codes::kCodeTokenIncorrect) {
    clearCurrentToken();
    setGlobalConnectionStatus(kStatusTokenIncorrect);
    connect_ack_listener_.deliverTokenIncorrect();
    // A refused token ends the reconnecting: the delegate always hears it, also when the
    // caller's token block ran, so that the application can tell the member.
    tellStatusDelegate(kStatusTokenIncorrect);
    extensions_->notifyConnectionStatusChanged(kStatusTokenIncorrect);
    return;
  }
  updateConnectingUserInfo(getUserIdByCurrentToken().value_or(""));
  setGlobalConnectionStatus(connectionStatusForRefusal(code));
  notifyConnectionStatus();
  // After a redirect the caller's blocks wait for the next attempt.
  if (code != codes::kCodeRedirect) connect_ack_listener_.deliverError(code);
}

// The status for a refused connect. Four refusals are passed on as their own code, so a status can
// also hold an engine code; those that are retried fall to kStatusUnconnected. An incorrect token
// does not get here, as onConnectAck handles it earlier.
int64_t KSIMClient::connectionStatusForRefusal(int32_t code) {
  switch (code) {
    case codes::kCodeUserBlocked:
      return kStatusDisconnectedByServer;
    case codes::kCodeOtherDeviceLogin:
      return kStatusKickedOff;
    // Refusals that end the retrying: the delegate is told which one, on a reconnect too,
    // so that the member can be told why the client stopped.
    case codes::kCodeVersionIncorrect:
    case codes::kCodeIdReject:
    case codes::kCodeNotAuthorized:
    case codes::kCodeAppBlocked:
      return code;
    default:
      return kStatusUnconnected;
  }
}

// Decides what follows a refused connect. The first group starts no retry and only refreshes
// navigation, since trying again with the same data would not help.
void KSIMClient::connectResultAction(int32_t code) {
  switch (code) {
    case codes::kCodeVersionIncorrect:
    case codes::kCodeIdReject:
    case codes::kCodeTokenIncorrect:
    case codes::kCodeNotAuthorized:
    case codes::kCodeAppBlocked:
    case codes::kCodeUserBlocked:
    case codes::kCodeServerDisconnect:
    case codes::kCodeOtherDeviceLogin:
    case -1000:
    case codes::kCodeReconnectTooSoon:
    case codes::kCodeClientUninitialized:
      updateCmp(false, true);
      break;
    // The navigation data is cleared before the retry is planned, so that the next attempt does
    // not go out on the data that led here.
    case codes::kCodeRedirect:
    case codes::kCodeConnectionRefused:
    case codes::kCodeInvalidArgument:
      navigation_->clearNaviData();
      startRetry();
      break;
    default:
      // Marked before updateCmp, which asks needRequestNavi whether a request is due; the retry is
      // planned without waiting for that answer.
      navigation_->setNaviDataOverTime();
      startRetry();
      updateCmp(false, true);
      break;
  }
}

void KSIMClient::onConnectionException(int32_t code, int32_t nativeCode) {
  // While a connect runs, its own result or the connect timer decides the status; a change
  // reported meanwhile would disturb it.
  if (getConnectionStatus() == kStatusConnecting) return;
  KSFwLog::log(KSLogLevelI, KSLogTypeCON, "P-connect-S", "status_code:%@,native_code:%@",
               {code, nativeCode});
  // Statuses that a later engine code must not overwrite. After a disconnect by the user, for
  // example, a dropped connection reported by the engine leaves the client signed out and starts
  // no retry.
  const auto ended = [](int64_t status) {
    return status == kStatusKickedOff || status == kStatusSignedOut ||
           status == kStatusDisconnectedByServer;
  };
  if (!ended(getConnectionStatus())) {
    setGlobalConnectionStatus(connectionStatusForEngineCode(code));
    if (code != codes::kCodeReconnectTooSoon) notifyConnectionStatus();
  }
  // The server forgets the member's chat rooms with the connection: the next one rejoins them.
  if (getConnectionStatus() != kStatusConnected && code != codes::kCodeReconnectTooSoon) {
    resetCacheChatRoomForFailed();
  }
  // A suspended client has its status and rooms updated above, but plans no retry.
  if (suspended_.load()) return;
  // A missing pong counts against the server only while there is a network; a reset connection
  // counts either way.
  if ((code == codes::kCodePongTimeout && getCurrentNetworkStatus() != 0) ||
      code == codes::kCodeConnectionReset) {
    navigation_->updateCmpList();
  }
  if (ended(getConnectionStatus()) || code == codes::kCodeReconnectTooSoon) return;
  if (getConnectionStatus() == kStatusConnected) {
    stopRetry();
  } else {
    startRetry();
  }
}

// --- Retry. ---

void KSIMClient::startRetry() {
  // Called from another thread, this posts itself to the main loop and makes the checks below
  // there, on the state of that moment.
  if (!base::RunLoop::main().runs_on_current_thread()) {
    postToMain([this] { startRetry(); });
    return;
  }
  // One retry at a time: with a timer pending a further call changes nothing, so several reports
  // of one failure do not lengthen the back-off.
  if (retry_timer_ || suspended_.load() || currentToken().empty()) return;
  // Outside running mode 1 a retry is planned only when the configuration forces the connection to
  // be kept alive.
  if (running_mode_.load() != 1 && !KSLocalConfiguration::sharedInstance().forceKeepAlive()) {
    return;
  }
  uint32_t delay = KSLocalConfiguration::sharedInstance().maxReconnectTimer();
  if (delay == 0) delay = kDefaultMaxReconnectSeconds;
  const int n = retry_count_.load();
  // In parallel the delays are 1, 2, 4, 8, 16 and 32 s for n from 0 to 5, then the maximum. In
  // serial k grows once per round of servers: with two sub servers n is divided by 3, giving 1, 1,
  // 1, 2, 2, 2 s and then the maximum. A maximum of 10 would cut 16 and 32 to 10.
  if (n <= kBackOffSteps) {
    int k = n;
    if (auto data = navigation_->naviData(); !(data && data->connectionStrategy)) {
      k = n / (static_cast<int>(data ? data->subCmpServers.size() : 0) + 1);
    }
    delay = std::min<uint32_t>(delay, 1u << k);
  }
  retry_timer_ = base::RunLoop::main().post_after(
      std::chrono::seconds(delay), [this] { reconnect(); }, &retry_owner_);
  KSFwLog::log(KSLogLevelI, KSLogTypeCON, "L-reconnect-S", "retry_after:%@",
               {static_cast<int64_t>(delay) * 1000});
  retry_count_.store(n + 1);
}

// Ends the back-off: the next failure starts again at 1 s. The timer handle must be reset as well
// as cancelled, or startRetry would take it for a pending retry and return.
void KSIMClient::stopRetry() {
  navigation_->resetRetryServerInfoList();
  retry_count_.store(0);
  base::RunLoop::main().cancel(&retry_owner_);
  retry_timer_.reset();
}

void KSIMClient::reconnect() {
  // Also needed when the timer itself called this: the spent handle would keep startRetry from
  // planning the next attempt.
  base::RunLoop::main().cancel(&retry_owner_);
  retry_timer_.reset();
  if (suspended_.load() || !isValidUser()) return;
  const int64_t status = getConnectionStatus();
  if (status != kStatusConnected && status != kStatusDisconnectedByServer) reconnectInternal();
}

void KSIMClient::reconnectInternal() {
  // Without a network no attempt is made and no further retry is planned here; only the extensions
  // are told.
  if (getCurrentNetworkStatus() == 0) {
    setGlobalConnectionStatus(kStatusNetworkUnavailable);
    extensions_->notifyConnectionStatusChanged(kStatusNetworkUnavailable);
    return;
  }
  if (getConnectionStatus() == kStatusConnecting || !isValidUser()) return;
  // Set before the short delay below, so that another reconnect in that time stops at the check
  // above and two attempts do not run side by side.
  setGlobalConnectionStatus(kStatusConnecting);
  extensions_->notifyConnectionStatusChanged(kStatusConnecting);
  if (!currentToken().empty()) {
    clearConnectTimer();
    startConnectTimer();
    // The rooms still in the cache have to be joined again after the connect; without any, the
    // timer would have nothing to do.
    if (auto rooms = cacheChatRoomDict(); rooms && rooms->count() > 0) startChatRoomRejoinTimer();
    base::RunLoop::main().post_after(
        kReconnectDelay,
        [this] { reconnect_queue_->post([this] { checkCmp(true); }); }, &hop_owner_);
  } else {
    postToMain([this] { stopRetry(); });
    // With no token nothing can be connected. The status must not stay "connecting", or
    // startConnect would refuse the next sign-in.
    setGlobalConnectionStatus(kStatusUnconnected);
    extensions_->notifyConnectionStatusChanged(kStatusUnconnected);
  }
}

// Replaces a pending retry, however long its delay, with one after a second. The back-off count is
// left as it is.
void KSIMClient::startRetryForVoIPPush() {
  if (currentToken().empty()) return;
  base::RunLoop::main().cancel(&retry_owner_);
  retry_timer_ = base::RunLoop::main().post_after(
      kVoIPWakeDelay, [this] { reconnectForVoIPPush(); }, &retry_owner_);
}

// Unlike reconnect this does not look at suspended_, so a push can bring back the connection of a
// suspended client. The statuses that rule out a reconnect are the same.
void KSIMClient::reconnectForVoIPPush() {
  base::RunLoop::main().cancel(&retry_owner_);
  retry_timer_.reset();
  const int64_t status = getConnectionStatus();
  if (isValidUser() && status != kStatusConnected && status != kStatusDisconnectedByServer) {
    reconnectInternal();
  }
}

void KSIMClient::startConnectTimer() {
  connect_timer_ = base::RunLoop::main().post_after(
      kConnectTimeout, [this] { connectTimerExpired(); }, &connect_owner_);
}

void KSIMClient::clearConnectTimer() {
  base::RunLoop::main().cancel(&connect_owner_);
  connect_timer_.reset();
}

void KSIMClient::connectTimerExpired() {
  clearConnectTimer();
  // A result may have come just before the timer ran; its status stands.
  if (getConnectionStatus() != kStatusConnecting) return;
  // The status leaves "connecting" before the retry is planned, as reconnectInternal starts
  // nothing while a connect seems to be running.
  setGlobalConnectionStatus(kStatusUnconnected);
  // The engine drops the attempt it still holds; otherwise it would refuse the retry as a
  // connect already pending. The server keeps pushing meanwhile (reason 2).
  engine_->disconnect(2);
  tellStatusDelegate(kStatusUnconnected);
  // A first connect's caller hears that it ended; the retries report through the delegate.
  connect_ack_listener_.deliverError(codes::kCodeResponseTimeout);
  startRetry();
}

// --- Disconnect. ---

void KSIMClient::disconnect(bool receivePush) {
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-disconnect-O", "push:%@", {receivePush});
  // The work may run after this method has returned, so the client is checked to be still there
  // before it is touched.
  asyncProcessInMainThread([this, alive = alive_, receivePush] {
    if (!alive.lock()) return;
    // Set before the engine is told to disconnect: onConnectAck and onConnectionException look for
    // this status, so whatever the engine still reports does not wake the client up again.
    setGlobalConnectionStatus(kStatusSignedOut);
    tellStatusDelegate(kStatusSignedOut);
    extensions_->notifyLogoutEvent();
    engine_->disconnect(receivePush ? 2 : 4);
    setCurrentToken(std::nullopt);
    {
      // A lock of its own, after setCurrentToken has released its one: calling that method with
      // mu_ held would deadlock.
      std::lock_guard<std::mutex> hold(mu_);
      current_user_id_.clear();
      current_user_info_.reset();
    }
    // The resend cache was the member's: the next one signed in gets their own.
    resend_service_->reset();
    // Nothing is left to retry: the timers would find no token and do nothing.
    stopRetry();
    clearConnectTimer();
  });
}
