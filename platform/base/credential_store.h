// Secrets (access tokens, passwords) by service and account, kept apart from the settings in a
// file of the container readable by the owner only (mode 0600, folder 0700), written atomically.
// Secrets are never logged. Thread-safe.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace base {

class CredentialStore {
 public:
  static constexpr char kFileName[] = "velmora.credentials";

  explicit CredentialStore(std::filesystem::path file);

  // The store of the current container: <root>/Library/Keychains/velmora.credentials.
  static CredentialStore& standard();

  const std::filesystem::path& file() const { return file_; }

  std::optional<std::string> get(std::string_view service, std::string_view account) const;
  Status set(std::string_view service, std::string_view account, std::string_view secret);
  // Removing an item that does not exist succeeds.
  Status remove(std::string_view service, std::string_view account);

 private:
  void load_locked();
  Status write_locked();

  std::filesystem::path file_;
  mutable std::mutex mu_;
  Json items_ = Json::object();  // service → account → secret
};

}  // namespace base
