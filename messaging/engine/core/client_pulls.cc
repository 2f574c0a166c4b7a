// What the client pulls once a connection stands: the followed public services and the member's
// server-side settings, at connect when the options ask for them and on a settings notice.
#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/account_command.h"
#include "messaging/engine/commands/pull_user_setting_command.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/protocol_log.h"

namespace KeshCloud {

void CClient::PullPublicServices() {
  auto* command = new CAccountCommand();
  command->Attach(this);
  command->Send();
}

void CClient::PullUserSettings(int64_t version) {
  auto* command = new CPullUserSettingCommand(version);
  command->Attach(this);
  command->Send();
}

bool CClient::IsPublicServiceLoaded() {
  CAutoLock hold(public_service_lock_);
  return public_service_loaded_;
}

void CClient::SetPublicServiceLoaded(bool loaded) {
  CAutoLock hold(public_service_lock_);
  public_service_loaded_ = loaded;
}

void CClient::NotifySettingsVersion(int64_t) {
  // No engine interface fills the settings-version slot, so the version reaches no listener;
  // the pull has already stored it and the next pull starts from it.
}

void CClient::PullSettingsAfterConnect() {
  if (!pull_user_settings_.load()) return;
  // Read the version from a store that answers; none stored yet pulls everything (0).
  int64_t version = 0;
  if (Store().GetUserSettingVersion(&version)) PullUserSettings(version);
}

void CClient::OnSettingsNotice(const uint8_t* payload, size_t length) {
  const CPbEnv* env = PbEnv();
  SyncRequestMsg notice;
  if (env == nullptr || !env->Parse(payload, length, &notice)) {
    ProtocolLog("P-code-C;;;on_notify;;;%d", kCodeMessageCodecFailed);
    return;
  }
  int64_t stored = 0;
  if (Store().GetUserSettingVersion(&stored) && stored < notice.synctime()) {
    PullUserSettings(stored);
  }
}

}  // namespace KeshCloud
