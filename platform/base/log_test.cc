#include "platform/base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/base/container.h"
#include "platform/base/internal/log_file_limit.h"

namespace base {
namespace {

TEST(Log, CaptureSeesEveryLevelFromEveryThread) {
  ScopedLogCapture capture;
  log_debug("net", "debug line");
  std::thread t([] { log_error("store", "disk full"); });
  t.join();
  auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, LogLevel::kDebug);
  EXPECT_EQ(entries[0].tag, "net");
  EXPECT_EQ(entries[1].message, "disk full");
  EXPECT_TRUE(capture.contains("disk"));
  EXPECT_FALSE(capture.contains("token"));
  EXPECT_EQ(capture.count_at_least(LogLevel::kWarning), 1u);
}

TEST(Log, NestedCapturesBothSeeLinesAndStopWhenGone) {
  ScopedLogCapture outer;
  {
    ScopedLogCapture inner;
    log_info("a", "one");
    EXPECT_EQ(inner.entries().size(), 1u);
  }
  log_info("a", "two");
  EXPECT_EQ(outer.entries().size(), 2u);
  outer.clear();
  EXPECT_TRUE(outer.entries().empty());
}

TEST(Log, LevelLetters) {
  EXPECT_EQ(log_level_letter(LogLevel::kVerbose), 'V');
  EXPECT_EQ(log_level_letter(LogLevel::kWarning), 'W');
  LogLevel before = stderr_log_level();
  set_stderr_log_level(LogLevel::kError);
  EXPECT_EQ(stderr_log_level(), LogLevel::kError);
  set_stderr_log_level(before);
}

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the process writes to stderr while it lives goes to a file, and the log's level is the
// default one, whatever the environment of the test says.
class StderrToFile {
 public:
  explicit StderrToFile(std::filesystem::path file) : file_(std::move(file)) {
    if (const char* level = std::getenv("VELMORA_LOG_LEVEL")) level_ = level;
    unsetenv("VELMORA_LOG_LEVEL");
    reset_stderr_log_level();
    std::fflush(stderr);
    saved_ = dup(2);
    std::FILE* to = std::fopen(file_.c_str(), "w");
    dup2(fileno(to), 2);
    std::fclose(to);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close_log_file();
    if (level_) setenv("VELMORA_LOG_LEVEL", level_->c_str(), 1);
    reset_stderr_log_level();
  }
  std::string text() const {
    std::fflush(stderr);
    return file_text(file_);
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
  std::optional<std::string> level_;
};

TEST(Log, WithALogFileStderrKeepsOnlyWarningsAndErrors) {
  TempDir dir;
  const auto file = dir.path() / "Logs" / "app.log";
  StderrToFile err(dir.path() / "stderr");
  log_info("ui", "before the file");
  EXPECT_EQ(stderr_log_level(), LogLevel::kInfo);

  std::string error;
  ASSERT_TRUE(open_log_file(file, &error)) << error;
  EXPECT_EQ(stderr_log_level(), LogLevel::kWarning);
  log_debug("VLTimer", "----VLTimer---destoried---");
  log_info("ui", "---VLLoadingView--destoried---");
  log_warning("chat", "the token was refused");
  std::thread([] { log_error("store", "disk full"); }).join();

  const std::string on_stderr = err.text();
  EXPECT_NE(on_stderr.find("I ui: before the file\n"), std::string::npos) << on_stderr;
  EXPECT_EQ(on_stderr.find("destoried"), std::string::npos) << on_stderr;
  EXPECT_NE(on_stderr.find("W chat: the token was refused\n"), std::string::npos) << on_stderr;
  EXPECT_NE(on_stderr.find("E store: disk full\n"), std::string::npos) << on_stderr;

  // Every line from the opening on, each with its time.
  const std::string logged = file_text(file);
  EXPECT_EQ(logged.find("before the file"), std::string::npos) << logged;
  std::istringstream lines(logged);
  std::vector<std::string> ends;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_GT(line.size(), 24u) << line;
    // "2026-12-17 20:13:59.123 D tag: message"
    EXPECT_EQ(line[4], '-') << line;
    EXPECT_EQ(line[19], '.') << line;
    EXPECT_EQ(line[23], ' ') << line;
    ends.push_back(line.substr(24));
  }
  EXPECT_EQ(ends,
            (std::vector<std::string>{"D VLTimer: ----VLTimer---destoried---",
                                      "I ui: ---VLLoadingView--destoried---",
                                      "W chat: the token was refused", "E store: disk full"}));

  // A level asked for still wins; closing the file brings info lines back to stderr.
  set_stderr_log_level(LogLevel::kDebug);
  log_debug("net", "asked for");
  reset_stderr_log_level();
  close_log_file();
  log_info("ui", "after the file");
  EXPECT_NE(err.text().find("D net: asked for\n"), std::string::npos);
  EXPECT_NE(err.text().find("I ui: after the file\n"), std::string::npos);
  EXPECT_EQ(file_text(file).find("after the file"), std::string::npos);
}

TEST(Log, ALogFileKeepsTheRunBeforeAndAnUnusablePathLeavesStderrAsItWas) {
  TempDir dir;
  const auto file = dir.path() / "app.log";
  StderrToFile err(dir.path() / "stderr");
  ASSERT_TRUE(open_log_file(file));
  log_info("run", "first");
  ASSERT_TRUE(open_log_file(file));
  log_info("run", "second");
  close_log_file();
  EXPECT_EQ(previous_log_file(file), dir.path() / "app.previous.log");
  EXPECT_NE(file_text(dir.path() / "app.previous.log").find("I run: first"), std::string::npos);
  EXPECT_EQ(file_text(file).find("first"), std::string::npos);
  EXPECT_NE(file_text(file).find("I run: second"), std::string::npos);

  // Under a plain file no folder can be made: refused with the reason, stderr as without a file.
  std::ofstream(dir.path() / "plain") << "x";
  for (const auto& bad : {dir.path() / "plain" / "app.log", std::filesystem::path()}) {
    std::string error;
    EXPECT_FALSE(open_log_file(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  EXPECT_EQ(stderr_log_level(), LogLevel::kInfo);
  log_info("run", "third");
  EXPECT_NE(err.text().find("I run: third\n"), std::string::npos);
  EXPECT_EQ(file_text(file).find("third"), std::string::npos);
}

// A log that would grow without end (a chatty device poll, a long-lived app) keeps to about
// twice the limit: the full file becomes the previous log and a new one begins.
TEST(Log, ALogFileThatReachesItsLimitStartsAgainKeepingTheFullOneAsThePrevious) {
  TempDir dir;
  const auto file = dir.path() / "app.log";
  StderrToFile err(dir.path() / "stderr");
  EXPECT_EQ(log_file_limit(), kDefaultLogFileLimit);
  constexpr uintmax_t kLimit = 4000;
  set_log_file_limit(kLimit);
  ASSERT_TRUE(open_log_file(file));
  const std::string filler(70, 'x');
  constexpr int kLines = 500;  // about 50 KB of lines
  for (int i = 0; i < kLines; ++i) log_debug("audio", "line " + std::to_string(i) + " " + filler);
  close_log_file();
  set_log_file_limit(kDefaultLogFileLimit);

  const std::string current = file_text(file);
  const std::string previous = file_text(previous_log_file(file));
  // A line is about 110 bytes; the previous file ends with the line that reached the limit.
  EXPECT_LT(current.size(), kLimit);
  EXPECT_GE(previous.size(), kLimit);
  EXPECT_LT(previous.size(), kLimit + 200);
  // The newest lines are there, in order, none cut: the current file's first line follows the
  // previous file's last.
  EXPECT_NE(current.find("D audio: line " + std::to_string(kLines - 1) + " "), std::string::npos);
  std::vector<int> numbers;
  for (const std::string* text : {&previous, &current}) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      ASSERT_EQ(line.substr(line.size() - filler.size()), filler) << line;
      const size_t at = line.find("line ");
      ASSERT_NE(at, std::string::npos) << line;
      numbers.push_back(std::stoi(line.substr(at + 5)));
    }
  }
  ASSERT_FALSE(numbers.empty());
  for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << i;
  EXPECT_EQ(numbers.back(), kLines - 1);
  EXPECT_EQ(err.text().find("cannot start"), std::string::npos) << err.text();
}

}  // namespace
}  // namespace base
