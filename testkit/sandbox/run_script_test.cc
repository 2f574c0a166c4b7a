// scripts/run's options: every port flag it passes on to the sandbox is checked before anything
// is installed, built or started, and a wrong one ends the run with its reason and status 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/container.h"
#include "testkit/build_paths.h"

namespace {

// Generous for bash on a loaded machine; a check that lets a value through would go on to the
// install and the build, which take far longer and are stopped here.
constexpr std::chrono::seconds kRunLimit{60};

struct Ran {
  int status = -1;  // as waitpid gives it; -1 when it did not end in time
  std::string errors;
};

Ran run_script(const std::vector<std::string>& args, const std::filesystem::path& errors) {
  std::vector<std::string> owned = {"bash", testkit::build_paths::run_script};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = open("/dev/null", O_RDWR);
    dup2(none, STDIN_FILENO);
    dup2(none, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execvp("bash", argv.data());
    _exit(127);
  }
  Ran ran;
  if (pid < 0) return ran;
  const auto until = std::chrono::steady_clock::now() + kRunLimit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ran.status = status;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ran.status == -1) {
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::ifstream in(errors);
  ran.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return ran;
}

TEST(RunScript, RefusesAWrongPortOfAnyServerBeforeStartingAnything) {
  base::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--storage-port", "x"}, "run: --storage-port takes a port number from 0 to 65535, not 'x'"},
      {{"--log-port", "65536"}, "run: --log-port takes a port number from 0 to 65535, not '65536'"},
      {{"--navigation-port", "99999999999999999999"},
       "run: --navigation-port takes a port number from 0 to 65535, not '99999999999999999999'"},
      {{"--media-upload-port", "-1"},
       "run: --media-upload-port takes a port number from 0 to 65535, not '-1'"},
      {{"--api-port", "0", "--media-download-port", "1e3"},
       "run: --media-download-port takes a port number from 0 to 65535, not '1e3'"},
      {{"--messaging-port", "0", "--log-port", ""}, "run: --log-port needs a value"},
      {{"--media-download-port"}, "run: --media-download-port needs a value"},
  };
  for (const Case& c : cases) {
    const Ran ran = run_script(c.args, dir.path() / "errors");
    ASSERT_TRUE(WIFEXITED(ran.status)) << c.said << ": " << ran.status << "\n" << ran.errors;
    EXPECT_EQ(WEXITSTATUS(ran.status), 2) << c.said;
    EXPECT_NE(ran.errors.find(c.said + "\n"), std::string::npos) << ran.errors;
  }
  // A missing value shows the usage, which names every port flag.
  const Ran ran = run_script({"--storage-port"}, dir.path() / "errors");
  for (const char* flag :
       {"--api-port N", "--messaging-port N", "--storage-port N", "--log-port N",
        "--navigation-port N", "--media-upload-port N", "--media-download-port N", "--state DIR"}) {
    EXPECT_NE(ran.errors.find(flag), std::string::npos) << flag << "\n" << ran.errors;
  }
}

}  // namespace
