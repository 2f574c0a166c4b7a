// Where the bundle's images are on disk.
#pragma once

#include <string>

namespace ui::internal {

// The file of the named image in the main bundle (at its top or in images/), preferring the
// "@<scale>x" variant; empty when there is none.
std::string imageResourcePath(const std::string& name, double scale);

}  // namespace ui::internal
