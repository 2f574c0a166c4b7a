/*
 * Exercises the rotation paths of the library, debug and crash logs, and the archive step by
 * itself. Each test builds its own installation in a temporary folder, drives a writer, then
 * checks three kinds of result: the live log's bytes, the archives found by file name ending, and
 * for the library log the upload cache list. Tests that check times in archive names install a
 * manual clock before creating the installation, so times read through it move only when the test
 * advances them.
 */
#include "messaging/infra/log_writer.h"

#include <gtest/gtest.h>

#include "messaging/infra/crash_log_writer.h"
#include "messaging/infra/debug_log_writer.h"
#include "messaging/infra/internal/log_file.h"
#include "messaging/infra/internal/log_test_env.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

namespace {

using base::Json;
using ks_log_test::Installation;
using ks_log_test::names_ending;
using ks_log_test::read;

TEST(LogWriter, FileAtTheLimitTakesOneMoreEntryThenRotatesIntoGzip) {
  base::TempDir dir;
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  Installation in(dir.path());
  in.entity.setSdkVer("3.1.0");
  in.entity.setAppKey("key-1");
  in.entity.setUserId("member-9");
  KSLogWriter writer(in.entity);
  // Moves time on between construction and the first write, so the archive name shows which of the
  // two set the start.
  clock.advance_seconds(30);
  const int64_t first_line = clock.now_ms();
  // Exactly at the limit: not larger, so no rotation yet.
  std::string filler(in.entity.fileMaxSize() - 1, 'x');
  // 1048575 filler bytes plus the newline that write adds make exactly 1048576.
  writer.write(filler);
  clock.advance_seconds(2);
  ASSERT_EQ(ks_log_internal::file_size(writer.path()), 1048576u);
  // The size is compared before appending and only a larger file rotates, so this entry still
  // joins the full log and takes it to 1048589 bytes.
  writer.write("{\"second\":1}");
  EXPECT_TRUE(names_ending(in.logDir(), ".gz").empty());
  std::string before = read(writer.path());
  // The archive name ends with the log's modification time, which must be read now because the
  // next write replaces the file.
  int64_t mtime = *ks_log_internal::modified_ms(writer.path());

  clock.advance_seconds(5);
  // Finds 1048589 bytes, above the limit, so the old content is archived first and this entry
  // opens the new log.
  writer.write("{\"third\":1}");
  auto archives = names_ending(in.logDir(), ".gz");
  ASSERT_EQ(archives.size(), 1u);
  // The first archive of an installation starts when its first line was written.
  EXPECT_EQ(archives[0], std::to_string(first_line) + "_" + std::to_string(mtime) + ".gz");
  std::string packed = read(in.logDir() / archives[0]);
  EXPECT_TRUE(KSIsGzipData(packed));
  EXPECT_EQ(KSGunzipData(packed), before);
  EXPECT_EQ(read(writer.path()), "{\"third\":1}\n");
  // The clock has not moved since the rotation, so the new start time equals the present time.
  EXPECT_EQ(in.entity.startLogTime(), clock.now_ms());
  EXPECT_EQ(in.entity.getUploadCacheArray(), Json::array({{{"filename", archives[0]},
                                                           {"sdkVer", "3.1.0"},
                                                           {"appKey", "key-1"},
                                                           {"userId", "member-9"}}}));
}

// The constructor creates the log with no bytes in it, and a size of zero ends the flush before
// anything is archived or listed.
TEST(LogWriter, RotatingAnEmptyLogOnlyPrintsItsCancelLine) {
  base::TempDir dir;
  Installation in(dir.path());
  KSLogWriter writer(in.entity);
  base::ScopedLogCapture capture;
  writer.flush();
  std::vector<std::string> lines;
  for (const auto& e : capture.entries()) lines.push_back(e.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"flush begin.", "flush cancel."}));
  EXPECT_EQ(in.entity.getUploadCacheArray(), Json::array());
  EXPECT_TRUE(names_ending(in.logDir(), ".gz").empty());
}

TEST(LogWriter, ExplicitIdentityIsRecordedAndAppendsContinueAfterARemovedFolder) {
  base::TempDir dir;
  Installation in(dir.path());
  in.entity.setAppKey("new-key");
  KSLogWriter writer(in.entity);
  writer.write("a");
  // The key passed here differs from the "new-key" in the settings, which shows that the arguments
  // are recorded and not the current identity.
  writer.flush("1.0", "old-key", "old-user");
  auto list = *in.entity.getUploadCacheArray();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["appKey"], "old-key");
  EXPECT_EQ(list[0]["sdkVer"], "1.0");
  EXPECT_EQ(list[0]["userId"], "old-user");
  ASSERT_TRUE(base::Container::remove(in.logDir()).ok());
  // The writer still holds its file open, so it has to notice that the path is gone and reopen it;
  // otherwise the entry would not be found there.
  writer.write("b");
  EXPECT_EQ(read(writer.path()), "b\n");
}

// Size rotations end in "debug.gz" and upload rotations in "debugtemp.gz". Neither name ends with
// the other's suffix, so the two kinds can be counted and replaced separately.
TEST(DebugLogWriter, EachKindKeepsOnlyItsNewestArchive) {
  base::TempDir dir;
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  Installation in(dir.path());
  in.entity.setKsDebugLogMaxSize(1);  // 1024 bytes
  KSDebugLogWriter writer(in.entity);
  const std::string entry(600, 'd');
  auto fill_and_rotate = [&](char mark) {
    clock.advance_seconds(1);
    writer.writeDebugLog(std::string(1, mark) + entry);
    // Each line is 1 + 600 + 1 = 602 bytes. The first leaves the file under 1024, so the second is
    // still appended and makes 1204; the rotation waits for the next write.
    writer.writeDebugLog(std::string(1, mark) + entry);  // now larger than 1024
    clock.advance_seconds(1);
  };

  fill_and_rotate('A');
  writer.writeDebugLog("B-first");  // size rotation of the A lines
  ASSERT_EQ(names_ending(in.logDir(), "debug.gz").size(), 1u);

  writer.flushDebugLog(false);  // upload rotation of "B-first"
  auto temp = names_ending(in.logDir(), "debugtemp.gz");
  ASSERT_EQ(temp.size(), 1u);
  EXPECT_EQ(KSGunzipData(read(in.logDir() / temp[0])), "B-first\n");

  fill_and_rotate('C');
  writer.writeDebugLog("D-first");  // second size rotation replaces the first
  auto full = names_ending(in.logDir(), "debug.gz");
  ASSERT_EQ(full.size(), 1u);
  std::string expected = "C" + entry + "\nC" + entry + "\n";
  EXPECT_EQ(KSGunzipData(read(in.logDir() / full[0])), expected);
  // The second size rotation replaced the A archive but must leave the upload archive alone.
  EXPECT_EQ(names_ending(in.logDir(), "debugtemp.gz"), temp);

  // Read before the flush, which sets a new start time for the file that follows.
  int64_t d_start = in.entity.startDebugLogTime();
  clock.advance_seconds(1);
  writer.flushDebugLog(false);  // replaces the earlier upload archive
  auto temp2 = names_ending(in.logDir(), "debugtemp.gz");
  ASSERT_EQ(temp2.size(), 1u);
  EXPECT_NE(temp2, temp);
  EXPECT_EQ(KSGunzipData(read(in.logDir() / temp2[0])), "D-first\n");
  // One archive of each kind remains: the C lines from the size rotation and "D-first" from the
  // upload rotation.
  EXPECT_EQ(writer.getAllGZDebugLog().size(), 2u);
  // An archive is named from the start of the file it holds; the new file starts now.
  EXPECT_EQ(temp2[0].rfind(std::to_string(d_start) + "_", 0), 0u);
  EXPECT_EQ(in.entity.startDebugLogTime(), clock.now_ms());
}

TEST(CrashLogWriter, KeepsTheLastEntryAndArchivesItAtTheNextStart) {
  base::TempDir dir;
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  Installation in(dir.path());
  KSCrashLogWriter writer(in.entity);
  writer.flushCrashLog();  // nothing to archive
  EXPECT_TRUE(names_ending(in.logDir(), "_crash.gz").empty());

  writer.writeCrashLog("{\"first\":1}");
  writer.writeCrashLog("{\"second\":2}");
  // An empty entry is ignored, so it does not wipe the crash text already kept.
  writer.writeCrashLog("");
  EXPECT_EQ(read(in.logDir() / KSCrashLogWriter::kFileName), "{\"second\":2}");
  writer.flushCrashLog();
  // Time stands still throughout this test, so start and end in the archive name are the same
  // number.
  std::string t = std::to_string(clock.now_ms());
  EXPECT_EQ(names_ending(in.logDir(), "_crash.gz"),
            std::vector<std::string>{t + "_" + t + "_crash.gz"});
  EXPECT_EQ(KSGunzipData(read(in.logDir() / (t + "_" + t + "_crash.gz"))), "{\"second\":2}");
  EXPECT_FALSE(base::Container::exists(in.logDir() / KSCrashLogWriter::kFileName));
}

TEST(LogRotation, ArchiveThatCannotBeWrittenLeavesTheLogOpenForMoreEntries) {
  base::TempDir dir;
  const auto log = dir.path() / "log";
  const auto archive = dir.path() / "taken";
  std::filesystem::create_directory(archive);  // a folder where the archive would go
  ks_log_internal::AppendFile file;
  ASSERT_TRUE(file.open(log, /*truncate=*/true));
  ASSERT_TRUE(file.append("one\n"));
  // Failure must leave both the handle and the log usable, since KSLogWriter::flush returns at
  // once in that case and later writes go on appending.
  EXPECT_FALSE(ks_log_internal::archive_log(file, log, archive));
  EXPECT_TRUE(file.is_open());
  EXPECT_TRUE(file.append("two\n"));
  EXPECT_EQ(read(log), "one\ntwo\n");
}

TEST(LogRotation, WrittenArchiveHoldsTheLogGzippedAndTheLogGoes) {
  base::TempDir dir;
  const auto log = dir.path() / "log";
  const auto archive = dir.path() / "1_2.gz";
  ks_log_internal::AppendFile file;
  ASSERT_TRUE(file.open(log, /*truncate=*/true));
  ASSERT_TRUE(file.append("one\n"));
  EXPECT_TRUE(ks_log_internal::archive_log(file, log, archive));
  // Success closes the handle and removes the log, which is why KSLogWriter::flush opens a fresh
  // file afterwards.
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(base::Container::exists(log));
  EXPECT_EQ(KSGunzipData(read(archive)), "one\n");
}

}  // namespace
