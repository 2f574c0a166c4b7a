// Screenshots that tests write for a person to look at: <name>.png in $VELMORA_SHOTS_DIR when
// it is set, else in a folder of the temporary directory named by the test's area, so that a
// whole run's pictures can be gathered in one place.
#pragma once

#include <filesystem>
#include <string>

namespace ui {

class View;

// The folder screenshots go to, created: $VELMORA_SHOTS_DIR, else `fallback` in the temporary
// directory.
std::filesystem::path screenshotFolder(const std::string& fallback);

// Lays `view` out and writes it as <name>.png into screenshotFolder(fallback) at `scale` device
// pixels per point. The file's path; empty, with `error` set, when it could not be written.
std::string writeScreenshot(View& view, const std::string& name, const std::string& fallback,
                            double scale = 2, std::string* error = nullptr);

}  // namespace ui
