/*
 * Composes the real app in a test process against a sandbox server, drives it by touch and reads
 * back what the server did. A constructor either starts a sandbox or joins a running one;
 * compose() then sets the environment, container root and window before it runs the start-up, and
 * the touch helpers need that to have happened. Waiting is done by pumping the main loop, while a
 * drainer thread collects the sandbox's output under log_mu_. Teardown ends the app before the
 * sandbox. PeerProcess re-executes the test binary as a second member, and PeerChannel is that
 * child's side: steps go down one pipe and answers come back up another, one line each.
 */
#include "app/velmora/composed_app.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/accounts/sign_in_controller.h"
#include "app/chat/reword.h"
#include "app/foundation/screen_metrics.h"
#include "app/profiles/mine_controller.h"
#include "app/profiles/verify_controller.h"
#include "app/ui/lable.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/view_controller.h"
#include "app/ui/window_overlays.h"
#include "app/velmora/startup.h"
#include "messaging/client/ks_im_client.h"
#include "platform/base/json_text.h"
#include "platform/base/run_loop.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/responder.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/tab_bar.h"
#include "testkit/build_paths.h"
#include "testkit/engine_support/recorders.h"

namespace velmora {

namespace {

// The process's manual clock, from the real date in whole seconds (as the server's dates are).
// Never destroyed: threads of the process-wide services (reachability, the engine) may read the
// clock up to the process's end.
base::ManualClock& process_clock() {
  // Built on the first call and handed out again on later ones, so apps composed one after another
  // in a process carry the same time forward instead of starting over.
  static base::ManualClock* clock =
      new base::ManualClock(base::WallTime{std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())});
  return *clock;
}

}  // namespace

// Starts a sandbox of its own under dir_. A failure leaves started_ false, so callers check before
// using the app. With any launch mode but kNow the sandbox runs without an app until launch() is
// called, which leaves room to prepare server data or launch options first.
ComposedApp::ComposedApp(const ui::Screen& screen, Launch when)
    : state_(dir_.path() / "sandbox"),
      home_(dir_.path() / "app"),
      clock_(process_clock()),
      screen_(screen) {
  if (!readSeed()) return;
  auto running = testkit::start_sandbox(state_, dir_.path() / "sandbox.err");
  if (!running) return;
  sandbox_ = std::move(*running);
  // Starts only after sandbox_ has been filled in, because drain() reads sandbox_.process from its
  // first turn.
  drainer_ = std::thread([this] { drain(); });
  if (when == Launch::kNow) compose(sandbox_.api_base, base::Json::object());
}

// Composes once per object: endApp() does not clear window_, so a second launch is refused even
// after the app has ended. Relaunching takes another ComposedApp, for example one built on the
// same state and home folders.
bool ComposedApp::launch(const base::Json& launch_options) {
  if (!sandboxStarted() || window_) {
    ADD_FAILURE() << (window_ ? "the program was composed already" : "no sandbox to launch on");
    return false;
  }
  compose(sandbox_.api_base, launch_options);
  return started_;
}

// Joins a sandbox that another owner runs, finding it through the sandbox.env in its state folder.
// sandbox_.process stays empty here, so this object neither stops nor restarts the server, and no
// drainer fills its log. Passing `home` reuses an existing app container; otherwise the app gets a
// fresh one.
ComposedApp::ComposedApp(const std::filesystem::path& state, const ui::Screen& screen,
                         const std::filesystem::path& home)
    : state_(state),
      home_(home.empty() ? dir_.path() / "app" : home),
      clock_(process_clock()),
      screen_(screen) {
  if (!readSeed()) return;
  std::string api_base;
  std::ifstream addresses(state_ / "sandbox.env");
  // The prefix is 17 characters long, so substr(17) leaves just the value. If the key occurs more
  // than once, the last line wins.
  for (std::string line; std::getline(addresses, line);)
    if (line.rfind("VELMORA_API_BASE=", 0) == 0) api_base = line.substr(17);
  if (api_base.empty()) {
    ADD_FAILURE() << "no running sandbox in " << state_;
    return;
  }
  compose(api_base, base::Json::object());
}

bool ComposedApp::readSeed() {
  auto seed = testkit::read_seed(testkit::build_paths::sandbox_seed);
  if (!seed.ok()) {
    ADD_FAILURE() << "cannot read the seed: " << seed.error().message;
    return false;
  }
  seed_ = std::move(*seed);
  return true;
}

void ComposedApp::compose(const std::string& api_base, const base::Json& launch_options) {
  // The settings scripts/run hands velmora: the sandbox's addresses, except the messaging
  // server's, which the app finds through navigation.
  std::ifstream addresses(state_ / "sandbox.env");
  for (std::string line; std::getline(addresses, line);) {
    // Only the first '=' separates name from value, here and in the setenv loop below: "A=b=c"
    // sets A to "b=c". Lines without '=' are skipped, so that loop can rely on finding one.
    const auto eq = line.find('=');
    if (line.empty() || eq == std::string::npos) continue;
    if (line.rfind("VELMORA_MESSAGING_ADDRESS=", 0) == 0) continue;
    environment_.push_back(line);
  }
  environment_.push_back("VELMORA_PROBE_URL=" + api_base + "probe");
  // The settings must be in the environment before VLStartProgram runs. The final 1 overwrites
  // values left by an app composed earlier in this process.
  for (const std::string& setting : environment_) {
    const auto eq = setting.find('=');
    setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
  }
  std::filesystem::create_directories(home_);
  root_ = std::make_unique<base::ScopedContainerRoot>(home_);
  // Past the engine's refusal of a reconnect right after start.
  clock_.advance(std::chrono::seconds(10));
  vl_internal::ResetScreenMetrics();

  window_ = ui::make<ui::Window>(ui::Screen::main());
  window_->makeKeyAndVisible();
  // Problems reported by the start-up are recorded as test failures, but started_ still becomes
  // true below, so endApp() takes down whatever was built.
  for (const std::string& problem : VLStartProgram(window_, launch_options))
    ADD_FAILURE() << "start-up: " << problem;
  touch_ = std::make_unique<ui::TouchDriver>(window_);
  started_ = true;
}

// The app goes first, so its engines are not left talking to a server that is shutting down. The
// drainer is joined before the wait because it uses the same process object; its reads time out
// after 200 ms, so it notices stopping_ soon.
ComposedApp::~ComposedApp() {
  endApp();
  if (sandbox_.process) {
    sandbox_.process->signal(SIGTERM);
    stopping_ = true;
    if (drainer_.joinable()) drainer_.join();
    EXPECT_TRUE(sandbox_.process->wait(testkit::kSandboxCallLimit));
  }
}

// May be called by a test and again by the destructor: the second call finds started_ false and
// returns. The main loop's queue is discarded after the root controller is removed, so callbacks
// still waiting there do not run on a dismantled app.
void ComposedApp::endApp() {
  if (!started_) return;
  started_ = false;
  ui::Responder::clearFirstResponder();
  window_->setRootViewController(nullptr);
  base::RunLoop::main().discard_all();
  // The engine's threads end before the process does, and before another process opens the
  // container's message store.
  (void)testkit::EndTestEngines();
}

bool ComposedApp::restartSandbox(const std::function<void()>& while_stopped) {
  if (!sandbox_.process) return false;
  // The reader of the old process's output ends with it; the new one gets a reader of its own.
  stopping_ = true;
  if (drainer_.joinable()) drainer_.join();
  const bool restarted =
      testkit::restart_sandbox(sandbox_, state_, dir_.path() / "sandbox-restarted.err",
                               while_stopped);
  // After a failed restart stopping_ stays true and no drainer runs; the destructor copes through
  // its joinable() check. log_ is kept across a restart, so counts taken before it remain
  // comparable.
  if (restarted) {
    stopping_ = false;
    drainer_ = std::thread([this] { drain(); });
  }
  return restarted;
}

// Works in two phases. First it waits until the client has noticed the loss and scheduled a retry;
// otherwise a connection that has not yet dropped would pass for a restored one. Then it brings
// the retry timers due while the network exchange proceeds in real time.
bool ComposedApp::reconnected(KSIMClient& client) {
  if (!pump([&] {
        return client.getConnectionStatus() != KSIMClient::kStatusConnected &&
               client.isRetryPending();
      })) {
    return false;
  }
  const auto guard = std::chrono::steady_clock::now() + kPumpLimit;
  while (std::chrono::steady_clock::now() < guard) {
    settle();
    if (client.getConnectionStatus() == KSIMClient::kStatusConnected) return true;
    const auto next = base::RunLoop::main().next_deadline();
    const auto now = clock_.monotonic();
    // The manual clock moves only to a deadline at most one second away. A timer due in 0.4 s is
    // reached at once by advancing 0.4 s; one due in 30 s is left alone, and the loop sleeps 1 ms
    // of real time for network threads to make progress. An overdue deadline gives a negative
    // difference, which max() turns into zero.
    if (next && *next - now <= std::chrono::seconds(1)) {
      base::RunLoop::main().advance(clock_, std::max(*next - now, decltype(*next - now){}));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return false;
}

void ComposedApp::drain() {
  while (!stopping_) {
    auto line = sandbox_.process->line(std::chrono::milliseconds(200));
    if (!line) {
      // An ended sandbox answers at once: no spinning while the test finds out.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // The lock covers just the append, not the wait for a line, so tests reading the log are not
    // held up by a quiet server.
    std::lock_guard lock(log_mu_);
    log_.push_back(std::move(*line));
  }
}

bool ComposedApp::pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return base::RunLoop::main().run_until(done, limit);
}

void ComposedApp::settle() { base::RunLoop::main().run_pending(); }

void ComposedApp::advance(double seconds) { touch_->advance(seconds); }

// Lays the window out before each search, so views added since the last turn have their frames
// when they are found and tapped. Returns null when the limit passes without a match.
std::shared_ptr<ui::View> ComposedApp::waitForText(const std::string& text,
                                                   std::chrono::milliseconds limit) {
  std::shared_ptr<ui::View> found;
  pump(
      [&] {
        window_->layoutIfNeeded();
        found = touch_->findByText(text);
        return found != nullptr;
      },
      limit);
  return found;
}

bool ComposedApp::tapText(const std::string& text, std::chrono::milliseconds limit) {
  auto view = waitForText(text, limit);
  return view && touch_->tap(*view);
}

std::shared_ptr<VLTabBarController> ComposedApp::tabBar() const {
  return std::dynamic_pointer_cast<VLTabBarController>(window_->rootViewController());
}

// Unwraps the containers from the outside in: a tab bar gives its selected tab, and a navigation
// controller gives the top of its stack. This works signed out too, where the root is not a tab
// bar, and a null at one level simply falls through as null.
std::shared_ptr<ui::ViewController> ComposedApp::topScreen() const {
  auto shown = std::dynamic_pointer_cast<ui::ViewController>(window_->rootViewController());
  if (auto bar = std::dynamic_pointer_cast<ui::TabBarController>(shown))
    shown = bar->selectedViewController();
  if (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(shown))
    return nav->topViewController();
  return shown;
}

// The bottom of the selected tab's stack, where topScreen() gives its top; the two are equal when
// nothing is pushed. Null while there is no tab bar.
std::shared_ptr<ui::ViewController> ComposedApp::selectedRoot() const {
  auto bar = tabBar();
  auto nav =
      bar ? std::dynamic_pointer_cast<ui::NavigationController>(bar->selectedViewController())
          : nullptr;
  return nav && !nav->viewControllers().empty() ? nav->viewControllers().front() : nullptr;
}

std::shared_ptr<VLMineController> ComposedApp::openMe() {
  auto me = tabRoot<VLMineController>("Me", [](VLMineController& m) { return m.loaded(); });
  if (!me) return nullptr;
  // Gives the screen time to push its verification prompt, which is then left through the back
  // button. If something else covers the tab's root afterwards, the result is null.
  advance(1);
  if (std::dynamic_pointer_cast<VLVerifyController>(topScreen())) {
    EXPECT_TRUE(goBack());
  }
  return topScreen() == me ? me : nullptr;
}

// Looks for the row up to four times, dragging the list up by 250 points after each miss, so the
// last look comes after 750 points of finger travel. A row that is found but does not take the tap
// counts as a miss.
bool ComposedApp::tapMeRow(VLMineController& me, const std::string& title) {
  for (int i = 0; i < 4; ++i) {
    window_->layoutIfNeeded();
    if (auto row = touch_->findByText(title); row && touch_->tap(*row)) {
      settle();
      return true;
    }
    touch_->drag(*me.scol, {0, -250}, 600, true);
    advance(0.5);
  }
  return false;
}

bool ComposedApp::selectTab(const std::string& title) {
  auto bar = tabBar();
  if (!bar) return false;
  window_->layoutIfNeeded();
  const auto& items = bar->tabBar()->items();
  const auto& buttons = bar->tabBar()->buttons();
  // Items and buttons are matched by position, so the index of the title is also the index of the
  // button. The final check of selectedIndex() tells a tap that switched the tab from one that
  // merely landed.
  for (size_t i = 0; i < items.size() && i < buttons.size(); ++i) {
    if (items[i]->title() != title) continue;
    if (!touch_->tap(*buttons[i])) return false;
    settle();
    return bar->selectedIndex() == i;
  }
  return false;
}

bool ComposedApp::goBack() {
  auto screen = std::dynamic_pointer_cast<VLViewController>(topScreen());
  if (!screen || !screen->navi_item) return false;
  window_->layoutIfNeeded();
  auto back = screen->navi_item->leftBarButtonItem();
  if (!back || !touch_->tap(back->view())) return false;
  // `screen` keeps the popped controller alive during the wait, so a new screen cannot reuse its
  // address and be mistaken for it.
  const bool gone = pump([&] { return topScreen() != screen; });
  advance(0.5);  // the pop's animation
  return gone;
}

// The tap gives the field focus, which is where type() sends its text. The keyboard is put away
// even if typing failed, so it does not cover the next control.
bool ComposedApp::fill(const std::shared_ptr<ui::View>& field, const std::string& text) {
  window_->layoutIfNeeded();
  if (!field || !touch_->tap(*field)) return false;
  const bool typed = touch_->type(text);
  touch_->hideKeyboard();
  settle();
  return typed;
}

bool ComposedApp::signIn(const testkit::ApiSeedMember& member) {
  if (!tapText("Sign In")) {
    ADD_FAILURE() << "no \"Sign In\" on the entry screen";
    return false;
  }
  std::shared_ptr<VLSignInController> form;
  // The form is on top of the stack before its view need be loaded, and its fields are reached
  // only afterwards, so the wait asks for both.
  pump([&] {
    return (form = std::dynamic_pointer_cast<VLSignInController>(topScreen())) &&
           form->isViewLoaded();
  });
  if (!form) {
    ADD_FAILURE() << "\"Sign In\" opened no sign-in form";
    return false;
  }
  settle();
  window_->layoutIfNeeded();
  if (!fill(form->email_vieu->email_txtfd, member.sign_in.email) ||
      !fill(form->email_vieu->password_txtfd, member.sign_in.password) ||
      !touch_->tap(*form->sign_butn)) {
    ADD_FAILURE() << "cannot fill in the sign-in form";
    return false;
  }
  // The tab bar replacing the entry screen as the window's root is the sign that the server
  // accepted the member.
  if (!pump([&] { return tabBar() != nullptr; })) {
    ADD_FAILURE() << member.sign_in.email << " was not signed in";
    return false;
  }
  settle();
  return true;
}

std::shared_ptr<VLRewordView> ComposedApp::waitForDailyReward(std::chrono::milliseconds limit) {
  std::shared_ptr<VLRewordView> popup;
  pump(
      [&] {
        popup = std::dynamic_pointer_cast<VLRewordView>(reword_vieu(*window_));
        return popup != nullptr;
      },
      limit);
  if (popup) advance(0.5);  // its entrance
  return popup;
}

// True only if a popup appeared, took the tap and is gone from the window half a second later. A
// reward that never shows is therefore a failure, not an already closed one.
bool ComposedApp::closeDailyReward() {
  auto popup = waitForDailyReward();
  if (!popup || !touch_->tap(*popup->cancel_btn)) return false;
  advance(0.5);
  return reword_vieu(*window_) == nullptr;
}

// Calls the API as the token's member without going through the app, and returns the envelope's
// code. A null body is sent as empty text rather than as the word null. 0 stands for a missing
// code as well as for an answer that is no object, which also fails the test.
int64_t ComposedApp::memberCall(const std::string& token, const std::string& method,
                                const std::string& path, const base::Json& body) const {
  const base::Json answer =
      testkit::sandbox_call(method, sandbox_.api_base + path, {{"x-access-token", token}},
                            body.is_null() ? "" : base::json_text(body));
  EXPECT_TRUE(answer.is_object()) << method << " " << path << " gave no envelope";
  return answer.is_object() ? answer.value("code", int64_t{0}) : 0;
}

std::vector<std::vector<std::string>> ComposedApp::sandboxRows(const std::string& sql,
                                                               const std::string& database) const {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  const std::string file = (state_ / database).string();
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db);
    // SQLite usually hands out a handle even when opening fails: it carries the error text and
    // still has to be closed.
    sqlite3_close(db);
    return rows;
  }
  // The sandbox may be writing to the same file, so a locked database is retried for up to five
  // seconds before it counts as an error.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "query " << sql << ": " << sqlite3_errmsg(db);
  } else {
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // The text pointer is valid only until the next step, so it is copied into the row at
        // once. SQL NULL gives a null pointer and becomes an empty string, which makes it
        // indistinguishable from empty text.
        const unsigned char* text = sqlite3_column_text(st, c);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    // A query that breaks off midway fails the test, yet the rows read so far are still returned.
    if (step != SQLITE_DONE) ADD_FAILURE() << "query " << sql << ": " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

bool ComposedApp::sandboxExec(const std::string& sql) const {
  sqlite3* db = nullptr;
  const std::string file = (state_ / "api.sqlite").string();
  // Opened without the create flag, so a missing database is reported instead of being replaced by
  // an empty one. sqlite3_exec runs all statements in the text and stops at the first error;
  // without an explicit transaction, those already done stay done.
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) ADD_FAILURE() << "statement " << sql << ": " << (error ? error : "?");
    sqlite3_free(error);
  } else {
    ADD_FAILURE() << "cannot open " << file;
  }
  sqlite3_close(db);
  return ok;
}

std::vector<std::string> ComposedApp::sandboxLog() const {
  std::lock_guard lock(log_mu_);
  return log_;
}

size_t ComposedApp::logCount(const std::string& line) const {
  std::lock_guard lock(log_mu_);
  size_t n = 0;
  // Compares whole lines, so a line with anything before or after the wanted text is not counted.
  for (const auto& l : log_) n += l == line;
  return n;
}

// `times` counts from the start of the log, not from this call. To wait for a new occurrence, take
// logCount() first: with 3 lines already there, ask for 4.
bool ComposedApp::waitForLog(const std::string& line, size_t times,
                             std::chrono::milliseconds limit) {
  // The main loop keeps running meanwhile: the request's answer lands there.
  return pump([&] { return logCount(line) >= times; }, limit);
}

std::string ComposedApp::shoot(const std::string& name) {
  std::string error;
  const std::string path =
      ui::writeScreenshot(*window_, name, "velmora_journey", ui::Screen::main().scale, &error);
  if (path.empty()) ADD_FAILURE() << "screenshot " << error;
  return path;
}

namespace {

// PeerProcess sets these for its child and PeerChannel::fromEnvironment() reads them there. The
// pipe ends and the state folder mark a process as a peer; the other three have fallbacks.
constexpr char kPeerFds[] = "VELMORA_PEER_FDS";
constexpr char kPeerState[] = "VELMORA_PEER_STATE";
constexpr char kPeerPreset[] = "VELMORA_PEER_PRESET";
constexpr char kPeerHome[] = "VELMORA_PEER_HOME";
constexpr char kPeerName[] = "VELMORA_PEER_NAME";

// Appends what `fd` has to `buffer` and takes one line off it; nothing when no whole line is in.
std::optional<std::string> take_line(std::string& buffer) {
  // Takes at most one line per call and drops its newline; a partial line waits for more bytes.
  // From "ok\nre" it returns "ok" and leaves "re" in the buffer.
  const auto end = buffer.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, end);
  buffer.erase(0, end + 1);
  return line;
}

}  // namespace

PeerProcess::PeerProcess(ComposedApp& host, const std::string& test, const std::string& preset,
                         const std::string& name, const std::filesystem::path& home)
    : host_(host),
      home_(home.empty() ? host.home().parent_path() / (name + "-app") : home),
      output_(host.home().parent_path() / (name + "-" + preset + ".log")) {
  // `down` carries steps to the child and `up` carries its answers back. Both are close-on-exec,
  // so a process started elsewhere meanwhile does not inherit an end and hold the pipe open.
  int down[2], up[2];
  if (pipe2(down, O_CLOEXEC) != 0) return;
  if (pipe2(up, O_CLOEXEC) != 0) {
    close(down[0]);
    close(down[1]);
    return;
  }
  // Everything the child needs is built before fork: it may only exec.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test;
  // Lets the peer's half be a disabled test, which an ordinary run of the binary skips and only
  // this filter picks out.
  std::string disabled = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv{self.data(), filter.data(), disabled.data(), nullptr};
  std::vector<std::string> settings{
      std::string(kPeerFds) + "=" + std::to_string(down[0]) + "," + std::to_string(up[1]),
      std::string(kPeerState) + "=" + host.stateFolder().string(),
      std::string(kPeerPreset) + "=" + preset, std::string(kPeerHome) + "=" + home_.string(),
      std::string(kPeerName) + "=" + name};
  // argv and envp hold bare pointers into the strings above, so those strings must not be changed
  // or moved between here and execve.
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  const int log = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = fork();
  // The host has other threads, so the child may make only async-signal-safe calls until execve:
  // another thread could have held the allocator's lock at the fork. Exit code 126 means the
  // descriptors could not be prepared, 127 that the binary could not be run.
  if (pid_ == 0) {
    // The child's ends stay open across exec; its output goes to the log.
    if (log < 0 || fcntl(down[0], F_SETFD, 0) != 0 || fcntl(up[1], F_SETFD, 0) != 0) _exit(126);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    execve(self.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  // The host must drop its copies of the child's ends. With up[1] still open here, read() would
  // never report the end of the pipe and closed_ would stay false after the child has gone.
  close(down[0]);
  close(up[1]);
  if (pid_ < 0) {
    close(down[1]);
    close(up[0]);
    ADD_FAILURE() << "cannot start the second member's process";
    return;
  }
  to_ = down[1];
  from_ = up[0];
  reader_ = std::thread([this, loop = base::RunLoop::main().handle()] {
    char chunk[512];
    for (;;) {
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      {
        std::lock_guard lock(mu_);
        if (n > 0)
          buffer_.append(chunk, static_cast<size_t>(n));
        else
          closed_ = true;
      }
      // An empty task wakes the main loop, so that a pump waiting for an answer tests its
      // condition again. It is posted after the lock is released, since that condition takes mu_
      // too.
      loop.post([] {});
      if (n <= 0) return;
    }
  });
}

PeerProcess::~PeerProcess() {
  if (pid_ <= 0) return;
  const std::string quit = "quit\n";
  if (write(to_, quit.data(), quit.size()) < 0) {
  }
  // Closing the pipe ends a child that is waiting for its next step even if the quit line did not
  // get through.
  close(to_);
  // Its app winds down as the host's does: keep the host's main loop going meanwhile. Its end
  // of the pipe closes as it ends.
  const bool ended = host_.pump(
      [&] {
        std::lock_guard lock(mu_);
        return closed_;
      },
      std::chrono::seconds(60));
  // Killing a child that overran the minute also closes its end of the pipe, so the reader thread
  // sees the end and join() returns. from_ is closed only after that join, because the reader
  // still uses the descriptor.
  if (!ended) kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  reader_.join();
  close(from_);
  // The child's exit status is its own test result, so a failed expectation in the peer also fails
  // the host's test, with the tail of its log as the explanation.
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the second member's process ended badly"
      << (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")" : "") << ":\n"
      << output();
}

// Sends one step and waits for one line. Steps and answers carry no number and are matched by
// order alone, so the peer has to answer once per step.
std::optional<std::string> PeerProcess::ask(const std::string& step,
                                            std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const std::string line = step + "\n";
  if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "the second member's process took no step " << step;
    return std::nullopt;
  }
  std::optional<std::string> answer;
  bool closed = false;
  // The loop may ask again after a yes: the line taken stays the answer.
  host_.pump(
      [&] {
        if (answer) return true;
        std::lock_guard lock(mu_);
        // The buffer is tried before closed_ is looked at, so an answer written just before the
        // process ended still counts.
        answer = take_line(buffer_);
        closed = closed_;
        return answer || closed;
      },
      limit);
  if (!answer)
    ADD_FAILURE() << "the second member did not answer " << step
                  << (closed ? " (its process ended)" : "") << ":\n"
                  << output();
  return answer;
}

std::string PeerProcess::output() const {
  std::ifstream in(output_);
  std::ostringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  // Its last lines say what went wrong.
  constexpr size_t kTail = 6000;
  // Keeps the last 6000 bytes: of a log of 10000 bytes, the text from offset 4000 on. The cut may
  // fall within a line.
  return text.size() > kTail ? text.substr(text.size() - kTail) : text;
}

// Returns null in a process that was not started as a peer, so the test can tell that it has no
// host to answer.
std::unique_ptr<PeerChannel> PeerChannel::fromEnvironment() {
  const char* fds = std::getenv(kPeerFds);
  const char* state = std::getenv(kPeerState);
  if (!fds || !state) return nullptr;
  auto channel = std::make_unique<PeerChannel>();
  // The order matches what PeerProcess wrote, the read end and then the write end: "5,8" makes 5
  // the channel's input and 8 its output.
  if (std::sscanf(fds, "%d,%d", &channel->in_, &channel->out_) != 2) return nullptr;
  channel->state_ = state;
  const char* preset = std::getenv(kPeerPreset);
  channel->preset_ = preset ? preset : "classic";
  const char* home = std::getenv(kPeerHome);
  if (home) channel->home_ = home;
  const char* name = std::getenv(kPeerName);
  channel->name_ = name ? name : "peer";
  return channel;
}

// Blocks in read() while it waits, so the peer's main loop stands still between steps and app work
// has to be pumped within a step. Nothing is returned once the host has closed its end or the read
// fails.
std::optional<std::string> PeerChannel::next() {
  for (;;) {
    if (auto line = take_line(buffer_)) {
      // The host shows this output when a step fails: it says which step was reached.
      std::fprintf(stderr, "peer step: %s\n", line->c_str());
      std::fflush(stderr);
      return line;
    }
    char chunk[512];
    const ssize_t n = read(in_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

// The answer must not contain a newline, or the host would take the rest of it as the reply to its
// next step.
void PeerChannel::answer(const std::string& line) {
  std::fprintf(stderr, "peer answer: %s\n", line.c_str());
  std::fflush(stderr);
  const std::string out = line + "\n";
  if (write(out_, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
    ADD_FAILURE() << "cannot answer the host";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the preset type's
// namespace; parameters are then printed by name instead of as raw bytes.
void PrintTo(const ScreenPreset& preset, std::ostream* out) { *out << preset.name; }

// An absent label and a hidden one both read as no badge, even if the hidden one still holds text.
std::string badgeText(const VLButton& button) {
  const auto& label = button.badge_wrte();
  return label && !label->isHidden() ? label->text() : "";
}

}  // namespace velmora
