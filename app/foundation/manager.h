// The app's small toolbox around the platform: the settings store (user defaults), the device's
// preferred language for the API header, whether the network can be reached, the bundle's
// name and version, and the ways out of the app (telephone, system settings, other URLs).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/json.h"
#include "platform/net/reachability.h"

class VLManager {
 public:
  static VLManager& shared();

  // The device's first preferred language, read once and held for the run; nothing while the
  // device lists none (then the next call reads again).
  static std::optional<std::string> language();

  // The settings store. An empty key stores nothing and reads nothing (0 for integers).
  void storeObject(const base::Json& value, std::string_view key);
  std::optional<base::Json> getObject(std::string_view key) const;
  void storeInteger(int64_t value, std::string_view key);
  int64_t getInteger(std::string_view key) const;

  // True unless the network monitor reads "not reachable" (read afresh at each call).
  bool network() const;
  // Replaces how the monitor reads the machine (tests); nullptr restores the system reader.
  void setReachabilityReader(net::Reachability::Reader reader);

  void call(std::string_view number) const;
  void gotoSetting() const;
  // Opens the URL when the text makes one and some program handles it; otherwise nothing.
  void openURL(std::string_view text) const;

  std::string name() const;
  std::string version() const;
  std::string build() const;

  // Forgets the held language (tests of the once-per-run rule).
  static void resetLanguageForTesting();

 private:
  VLManager() = default;
  net::Reachability::Reader reader_;
};
