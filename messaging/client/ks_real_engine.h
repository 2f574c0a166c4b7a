// KSRealEngine: KSEngine on the engine's flat interface (messaging/engine/core/engine.h and
// engine_store.h). Each call passes straight through; the few account commands this engine
// does not carry yet answer their listener at once with 33001 and a log line naming them.
#pragma once

#include "messaging/client/ks_engine.h"

class KSRealEngine final : public KSEngine {
 public:
  bool init(const std::string& app_key, const std::string& app_name, const std::string& device_id,
            const std::string& storage_root) override;
  void app_terminate(int reason) override;
  void set_deviceid(const std::string& device_id) override;
  void env_notify(int code) override;
  void set_environment(int flag) override;
  int64_t deltatime() override;

  void connect(const std::string& token, const std::vector<KeshCloud::collectionEntry>& servers,
               const std::string& user_id, KeshCloud::ConnectAckListener* listener,
               const std::string& version, const KeshCloud::CConnectOptions& options) override;
  void disconnect(int reason) override;

  void set_msg_listener(KeshCloud::MessageListener* listener) override;
  void set_filter_listener(KeshCloud::FilterListener* listener) override;
  void set_exception_listener(KeshCloud::ExceptionListener* listener) override;
  void set_collection_listener(KeshCloud::ConnectionCollectionListener* listener) override;
  void set_chatroom_staus_listener(KeshCloud::StatusNotificationListener* listener) override;
  void set_rtlog_listener(KeshCloud::RealTimeLogListener* listener) override;

  int reg_msg(const std::string& object_name, int32_t flags) override;
  void reg_cmd(const KeshCloud::CIdNameEntry* entries, int count) override;
  void reg_del(const KeshCloud::CIdNameEntry* entries, int count) override;

  bool msg_id(int64_t id, KeshCloud::CMessageInfo* out) override;
  bool msg_uid(const std::string& uid, KeshCloud::CMessageInfo* out) override;
  int64_t sendtime_id(int64_t id) override;
  bool push_setting_local(int key, std::string* out) override;
  bool offline_message_duration(std::string* out) override;

  void get_status(const std::string& user_id, KeshCloud::TokenListener* listener) override;
  void set_status(int status, KeshCloud::BizAckListener* listener) override;
  void get_authtoken(const std::string& request, KeshCloud::TokenListener* listener) override;
  void set_push_setting(int key, const std::string& value,
                        KeshCloud::PushSettingListener* listener) override;
  void set_offline_msg_setting(const std::string& value,
                               KeshCloud::UserSettingListener* listener) override;
};
