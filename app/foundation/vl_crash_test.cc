// Each fault runs in a child process (a death test), which records it and ends.
#include "app/foundation/vl_crash.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/base/container.h"

namespace {

// An unreadable or missing file reads as empty text, so a record that was never written fails the
// comparison.
std::string read(const std::filesystem::path& path) {
  auto text = base::Container::read_file(path);
  return text.ok() ? text.value() : std::string();
}

// The "fast" style forks without running the test program again, so the child writes to the same
// temporary path the parent reads afterwards.
class VLCrashTest : public ::testing::Test {
 protected:
  // Forked children write into this test's own folder.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  base::TempDir dir_;
  std::filesystem::path record_ = dir_.path() / "caches" / "crash.log";
};

TEST_F(VLCrashTest, FatalSignalsAreRecordedAndStillEndTheProcess) {
  struct Case {
    int signal_number;
    const char* line;
  };
  for (const Case& c : {Case{SIGSEGV, "exceptionName: signal crash (signal 11)\n"},
                        Case{SIGFPE, "exceptionName: signal crash (signal 8)\n"},
                        Case{SIGBUS, "exceptionName: signal crash (signal 7)\n"},
                        Case{SIGILL, "exceptionName: signal crash (signal 4)\n"},
                        Case{SIGINT, "exceptionName: signal crash (signal 2)\n"}}) {
    // The record is opened for appending, so the previous case's line has to go before the next
    // child starts.
    SCOPED_TRACE(c.signal_number);
    (void)base::Container::remove(record_);
    // Death by the same signal shows that the handler restored the default action. The handlers
    // are installed in the child only.
    EXPECT_EXIT(
        {
          VLCrash::shared().listen(record_);
          raise(c.signal_number);
          std::_Exit(0);  // not reached: the fault ends the process
        },
        ::testing::KilledBySignal(c.signal_number), "exceptionName: signal crash");
    // Compares the whole file, so a fault recorded twice fails too.
    EXPECT_EQ(read(record_), c.line);
  }
}

TEST_F(VLCrashTest, UncaughtExceptionIsRecordedWithItsReasonOnce) {
  EXPECT_EXIT(
      {
        VLCrash::shared().listen(record_);
        // Escaping a thread's function, the exception reaches no handler at all.
        std::thread([] { throw std::runtime_error("profile record missing"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "uncaught exception: profile record missing");
  // The process dies of SIGABRT, yet no "signal 6" line follows: on_terminate() resets that
  // handler before aborting.
  EXPECT_EQ(read(record_), "uncaught exception: profile record missing\n");
}

// Exit code 3 can only come from the line after raise(), which proves the handler returned.
TEST_F(VLCrashTest, BrokenPipeIsRecordedAndTheProcessGoesOn) {
  EXPECT_EXIT(
      {
        VLCrash::shared().listen(record_);
        raise(SIGPIPE);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "signal crash \\(signal 13\\)");
  EXPECT_EQ(read(record_), "exceptionName: signal crash (signal 13)\n");
}

}  // namespace
