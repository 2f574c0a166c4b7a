// scripts/console_filter as scripts/run puts it behind velmora-sandbox and velmora: over the
// kinds of lines the two programs write, the console gets the sandbox's request lines, warnings,
// errors and the programs' complaints, each as it comes, and the log file gets every line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/container.h"
#include "testkit/build_paths.h"

namespace {

// Real-time bound for the filter (bash, tee and grep) to pass a line on a loaded machine.
constexpr std::chrono::milliseconds kLineLimit{20000};

// The filter as a child process: its input and console on pipes.
class Filter {
 public:
  explicit Filter(const std::filesystem::path& log) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::string script = testkit::build_paths::console_filter, file = log.string();
    char* argv[] = {const_cast<char*>("bash"), script.data(), file.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      execvp("bash", argv);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Filter() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  bool write(const std::string& text) {
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The console's next line, or nothing when none comes within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = kLineLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{.fd = out_, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Closes the input and reads the rest of the console; the exit status, or -1.
  int finish(std::vector<std::string>* rest) {
    close(in_);
    in_ = -1;
    while (auto l = line()) rest->push_back(*l);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool ended_ = false;
  std::string buffer_;
};

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(ConsoleFilter, TheConsoleShowsWhatAPersonNeedsAndTheLogKeepsEverything) {
  struct Case {
    const char* line;
    bool shown;
  };
  const Case cases[] = {
      {"api: GET /api/v6/Qvhome/qvIndex 200", true},
      {"api: verification code 4821 sent to amara@sandbox.velmora.test", true},
      {"W net: GET http://127.0.0.1:18181/api/v6/Qvhot/qvMessageCount timed out", true},
      {"E chat: cannot open the message store", true},
      {"velmora: warning: no resources folder found", true},
      {"velmora-sandbox: the API server cannot listen on 127.0.0.1:18181", true},
      {"routing: cannot keep message R3-12: disk I/O error", true},
      {"I ui: ---VLRequestView--destoried---", false},
      {"D chat: ===== failed =====", false},
      {"V engine: sync batch of 100", false},
      {"ALSA lib pcm.c:2664:(snd_pcm_open_noupdate) Unknown PCM default", false},
      {"api http://127.0.0.1:18181/", false},
      {"messaging 127.0.0.1:18182", false},
      {"  W indented is not a log line", false},
      {"Warning: not a log line either", false},
      {"", false},
  };
  base::TempDir dir;
  const auto log = dir.path() / "sandbox.log";
  Filter filter(log);
  ASSERT_TRUE(filter.started());
  std::vector<std::string> written, expected;
  for (const Case& c : cases) {
    ASSERT_TRUE(filter.write(std::string(c.line) + "\n"));
    written.push_back(c.line);
    if (c.shown) expected.push_back(c.line);
  }
  std::vector<std::string> console;
  EXPECT_EQ(filter.finish(&console), 0);
  EXPECT_EQ(console, expected);
  EXPECT_EQ(read_lines(log), written);
}

TEST(ConsoleFilter, ALineShowsAsItComesAndAQuietRunIsNoFailure) {
  base::TempDir dir;
  const auto log = dir.path() / "velmora.log";
  Filter filter(log);
  ASSERT_TRUE(filter.started());
  // The program is still running (its output stays open): the line shows now, not at its end.
  ASSERT_TRUE(filter.write("I app: started\napi: POST /api/v6/Qvlogin/qvIndex 200\n"));
  EXPECT_EQ(filter.line(), "api: POST /api/v6/Qvlogin/qvIndex 200");
  ASSERT_TRUE(filter.write("D ui: layout\n"));
  std::vector<std::string> rest;
  EXPECT_EQ(filter.finish(&rest), 0);
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(read_lines(log),
            (std::vector<std::string>{"I app: started", "api: POST /api/v6/Qvlogin/qvIndex 200",
                                      "D ui: layout"}));
}

}  // namespace
