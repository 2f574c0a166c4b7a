// The built velmora against a running velmora-sandbox, both as child processes: the messaging
// library's infrastructure as the program composes it leaves its traces in the sandbox's state —
// a signed HTTP DNS lookup before navigation, the client address it reported on the navigation
// request, the library log of a run uploaded as an archive at the next start, and a real-time
// log batch for a navigation server that did not answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/velmora/velmora_run.h"
#include "platform/base/container.h"
#include "platform/base/json.h"
#include "testkit/api/seed.h"
#include "testkit/sandbox/sandbox_process.h"

extern char** environ;

namespace {

using velmora::run::run_velmora;
using velmora::run::stored_messages;

namespace fs = std::filesystem;

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The JSON lines of a journal the sandbox keeps in its state.
std::vector<base::Json> journal(const fs::path& file) {
  std::vector<base::Json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(base::parse_json(line));
  }
  return lines;
}

// The names of the log server's kept uploads that end in `suffix`.
std::vector<std::string> received(const fs::path& state, const std::string& suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(state / "logs" / "received", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(suffix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(VelmoraMessagingInfrastructure, ARunLeavesItsLookupsLogsAndArchiveInTheSandboxState) {
  auto seed = testkit::read_seed(VELMORA_SANDBOX_SEED);
  ASSERT_TRUE(seed.ok()) << seed.error().message;
  const testkit::ApiSeedMember& member = (*seed)[0];
  base::TempDir dir;
  const fs::path state = dir.path() / "state";
  auto sandbox = testkit::start_sandbox(state, dir.path() / "sandbox.err");
  ASSERT_TRUE(sandbox);

  // The sandbox's addresses as scripts/run passes them, with one navigation server before the
  // sandbox's that refuses every connection: its failure is a real-time log record.
  std::vector<std::string> env = {"VELMORA_PROBE_URL=" + sandbox->api_base + "probe",
                                  "VELMORA_SCREENSHOT_WAIT_MS=12000",
                                  "VELMORA_HOME=" + (dir.path() / "app").string(),
                                  "VELMORA_SIGN_IN_PASSWORD=" + member.sign_in.password};
  {
    std::ifstream addresses(state / "sandbox.env");
    for (std::string line; std::getline(addresses, line);) {
      if (line.empty() || line.starts_with("VELMORA_MESSAGING_ADDRESS=")) continue;
      const std::string named = "VELMORA_NAVIGATION_NAMED_URL=";
      if (line.starts_with(named)) {
        line = named + "https://localhost:1/navi.xml;" + line.substr(named.size());
      }
      env.push_back(line);
    }
  }
  const std::vector<std::string> args = {"--sign-in",
                                         member.sign_in.email,
                                         "--tab",
                                         "msg",
                                         "--headless",
                                         "--screenshot",
                                         (dir.path() / "shot.png").string()};

  // First run: signed in and connected through navigation.
  int status = run_velmora(args, env, dir.path() / "first.err");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << file_text(dir.path() / "first.err");
  EXPECT_GT(stored_messages(dir.path() / "app", member.member.userId), 0);
  // The navigation host was looked up at the HTTP DNS service with a valid signature, and the
  // client address it reported went with the navigation request.
  bool looked_up = false;
  for (const base::Json& line : journal(state / "httpdns.jsonl")) {
    looked_up =
        looked_up || (line.value("host", "") == "localhost" && line.value("signed", false) &&
                      line.value("status", 0) == 200 && line.value("clientIp", "") == "127.0.0.1");
  }
  EXPECT_TRUE(looked_up) << file_text(state / "httpdns.jsonl");
  bool navigated = false;
  for (const base::Json& line : journal(state / "navigation.jsonl")) {
    navigated = navigated || (line.value("status", 0) == 200 && line.value("tls", false) &&
                              line.value("clientIp", "") == "127.0.0.1" &&
                              line.value("user", "") == member.member.userId);
  }
  EXPECT_TRUE(navigated) << file_text(state / "navigation.jsonl");

  // Second run: the first run's library log goes up as an archive at start, to the log server
  // the navigation data names; the refused navigation server is reported to the online one.
  status = run_velmora(args, env, dir.path() / "second.err");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << file_text(dir.path() / "second.err");
  const std::vector<std::string> archives = received(state, "-library.gz");
  ASSERT_FALSE(archives.empty());
  const std::vector<std::string> batches = received(state, "-online.json");
  ASSERT_FALSE(batches.empty());
  const base::Json batch = base::parse_json(file_text(state / "logs" / "received" / batches[0]));
  ASSERT_TRUE(batch.is_array());
  ASSERT_FALSE(batch.empty());
  std::printf("sandbox state: %s, %s, httpdns.jsonl, navigation.jsonl\n", archives[0].c_str(),
              batches[0].c_str());

  sandbox->process->signal(SIGTERM);
  EXPECT_TRUE(sandbox->process->wait(testkit::kSandboxCallLimit));
}

}  // namespace
