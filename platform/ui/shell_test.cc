// The shell in a real SDL window on a virtual X display (Xvfb), and headless without one.
#include "platform/ui/shell.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/application_notifications.h"
#include "platform/base/container.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture.h"
#include "platform/ui/render_surface.h"

namespace ui {
namespace {
std::atomic<bool> g_opened_real_window{false};
}  // namespace
}  // namespace ui

// The leak checker's exit pass, which stops every thread to scan it, now and then faults inside
// its own tracer in a process that had an SDL window on an X display (the window tests pass, the
// process then fails). Processes that opened a real window skip that pass; the headless shell
// tests and every other test keep it. Each test runs in its own process under ctest.
extern "C" int __lsan_is_turned_off() { return ui::g_opened_real_window.load() ? 1 : 0; }

namespace ui {
namespace {

// Starts Xvfb on a free display number (it reports the number it took) once per test program:
// SDL stays connected to the display until the process ends, so the server must outlive it.
class VirtualDisplay {
 public:
  static VirtualDisplay& shared() {
    static VirtualDisplay* display = [] {
      auto* d = new VirtualDisplay();
      std::atexit([] { shared().stop(); });
      return d;
    }();
    return *display;
  }

  VirtualDisplay() {
    const char* existing = std::getenv("DISPLAY");
    if (existing && *existing) {
      ok_ = true;
      return;
    }
    std::string xvfb;
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
      if (access((std::string(dir) + "/Xvfb").c_str(), X_OK) == 0)
        xvfb = std::string(dir) + "/Xvfb";
    }
    if (xvfb.empty()) return;
    installed_ = true;
    int fds[2];
    if (pipe(fds) != 0) {
      error_ = "no pipe for Xvfb";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test program
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x1400x24",
            "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // Xvfb writes the display number once it accepts clients, and the pipe ends if it exits. On a
    // machine whose cores are all busy its start can take many seconds: the limit is only there
    // for a server that hangs.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool whole = false;
    while (!whole) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          limit - std::chrono::steady_clock::now());
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n')
        whole = true;
      else
        number += c;
    }
    close(fds[0]);
    if (!whole || number.empty()) {
      error_ = "Xvfb gave no display number (it exited, or it did not start within two minutes)";
      return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    ok_ = true;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool ok() const { return ok_; }
  // False only when neither a display nor Xvfb is there; a failed start is an error.
  bool installed() const { return ok_ || installed_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  bool installed_ = false;
  std::string error_;
};

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const VirtualDisplay& display = VirtualDisplay::shared();
    if (!display.installed()) GTEST_SKIP() << "no X display and no Xvfb to start one";
    ASSERT_TRUE(display.ok()) << display.error();
    g_opened_real_window.store(true);
    window_ = make<Window>(Screen::classic375(2));
    window_->setBackgroundColor(Color::white());
  }
  void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  void click(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.x = x;
    e.button.y = y;
    push(e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    push(e);
  }

  std::shared_ptr<Window> window_;
};

TEST_F(ShellWindow, ClickOnAButtonRunsItsActionAndTheWindowShowsTheScreen) {
  auto button = make<Button>(Rect{100, 300, 175, 44});
  button->setBackgroundColor(Color::rgb(0xff3366));
  button->setTitle("Like", kStateNormal);
  int taps = 0;
  button->addAction([&](Control&) { ++taps; }, kTouchUpInside);
  window_->addSubview(button);

  Shell shell(window_);
  ASSERT_TRUE(shell.hasWindow());
  ASSERT_TRUE(shell.pumpOnce());
  EXPECT_EQ(shell.frame().width(), 750);
  EXPECT_EQ(shell.frame().height(), 1334);
  RenderPixel p = shell.frame().pixel(2 * 110, 2 * 305);
  EXPECT_EQ((RenderPixel{0xff, 0x33, 0x66, 255}), p);

  click(187, 322);
  ASSERT_TRUE(shell.pumpOnce());
  EXPECT_EQ(taps, 1);
  click(20, 20);  // beside the button
  ASSERT_TRUE(shell.pumpOnce());
  EXPECT_EQ(taps, 1);
}

TEST_F(ShellWindow, AResizedWindowScalesThePictureAndTapsLandWhereTheyPoint) {
  auto button = make<Button>(Rect{100, 300, 175, 44});
  int taps = 0;
  button->addAction([&](Control&) { ++taps; }, kTouchUpInside);
  window_->addSubview(button);
  Shell shell(window_);
  ASSERT_TRUE(shell.hasWindow());
  ASSERT_TRUE(shell.pumpOnce());
  // Twice as large, then wider than the picture (bars left and right): the button's centre
  // (187.5, 322 in points) is where the picture shows it.
  struct Case {
    int w, h;
    double x, y;  // the button's centre in window pixels
  } cases[] = {{750, 1334, 375, 644}, {1000, 667, 500, 322}};
  for (const Case& c : cases) {
    SDL_SetWindowSize(shell.sdlWindow(), c.w, c.h);
    for (int i = 0; i < 5; ++i) shell.pumpOnce();
    int w = 0, h = 0;
    SDL_GetWindowSize(shell.sdlWindow(), &w, &h);
    if (w != c.w || h != c.h) GTEST_SKIP() << "the display keeps the window at " << w << "x" << h;
    const Point p = shell.toPoint(c.x, c.y);
    EXPECT_NEAR(p.x, 187.5, 0.5) << c.w;
    EXPECT_NEAR(p.y, 322, 0.5) << c.w;
    const int before = taps;
    click(static_cast<int>(c.x), static_cast<int>(c.y));
    ASSERT_TRUE(shell.pumpOnce());
    EXPECT_EQ(taps, before + 1) << c.w;
  }
}

TEST(Shell, APictureFitsItsWindowWithItsAspectKept) {
  struct Case {
    Size window;
    Rect fit;
  } cases[] = {
      {{375, 667}, {0, 0, 375, 667}},         {{750, 1334}, {0, 0, 750, 1334}},
      {{1375, 667}, {500, 0, 375, 667}},  // wider: bars left and right
      {{375, 1667}, {0, 500, 375, 667}},  // taller: bars above and below
      {{187.5, 333.5}, {0, 0, 187.5, 333.5}},
  };
  for (const Case& c : cases) {
    const Rect r = Shell::fitPicture({375, 667}, c.window);
    EXPECT_NEAR(r.x(), c.fit.x(), 1e-9) << c.window.width << "x" << c.window.height;
    EXPECT_NEAR(r.y(), c.fit.y(), 1e-9) << c.window.width << "x" << c.window.height;
    EXPECT_NEAR(r.width(), c.fit.width(), 1e-9) << c.window.width << "x" << c.window.height;
    EXPECT_NEAR(r.height(), c.fit.height(), 1e-9) << c.window.width << "x" << c.window.height;
  }
}

class TextSink : public View {
 public:
  using View::View;
  bool canBecomeFirstResponder() const override { return true; }
  bool acceptsTextInput() const override { return true; }
  void insertText(const std::string& t) override { text += t; }
  void deleteBackward() override {
    if (!text.empty()) text.pop_back();
  }
  std::string text;
};

TEST_F(ShellWindow, KeysGoToTheFirstResponder) {
  auto sink = make<TextSink>(Rect{0, 0, 100, 40});
  window_->addSubview(sink);
  ASSERT_TRUE(sink->becomeFirstResponder());
  Shell shell(window_);
  ASSERT_TRUE(shell.hasWindow());
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof(e.text.text), "%s", "héllo");
  push(e);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_BACKSPACE;
  push(key);
  ASSERT_TRUE(shell.pumpOnce());
  EXPECT_EQ(sink->text, "héll");
  sink->resignFirstResponder();
}

TEST_F(ShellWindow, WheelPansTheViewUnderTheCursor) {
  auto list = make<View>(Rect{0, 100, 375, 400});
  auto other = make<View>(Rect{0, 520, 375, 100});
  Point moved;
  int list_pans = 0, other_pans = 0;
  auto pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& g) {
    ++list_pans;
    moved = static_cast<PanGestureRecognizer&>(g).translationInView(nullptr);
  });
  list->addGestureRecognizer(pan);
  other->addGestureRecognizer(
      std::make_shared<PanGestureRecognizer>([&](GestureRecognizer&) { ++other_pans; }));
  window_->addSubview(list);
  window_->addSubview(other);
  Shell shell(window_);
  ASSERT_TRUE(shell.hasWindow());
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = -1;  // towards the user: content moves up
  e.wheel.mouseX = 180;
  e.wheel.mouseY = 300;
  push(e);
  ASSERT_TRUE(shell.pumpOnce());
  EXPECT_GT(list_pans, 0);
  EXPECT_EQ(other_pans, 0);
  EXPECT_NEAR(moved.y, -40, 0.01);
  EXPECT_EQ(pan->state(), GestureRecognizer::State::Possible);  // ended and reset
}

TEST_F(ShellWindow, ClosingTheWindowEndsThePump) {
  Shell shell(window_);
  ASSERT_TRUE(shell.hasWindow());
  SDL_Event e{};
  e.type = SDL_QUIT;
  push(e);
  EXPECT_FALSE(shell.pumpOnce());
}

TEST_F(ShellWindow, MinimisingAndRestoringPostBackgroundAndForegroundOnce) {
  Shell shell(window_);
  ASSERT_TRUE(shell.hasWindow());
  std::vector<std::string> posted;
  base::NotificationCenter& center = base::NotificationCenter::shared();
  std::vector<base::ObserverToken> tokens;
  for (const char* name : {base::kApplicationDidEnterBackgroundNotification,
                           base::kApplicationWillEnterForegroundNotification}) {
    tokens.push_back(center.add_observer(
        name, [&posted, name](const base::Notification&) { posted.push_back(name); }));
  }
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  for (auto event : {SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_RESTORED,
                     SDL_WINDOWEVENT_RESTORED}) {
    e.window.event = static_cast<uint8_t>(event);
    push(e);
  }
  EXPECT_TRUE(shell.pumpOnce());
  EXPECT_EQ(posted, (std::vector<std::string>{base::kApplicationDidEnterBackgroundNotification,
                                              base::kApplicationWillEnterForegroundNotification}));
}

// Hides every display from SDL for one test.
class NoDisplay {
 public:
  NoDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
  }
  ~NoDisplay() {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(Shell, WithoutADisplayItSaysSoAndRunsHeadless) {
  NoDisplay none;
  auto window = make<Window>(Screen::notched375(3));
  window->setBackgroundColor(Color::rgb(0x161936));
  ::testing::internal::CaptureStderr();
  Shell shell(window);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(shell.hasWindow());
  EXPECT_NE(said.find("no display"), std::string::npos) << said;
  EXPECT_NE(said.find("headless"), std::string::npos) << said;

  const base::TempDir dir;  // other test processes write the same picture meanwhile
  const auto path = dir.path() / "headless.png";
  std::string error;
  ASSERT_TRUE(shell.screenshot(path.string(), &error)) << error;
  auto png = RenderSurface::load_png(path.string());
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width(), 1125);
  EXPECT_EQ(png->height(), 2436);
  EXPECT_EQ((RenderPixel{0x16, 0x19, 0x36, 255}), png->pixel(600, 1200));
  EXPECT_FALSE(shell.screenshot("/nonexistent-dir/x.png", &error));
  EXPECT_EQ(error, "/nonexistent-dir/x.png: the folder /nonexistent-dir does not exist");
  // A file where the folder should be.
  const std::string under_file = path.string() + "/x.png";
  EXPECT_FALSE(shell.screenshot(under_file, &error));
  EXPECT_EQ(error, under_file + ": the folder " + path.string() + " is not a folder");
}

TEST(Shell, HeadlessRedrawsOnlyWhenTheModelChanged) {
  auto window = make<Window>(Screen::classic375(2));
  window->setBackgroundColor(Color::white());
  Shell shell(window, {.headless = true});
  EXPECT_FALSE(shell.hasWindow());
  EXPECT_TRUE(shell.redrawIfNeeded());
  EXPECT_FALSE(shell.redrawIfNeeded());
  window->setBackgroundColor(Color::red());
  EXPECT_TRUE(shell.redrawIfNeeded());
  EXPECT_EQ((RenderPixel{255, 0, 0, 255}), shell.frame().pixel(10, 10));
  EXPECT_TRUE(shell.redrawIfNeeded(/*force=*/true));
}

TEST(Shell, RunDrivesTheMainLoopUntilQuit) {
  auto window = make<Window>(Screen::classic375(2));
  Shell shell(window, {.headless = true});
  int ran = 0;
  base::RunLoop::main().post([&] {
    ++ran;
    shell.quit();
  });
  int terminating = 0;
  base::ObserverToken token = base::NotificationCenter::shared().add_observer(
      base::kApplicationWillTerminateNotification,
      [&](const base::Notification&) { terminating += ran; });
  shell.run();
  EXPECT_EQ(ran, 1);
  // Posted once, after the loop's work.
  EXPECT_EQ(terminating, 1);
  EXPECT_FALSE(shell.pumpOnce());
}

}  // namespace
}  // namespace ui
