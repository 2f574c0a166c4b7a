#include "messaging/client/ks_real_engine.h"

#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/protocol_log.h"

namespace {

// The command is not part of this engine: the caller hears the missing-client code once.
void NotCarried(const char* tag) {
  KeshCloud::ProtocolLog("P-reason-C;;;%s;;;command not carried by the engine", tag);
}

}  // namespace

bool KSRealEngine::init(const std::string& app_key, const std::string& app_name,
                        const std::string& device_id, const std::string& storage_root) {
  return KeshCloud::init(app_key.c_str(), app_name.c_str(), device_id.c_str(),
                         storage_root.c_str(), nullptr) != nullptr;
}

void KSRealEngine::app_terminate(int reason) { KeshCloud::app_terminate(reason); }
void KSRealEngine::set_deviceid(const std::string& id) { KeshCloud::set_deviceid(id.c_str()); }
void KSRealEngine::env_notify(int code) { KeshCloud::env_notify(code); }
void KSRealEngine::set_environment(int flag) { KeshCloud::set_environment(flag); }
int64_t KSRealEngine::deltatime() { return KeshCloud::deltatime(); }

void KSRealEngine::connect(const std::string& token,
                           const std::vector<KeshCloud::collectionEntry>& servers,
                           const std::string& user_id, KeshCloud::ConnectAckListener* listener,
                           const std::string& version, const KeshCloud::CConnectOptions& options) {
  KeshCloud::connect(token.c_str(), servers.data(), static_cast<int>(servers.size()),
                     user_id.c_str(), listener, version.c_str(), options);
}

void KSRealEngine::disconnect(int reason) { KeshCloud::disconnect(reason); }

void KSRealEngine::set_msg_listener(KeshCloud::MessageListener* l) {
  KeshCloud::set_msg_listener(l);
}
void KSRealEngine::set_filter_listener(KeshCloud::FilterListener* l) {
  KeshCloud::set_filter_listener(l);
}
void KSRealEngine::set_exception_listener(KeshCloud::ExceptionListener* l) {
  KeshCloud::set_exception_listener(l);
}
void KSRealEngine::set_collection_listener(KeshCloud::ConnectionCollectionListener* l) {
  KeshCloud::set_collection_listener(l);
}
void KSRealEngine::set_chatroom_staus_listener(KeshCloud::StatusNotificationListener* l) {
  KeshCloud::set_chatroom_staus_listener(l);
}
void KSRealEngine::set_rtlog_listener(KeshCloud::RealTimeLogListener* l) {
  KeshCloud::set_rtlog_listener(l);
}

int KSRealEngine::reg_msg(const std::string& object_name, int32_t flags) {
  return KeshCloud::reg_msg(object_name.c_str(), flags);
}
void KSRealEngine::reg_cmd(const KeshCloud::CIdNameEntry* entries, int count) {
  KeshCloud::reg_cmd(entries, count);
}
void KSRealEngine::reg_del(const KeshCloud::CIdNameEntry* entries, int count) {
  KeshCloud::reg_del(entries, count);
}

bool KSRealEngine::msg_id(int64_t id, KeshCloud::CMessageInfo* out) {
  return KeshCloud::msg_id(id, out);
}
bool KSRealEngine::msg_uid(const std::string& uid, KeshCloud::CMessageInfo* out) {
  return KeshCloud::msg_uid(uid.c_str(), out);
}
int64_t KSRealEngine::sendtime_id(int64_t id) { return KeshCloud::sendtime_id(id); }
bool KSRealEngine::push_setting_local(int key, std::string* out) {
  return KeshCloud::push_setting_local(key, out);
}
bool KSRealEngine::offline_message_duration(std::string* out) {
  return KeshCloud::offline_message_duration(out);
}

void KSRealEngine::get_status(const std::string&, KeshCloud::TokenListener* listener) {
  NotCarried("get_status");
  if (listener != nullptr) listener->OnComplete(KeshCloud::kCodeClientUninitialized, "");
}
void KSRealEngine::set_status(int, KeshCloud::BizAckListener* listener) {
  NotCarried("set_status");
  if (listener != nullptr) listener->OnComplete(KeshCloud::kCodeClientUninitialized, 0);
}
void KSRealEngine::get_authtoken(const std::string&, KeshCloud::TokenListener* listener) {
  NotCarried("get_authtoken");
  if (listener != nullptr) listener->OnComplete(KeshCloud::kCodeClientUninitialized, "");
}
void KSRealEngine::set_push_setting(int, const std::string&,
                                    KeshCloud::PushSettingListener* listener) {
  NotCarried("set_push_setting");
  if (listener != nullptr) listener->OnError(KeshCloud::kCodeClientUninitialized);
}
void KSRealEngine::set_offline_msg_setting(const std::string&,
                                           KeshCloud::UserSettingListener* listener) {
  NotCarried("set_offline_msg_setting");
  if (listener != nullptr) listener->OnError(KeshCloud::kCodeClientUninitialized);
}
