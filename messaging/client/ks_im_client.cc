/*
 * Starts the messaging client and ties together its engine, navigation source, saved settings,
 * extension modules and services. Start-up sets the log servers first and then, on the main
 * thread, restores the saved key and tokens, initialises the engine, registers content types and
 * installs the listeners. Server and device token setters store their values and pass them on to
 * navigation, the engine or the usage report. Identity and server values are guarded by mu_, which
 * is released before calling out to those collaborators. The destructor drains queues and cancels
 * posted work before the members that this work uses disappear.
 */
#include "messaging/client/ks_im_client.h"

#include <filesystem>
#include <future>

#include "messaging/client/ks_navi_manager_navigation.h"
#include "messaging/client/ks_real_engine.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/log_entity.h"
#include "messaging/infra/reachability.h"
#include "messaging/infra/real_time_log_writer.h"
#include "messaging/model/builtin_contents.h"
#include "messaging/model/cs_messages.h"
#include "messaging/model/media/file_utility.h"
#include "messaging/model/message_mapper.h"
#include "messaging/model/public_service_contents.h"
#include "messaging/services/ks_encrypt_contents.h"
#include "messaging/services/ks_real_time_location_contents.h"
#include "messaging/services/ks_signal_contents.h"
#include "platform/base/application_notifications.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"

namespace fs = std::filesystem;

namespace {

// The merge and signal types of the engine travel as CIdNameEntry ids.
std::vector<KeshCloud::CIdNameEntry> NameEntries(
    const std::vector<const KSMessageContentType*>& types) {
  std::vector<KeshCloud::CIdNameEntry> entries(types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    KeshCloud::CIdNameEntry& entry = entries[i];
    std::memset(&entry, 0, sizeof entry);
    // A null type leaves an empty id, so the entries keep the count and order of the input.
    const std::string name = types[i] ? types[i]->getObjectName() : std::string();
    KeshCloud::CopyToField(entry.id, sizeof entry.id, name);
  }
  return entries;
}

// The wire names the client registers at start-up, in order. Types this library does not
// carry are skipped; a model type missing here is registered after them.
constexpr const char* kBuiltinOrder[] = {
    "KS:TxtMsg",       "KS:ImgMsg",         "KS:GIFMsg",          "KS:CombineMsg",
    "KS:VcMsg",        "KS:HQVCMsg",        "KS:DizNtf",          "KS:ImgTextMsg",
    "KS:GrpNtf",       "KS:ContactNtf",     "KS:ProfileNtf",      "KS:CmdNtf",
    "KS:InfoNtf",      "KS:LBSMsg",         "KS:PSMultiImgTxtMsg", "KS:PSImgTxtMsg",
    "KS:PSCmd",        "KS:ReadNtf",        "KS:CmdMsg",          "KS:TypSts",
    "KS:SightMsg",     "KS:CsCha",          "KS:CsChaR",          "KS:CsHs",
    "KS:CsHsR",        "KS:CsSp",           "KS:CsEnd",           "KS:CsUpdate",
    "KS:CsPullEva",    "KS:CsPLM",          "KS:CsLM",            "KS:RcCmd",
    "KS:RcNtf",        "KS:FileMsg",        "KS:SRSMsg",          "KS:RRRspMsg",
    "KS:RRReqMsg",     "KS:BurnNoticeMsg",  "KS:EncryptedMsg",    "KS:EncryptRequestMsg",
    "KS:EncryptResponseMsg", "KS:EncryptConfirmMsg", "KS:EncryptCancelMsg",
    "KS:EncryptTerminateMsg", "KS:chrmKVNotiMsg",
};

// Passed to the engine's reg_del, while the signal names below go to reg_cmd.
constexpr const char* kMergeNames[] = {"KS:ReadNtf", "KS:SRSMsg"};
constexpr const char* kSignalNames[] = {
    "KS:CsEva", "KS:CsUpdate", "KS:CsPullEva", "KS:CsChaR",   "KS:CsEnd",    "KS:CsSp",
    "KS:CsHsR", "KS:CsHs",     "KS:CsCha",     "KS:RLJoin",   "KS:RL",       "KS:RLQuit",
    "KS:RcCmd", "KS:TypSts",   "KS:ReadNtf",   "KS:RRReqMsg", "KS:RRRspMsg", "KS:SRSMsg"};

// The model's contents, then the services' signal contents.
std::vector<const KSMessageContentType*> AllBuiltinTypes() {
  // The order matters to BuiltinType, which returns the first match: if two lists carried the same
  // wire name, the model's type would be used.
  std::vector<const KSMessageContentType*> types = KSBuiltinMessageContentTypes();
  for (const KSMessageContentType* type : KSServiceMessageContentTypes()) types.push_back(type);
  for (const KSMessageContentType* type : KSEncryptMessageContentTypes()) types.push_back(type);
  // Customer service.
  for (const KSMessageContentType* type : KSCustomerServiceMessageContentTypes()) {
    types.push_back(type);
  }
  // Public services.
  for (const KSMessageContentType* type : KSPublicServiceMessageContentTypes()) {
    types.push_back(type);
  }
  return types;
}

const KSMessageContentType* BuiltinType(const std::string& name) {
  for (const KSMessageContentType* type : AllBuiltinTypes()) {
    if (type->getObjectName() == name) return type;
  }
  return nullptr;
}

// Also the location-sharing contents, which their service registers when it starts.
const KSMessageContentType* NamedType(const std::string& name) {
  if (const KSMessageContentType* type = BuiltinType(name)) return type;
  for (const KSMessageContentType* type : KSRealTimeLocationMessageContentTypes()) {
    if (type->getObjectName() == name) return type;
  }
  return nullptr;
}

// Keeps the order of the names and leaves out those with no content type, so the result can be
// shorter than count.
std::vector<const KSMessageContentType*> TypesNamed(const char* const* names, size_t count) {
  std::vector<const KSMessageContentType*> types;
  for (size_t i = 0; i < count; ++i) {
    if (const KSMessageContentType* type = NamedType(names[i])) types.push_back(type);
  }
  return types;
}

// A failed settings write keeps the value in memory for this run; the log says which key.
void Keep(const base::Status& status, const char* key) {
  if (!status.ok()) {
    KSFwLog::log(KSLogLevelE, KSLogTypeDEB, KSIMClient::kSourceTag, "\"user default not written: %@\"",
                 {key});
  }
}

}  // namespace

// Keeps at most two leading characters and the length, enough to tell values apart in a log:
// "abcdef" becomes "ab***(6)" and "a" becomes "a***(1)". Empty input stays empty, which shows that
// no value was set.
std::string KSRedacted(const std::string& secret) {
  if (secret.empty()) return "";
  return secret.substr(0, std::min<size_t>(2, secret.size())) + "***(" +
         std::to_string(secret.size()) + ")";
}

// Never deleted, so the destructor below runs only for clients built directly.
KSIMClient& KSIMClient::sharedKSIMClient() {
  static KSIMClient* client = new KSIMClient(KSIMClientOptions{});
  return *client;
}

// Each collaborator comes from the options when given, otherwise from a default. The settings,
// extension manager and usage report are kept as plain pointers and must outlive the client. The
// initialisers read options_ after the argument was moved into it, so options_ has to be declared
// ahead of the members that use it.
KSIMClient::KSIMClient(KSIMClientOptions options)
    : options_(std::move(options)),
      engine_(options_.engine ? options_.engine : std::make_shared<KSRealEngine>()),
      navigation_(options_.navigation ? options_.navigation
                                      : std::make_shared<KSNaviManagerNavigation>(
                                            KSNaviEnvironment::shared())),
      defaults_(options_.defaults ? options_.defaults : &base::UserDefaults::standard()),
      extensions_(options_.extensions ? options_.extensions
                                      : &KeshIMLibExtensionManager::sharedManager()) {
  send_queue_ = std::make_unique<base::SerialQueue>("com.keshcloud.sendmessageQueue");
  reconnect_queue_ = std::make_unique<base::SerialQueue>("com.keshcloud.reconnectQueue");
  discussion_queue_ = std::make_unique<base::SerialQueue>("com.keshcloud.discussionQueue");
  receive_queue_ = std::make_unique<base::SerialQueue>("com.keshcloud.recivemessageQueue");
  working_queue_ = std::make_unique<base::SerialQueue>("com.keshcloud.mutableSetWorkingQueue");
  chatroom_status_queue_ =
      std::make_unique<base::SerialQueue>("com.keshcloud.chatRoomStatusNotifyQueue");
  upload_queue_ = std::make_unique<base::SerialQueue>("com.keshcloud.uploadmediaQueue");
  KSServiceHost& host = *this;
  // Built before the read status and burn services, which are given a reference to it.
  resend_service_ = std::make_unique<KSResendMessageService>(host);
  read_status_service_ = std::make_unique<KSReadStatusService>(host, *resend_service_);
  typing_service_ = std::make_unique<KSTypingStatusService>(host);
  burn_service_ = std::make_unique<KSBurnMessageService>(host, *resend_service_);
  encrypt_service_ = std::make_unique<KSEncryptSessionService>(host);
  usage_report_ = options_.usageReport ? options_.usageReport : &KSUsageReport::shared();
  // Received messages keep a local path only when this device's downloads recorded it.
  KSMessageMapper::sharedMapper().setRecordedFileCheck(&KSFileUtility::isRecordedFile);
}

// The steps go from the outside in: no new notifications, then queued work finished, then the
// engine ended, then run loop work cancelled and the listeners detached. Moving a step up could
// let a callback reach a member that is already gone.
KSIMClient::~KSIMClient() {
  base::NotificationCenter::shared().remove_all(this);
  // Work queued for the engine connect reaches into this client: let it finish first.
  reconnect_queue_->sync([] {});
  // An engine of this client's own ends here, while the client is whole: the answers it still
  // owes reach listeners that exist, and no engine thread is left to deliver later.
  auto* real = dynamic_cast<KSRealEngine*>(engine_.get());
  if (real != nullptr && real->ownEngine() != nullptr) {
    // An empty sync on a serial queue returns once everything queued earlier has run. This one
    // lets pending sends reach a running engine; the two after app_terminate let work queued
    // during the shutdown finish.
    send_queue_->sync([] {});
    engine_->app_terminate(0);
    send_queue_->sync([] {});
    receive_queue_->sync([] {});
    // An engine given through the options is referenced here too. Dropping that reference lets a
    // use count of 1 mean that this client is the last owner, so the engine can be destroyed now.
    // If somebody else still holds it, it stays and its listeners are cleared further down.
    options_.engine.reset();
    if (engine_.use_count() == 1) {
      engine_.reset();
      // engine_ is null from here on, so the listener clean-up below must be skipped.
      engine_started_ = false;
    }
  }
  life_.reset();
  for (const void* owner : {static_cast<const void*>(this), static_cast<const void*>(&retry_owner_),
                            static_cast<const void*>(&connect_owner_),
                            static_cast<const void*>(&hop_owner_)}) {
    // Posted work is tied to an owner address. The delayed reconnect from setDeviceToken is posted
    // with this as its owner, for example, and must not fire on a destroyed client.
    base::RunLoop::main().cancel(owner);
  }
  reachability_.reset();
  // The engine may still hold the long-lived listeners: hand it none before they go.
  if (engine_started_ && engine_) {
    engine_->set_msg_listener(nullptr);
    engine_->set_filter_listener(nullptr);
    engine_->set_exception_listener(nullptr);
    engine_->set_collection_listener(nullptr);
    engine_->set_chatroom_staus_listener(nullptr);
  }
}

void KSIMClient::sourceLine(int level, const std::string& message) const {
  KSFwLog::log(level, KSLogTypeDEB, kSourceTag, "\"" + message + "\"");
}

// --- Start-up. ---

void KSIMClient::initWithAppKey(const std::string& appKey) {
  // The process's logs go to the log servers the navigation data names: archives to the
  // offline one (the default feedback address while none is known), real-time batches to the
  // online one. Set before the logger starts: its first pass uploads what the previous run left.
  const std::weak_ptr<KSNavigationSource> navigation = navigation_;
  // The log singletons can outlive this client, so both callbacks hold the navigation source
  // weakly. Once it is gone, or while it has no data, they return empty strings.
  KSLogEntity::getInstance().setLogServers([navigation] {
    const auto shared = navigation.lock();
    const std::optional<KSNaviData> data = shared ? shared->naviData() : std::nullopt;
    return data ? std::pair{data->offlineLogServer, data->onlineLogServer}
                : std::pair<std::string, std::string>{};
  });
  KSRealTimeLogWriter::setOnlineLogServerSource([navigation] {
    const auto shared = navigation.lock();
    const std::optional<KSNaviData> data = shared ? shared->naviData() : std::nullopt;
    return data ? data->onlineLogServer : std::string();
  });
  KSFwLog::init(appKey, kSDKVersion);
  navigation_->preResolveHosts(naviServers());
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-init-O", "appkey:%@,platform:%@,model:%@,sdk:%@",
               {KSRedacted(appKey), "Linux", "Velmora", kSDKVersion});
  // Blocks until set-up has run, so appKey can be captured by reference and the caller gets back a
  // client whose set-up is over.
  syncProcessInMainThread([&] { initIMClientWithAppKey(appKey); });
}

// May run more than once: the observers are added only the first time, while the delegate, the
// reachability monitor, the engine set-up and the registrations are done anew. Saved tokens must
// be read before the engine is initialised, because init takes the device id, and content types
// are registered only after that.
void KSIMClient::initIMClientWithAppKey(const std::string& appKey) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    status_delegate_.reset();
  }
  if (!observing_) {
    // The observers stay until the destructor removes them by this, so a second set would handle
    // each notification twice.
    observing_ = true;
    auto& center = base::NotificationCenter::shared();
    center.add_observer(this, base::kApplicationDidEnterBackgroundNotification,
                        [this](const base::Notification&) { handleAppSuspend(); });
    center.add_observer(this, base::kApplicationWillEnterForegroundNotification,
                        [this](const base::Notification&) { handleAppResume(); });
    center.add_observer(this, base::kApplicationWillTerminateNotification,
                        [this](const base::Notification&) { handleAppTerminate(); });
    center.add_observer(this, kKSNetworkReachabilityChangedNotification,
                        [this](const base::Notification& n) { networkChanged(n.object); });
  }
  const bool background = options_.applicationInBackground && options_.applicationInBackground();
  // 0 stands for background and 1 for foreground. Without an applicationInBackground callback the
  // client starts as foreground.
  running_mode_.store(background ? 0 : 1);
  if (background) handleAppSuspend();
  // The old monitor goes before a new one is made, and also when monitoring is switched off.
  reachability_.reset();
  if (options_.monitorReachability) {
    reachability_ = KSReachability::reachabilityForInternetConnection();
    if (reachability_) reachability_->startNotifier();
  }

  // An empty key ends start-up here. The observers and the reachability monitor are already
  // active, but the stored key, the engine and the registrations are left untouched.
  if (appKey.empty()) {
    sourceLine(KSLogLevelE, "init error, appkey is error.");
    return;
  }
  const std::string stored = defaults_->string(kAppKeyDefault).value_or("");
  {
    std::lock_guard<std::mutex> hold(mu_);
    app_key_ = stored;
  }
  if (appKey != stored) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      app_key_ = appKey;
    }
    Keep(defaults_->set_string(kAppKeyDefault, appKey), kAppKeyDefault);
    // Navigation data kept so far was fetched for another key. A first run also comes through
    // here, since nothing stored reads as an empty string.
    navigation_->clearNaviData();
  }
  {
    std::lock_guard<std::mutex> hold(mu_);
    device_id_ = defaults_->string(kDeviceTokenDefault).value_or("");
    voip_device_token_ = defaults_->string(kVoIPDeviceTokenDefault).value_or("");
  }
  // Must come after app_key_ is set, because the paths are built from it, and before the engine is
  // initialised on the folder the stores are moved into.
  moveDBFile();
  const fs::path root = base::Container::application_support() / "KeshCloud";
  for (const fs::path& folder : {root, base::Container::caches() / "KeshCloud"}) {
    // A failure is only logged, and start-up goes on to the engine.
    if (!base::Container::create_directories(folder).ok()) {
      KSFwLog::log(KSLogLevelE, KSLogTypeDEB, kSourceTag, "\"folder not created: %@\"",
                   {folder.string()});
    }
  }

  const std::string name =
      options_.bundleIdentifier.empty() ? std::string("KeshCloud") : options_.bundleIdentifier;
  sourceLine(KSLogLevelV, "CFBundleIdentifier:" + options_.bundleIdentifier);
  // The path ends in "/" to name the KeshCloud folder as a directory. The result is remembered
  // because the destructor detaches listeners only from an engine that was started.
  engine_started_ = engine_->init(appKey, name, deviceId(), root.string() + "/");

  // Must come before notifyAppKey, which reaches only modules already loaded, and before
  // registerAllSignalMessage, which asks the modules for their types.
  extensions_->loadAllExtensionModules();
  extensions_->notifyAppKey(appKey);

  std::vector<const KSMessageContentType*> order;
  for (const char* wire : kBuiltinOrder) {
    // Uses BuiltinType and not NamedType, so the location-sharing contents are not registered in
    // this pass.
    if (const KSMessageContentType* type = BuiltinType(wire)) order.push_back(type);
  }
  for (const KSMessageContentType* type : AllBuiltinTypes()) {
    // The comparison is by address, so the lists must return the same object on each call for a
    // type to count as already placed.
    if (std::find(order.begin(), order.end(), type) == order.end()) order.push_back(type);
  }
  for (const KSMessageContentType* type : order) registerMessageType(*type);
  registerAllMergeMessage();
  // Location-sharing names are resolved here through NamedType although their service starts only
  // afterwards.
  registerAllSignalMessage();
  // Real-time location sharing.
  startRealTimeLocationService();

  engine_->set_msg_listener(&receive_listener_);
  engine_->set_filter_listener(&filter_listener_);
  engine_->set_collection_listener(&collection_listener_);
  engine_->set_chatroom_staus_listener(&chatroom_status_listener_);
  chatroom_status_listener_.setBlock(
      [this](const std::string& room) { syncKVChatRoomDict().setObject(true, room); });
  usage_report_->start(appKey);
  setKSConnectionStatusChangeDelegate({});
  // The process's real-time log takes the engine's failure records from here on; its listener
  // is installed once per process.
  KSRealTimeLogWriter::sharedInstance()->start(
      [this](KeshCloud::RealTimeLogListener* listener) { engine_->set_rtlog_listener(listener); });
}

// Moves each entry's store from the documents folder to application support: for key "k1" and
// entry "u1", k1/u1/storage goes to KeshCloud/k1/u1/storage. Only the "storage" item moves. A
// repeated run finds none left at the old place and does nothing, so it can run at every start.
void KSIMClient::moveDBFile() {
  const std::string key = appKey();
  const fs::path old_root = base::Container::documents() / key;
  const fs::path new_root = base::Container::application_support() / "KeshCloud" / key;
  // With an empty key the old root would be the documents folder itself, and its unrelated
  // subfolders would be searched for stores.
  if (key.empty() || !base::Container::is_directory(old_root)) return;
  for (const std::string& entry : base::Container::list(old_root)) {
    if (entry.empty() || entry[0] == '.') continue;
    const fs::path from = old_root / entry / "storage";
    if (!base::Container::exists(from)) continue;
    // rename does not create parent folders, so the target's must exist first.
    if (!base::Container::create_directories(new_root / entry).ok()) continue;
    // Selects the overload of rename that reports failure through ec and does not throw.
    std::error_code ec;
    fs::rename(from, new_root / entry / "storage", ec);  // a failed move leaves the old store
  }
}

// A type has to be known in two places under the same name: the mapper, and the engine, which gets
// the name with its persistence flag. A type without a name is registered in neither.
void KSIMClient::registerMessageType(const KSMessageContentType& type) {
  if (type.getObjectName().empty()) {
    sourceLine(KSLogLevelE, "object name cannot be nil");
    return;
  }
  KSMessageMapper::sharedMapper().registerMessageType(type, type.getObjectName());
  uint32_t flag = type.persistentFlag();
  // The status bit overrides the others: a type that carries it goes to the engine as 0, whatever
  // else is set.
  if (flag & KSMessagePersistentStatus) flag = 0;
  engine_->reg_msg(type.getObjectName(), static_cast<int32_t>(flag));
}

void KSIMClient::registerAllMergeMessage() {
  auto entries = NameEntries(TypesNamed(kMergeNames, std::size(kMergeNames)));
  // With no entries there is no array to point to, so the engine is not called.
  if (!entries.empty()) engine_->reg_del(entries.data(), static_cast<int>(entries.size()));
}

// The fixed names come first, then the types of the loaded modules. Repeated types are not
// removed.
std::vector<const KSMessageContentType*> KSIMClient::getSignalMessageClassList() {
  auto types = TypesNamed(kSignalNames, std::size(kSignalNames));
  for (const KSMessageContentType* type : extensions_->getSignalMessageClassList()) {
    types.push_back(type);
  }
  return types;
}

void KSIMClient::registerAllSignalMessage() {
  auto entries = NameEntries(getSignalMessageClassList());
  if (!entries.empty()) engine_->reg_cmd(entries.data(), static_cast<int>(entries.size()));
}

void KSIMClient::setReceiveMessageDelegate(
    std::weak_ptr<KSIMClientReceiveMessageDelegate> delegate, std::shared_ptr<void> object) {
  receive_listener_.setDelegate(std::move(delegate), std::move(object));
}

std::shared_ptr<KSIMClientReceiveMessageDelegate> KSIMClient::getReceiveMsgDelegate() const {
  return receive_listener_.delegate();
}

// --- Device tokens. ---

std::string KSIMClient::getHexStringForData(const std::vector<uint8_t>& data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(data.size() * 2);
  for (uint8_t byte : data) {
    // Each byte gives exactly two lower-case digits, high half first, so 0x0A becomes "0a" and the
    // leading zero is kept.
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

void KSIMClient::setDeviceTokenData(const std::optional<std::vector<uint8_t>>& data) {
  if (!data) {
    sourceLine(KSLogLevelE,
               "deviceTokenData 类型错误，请直接将 didRegisterForRemoteNotificationsWithDeviceToken "
               "方法中的 deviceToken 传入");
    // An empty string, unlike a missing one, does not log a second type error in setDeviceToken,
    // yet still reaches the engine.
    setDeviceToken(std::string());
    return;
  }
  setDeviceToken(getHexStringForData(*data));
}

// A missing or malformed token is treated as empty. Angle brackets and spaces appear when a raw
// data object is printed as text, as in "<0a1b 2c3d>"; such text is refused whole and not
// stripped.
void KSIMClient::setDeviceToken(const std::optional<std::string>& given) {
  std::string token;
  if (!given) {
    sourceLine(KSLogLevelE, "deviceToken类型错误，参考demo的获取deviceToken的处理！");
  } else if (given->find_first_of("<> ") != std::string::npos) {
    sourceLine(KSLogLevelE, "deviceToken格式错误，参考demo的获取deviceToken的处理！");
  } else {
    token = *given;
  }
  // The engine gets the value even when it is empty or unchanged. The return below then keeps the
  // last good token in memory and in the settings, and avoids a needless reconnect.
  engine_->set_deviceid(token);
  if (token.empty() || token == deviceId()) return;
  {
    std::lock_guard<std::mutex> hold(mu_);
    device_id_ = token;
  }
  Keep(defaults_->set_string(kDeviceTokenDefault, token), kDeviceTokenDefault);
  usage_report_->deviceTokenChanged(token);
  // A new token leads to a reconnect only for a client that has a usable login and is not in the
  // middle of connecting. The status is set to unconnected and announced before the reconnect is
  // posted.
  if (getConnectionStatus() != kStatusConnecting && isValidUser()) {
    setGlobalConnectionStatus(kStatusUnconnected);
    resetCacheChatRoomForFailed();
    notifyConnectionStatus();
    // Posted with this as its owner so that the destructor can cancel it within the 300 ms.
    base::RunLoop::main().post_after(std::chrono::milliseconds(300), [this] { reconnect(); },
                                     this);
  }
}

void KSIMClient::setVoIPDeviceToken(const std::optional<std::string>& token) {
  if (!token) {
    sourceLine(KSLogLevelE, "VoIPDeviceToken类型错误，参考demo的获取VoIPDeviceToken的处理！");
    return;
  }
  if (token->find_first_of("<> ") != std::string::npos) {
    sourceLine(KSLogLevelE, "VoIPDeviceToken格式错误，参考demo的获取deviceToken的处理！");
  }
  // Unlike the device token, a new VoIP token is only stored: the engine is not told and no
  // reconnect follows.
  if (token->empty() || *token == voipDeviceToken()) return;
  {
    std::lock_guard<std::mutex> hold(mu_);
    voip_device_token_ = *token;
  }
  Keep(defaults_->set_string(kVoIPDeviceTokenDefault, *token), kVoIPDeviceTokenDefault);
}

// --- Servers. ---

bool KSIMClient::setServerInfo(const std::optional<std::string>& naviServer,
                               const std::string& fileServer) {
  // Checked before any change, so a missing or empty server text returns false and leaves the
  // current servers in place.
  if (!naviServer || naviServer->empty()) {
    sourceLine(KSLogLevelE, "setServerInfo Fail, reason : invalid parameter");
    return false;
  }
  std::string cleaned;
  static const std::string kWideSemicolon = "\xEF\xBC\x9B";  // "；"
  for (size_t i = 0; i < naviServer->size();) {
    // The wide semicolon takes three bytes in UTF-8, so all three are matched and stepped over
    // together. "a；b ; c" becomes "a;b;c", as plain spaces are dropped.
    if (naviServer->compare(i, kWideSemicolon.size(), kWideSemicolon) == 0) {
      cleaned += ';';
      i += kWideSemicolon.size();
    } else {
      if ((*naviServer)[i] != ' ') cleaned += (*naviServer)[i];
      ++i;
    }
  }
  sourceLine(KSLogLevelI, "setServerInfo success, value " + cleaned);
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t semi = cleaned.find(';', start);
    // Empty parts are kept here, so "a;;b" gives "a", "" and "b"; formatNaviServers receives the
    // list as it is.
    parts.push_back(cleaned.substr(start, semi == std::string::npos ? std::string::npos
                                                                    : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return setServerInfos(parts, fileServer);
}

// Returns true at once. Called off the main thread, it only queues the change, so the new servers
// may not be visible yet when it returns.
bool KSIMClient::setServerInfos(const std::vector<std::string>& naviServers,
                                const std::string& fileServer) {
  std::string joined;
  for (const auto& s : naviServers) joined += (joined.empty() ? "" : ",") + s;
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-set_server-O", "navi:%@,file:%@",
               {joined, fileServer});
  // The lists are captured by value because the block may run after the caller's arguments are
  // gone.
  asyncProcessInMainThread([this, naviServers, fileServer] {
    std::vector<std::string> formatted = navigation_->formatNaviServers(naviServers);
    std::optional<std::string> file = navigation_->formatFileServer(fileServer);
    {
      std::lock_guard<std::mutex> hold(mu_);
      // If formatting leaves an empty list, naviServers() goes back to the default servers; an
      // empty file server likewise makes fileServer() use the navigation data.
      navi_servers_ = formatted;
      file_server_ = file.value_or("");
    }
    navigation_->clearOutdatedNaviIfNeed(formatted);
    // Configured after the start-up's pre-resolution: the new servers' allow-listed hosts are
    // resolved before their first navigation request.
    navigation_->preResolveHosts(formatted);
  });
  return true;
}

bool KSIMClient::setStatisticServer(const std::string& server) {
  KSFwLog::log(KSLogLevelW, KSLogTypeDEB, kSourceTag,
               "\"[A-set_server_info-O], statistic: %@\"", {server});
  asyncProcessInMainThread([this, server] {
    // An empty server keeps the former address, although the call has already been answered with
    // true.
    if (server.empty()) return;
    const bool has_scheme = server.rfind("http://", 0) == 0 || server.rfind("https://", 0) == 0;
    std::string address = (has_scheme ? server : "http://" + server) + "/active.json";
    {
      std::lock_guard<std::mutex> hold(mu_);
      statistic_server_ = address;
    }
    usage_report_->setStatisticsAddress(address);
  });
  return true;
}

std::string KSIMClient::statisticServer() const {
  std::lock_guard<std::mutex> hold(mu_);
  return statistic_server_;
}

// Returns the configured servers, or else splits the default text at ";", formats it and stores
// the result, so that later calls skip this work.
std::vector<std::string> KSIMClient::naviServers() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (!navi_servers_.empty()) return navi_servers_;
  }
  std::vector<std::string> parts;
  const std::string& text = options_.defaultNaviServers;
  size_t start = 0;
  while (true) {
    const size_t semi = text.find(';', start);
    parts.push_back(text.substr(start, semi == std::string::npos ? std::string::npos
                                                                 : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  std::vector<std::string> formatted = navigation_->formatNaviServers(parts);
  std::lock_guard<std::mutex> hold(mu_);
  // The lock was free during formatting, so setServerInfos may have stored a list meanwhile.
  // Checking again lets that configured list win over the defaults.
  if (navi_servers_.empty()) navi_servers_ = formatted;
  return navi_servers_;
}

std::string KSIMClient::fileServer() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (!file_server_.empty()) return file_server_;
  }
  auto data = navigation_->naviData();
  return "https://" + (data ? data->uploadServer : std::string());
}

// --- Current user. ---

void KSIMClient::updateConnectingUserInfo(const std::string& userId) {
  std::lock_guard<std::mutex> hold(mu_);
  current_user_id_ = userId;
  // Connecting again as the same user keeps the info already set, such as details given through
  // setCurrentUserInfo. Another user gets a new object holding only the id, so holders of the old
  // pointer do not see it change. An empty id leaves the info alone.
  if (!userId.empty() && (!current_user_info_ || current_user_info_->userId != userId)) {
    current_user_info_ = std::make_shared<KSUserInfo>();
    current_user_info_->userId = userId;
  }
}

void KSIMClient::setCurrentUserInfo(std::shared_ptr<KSUserInfo> info) {
  std::unique_lock<std::mutex> hold(mu_);
  // While a user id is set, only info with that same id is accepted, and null is refused too.
  if (!current_user_id_.empty() && (!info || info->userId != current_user_id_)) {
    // Released before logging, so that mu_ is not held during the log call.
    hold.unlock();
    sourceLine(KSLogLevelE, "Warning：设置的currentUserInfo的userId与当前登录的userId不匹配！");
    return;
  }
  // With no user yet, the info also decides the current user id; info without an id leaves it
  // empty.
  if (current_user_id_.empty() && info) current_user_id_ = info->userId.value_or("");
  current_user_info_ = std::move(info);
}

std::shared_ptr<KSUserInfo> KSIMClient::currentUserInfo() const {
  std::lock_guard<std::mutex> hold(mu_);
  return current_user_info_;
}

std::string KSIMClient::currentUserId() const {
  std::lock_guard<std::mutex> hold(mu_);
  return current_user_id_;
}

// Four states rule the user out whatever the token is. In other states, a plain unconnected one
// included, a non-empty token is enough, so setDeviceToken can reconnect a client that is offline.
bool KSIMClient::isValidUser() const {
  switch (getConnectionStatus()) {
    case kStatusKickedOff:
    case kStatusSignedOut:
    case kStatusTokenIncorrect:
    case kStatusDisconnectedByServer:
      return false;
    default:
      return !currentToken().empty();
  }
}

int64_t KSIMClient::getDeltaTime() { return engine_->deltatime(); }

std::string KSIMClient::appKey() const {
  std::lock_guard<std::mutex> hold(mu_);
  return app_key_;
}
std::string KSIMClient::deviceId() const {
  std::lock_guard<std::mutex> hold(mu_);
  return device_id_;
}
std::string KSIMClient::voipDeviceToken() const {
  std::lock_guard<std::mutex> hold(mu_);
  return voip_device_token_;
}
void KSIMClient::setSelfSecurityPolicyType(std::optional<int64_t> type) {
  std::lock_guard<std::mutex> hold(mu_);
  security_policy_type_ = type;
}
std::optional<int64_t> KSIMClient::selfSecurityPolicyType() const {
  std::lock_guard<std::mutex> hold(mu_);
  return security_policy_type_;
}
bool KSIMClient::isChatRoomKVSynced(const std::string& roomId) const {
  // A room with no entry counts as not synced.
  return chat_rooms_.syncKV().objectForKey(roomId).value_or(false);
}

// --- Main thread. ---

void KSIMClient::syncProcessInMainThread(const std::function<void()>& block) {
  base::RunLoop& main = base::RunLoop::main();
  // Posting and then waiting on the main thread itself would deadlock, so the block runs in place
  // there.
  if (main.runs_on_current_thread()) {
    block();
    return;
  }
  std::promise<void> done;
  // Capturing by reference works because this frame stays alive until the promise is set.
  main.post([&] {
    block();
    done.set_value();
  });
  // Returns only once the main loop has run the block, so the caller must not hold a lock the
  // block needs, such as mu_.
  done.get_future().wait();
}

void KSIMClient::asyncProcessInMainThread(std::function<void()> block) {
  base::RunLoop& main = base::RunLoop::main();
  // On the main thread the block runs before this returns, so callers must not count on it being
  // deferred or hold a lock that it takes.
  if (main.runs_on_current_thread()) {
    block();
    return;
  }
  main.post(std::move(block));
}
