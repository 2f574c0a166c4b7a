/*
 * Resolves both folders from the environment first and the file system second, afresh on each call
 * and without creating anything.
 */
#include "platform/media/internal/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace media::internal {
namespace {
// Unset and empty variables look alike to callers: both give an empty string.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
}  // namespace

std::string container_root() {
  if (auto home = env("VELMORA_HOME"); !home.empty()) return home;
  if (auto xdg = env("XDG_DATA_HOME"); !xdg.empty()) return xdg + "/velmora";
  auto home = env("HOME");
  // With HOME missing too, the root becomes /tmp/.local/share/velmora.
  return (home.empty() ? std::string("/tmp") : home) + "/.local/share/velmora";
}

std::string resources_dir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A variable that names no existing directory is passed over, not returned.
  if (auto r = env("VELMORA_RESOURCES"); !r.empty() && fs::is_directory(r, ec)) return r;
  for (fs::path p = fs::current_path(ec); !ec && !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p / "resources", ec)) return (p / "resources").string();
    if (p == p.parent_path()) break;
  }
  if (auto src = env("VELMORA_SOURCE_DIR");
      !src.empty() && fs::is_directory(src + "/resources", ec)) {
    return src + "/resources";
  }
  return {};
}

}  // namespace media::internal
