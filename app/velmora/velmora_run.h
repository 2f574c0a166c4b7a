// The built velmora run as a child process by the tests that start it against a sandbox, and
// what they read back from its container. Compiled into each such test program, which defines
// VELMORA_BINARY.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::run {

// Runs velmora with `args` and extra environment `env` (its errors into `errors` when given); the
// exit status, or -1 when it did not start or end in time (it is then killed).
int run_velmora(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::filesystem::path& errors = {});

// The messages in the member's message store under the app's container `home`, or -1 without one.
int stored_messages(const std::filesystem::path& home, const std::string& user_id);

}  // namespace velmora::run
