// The built velmora run as a child process by the tests that start it against a sandbox, and
// what they read back from its container. Compiled into each such test program, whose
// testkit::build_paths::velmora_binary names the built velmora.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::run {

// Starts velmora with `args` and extra environment `env`, its errors into `errors` and its output
// into `out` when given; its process id, or -1 when it did not start. The caller waits for it.
pid_t start_velmora(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::filesystem::path& errors = {},
                    const std::filesystem::path& out = {});

// Runs velmora with `args` and extra environment `env` (its errors into `errors` when given); the
// exit status, or -1 when it did not start or end in time (it is then killed).
int run_velmora(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::filesystem::path& errors = {});

// The member's message store under the app's container `home`, or an empty path without one.
std::filesystem::path message_store(const std::filesystem::path& home, const std::string& user_id);

// The messages in the member's message store under the app's container `home`, or -1 without one.
int stored_messages(const std::filesystem::path& home, const std::string& user_id);

}  // namespace velmora::run
