/*
 * Locates the resources folder and serves files, Info.plist values and localized strings from it.
 * Bundle::main returns the current bundle, creating it from default_resource_path unless
 * set_main_path has chosen one. Each bundle reads Info.plist and its string tables on first use
 * and caches the result under mu_, failures included.
 */
#include "platform/base/bundle.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/base/container.h"
#include "platform/base/log.h"
#include "platform/base/property_list.h"

namespace base {
namespace {

std::mutex& main_mu() {
  static std::mutex mu;
  return mu;
}

// Every bundle main() ever handed out stays alive, so references held elsewhere stay valid.
std::vector<std::unique_ptr<Bundle>>& main_bundles() {
  static std::vector<std::unique_ptr<Bundle>> list;
  return list;
}

Bundle*& current_main() {
  static Bundle* b = nullptr;
  return b;
}

bool is_bundle(const fs::path& dir) {
  // The error_code overloads do not throw, so a folder that cannot be examined counts as no
  // bundle.
  std::error_code ec;
  return fs::is_directory(dir, ec) && fs::exists(dir / "Info.plist", ec);
}

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

bool safe_name(std::string_view name) {
  // Joining an absolute name to root_ would replace root_ altogether, so a leading slash is
  // refused.
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name)) {
    // Whole path parts are compared, so "a..b" passes while "a/../b" does not.
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

Bundle::Bundle(std::filesystem::path resource_path) : root_(std::move(resource_path)) {}

fs::path Bundle::default_resource_path() {
  // This variable wins and is not checked with is_bundle; when set but empty it counts as unset.
  if (const char* env = std::getenv("VELMORA_RESOURCES"); env && *env) return fs::path(env);
  // Climbs from the executable's folder: for /opt/app/bin/x it tries /opt/app/bin/resources, then
  // /opt/app/resources, and so on up to the root.
  for (fs::path dir = executable_dir(); !dir.empty(); dir = dir.parent_path()) {
    if (is_bundle(dir / "resources")) return dir / "resources";
    // The root is its own parent, so without this the loop would not end.
    if (dir == dir.parent_path()) break;
  }
  if (const char* src = std::getenv("VELMORA_SOURCE_DIR"); src && *src) {
    return fs::path(src) / "resources";
  }
  return {};
}

Bundle& Bundle::main() {
  std::lock_guard lock(main_mu());
  if (current_main() == nullptr) {
    fs::path root = default_resource_path();
    if (root.empty()) log_warning("bundle", "no resources folder found");
    main_bundles().push_back(std::make_unique<Bundle>(root));
    current_main() = main_bundles().back().get();
  }
  return *current_main();
}

void Bundle::set_main_path(const std::filesystem::path& resource_path) {
  std::lock_guard lock(main_mu());
  if (resource_path.empty()) {
    // An empty path only forgets the choice: the next main() searches again, and earlier bundles
    // stay in the list.
    current_main() = nullptr;
    return;
  }
  main_bundles().push_back(std::make_unique<Bundle>(resource_path));
  current_main() = main_bundles().back().get();
}

std::optional<fs::path> Bundle::path(std::string_view name, std::string_view type) const {
  if (!safe_name(name) || root_.empty()) return std::nullopt;
  std::string file(name);
  if (!type.empty()) {
    // "png" and ".png" both turn "icon" into "icon.png".
    if (type.front() != '.') file.push_back('.');
    file.append(type);
  }
  // Checked again because the type can bring in a ".." part of its own.
  if (!safe_name(file)) return std::nullopt;
  // The root folder is tried first, so a file there hides one of the same name in the localized
  // folder.
  for (const fs::path& dir : {root_, root_ / (std::string(kLocalization) + ".lproj")}) {
    fs::path candidate = dir / file;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

const Json& Bundle::info() const {
  std::lock_guard lock(mu_);
  if (!info_) {
    auto read = PropertyList::read_file(root_ / "Info.plist");
    if (read.ok() && read->is_object()) {
      info_ = std::move(read).value();
    } else {
      if (!read.ok()) log_warning("bundle", "Info.plist: " + read.error().message);
      // The empty object is cached too, so a failed read is not repeated and is logged once.
      info_ = Json::object();
    }
  }
  return *info_;
}

std::string Bundle::info_string(std::string_view key) const {
  const Json& i = info();
  auto it = i.find(key);
  if (it == i.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

const StringsTable& Bundle::table(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = tables_.find(name);
  if (it != tables_.end()) return it->second;
  StringsTable t;
  std::string file = std::string(name) + ".strings";
  if (safe_name(file)) {
    fs::path p = root_ / (std::string(kLocalization) + ".lproj") / file;
    if (Container::exists(p)) {
      auto read = StringsTable::read_file(p);
      if (read.ok()) {
        t = std::move(read).value();
      } else {
        log_warning("bundle", read.error().message);
      }
    }
  }
  // A missing or unreadable table is stored empty, so later lookups find no key without touching
  // the disk.
  return tables_.emplace(std::string(name), std::move(t)).first->second;
}

std::optional<std::string> Bundle::lookup(std::string_view key, std::string_view table_name) const {
  return table(table_name).find(key);
}

std::string Bundle::localized(std::string_view key, std::string_view table_name,
                              std::string_view fallback) const {
  if (auto v = lookup(key, table_name)) return *v;
  // An empty fallback counts as none, and the key itself is then returned.
  if (!fallback.empty()) return std::string(fallback);
  return std::string(key);
}

std::string localized(std::string_view key) { return Bundle::main().localized(key); }

}  // namespace base
