// CClient: an engine's client object — who the user is, the connection state, the listener
// slots, the message-type registries and the two engine threads (processing and timer) — and
// ConnectCallback, its answer of the pending connect. The flat interface in engine.h reaches the
// default client (`GetInstance`); `Create` makes an independent engine with its own queue,
// transport, store and threads. The processing thread and the commands call back into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "messaging/engine/commands/command_transport.h"
#include "messaging/engine/commands/engine_client.h"
#include "messaging/engine/commands/pb_env.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/data_queue.h"
#include "messaging/engine/transport/engine_listeners.h"
#include "messaging/engine/transport/engine_records.h"
#include "messaging/engine/transport/message_uid.h"
#include "messaging/engine/transport/mutex.h"
#include "messaging/engine/transport/transport.h"

namespace KeshCloud {

class CChannel;
class CClient;

// The acknowledgement part of a pushed frame handed to OnNotify.
struct CPublishInfo {
  uint16_t message_id = 0;
  uint16_t millis = 0;
  int32_t flag = 0;         // the frame's DUP value
  int64_t server_time = 0;  // seconds
  std::string uid;
};

class ConnectCallback : public ICallback {
 public:
  // The default client's.
  static ConnectCallback& Instance();
  explicit ConnectCallback(CClient* client) : client_(client) {}

  // Stores the listener when none is pending (or when `listener` is null); false when a connect
  // is pending and a new listener comes. `release` marks the callback free.
  bool SetListener(ConnectAckListener* listener, bool release);
  bool IsFree();
  // Frees the callback when `listener` is still the one pending; true when it was.
  bool TakeListener(ConnectAckListener* listener);

  void OnData(const uint8_t* bytes, size_t length) override;
  void OnResult(int32_t code, const std::string& text, int64_t detail, int64_t round_trip,
                const std::string& extra) override;
  void OnText(const std::string& text, int64_t number) override;

 private:
  CClient* const client_;  // the client this callback answers for; owns it
  Mutex lock_;
  ConnectAckListener* listener_ = nullptr;
  std::string user_id_;
  bool free_ = true;
};

class CClient : public IEngineClient, public ICommandTransport {
 public:
  // The default engine, on the process-wide queue, transport, store and uid generator.
  static CClient& GetInstance();
  // An independent engine owning its queue, transport, store, uid generator, connect callback,
  // sync state (IEngineClient) and threads; its destructor ends the connection and joins every
  // thread.
  static std::unique_ptr<CClient> Create();
  ~CClient() override;
  CTransport& EngineTransport() { return *transport_; }
  ConnectCallback& GetConnectCallback() { return connect_callback_; }
  CMessageUid& UidGenerator() { return *uids_; }

  void Init(const std::string& app_key, const std::string& app_name, const std::string& device_id,
            const std::string& storage_root);
  // Ends the threads (joined when `join`), answers the commands still owed an answer, drops the
  // connection state and the listeners; with `join_work_thread` also waits for the transport's
  // last work thread first.
  void Shutdown(bool join, bool join_work_thread);
  // Ends the timer and processing threads (all but the calling one) ahead of a shutdown that
  // closes the connection, so that what the closing session still owes is answered by the
  // shutdown on the caller's thread instead of by a processing thread racing its end.
  void StopThreads();
  bool IsStarted();
  const std::string& AppKey() const { return app_key_; }

  void Connect(const std::string& token, const collectionEntry* servers, int count,
               const std::string& user_id, ConnectAckListener* listener, const std::string& version,
               const CConnectOptions& options);
  void Disconnect(int reason);
  bool OpenUserStore(const std::string& user_id);
  void OnConnected(bool opened, bool failed);
  void NotifyConnectionStatus(int32_t code, int32_t detail, const std::string& text);
  void StartSync(bool reset, bool pull, bool reset_cache, bool silent);
  // The user id a CONNACK may name: the one asked for, or any when none was asked.
  std::string RequestedUserId();

  // The member's store folder for a user id ("%s%s/%s/" with both names made safe names).
  std::string StoreFolder(const std::string& user_id) const;
  // One safe path component that stands for `name` alone: every byte outside [A-Za-z0-9_-] is
  // written as "%XX" (upper-case hex), so no two names share a folder, and there are no
  // separators, control bytes, "." or "..". An empty name is "%".
  static std::string SafeFileName(const std::string& name);

  // Processing and push dispatch (processing thread).
  void HandleItem(CDataQueueItem& item);
  // An item without a frame: a command's answer or time-out, a connect result or a connection
  // status, each with its real-time log record.
  void HandleEventItem(CDataQueueItem& item);
  // Whether the item is a pushed message ("s_msg") or the server's answer to a sent message
  // (PUBACK), which may share a store transaction with the items queued beside it.
  static bool IsBatchable(const CDataQueueItem& item);
  static bool IsPushedMessage(const CDataQueueItem& item);
  // Handles pushed messages and answers in one store transaction; the PUBACKs of the pushed
  // ones and every listener call follow the commit, and their sync times are written once.
  void HandlePushBatch(std::vector<CDataQueueItem>& items);
  // Whether the calling thread is inside HandlePushBatch.
  bool InPushBatch() const { return push_batch_thread_.load() == std::this_thread::get_id(); }
  // False when a pushed message could not be stored: it must not be acknowledged, so that the
  // server delivers it again.
  bool OnNotify(const std::string& topic, const std::string& target_id, int qos,
                const uint8_t* payload, size_t length, const CPublishInfo& info);
  bool SaveReceivedMessage(const DownStreamMessage& message, CMessageInfo* record,
                           bool from_history) override;
  void NotifyMessage(const CMessageInfo& record, int left, bool offline) override;
  void GetSearchWords(const std::string& object_name, const std::string& content, std::string* out);

  // ICommandClient.
  std::string CurrentUserId() const override;
  void SetDeltaTime(int64_t server_time_ms) override;
  // Null while the engine is not started.
  const CPbEnv* PbEnv() const override { return published_env_.load(); }
  // Null without a channel: commands are then answered 30001 at once.
  ICommandTransport* Transport() override;
  CMessageStore& Store() override { return *store_; }
  // ICommandTransport: the current channel's session.
  void send_publish(const std::string& topic, const std::string& target_id, int32_t qos,
                    const uint8_t* body, size_t length, ICallback* callback) override;
  void send_query(const std::string& topic, const std::string& target_id, int32_t qos,
                  const uint8_t* body, size_t length, ICallback* callback) override;

  // IEngineClient.
  bool IsMergeMessage(const std::string& object_name) override;
  bool IsSignalMessage(const std::string& object_name) override;
  bool IsSyncFinished() override;
  void NoteSyncTime(int64_t time, bool received) override;
  void AfterCommit(std::function<void()> report) override;
  void SetSyncFinished(bool finished) override;
  void SetSyncing(bool syncing) override;
  int64_t GetConnectAckTime() override;
  bool PullsPublicServices() override { return pull_public_services_.load(); }
  bool ParseSyncedMessage(const DownStreamMessage& message, CMessageInfo* record) override;
  void ResyncIfNewer(int64_t sync_time, bool force) override;
  void NotifyMessages(const std::vector<CMessageInfo>& records, int more,
                      int signal_count) override;

  // Pulls once a connection stands: the followed public services and the member's settings
  // (client_pulls.cc).
  void PullPublicServices();
  void PullUserSettings(int64_t version);
  bool IsPublicServiceLoaded() override;
  void SetPublicServiceLoaded(bool loaded) override;
  void NotifySettingsVersion(int64_t version) override;

  bool IsConnected();
  bool IsSyncing();
  int64_t GetDeltaTime();
  int64_t LastSyncTime();
  void SetConnectAckTime(int64_t time_ms);
  bool IsDatabaseNotified();
  void SetDatabaseNotified(bool notified);
  void SetDeviceId(const std::string& device_id);
  void UseRtcOnly() { rtc_only_.store(true); }
  bool IsRtcOnly() const { return rtc_only_.load(); }
  void SetEnvironment(int flag);

  void RegisterMessageType(const std::string& object_name, int32_t flags);
  // Registered flags of an object name; false when it is not registered.
  bool MessageTypeFlags(const std::string& object_name, int32_t* flags);
  void RegisterSignalMessages(const CIdNameEntry* entries, int count);
  void RegisterMergeMessages(const CIdNameEntry* entries, int count);

  // Chat rooms (client_chatroom.cc), all under the chat-room lock. A room is known from its first
  // lookup, as quit until joined, until Disconnect or Shutdown drops every state.
  struct CChatroomState {
    int64_t pull_time = 0;      // ms: sent time of the newest message a pull delivered
    int64_t queued_notice = 0;  // ms: newest notice that came while a pull was pending
    int64_t from_time = 0;      // ms: where the current pull started
    int64_t pull_sent = 0;      // monotonic seconds of the project clock: last launch or message
    bool pending = false;
    bool quit = true;
    bool notice_given = false;  // the key/value notice of this join went to the listener
  };
  void SetChatroomQuit(const std::string& room_id, bool quit);
  void PullChatroomMessages(const std::string& room_id, int64_t from, bool forced);
  void CheckChatroomQueue(const std::string& room_id) override;
  int64_t GetChatroomPullTime(const std::string& room_id) override;
  void SetChatroomPullTime(const std::string& room_id, int64_t time) override;
  bool IsChatroomStatusNotified(const std::string& room_id);
  void SetChatroomStatusNotified(const std::string& room_id, bool notified);
  void NotifyChatroomStatus(const std::string& room_id) override;
  void PullChatroomStatus(const std::string& room_id, int64_t version) override;
  bool IsChatroomKVEnabled() override;
  // A copy of the room's state (created as quit when unknown); for logs and tests.
  CChatroomState ChatroomState(const std::string& room_id);

  void SetMessageListener(MessageListener* listener);
  void SetFilterListener(FilterListener* listener);
  void SetExceptionListener(ExceptionListener* listener);
  void SetCollectionListener(ConnectionCollectionListener* listener);
  void SetRealTimeLogListener(RealTimeLogListener* listener);
  void SetStatusNotificationListener(StatusNotificationListener* listener);

 private:
  template <class L>
  struct Slot {
    Mutex lock;
    L* listener = nullptr;
  };

  struct OwnedTag {};
  CClient() = default;
  explicit CClient(OwnedTag);
  // Answers every command still waiting in the queue (threads joined).
  void DrainQueue();
  // Hands every queued command answer and time-out to its command, as the processing thread
  // would have: once the engine's threads are gone nothing else answers them.
  void AnswerQueuedCommands();

  void StartThreads();
  bool OnProcessingThread() const;
  // Joins the threads a shutdown could not join (all but the calling one).
  void JoinStoppedThreads();
  void ProcessingLoop();
  void TimerLoop();
  bool Stopping();
  void HandleConnAck(CDataQueueItem& item);
  void HandleOwnMessageAck(const CPublishInfo& info);
  void HandleOwnMessageFromOtherDevice(const std::string& topic, const std::string& target_id,
                                       const uint8_t* payload, size_t length,
                                       const CPublishInfo& info);
  void ClearPending();
  // The settings pull of OnConnected, when the connect options ask for it.
  void PullSettingsAfterConnect();
  // "s_us": pulls the settings when the stored version is older than the notice's.
  void OnSettingsNotice(const uint8_t* payload, size_t length);

  // Chat-room steps that the notice, the timer, the connection loss and Disconnect run.
  void OnChatroomNotice(const std::string& room_id, int64_t time);
  void MarkChatroomMessageReceived(const std::string& room_id);
  void RepullStaleChatrooms();
  void ResetChatroomPulls();
  void DropChatrooms();
  // With the chat-room lock held: marks a pull as sent and says whether to launch it (the
  // launch itself runs after the lock is released).
  bool BeginChatroomPullLocked(CChatroomState& state, const std::string& room_id, bool forced);
  void LaunchChatroomPull(const std::string& room_id, int64_t from);
  Mutex chatroom_lock_;
  std::map<std::string, CChatroomState> chatrooms_;

  // What an engine of its own owns (null for the default engine), then what this engine uses.
  // Owned objects go last, after the threads and the store that use them.
  std::unique_ptr<CDataQueue> own_queue_;
  std::unique_ptr<CMessageUid> own_uids_;
  std::unique_ptr<CTransport> own_transport_;
  std::unique_ptr<CMessageStore> own_store_;
  CTransport* transport_ = &CTransport::Default();
  CMessageUid* uids_ = &CMessageUid::Instance();
  CMessageStore* store_ = &CMessageStore::Instance();  // the member's store of this engine
  ConnectCallback connect_callback_{this};

  // Fixed between Init and Shutdown.
  std::string app_key_, app_name_, storage_root_;
  // Made by the first Init and kept for the process: commands on callers' threads may still read
  // it while a shutdown runs, so it is only unpublished, never freed.
  std::unique_ptr<CPbEnv> env_;
  std::atomic<const CPbEnv*> published_env_{nullptr};

  Mutex stop_lock_;
  bool stop_ = true;
  std::thread timer_thread_;
  std::thread processing_thread_;

  // Reads and writes one of the connection fields below under their lock.
  template <class T>
  T ReadState(const T& field) {
    CAutoLock hold(state_lock_);
    return field;
  }
  template <class T, class V>
  void WriteState(T& field, V&& value) {
    CAutoLock hold(state_lock_);
    field = std::forward<V>(value);
  }

  Mutex state_lock_;  // the connection fields below
  std::string user_id_;
  std::string requested_user_id_;
  std::string token_;
  std::string device_id_;
  CChannel* channel_ = nullptr;
  bool connecting_ = false;  // CreateChannel is running
  bool connected_ = false;
  bool syncing_ = false;
  bool sync_finished_ = false;
  bool database_notified_ = false;
  bool user_changed_ = false;
  bool chatroom_kv_sync_ = false;
  int32_t group_message_limit_ = 0;
  int64_t last_sync_time_ = 0;  // seconds
  int64_t delta_time_ = 0;
  int64_t connect_ack_time_ = 0;
  int64_t newest_sync_notice_ = 0;
  int environment_ = 0;
  std::atomic<bool> pull_public_services_{false};
  std::atomic<bool> pull_user_settings_{false};
  std::atomic<bool> rtc_only_{false};

  Mutex public_service_lock_;
  bool public_service_loaded_ = false;

  Mutex registry_lock_;
  std::map<std::string, int32_t> message_types_;
  std::set<std::string> signal_types_;
  std::set<std::string> merge_types_;

  // Processing thread only (and Shutdown after it was joined).
  std::map<uint16_t, CMessageInfo> pending_own_;

  // What a push batch holds back until its commit (the batch's thread only).
  struct PushBatch {
    std::vector<std::pair<uint64_t, uint16_t>> acks;  // session, message id
    std::vector<CMessageInfo> records;                // for the message listener
    std::vector<std::function<void()>> reports;       // answers to senders
    int64_t received_sync_time = 0;
    int64_t sent_sync_time = 0;
  };
  PushBatch push_batch_;
  std::atomic<std::thread::id> push_batch_thread_{};

  Slot<MessageListener> message_slot_;
  Slot<FilterListener> filter_slot_;
  Slot<ExceptionListener> exception_slot_;
  Slot<ConnectionCollectionListener> collection_slot_;
  Slot<RealTimeLogListener> rtlog_slot_;
  Slot<StatusNotificationListener> status_slot_;
};

}  // namespace KeshCloud
