// Test screenshots land where the run asks for them, laid out and at the scale asked for, and a
// folder that cannot take them is an error that names the file.
#include "platform/ui/screenshot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/container.h"
#include "platform/ui/render_surface.h"
#include "platform/ui/view.h"

namespace ui {
namespace {

// Sets VELMORA_SHOTS_DIR (or removes it, for nullopt) and puts it back.
class ScopedShotsDir {
 public:
  explicit ScopedShotsDir(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("VELMORA_SHOTS_DIR")) old_ = old;
    if (value) {
      setenv("VELMORA_SHOTS_DIR", value->c_str(), 1);
    } else {
      unsetenv("VELMORA_SHOTS_DIR");
    }
  }
  ~ScopedShotsDir() {
    if (old_) {
      setenv("VELMORA_SHOTS_DIR", old_->c_str(), 1);
    } else {
      unsetenv("VELMORA_SHOTS_DIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// A view that turns red only when it is laid out.
class RedOnLayout : public View {
 public:
  using View::View;
  void layoutSubviews() override { setBackgroundColor(Color::rgb(0xFF0000)); }
};

std::shared_ptr<View> RedSquare() {
  auto view = make<RedOnLayout>(Rect{0, 0, 40, 30});
  view->setNeedsLayout();
  return view;
}

TEST(Screenshot, GoesIntoTheShotsFolderOrElseTheAreasTemporaryFolder) {
  base::TempDir dir;
  const std::string fallback = "velmora_screenshot_test_" + std::to_string(::getpid());
  struct Case {
    const char* name;
    std::optional<std::string> shots;
    std::filesystem::path folder;
  };
  const Case cases[] = {
      {"set", (dir.path() / "shots" / "deep").string(), dir.path() / "shots" / "deep"},
      {"empty", std::string(), std::filesystem::temp_directory_path() / fallback},
      {"unset", std::nullopt, std::filesystem::temp_directory_path() / fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedShotsDir shots(c.shots);
    auto view = RedSquare();
    std::string error;
    const std::string path = writeScreenshot(*view, "square", fallback, 3, &error);
    EXPECT_EQ(path, (c.folder / "square.png").string()) << error;
    auto back = RenderSurface::load_png(path, &error);
    ASSERT_TRUE(back.has_value()) << error;
    EXPECT_EQ(back->width(), 120);
    EXPECT_EQ(back->height(), 90);
    EXPECT_EQ(back->pixel(60, 45), (RenderPixel{255, 0, 0, 255}));
  }
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / fallback);
}

TEST(Screenshot, AFolderThatCannotTakeItIsAnErrorNamingTheFile) {
  base::TempDir dir;
  // A file where the folder should be: neither root nor anybody else can write below it.
  ASSERT_TRUE(base::Container::write_file_atomically(dir.path() / "taken", "x").ok());
  ScopedShotsDir shots((dir.path() / "taken").string());
  auto view = RedSquare();
  std::string error;
  EXPECT_EQ(writeScreenshot(*view, "square", "unused", 2, &error), "");
  EXPECT_NE(error.find((dir.path() / "taken" / "square.png").string()), std::string::npos) << error;
}

}  // namespace
}  // namespace ui
