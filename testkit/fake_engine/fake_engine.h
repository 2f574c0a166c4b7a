// FakeEngine: a scripted engine behind KSEngine for tests of the messaging client's own logic.
// It records every call, refuses bad arguments at once on the caller's thread as the engine
// does (33003, 33001 before init), answers everything else on a processing thread of its own
// (scripted codes and texts, or success), lets a test inject received messages, connection
// exceptions and chat-room notices through the installed listeners, and keeps an in-memory
// store with the engine's ordering and paging rules. End-to-end tests use the real engine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/ks_engine.h"
#include "platform/base/dispatch.h"

namespace testkit {

class FakeEngine final : public KSEngine {
 public:
  struct Call {
    std::string name;
    std::vector<std::string> args;
  };
  // A scripted answer of one entry: its code, text and number.
  struct Answer {
    int32_t code = 0;
    std::string text;
    int64_t number = 0;
  };

  FakeEngine();
  // Ends the processing thread after what it still holds.
  ~FakeEngine() override;

  // --- What the client did. ---
  std::vector<Call> calls() const;
  // The entry names in call order.
  std::vector<std::string> callNames() const;
  size_t count(const std::string& name) const;
  // reg_msg in order: wire name and flag.
  std::vector<std::pair<std::string, int32_t>> registeredTypes() const;
  std::vector<std::string> signalNames() const;
  std::vector<std::string> mergeNames() const;
  bool started() const;
  std::string deviceId() const;

  // --- Scripting. ---
  // The next answer of `entry` ("connect", "get_status", "set_status", "get_authtoken",
  // "set_push_setting", "set_offline_msg_setting"); answers without a script succeed.
  void script(const std::string& entry, Answer answer);
  // Answers held back until release() (a server that is slow to answer).
  void holdAnswers(bool hold);
  void release();
  void setDeltaTime(int64_t ms);
  // Runs `task` on the processing thread after what is queued there.
  void onProcessingThread(std::function<void()> task);
  // Returns once everything queued on the processing thread has run.
  void waitIdle();

  // --- Injection through the installed listeners (processing thread). ---
  void injectMessage(const KeshCloud::CMessageInfo& record, int left = 0, bool offline = false);
  void injectException(int32_t code, int32_t detail = 0);
  void injectChatroomNotice(const std::string& room_id);

  // --- Store. ---
  // Stores a message and answers its row id (ids count from 1).
  int64_t storeMessage(KeshCloud::CMessageInfo record);
  void storeConversation(KeshCloud::CConversationInfo info);
  // Forgets every stored message and conversation; row ids go on counting.
  void clearStore();
  void setStoreOpen(bool open);
  void setPushSettingLocal(int key, std::optional<std::string> value);
  void setOfflineDuration(std::optional<std::string> value);
  // Up to `count` messages of a conversation from the row `base_id` (-1: from the newest),
  // older ones newest first or newer ones oldest first, the base row itself left out.
  std::vector<KeshCloud::CMessageInfo> history(const std::string& target_id, int32_t category,
                                               int64_t base_id, int count, bool older) const;
  // Conversations of the categories (all for none): top ones first, then by activity time (the
  // later of draft time and latest message time) newest first.
  std::vector<KeshCloud::CConversationInfo> conversations(
      const std::vector<int32_t>& categories) const;

  // --- KSEngine. ---
  bool init(const std::string& app_key, const std::string& app_name, const std::string& device_id,
            const std::string& storage_root) override;
  void app_terminate(int reason) override;
  void set_deviceid(const std::string& device_id) override;
  void env_notify(int code) override;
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
  // The store's reads of conversations and history, answered from the in-memory store.
  bool his_msg(const std::string& target_id, int32_t category, const std::string& object_name,
               int64_t base_id, int count, std::vector<KeshCloud::CMessageInfo>* out,
               bool older) override;
  bool conv_list(const CConversationEntry* types, int count,
                 std::vector<KeshCloud::CConversationInfo>* out) override;
  bool conv(const std::string& target_id, int32_t category,
            KeshCloud::CConversationInfo* out) override;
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

 private:
  void record(std::string name, std::vector<std::string> args);
  Answer takeAnswer(const std::string& entry);
  // Queues a server answer (held while holdAnswers is on).
  void answer(std::function<void()> task);

  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::vector<std::pair<std::string, int32_t>> types_;
  std::vector<std::string> signals_, merges_;
  std::map<std::string, std::deque<Answer>> scripts_;
  bool started_ = false;
  bool store_open_ = true;
  bool hold_ = false;
  std::vector<std::function<void()>> held_;
  std::string device_id_;
  std::string user_id_;
  int64_t delta_time_ = 0;
  KeshCloud::MessageListener* message_listener_ = nullptr;
  KeshCloud::FilterListener* filter_listener_ = nullptr;
  KeshCloud::ExceptionListener* exception_listener_ = nullptr;
  KeshCloud::ConnectionCollectionListener* collection_listener_ = nullptr;
  KeshCloud::StatusNotificationListener* status_listener_ = nullptr;
  std::map<int64_t, KeshCloud::CMessageInfo> messages_;
  int64_t next_id_ = 1;
  std::vector<KeshCloud::CConversationInfo> conversations_;
  std::map<int, std::string> push_settings_;
  std::optional<std::string> offline_duration_;
  // Last: ended first, so nothing it runs outlives the state above.
  base::SerialQueue processing_{"fake-engine-processing"};
};

}  // namespace testkit
