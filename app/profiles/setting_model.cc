/*
 * Keeps one settings record in a process-wide slot, made on demand and dropped by the session
 * hooks. The push switch is written to the local store, while the likes and visitors switches are
 * loaded from the server. The vl_suc_ flag divides their life in two: before a successful load
 * their setters change memory only, afterwards they also send a PUT.
 */
#include "app/profiles/setting_model.h"

#include "app/profiles/verify_controller.h"

#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "platform/base/record.h"
#include "platform/base/user_defaults.h"

namespace {

std::shared_ptr<VLSettingModel>& shared_slot() {
  static std::shared_ptr<VLSettingModel> record;
  return record;
}

// A missing key or a result that is no object gives the fallback. The loader passes the current
// value, so an answer without "visitorsMsg" leaves that switch as it was.
int64_t integer_of(const base::Json& result, const char* key, int64_t fallback) {
  if (!result.is_object()) return fallback;
  auto it = result.find(key);
  if (it == result.end()) return fallback;
  int64_t out = fallback;
  base::record_internal::assign(out, *it, base::TextMode::kTextOnly);
  return out;
}

void send_status(const std::string& url, int64_t value) {
  VLRequest::shared().putB(url, base::ParamMap{{"status", value}}, nullptr, nullptr, nullptr);
}

}  // namespace

std::shared_ptr<VLSettingModel> VLSettingModel::shared() {
  if (!shared_slot()) {
    auto record = std::make_shared<VLSettingModel>();
    // Fixed at creation, so a later write through this record still goes to the member it was made
    // for.
    record->push_key_ = pushKey();
    const auto& defaults = base::UserDefaults::standard();
    // Only reading falls back to the shared key. Member 57 without "vlPushVoiceKey_57" starts from
    // "vlPushVoiceKey", but the first setVl_push writes "vlPushVoiceKey_57".
    const std::string read = defaults.contains(record->push_key_) ? record->push_key_ : kPushKey;
    record->vl_push_ = !defaults.contains(read) || VLManager::shared().getInteger(read) != 0;
    shared_slot() = record;
  }
  return shared_slot();
}

void VLSettingModel::vl_clear() { shared_slot().reset(); }

std::string VLSettingModel::pushKey() {
  auto member = VLUserModel::shared();
  if (!member || member->userId.empty()) return kPushKey;
  return std::string(kPushKey) + "_" + member->userId;
}

void VLSettingModel::setVl_push(bool on) {
  vl_push_ = on;
  VLManager::shared().storeInteger(on ? 1 : 0, push_key_.empty() ? pushKey() : push_key_);
}

void VLSettingModel::setLikesMsg(int64_t value) {
  likesMsg_ = value;
  if (vl_suc_) send_status(VLURL::modifyConcern(), value);
}

void VLSettingModel::setVisitorsMsg(int64_t value) {
  visitorsMsg_ = value;
  if (vl_suc_) send_status(VLURL::modifyVisit(), value);
}

void VLSettingModel::pullSet(Callback callback) {
  // A loaded record answers before pullSet returns, so the callback can run inside the caller's
  // own call.
  if (vl_suc_) {
    if (callback) callback(std::nullopt);
    return;
  }
  // The answer fills the record that asked, even when a sign-out has replaced the shared one
  // meanwhile: the next member's record never takes this member's values.
  auto self = shared_from_this();
  VLRequest::shared().get(
      VLURL::getSets(), std::nullopt, /*cache=*/false,
      [self, callback](const base::Json& result) {
        // Filled before vl_suc is set, so loading never echoes the values to the server.
        self->setLikesMsg(integer_of(result, "likesMsg", self->likesMsg_));
        self->setVisitorsMsg(integer_of(result, "visitorsMsg", self->visitorsMsg_));
        self->vl_suc_ = true;
        if (callback) callback(std::nullopt);
      },
      [callback](const base::Error& error) {
        // vl_suc_ stays false after a failure, so the next pullSet asks the server again.
        if (callback) callback(error);
      },
      nullptr);
}

void VLProfilesInstallSessionHooks() {
  // The hooks capture no record; they look up the shared one when they run and so act on the
  // current session.
  VLUserModel::setHook(VLSessionHook::kStartSettings,
                       [] { VLSettingModel::shared()->pullSet(nullptr); });
  VLUserModel::setHook(VLSessionHook::kClearSettings, [] { VLSettingModel::vl_clear(); });
  VLUserModel::setHook(VLSessionHook::kClearVerify, [] { VLVerifyModel::reset(); });
}
