/*
 * Runs the built program as a child process and reads back what it left in its container.
 * run_velmora starts the child through start_velmora and polls it until it ends or the time is up;
 * stored_messages finds the SQLite file through message_store and counts its rows. Failures come
 * back as -1 or an empty path, so the calling test decides what they mean.
 */
#include "app/velmora/velmora_run.h"
#include "testkit/build_paths.h"

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

extern char** environ;

namespace velmora::run {

pid_t start_velmora(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::filesystem::path& errors, const std::filesystem::path& out) {
  std::vector<std::string> all_env;
  for (char** e = environ; *e; ++e) all_env.emplace_back(*e);
  all_env.insert(all_env.end(), env.begin(), env.end());
  std::vector<char*> envp, argv;
  // Pointers are taken only once the strings' vector is complete: a later insertion could move the
  // strings and leave these dangling. The same holds for `owned`, a copy made because argv needs
  // writable characters.
  for (auto& e : all_env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = testkit::build_paths::velmora_binary;
  argv.push_back(binary.data());
  std::vector<std::string> owned = args;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!errors.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno, and `pid` means nothing unless
  // it returned 0.
  return spawned == 0 ? pid : -1;
}

int run_velmora(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::filesystem::path& errors) {
  const pid_t pid = start_velmora(args, env, errors);
  if (pid < 0) return -1;
  // Generous: a sanitizer build on a machine whose cores are all busy.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // The result is the raw wait status, not the exit code: an exit with 2 arrives as 512 on Linux,
  // so callers unpack it with WIFEXITED and WEXITSTATUS. The -1 of a failed run does not pass
  // WIFEXITED.
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(50 * 1000);
  }
  kill(pid, SIGKILL);
  // Reaps the killed child, which would otherwise stay behind as a zombie.
  waitpid(pid, nullptr, 0);
  return -1;
}

std::filesystem::path message_store(const std::filesystem::path& home, const std::string& user_id) {
  const auto library = home / "Library" / "Application Support" / "KeshCloud";
  std::error_code ec;
  // With `ec` a missing folder gives an empty iteration instead of an exception. The first
  // application folder that holds a store for this user wins.
  for (const auto& app : std::filesystem::directory_iterator(library, ec)) {
    const auto file = app.path() / user_id / "storage";
    if (std::filesystem::is_regular_file(file)) return file;
  }
  return {};
}

int stored_messages(const std::filesystem::path& home, const std::string& user_id) {
  const auto file = message_store(home, user_id);
  if (file.empty()) return -1;
  sqlite3* db = nullptr;
  // Stays -1 if the file does not open or the table is missing, which keeps those cases apart from
  // a store with 0 messages.
  int count = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM KST_MESSAGE", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      count = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  // Closed on the failure path too, since SQLite usually hands out a handle even when opening
  // fails. The statement is finalized first, because an open one would keep the connection from
  // closing.
  sqlite3_close(db);
  return count;
}

}  // namespace velmora::run
