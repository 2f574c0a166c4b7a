/*
 * Reads and changes the user's push settings through the engine. The typed getters go through
 * getPushSetting and supply a default when it returns nothing; the typed setters turn their
 * argument into text and go through setPushSetting, which checks the key range and passes the
 * callbacks on in a listener. No value is cached here, so each getter asks the engine again.
 */
#include "messaging/client/ks_push_profile.h"

#include <cctype>
#include <cstdlib>

#include "messaging/client/ks_engine.h"
#include "messaging/engine/transport/engine_codes.h"

namespace {

// "1", "true", "yes" (any case) and other non-zero numbers are true.
bool Truth(const std::string& text) {
  std::string lower;
  // tolower is undefined for negative values, hence the cast to unsigned char before the call.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true" || lower == "yes") return true;
  // atoll reads leading digits and yields 0 for other text: "2" is true, "0" and "on" are false.
  return std::atoll(lower.c_str()) != 0;
}

}  // namespace

std::optional<std::string> KSPushProfile::getPushSetting(int key) {
  if (key < kKeyLanguage || key > kKeyReceive) return std::nullopt;
  std::string value;
  // An empty stored value counts as absent, so the getters fall back to their defaults.
  if (!engine_.push_setting_local(key, &value) || value.empty()) return std::nullopt;
  return value;
}

int KSPushProfile::pushLauguage() {
  // An absent optional compares unequal to the text, so it ends up as Chinese.
  return getPushSetting(kKeyLanguage) == "en_us" ? kLanguageEnglish : kLanguageChinese;
}

bool KSPushProfile::isShowPushContent() {
  auto value = getPushSetting(kKeyShowContent);
  return value ? Truth(*value) : true;
}

bool KSPushProfile::receiveStatus() {
  auto value = getPushSetting(kKeyReceive);
  return value ? Truth(*value) : false;
}

void KSPushProfile::setPushLauguage(int language, KSVoidBlock success, KSErrorBlock error) {
  // Without this check the conditional below would store "zh_cn" for an unknown number such as 7.
  if (language != kLanguageEnglish && language != kLanguageChinese) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  setPushSetting(kKeyLanguage, language == kLanguageEnglish ? "en_us" : "zh_cn",
                 std::move(success), std::move(error));
}

void KSPushProfile::updateShowPushContentStatus(bool show, KSVoidBlock success,
                                                KSErrorBlock error) {
  setPushSetting(kKeyShowContent, show ? "1" : "0", std::move(success), std::move(error));
}

void KSPushProfile::setPushReceiveStatus(bool receive, KSVoidBlock success, KSErrorBlock error) {
  setPushSetting(kKeyReceive, receive ? "1" : "0", std::move(success), std::move(error));
}

void KSPushProfile::setPushSetting(int key, const std::optional<std::string>& value,
                                   KSVoidBlock success, KSErrorBlock error) {
  // Refused here so that the caller hears the refusal at once, whatever the engine does.
  if (key < kKeyLanguage || key > kKeyReceive) {
    if (error) error(KeshCloud::kCodeInvalidArgument);
    return;
  }
  // An absent value is sent as empty text.
  engine_.set_push_setting(key, value.value_or(""),
                           new KSPushSettingListener(std::move(success), std::move(error)));
}
