// KSEngine: the engine's flat interface as the messaging client sees it, one virtual per entry
// under the engine's own names. The client talks to nothing else, so that the real engine
// (KSRealEngine) and a scripted one for tests stand behind the same calls. Listener contracts
// are the engine's: a per-call listener gets exactly one answer, at once on the caller's thread
// for a refused argument (33003) or a missing engine client (33001), else later on the engine's
// processing thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"

class KSEngine {
 public:
  virtual ~KSEngine() = default;

  // Life cycle. init answers whether an engine client now runs.
  virtual bool init(const std::string& app_key, const std::string& app_name,
                    const std::string& device_id, const std::string& storage_root) = 0;
  virtual void app_terminate(int reason) = 0;
  virtual void set_deviceid(const std::string& device_id) = 0;
  virtual void env_notify(int code) = 0;
  // Selects the private-cloud environment (1) or the public one (0) before a connect; an engine
  // with a single environment has nothing to select.
  virtual void set_environment(int /*flag*/) {}
  virtual int64_t deltatime() = 0;

  // Connection.
  virtual void connect(const std::string& token,
                       const std::vector<KeshCloud::collectionEntry>& servers,
                       const std::string& user_id, KeshCloud::ConnectAckListener* listener,
                       const std::string& version, const KeshCloud::CConnectOptions& options) = 0;
  virtual void disconnect(int reason) = 0;

  // Long-lived listeners.
  virtual void set_msg_listener(KeshCloud::MessageListener* listener) = 0;
  virtual void set_filter_listener(KeshCloud::FilterListener* listener) = 0;
  virtual void set_exception_listener(KeshCloud::ExceptionListener* listener) = 0;
  virtual void set_collection_listener(KeshCloud::ConnectionCollectionListener* listener) = 0;
  virtual void set_chatroom_staus_listener(KeshCloud::StatusNotificationListener* listener) = 0;
  virtual void set_rtlog_listener(KeshCloud::RealTimeLogListener* listener) = 0;

  // Message types: stored and counted flags by wire name, merge and signal name lists.
  virtual int reg_msg(const std::string& object_name, int32_t flags) = 0;
  virtual void reg_cmd(const KeshCloud::CIdNameEntry* entries, int count) = 0;
  virtual void reg_del(const KeshCloud::CIdNameEntry* entries, int count) = 0;

  // Stored messages.
  virtual bool msg_id(int64_t id, KeshCloud::CMessageInfo* out) = 0;
  virtual bool msg_uid(const std::string& uid, KeshCloud::CMessageInfo* out) = 0;
  virtual int64_t sendtime_id(int64_t id) = 0;

  // Stored settings: push keys 1..3 and the offline message duration.
  virtual bool push_setting_local(int key, std::string* out) = 0;
  virtual bool offline_message_duration(std::string* out) = 0;

  // Account operations on the server.
  // The online-status text of a user; OnComplete(status, text).
  virtual void get_status(const std::string& user_id, KeshCloud::TokenListener* listener) = 0;
  virtual void set_status(int status, KeshCloud::BizAckListener* listener) = 0;
  // The single-sign-on token; OnComplete(status, token).
  virtual void get_authtoken(const std::string& request, KeshCloud::TokenListener* listener) = 0;
  // Keys 1..3; OnSuccess(value, new settings version) or OnError(code).
  virtual void set_push_setting(int key, const std::string& value,
                                KeshCloud::PushSettingListener* listener) = 0;
  // OnSuccess(new settings version) or OnError(code).
  virtual void set_offline_msg_setting(const std::string& value,
                                       KeshCloud::UserSettingListener* listener) = 0;

  // A discussion from the server; OnSuccess(record) or OnError(code). An engine without the
  // command answers once with 33001 (no engine client for it).
  virtual void discussion_info(const std::string& /*discussion_id*/,
                               KeshCloud::DiscussionInfoListener* listener) {
    if (listener != nullptr) listener->OnError(33001);
  }
};
