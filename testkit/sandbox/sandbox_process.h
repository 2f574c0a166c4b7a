// The built velmora-sandbox program as a child process for end-to-end tests: its standard output
// on a pipe and its errors in a file. What talks to it is in sandbox_client.h.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/build_paths.h"
#include "testkit/sandbox/sandbox_client.h"

namespace testkit {

// Real-time bounds for a child process under the sanitizers on a loaded machine.
// A new state hashes every seeded member's password (sixty of them) before the addresses print.
inline constexpr std::chrono::milliseconds kSandboxStartLimit{90000};

class Sandbox {
 public:
  Sandbox(std::vector<std::string> args, const std::filesystem::path& error_file);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of standard output, or nothing when none comes within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit);
  void signal(int sig);
  // The exit status (as waitpid gives it), or nothing when it runs past `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string errors() const;

 private:
  std::string binary_ = testkit::build_paths::sandbox_binary;
  std::vector<std::string> args_;
  std::filesystem::path error_file_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

// A sandbox started on free ports with `state`, and where it listens.
struct RunningSandbox {
  std::unique_ptr<Sandbox> process;
  std::string api_base;  // "http://127.0.0.1:N/"
  uint16_t messaging_port = 0;
  std::string storage_base;  // "http://127.0.0.1:K/": the image host and upload endpoint
};
// Nothing (and a test failure saying what it printed) when it does not print its addresses.
std::optional<RunningSandbox> start_sandbox(const std::filesystem::path& state,
                                            const std::filesystem::path& error_file);
// Stops `running` (with `stop_signal`: SIGTERM lets it end its run, SIGKILL cuts it short) and
// starts the sandbox again on `state` with every port it had, as scripts/run restarts it on its
// fixed ports, so that an app left running finds it where it was. On success `running` is the
// new process; false (and a test failure) otherwise, with no process left once the old one
// stopped. `while_stopped`, when given, runs between the two.
bool restart_sandbox(RunningSandbox& running, const std::filesystem::path& state,
                     const std::filesystem::path& error_file,
                     const std::function<void()>& while_stopped = nullptr,
                     int stop_signal = SIGTERM);

// The settings a sandbox on `state` wrote to its sandbox.env, by name; empty when there is none.
std::map<std::string, std::string> sandbox_settings(const std::filesystem::path& state);

}  // namespace testkit
