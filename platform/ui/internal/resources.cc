// Image lookup in the main bundle.
#include "platform/ui/internal/resources.h"

#include <filesystem>
#include <vector>

#include "platform/base/bundle.h"

namespace ui::internal {

// Turns an image name into a file path by trying candidate names against the main bundle in order;
// the first hit wins and an empty string means no match. A name that has an extension is tried
// only as it stands.
std::string imageResourcePath(const std::string& name, double scale) {
  if (name.empty()) return {};
  std::vector<std::string> candidates;
  if (std::filesystem::path(name).has_extension()) {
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
  const base::Bundle& bundle = base::Bundle::main();
  for (const std::string& c : candidates) {
    // The bundle refuses names that would leave it.
    if (auto p = bundle.path("images/" + c)) return p->string();
    if (auto p = bundle.path(c)) return p->string();
  }
  return {};
}

}  // namespace ui::internal
