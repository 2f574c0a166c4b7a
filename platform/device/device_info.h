// Facts about the device: preferred languages (LANGUAGE, then LANG), system version and
// hardware model (uname), the time-zone name, and the identifier for the vendor, made once per
// install and kept in a file of the container.
#pragma once

#include <string>
#include <vector>

namespace device {

class DeviceInfo {
 public:
  // `preferences_folder` holds the vendor identifier file.
  explicit DeviceInfo(std::string preferences_folder);
  // Uses <container>/Library/Preferences.
  static DeviceInfo& shared();

  // BCP 47 tags ("en-US") from LANGUAGE (colon-separated) and LANG; "C" and "POSIX" are not
  // languages. Read at each call; empty when nothing is set.
  static std::vector<std::string> preferred_languages();
  static std::string system_version();  // uname release, e.g. "6.1.0-18-amd64"
  static std::string hardware_model();  // uname machine, e.g. "x86_64"
  static std::string system_name();     // uname sysname
  // TZ, else /etc/timezone, else the zoneinfo link of /etc/localtime, else "UTC".
  static std::string time_zone_name();

  // A random UUID text (upper case), the same for every call and every instance on this
  // install; a missing or damaged file is replaced by a new identifier.
  std::string identifier_for_vendor();

 private:
  std::string folder_;
  std::string cached_;
};

// Upper-case random UUID version 4.
std::string make_uuid();

}  // namespace device
