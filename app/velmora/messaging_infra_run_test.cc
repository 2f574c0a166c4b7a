// The built velmora against a running velmora-sandbox, both as child processes: the messaging
// library's infrastructure as the program composes it leaves its traces in the sandbox's state —
// a signed HTTP DNS lookup before navigation, the client address it reported on the navigation
// request, the library log of a run uploaded as an archive at the next start, and a real-time
// log batch for a navigation server that did not answer. Two runs side by side, every port of
// each sandbox chosen free, keep apart: each app's logs reach its own sandbox only.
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
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/velmora/velmora_run.h"
#include "messaging/infra/navi/navi_data_manager.h"
#include "platform/base/container.h"
#include "platform/base/json.h"
#include "platform/base/user_defaults.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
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
  auto seed = testkit::read_seed(testkit::build_paths::sandbox_seed);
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

// The port of "scheme://127.0.0.1:N/..." or "127.0.0.1:N", or 0.
int port_in(const std::string& address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return 0;
  return std::atoi(address.c_str() + colon + 1);
}

// One of two runs side by side, each as scripts/run starts it with 0 for every port.
struct SideBySideRun {
  fs::path state, home;
  std::unique_ptr<testkit::Sandbox> sandbox;
  std::map<std::string, std::string> addresses;  // its sandbox.env
  std::vector<std::string> env;                  // velmora's settings, as scripts/run gives them
};

TEST(VelmoraMessagingInfrastructure, TwoRunsOnFreePortsKeepTheirServersAndLogsApart) {
  auto seed = testkit::read_seed(testkit::build_paths::sandbox_seed);
  ASSERT_TRUE(seed.ok()) << seed.error().message;
  ASSERT_GE(seed->size(), 2u);
  base::TempDir dir;
  SideBySideRun runs[2];
  for (int i = 0; i < 2; ++i) {
    SideBySideRun& run = runs[i];
    const std::string name = i == 0 ? "a" : "b";
    run.state = dir.path() / name;
    run.home = dir.path() / (name + "-app");
    run.sandbox = std::make_unique<testkit::Sandbox>(
        std::vector<std::string>{"--state", run.state.string(), "--api-port", "0",
                                 "--messaging-port", "0", "--storage-port", "0", "--log-port", "0",
                                 "--navigation-port", "0", "--media-upload-port", "0",
                                 "--media-download-port", "0"},
        dir.path() / (name + ".err"));
    ASSERT_TRUE(run.sandbox->started());
  }
  for (SideBySideRun& run : runs) {
    const auto api = run.sandbox->line(testkit::kSandboxStartLimit);
    ASSERT_TRUE(api && api->starts_with("api http://127.0.0.1:"))
        << api.value_or("nothing") << "; " << run.sandbox->errors();
    run.addresses = testkit::sandbox_settings(run.state);
    run.env = {"VELMORA_PROBE_URL=" + run.addresses["VELMORA_API_BASE"] + "probe",
               "VELMORA_SCREENSHOT_WAIT_MS=12000", "VELMORA_HOME=" + run.home.string()};
    for (const auto& [key, value] : run.addresses) {
      if (key != "VELMORA_MESSAGING_ADDRESS") run.env.push_back(key + "=" + value);
    }
  }

  // No server of one run shares a port with the other's, and none took a default port.
  const char* const kServers[] = {"VELMORA_API_BASE",           "VELMORA_MESSAGING_ADDRESS",
                                  "VELMORA_STORAGE_BASE",       "VELMORA_LOG_BASE",
                                  "VELMORA_NAVIGATION_URL",     "VELMORA_MEDIA_UPLOAD_BASE",
                                  "VELMORA_MEDIA_DOWNLOAD_BASE"};
  std::set<int> ports;
  for (SideBySideRun& run : runs) {
    for (const char* server : kServers) {
      const int port = port_in(run.addresses[server]);
      EXPECT_TRUE(port > 0 && (port < 18180 || port > 18186)) << server << " " << port;
      EXPECT_TRUE(ports.insert(port).second) << server << " " << port << " twice";
    }
  }

  // Both runs at once, each with its settings and `extra` ones (replacing those of the same name:
  // a child sees the first of two).
  const auto both = [&](const std::vector<std::string>(&args)[2],
                        const std::vector<std::string>(&extra)[2], const char* which) {
    std::vector<std::string> env[2];
    for (int i = 0; i < 2; ++i) {
      for (const std::string& setting : runs[i].env) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        bool replaced = false;
        for (const std::string& e : extra[i]) replaced = replaced || e.starts_with(name);
        if (!replaced) env[i].push_back(setting);
      }
      env[i].insert(env[i].end(), extra[i].begin(), extra[i].end());
    }
    const auto errors = [&](int i) {
      return dir.path() / (std::string(which) + (i == 0 ? "-a.err" : "-b.err"));
    };
    int status[2] = {-1, -1};
    std::thread second([&] { status[1] = run_velmora(args[1], env[1], errors(1)); });
    status[0] = run_velmora(args[0], env[0], errors(0));
    second.join();
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0)
          << which << " run " << i << ": " << status[i] << " " << file_text(errors(i));
    }
  };
  const testkit::ApiSeedMember* members[2] = {&(*seed)[0], &(*seed)[1]};
  const auto sign_in = [&](int i) {
    return std::vector<std::string>{"--sign-in",
                                    members[i]->sign_in.email,
                                    "--tab",
                                    "msg",
                                    "--headless",
                                    "--screenshot",
                                    (dir.path() / ("shot" + std::to_string(i) + ".png")).string()};
  };
  both({sign_in(0), sign_in(1)},
       {{"VELMORA_SIGN_IN_PASSWORD=" + members[0]->sign_in.password},
        {"VELMORA_SIGN_IN_PASSWORD=" + members[1]->sign_in.password}},
       "first");
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(stored_messages(runs[i].home, members[i]->member.userId), 0) << "run " << i;
  }

  // Second start of each: the first run's log goes up at start while navigation has named no log
  // server (its data is gone and the navigation server refuses), so the upload takes the log
  // server the run was given, never the configuration's address, where another run may listen.
  for (SideBySideRun& run : runs) {
    base::UserDefaults defaults(run.home / "Library" / "Preferences" /
                                base::UserDefaults::kFileName);
    ASSERT_TRUE(defaults.contains(KSNaviDataManager::kXmlKey));
    ASSERT_TRUE(defaults.remove(KSNaviDataManager::kXmlKey).ok());
  }
  const std::vector<std::string> again = {"--tab", "msg", "--headless", "--screenshot",
                                          (dir.path() / "again.png").string()};
  const std::string refusing = "VELMORA_NAVIGATION_NAMED_URL=https://localhost:1/navi.xml";
  both({again, again}, {{refusing}, {refusing}}, "second");
  for (int i = 0; i < 2; ++i) {
    const std::vector<std::string> archives = received(runs[i].state, "-library.gz");
    EXPECT_FALSE(archives.empty()) << "run " << i << " uploaded no archive to its sandbox";
    for (const std::string& name : received(runs[i].state, ".headers.json")) {
      const base::Json headers =
          base::parse_json(file_text(runs[i].state / "logs" / "received" / name));
      EXPECT_EQ(headers.value("ks-user-id", ""), members[i]->member.userId)
          << "run " << i << " received " << name;
    }
  }

  for (SideBySideRun& run : runs) {
    run.sandbox->signal(SIGTERM);
    EXPECT_TRUE(run.sandbox->wait(testkit::kSandboxCallLimit));
  }
}

}  // namespace
