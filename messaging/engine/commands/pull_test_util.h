// For the pull commands' tests: an engine client that records what the commands report to it
// (the public-service loaded flag, settings versions) over a real store file in a temporary
// folder and the fake channel.
#pragma once

#include <string>
#include <vector>

#include "messaging/engine/commands/engine_client.h"
#include "messaging/engine/commands/pb_env.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/store_test_util.h"
#include "testkit/fake_channel/fake_channel.h"

namespace KeshCloud::testing {

// An answer a pull must not act on: refused with `status`, unreadable (`malformed`), or holding a
// row the store refuses (`refuse_writes`); `log` is the line the pull then writes.
struct UnusableAnswer {
  const char* name;
  int32_t status;
  bool malformed;
  bool refuse_writes;
  const char* log;
};

// Answers query frame `index` with `answer`, or, when `malformed`, with bytes no message parses.
inline bool AnswerPull(testkit::FakeChannel& channel, size_t index, int32_t status, bool malformed,
                       const google::protobuf::Message& answer, uint32_t server_seconds) {
  if (malformed) {
    return channel.AnswerQuery(index, status, std::string("\x12\x7f\x01", 3), server_seconds);
  }
  return channel.AnswerQuery(index, status, answer, server_seconds);
}

// Makes the store file refuse to insert the rows of `table` that meet `condition`; the SQLite
// error, "" when the refusal stands.
inline std::string RefuseInserts(const std::string& file, const std::string& table,
                                 const std::string& condition) {
  RawDb db(file);
  return db.Exec("CREATE TRIGGER refuse BEFORE INSERT ON " + table + " WHEN " + condition +
                 " BEGIN SELECT RAISE(ABORT,'refused'); END");
}

class RecordingEngineClient : public IEngineClient {
 public:
  RecordingEngineClient(const CPbEnv* env, ICommandTransport* transport)
      : env_(env), transport_(transport) {}

  std::string CurrentUserId() const override { return "alice"; }
  void SetDeltaTime(int64_t) override {}
  const CPbEnv* PbEnv() const override { return env_; }
  ICommandTransport* Transport() override { return transport_; }
  CMessageStore& Store() override { return store_; }

  bool IsMergeMessage(const std::string&) override { return false; }
  bool IsSignalMessage(const std::string&) override { return false; }
  bool IsSyncFinished() override { return true; }
  void SetSyncFinished(bool) override {}
  void SetSyncing(bool) override {}
  int64_t GetConnectAckTime() override { return 0; }
  bool PullsPublicServices() override { return true; }
  bool ParseSyncedMessage(const DownStreamMessage&, CMessageInfo*) override { return true; }
  void ResyncIfNewer(int64_t, bool) override {}
  void NotifyMessages(const std::vector<CMessageInfo>&, int, int) override {}

  bool IsPublicServiceLoaded() override { return loaded_; }
  void SetPublicServiceLoaded(bool loaded) override { loaded_ = loaded; }
  void NotifySettingsVersion(int64_t version) override { versions_.push_back(version); }
  // The chat-room calls are not made by the pull commands.
  bool SaveReceivedMessage(const DownStreamMessage&, CMessageInfo*, bool) override { return true; }
  void NotifyMessage(const CMessageInfo&, int, bool) override {}
  int64_t GetChatroomPullTime(const std::string&) override { return 0; }
  void SetChatroomPullTime(const std::string&, int64_t) override {}
  void CheckChatroomQueue(const std::string&) override {}
  void NotifyChatroomStatus(const std::string&) override {}

  bool OpenStore() { return store_.Open(folder_.path(), "app-key", "alice"); }
  std::string StoreFile() const { return store_.database_path(); }
  const std::vector<int64_t>& notified_versions() const { return versions_; }

 private:
  const CPbEnv* env_;
  ICommandTransport* transport_;
  TempFolder folder_;
  CMessageStore store_;
  bool loaded_ = false;
  std::vector<int64_t> versions_;
};

}  // namespace KeshCloud::testing
