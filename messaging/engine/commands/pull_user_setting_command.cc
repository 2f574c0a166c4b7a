#include "messaging/engine/commands/pull_user_setting_command.h"

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/engine_client.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {
namespace {

constexpr char kSendTag[] = "sync_setting";
constexpr char kDecodeTag[] = "pull_user_setting";
// Row statuses of a pulled setting: 0 to 2 replace the row, 3 deletes it, others are ignored.
constexpr int64_t kLastKnownStatus = 3;

}  // namespace

void CPullUserSettingCommand::Send() {
  int32_t code = 0;
  std::unique_ptr<SyncRequestMsg> request = NewRequest<SyncRequestMsg>(kSendTag, &code);
  if (!request) {
    delete this;
    return;
  }
  request->set_synctime(version_);
  request->set_ispolling(0);
  SendRequest(Frame::kQuery, "pullUS", std::string(), 1, *request);
}

void CPullUserSettingCommand::Decode() {
  HistoryMessagesO answer;
  if (!DecodePayload(kDecodeTag, &answer)) return;
  const int64_t new_version = answer.synctime();
  ProtocolLogDetail("P-reason-C;;;pull_user_setting;;;version:%lld,size:%d",
                    static_cast<long long>(new_version), answer.list_size());
  if (answer.list_size() == 0) return;
  CMessageStore& store = client()->Store();
  // The rows and the version move together: a version raised past a row that failed to save
  // would keep that setting from ever being pulled again.
  bool ok = store.BeginTransaction();
  for (int i = 0; ok && i < answer.list_size(); ++i) {
    const DownStreamMessage& setting = answer.list(i);
    const int64_t status = setting.status();
    if (status < 0 || status > kLastKnownStatus) continue;
    ok = store.SaveUserSetting(setting.fromuserid(), setting.type(), setting.classname(),
                               setting.content(), setting.datatime(), static_cast<int32_t>(status));
  }
  if (!ok) {
    store.RollbackTransaction();
    ProtocolLog("P-code-C;;;%s;;;%d", kDecodeTag, kCodeStoreOpenFailed);
    return;
  }
  // False also when the stored version is already as high: it never goes down.
  store.SetUserSettingVersion(new_version);
  if (!store.CommitTransaction()) {
    ProtocolLog("P-code-C;;;%s;;;%d", kDecodeTag, kCodeStoreOpenFailed);
    return;
  }
  if (auto* engine = dynamic_cast<IEngineClient*>(client())) {
    engine->NotifySettingsVersion(new_version);
  }
}

void CPullUserSettingCommand::Complete() {
  if (status() != 0) ProtocolLog("P-code-C;;;pull_setting;;;%d", status());
  delete this;
}

}  // namespace KeshCloud
