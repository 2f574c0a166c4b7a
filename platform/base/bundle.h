// The application bundle: the resources folder with Info.plist, images, property lists, pages,
// sounds and the localisation tables in en.lproj. Found from VELMORA_RESOURCES, else the first
// resources/ folder (holding an Info.plist) in the executable's folder or one of its parents,
// else $VELMORA_SOURCE_DIR/resources.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/json.h"
#include "platform/base/localization.h"

namespace base {

class Bundle {
 public:
  static constexpr char kDefaultTable[] = "Localizable";
  static constexpr char kLocalization[] = "en";

  explicit Bundle(std::filesystem::path resource_path);

  // The application's bundle.
  static Bundle& main();
  // Points main() at another folder (tests); an empty path goes back to the default search.
  static void set_main_path(const std::filesystem::path& resource_path);
  static std::filesystem::path default_resource_path();

  const std::filesystem::path& resource_path() const { return root_; }

  // The file "<name>.<type>" (type may be empty, or given with its dot) in the resources or
  // their en.lproj folder; nothing when missing or when the name tries to leave the bundle.
  std::optional<std::filesystem::path> path(std::string_view name,
                                            std::string_view type = "") const;

  // Info.plist as a dictionary (empty when missing or unreadable).
  const Json& info() const;
  // A text entry of info(); empty when missing.
  std::string info_string(std::string_view key) const;

  // The entry for `key` in `table`, or nothing.
  std::optional<std::string> lookup(std::string_view key,
                                    std::string_view table = kDefaultTable) const;
  // The entry for `key`, else `fallback` when it is not empty, else the key itself.
  std::string localized(std::string_view key, std::string_view table = kDefaultTable,
                        std::string_view fallback = "") const;

 private:
  const StringsTable& table(std::string_view name) const;

  std::filesystem::path root_;
  mutable std::mutex mu_;
  mutable std::optional<Json> info_;
  mutable std::map<std::string, StringsTable, std::less<>> tables_;
};

// Bundle::main().localized(key): the default table's entry, or the key itself.
std::string localized(std::string_view key);

}  // namespace base
