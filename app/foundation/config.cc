#include "app/foundation/config.h"

#include <cstdlib>
#include <vector>

#include "app/foundation/internal/main_delay.h"
#include "app/foundation/manager.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/user_model.h"
#include "platform/base/log.h"
#include "platform/device/device_info.h"

namespace {

// The leading integer of a text, 0 when it has none.
int64_t integer_value(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (INT64_MAX - 9) / 10) break;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

bool read_integer(const base::Json& v, int64_t& out) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    out = static_cast<int64_t>(v.get<double>());
    return true;
  }
  if (v.is_string()) {
    out = integer_value(v.get_ref<const std::string&>());
    return true;
  }
  if (v.is_boolean()) {
    out = v.get<bool>() ? 1 : 0;
    return true;
  }
  return false;
}

bool signed_in() {
  auto member = VLUserModel::shared();
  return member && !member->userId.empty();
}

}  // namespace

VLVersionModel VLVersionModel::from(const base::Json& result) {
  VLVersionModel m;
  if (!result.is_object()) return m;
  int64_t n = 0;
  if (auto it = result.find("version"); it != result.end() && read_integer(*it, n)) m.version = n;
  if (auto it = result.find("content"); it != result.end() && it->is_string())
    m.content = it->get<std::string>();
  if (auto it = result.find("appStore"); it != result.end() && it->is_string())
    m.appStore = it->get<std::string>();
  for (const char* key : {"isForced", "isForce"}) {
    if (auto it = result.find(key); it != result.end() && read_integer(*it, n)) m.isForced = n != 0;
  }
  for (const char* key : {"updateTm", "updateTime"}) {
    if (auto it = result.find(key); it != result.end() && read_integer(*it, n)) m.updateTm = n;
  }
  return m;
}

VLConfig& VLConfig::shared() {
  static VLConfig* instance = new VLConfig();
  return *instance;
}

int64_t VLConfig::versionNumber(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const int64_t major = integer_value(parts[0]);
  const int64_t minor = parts.size() > 1 ? integer_value(parts[1]) : 0;
  const int64_t patch = parts.size() > 2 ? integer_value(parts.back()) : 0;
  return major * 10000 + minor * 100 + patch;
}

int64_t VLConfig::versionNumber() const { return versionNumber(VLManager::shared().version()); }

bool VLConfig::shouldPrompt(const VLVersionModel& model) const {
  if (versionNumber() >= model.version) return false;
  return model.isForced || VLManager::shared().getInteger(kVersionNumberKey) < model.version;
}

void VLConfig::version() {
  VLRequest::shared().get(
      VLURL::versionUpdate(), std::nullopt, false,
      [](const base::Json& result) {
        VLConfig& self = VLConfig::shared();
        ++self.version_answers_;
        self.version_delay_.reset();
        const VLVersionModel model = VLVersionModel::from(result);
        if (!self.shouldPrompt(model)) return;
        if (self.prompt_) {
          self.prompt_(model);
        } else {
          base::log_warning("VLConfig", "a newer version is offered but no prompt is installed");
        }
      },
      [generation = generation_](const base::Error&) {
        VLConfig& self = VLConfig::shared();
        ++self.version_answers_;
        if (self.generation_ != generation) return;
        vl_internal::delay_main(self.version_delay_.next(), [generation] {
          if (VLConfig::shared().generation_ == generation) VLConfig::shared().version();
        });
      },
      nullptr);
}

base::ParamMap VLConfig::loginBody() {
  base::ParamMap body;
  // A fact that cannot be read leaves its key out; the report still goes.
  try {
    body.set("iOSVersion", device::DeviceInfo::system_version());
    body.set("deviceModel", device::DeviceInfo::hardware_model());
    body.set("osType", kOsType);
  } catch (const std::exception& e) {
    base::log_warning("VLConfig", std::string("device facts incomplete: ") + e.what());
  }
  body.set("qvTimezone", device::DeviceInfo::time_zone_name());
  return body;
}

void VLConfig::updateLogin() {
  if (!signed_in()) return;
  VLRequest::shared().putB(
      VLURL::updateLoginTime(), loginBody(),
      [](const base::Json&) {
        ++VLConfig::shared().login_answers_;
        VLConfig::shared().login_delay_.reset();
      },
      [generation = generation_](const base::Error&) {
        VLConfig& self = VLConfig::shared();
        ++self.login_answers_;
        if (self.generation_ != generation) return;
        vl_internal::delay_main(self.login_delay_.next(), [generation] {
          if (VLConfig::shared().generation_ == generation) VLConfig::shared().updateLogin();
        });
      },
      nullptr);
}

void VLConfig::resetForTesting() {
  ++generation_;
  version_answers_ = login_answers_ = 0;
  prompt_ = nullptr;
  version_delay_.reset();
  login_delay_.reset();
}
