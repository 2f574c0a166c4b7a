// FakeEngineClient: the engine client a message command attaches to in tests. It stores received
// messages in its own real store (a duplicate uid is refused with -1, as the engine's store does)
// and records every call a command makes back into the engine: announced messages, chat-room pull
// times, queue checks and key/value notices.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "messaging/engine/commands/engine_client.h"
#include "testkit/fake_channel/fake_channel.h"

namespace testkit {

class FakeEngineClient : public KeshCloud::IEngineClient {
 public:
  FakeEngineClient(const KeshCloud::CPbEnv* env, KeshCloud::ICommandTransport* transport,
                   std::string user_id)
      : base_(env, transport, std::move(user_id)) {}

  struct Announced {
    KeshCloud::CMessageInfo record;
    int left = 0;
    bool offline = false;
  };

  // ICommandClient.
  std::string CurrentUserId() const override { return base_.CurrentUserId(); }
  void SetDeltaTime(int64_t server_time_ms) override { base_.SetDeltaTime(server_time_ms); }
  const KeshCloud::CPbEnv* PbEnv() const override { return base_.PbEnv(); }
  KeshCloud::ICommandTransport* Transport() override { return base_.Transport(); }
  KeshCloud::CMessageStore& Store() override { return base_.Store(); }

  // IEngineClient.
  bool IsMergeMessage(const std::string&) override { return false; }
  bool IsSignalMessage(const std::string&) override { return false; }
  bool IsSyncFinished() override { return true; }
  void SetSyncFinished(bool) override {}
  void SetSyncing(bool) override {}
  int64_t GetConnectAckTime() override { return connect_ack_time; }
  bool PullsPublicServices() override { return false; }
  bool ParseSyncedMessage(const DownStreamMessage& message,
                          KeshCloud::CMessageInfo* record) override;
  void ResyncIfNewer(int64_t, bool) override {}
  void NotifyMessages(const std::vector<KeshCloud::CMessageInfo>&, int, int) override {}
  bool IsPublicServiceLoaded() override { return false; }
  void SetPublicServiceLoaded(bool) override {}
  void NotifySettingsVersion(int64_t) override {}
  // Fills the record as the engine does for a pushed message of a group-like category and
  // stores it unread when the status word says stored (0x10).
  bool SaveReceivedMessage(const DownStreamMessage& message, KeshCloud::CMessageInfo* record,
                           bool from_history) override;
  void NotifyMessage(const KeshCloud::CMessageInfo& record, int left, bool offline) override {
    announced.push_back({record, left, offline});
  }
  int64_t GetChatroomPullTime(const std::string& room_id) override { return pull_times[room_id]; }
  void SetChatroomPullTime(const std::string& room_id, int64_t time) override {
    pull_times[room_id] = time;
    pull_time_sets.push_back(time);
  }
  void CheckChatroomQueue(const std::string& room_id) override { queue_checks.push_back(room_id); }
  void NotifyChatroomStatus(const std::string& room_id) override {
    status_notices.push_back(room_id);
  }

  int64_t connect_ack_time = 0;
  std::map<std::string, int64_t> pull_times;
  std::vector<int64_t> pull_time_sets;
  std::vector<std::string> queue_checks;
  std::vector<std::string> status_notices;
  std::vector<Announced> announced;

 private:
  FakeCommandClient base_;
};

}  // namespace testkit
