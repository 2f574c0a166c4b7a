// Two built velmora programs left running while the built velmora-sandbox is stopped and started
// again on the same state and ports, each a child process on the real clock as scripts/run starts
// them: one member in a desktop window on a virtual display, driven through the X server with
// mouse clicks (touches) and keys (text), the other headless. Neither app is restarted or given
// new settings; each reconnects by itself within its back-off, and a text the windowed member
// wrote while the sandbox was down (its row failed) goes out when the member taps its failed
// mark, once: one row in each app's message store and one in each member's list on the server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/velmora/velmora_run.h"
#include "platform/base/container.h"
#include "platform/base/json.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
#include "testkit/sandbox/sandbox_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::run::message_store;
using velmora::run::start_velmora;
using velmora::run::stored_messages;

// Real-time bounds for sanitizer builds on a machine whose cores are all busy.
// Sign-in, navigation, the messaging connect and the first sync.
constexpr auto kStartLimit = 180s;
// The client's back-off between reconnect tries grows to 64 s; what follows the try that finds
// the sandbox again (navigation, connect, sync) is given twice as long again.
constexpr auto kReconnectLimit = 64s + 128s;
// A screen change, a store write or a delivery once its cause happened.
constexpr auto kEventLimit = 60s;
// The classic phone screen in points; the window (zoom 1) fills a virtual screen of its size.
constexpr int kScreenWidth = 375;
constexpr int kScreenHeight = 667;

bool poll_until(const std::function<bool()>& done, Clock::duration limit,
                Clock::duration step = 200ms) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

// A child process ended (SIGTERM, then SIGKILL when it lingers) when it goes out of scope.
class Child {
 public:
  explicit Child(pid_t pid = -1) : pid_(pid) {}
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child& operator=(Child&& other) noexcept {
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
    return *this;
  }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto until = Clock::now() + 30s;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// Runs a program from PATH to its end with `env` added; its standard output, or nothing when it
// failed or ran past `limit`.
std::optional<std::string> run_tool(const std::vector<std::string>& args,
                                    const std::vector<std::string>& env,
                                    Clock::duration limit = 60s) {
  std::vector<std::string> all_env;
  for (char** e = environ; *e; ++e) all_env.emplace_back(*e);
  all_env.insert(all_env.end(), env.begin(), env.end());
  std::vector<char*> envp, argv;
  for (auto& e : all_env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> owned = args;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  const auto until = Clock::now() + limit;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (Clock::now() > until) break;
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (!poll_until([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                  std::max<Clock::duration>(until - Clock::now(), 1s), 10ms)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// An X server of its own on a free display number, of the phone screen's size.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    // The server writes its display number to its descriptor 3; a duplicate onto itself would
    // keep close-on-exec, so the write end is moved off 3 first.
    if (ready[1] == 3) {
      const int moved = fcntl(ready[1], F_DUPFD_CLOEXEC, 4);
      close(ready[1]);
      ready[1] = moved;
    }
    std::vector<std::string> args = {
        "Xvfb",      "-displayfd",
        "3",         "-screen",
        "0",         std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
        "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (spawned == 0) server_ = Child(pid);
    std::string number;
    const auto until = Clock::now() + kEventLimit;
    while (spawned == 0 && number.find('\n') == std::string::npos && Clock::now() < until) {
      pollfd p{ready[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c[16];
      const ssize_t n = read(ready[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
  }
  // ":N", or empty when the server did not start.
  const std::string& name() const { return name_; }
  std::vector<std::string> env() const { return {"DISPLAY=" + name_}; }

  // The screen as rows of RGB pixels, or nothing when it cannot be read.
  std::optional<std::string> grab() const {
    auto rgb = run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-video_size",
                         std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight), "-i",
                         name_, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                        {});
    if (!rgb || rgb->size() != size_t{kScreenWidth} * kScreenHeight * 3) return std::nullopt;
    return rgb;
  }
  // A touch at the point (x, y) of the phone screen.
  bool tap(int x, int y) const {
    return run_tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y),
                     "click", "1"},
                    env())
        .has_value();
  }
  bool type(const std::string& text) const {
    return run_tool({"xdotool", "type", "--delay", "40", text}, env()).has_value();
  }
  bool key(const std::string& name) const {
    return run_tool({"xdotool", "key", name}, env()).has_value();
  }

 private:
  Child server_;
  std::string name_;
};

struct Pixel {
  int x = 0, y = 0;
};

// Whether the screen's pixel at (x, y) is within `tolerance` of the colour r, g, b.
bool pixel_is(const std::string& rgb, int x, int y, int r, int g, int b, int tolerance = 12) {
  const size_t at = (static_cast<size_t>(y) * kScreenWidth + x) * 3;
  return std::abs(static_cast<unsigned char>(rgb[at]) - r) <= tolerance &&
         std::abs(static_cast<unsigned char>(rgb[at + 1]) - g) <= tolerance &&
         std::abs(static_cast<unsigned char>(rgb[at + 2]) - b) <= tolerance;
}

// The failed mark's red.
bool mark_red(const std::string& rgb, int x, int y) {
  return pixel_is(rgb, x, y, 255, 90, 110, 10);
}

// Where the screens of the classic phone screen are told apart and touched, in points.
// The daily bonus pop-up's panel, and its close button below it.
constexpr Pixel kBonusPanel{100, 450};
constexpr Pixel kBonusClose{187, 565};
// The message tab's first conversation row (the one with the latest message), and the screen's
// background beside it.
constexpr Pixel kFirstRow{187, 180};
constexpr Pixel kFirstPortrait{38, 180};
// The chat screen's text field, while the keyboard is down.
constexpr Pixel kChatField{187, 639};

bool bonus_shown(const std::string& rgb) {
  return pixel_is(rgb, kBonusPanel.x, kBonusPanel.y, 70, 73, 165);
}
bool list_shown(const std::string& rgb) {
  return pixel_is(rgb, kBonusPanel.x, kBonusPanel.y, 22, 25, 54) &&
         !pixel_is(rgb, kFirstPortrait.x, kFirstPortrait.y, 22, 25, 54);
}
bool chat_shown(const std::string& rgb) {
  return pixel_is(rgb, kChatField.x - 80, kChatField.y, 55, 55, 55);
}
// The chat screen's title carries the failed mark while the client is not connected.
bool title_marked(const std::string& rgb) {
  int n = 0;
  for (int y = 30; y < 56; ++y)
    for (int x = 100; x < kScreenWidth - 100; ++x) n += mark_red(rgb, x, y);
  return n >= 40;
}

// The centre of the lowest failed mark (a disc of the mark's red) on the message list between
// the navigation bar and the input bar, right of the incoming messages' portraits; nothing when
// the screen shows none.
std::optional<Pixel> lowest_failed_mark(const std::string& rgb) {
  const auto is_mark = [&](int x, int y) { return mark_red(rgb, x, y); };
  constexpr int kTop = 70, kBottom = kScreenHeight - 50, kLeft = 60, kRight = kScreenWidth - 60;
  for (int y = kBottom; y >= kTop; --y) {
    for (int x = kLeft; x < kRight; ++x) {
      if (!is_mark(x, y)) continue;
      // The disc is about 14 points across: its centre is found from the red around this edge.
      long sx = 0, sy = 0, n = 0;
      for (int yy = std::max(kTop, y - 20); yy <= y; ++yy) {
        for (int xx = std::max(kLeft, x - 12); xx < std::min(kRight, x + 12); ++xx) {
          if (is_mark(xx, yy)) sx += xx, sy += yy, ++n;
        }
      }
      if (n < 40) continue;  // a speck of the colour, not a mark
      return Pixel{static_cast<int>(sx / n), static_cast<int>(sy / n)};
    }
  }
  return std::nullopt;
}

// Whether `pid` holds an established TCP connection to 127.0.0.1:`port`.
bool connected_to(pid_t pid, int port) {
  std::set<std::string> sockets;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0)
      sockets.insert(target.substr(8, target.size() - 9));
  }
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "01" && remote.size() > 5 && remote.substr(remote.size() - 5) == wanted &&
        sockets.count(inode))
      return true;
  }
  return false;
}

// Rows whose content holds `text` in the SQLite file `file` (read-only), by `query` with the text
// bound to its one parameter; -1 when the file cannot be read.
int count_rows(const fs::path& file, const std::string& query, const std::string& text) {
  if (file.empty()) return -1;
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) count = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return count;
}

// A member's rows holding `text` in an app's message store.
int app_rows(const fs::path& store, const std::string& text) {
  return count_rows(store, "SELECT COUNT(*) FROM KST_MESSAGE WHERE instr(content, ?1) > 0", text);
}

// The sent statuses of those rows, in row order ("20", "30", ...), joined by spaces.
std::string app_statuses(const fs::path& store, const std::string& text) {
  std::string statuses;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT send_status FROM KST_MESSAGE WHERE instr(content, ?1) > 0 "
                           "ORDER BY id",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW)
        statuses += (statuses.empty() ? "" : " ") + std::to_string(sqlite3_column_int(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return statuses;
}

// The copies of `text` in `owner`'s list on the server: its own sent copy (`own`) or the one
// kept for it as recipient.
int server_rows(const fs::path& state, const std::string& owner, bool own,
                const std::string& text) {
  return count_rows(state / "messaging.sqlite",
                    "SELECT COUNT(*) FROM messages WHERE instr(content, ?1) > 0 AND owner = '" +
                        owner + "' AND own = " + (own ? "1" : "0"),
                    text);
}

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string seconds_since(Clock::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s",
                std::chrono::duration<double>(Clock::now() - start).count());
  return text;
}

TEST(VelmoraProgramsAcrossSandboxRestarts,
     AppsLeftRunningReconnectAndATextWrittenWhileDownGoesOutOnce) {
  auto seed = testkit::read_seed(testkit::build_paths::sandbox_seed);
  ASSERT_TRUE(seed.ok()) << seed.error().message;
  // The first seeded member, and the one whose seeded message to it is the latest: their
  // conversation is the first row of its message tab.
  const testkit::ApiSeedMember& a = (*seed)[0];
  const testkit::ApiSeedMember* latest = nullptr;
  {
    const base::Json root = base::parse_json(file_text(testkit::build_paths::sandbox_seed));
    std::string from;
    for (const base::Json& m : root.value("messages", base::Json::array()))
      if (m.value("to", "") == a.member.userId) from = m.value("from", "");
    for (const testkit::ApiSeedMember& m : *seed)
      if (m.member.userId == from) latest = &m;
  }
  ASSERT_NE(latest, nullptr) << "the seed has no message to " << a.member.userId;
  const testkit::ApiSeedMember& b = *latest;
  base::TempDir dir;
  const fs::path state = dir.path() / "state";
  const fs::path sandbox_errors = dir.path() / "sandbox.err";
  auto sandbox = testkit::start_sandbox(state, sandbox_errors);
  ASSERT_TRUE(sandbox);
  const int messaging_port = sandbox->messaging_port;

  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start (scripts/setup installs it)";

  // Each app as scripts/run starts it: sandbox.env's settings without the messaging address,
  // which the app finds through navigation.
  std::vector<std::string> env = {"VELMORA_PROBE_URL=" + sandbox->api_base};
  {
    std::ifstream addresses(state / "sandbox.env");
    for (std::string line; std::getline(addresses, line);)
      if (!line.empty() && line.rfind("VELMORA_MESSAGING_ADDRESS=", 0) != 0) env.push_back(line);
  }
  struct App {
    const testkit::ApiSeedMember& member;
    fs::path home;
    Child process;
    fs::path store;
  };
  App apps[] = {{a, dir.path() / "app-a", Child(), {}}, {b, dir.path() / "app-b", Child(), {}}};
  for (App& app : apps) {
    std::vector<std::string> app_env = env;
    app_env.push_back("VELMORA_HOME=" + app.home.string());
    app_env.push_back("VELMORA_SIGN_IN_PASSWORD=" + app.member.sign_in.password);
    std::vector<std::string> args = {"--sign-in", app.member.sign_in.email, "--tab", "msg"};
    if (&app == &apps[0]) {
      app_env.push_back("DISPLAY=" + display.name());
      app_env.push_back("SDL_VIDEODRIVER=x11");
    } else {
      args.push_back("--headless");
    }
    app.process =
        Child(start_velmora(args, app_env, app.home.string() + ".err", app.home.string() + ".out"));
    ASSERT_GT(app.process.pid(), 0);
  }
  App& windowed = apps[0];
  App& headless = apps[1];
  // Signed in and connected, with a message store of the member's own.
  for (App& app : apps) {
    ASSERT_TRUE(poll_until(
        [&] {
          return connected_to(app.process.pid(), messaging_port) &&
                 stored_messages(app.home, app.member.member.userId) >= 0;
        },
        kStartLimit))
        << app.member.sign_in.email << ": " << file_text(app.home.string() + ".err");
    app.store = message_store(app.home, app.member.member.userId);
  }
  ASSERT_NE(file_text(windowed.home.string() + ".out").find("(window)"), std::string::npos)
      << file_text(windowed.home.string() + ".out");

  // The windowed member closes the daily bonus that a first start of the day shows over the
  // list, opens the conversation with b and taps into its text field.
  const auto screen_until = [&](const std::function<bool(const std::string&)>& shows,
                                Clock::duration limit = kEventLimit) {
    return poll_until(
        [&] {
          auto rgb = display.grab();
          return rgb && shows(*rgb);
        },
        limit);
  };
  ASSERT_TRUE(screen_until(bonus_shown));
  ASSERT_TRUE(display.tap(kBonusClose.x, kBonusClose.y));
  ASSERT_TRUE(screen_until(list_shown));
  ASSERT_TRUE(display.tap(kFirstRow.x, kFirstRow.y));
  ASSERT_TRUE(screen_until(chat_shown));
  ASSERT_TRUE(display.tap(kChatField.x, kChatField.y));
  ASSERT_TRUE(screen_until([](const std::string& rgb) { return !title_marked(rgb); }));

  const std::string ca_file = [&] {
    const std::string env_text = file_text(state / "sandbox.env");
    const size_t at = env_text.find("VELMORA_NAVI_CA_FILE=");
    return at == std::string::npos ? std::string()
                                   : env_text.substr(at + 21, env_text.find('\n', at) - at - 21);
  }();
  ASSERT_FALSE(ca_file.empty());
  const std::string ca = file_text(ca_file);
  ASSERT_FALSE(ca.empty());

  struct Stop {
    const char* name;
    int signal;
    std::string text;
  };
  const Stop stops[] = {{"SIGTERM", SIGTERM, "written while the sandbox was down (SIGTERM)"},
                        {"kill -9", SIGKILL, "written while the sandbox was down (kill -9)"}};
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    const auto started = Clock::now();
    bool written = false;
    ASSERT_TRUE(testkit::restart_sandbox(
        *sandbox, state, sandbox_errors,
        [&] {
          // Both apps see the connection end; the member sees it in the title and writes.
          for (App& app : apps) {
            ASSERT_TRUE(poll_until([&] { return !connected_to(app.process.pid(), messaging_port); },
                                   kEventLimit))
                << app.member.sign_in.email;
          }
          ASSERT_TRUE(screen_until(title_marked));
          ASSERT_TRUE(display.type(stop.text));
          ASSERT_TRUE(display.key("Return"));
          // Stored as failed, and shown with the failed mark.
          ASSERT_TRUE(poll_until([&] { return app_statuses(windowed.store, stop.text) == "20"; },
                                 kEventLimit))
              << app_statuses(windowed.store, stop.text);
          ASSERT_TRUE(screen_until(
              [](const std::string& rgb) { return lowest_failed_mark(rgb).has_value(); }));
          written = true;
        },
        stop.signal));
    ASSERT_TRUE(written);
    const std::string down_for = seconds_since(started);
    const auto back = Clock::now();
    // The restart kept the test CA the running apps were given.
    EXPECT_EQ(file_text(ca_file), ca);
    EXPECT_NE(file_text(state / "sandbox.env").find("VELMORA_NAVI_CA_FILE=" + ca_file + "\n"),
              std::string::npos);

    // Neither app was started again or told anything: each reconnects by itself.
    for (App& app : apps) {
      ASSERT_TRUE(app.process.running()) << app.member.sign_in.email;
      ASSERT_TRUE(poll_until([&] { return connected_to(app.process.pid(), messaging_port); },
                             kReconnectLimit))
          << app.member.sign_in.email
          << " did not reconnect: " << file_text(app.home.string() + ".err");
    }
    const std::string reconnected_after = seconds_since(back);
    ASSERT_TRUE(screen_until([](const std::string& rgb) { return !title_marked(rgb); }));

    // The text stays failed until the member taps its mark; then it goes out, once.
    EXPECT_EQ(app_statuses(windowed.store, stop.text), "20");
    auto grabbed = display.grab();
    ASSERT_TRUE(grabbed);
    auto mark = lowest_failed_mark(*grabbed);
    ASSERT_TRUE(mark);
    ASSERT_TRUE(display.tap(mark->x, mark->y));
    ASSERT_TRUE(
        poll_until([&] { return app_statuses(windowed.store, stop.text) == "30"; }, kEventLimit))
        << app_statuses(windowed.store, stop.text);
    ASSERT_TRUE(poll_until(
        [&] {
          return app_rows(headless.store, stop.text) == 1 &&
                 server_rows(state, b.member.userId, false, stop.text) == 1 &&
                 server_rows(state, a.member.userId, true, stop.text) == 1;
        },
        kEventLimit));
    EXPECT_TRUE(
        screen_until([](const std::string& rgb) { return !lowest_failed_mark(rgb).has_value(); }));
    std::printf(
        "[ %s ] sandbox stopped and started again in %s; both apps reconnected %s "
        "later; \"%s\": %d row(s) at %s (status %s), %d at %s, server %d + %d\n",
        stop.name, down_for.c_str(), reconnected_after.c_str(), stop.text.c_str(),
        app_rows(windowed.store, stop.text), a.sign_in.email.c_str(),
        app_statuses(windowed.store, stop.text).c_str(), app_rows(headless.store, stop.text),
        b.sign_in.email.c_str(), server_rows(state, a.member.userId, true, stop.text),
        server_rows(state, b.member.userId, false, stop.text));
    std::fflush(stdout);
  }

  // After both restarts every text is still there once on every side: a later reconnect and its
  // sync brought no second copy.
  for (const Stop& stop : stops) {
    EXPECT_EQ(app_statuses(windowed.store, stop.text), "30") << stop.name;
    EXPECT_EQ(app_rows(headless.store, stop.text), 1) << stop.name;
    EXPECT_EQ(server_rows(state, a.member.userId, true, stop.text), 1) << stop.name;
    EXPECT_EQ(server_rows(state, b.member.userId, false, stop.text), 1) << stop.name;
  }
  for (App& app : apps) EXPECT_TRUE(app.process.running()) << app.member.sign_in.email;
  sandbox->process->signal(SIGTERM);
  EXPECT_TRUE(sandbox->process->wait(testkit::kSandboxStartLimit));
}

}  // namespace
