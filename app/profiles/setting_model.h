// The member's notice settings: the local "New Messages" switch (kept in the settings store for
// each member, across sign-outs) and the server's likes and visitors switches, loaded once per
// sign-in.
// The notice settings screen builds on this record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"

class VLSettingModel : public std::enable_shared_from_this<VLSettingModel> {
 public:
  static constexpr char kPushKey[] = "vlPushVoiceKey";
  // The store key of the signed-in member's switch: kPushKey + "_" + the member's id, or
  // kPushKey itself while nobody is signed in.
  static std::string pushKey();

  // Created on first use: the member's switch is read from the settings store; a member whose
  // key was never written takes what the phone kept under kPushKey, else on.
  static std::shared_ptr<VLSettingModel> shared();
  // Drops the shared record; the next shared() makes a fresh one.
  static void vl_clear();

  using Callback = std::function<void(const std::optional<base::Error>&)>;
  // Loads the server's switches once per record; the callback (may be empty) hears the outcome.
  void pullSet(Callback callback);

  bool vl_push() const { return vl_push_; }
  void setVl_push(bool on);
  bool vl_suc() const { return vl_suc_; }
  void setVl_suc(bool loaded) { vl_suc_ = loaded; }
  int64_t likesMsg() const { return likesMsg_; }
  int64_t visitorsMsg() const { return visitorsMsg_; }
  // Once loaded, a change is also sent to the server; its outcome is not awaited.
  void setLikesMsg(int64_t value);
  void setVisitorsMsg(int64_t value);

 private:
  std::string push_key_;
  bool vl_push_ = true;
  bool vl_suc_ = false;
  int64_t likesMsg_ = 0;
  int64_t visitorsMsg_ = 0;
};

// Hooks the settings into the session: loaded when a member's services start, dropped at
// sign-out. Called once by the app's start-up.
void VLProfilesInstallSessionHooks();
