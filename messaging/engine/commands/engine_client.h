// IEngineClient: what the message commands need of the engine client beyond ICommandClient —
// the message-type registries, the sync state, the hand-over of received messages, the state
// of the pulls made once a connection stands and the chat-room pull state. The engine client
// implements it; the commands reach it through the client they are attached to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "messaging/engine/commands/command_client.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_records.h"
#include "messaging/engine/transport/mutex.h"

class DownStreamMessage;

namespace KeshCloud {

// What the commands of one sync run carry from request to request: the highest received and sent
// times seen so far (ms) and the per-group counts for trimming. Touched on the processing thread
// and by the thread that starts a run, so a lock keeps the two apart.
struct SyncRunState {
  Mutex lock;
  int64_t highest_received = 0;
  int64_t highest_sent = 0;
  std::map<std::string, CGroupTrimEntry> groups;
};

class IEngineClient : public ICommandClient {
 public:
  virtual bool IsMergeMessage(const std::string& object_name) = 0;
  virtual bool IsSignalMessage(const std::string& object_name) = 0;
  virtual bool IsSyncFinished() = 0;
  // A sync time to keep (ms): written now, or once when the group of answers being handled
  // ends, since only the newest of each kind counts.
  virtual void NoteSyncTime(int64_t time, bool received) { Store().SetSyncTime(time, received); }
  // Runs `report` once the store work of the group of answers being handled is committed, so
  // that nobody hears of a change still open; at once outside such a group.
  virtual void AfterCommit(std::function<void()> report) { report(); }
  virtual void SetSyncFinished(bool finished) = 0;
  virtual void SetSyncing(bool syncing) = 0;
  virtual int64_t GetConnectAckTime() = 0;
  // Whether public-service conversations are kept only for followed services.
  virtual bool PullsPublicServices() = 0;
  // Fills `record` from one synced message (bytes of a DownStreamMessage already decoded by the
  // caller into `message`); true when it counts toward the received side.
  virtual bool ParseSyncedMessage(const DownStreamMessage& message, CMessageInfo* record) = 0;
  virtual void ResyncIfNewer(int64_t sync_time, bool force) = 0;
  virtual void NotifyMessages(const std::vector<CMessageInfo>& records, int more,
                              int signal_count) = 0;
  // Whether the followed public services were pulled since the connection stood; received
  // messages of categories 7 and 8 are then kept only for followed services.
  virtual bool IsPublicServiceLoaded() = 0;
  virtual void SetPublicServiceLoaded(bool loaded) = 0;
  // A settings version just pulled and stored, for the client's settings-version slot.
  virtual void NotifySettingsVersion(int64_t version) = 0;

  // Received messages one by one (chat-room pulls): fills `record` from `message`, stores it
  // when its type is stored (message id -1 for a duplicate, 0 when not stored) and returns
  // whether it counts toward the received side; then hands it to the message listener.
  virtual bool SaveReceivedMessage(const DownStreamMessage& message, CMessageInfo* record,
                                   bool from_history) = 0;
  virtual void NotifyMessage(const CMessageInfo& record, int left, bool offline) = 0;

  // Chat-room pull state: the sent time of the newest message a pull delivered; setting it ends
  // the pending pull. CheckChatroomQueue pulls again when a newer notice came meanwhile.
  virtual int64_t GetChatroomPullTime(const std::string& room_id) = 0;
  virtual void SetChatroomPullTime(const std::string& room_id, int64_t time) = 0;
  virtual void CheckChatroomQueue(const std::string& room_id) = 0;
  // The room's key/value entries were pulled: tells the status listener once per join.
  virtual void NotifyChatroomStatus(const std::string& room_id) = 0;
  // Whether the rooms' key/value entries are kept (a connect option), and their pull from the
  // stored `version`, asked only while they are kept. A client that keeps none says so.
  virtual bool IsChatroomKVEnabled() { return false; }
  virtual void PullChatroomStatus(const std::string& /*room_id*/, int64_t /*version*/) {}

  // The sync run state of this engine; every engine client has its own.
  SyncRunState& SyncState() { return sync_state_; }

 private:
  SyncRunState sync_state_;
};

// The engine client a command's client is (the engine's are; fakes in tests may not be).
inline IEngineClient* EngineOf(ICommandClient* client) {
  return dynamic_cast<IEngineClient*>(client);
}

}  // namespace KeshCloud
