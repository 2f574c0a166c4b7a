#include "platform/base/log.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace base
