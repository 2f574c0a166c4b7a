#include "messaging/engine/core/client.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "messaging/engine/commands/sync_message_command.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/engine_util.h"
#include "messaging/engine/transport/message_uid.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {
namespace {

// Longest store folder path; longer ones fail to open.
constexpr size_t kMaxStorePath = 1023;
// Reason given to DestroyChannel when the connection cannot be used (no store, no user).
constexpr int kUnusableConnectionReason = 3;
// Reason of the DISCONNECT an engine of its own sends when it is destroyed (as app_terminate(0)).
constexpr int kTerminateReason = 0;

// Creates every missing folder of `path` (ending in "/") below the existing ones, owner only.
bool MakeOwnerDirs(const std::string& path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FixedText(const char* text, size_t width) {
  return std::string(text, strnlen(text, width));
}

}  // namespace

ConnectCallback& ConnectCallback::Instance() { return CClient::GetInstance().GetConnectCallback(); }

bool ConnectCallback::SetListener(ConnectAckListener* listener, bool release) {
  CAutoLock hold(lock_);
  if (listener != nullptr && !free_) return false;
  listener_ = listener;
  if (listener != nullptr) free_ = false;
  if (release) free_ = true;
  return true;
}

bool ConnectCallback::IsFree() {
  CAutoLock hold(lock_);
  return free_;
}

bool ConnectCallback::TakeListener(ConnectAckListener* listener) {
  CAutoLock hold(lock_);
  if (free_ || listener_ != listener) return false;
  listener_ = nullptr;
  user_id_.clear();
  free_ = true;
  return true;
}

void ConnectCallback::OnData(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return;
  CAutoLock hold(lock_);
  user_id_.assign(reinterpret_cast<const char*>(bytes), length);
}

void ConnectCallback::OnText(const std::string&, int64_t number) {
  client_->SetConnectAckTime(number);
}

void ConnectCallback::OnResult(int32_t code, const std::string& text, int64_t detail,
                               int64_t round_trip, const std::string& extra) {
  CClient& client = *client_;
  std::string user_id;
  ConnectAckListener* listener = nullptr;
  {
    CAutoLock hold(lock_);
    user_id = user_id_;
    listener = listener_;
  }
  const int32_t entry_code = code;
  bool failed = false;
  if (code == kCodeOk) {
    const std::string requested = client.RequestedUserId();
    if (user_id.empty()) {
      code = kCodeTokenIncorrect;
      failed = true;
    } else if (!requested.empty() && requested != user_id) {
      // The server named someone else than the member who signed in: never open their store.
      ProtocolLog("P-reason-C;;;connectack;;;userid mismatch");
      code = kCodeIdReject;
      failed = true;
    } else {
      code = client.OpenUserStore(user_id) ? kCodeOk : kCodeStoreOpenFailed;
      failed = code != kCodeOk;
    }
  }
  if (listener != nullptr && !client.IsDatabaseNotified()) {
    const int32_t opened = entry_code != kCodeOk ? 0 : (code == kCodeStoreOpenFailed ? code : 0);
    listener->OnDatabaseOpened(opened);
    client.SetDatabaseNotified(true);
  }
  client.OnConnected(code == kCodeOk, failed);
  ConnectAckListener* answered = nullptr;
  {
    CAutoLock hold(lock_);
    free_ = true;
    answered = listener_;
    listener_ = nullptr;
    user_id_.clear();
  }
  (void)text;
  // Called without the lock: a listener that connects again from inside stores its listener
  // for the next answer, which must not be cleared afterwards.
  if (answered != nullptr) {
    answered->OnConnectAck(code, code == kCodeOk ? user_id : std::string(),
                           static_cast<int32_t>(detail), static_cast<int32_t>(round_trip), extra);
  } else {
    client.NotifyConnectionStatus(code, static_cast<int32_t>(detail), extra);
  }
}

CClient& CClient::GetInstance() {
  // Never destroyed: threads and the transport may still reach it while the process exits.
  static CClient* client = new CClient();
  return *client;
}

std::unique_ptr<CClient> CClient::Create() {
  return std::unique_ptr<CClient>(new CClient(OwnedTag{}));
}

CClient::CClient(OwnedTag)
    : own_queue_(std::make_unique<CDataQueue>()),
      own_uids_(std::make_unique<CMessageUid>()),
      own_transport_(std::make_unique<CTransport>(own_queue_.get())),
      own_store_(std::make_unique<CMessageStore>()),
      transport_(own_transport_.get()),
      uids_(own_uids_.get()),
      store_(own_store_.get()) {
  own_store_->SetUidGenerator(uids_);
}

// Only engines of their own end here; the default engine lives as long as the process.
CClient::~CClient() {
  StopThreads();
  const int had_session = transport_->DestroyChannel(kTerminateReason);
  Shutdown(true, had_session == 1);
  // Joins the remaining work threads; their sessions answer what still waited for an ack.
  own_transport_.reset();
  transport_ = nullptr;
  DrainQueue();
}

void CClient::DrainQueue() {
  CDataQueue& queue = own_queue_ ? *own_queue_ : CDataQueue::Instance();
  while (std::optional<CDataQueueItem> item = queue.Take()) {
    if (AnswerCallbackItem(*item)) continue;
    // An answer that arrived but was never handled: the engine is gone, so the command fails.
    if (item->callback)
      item->callback->OnResult(kCodeResponseTimeout, "response timeout", 0, 0, "");
  }
}

void CClient::AnswerQueuedCommands() {
  // A command that completes by starting another one is answered in the next round.
  for (;;) {
    std::vector<CDataQueueItem> items = transport_->Queue().TakeCallbackItems();
    if (items.empty()) return;
    for (CDataQueueItem& item : items) {
      if (item.packet) {
        HandleItem(item);
      } else {
        HandleEventItem(item);
      }
    }
  }
}

void CClient::Init(const std::string& app_key, const std::string& app_name,
                   const std::string& device_id, const std::string& storage_root) {
  // Before the stop flag is lifted, or a thread left by a shutdown would serve on.
  JoinStoppedThreads();
  {
    CAutoLock hold(stop_lock_);
    stop_ = false;
  }
  storage_root_ = storage_root;
  if (storage_root_.empty() || storage_root_.back() != '/') storage_root_ += '/';
  app_key_ = app_key;
  app_name_ = app_name;
  {
    CAutoLock hold(state_lock_);
    device_id_ = device_id;
  }
  if (!env_) {
    env_ = std::make_unique<CPbEnv>();
    std::string error;
    if (!env_->Register(CPbEnv::CompiledDescriptorSet(), &error)) {
      ProtocolLog("P-reason-C;;;register_pb;;;%s", error.c_str());
    }
  }
  published_env_.store(env_.get());
  StartThreads();
}

bool CClient::OnProcessingThread() const {
  return processing_thread_.joinable() && processing_thread_.get_id() == std::this_thread::get_id();
}

void CClient::JoinStoppedThreads() {
  // Left running by a shutdown from inside a callback; they end on the stop flag.
  if (timer_thread_.joinable()) timer_thread_.join();
  if (processing_thread_.joinable() && !OnProcessingThread()) processing_thread_.join();
}

void CClient::StartThreads() {
  try {
    timer_thread_ = std::thread([this] { TimerLoop(); });
  } catch (...) {
    ProtocolLog("P-reason-C;;;timer;;;create");
    return;
  }
  // Started again from inside a callback: the calling processing thread goes on serving.
  if (processing_thread_.joinable()) return;
  try {
    processing_thread_ = std::thread([this] { ProcessingLoop(); });
  } catch (...) {
    ProtocolLog("P-reason-C;;;processingData_thread;;;create");
  }
}

bool CClient::IsStarted() {
  CAutoLock hold(stop_lock_);
  return !stop_;
}

bool CClient::Stopping() {
  CAutoLock hold(stop_lock_);
  return stop_;
}

void CClient::StopThreads() {
  {
    CAutoLock hold(stop_lock_);
    stop_ = true;
  }
  if (timer_thread_.joinable()) timer_thread_.join();
  if (processing_thread_.joinable() && !OnProcessingThread()) processing_thread_.join();
}

void CClient::Shutdown(bool join, bool join_work_thread) {
  {
    CAutoLock hold(state_lock_);
    channel_ = nullptr;
  }
  {
    CAutoLock hold(stop_lock_);
    stop_ = true;
  }
  // A listener may end the engine from inside a callback, on the processing thread itself: that
  // thread cannot join itself, it leaves its loop once the callback returns and is joined later.
  const bool on_processing = OnProcessingThread();
  if (join) {
    if (timer_thread_.joinable()) timer_thread_.join();
    if (processing_thread_.joinable() && !on_processing) processing_thread_.join();
    if (join_work_thread) transport_->WaitLastWorkThread(std::chrono::seconds(10));
  }
  // A command still waiting for its answer would otherwise wait until the next Init, or for
  // ever: the ended session's time-outs and the answers that came before the end are given to
  // their commands now, while the store is still open.
  if (join || on_processing || !processing_thread_.joinable()) AnswerQueuedCommands();
  // The pending records belong to the processing thread: only dropped once it is gone.
  published_env_.store(nullptr);
  if (join || on_processing || !processing_thread_.joinable()) pending_own_.clear();
  DropChatrooms();
  {
    CAutoLock hold(state_lock_);
    delta_time_ = 0;
    last_sync_time_ = 0;
    connected_ = false;
    syncing_ = false;
    sync_finished_ = false;
    connect_ack_time_ = 0;
    database_notified_ = false;
    user_id_.clear();
    requested_user_id_.clear();
  }
  pull_public_services_.store(false);
  SetPublicServiceLoaded(false);
  rtc_only_.store(false);
  SetMessageListener(nullptr);
  SetFilterListener(nullptr);
  SetExceptionListener(nullptr);
  SetCollectionListener(nullptr);
  SetRealTimeLogListener(nullptr);
  SetStatusNotificationListener(nullptr);
  if (join) {
    SetEnvironment(0);
    Store().Close();
  }
}

std::string CClient::SafeFileName(const std::string& name) {
  // "%" alone is no encoding of any other name: an empty id still gets a folder of its own.
  if (name.empty()) return "%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string CClient::StoreFolder(const std::string& user_id) const {
  return storage_root_ + SafeFileName(app_key_) + "/" + SafeFileName(user_id) + "/";
}

bool CClient::OpenUserStore(const std::string& user_id) {
  {
    CAutoLock hold(state_lock_);
    if (user_id != user_id_) {
      user_id_ = user_id;
      database_notified_ = false;
      uids_->Reset();
    }
  }
  const std::string path = StoreFolder(user_id);
  if (path.size() > kMaxStorePath) return false;
  ProtocolLogDetail("P-reason-C;;;check_userid;;;db_path:%s", path.c_str());
  if (!MakeOwnerDirs(path)) {
    ProtocolLog("P-reason-C;;;check_userid;;;failed to create:%s", path.c_str());
    return false;
  }
  return Store().Open(path, app_key_, user_id);
}

std::string CClient::RequestedUserId() { return ReadState(requested_user_id_); }

void CClient::Connect(const std::string& token, const collectionEntry* servers, int count,
                      const std::string& user_id, ConnectAckListener* listener,
                      const std::string& version, const CConnectOptions& options) {
  ConnectCallback& callback = connect_callback_;
  if (!callback.SetListener(listener, false)) {
    listener->OnConnectAck(kCodeReconnectTooSoon, std::string(), 0, 0, std::string());
    return;
  }
  pull_public_services_.store(options.pull_public_services != 0);
  pull_user_settings_.store(options.pull_user_settings != 0);
  Store().SetPublicServicesEnabled(options.pull_public_services != 0);
  std::string device_id;
  {
    CAutoLock hold(state_lock_);
    chatroom_kv_sync_ = options.chatroom_kv_sync != 0;
    user_changed_ = user_id_.empty() || user_id.empty() || user_id_ != user_id;
    requested_user_id_ = user_id;
    token_ = token;
    group_message_limit_ = options.group_message_limit;
    sync_finished_ = false;
    device_id = device_id_;
  }
  if (!user_id.empty()) {
    const bool opened = OpenUserStore(user_id);
    listener->OnDatabaseOpened(opened ? kCodeOk : kCodeStoreOpenFailed);
    SetDatabaseNotified(true);
  } else {
    Store().Close();
  }
  // A connect that raced with the engine's end (it passed the started check, then the end
  // destroyed the channel of the moment) must not leave a channel and work thread running that
  // nobody ends. Its answer would never be processed either: it is answered as a connect to an
  // ended engine, and the callback is left free for the next engine's connect.
  const auto refuse_ended = [&] {
    if (callback.TakeListener(listener)) {
      listener->OnConnectAck(kCodeClientUninitialized, std::string(), 0, 0, std::string());
    }
  };
  if (Stopping()) {
    refuse_ended();
    return;
  }
  {
    // The CONNACK may be handled before CreateChannel returns: the first sync must find a
    // transport to send on.
    CAutoLock hold(state_lock_);
    connecting_ = true;
  }
  CChannel* channel = transport_->CreateChannel(app_name_, device_id, app_key_, token, servers,
                                                count, &callback, options.nat64, version,
                                                options.reconnect_kick, options.client_address);
  // The end sets the stop flag before it destroys the channel: whichever comes second destroys
  // this one.
  if (Stopping()) {
    transport_->DestroyChannel(kTerminateReason);
    refuse_ended();
    CAutoLock hold(state_lock_);
    connecting_ = false;
    return;
  }
  CAutoLock hold(state_lock_);
  channel_ = channel;
  connecting_ = false;
}

void CClient::Disconnect(int reason) {
  ProtocolLog("P-code-C;;;disconnect;;;%d", reason);
  bool had_channel = false;
  {
    CAutoLock hold(state_lock_);
    had_channel = channel_ != nullptr;
    channel_ = nullptr;
  }
  int destroyed = 0;
  if (had_channel) destroyed = transport_->DestroyChannel(reason);
  connect_callback_.SetListener(nullptr, destroyed == 1);
  SetPublicServiceLoaded(false);
  {
    CAutoLock hold(state_lock_);
    connected_ = false;
    last_sync_time_ = 0;
  }
  DropChatrooms();
}

void CClient::OnConnected(bool opened, bool failed) {
  // The service list goes out before the sync, so its answer is stored before synced messages
  // of services are sorted.
  if (opened && pull_public_services_.load()) PullPublicServices();
  if (opened && !IsRtcOnly()) {
    bool changed = false;
    {
      CAutoLock hold(state_lock_);
      changed = user_changed_;
    }
    StartSync(true, true, changed, false);
  }
  if (opened) PullSettingsAfterConnect();
  if (!opened && failed) {
    {
      CAutoLock hold(state_lock_);
      channel_ = nullptr;
    }
    transport_->DestroyChannel(kUnusableConnectionReason);
  }
  CAutoLock hold(state_lock_);
  connected_ = opened;
}

void CClient::NotifyConnectionStatus(int32_t code, int32_t detail, const std::string& text) {
  ExceptionListener* listener = nullptr;
  {
    CAutoLock hold(exception_slot_.lock);
    listener = exception_slot_.listener;
  }
  // Called without the slot lock: the listener may connect again from inside.
  if (listener != nullptr) listener->OnException(code, detail, text);
  {
    CAutoLock hold(state_lock_);
    connected_ = false;
    last_sync_time_ = 0;
  }
  // After a lost connection the rooms are pulled afresh: no answer is coming for their pulls.
  if (code == kCodeUploadUrlMissing || code == kCodeConnectionLost || code == kCodePongTimeout ||
      code == kCodeServerDisconnect || code == kCodeServerDisconnectOther) {
    ResetChatroomPulls();
  }
}

void CClient::StartSync(bool reset, bool pull, bool reset_cache, bool silent) {
  int32_t limit = 0;
  bool launch = false;
  {
    CAutoLock hold(state_lock_);
    if (reset) syncing_ = false;
    if (!syncing_) {
      syncing_ = true;
      launch = true;
    }
    last_sync_time_ = CurrentTimeSeconds();
    limit = group_message_limit_;
  }
  if (!launch) return;
  auto* command = new CSyncMessageCommand(pull, limit, reset_cache, silent);
  command->Attach(this);
  command->Send();
}

void CClient::ResyncIfNewer(int64_t sync_time, bool force) {
  if (!force) {
    CAutoLock hold(state_lock_);
    if (newest_sync_notice_ <= sync_time) return;
    newest_sync_notice_ = 0;
  }
  StartSync(false, false, false, false);
}

ICommandTransport* CClient::Transport() {
  CAutoLock hold(state_lock_);
  return channel_ != nullptr || connecting_ ? this : nullptr;
}

void CClient::send_publish(const std::string& topic, const std::string& target_id, int32_t qos,
                           const uint8_t* body, size_t length, ICallback* callback) {
  transport_->send_publish(topic, target_id, qos, body, length, callback);
}

void CClient::send_query(const std::string& topic, const std::string& target_id, int32_t qos,
                         const uint8_t* body, size_t length, ICallback* callback) {
  transport_->send_query(topic, target_id, qos, body, length, callback);
}

void CClient::SetEnvironment(int flag) {
  {
    CAutoLock hold(state_lock_);
    if (flag == environment_) return;
    environment_ = flag;
  }
  ProtocolLog("P-code-C;;;environment;;;%d", flag);
  // Process-wide: every engine of a process talks to the same environment.
  SetEnvironmentKey(flag);
}

// ---------------------------------------------------------------------------------------------
// Fields

std::string CClient::CurrentUserId() const {
  CAutoLock hold(const_cast<Mutex&>(state_lock_));
  return user_id_;
}

void CClient::SetDeltaTime(int64_t server_time_ms) {
  CAutoLock hold(state_lock_);
  delta_time_ = CurrentTimeMillis() - server_time_ms;
}

int64_t CClient::GetDeltaTime() { return ReadState(delta_time_); }

bool CClient::IsConnected() { return ReadState(connected_); }

bool CClient::IsSyncing() { return ReadState(syncing_); }

void CClient::SetSyncing(bool syncing) { WriteState(syncing_, syncing); }

bool CClient::IsSyncFinished() { return ReadState(sync_finished_); }

void CClient::SetSyncFinished(bool finished) { WriteState(sync_finished_, finished); }

int64_t CClient::LastSyncTime() { return ReadState(last_sync_time_); }

int64_t CClient::GetConnectAckTime() { return ReadState(connect_ack_time_); }

void CClient::SetConnectAckTime(int64_t time_ms) { WriteState(connect_ack_time_, time_ms); }

bool CClient::IsDatabaseNotified() { return ReadState(database_notified_); }

void CClient::SetDatabaseNotified(bool notified) { WriteState(database_notified_, notified); }

void CClient::SetDeviceId(const std::string& device_id) { WriteState(device_id_, device_id); }

void CClient::RegisterMessageType(const std::string& object_name, int32_t flags) {
  CAutoLock hold(registry_lock_);
  message_types_[object_name] = flags;
}

bool CClient::MessageTypeFlags(const std::string& object_name, int32_t* flags) {
  CAutoLock hold(registry_lock_);
  auto it = message_types_.find(object_name);
  if (it == message_types_.end()) return false;
  *flags = it->second;
  return true;
}

void CClient::RegisterSignalMessages(const CIdNameEntry* entries, int count) {
  CAutoLock hold(registry_lock_);
  for (int i = 0; i < count; ++i)
    signal_types_.insert(FixedText(entries[i].id, sizeof(entries[i].id)));
}

void CClient::RegisterMergeMessages(const CIdNameEntry* entries, int count) {
  CAutoLock hold(registry_lock_);
  for (int i = 0; i < count; ++i)
    merge_types_.insert(FixedText(entries[i].id, sizeof(entries[i].id)));
}

bool CClient::IsSignalMessage(const std::string& object_name) {
  CAutoLock hold(registry_lock_);
  return signal_types_.count(object_name) != 0;
}

bool CClient::IsMergeMessage(const std::string& object_name) {
  CAutoLock hold(registry_lock_);
  return merge_types_.count(object_name) != 0;
}

#define VL_SLOT_SETTER(Name, Type, slot) \
  void CClient::Name(Type* listener) {   \
    CAutoLock hold(slot.lock);           \
    slot.listener = listener;            \
  }
VL_SLOT_SETTER(SetMessageListener, MessageListener, message_slot_)
VL_SLOT_SETTER(SetFilterListener, FilterListener, filter_slot_)
VL_SLOT_SETTER(SetExceptionListener, ExceptionListener, exception_slot_)
VL_SLOT_SETTER(SetCollectionListener, ConnectionCollectionListener, collection_slot_)
VL_SLOT_SETTER(SetRealTimeLogListener, RealTimeLogListener, rtlog_slot_)
VL_SLOT_SETTER(SetStatusNotificationListener, StatusNotificationListener, status_slot_)
#undef VL_SLOT_SETTER

}  // namespace KeshCloud
