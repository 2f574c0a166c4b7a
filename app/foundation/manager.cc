/*
 * Wraps platform services behind one stateless-looking object whose only member is an optional
 * reachability reader. The held language lives in a function-local static, apart from the object.
 * Settings calls go to the standard user defaults, and call and gotoSetting leave the app through
 * openURL, so they share its checks.
 */
#include "app/foundation/manager.h"

#include <mutex>

#include "app/foundation/string_additions.h"
#include "platform/base/bundle.h"
#include "platform/base/user_defaults.h"
#include "platform/device/app_services.h"
#include "platform/device/device_info.h"
#include "platform/net/url.h"

namespace {

std::optional<std::string>& held_language() {
  static std::optional<std::string> language;
  return language;
}

// Turns an empty URL, the result for text that makes none, into nullopt.
std::optional<net::Url> url_from_text(std::string_view text) {
  net::Url url = nowURLWithString(text);
  if (url.empty()) return std::nullopt;
  return url;
}

}  // namespace

VLManager& VLManager::shared() {
  static VLManager manager;
  return manager;
}

std::optional<std::string> VLManager::language() {
  auto& held = held_language();
  if (!held) {
    auto languages = device::DeviceInfo::preferred_languages();
    // An empty list is not remembered, so a language that appears later is still picked up.
    if (!languages.empty()) held = languages.front();
  }
  return held;
}

void VLManager::resetLanguageForTesting() { held_language().reset(); }

void VLManager::storeObject(const base::Json& value, std::string_view key) {
  if (key.empty()) return;
  (void)base::UserDefaults::standard().set_object(key, value);
}

std::optional<base::Json> VLManager::getObject(std::string_view key) const {
  if (key.empty()) return std::nullopt;
  return base::UserDefaults::standard().object(key);
}

void VLManager::storeInteger(int64_t value, std::string_view key) {
  if (key.empty()) return;
  (void)base::UserDefaults::standard().set_integer(key, value);
}

int64_t VLManager::getInteger(std::string_view key) const {
  if (key.empty()) return 0;
  return base::UserDefaults::standard().integer(key);
}

bool VLManager::network() const {
  // A fresh monitor per call keeps no earlier status. An empty reader_ selects the system reader.
  net::Reachability monitor(reader_ ? reader_ : net::Reachability::Reader(net::read_system_status));
  return monitor.current_status() != net::NetworkStatus::kNone;
}

void VLManager::setReachabilityReader(net::Reachability::Reader reader) {
  reader_ = std::move(reader);
}

void VLManager::call(std::string_view number) const {
  openURL(std::string("telprompt://").append(number));
}

void VLManager::gotoSetting() const { openURL(device::AppServices::kSettingsUrl); }

void VLManager::openURL(std::string_view text) const {
  auto url = url_from_text(text);
  if (!url || url->empty()) return;
  auto& services = device::AppServices::shared();
  // The check and the opening use the text of the parsed URL, not the caller's, so both see the
  // same address.
  if (!services.can_open_url(url->string())) return;
  services.open_url(url->string());
}

std::string VLManager::name() const {
  return base::Bundle::main().info_string("CFBundleDisplayName");
}

std::string VLManager::version() const { return VELMORA_VERSION; }

std::string VLManager::build() const { return base::Bundle::main().info_string("CFBundleVersion"); }
