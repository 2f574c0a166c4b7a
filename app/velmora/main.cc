// The Velmora program: the entry screen, or the signed-in member's root tab bar (or, with
// --demo, a small member card drawn with the platform's views) through the platform's
// renderer: in a desktop window, headless, or as one PNG screenshot.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/accounts/entry_controller.h"
#include "app/accounts/logout_view.h"
#include "app/foundation/screen_metrics.h"
#include "app/ui/navigation_controller.h"
#include "app/foundation/vl_crash.h"
#include "app/velmora/app_delegate.h"
#include "app/velmora/device_settings.h"
#include "app/velmora/tab_roots.h"
#include "app/velmora/version.h"
#include "platform/base/bundle.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/ui/appearance.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/layer.h"
#include "platform/ui/pango_text.h"
#include "platform/ui/screen.h"
#include "platform/ui/shell.h"
#include "platform/ui/text_measure.h"
#include "platform/ui/window.h"

namespace {

ui::Shell* g_shell = nullptr;

void on_signal(int) {
  if (g_shell) g_shell->quit();
}

void usage(FILE* to) {
  std::fprintf(to,
               "usage: velmora [--version] [--tabs | --demo] [--headless] [--screenshot FILE]\n"
               "  --version          print the version and exit\n"
               "  --tabs             show the root tab bar (the default)\n"
               "  --demo             show the member card demo instead\n"
               "  --headless         run without a window (until interrupted)\n"
               "  --screenshot FILE  write the current screen as PNG and exit\n");
}

// A round portrait drawn in code: a warm diagonal gradient with a soft light spot.
std::shared_ptr<ui::Image> portrait(int side) {
  ui::Bitmap b;
  b.width = b.height = side;
  b.rgba.resize(static_cast<size_t>(side) * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double t = (x + y) / (2.0 * side);
      const double dx = x - side * 0.35, dy = y - side * 0.3;
      const double spot = std::max(0.0, 1 - (dx * dx + dy * dy) / (side * side * 0.12));
      uint8_t* p = &b.rgba[(static_cast<size_t>(y) * side + x) * 4];
      p[0] = static_cast<uint8_t>(std::min(255.0, 255 - 60 * t + 40 * spot));
      p[1] = static_cast<uint8_t>(std::min(255.0, 94 + 40 * t + 90 * spot));
      p[2] = static_cast<uint8_t>(std::min(255.0, 120 + 100 * t + 60 * spot));
      p[3] = 255;
    }
  }
  return ui::Image::fromBitmap(std::move(b), 2);
}

std::shared_ptr<ui::Label> label(const ui::Rect& frame, const std::string& text, ui::Font font,
                                 ui::Color color) {
  auto l = ui::make<ui::Label>(frame);
  l->setText(text);
  l->setFont(font);
  l->setTextColor(color);
  return l;
}

std::shared_ptr<ui::Button> pill(const ui::Rect& frame, const std::string& title, uint32_t rgb,
                                 uint32_t title_rgb) {
  auto b = ui::make<ui::Button>(frame);
  b->setTitle(title, ui::kStateNormal);
  b->setTitleColor(ui::Color::rgb(title_rgb), ui::kStateNormal);
  b->setTitleColor(ui::Color::rgb(title_rgb, 0.6), ui::kStateHighlighted);
  b->titleLabel()->setFont(ui::Font::system(17, ui::FontWeight::Semibold));
  b->setBackgroundColor(ui::Color::rgb(rgb));
  b->layer().setCornerRadius(frame.height() / 2);
  return b;
}

// The demo screen: a member card with a portrait, a name, a line about them and two buttons.
void build_demo(ui::Window& window) {
  const ui::Size size = window.screen().size;
  const double top = window.safeAreaInsets().top;
  window.setBackgroundColor(ui::Color::rgb(0x161936));

  auto glow = std::make_shared<ui::GradientLayer>();
  glow->setFrame({0, 0, size.width, 260});
  glow->setColors({ui::Color::rgb(0x7b3fe4, 0.55), ui::Color::rgb(0x161936, 0)});
  window.layer().addSublayer(glow);

  window.addSubview(label({20, top + 12, size.width - 40, 36}, "Velmora",
                          ui::Font::system(30, ui::FontWeight::Bold), ui::Color::white()));
  auto subtitle = label({20, top + 50, size.width - 40, 22}, "People near you",
                        ui::Font::system(15), ui::Color::rgb(0xb9bde0));
  window.addSubview(subtitle);

  const double card_w = size.width - 40;
  auto card = ui::make<ui::View>(ui::Rect{20, top + 92, card_w, 430});
  card->setBackgroundColor(ui::Color::rgb(0x23264a));
  card->layer().setCornerRadius(20);
  card->layer().setShadowColor(ui::Color::black());
  card->layer().setShadowOpacity(0.45);
  card->layer().setShadowOffset({0, 8});
  card->layer().setShadowRadius(12);
  window.addSubview(card);

  auto photo = ui::make<ui::ImageView>(portrait(240));
  photo->setFrame({(card_w - 180) / 2, 28, 180, 180});
  photo->setContentMode(ui::ContentMode::ScaleAspectFill);
  photo->setClipsToBounds(true);
  photo->layer().setCornerRadius(90);
  photo->layer().setBorderWidth(3);
  photo->layer().setBorderColor(ui::Color::rgb(0xff5c8a));
  card->addSubview(photo);
  auto name = label({20, 226, card_w - 40, 32}, "Mira, 27",
                    ui::Font::system(24, ui::FontWeight::Semibold), ui::Color::white());
  name->setTextAlignment(ui::TextAlignment::Center);
  card->addSubview(name);
  auto about = label({20, 262, card_w - 40, 66},
                     "2 km away · loves jazz evenings, long walks by the river and trying "
                     "every noodle place in town",
                     ui::Font::system(15), ui::Color::rgb(0xc9cbe6));
  about->setNumberOfLines(3);
  about->setTextAlignment(ui::TextAlignment::Center);
  card->addSubview(about);

  const double button_w = (card_w - 60) / 2;
  auto pass = pill({20, 350, button_w, 50}, "Pass", 0x33365e, 0xdfe1f5);
  auto like = pill({40 + button_w, 350, button_w, 50}, "Like", 0xff5c8a, 0xffffff);
  card->addSubview(pass);
  card->addSubview(like);
  std::weak_ptr<ui::Label> weak_subtitle = subtitle;
  like->addAction(
      [weak_subtitle](ui::Control&) {
        if (auto s = weak_subtitle.lock()) s->setText("You liked Mira");
      },
      ui::kTouchUpInside);
  pass->addAction(
      [weak_subtitle](ui::Control&) {
        if (auto s = weak_subtitle.lock()) s->setText("Maybe next time");
      },
      ui::kTouchUpInside);
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  bool demo = false;
  std::string screenshot;
  // How long a screenshot run lets the start-up requests go before drawing.
  long screenshot_wait_ms = 1500;
  if (const char* wait = std::getenv("VELMORA_SCREENSHOT_WAIT_MS"); wait && *wait)
    screenshot_wait_ms = std::max(0L, std::strtol(wait, nullptr, 10));
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", velmora::kVersion);
      return 0;
    } else if (std::strcmp(argv[i], "--tabs") == 0) {
      demo = false;
    } else if (std::strcmp(argv[i], "--demo") == 0) {
      demo = true;
    } else if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--screenshot") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "velmora: --screenshot needs a file name\n");
        usage(stderr);
        return 2;
      }
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "velmora: unknown option %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }

  // Said once at start: without the bundle every image, text and setting is silently missing.
  const std::filesystem::path resources = base::Bundle::default_resource_path();
  std::error_code ec;
  if (resources.empty() || !std::filesystem::is_regular_file(resources / "Info.plist", ec)) {
    const std::string problem =
        resources.empty() ? "no resources folder found beside or above the program"
                          : "the resources folder " + resources.string() + " has no Info.plist";
    std::fprintf(stderr,
                 "velmora: warning: %s; images, texts and settings will be missing (set "
                 "VELMORA_RESOURCES to the project's resources folder)\n",
                 problem.c_str());
  }
  if (base::Status s = base::Container::create_standard_folders(); !s.ok()) {
    std::fprintf(stderr, "velmora: warning: cannot prepare the app's container: %s\n",
                 s.error().message.c_str());
  }

  ui::setTextMeasurer(std::make_shared<ui::PangoTextMeasurer>());
  auto window = ui::make<ui::Window>(ui::Screen::main());
  window->makeKeyAndVisible();
  if (demo) {
    build_demo(*window);
  } else {
    base::RunLoop::main().bind_to_current_thread();
    // A fault is written down before the process ends as it would have.
    VLCrash::shared().listen();
    for (const std::string& problem : VLApplyDeviceSettings())
      std::fprintf(stderr, "velmora: warning: %s\n", problem.c_str());
    AppDelegate::load();
    AppDelegate& app = AppDelegate::shared();
    app.installServices();
    // Nobody signed in: the entry screen; the archived session opens the tab bar instead.
    app.setEntryScreen([] { return std::make_shared<VLEntryController>(); });
    VLInstallSignOutNotice();
    VLRegisterTabRoots();
    app.didFinishLaunchingWithOptions(base::Json::object(), window);
    // Let the start-up chain's first answers arrive before a screenshot is taken.
    if (!screenshot.empty()) {
      base::RunLoop::main().run_until([] { return false; },
                                      std::chrono::milliseconds(screenshot_wait_ms));
    }
  }

  ui::ShellOptions options;
  options.headless = headless || !screenshot.empty();
  ui::Shell shell(window, options);
  if (!screenshot.empty()) {
    std::string error;
    if (!shell.screenshot(screenshot, &error)) {
      std::fprintf(stderr, "velmora: cannot write the screenshot: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }

  std::printf("Velmora %s (%s)\n", velmora::kVersion,
              shell.hasWindow() ? "window" : "headless; --screenshot FILE writes the screen");
  std::fflush(stdout);
  g_shell = &shell;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  shell.run();
  g_shell = nullptr;
  return 0;
}
