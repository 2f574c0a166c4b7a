// The update prompt drawn with real text on a classic and a notched screen: the message fits its
// place on the card below the artwork, the buttons' titles stay on one line, and the card's
// header, text and buttons are where the layout puts them. The PNGs stay in the temporary
// folder for a person to look at.
#include "app/velmora/version_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "app/foundation/manager.h"
#include "app/foundation/screen_metrics.h"
#include "app/ui/window_overlays.h"
#include "app/velmora/version.h"
#include "platform/base/bundle.h"
#include "platform/ui/internal/test_env.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/render.h"
#include "platform/ui/render_surface.h"

namespace {

struct Preset {
  const char* name;
  ui::Screen screen;
};

struct Case {
  const char* name;
  bool forced;
};

void PrintTo(const Preset& p, std::ostream* os) { *os << p.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class VersionPromptLooks : public ui::testing::UiTest,
                           public ::testing::WithParamInterface<std::tuple<Preset, Case>> {
 protected:
  VersionPromptLooks()
      : screen_override_(std::get<0>(GetParam()).screen),
        pango_(std::make_shared<ui::PangoTextMeasurer>()) {
    window_ = ui::make<ui::Window>();
    window_->makeKeyAndVisible();
    window_->setBackgroundColor(ui::Color::rgb(0x161934));
    driver_ = std::make_unique<ui::TouchDriver>(window_);
    vl_internal::ResetScreenMetrics();
    VLSetApplicationWindow(window_);
  }
  ~VersionPromptLooks() override {
    VLSetApplicationWindow(nullptr);
    vl_internal::ResetScreenMetrics();
  }

  ui::RenderSurface shoot(const std::string& name) {
    window_->layoutIfNeeded();
    const auto dir = std::filesystem::temp_directory_path() / "velmora_screens";
    std::filesystem::create_directories(dir);
    // Drawn and read back under a name of this process's own, then put in place whole: other
    // test processes (other builds' too) write the same picture meanwhile.
    const std::string path = (dir / (name + "." + std::to_string(::getpid()) + ".png")).string();
    const double scale = std::get<0>(GetParam()).screen.scale;
    ui::Renderer renderer(scale);
    std::string error;
    EXPECT_TRUE(renderer.writePng(*window_, path, &error)) << error;
    auto back = ui::RenderSurface::load_png(path, &error);
    EXPECT_TRUE(back) << error;
    std::error_code ec;
    std::filesystem::rename(path, dir / (name + ".png"), ec);
    return back ? std::move(*back) : ui::RenderSurface(1, 1);
  }

  // Counts the pixels of a window rectangle (in points) that `match` accepts.
  template <typename Match>
  static int count(const ui::RenderSurface& s, const ui::Rect& r, double scale, Match match) {
    int n = 0;
    for (int y = static_cast<int>(r.y() * scale); y < static_cast<int>(r.maxY() * scale); ++y)
      for (int x = static_cast<int>(r.x() * scale); x < static_cast<int>(r.maxX() * scale); ++x)
        if (match(s.pixel(x, y))) ++n;
    return n;
  }

  // The lines a label's text takes at its drawn font within its width.
  static int lines(const ui::Label& label) {
    ui::TextLayoutOptions options;
    options.maxWidth = label.bounds().width();
    return ui::textMeasurer()
        .measure(ui::AttributedString(label.text()), label.displayFont(), options)
        .lineCount;
  }

  ui::ScopedScreen screen_override_;
  ui::ScopedTextMeasurer pango_;
};

TEST_P(VersionPromptLooks, MessageAndButtonsSitClearOfTheArtwork) {
  const auto& [preset, kind] = GetParam();
  const double scale = preset.screen.scale;
  showVersionView(*window_, VLVersionModel{.version = 10300,
                                           .appStore = "https://apps.velmora.app/velmora",
                                           .isForced = kind.forced});
  advance(1.2);
  auto prompt = std::dynamic_pointer_cast<VLVersionView>(versn_vieu(*window_));
  ASSERT_TRUE(prompt);
  auto s = shoot(std::string("update_prompt_") + kind.name + "_" + preset.name);

  // The message is whole: it needs no more height than its frame gives it.
  const auto& message = *prompt->value_wrte;
  ui::TextLayoutOptions options;
  options.maxWidth = message.bounds().width();
  const auto laid = ui::textMeasurer().measure(ui::AttributedString(message.text()),
                                               message.displayFont(), options);
  EXPECT_FALSE(laid.truncated);
  EXPECT_LE(laid.size.height, message.bounds().height());

  // Each title on one line.
  EXPECT_EQ(lines(*prompt->sure_butn->titleLabel()), 1);
  if (prompt->cancel_butn) {
    EXPECT_EQ(lines(*prompt->cancel_butn->titleLabel()), 1);
  }

  const ui::Rect card = prompt->bg_vieu->convertRectTo(prompt->bg_vieu->bounds(), nullptr);
  const ui::Rect text = message.convertRectTo(message.bounds(), nullptr);
  // Behind the message the card is plain white (dark grey text on it), not artwork.
  const int coral_behind_text = count(s, text, scale, [](const ui::RenderPixel& p) {
    return p.r > 220 && p.g > 90 && p.g < 200 && p.b < 160;
  });
  EXPECT_EQ(coral_behind_text, 0);
  const int text_pixels = count(
      s, text, scale, [](const ui::RenderPixel& p) { return p.r < 150 && p.g < 150 && p.b < 150; });
  EXPECT_GT(text_pixels, 200);
  // The artwork's coral header stands above the message.
  const ui::Rect header{card.x() + 10, card.y() + 10, card.width() - 20, text.y() - card.y() - 20};
  EXPECT_GT(count(s, header, scale,
                  [](const ui::RenderPixel& p) { return p.r > 220 && p.g > 90 && p.b < 160; }),
            100);
  // The Update button's white title on its gradient.
  const ui::Rect update = prompt->sure_butn->convertRectTo(prompt->sure_butn->bounds(), nullptr);
  EXPECT_GT(count(s, update, scale,
                  [](const ui::RenderPixel& p) { return p.r > 245 && p.g > 245 && p.b > 245; }),
            20);
}

const Preset kPresets[] = {{"classic", ui::Screen::classic375()},
                           {"notched", ui::Screen::notched375()}};
const Case kCases[] = {{"optional", false}, {"forced", true}};

INSTANTIATE_TEST_SUITE_P(Screens, VersionPromptLooks,
                         ::testing::Combine(::testing::ValuesIn(kPresets),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// About ("V " and this) and `velmora --version` (this alone) show the build's version, which the
// bundle's own version agrees with.
TEST(AppVersion, AboutTheBundleAndTheProgramSayTheBuildsVersion) {
  EXPECT_EQ(VLManager::shared().version(), velmora::kVersion);
  EXPECT_EQ(base::Bundle::main().info_string("CFBundleShortVersionString"), velmora::kVersion);
}

}  // namespace
