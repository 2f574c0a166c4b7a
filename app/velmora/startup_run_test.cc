// The built velmora against a running velmora-sandbox: a headless screenshot run whose start-up
// requests show in the sandbox's log (the sandbox is told of a newer version, so the picture
// shows the update prompt to whoever looks at it).
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/base/container.h"
#include "testkit/sandbox/sandbox_process.h"

extern char** environ;

namespace {

// Runs velmora with extra environment; the exit status, or -1 when it did not start or end.
int run_velmora(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> all_env;
  for (char** e = environ; *e; ++e) all_env.emplace_back(*e);
  all_env.insert(all_env.end(), env.begin(), env.end());
  std::vector<char*> envp, argv;
  for (auto& e : all_env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = VELMORA_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> owned = args;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  // Generous: a sanitizer build on a machine whose cores are all busy.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(50 * 1000);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return -1;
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

}  // namespace
