/*
 * Turns a numeric setting key into a server topic and a stored key through one table, sends the
 * new value together with the settings version held in the store, and writes the accepted value
 * back under the version the server returns. Send must refuse unknown keys, because Decode looks
 * up the stored key again without checking it for null.
 */
#include "messaging/engine/commands/user_setting_command.h"

#include <iterator>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/store/message_store.h"

namespace KeshCloud {
namespace {

constexpr char kSettingTag[] = "set_setting";
// The member's own settings: empty target, category 1, stored with status 2.
constexpr int32_t kOwnCategory = 1;
constexpr int32_t kStoredStatus = 2;

struct SettingKey {
  const char* topic;
  const char* stored;
};
// The position is the key number minus one, so key 3 is the third row, setMobPushSwit, stored as
// MobPushSwit. Inserting a row in the middle would renumber the keys after it.
constexpr SettingKey kKeys[] = {{"setLan", "Lan"},
                                {"setPushSwit", "ShPushSwit"},
                                {"setMobPushSwit", "MobPushSwit"},
                                {"setOfflineMsgDur", "OffMsgDur"}};

const SettingKey* KeyOf(int32_t key) {
  // With four rows, keys 1 to 4 pass and key 4 reads kKeys[3]; 0, negative keys and 5 give null.
  if (key < 1 || key > static_cast<int32_t>(std::size(kKeys))) return nullptr;
  return &kKeys[key - 1];
}

}  // namespace

CSetPushSettingCommand::CSetPushSettingCommand(int32_t key, std::string value,
                                               UserSettingListener* listener)
    : CRequestCommand(kSettingTag, kSettingTag),
      key_(key),
      value_(std::move(value)),
      listener_(listener) {
  // An unknown key leaves topic_ empty, which is how Send recognises it.
  if (const SettingKey* k = KeyOf(key)) topic_ = k->topic;
}

const char* CSetPushSettingCommand::StoredKey(int32_t key) {
  const SettingKey* k = KeyOf(key);
  return k ? k->stored : nullptr;
}

void CSetPushSettingCommand::Send() {
  if (topic_.empty()) {
    ProtocolLog("P-code-C;;;%s;;;%d", kSettingTag, kCodeInvalidArgument);
    FailAndEnd(kCodeInvalidArgument);
    return;
  }
  int64_t version = 0;
  if (client() == nullptr || !client()->Store().GetUserSettingVersion(&version)) {
    ProtocolLogDetail("P-reason-C;;;set_user_setting;;;db error");
    FailAndEnd(kCodeStoreOpenFailed);
    return;
  }
  SendBuilt<QNupTokenO>(Frame::kQuery, topic_, std::string(), [&](QNupTokenO& m) {
    m.set_deadline(version);
    m.set_token(value_);
  });
}

void CSetPushSettingCommand::Decode() {
  SyncRequestMsg answer;
  if (!ReadAnswer(&answer)) return;
  // Kept in the command because Report hands this version to the listener on success.
  new_version_ = answer.synctime();
  CMessageStore& store = client()->Store();
  // The row and the version move together, so a pull never starts past a row that is missing.
  bool ok = store.BeginTransaction() &&
            store.SaveUserSetting(std::string(), kOwnCategory, StoredKey(key_), value_,
                                  new_version_, kStoredStatus);
  // The && chain stops at the first failure, so the row is not written when the transaction could
  // not begin.
  if (!ok) {
    store.RollbackTransaction();
    ProtocolLog("P-code-C;;;%s;;;%d", kSettingTag, kCodeStoreOpenFailed);
    return;
  }
  // Refused when the stored version is already as high: it never goes down.
  store.SetUserSettingVersion(new_version_);
  if (!store.CommitTransaction())
    ProtocolLog("P-code-C;;;%s;;;%d", kSettingTag, kCodeStoreOpenFailed);
}

void CSetPushSettingCommand::Report(int32_t status) {
  if (listener_ == nullptr) return;
  if (status == kCodeOk) {
    listener_->OnSuccess(new_version_);
  } else {
    listener_->OnError(status);
  }
}

}  // namespace KeshCloud
