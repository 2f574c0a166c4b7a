/*
 * Reads facts about the machine from the environment, uname and the time-zone files, and keeps one
 * random identifier per preferences folder. The static queries hold no state and look again at
 * each call. identifier_for_vendor() tries its cached copy, then the file, and only then makes a
 * new identifier with make_uuid() and writes it out.
 */
#include "platform/device/device_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/base/container.h"
#include "platform/media/image_codec.h"

namespace device {
namespace {

constexpr char kVendorFile[] = "vendor_identifier";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// "en_US.UTF-8@euro" -> "en-US"; empty for "C" and "POSIX".
std::string to_tag(std::string s) {
  if (auto at = s.find_first_of(".@"); at != std::string::npos) s.resize(at);
  if (s.empty() || s == "C" || s == "POSIX") return {};
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

// Checks length, dashes and hex digits only; lower case and any version digit are accepted.
bool is_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// One mutex for all instances, because two of them may share a folder and would otherwise both
// find no file and make different identifiers.
std::mutex& vendor_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::string make_uuid() {
  std::random_device rd;
  uint8_t b[16];
  for (int i = 0; i < 16; i += 4) {
    uint32_t r = rd();
    // Each 32-bit draw fills four bytes, lowest first.
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  // Fixed bits of a version 4 UUID: the high half of byte 6 becomes 4 (0xAB turns into 0x4B), and
  // the top two bits of byte 8 become 10 (0xFF turns into 0xBF).
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

DeviceInfo::DeviceInfo(std::string preferences_folder) : folder_(std::move(preferences_folder)) {}

DeviceInfo& DeviceInfo::shared() {
  static DeviceInfo* instance = new DeviceInfo(base::Container::preferences().string());
  return *instance;
}

std::vector<std::string> DeviceInfo::preferred_languages() {
  std::vector<std::string> out;
  auto add = [&](const std::string& raw) {
    std::string tag = to_tag(raw);
    if (tag.empty()) return;
    // Keeps the first mention, so LANGUAGE "es_MX" with LANG "es_MX.UTF-8" gives a single "es-MX".
    for (auto& t : out) {
      if (t == tag) return;
    }
    out.push_back(tag);
  };
  std::stringstream language(env("LANGUAGE"));
  for (std::string part; std::getline(language, part, ':');) add(part);
  add(env("LC_ALL"));
  add(env("LANG"));
  return out;
}

std::string DeviceInfo::system_version() {
  utsname u{};
  return ::uname(&u) == 0 ? std::string(u.release) : std::string();
}

std::string DeviceInfo::hardware_model() {
  utsname u{};
  return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
}

std::string DeviceInfo::system_name() {
  utsname u{};
  return ::uname(&u) == 0 ? std::string(u.sysname) : std::string();
}

std::string DeviceInfo::time_zone_name() {
  std::string tz = env("TZ");
  // POSIX allows a leading colon in TZ; it is not part of the zone name.
  if (!tz.empty() && tz[0] == ':') tz.erase(0, 1);
  if (!tz.empty()) return tz;
  std::ifstream f("/etc/timezone");
  if (std::getline(f, tz) && !tz.empty()) return tz;
  std::error_code ec;
  auto link = std::filesystem::read_symlink("/etc/localtime", ec).string();
  // Skips the nine characters of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Paris" gives
  // "Europe/Paris". If the link cannot be read, the fallback below applies.
  if (auto at = link.find("zoneinfo/"); !ec && at != std::string::npos) return link.substr(at + 9);
  return "UTC";
}

std::string DeviceInfo::identifier_for_vendor() {
  std::lock_guard lock(vendor_mutex());
  if (!cached_.empty()) return cached_;
  std::string path = folder_ + "/" + kVendorFile;
  {
    std::ifstream in(path);
    std::string id;
    if (std::getline(in, id) && is_uuid(id)) return cached_ = id;
  }
  std::string id = make_uuid();
  // The reader takes one line, so the newline does not become part of the identifier.
  std::string line = id + "\n";
  // Without a writable container the identifier still holds for this run.
  static_cast<void>(media::write_file_atomic(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size())));
  return cached_ = id;
}

}  // namespace device
