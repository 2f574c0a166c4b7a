// Image lookup in the resources folder: $VELMORA_RESOURCES, else $VELMORA_SOURCE_DIR/resources,
// each searched at its top and in images/.
#include "platform/ui/internal/resources.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace ui::internal {
namespace {

std::vector<std::filesystem::path> roots() {
  std::vector<std::filesystem::path> out;
  if (const char* r = std::getenv("VELMORA_RESOURCES"); r && *r) out.emplace_back(r);
  if (const char* s = std::getenv("VELMORA_SOURCE_DIR"); s && *s) {
    out.emplace_back(std::filesystem::path(s) / "resources");
  }
  return out;
}

}  // namespace

std::string imageResourcePath(const std::string& name, double scale) {
  // Names come from code and data: never let one climb out of the resources folder.
  if (name.empty() || name.find("..") != std::string::npos || name.front() == '/') return {};
  std::vector<std::string> candidates;
  std::filesystem::path given(name);
  if (given.has_extension()) {
    candidates.push_back(name);
  } else {
    int preferred = scale >= 2.5 ? 3 : 2;
    int other = preferred == 3 ? 2 : 3;
    for (const char* ext : {".png", ".jpg"}) {
      candidates.push_back(name + "@" + std::to_string(preferred) + "x" + ext);
      candidates.push_back(name + "@" + std::to_string(other) + "x" + ext);
      candidates.push_back(name + ext);
    }
  }
  for (const auto& root : roots()) {
    for (const auto& dir : {root, root / "images"}) {
      for (const auto& c : candidates) {
        std::error_code ec;
        auto p = dir / c;
        if (std::filesystem::is_regular_file(p, ec)) return p.string();
      }
    }
  }
  return {};
}

}  // namespace ui::internal
