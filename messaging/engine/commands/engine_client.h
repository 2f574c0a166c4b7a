// IEngineClient: what the message commands need of the engine client beyond ICommandClient —
// the message-type registries, the sync state, the hand-over of received messages and the state
// of the pulls made once a connection stands. The engine client implements it; the commands
// reach it through the client they are attached to.
#pragma once

#include <cstdint>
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
  // The sync run state of this engine; every engine client has its own.
  SyncRunState& SyncState() { return sync_state_; }

 private:
  SyncRunState sync_state_;
};

}  // namespace KeshCloud
