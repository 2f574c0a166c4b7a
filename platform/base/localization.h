// Localisation tables: "key" = "value"; lines (the .strings format), one table per file in a
// language folder of the bundle (resources/en.lproj/Localizable.strings). Lookups of keys a
// table lacks fall back to the key itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/error.h"

namespace base {

class StringsTable {
 public:
  StringsTable() = default;

  // Entries "key" = "value"; with the escapes \" \\ \n \t \r and \Uxxxx; comments /* */ and //
  // are skipped. A malformed entry is an error naming its line.
  static Result<StringsTable> parse(std::string_view text);
  static Result<StringsTable> read_file(const std::filesystem::path& path);

  std::optional<std::string> find(std::string_view key) const;
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::string> entries_;
};

}  // namespace base
