// Feeds arbitrary frames to the engine's processing step: CONNACK, PUBLISH, PUBACK, QUERYACK,
// PINGRESP and DISCONNECT bodies go through CClient::HandleItem on an engine whose threads never
// start, and a QUERYACK's answer reaches the command it belongs to, which decodes it as its
// Protocol Buffers answer and applies it to a real store in a temporary folder. Pushed messages
// are read as the processing thread reads them and saved through the engine.
//
// Input: byte 0 picks the frame (or a pushed message), byte 1 its DUP and QoS, byte 2 the
// command waiting for the answer; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/scratch.h"
#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/account_command.h"
#include "messaging/engine/commands/chat_message_command.h"
#include "messaging/engine/commands/chatroom_status_command.h"
#include "messaging/engine/commands/engine_client.h"
#include "messaging/engine/commands/media_token_command.h"
#include "messaging/engine/commands/message_command.h"
#include "messaging/engine/commands/pb_env.h"
#include "messaging/engine/commands/pull_user_setting_command.h"
#include "messaging/engine/commands/sync_message_command.h"
#include "messaging/engine/commands/user_info_command.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/ks_socket.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {
namespace {

// Every line must be a terminated text within the sink's limit.
class CheckingLogListener : public LogInfoListener {
 public:
  void OnLogInfo(const char* text, int) override {
    if (text == nullptr || std::strlen(text) > static_cast<size_t>(kProtocolLogLineMax)) {
      std::abort();
    }
  }
};

class CountingListener : public TokenListener, public UserInfoListener, public PublishAckListener {
 public:
  void OnComplete(int32_t, const std::string&) override { ++calls; }
  void OnSuccess(const std::string&, const std::string&, const std::string&) override { ++calls; }
  void OnError(int32_t) override { ++calls; }
  void OnComplete(int32_t, const std::string&, int64_t) override { ++calls; }
  int calls = 0;
};

// The commands' client: the registered environment, and the engine's own store and message
// handling, so an answer's messages are read and saved exactly as the engine does it.
class FuzzEngineClient : public IEngineClient {
 public:
  FuzzEngineClient(CClient* engine, const CPbEnv* env) : engine_(engine), env_(env) {}

  std::string CurrentUserId() const override { return "alice"; }
  void SetDeltaTime(int64_t) override {}
  const CPbEnv* PbEnv() const override { return env_; }
  // Commands that send (a sync asking for more) are answered 30001 at once.
  ICommandTransport* Transport() override { return nullptr; }
  CMessageStore& Store() override { return engine_->Store(); }

  bool IsMergeMessage(const std::string& name) override { return engine_->IsMergeMessage(name); }
  bool IsSignalMessage(const std::string& name) override { return engine_->IsSignalMessage(name); }
  bool IsSyncFinished() override { return true; }
  void SetSyncFinished(bool) override {}
  void SetSyncing(bool) override {}
  int64_t GetConnectAckTime() override { return 0; }
  bool PullsPublicServices() override { return true; }
  bool ParseSyncedMessage(const DownStreamMessage& message, CMessageInfo* record) override {
    return engine_->ParseSyncedMessage(message, record);
  }
  void ResyncIfNewer(int64_t, bool) override {}
  void NotifyMessages(const std::vector<CMessageInfo>&, int, int) override {}
  bool IsPublicServiceLoaded() override { return loaded_; }
  void SetPublicServiceLoaded(bool loaded) override { loaded_ = loaded; }
  void NotifySettingsVersion(int64_t) override {}
  bool SaveReceivedMessage(const DownStreamMessage& message, CMessageInfo* record,
                           bool from_history) override {
    return engine_->SaveReceivedMessage(message, record, from_history);
  }
  void NotifyMessage(const CMessageInfo&, int, bool) override {}
  int64_t GetChatroomPullTime(const std::string&) override { return 0; }
  void SetChatroomPullTime(const std::string&, int64_t) override {}
  void CheckChatroomQueue(const std::string&) override {}
  void NotifyChatroomStatus(const std::string&) override {}

 private:
  CClient* engine_;
  const CPbEnv* env_;
  bool loaded_ = false;
};

struct World {
  World() {
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    if (ec) std::abort();
    if (!env.Register(CPbEnv::CompiledDescriptorSet())) std::abort();
    OpenOwnStore();
    set_protocol_log_listener(2, &log);
  }
  void OpenOwnStore() {
    engine->Store().Close();
    if (!engine->Store().Open(folder.string() + "/", "app-key", "alice")) std::abort();
  }
  // An accepted CONNACK opens the store of the member it names, in a folder below the working
  // directory (the scratch folder: the engine has no storage root of its own here). Each input
  // starts from the same store again, and those folders go, so runs stay independent and small.
  void Reset() {
    if (engine->Store().database_path() == folder.string() + "/" + CMessageStore::kFileName) return;
    OpenOwnStore();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(velmora_fuzz::Scratch(), ec)) {
      if (entry.path() != folder) std::filesystem::remove_all(entry.path(), ec);
    }
  }
  const std::filesystem::path folder = velmora_fuzz::Scratch() / "store";
  CheckingLogListener log;
  CPbEnv env;
  // Never destroyed: its threads never ran, and the store stays valid for the exit handlers.
  CClient* engine = CClient::Create().release();
  FuzzEngineClient client{engine, &env};
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

CCommand* MakeCommand(uint8_t which, CountingListener* listener) {
  switch (which % 9) {
    case 0:
      return new CAccountCommand();
    case 1:
      return new CChatMessageCommand("room-1", which & 0x10 ? 1000 : 0, 20);
    case 2:
      return new CPullChatroomStatusCommand("room-1", 3);
    case 3:
      return new CGetUploadTokenCommand(1, listener);
    case 4:
      return new CGetDownloadUrlCommand(1, "key", "name.jpg", listener);
    case 5:
      return new CPullUserSettingCommand(7);
    case 6:
      return new CSyncMessageCommand(which & 0x10, 50, which & 0x20, which & 0x40);
    case 7:
      return new CUserInfoCommand("bob", 1, listener);
    default:
      return new CMessageCommand("bob", 1, 1, "KS:TxtMsg", "{\"content\":\"hi\"}", nullptr, nullptr,
                                 0, 3, nullptr, 0, 0, listener);
  }
}

constexpr uint8_t kFrames[] = {KMTP_CONNACK,  KMTP_PUBLISH,  KMTP_PUBACK,
                               KMTP_QUERYACK, KMTP_PINGRESP, KMTP_DISCONNECT};

void FeedFrame(World& w, uint8_t type, uint8_t flags, uint8_t command, const uint8_t* body,
               size_t length) {
  CDataQueueItem item;
  auto packet = std::make_unique<CKmtpPacket>();
  packet->type = type;
  packet->dup = (flags & 1) ? 8 : 0;
  packet->qos = (flags >> 1) & 3;
  packet->length = length;
  packet->received = length;
  if (length > 0) {
    // As the frame parser hands bodies out: one zero byte past the end.
    packet->body = std::make_unique<uint8_t[]>(length + 1);
    std::memcpy(packet->body.get(), body, length);
    packet->body[length] = 0;
  }
  item.packet = std::move(packet);
  CountingListener listener;
  const bool answered = type == KMTP_QUERYACK || (type == KMTP_PUBACK && (flags & 1) == 0);
  if (answered) {
    CCommand* waiting = MakeCommand(command, &listener);
    waiting->Attach(&w.client);
    item.callback = std::make_unique<CKmtpSendWaitting>(0, waiting, "fuzz");
  }
  w.engine->HandleItem(item);
  // The engine answers the waiting command exactly once and lets go of it.
  if (item.callback) std::abort();
  if (listener.calls > 1) std::abort();
}

void FeedPushedMessage(World& w, bool from_history, const uint8_t* body, size_t length) {
  DownStreamMessage message;
  if (!w.env.Parse(body, length, &message)) return;
  CMessageInfo record;
  record.message_id = -1;
  w.engine->SaveReceivedMessage(message, &record, from_history);
  CMessageInfo synced;
  w.engine->ParseSyncedMessage(message, &synced);
}

}  // namespace
}  // namespace KeshCloud

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  velmora_fuzz::EnterScratch("engine_bodies", argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace KeshCloud;
  if (size < 3) return 0;
  World& w = TheWorld();
  const uint8_t pick = data[0] % 8;
  if (pick < sizeof(kFrames)) {
    FeedFrame(w, kFrames[pick], data[1], data[2], data + 3, size - 3);
  } else {
    FeedPushedMessage(w, pick == 7, data + 3, size - 3);
  }
  w.Reset();
  return 0;
}
