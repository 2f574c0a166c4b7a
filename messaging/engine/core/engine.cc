/*
 * Implements the flat interface as a thin layer over CClient: a call checks its arguments, finds
 * the engine it is meant for and hands the work on. The engine is the one a CEngineScope has bound
 * on the calling thread, otherwise the one init published. Starting and ending take the lifecycle
 * lock first and the interface lock inside it, and the pointer to the default engine changes only
 * under the latter. Setters log a refusal, while connect and the commands report it through the
 * caller's listener. Sending, file and user calls end by launching a command object on the client
 * found.
 */
#include "messaging/engine/core/engine.h"

#include <chrono>
#include <cstring>
#include <string>

#include "messaging/engine/commands/media_token_command.h"
#include "messaging/engine/commands/message_command.h"
#include "messaging/engine/commands/user_info_command.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/internal/engine_checks.h"
#include "messaging/engine/core/internal/engine_launch.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/mutex.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

using engine_internal::Checked;
using engine_internal::CheckedWith;
using engine_internal::Launch;
using engine_internal::ListenerNull;
using engine_internal::ParameterInvalid;
using engine_internal::Published;
using engine_internal::Uninitialized;
using engine_internal::ValidId;
using engine_internal::ValidObjectName;

namespace {

// Guards g_published. The mutex is created on first use and never deleted, so a thread that still
// calls in while the process exits finds it intact; LifecycleLock is built the same way.
Mutex& InterfaceLock() {
  static Mutex* lock = new Mutex();
  return *lock;
}

// Serialises init and app_terminate so that two callers never start two engines.
Mutex& LifecycleLock() {
  static Mutex* lock = new Mutex();
  return *lock;
}

// Null until init has finished and again after app_terminate; an engine bound by a scope is never
// stored here.
CClient* g_published = nullptr;
// One value per thread, so it is read and written without a lock, and a binding on one thread does
// not affect calls made on another.
thread_local CClient* t_bound = nullptr;

}  // namespace

// Keeps the earlier binding so that scopes nest: with A bound, an inner scope for B makes calls go
// to B, and its end brings A back. A scope must end on the thread that opened it, since the
// destructor writes that thread's t_bound.
CEngineScope::CEngineScope(CClient* client) : previous_(t_bound) { t_bound = client; }
CEngineScope::~CEngineScope() { t_bound = previous_; }
CClient* CEngineScope::Bound() { return t_bound; }

// A binding wins even when its engine is not started: the answer is then null, not the default
// engine, so a call meant for one member never lands on another's engine. The lock covers only the
// reading of the pointer, not the caller's later use of it.
CClient* engine_internal::Published() {
  if (t_bound != nullptr) return t_bound->IsStarted() ? t_bound : nullptr;
  CAutoLock hold(InterfaceLock());
  return g_published;
}

namespace {

// L is the listener type and Set the matching CClient member function. Null is refused, so these
// setters can replace a listener but not remove one.
template <class L, class Set>
void InstallListener(const char* tag, L* listener, Set set) {
  if (listener == nullptr) {
    ListenerNull(tag);
    return;
  }
  CClient* client = Published();
  if (client == nullptr) {
    Uninitialized(tag);
    return;
  }
  (client->*set)(listener);
}

}  // namespace

CClient* init(const char* app_key, const char* app_name, const char* device_id,
              const char* storage_root, void*) {
  // The application key and storage root must have text; the name and device id may be empty but
  // not null.
  if (app_key == nullptr || app_name == nullptr || device_id == nullptr ||
      storage_root == nullptr || app_key[0] == '\0' || storage_root[0] == '\0') {
    ParameterInvalid("init");
    return nullptr;
  }
  CAutoLock lifecycle(LifecycleLock());
  // Asks Bound and not Published, because Published gives null for a bound engine that is not yet
  // started, which is the very one to start here.
  if (CClient* bound = CEngineScope::Bound()) {
    if (bound->IsStarted() && bound->AppKey() == app_key) return bound;
    if (bound->IsStarted()) bound->Shutdown(true, false);
    bound->Init(app_key, app_name, device_id, storage_root);
    return bound;
  }
  CClient* running = Published();
  // A repeated init with the same key returns the running engine as it is; the other arguments of
  // that call are ignored. Only a different key shuts it down and starts again.
  if (running != nullptr && running->AppKey() == app_key) return running;
  if (running != nullptr) {
    running->Shutdown(true, false);
    CAutoLock hold(InterfaceLock());
    g_published = nullptr;
  }
  ProtocolLogDetail("P-reason-C;;;init;;;deviceId:%s,appid:%s,appName:%s", device_id, app_key,
                    app_name);
  CClient& client = CClient::GetInstance();
  client.Init(app_key, app_name, device_id, storage_root);
  // Published only after Init has returned, so no other thread obtains the default engine half set
  // up.
  CAutoLock hold(InterfaceLock());
  g_published = &client;
  return &client;
}

// The engine's threads stop before the channel is destroyed: the time-outs of the closing
// session are then answered by the shutdown, on the caller's thread, before it returns. The last
// work thread is waited for even when no session was left to close: a channel that has just
// ended still deletes its session on that thread, and the deletion hands over those time-outs.
void app_terminate(int reason) {
  if (CClient* bound = CEngineScope::Bound()) {
    CAutoLock lifecycle(LifecycleLock());
    // Read once, before the threads stop, so that the steps before and after DestroyChannel follow
    // the same answer. The channel is destroyed even if the engine was not started.
    const bool started = bound->IsStarted();
    if (started) bound->StopThreads();
    bound->EngineTransport().DestroyChannel(reason);
    if (started) bound->Shutdown(true, true);
    return;
  }
  set_protocol_log_listener(1, nullptr);
  CAutoLock lifecycle(LifecycleLock());
  CClient* client = Published();
  if (client != nullptr) client->StopThreads();
  DestroyChannel(reason);
  if (client == nullptr) return;
  client->Shutdown(true, true);
  CAutoLock hold(InterfaceLock());
  g_published = nullptr;
}

void set_deviceid(const char* device_id) {
  if (device_id == nullptr) {
    ParameterInvalid("set_deviceid");
    return;
  }
  CClient* client = Published();
  if (client == nullptr) {
    Uninitialized("set_deviceid");
    return;
  }
  client->SetDeviceId(device_id);
}

void set_devinfo(const char* manufacturer, const char* model, const char* os_version,
                 const char* network_type, const char* carrier) {
  // A missing text is kept as empty, as the device description has a field for each.
  const auto text = [](const char* t) { return std::string(t == nullptr ? "" : t); };
  // Looks at the binding alone and does not ask for a started engine, so the description can be
  // given before init.
  if (CClient* bound = CEngineScope::Bound()) {
    bound->EngineTransport().SetDeviceInfo(text(manufacturer), text(model), text(os_version),
                                           text(network_type), text(carrier));
    return;
  }
  SetDeviceInfo(text(manufacturer), text(model), text(os_version), text(network_type),
                text(carrier));
}

void env_notify(int code) {
  if (Published() == nullptr) {
    ProtocolLogDetail("P-reason-C;;;env_notify;;;client uninitialized, env(%d)", code);
    return;
  }
  if (CClient* bound = CEngineScope::Bound()) {
    bound->EngineTransport().NotifyEnvironment(code);
    return;
  }
  NotifyEnvironment(code);
}

void set_environment(int flag) {
  CClient* client = Published();
  if (client == nullptr) {
    Uninitialized("set_environment");
    return;
  }
  client->SetEnvironment(flag);
}

// Returns 1 when the request was handed to a client and 0 when there is none.
int use_rtconly() {
  CClient* client = Published();
  if (client == nullptr) return 0;
  client->UseRtcOnly();
  return 1;
}

int64_t deltatime() {
  CClient* client = Published();
  return client == nullptr ? 0 : client->GetDeltaTime();
}

void connect(const char* token, const collectionEntry* servers, int count, const char* user_id,
             ConnectAckListener* listener, const char* version, const CConnectOptions& options) {
  if (listener == nullptr) {
    ListenerNull("connect");
    return;
  }
  // Arguments are checked before the client, so a bad argument is reported as such even before
  // init. The null test must precede strlen. An id of 64 characters passes, 65 does not, and an
  // empty one is let through here.
  if (token == nullptr || token[0] == '\0' || user_id == nullptr ||
      std::strlen(user_id) > kMaxIdLength || version == nullptr || version[0] == '\0' ||
      count <= 0 || servers == nullptr) {
    listener->OnConnectAck(kCodeInvalidArgument, std::string(), 0, 0, std::string());
    return;
  }
  CClient* client = Published();
  if (client == nullptr) {
    listener->OnConnectAck(kCodeClientUninitialized, std::string(), 0, 0, std::string());
    return;
  }
  client->Connect(token, servers, count, user_id, listener, version, options);
}

void disconnect(int reason) {
  CClient* client = Published();
  if (client == nullptr) {
    Uninitialized("disconnect");
    return;
  }
  client->Disconnect(reason);
}

void set_msg_listener(MessageListener* listener) {
  InstallListener("set_msg_listener", listener, &CClient::SetMessageListener);
}
void set_filter_listener(FilterListener* listener) {
  InstallListener("set_filter_listener", listener, &CClient::SetFilterListener);
}
void set_exception_listener(ExceptionListener* listener) {
  InstallListener("set_exception_listener", listener, &CClient::SetExceptionListener);
}
void set_collection_listener(ConnectionCollectionListener* listener) {
  InstallListener("set_collection_listener", listener, &CClient::SetCollectionListener);
}
void set_rtlog_listener(RealTimeLogListener* listener) {
  InstallListener("set_rtlog_listener", listener, &CClient::SetRealTimeLogListener);
}
void set_chatroom_staus_listener(StatusNotificationListener* listener) {
  InstallListener("set_chatroom_staus_listener", listener, &CClient::SetStatusNotificationListener);
}

// Returns 1 once the type is registered, otherwise 0; a missing client gives 0 without the log
// line that a bad name gets.
int reg_msg(const char* object_name, int32_t flags) {
  if (!ValidObjectName(object_name)) {
    ParameterInvalid("reg_msg");
    return 0;
  }
  CClient* client = Published();
  if (client == nullptr) return 0;
  client->RegisterMessageType(object_name, flags);
  return 1;
}

namespace {

void RegisterTypes(const char* tag, const CIdNameEntry* entries, int count,
                   void (CClient::*add)(const CIdNameEntry*, int)) {
  if (entries == nullptr || count <= 0) {
    ParameterInvalid(tag);
    return;
  }
  CClient* client = Published();
  if (client == nullptr) {
    Uninitialized(tag);
    return;
  }
  (client->*add)(entries, count);
}

}  // namespace

void reg_cmd(const CIdNameEntry* entries, int count) {
  RegisterTypes("reg_cmd", entries, count, &CClient::RegisterSignalMessages);
}

void reg_del(const CIdNameEntry* entries, int count) {
  RegisterTypes("reg_del", entries, count, &CClient::RegisterMergeMessages);
}

void send_msg(const char* target_id, int32_t category, int32_t transfer_type,
              const char* object_name, const char* content, const char* push_text,
              const char* push_data, int64_t row_id, const CIdNameEntry* recipients,
              int32_t recipient_count, PublishAckListener* listener, int32_t options) {
  // Recipients may be null only with a count of 0. The push texts are not checked, so the command
  // can receive them as null.
  const bool valid = ValidId(target_id) && ValidObjectName(object_name) && content != nullptr &&
                     recipient_count >= 0 && (recipient_count == 0 || recipients != nullptr);
  CClient* client = Checked("send_msg", listener, valid);
  if (client == nullptr) return;
  int32_t flags = 0;
  client->MessageTypeFlags(object_name, &flags);
  // Byte i of the options, counted from the lowest; the unsigned cast keeps the shift free of sign
  // bits when options is negative. With 0x01000001, bytes 0 and 3 are 1: type flags of 3 become 7,
  // and bits becomes 2. Byte 1 is not read.
  const auto byte = [options](int i) { return (static_cast<uint32_t>(options) >> (8 * i)) & 0xFF; };
  if (byte(0) != 0) flags += 4;
  const int32_t bits = (byte(2) != 0 ? 1 : 0) | (byte(3) != 0 ? 2 : 0);
  Launch(client, new CMessageCommand(target_id, category, transfer_type, object_name, content,
                                     push_text, push_data, row_id, flags, recipients,
                                     recipient_count, bits, listener));
}

namespace {

// Token and address refusals name a bad argument in their text.
void RefuseFile(TokenListener* listener, int32_t code) {
  // Codes other than the invalid argument carry an empty text.
  listener->OnComplete(code, code == kCodeInvalidArgument ? "parameter error" : std::string());
}

}  // namespace

void file_token(int32_t file_type, TokenListener* listener) {
  // RefuseFile is passed along because a TokenListener is answered with a code and a text
  // together.
  CClient* client = CheckedWith("file_token", listener, file_type >= 1, RefuseFile);
  if (client == nullptr) return;
  Launch(client, new CGetUploadTokenCommand(file_type, listener));
}

void file_url(int32_t file_type, const char* file_key, const char* file_name,
              TokenListener* listener) {
  // Only null is refused for the key and name; empty texts go on to the command.
  const bool valid = file_type >= 1 && file_key != nullptr && file_name != nullptr;
  CClient* client = CheckedWith("file_url", listener, valid, RefuseFile);
  if (client == nullptr) return;
  Launch(client, new CGetDownloadUrlCommand(file_type, file_key, file_name, listener));
}

void userinfo(const char* user_id, UserInfoListener* listener) {
  CClient* client = Checked("userinfo", listener, ValidId(user_id));
  if (client == nullptr) return;
  Launch(client, new CUserInfoCommand(user_id, 1, listener));
}

}  // namespace KeshCloud
