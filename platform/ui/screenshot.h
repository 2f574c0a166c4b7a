// Screenshots that tests write for a person to look at: <name>.png in $VELMORA_SHOTS_DIR when
// it is set, else in a folder of the temporary directory named by the test's area, so that a
// whole run's pictures can be gathered in one place.
#pragma once

#include <string>

namespace ui {

class View;

// Lays `view` out and writes it as <name>.png at `scale` device pixels per point into
// $VELMORA_SHOTS_DIR, else into the folder `fallback` of the temporary directory (either made
// when missing). The file's path; empty, with `error` set, when it could not be written.
std::string writeScreenshot(View& view, const std::string& name, const std::string& fallback,
                            double scale = 2, std::string* error = nullptr);

}  // namespace ui
