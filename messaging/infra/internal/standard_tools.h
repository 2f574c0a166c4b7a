// Test helper: runs the command-line tools of the media libraries (ffprobe, ffmpeg) on files the
// library wrote, so tests can check that those files decode with the libraries' own tools. A
// test skips with a clear message when the tool is not installed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/container.h"
#include "platform/base/json.h"

extern char** environ;

namespace ks_infra::testing {

// The tool's path on PATH, or empty when it is not installed.
inline std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(at, end - at)) / name;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return {};
}

inline std::string MissingToolMessage(const std::string& name) {
  return name +
         " is not installed (scripts/setup installs it with the ffmpeg package); "
         "the check with the media libraries' own tool is skipped";
}

// Tests that need ffprobe and ffmpeg: skipped with a clear message when either is missing.
class StandardToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ffprobe_ = FindTool("ffprobe");
    ffmpeg_ = FindTool("ffmpeg");
    if (ffprobe_.empty()) GTEST_SKIP() << MissingToolMessage("ffprobe");
    if (ffmpeg_.empty()) GTEST_SKIP() << MissingToolMessage("ffmpeg");
  }
  std::string ffprobe_;
  std::string ffmpeg_;
};

struct ToolRun {
  int exitCode = -1;  // -1 when the tool could not be started or did not exit normally
  std::string out;
  std::string err;
};

// Runs `tool` with `args`; its output goes through files of `scratch`, so a long output never
// blocks it.
inline ToolRun RunTool(const std::string& tool, const std::vector<std::string>& args,
                       const std::filesystem::path& scratch) {
  ToolRun run;
  const std::string out_path = (scratch / "tool.out").string();
  const std::string err_path = (scratch / "tool.err").string();
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{tool};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, tool.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return run;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  auto out = base::Container::read_file(out_path);
  auto err = base::Container::read_file(err_path);
  if (out.ok()) run.out = out.value();
  if (err.ok()) run.err = err.value();
  return run;
}

// ffprobe's description of a file's streams and format as JSON; nothing when it cannot read the
// file.
inline std::optional<base::Json> Probe(const std::string& ffprobe, const std::string& file,
                                       const std::filesystem::path& scratch,
                                       const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"-v", "error", "-of", "json", "-show_streams", "-show_format"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file);
  const ToolRun run = RunTool(ffprobe, args, scratch);
  if (run.exitCode != 0) return std::nullopt;
  base::Json json = base::parse_json(run.out);
  if (!json.is_object()) return std::nullopt;
  return json;
}

}  // namespace ks_infra::testing
