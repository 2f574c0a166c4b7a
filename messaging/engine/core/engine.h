// The engine's flat interface: the free functions the messaging client calls for start-up,
// shutdown, connection, listeners, message-type registration and sending. Every function checks
// its listener and arguments, then reaches the published client under the interface lock. The
// functions that only read or write the local message store are in engine_store.h.
#pragma once

#include <cstdint>

#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"

namespace KeshCloud {

class CClient;

// Texts longer than these are refused with 33003.
inline constexpr size_t kMaxIdLength = 64;
inline constexpr size_t kMaxObjectNameLength = 256;

// Binds the flat functions called on this thread to `client`, an engine of its own
// (CClient::Create), until the scope ends; scopes nest. So one interface serves two members'
// engines in one process. init then starts that engine, app_terminate ends it, and the
// transport and store calls reach its transport and store; the default engine is left alone.
class CEngineScope {
 public:
  explicit CEngineScope(CClient* client);
  ~CEngineScope();
  CEngineScope(const CEngineScope&) = delete;
  CEngineScope& operator=(const CEngineScope&) = delete;
  // The engine bound on this thread, or null.
  static CClient* Bound();

 private:
  CClient* previous_;
};

CClient* init(const char* app_key, const char* app_name, const char* device_id,
              const char* storage_root, void* unused);
void app_terminate(int reason);
void set_deviceid(const char* device_id);
// The device description sent with the next CONNECT; a null text counts as empty.
void set_devinfo(const char* manufacturer, const char* model, const char* os_version,
                 const char* network_type, const char* carrier);
void set_environment(int flag);
// Hands an environment code (101 network lost, 102 background, 103 foreground, 105 ping now,
// 107 disconnect) to the channel.
void env_notify(int code);
int use_rtconly();
int64_t deltatime();

void connect(const char* token, const collectionEntry* servers, int count, const char* user_id,
             ConnectAckListener* listener, const char* version, const CConnectOptions& options);
void disconnect(int reason);

void set_msg_listener(MessageListener* listener);
void set_filter_listener(FilterListener* listener);
void set_exception_listener(ExceptionListener* listener);
void set_collection_listener(ConnectionCollectionListener* listener);
void set_rtlog_listener(RealTimeLogListener* listener);
void set_chatroom_staus_listener(StatusNotificationListener* listener);

int reg_msg(const char* object_name, int32_t flags);
void reg_cmd(const CIdNameEntry* entries, int count);
void reg_del(const CIdNameEntry* entries, int count);

// Sends one message; `row_id` is its stored row (0 when not stored). Byte 0 of `options` marks
// a message that mentions users, bytes 2 and 3 are the two send-option bits.
void send_msg(const char* target_id, int32_t category, int32_t transfer_type,
              const char* object_name, const char* content, const char* push_text,
              const char* push_data, int64_t row_id, const CIdNameEntry* recipients,
              int32_t recipient_count, PublishAckListener* listener, int32_t options);

// The storage token of a file type (1 or more), the download URL of a stored file, and a user's
// name and portrait.
void file_token(int32_t file_type, TokenListener* listener);
void file_url(int32_t file_type, const char* file_key, const char* file_name,
              TokenListener* listener);
void userinfo(const char* user_id, UserInfoListener* listener);

}  // namespace KeshCloud
