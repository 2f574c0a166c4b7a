#include "app/velmora/composed_app.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>

#include "app/accounts/sign_in_controller.h"
#include "app/chat/reword.h"
#include "app/foundation/screen_metrics.h"
#include "app/ui/navigation_controller.h"
#include "app/ui/view_controller.h"
#include "app/ui/window_overlays.h"
#include "app/velmora/startup.h"
#include "platform/base/run_loop.h"
#include "platform/ui/bar_button_item.h"
#include "platform/ui/navigation_bar.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/render.h"
#include "platform/ui/responder.h"
#include "platform/ui/tab_bar.h"
#include "testkit/engine_support/recorders.h"

namespace velmora {

namespace {

// The process's manual clock, from the real date in whole seconds (as the server's dates are).
// Never destroyed: threads of the process-wide services (reachability, the engine) may read the
// clock up to the process's end.
base::ManualClock& process_clock() {
  static base::ManualClock* clock =
      new base::ManualClock(base::WallTime{std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())});
  return *clock;
}

}  // namespace

ComposedApp::ComposedApp(const ui::Screen& screen)
    : state_(dir_.path() / "sandbox"),
      home_(dir_.path() / "app"),
      clock_(process_clock()),
      screen_(screen) {
  auto seed = testkit::read_seed(VELMORA_SANDBOX_SEED);
  if (!seed.ok()) {
    ADD_FAILURE() << "cannot read the seed: " << seed.error().message;
    return;
  }
  seed_ = std::move(*seed);
  auto running = testkit::start_sandbox(state_, dir_.path() / "sandbox.err");
  if (!running) return;
  sandbox_ = std::move(*running);
  drainer_ = std::thread([this] { drain(); });

  // The settings scripts/run hands velmora: the sandbox's addresses, except the messaging
  // server's, which the app finds through navigation.
  std::ifstream addresses(state_ / "sandbox.env");
  for (std::string line; std::getline(addresses, line);) {
    const auto eq = line.find('=');
    if (line.empty() || eq == std::string::npos) continue;
    if (line.rfind("VELMORA_MESSAGING_ADDRESS=", 0) == 0) continue;
    environment_.push_back(line);
  }
  environment_.push_back("VELMORA_PROBE_URL=" + sandbox_.api_base + "probe");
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
  for (const std::string& problem : VLStartProgram(window_))
    ADD_FAILURE() << "start-up: " << problem;
  touch_ = std::make_unique<ui::TouchDriver>(window_);
  started_ = true;
}

ComposedApp::~ComposedApp() {
  if (started_) {
    ui::Responder::clearFirstResponder();
    window_->setRootViewController(nullptr);
    base::RunLoop::main().discard_all();
    // The engine's threads end before the process does.
    (void)testkit::EndTestEngines();
  }
  if (sandbox_.process) {
    sandbox_.process->signal(SIGTERM);
    stopping_ = true;
    if (drainer_.joinable()) drainer_.join();
    EXPECT_TRUE(sandbox_.process->wait(testkit::kSandboxCallLimit));
  }
}

bool ComposedApp::restartSandbox() {
  if (!sandbox_.process) return false;
  // The reader of the old process's output ends with it; the new one gets a reader of its own.
  stopping_ = true;
  if (drainer_.joinable()) drainer_.join();
  const bool restarted =
      testkit::restart_sandbox(sandbox_, state_, dir_.path() / "sandbox-restarted.err");
  if (restarted) {
    stopping_ = false;
    drainer_ = std::thread([this] { drain(); });
  }
  return restarted;
}

void ComposedApp::drain() {
  while (!stopping_) {
    auto line = sandbox_.process->line(std::chrono::milliseconds(200));
    if (!line) {
      // An ended sandbox answers at once: no spinning while the test finds out.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    std::lock_guard lock(log_mu_);
    log_.push_back(std::move(*line));
  }
}

bool ComposedApp::pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return base::RunLoop::main().run_until(done, limit);
}

void ComposedApp::settle() { base::RunLoop::main().run_pending(); }

void ComposedApp::advance(double seconds) { touch_->advance(seconds); }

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

std::shared_ptr<ui::ViewController> ComposedApp::topScreen() const {
  auto shown = std::dynamic_pointer_cast<ui::ViewController>(window_->rootViewController());
  if (auto bar = std::dynamic_pointer_cast<ui::TabBarController>(shown))
    shown = bar->selectedViewController();
  if (auto nav = std::dynamic_pointer_cast<ui::NavigationController>(shown))
    return nav->topViewController();
  return shown;
}

bool ComposedApp::selectTab(const std::string& title) {
  auto bar = tabBar();
  if (!bar) return false;
  window_->layoutIfNeeded();
  const auto& items = bar->tabBar()->items();
  const auto& buttons = bar->tabBar()->buttons();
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
  const bool gone = pump([&] { return topScreen() != screen; });
  advance(0.5);  // the pop's animation
  return gone;
}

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

bool ComposedApp::closeDailyReward() {
  auto popup = waitForDailyReward();
  if (!popup || !touch_->tap(*popup->cancel_btn)) return false;
  advance(0.5);
  return reword_vieu(*window_) == nullptr;
}

std::vector<std::vector<std::string>> ComposedApp::sandboxRows(const std::string& sql) const {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  const std::string file = (state_ / "api.sqlite").string();
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "query " << sql << ": " << sqlite3_errmsg(db);
  } else {
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* text = sqlite3_column_text(st, c);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    if (step != SQLITE_DONE) ADD_FAILURE() << "query " << sql << ": " << sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

bool ComposedApp::sandboxExec(const std::string& sql) const {
  sqlite3* db = nullptr;
  const std::string file = (state_ / "api.sqlite").string();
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
  for (const auto& l : log_) n += l == line;
  return n;
}

bool ComposedApp::waitForLog(const std::string& line, size_t times,
                             std::chrono::milliseconds limit) {
  // The main loop keeps running meanwhile: the request's answer lands there.
  return pump([&] { return logCount(line) >= times; }, limit);
}

std::string ComposedApp::shoot(const std::string& name) {
  window_->layoutIfNeeded();
  const char* env = std::getenv("VELMORA_SHOTS_DIR");
  const std::filesystem::path dir =
      env && *env ? std::filesystem::path(env)
                  : std::filesystem::temp_directory_path() / "velmora_journey";
  std::filesystem::create_directories(dir);
  ui::Renderer renderer(ui::Screen::main().scale);
  std::string error;
  const std::string path = (dir / (name + ".png")).string();
  if (!renderer.writePng(*window_, path, &error)) {
    ADD_FAILURE() << "screenshot " << path << ": " << error;
    return "";
  }
  return path;
}

}  // namespace velmora
