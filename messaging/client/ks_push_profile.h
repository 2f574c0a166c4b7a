// KSPushProfile: the user's push settings. It keeps nothing itself: each reading asks the
// engine's store, each change goes to the server through the engine.
#pragma once

#include <optional>
#include <string>

#include "messaging/client/ks_listeners.h"

class KSEngine;

class KSPushProfile {
 public:
  static constexpr int kKeyLanguage = 1;
  static constexpr int kKeyShowContent = 2;
  static constexpr int kKeyReceive = 3;
  static constexpr int kLanguageEnglish = 1;
  static constexpr int kLanguageChinese = 2;

  explicit KSPushProfile(KSEngine& engine) : engine_(engine) {}

  // 1 when "en_us" is stored, else 2.
  int pushLauguage();
  // YES when nothing is stored.
  bool isShowPushContent();
  // NO when nothing is stored.
  bool receiveStatus();

  void setPushLauguage(int language, KSVoidBlock success, KSErrorBlock error);
  void updateShowPushContentStatus(bool show, KSVoidBlock success, KSErrorBlock error);
  void setPushReceiveStatus(bool receive, KSVoidBlock success, KSErrorBlock error);
  void setPushSetting(int key, const std::optional<std::string>& value, KSVoidBlock success,
                      KSErrorBlock error);
  // Absent for a key outside 1..3, nothing stored or a closed store.
  std::optional<std::string> getPushSetting(int key);

 private:
  KSEngine& engine_;
};
