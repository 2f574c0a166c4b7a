// The built velmora against a running velmora-sandbox: a headless screenshot run whose start-up
// requests show in the sandbox's log (the sandbox is told of a newer version, so the picture
// shows the update prompt to whoever looks at it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "app/velmora/velmora_run.h"
#include "platform/base/container.h"
#include "platform/base/json.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
#include "testkit/sandbox/sandbox_process.h"

extern char** environ;

namespace {

using velmora::run::run_velmora;
using velmora::run::stored_messages;

// The sandbox's log lines until all of `wanted` came or none comes within the call limit.
std::set<std::string> logged_lines(testkit::Sandbox& sandbox, const std::set<std::string>& wanted) {
  std::set<std::string> logged;
  while (true) {
    bool all = true;
    for (const auto& w : wanted) all = all && logged.count(w);
    if (all) break;
    auto line = sandbox.line(testkit::kSandboxCallLimit);
    if (!line) break;
    logged.insert(*line);
  }
  return logged;
}

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The seed's messages of `member`'s conversations: those to the member and those it sent, which
// its syncs return as its own.
size_t seeded_messages_of(const std::string& member) {
  const base::Json root = base::parse_json(file_text(testkit::build_paths::sandbox_seed));
  size_t n = 0;
  if (root.is_object() && root.contains("messages"))
    for (const base::Json& m : root["messages"])
      n += m.value("to", "") == member || m.value("from", "") == member;
  return n;
}

// A seeded member signed in at start with the password from the environment: the sign-in form's
// request reaches the sandbox, the message tab's counts are asked, and the password appears
// nowhere in what velmora writes; a wrong password prints the server's refusal.
TEST(VelmoraAgainstSandbox, SignInAtStartOpensTheChosenTabOrPrintsTheRefusal) {
  auto seed = testkit::read_seed(testkit::build_paths::sandbox_seed);
  ASSERT_TRUE(seed.ok()) << seed.error().message;
  const testkit::ApiSeedMember& member = (*seed)[0];
  ASSERT_FALSE(member.sign_in.email.empty());
  base::TempDir dir;
  auto sandbox = testkit::start_sandbox(dir.path() / "state", dir.path() / "sandbox.err");
  ASSERT_TRUE(sandbox);
  // The sandbox's addresses as scripts/run passes them: the messaging server is found through
  // navigation.
  std::vector<std::string> env = {"VELMORA_PROBE_URL=" + sandbox->api_base + "probe",
                                  "VELMORA_SCREENSHOT_WAIT_MS=10000"};
  {
    std::ifstream addresses(dir.path() / "state" / "sandbox.env");
    for (std::string line; std::getline(addresses, line);)
      if (!line.empty() && line.rfind("VELMORA_MESSAGING_ADDRESS=", 0) != 0) env.push_back(line);
  }

  struct Case {
    const char* name;
    std::string password;
    bool accepted;
  };
  const Case cases[] = {{"wrong password", member.sign_in.password + "-not", false},
                        {"seeded password", member.sign_in.password, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto home = dir.path() / (std::string("app-") + (c.accepted ? "in" : "out"));
    const auto shot = home.string() + ".png";
    const auto errors = home.string() + ".err";
    std::vector<std::string> run_env = env;
    run_env.push_back("VELMORA_HOME=" + home.string());
    run_env.push_back("VELMORA_SIGN_IN_PASSWORD=" + c.password);
    const int status = run_velmora(
        {"--sign-in", member.sign_in.email, "--tab", "msg", "--headless", "--screenshot", shot},
        run_env, errors);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(shot));
    const std::string written = file_text(errors);
    EXPECT_EQ(written.find(member.sign_in.password), std::string::npos);
    const bool refused = written.find("The account or password is incorrect") != std::string::npos;
    EXPECT_EQ(refused, !c.accepted) << written;

    std::set<std::string> wanted = {"api: POST /api/v6/Qvlogin/qvIndex 200"};
    if (c.accepted) wanted.insert("api: GET /api/v6/Qvhot/qvMessageCount 200");
    const std::set<std::string> logged = logged_lines(*sandbox->process, wanted);
    for (const auto& w : wanted) EXPECT_TRUE(logged.count(w)) << w;
    // Signed in, the app connected to the messaging server and synced the seed's conversations.
    if (c.accepted) {
      EXPECT_EQ(stored_messages(home, member.member.userId),
                static_cast<int>(seeded_messages_of(member.member.userId)));
    }
  }

  // Without the password the option is refused before anything starts.
  const int status = run_velmora({"--sign-in", member.sign_in.email, "--headless", "--screenshot",
                                  (dir.path() / "none.png").string()},
                                 {"VELMORA_HOME=" + (dir.path() / "none").string()},
                                 (dir.path() / "none.err").string());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(file_text(dir.path() / "none.err").find("VELMORA_SIGN_IN_PASSWORD"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.png"));

  sandbox->process->signal(SIGTERM);
  EXPECT_TRUE(sandbox->process->wait(testkit::kSandboxCallLimit));
}

// The PNG's width and height from its header, or {0, 0}.
std::pair<uint32_t, uint32_t> png_size(const std::filesystem::path& file) {
  const std::string bytes = file_text(file);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto word = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {word(16), word(20)};
}

TEST(VelmoraAgainstSandbox, PresetsChooseThePhoneScreenOfTheRun) {
  base::TempDir dir;
  auto sandbox = testkit::start_sandbox(dir.path() / "state", dir.path() / "sandbox.err");
  ASSERT_TRUE(sandbox);
  struct Case {
    const char* preset;
    uint32_t width, height;  // device pixels of the screenshot
  } cases[] = {{"classic", 750, 1334}, {"notched", 1125, 2436}};
  for (const Case& c : cases) {
    const auto shot = dir.path() / (std::string(c.preset) + ".png");
    const int status = run_velmora(
        {"--preset", c.preset, "--headless", "--screenshot", shot.string()},
        {"VELMORA_API_BASE=" + sandbox->api_base,
         "VELMORA_PROBE_URL=" + sandbox->api_base + "probe",
         "VELMORA_HOME=" + (dir.path() / c.preset).string(), "VELMORA_SCREENSHOT_WAIT_MS=500"});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.preset;
    EXPECT_EQ(png_size(shot), std::make_pair(c.width, c.height)) << c.preset;
  }
  const int status =
      run_velmora({"--preset", "tablet", "--headless"}, {}, (dir.path() / "bad.err").string());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(file_text(dir.path() / "bad.err").find("--preset takes classic or notched"),
            std::string::npos);
  sandbox->process->signal(SIGTERM);
  EXPECT_TRUE(sandbox->process->wait(testkit::kSandboxCallLimit));
}

TEST(VelmoraAgainstSandbox, HeadlessScreenshotRunReachesTheSandbox) {
  base::TempDir dir;
  // The sandbox offers a version far above the installed one.
  setenv("VELMORA_SANDBOX_VERSION", "99.0.0", 1);
  auto sandbox = testkit::start_sandbox(dir.path() / "state", dir.path() / "sandbox.err");
  unsetenv("VELMORA_SANDBOX_VERSION");
  ASSERT_TRUE(sandbox);

  const auto shot = dir.path() / "shot.png";
  const int status = run_velmora(
      {"--headless", "--screenshot", shot.string()},
      {"VELMORA_API_BASE=" + sandbox->api_base, "VELMORA_PROBE_URL=" + sandbox->api_base + "probe",
       "VELMORA_HOME=" + (dir.path() / "app").string(), "VELMORA_SCREENSHOT_WAIT_MS=4000"});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // A PNG file.
  std::ifstream png(shot, std::ios::binary);
  char magic[8] = {};
  png.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");

  // The sandbox's log lines of the run.
  std::set<std::string> logged;
  const std::set<std::string> wanted = {"api: GET /api/v6/Qvversion/qvGetNewestVersion 200",
                                        "api: GET /api/Qiniu/getUpToken 200"};
  while (true) {
    bool all = true;
    for (const auto& w : wanted) all = all && logged.count(w);
    if (all) break;
    auto line = sandbox->process->line(testkit::kSandboxCallLimit);
    if (!line) break;
    logged.insert(*line);
  }
  for (const auto& w : wanted)
    EXPECT_TRUE(logged.count(w)) << w << "\n" << sandbox->process->errors();
  sandbox->process->signal(SIGTERM);
  EXPECT_TRUE(sandbox->process->wait(testkit::kSandboxCallLimit));
}

// On a machine without a sound device (here the sound system is pointed at a device that does not
// exist), a signed-in start whose synced messages ring the receive sound plays it silently: its
// stderr holds only warnings, errors and velmora's own lines, never the sound system's complaints
// nor the debug and info lines, which are all in its log file.
TEST(VelmoraAgainstSandbox, WithoutASoundDeviceStderrKeepsToWhatAMemberNeeds) {
  auto seed = testkit::read_seed(testkit::build_paths::sandbox_seed);
  ASSERT_TRUE(seed.ok()) << seed.error().message;
  const testkit::ApiSeedMember& member = (*seed)[0];
  ASSERT_GT(seeded_messages_of(member.member.userId), 0u);
  base::TempDir dir;
  auto sandbox = testkit::start_sandbox(dir.path() / "state", dir.path() / "sandbox.err");
  ASSERT_TRUE(sandbox);
  const auto home = dir.path() / "app";
  std::vector<std::string> env = {
      "VELMORA_PROBE_URL=" + sandbox->api_base + "probe", "VELMORA_SCREENSHOT_WAIT_MS=4000",
      "VELMORA_HOME=" + home.string(), "VELMORA_SIGN_IN_PASSWORD=" + member.sign_in.password,
      "SDL_AUDIODRIVER=alsa", "AUDIODEV=velmora-no-such-device",
      // A sanitizer build's summary of the leaks it was told to ignore is no output of the
      // program.
      "LSAN_OPTIONS=print_suppressions=0"};
  {
    std::ifstream addresses(dir.path() / "state" / "sandbox.env");
    for (std::string line; std::getline(addresses, line);)
      if (!line.empty() && line.rfind("VELMORA_MESSAGING_ADDRESS=", 0) != 0) env.push_back(line);
  }
  const auto errors = dir.path() / "velmora.err";
  const int status = run_velmora({"--sign-in", member.sign_in.email, "--tab", "msg", "--headless",
                                  "--screenshot", (dir.path() / "shot.png").string()},
                                 env, errors);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << file_text(errors);
  EXPECT_EQ(stored_messages(home, member.member.userId),
            static_cast<int>(seeded_messages_of(member.member.userId)));

  std::istringstream printed(file_text(errors));
  for (std::string line; std::getline(printed, line);) {
    EXPECT_TRUE(line.starts_with("W ") || line.starts_with("E ") || line.starts_with("velmora: "))
        << line;
    EXPECT_EQ(line.find("ALSA"), std::string::npos) << line;
  }
  // The receive sound found no device, the sound system's complaints and the start's debug and
  // info lines are in the log.
  const std::string logged = file_text(home / "Library" / "Logs" / "velmora.log");
  EXPECT_NE(logged.find(" I audio: no sound device"), std::string::npos) << logged;
  EXPECT_NE(logged.find(" D audio: ALSA "), std::string::npos) << logged;
  EXPECT_NE(logged.find(" I "), std::string::npos);

  sandbox->process->signal(SIGTERM);
  EXPECT_TRUE(sandbox->process->wait(testkit::kSandboxCallLimit));
}

}  // namespace
