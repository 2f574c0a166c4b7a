// ComposedApp: the program as members use it, for tests. It starts a velmora-sandbox child
// process on free ports with a fresh state (as scripts/run starts it: the app is given the
// sandbox's sandbox.env settings except the messaging address, which it finds through
// navigation), then composes velmora in the test process through VLStartProgram, the start-up
// main.cc runs, on a window of the chosen screen preset. Nothing is installed by hand.
//
//   velmora::ComposedApp app;                       // or ComposedApp(ui::Screen::notched375())
//   ASSERT_TRUE(app.started());
//   auto& touch = app.touch();                      // tap, type, swipe, answer alerts
//   ASSERT_TRUE(app.pump([&] { return touch.findByText("Sign In") != nullptr; }));
//   app.advance(1);                                 // one second on the manual clock
//   auto rows = app.sandboxRows("SELECT ... FROM ...");  // the sandbox's api.sqlite
//   app.waitForLog("api: GET /api/v6/... 200");     // the sandbox's request log
//   app.shoot("me-tab");                            // a PNG into $VELMORA_SHOTS_DIR
//
// Time runs on a manual clock that starts at the real date (the sandbox runs on real time), so
// delays only pass when the test advances it; pump() runs the main loop until a condition holds,
// within a generous real-time guard. The process-wide stores of the app mean one ComposedApp per
// process: ctest runs each test in a process of its own (gtest_discover_tests). A second member
// runs as a second process, signed in on the same sandbox (sandboxEnvironment()).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/json.h"
#include "platform/ui/screen.h"
#include "platform/ui/touch_driver.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "testkit/api/seed.h"
#include "testkit/sandbox/sandbox_process.h"

class KSIMClient;
class VLButton;
class VLMineController;
class VLRewordView;
class VLTabBarController;

namespace velmora {

class ComposedApp {
 public:
  // Real-time guard of pump(): long enough for a sanitizer build on a busy machine; a wait
  // returns as soon as its condition holds.
  static constexpr std::chrono::seconds kPumpLimit{60};

  // When the program is composed: at once, or by launch() once the app's container holds what
  // the launch starts from (a member another process signed in on home()).
  enum class Launch { kNow, kLater };

  explicit ComposedApp(const ui::Screen& screen = ui::Screen::classic375(),
                       Launch when = Launch::kNow);
  // Composes the app against a sandbox another process runs, from its state folder (its
  // sandbox.env): a second member's app (see PeerProcess). sandboxLog() stays empty. `home` is
  // the app's container folder, a fresh one when empty: a container an ended app left launches
  // that app again, as a phone starts it anew.
  ComposedApp(const std::filesystem::path& state, const ui::Screen& screen,
              const std::filesystem::path& home = {});
  ~ComposedApp();
  ComposedApp(const ComposedApp&) = delete;
  ComposedApp& operator=(const ComposedApp&) = delete;

  // The sandbox answered and the program was composed (a failure was reported otherwise).
  bool started() const { return started_; }
  // The sandbox answered: what a Launch::kLater app waits on before its container is prepared.
  bool sandboxStarted() const { return sandbox_.process != nullptr; }
  // Composes the program of a Launch::kLater app as the system launches it, with
  // `launch_options` as the system passes them (a tapped notification's payload under
  // "remoteNotification"); once. False (and a test failure) when the sandbox is not up or the
  // program was composed already.
  bool launch(const base::Json& launch_options);

  ui::Window& window() const { return *window_; }
  const std::shared_ptr<ui::Window>& windowPointer() const { return window_; }
  ui::TouchDriver& touch() const { return *touch_; }
  base::ManualClock& clock() { return clock_; }

  // Runs the main loop until `done` holds; false when `limit` of real time passed first. The
  // loop may ask `done` again after it held once: a condition that takes something (a line, a
  // reaped child) keeps what it took.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = kPumpLimit);
  // Runs what is due now, without moving the clock.
  void settle();
  // Moves the manual clock on by `seconds`, running what falls due on the way.
  void advance(double seconds);
  // Pumps until a visible view shows `text`; that view, or null after `limit`.
  std::shared_ptr<ui::View> waitForText(const std::string& text,
                                        std::chrono::milliseconds limit = kPumpLimit);
  // Taps the visible view showing `text` once it shows; false when it never does or the tap
  // cannot reach it.
  bool tapText(const std::string& text, std::chrono::milliseconds limit = kPumpLimit);

  // Signs the seeded member in as a person does: "Sign In" on the entry screen, the e-mail and
  // password typed into the form, its button; true once the tab bar is the root.
  bool signIn(const testkit::ApiSeedMember& member);
  // The root tab bar, when it is the window's root.
  std::shared_ptr<VLTabBarController> tabBar() const;
  // Taps the tab bar's item titled `title` ("Browse", "Msg", "I-match", "Moment", "Me") and
  // runs what the switch started; false when no such item can be tapped.
  bool selectTab(const std::string& title);
  // The screen on top of the shown navigation stack (the selected tab's, or the root's).
  std::shared_ptr<ui::ViewController> topScreen() const;
  // The first screen of the selected tab's navigation stack.
  std::shared_ptr<ui::ViewController> selectedRoot() const;
  // Selects the tab titled `title` and waits until its root is a `Root` for which `ready` holds
  // (when given); that root, or null when it is not within `limit`.
  template <class Root>
  std::shared_ptr<Root> tabRoot(const std::string& title,
                                const std::function<bool(Root&)>& ready = nullptr,
                                std::chrono::milliseconds limit = kPumpLimit) {
    if (!selectTab(title)) return nullptr;
    std::shared_ptr<Root> root;
    const bool held = pump(
        [&] {
          root = std::dynamic_pointer_cast<Root>(selectedRoot());
          return root && root->isViewLoaded() && (!ready || ready(*root));
        },
        limit);
    return held ? root : nullptr;
  }
  // The Me tab's root once the member's own profile is in; the verification screen an
  // unverified member is shown by itself is left with its back button.
  std::shared_ptr<VLMineController> openMe();
  // Scrolls the Me tab `me` until its row titled `title` can be touched, and taps it.
  bool tapMeRow(VLMineController& me, const std::string& title);
  // The top screen once it is a `Screen` with its view loaded and its push's animation over, or
  // null when it is not within `limit`.
  template <class Screen>
  std::shared_ptr<Screen> waitForScreen(std::chrono::milliseconds limit = kPumpLimit) {
    std::shared_ptr<Screen> screen;
    pump(
        [&] {
          screen = std::dynamic_pointer_cast<Screen>(topScreen());
          return screen && screen->isViewLoaded();
        },
        limit);
    if (screen) advance(0.5);
    return screen;
  }
  // Taps the top screen's back button; true once that screen has left the stack.
  bool goBack();
  // Taps a text field, types `text` into it and hides the keyboard, as a person fills a form.
  bool fill(const std::shared_ptr<ui::View>& field, const std::string& text);

  // The daily reward pop-up once it shows (a member's first start of the day), or null when it
  // does not within `limit`; closeDailyReward() taps its close button.
  std::shared_ptr<VLRewordView> waitForDailyReward(std::chrono::milliseconds limit = kPumpLimit);
  bool closeDailyReward();

  // Ends the composed program as the phone ends an app: its screens, its pending work and its
  // messaging engine go, its container folder (home()) stays, and so does the sandbox. The
  // process-wide stores outlive it, so the app launches again only in another process (a
  // PeerProcess on home()); this object then serves the sandbox alone.
  void endApp();

  // Stops the sandbox (SIGTERM) and starts it again on the same state and ports, as scripts/run
  // restarts it; the app keeps running meanwhile, and `while_stopped`, when given, runs between
  // the two (what the member does while the server is away). False (and a test failure) when it
  // does not come back.
  bool restartSandbox(const std::function<void()>& while_stopped = nullptr);
  // Runs the main loop until the app's messaging client is connected again after its connection
  // dropped. The clock moves only to main-loop deadlines at most a second away (the back-off's
  // first retries, the reconnect's short hop), never while the reconnect runs on real threads: a
  // larger step would bring pings and their time-outs due.
  bool reconnected(KSIMClient& client);

  // The seeded members (their sign-ins) of the sandbox.
  const std::vector<testkit::ApiSeedMember>& seed() const { return seed_; }
  // Where the sandbox listens, and its state folder.
  const testkit::RunningSandbox& sandbox() const { return sandbox_; }
  const std::filesystem::path& stateFolder() const { return state_; }
  // The settings a velmora process needs to run against this sandbox ("NAME=value"), as
  // scripts/run gives them; for a second member's process (with a VELMORA_HOME of its own).
  const std::vector<std::string>& sandboxEnvironment() const { return environment_; }
  // The app's container folder (VELMORA_HOME of the composed app).
  const std::filesystem::path& home() const { return home_; }

  // Rows of a query on the sandbox's stored state (its api.sqlite, or another of its databases
  // such as "messaging.sqlite"), each column as text ("" for NULL); a failed query is a test
  // failure and gives no rows.
  std::vector<std::vector<std::string>> sandboxRows(
      const std::string& sql, const std::string& database = "api.sqlite") const;
  // A member's request to the sandbox's API (`path` below its base, `body` sent as JSON unless
  // null) with their access token: the answer's envelope code, or 0 (and a test failure) when no
  // envelope came back.
  int64_t memberCall(const std::string& token, const std::string& method, const std::string& path,
                     const base::Json& body = nullptr) const;
  // Runs statements on the sandbox's api.sqlite while it runs (to set up a state the app then
  // reads, as the sandbox's own --decide does); false, and a test failure, when they fail.
  bool sandboxExec(const std::string& sql) const;
  // The sandbox's request log so far ("api: GET /path 200" lines).
  std::vector<std::string> sandboxLog() const;
  // Waits (real time) until the log holds `line` at least `times` times.
  bool waitForLog(const std::string& line, size_t times = 1,
                  std::chrono::milliseconds limit = kPumpLimit);
  size_t logCount(const std::string& line) const;

  // Writes the window as PNG into $VELMORA_SHOTS_DIR (else a temporary folder) and answers its
  // path, or "" when it could not be written (a test failure).
  std::string shoot(const std::string& name);

 private:
  bool readSeed();
  void compose(const std::string& api_base, const base::Json& launch_options);
  void drain();

  base::TempDir dir_;
  std::filesystem::path state_;
  std::filesystem::path home_;
  // The process's, never destroyed.
  base::ManualClock& clock_;
  base::ScopedClock scoped_clock_{clock_};
  ui::ScopedScreen screen_;
  std::unique_ptr<base::ScopedContainerRoot> root_;
  testkit::RunningSandbox sandbox_;
  std::vector<testkit::ApiSeedMember> seed_;
  std::vector<std::string> environment_;
  std::shared_ptr<ui::Window> window_;
  std::unique_ptr<ui::TouchDriver> touch_;
  bool started_ = false;

  // The sandbox's output is read on a thread of its own: unread, its pipe would fill and stop it.
  mutable std::mutex log_mu_;
  std::vector<std::string> log_;
  std::thread drainer_;
  std::atomic<bool> stopping_{false};
};

// A second member's composed app in a child process: this test program again, running only
// `test` (a DISABLED_ test, so that it runs nowhere else) with the host's sandbox settings in
// its environment. Steps go to it one line at a time and it answers each with one line, over
// two pipes; PeerChannel is its side. Its output goes to a file, shown when it fails. Its answers
// are read on a thread of their own, which wakes the host's main loop: once the host's app has
// ended, nothing else would.
class PeerProcess {
 public:
  // Real-time guard of one step: a step may wait on messages crossing the sandbox.
  static constexpr std::chrono::seconds kStepLimit{120};

  // `name` tells its log and screenshots from another child's; `home` is its app's container
  // folder (a fresh one under the host's when empty): the home() of a child that ended launches
  // that member's app again.
  PeerProcess(ComposedApp& host, const std::string& test, const std::string& preset,
              const std::string& name = "peer", const std::filesystem::path& home = {});
  // Sends "quit" and expects the child to end well.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Sends `step` and runs the host's main loop until the answer line comes; nothing when the
  // child ended or `limit` passed first (a test failure).
  std::optional<std::string> ask(const std::string& step,
                                 std::chrono::milliseconds limit = kStepLimit);
  // What the child printed so far.
  std::string output() const;
  const std::filesystem::path& home() const { return home_; }

 private:
  ComposedApp& host_;
  std::filesystem::path home_;
  std::filesystem::path output_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  // What the reader took from the child and not yet handed out; `closed_` once the child's end
  // closed (it ended).
  std::mutex mu_;
  std::string buffer_;
  bool closed_ = false;
  std::thread reader_;
};

// The child's side of a PeerProcess.
class PeerChannel {
 public:
  // The channel this process was started with, or null outside a PeerProcess.
  static std::unique_ptr<PeerChannel> fromEnvironment();
  // The host's sandbox state folder, the screen preset ("classic" or "notched"), the app's
  // container folder and the name the host gave this child.
  const std::filesystem::path& state() const { return state_; }
  const std::string& preset() const { return preset_; }
  const std::filesystem::path& home() const { return home_; }
  const std::string& name() const { return name_; }
  // The next step; nothing once the host closed its end.
  std::optional<std::string> next();
  void answer(const std::string& line);

 private:
  int in_ = -1, out_ = -1;
  std::filesystem::path state_;
  std::string preset_;
  std::filesystem::path home_;
  std::string name_;
  std::string buffer_;
};

// A screen preset a journey runs on, named for the test's name.
struct ScreenPreset {
  const char* name;
  ui::Screen screen;
};
void PrintTo(const ScreenPreset& preset, std::ostream* out);
// The number a button's badge shows (the message tab's bell), or "" while it shows none.
std::string badgeText(const VLButton& button);

}  // namespace velmora
