// The Velmora program: the entry screen, or the signed-in member's root tab bar (or, with
// --demo, a small member card drawn with the platform's views) through the platform's
// renderer: in a desktop window, headless, or as one PNG screenshot.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/accounts/credential_checks.h"
#include "app/accounts/sign_in_controller.h"
#include "app/chat/chat.h"
#include "app/foundation/screen_metrics.h"
#include "app/ui/navigation_controller.h"
#include "app/velmora/demo_screen.h"
#include "app/velmora/startup.h"
#include "app/velmora/version.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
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

// Borrowed pointer to the shell that lives on main's stack, kept at file scope because a signal
// handler receives nothing but the signal number. It is set just around shell.run() and null the
// rest of the time.
ui::Shell* g_shell = nullptr;

// Ends shell.run() instead of the process, so main carries on after it and returns 0.
void on_signal(int) {
  if (g_shell) g_shell->quit();
}

// Where --sign-in finds the password: never on the command line, where every process sees it.
constexpr char kSignInPasswordVariable[] = "VELMORA_SIGN_IN_PASSWORD";

// Goes to stdout when help was asked for and to stderr after a bad option, so an error never mixes
// with regular output.
void usage(FILE* to) {
  std::fprintf(to,
               "usage: velmora [--version] [--tabs | --demo] [--sign-in EMAIL] [--tab NAME]\n"
               "               [--preset classic|notched] [--headless] [--screenshot FILE]\n"
               "  --version          print the version and exit\n"
               "  --tabs             show the root tab bar (the default)\n"
               "  --demo             show the member card demo instead\n"
               "  --sign-in EMAIL    sign this member in at start, with the password from the\n"
               "                     environment variable %s\n"
               "  --tab NAME         the tab shown: browse, msg, match, moment or me\n"
               "  --preset NAME      the phone screen: classic (375x667) or notched (375x812)\n"
               "  --headless         run without a window (until interrupted)\n"
               "  --screenshot FILE  write the current screen as PNG and exit\n",
               kSignInPasswordVariable);
}

// The registered tab a --tab name stands for, by its title.
std::optional<std::string_view> tab_title(std::string_view name) {
  // The titles are literals in static storage, so the returned view stays valid in callbacks that
  // run long after parsing. "match" gives "I-match", for example; the comparison is exact, so
  // "Match" finds nothing.
  static constexpr std::pair<std::string_view, std::string_view> kTabs[] = {{"browse", "Browse"},
                                                                            {"msg", "Msg"},
                                                                            {"match", "I-match"},
                                                                            {"moment", "Moment"},
                                                                            {"me", "Me"}};
  for (const auto& [key, title] : kTabs)
    if (key == name) return title;
  return std::nullopt;
}

// Selects the tab as a tap on its item would; false when no tab bar is the root.
bool select_tab(ui::Window& window, std::string_view title) {
  // The cast gives null while another controller, such as the entry screen, is the root.
  auto bar = std::dynamic_pointer_cast<VLTabBarController>(window.rootViewController());
  if (!bar) return false;
  const auto& tabs = VLTabBarController::registeredTabs();
  const auto& controllers = bar->viewControllers();
  // Registered tabs and the bar's controllers are paired by position, so both lists must keep the
  // same order. The double bound stops at the shorter one.
  for (size_t i = 0; i < tabs.size() && i < controllers.size(); ++i) {
    if (tabs[i].title != title) continue;
    // The bar may turn the selection down, as it may for a tap. The result is still true then: it
    // says the tab was found, not that it is now shown.
    if (bar->shouldSelectViewController(*bar, *controllers[i])) bar->setSelectedIndex(i);
    return true;
  }
  return false;
}

}  // namespace

// Checks all options and credentials before a window exists, then builds the screen, optionally
// signs in, and either writes one screenshot or runs until told to quit. Exit status 2 means a bad
// invocation, 1 a screenshot that could not be written, 0 anything else.
int main(int argc, char** argv) {
  bool headless = false;
  bool demo = false;
  std::string screenshot;
  std::string sign_in;
  std::optional<std::string_view> tab;
  // How long a screenshot run lets the start-up requests go before drawing.
  long screenshot_wait_ms = 1500;
  // An unset or empty variable keeps 1500. Text without a leading number parses as 0, and
  // negatives are raised to 0, so "-5" means no extra wait.
  if (const char* wait = std::getenv("VELMORA_SCREENSHOT_WAIT_MS"); wait && *wait)
    screenshot_wait_ms = std::max(0L, std::strtol(wait, nullptr, 10));
  // Options are taken left to right: of --tabs and --demo the last one wins, and --version or
  // --help exits at once, before later arguments are looked at.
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
      // An empty name is refused because an empty string means further down that no screenshot was
      // asked for.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "velmora: --screenshot needs a file name\n");
        usage(stderr);
        return 2;
      }
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--sign-in") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        std::fprintf(stderr, "velmora: --sign-in needs an e-mail address\n");
        usage(stderr);
        return 2;
      }
      sign_in = argv[++i];
    } else if (std::strcmp(argv[i], "--tab") == 0) {
      // A missing name and an unknown one both end as nullopt and share one message. The index
      // moves past the name only once it is accepted.
      tab = i + 1 < argc ? tab_title(argv[i + 1]) : std::nullopt;
      if (!tab) {
        std::fprintf(stderr, "velmora: --tab takes browse, msg, match, moment or me\n");
        usage(stderr);
        return 2;
      }
      ++i;
    } else if (std::strcmp(argv[i], "--preset") == 0) {
      // With no argument left the name becomes "", which matches neither preset and so reaches the
      // error branch.
      const char* name = i + 1 < argc ? argv[++i] : "";
      if (std::strcmp(name, "classic") == 0) {
        // Must happen before the window is created, since that takes its size from Screen::main().
        ui::Screen::setMain(ui::Screen::classic375());
      } else if (std::strcmp(name, "notched") == 0) {
        ui::Screen::setMain(ui::Screen::notched375());
      } else {
        std::fprintf(stderr, "velmora: --preset takes classic or notched\n");
        usage(stderr);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "velmora: unknown option %s\n", argv[i]);
      usage(stderr);
      return 2;
    }
  }

  std::string password;
  if (!sign_in.empty()) {
    if (const char* p = std::getenv(kSignInPasswordVariable)) password = p;
    // Nothing started from here inherits it.
    unsetenv(kSignInPasswordVariable);
    // The address is judged first, then whether a password was given at all, then the password
    // itself, so a bad address is reported even when the variable is unset.
    const char* refusal = VLEmailRefusal(sign_in);
    if (!refusal && password.empty()) {
      std::fprintf(stderr, "velmora: --sign-in needs the password in %s\n",
                   kSignInPasswordVariable);
      return 2;
    }
    if (!refusal) refusal = VLPasswordRefusal(password);
    if (refusal) {
      std::fprintf(stderr, "velmora: --sign-in: %s\n", refusal);
      return 2;
    }
    if (demo) {
      std::fprintf(stderr, "velmora: --sign-in shows the tab bar, not the --demo card\n");
      return 2;
    }
  }

  // Everything the program logs goes to the log in its container; stderr keeps the warnings and
  // errors.
  if (std::string error; !base::open_log_file(VLLogFile(), &error))
    std::fprintf(stderr, "velmora: warning: no log file, logging to stderr: %s\n", error.c_str());

  auto window = ui::make<ui::Window>(ui::Screen::main());
  window->makeKeyAndVisible();
  if (demo) {
    // This branch does not go through VLStartProgram, so it installs the text measurer itself,
    // before the demo's labels are built.
    ui::setTextMeasurer(std::make_shared<ui::PangoTextMeasurer>());
    velmora::BuildDemoScreen(*window);
  } else {
    // Start-up problems are warnings only; the program goes on with what did start.
    for (const std::string& problem : VLStartProgram(window))
      std::fprintf(stderr, "velmora: warning: %s\n", problem.c_str());
    if (!sign_in.empty()) {
      // A screenshot of a signed-in member shows the messaging connection made: its start
      // (navigation, token, connect) is what takes longest on a busy machine.
      auto connected = std::make_shared<bool>(false);
      // Registered before the sign-in is sent, so a login that follows quickly is not missed. The
      // token stays in scope until the waits below are over.
      base::ObserverToken connection = base::NotificationCenter::shared().add_observer(
          VLChat::kChatLogin, [connected](const base::Notification&) { *connected = true; });
      // The sign-in form's own request and success path; a refusal leaves the entry screen.
      auto signing = std::make_shared<bool>(true);
      // The flags are shared pointers because without a screenshot this block is left at once, and
      // the callbacks run later, from the shell's loop.
      auto refused = std::make_shared<bool>(false);
      std::weak_ptr<ui::Window> weak = window;
      VLSignInController::signIn(
          VLSignInController::emailParam(sign_in, password),
          [sign_in, refused](const std::string& text) {
            *refused = true;
            std::fprintf(stderr, "velmora: signing in %s was refused: %s\n", sign_in.c_str(),
                         text.c_str());
          },
          [signing, weak, tab] {
            *signing = false;
            // The tab is chosen here because the tab bar becomes the root only through the
            // sign-in. The weak pointer keeps a pending request from holding the window alive.
            if (auto w = weak.lock(); w && tab) select_tab(*w, *tab);
          });
      // Overwrites the characters first, as clear() alone just resets the length. This covers
      // main's own copy, which is no longer needed.
      password.assign(password.size(), '\0');
      password.clear();
      // A screenshot shows the screen the sign-in ends on.
      if (!screenshot.empty()) {
        // Nothing else runs the loop yet, so the answer can arrive only while it is run here.
        // After two minutes the screenshot is taken of whatever is shown.
        base::RunLoop::main().run_until([signing] { return !*signing; }, std::chrono::minutes(2));
        if (!*refused) {
          // Skipped after a refusal, since no messaging connection would follow.
          base::RunLoop::main().run_until([connected] { return *connected; },
                                          std::chrono::minutes(2));
        }
      }
    } else if (tab && !select_tab(*window, *tab)) {
      std::fprintf(stderr, "velmora: warning: --tab: nobody is signed in\n");
    }
    // Let the start-up chain's first answers arrive before a screenshot is taken.
    if (!screenshot.empty()) {
      // The condition is never true, so the loop runs for the whole period, handling answers as
      // they come.
      base::RunLoop::main().run_until([] { return false; },
                                      std::chrono::milliseconds(screenshot_wait_ms));
    }
  }

  ui::ShellOptions options;
  // A screenshot never needs a desktop window, so it implies headless.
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
  // Into a pipe or file stdout is buffered, and run() may last for hours; without the flush a
  // reader waiting for this line would not see it.
  std::fflush(stdout);
  // Set before the handlers are installed, so the first signal they catch already finds the shell.
  g_shell = &shell;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  shell.run();
  // The handlers stay installed while the shell is destroyed on return; a signal arriving then
  // finds null and does nothing.
  g_shell = nullptr;
  return 0;
}
