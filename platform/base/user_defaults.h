// The application's settings store: small values under text keys, kept in one JSON file in
// Library/Preferences of the container and written atomically on every change, so a new
// instance (the next launch) reads what the last one stored. Thread-safe.
// Secrets do not belong here; they go to the CredentialStore.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace base {

class UserDefaults {
 public:
  static constexpr char kFileName[] = "velmora.defaults.json";

  // Reads `file` now; a missing file is an empty store, a damaged one is moved aside to
  // "<file>.damaged" (kept for inspection) and the store starts empty.
  explicit UserDefaults(std::filesystem::path file);

  // The store of the current container: <Container::preferences()>/velmora.defaults.json.
  static UserDefaults& standard();

  const std::filesystem::path& file() const { return file_; }

  std::optional<Json> object(std::string_view key) const;
  // Text, or a number's decimal text; nothing for other kinds.
  std::optional<std::string> string(std::string_view key) const;
  // Number, boolean or numeric text; 0 when missing.
  int64_t integer(std::string_view key) const;
  double real(std::string_view key) const;
  bool boolean(std::string_view key) const;
  bool contains(std::string_view key) const;
  Json dictionary() const;

  // Each setter stores in memory and writes the file at once. An empty key does nothing;
  // a null value removes the key. A failed write is returned (and logged); the value stays in
  // memory and the file keeps its previous content.
  Status set_object(std::string_view key, Json value);
  Status set_string(std::string_view key, std::string_view value);
  Status set_integer(std::string_view key, int64_t value);
  Status set_double(std::string_view key, double value);
  Status set_bool(std::string_view key, bool value);
  Status remove(std::string_view key);

  // Re-reads the file (changes written by another instance).
  void reload();

 private:
  Status write_locked();
  void load_locked();

  std::filesystem::path file_;
  mutable std::mutex mu_;
  Json values_ = Json::object();
};

}  // namespace base
