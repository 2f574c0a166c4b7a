/*
 * Turns a view into a PNG on disk: the folder is chosen and created first, then a renderer at the
 * given scale draws the view, after layout has been brought up to date.
 */
#include "platform/ui/screenshot.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/ui/render.h"
#include "platform/ui/view.h"

namespace ui {
namespace {

std::filesystem::path screenshotFolder(const std::string& fallback) {
  const char* env = std::getenv("VELMORA_SHOTS_DIR");
  // A variable set to an empty string counts as unset, so the picture never lands in the working
  // directory by accident.
  const std::filesystem::path dir =
      env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path() / fallback;
  std::error_code ignored;  // a folder that cannot be made fails the write, which says why
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

}  // namespace

std::string writeScreenshot(View& view, const std::string& name, const std::string& fallback,
                            double scale, std::string* error) {
  view.layoutIfNeeded();
  const std::string path = (screenshotFolder(fallback) / (name + ".png")).string();
  Renderer renderer(scale);
  return renderer.writePng(view, path, error) ? path : std::string();
}

}  // namespace ui
