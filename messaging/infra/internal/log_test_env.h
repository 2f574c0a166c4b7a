// Test helpers: a logger's settings, writers and files in a temporary folder, and readers of
// what it wrote (plain lines and gzip archives).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "messaging/infra/crash_log_writer.h"
#include "messaging/infra/debug_log_writer.h"
#include "messaging/infra/gzip.h"
#include "messaging/infra/log_entity.h"
#include "messaging/infra/log_writer.h"
#include "platform/base/container.h"

namespace ks_log_test {

// One "installation": stores and caches folder under `root`. Making a second one on the same
// root is a restart.
struct Installation {
  explicit Installation(const std::filesystem::path& root)
      : defaults(root / "Preferences" / "defaults.json"),
        credentials(root / "Keychains" / "credentials"),
        entity(defaults, credentials, root / "Caches", "https://127.0.0.1:9/log/feedback") {}

  std::filesystem::path logDir() const { return entity.logDir(); }

  base::UserDefaults defaults;
  base::CredentialStore credentials;
  KSLogEntity entity;
};

inline std::string read(const std::filesystem::path& p) {
  auto bytes = base::Container::read_file(p);
  return bytes.ok() ? bytes.value() : std::string();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Names in `dir` ending with `suffix`, sorted.
inline std::vector<std::string> names_ending(const std::filesystem::path& dir,
                                             const std::string& suffix) {
  std::vector<std::string> out;
  for (const auto& n : base::Container::list(dir)) {
    if (n.size() >= suffix.size() &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(n);
  }
  return out;
}

}  // namespace ks_log_test
