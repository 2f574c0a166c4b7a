/*
 * Runs the settings object against real files in a temporary folder and checks values, stored text
 * and file modes. A second Installation on the same folder plays the part of a restart, so
 * whatever it reads must have come from disk. The folder is declared before the installations that
 * use it and so outlives them. Other tests swap in a reporter or a server provider, or place files
 * by hand, and then look at what the object makes of them.
 */
#include "messaging/infra/log_entity.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "messaging/infra/internal/log_test_env.h"

namespace {

using base::Json;
using ks_log_test::Installation;

TEST(LogEntity, FreshInstallationHasZeroSettingsAndTheDefaultDebugLimit) {
  base::TempDir dir;
  Installation in(dir.path());
  KSLogEntity& e = in.entity;
  EXPECT_EQ(e.sdkVer(), "");
  EXPECT_EQ(e.appKey(), "");
  EXPECT_EQ(e.userId(), "");
  EXPECT_EQ(e.token(), "");
  EXPECT_EQ(e.ksDebugLogLevel(), 0);
  EXPECT_EQ(e.monitorLevel(), 0);
  EXPECT_EQ(e.monitorType(), 0);
  EXPECT_EQ(e.startLogTime(), 0);
  EXPECT_EQ(e.ksDebugLogMaxSize(), 8 * 1024 * 1024);
  EXPECT_EQ(in.defaults.integer("DEBUGLOG_MAXSIZE"), 8 * 1024 * 1024);
  // The key exists although no level was ever set, so its presence does not tell that somebody
  // chose one.
  EXPECT_TRUE(in.defaults.contains("DEBUGLOG_LEVEL"));
  EXPECT_EQ(e.getUploadCacheArray(), Json::array());
  EXPECT_EQ(e.logConsoleLevel(), 0);
}

TEST(LogEntity, SettingsSurviveARestartAndTheTokenStaysOutOfTheDefaults) {
  base::TempDir dir;
  // Long and distinctive, so that a search through a whole file cannot hit it by chance.
  const std::string token = "tok-4f1c9a2b7e66d01";
  {
    // The inner scope ends this installation before the next one opens the same folder.
    Installation in(dir.path());
    in.entity.setSdkVer("3.1.0");
    in.entity.setAppKey("key-1");
    in.entity.setUserId("member-9");
    in.entity.setKsDebugLogLevel(5);
    // The setter takes kilobytes, while the getter and the stored value are in bytes: 512 * 1024 =
    // 524288.
    in.entity.setKsDebugLogMaxSize(512);
    in.entity.setMonitorLevel(4);
    in.entity.setMonitorType(16);
    // Both start times are larger than 32 bits can hold, so a narrowing anywhere on the way to
    // disk and back would show.
    in.entity.setStartLogTime(1700000000000);
    in.entity.setStartDebugLogTime(1700000000001);
    in.entity.setToken(token);
    in.entity.setLogConsoleLevel(6);
  }
  Installation again(dir.path());
  KSLogEntity& e = again.entity;
  EXPECT_EQ(e.sdkVer(), "3.1.0");
  EXPECT_EQ(e.appKey(), "key-1");
  EXPECT_EQ(e.userId(), "member-9");
  EXPECT_EQ(e.ksDebugLogLevel(), 5);
  EXPECT_EQ(e.ksDebugLogMaxSize(), 524288);
  EXPECT_EQ(again.defaults.integer("DEBUGLOG_MAXSIZE"), 524288);
  EXPECT_EQ(e.monitorLevel(), 4);
  EXPECT_EQ(e.monitorType(), 16);
  EXPECT_EQ(e.startLogTime(), 1700000000000);
  EXPECT_EQ(e.startDebugLogTime(), 1700000000001);
  EXPECT_EQ(e.token(), token);
  EXPECT_EQ(e.logConsoleLevel(), 0);  // the console level lasts for the process only

  // The two searches belong together: finding the token in the credentials file shows that it is
  // stored as searchable text, which gives its absence from the defaults file a meaning.
  std::string defaults_file = ks_log_test::read(again.defaults.file());
  EXPECT_EQ(defaults_file.find(token), std::string::npos);
  EXPECT_NE(ks_log_test::read(again.credentials.file()).find(token), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(again.credentials.file().c_str(), &st), 0);
  // The mask 0077 picks the group and other bits; one bit left in it fails the test.
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(LogEntity, DebugLimitIsBoundedAndNonPositiveLimitsAreRefused) {
  base::TempDir dir;
  Installation in(dir.path());
  // Pairs of kilobytes passed in and bytes expected back. 1048576 KB is 1 GiB, which is cut to the
  // largest size, while 0 and -4 change nothing.
  const std::pair<int64_t, int64_t> cases[] = {
      {512, 524288},
      {1048576, KSLogEntity::kLargestDebugLogMaxSize},  // what a start-up once passed: 1 GiB
      {0, 524288},                                      // refused, the previous limit stays
      {-4, 524288},
  };
  in.entity.setKsDebugLogMaxSize(512);
  for (const auto& [kilobytes, bytes] : cases) {
    // Going back to 512 first is what makes 524288 the previous limit for the refused values;
    // without it the 0 case would find the maximum left by the case before it.
    if (kilobytes != 1048576) in.entity.setKsDebugLogMaxSize(512);
    in.entity.setKsDebugLogMaxSize(kilobytes);
    EXPECT_EQ(in.entity.ksDebugLogMaxSize(), bytes) << kilobytes;
  }
  // A huge value stored by some older build still reads within the bound.
  ASSERT_TRUE(in.defaults.set_integer("DEBUGLOG_MAXSIZE", int64_t{1} << 30).ok());
  // The line above wrote to the defaults directly and so went past the setter, which means the
  // bound has to be applied on reading too.
  Installation again(dir.path());
  EXPECT_EQ(again.entity.ksDebugLogMaxSize(), KSLogEntity::kLargestDebugLogMaxSize);
}

TEST(LogEntity, DamagedUploadListIsReportedOnceAndReplacedFromAnEmptyStart) {
  base::TempDir dir;
  Installation in(dir.path());
  std::vector<std::string> reported;
  // Joins level, type, tag, keys and the first value into one text, so a single comparison covers
  // the whole entry. An entry without values would throw at values.at(0).
  in.entity.setReporter([&](int level, uint32_t type, const std::string& tag,
                            const std::string& keys, std::vector<Json> values) {
    reported.push_back(std::to_string(level) + "/" + std::to_string(type) + "/" + tag + "/" + keys +
                       "/" + values.at(0).get<std::string>());
  });
  // JSON cut off in the middle of a record, stored as it is.
  in.entity.setUploadCacheList("[{\"filename\":");
  Json seen;
  // The handler gets an empty array in place of the damaged text, and the list it returns becomes
  // the stored one.
  in.entity.handleUploadCacheList([&](Json list) {
    seen = list;
    list.push_back({{"filename", "0_1.gz"}});
    return list;
  });
  EXPECT_EQ(seen, Json::array());
  // One element means one report. Its last part is the damaged text itself, so the content is not
  // lost when the list is replaced.
  EXPECT_EQ(reported,
            std::vector<std::string>{"1/512/G-get_upload_cache-E/cache:%@/[{\"filename\":"});
  Installation again(dir.path());
  EXPECT_EQ(again.entity.getUploadCacheArray(), Json::parse(R"([{"filename":"0_1.gz"}])"));
}

TEST(LogEntity, LogFolderIsRecreatedAfterRemoval) {
  base::TempDir dir;
  Installation in(dir.path());
  auto log_dir = in.entity.logDir();
  EXPECT_EQ(log_dir.filename(), "kesh_log");
  ASSERT_TRUE(base::Container::remove(log_dir).ok());
  // The folder was just removed, so it is this second call of logDir() that must create it again.
  EXPECT_TRUE(base::Container::is_directory(in.entity.logDir()));
}

// Permission bits of a path, or 0 when it cannot be read, so a missing file fails a comparison
// with 0600 or 0700.
unsigned ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(LogEntity, LogFolderAndItsFilesAreTheOwnersOnly) {
  // With this mask an ordinary folder would get 0755 and an ordinary file 0644, so the narrower
  // modes below cannot come from the environment. The mask belongs to the whole process and is put
  // back at the end.
  const mode_t previous = ::umask(022);
  base::TempDir dir;
  {
    Installation in(dir.path());
    auto log_dir = in.entity.logDir();
    EXPECT_EQ(ModeOf(log_dir), 0700u);
    KSLogWriter writer(in.entity);
    writer.write("{}");
    writer.flush();
    writer.write("{}");
    EXPECT_EQ(ModeOf(writer.path()), 0600u);
    // Checks the archives the folder holds at this point, and makes no demand on their number.
    for (const auto& name : ks_log_test::names_ending(log_dir, ".gz")) {
      EXPECT_EQ(ModeOf(log_dir / name), 0600u) << name;
    }
    // Made again after removal, and a folder an earlier build left open is narrowed.
    ASSERT_TRUE(base::Container::remove(log_dir).ok());
    EXPECT_EQ(ModeOf(in.entity.logDir()), 0700u);
    // Opens the folder up again, so that the next installation has something to narrow.
    ASSERT_EQ(::chmod(log_dir.c_str(), 0755), 0);
  }
  Installation again(dir.path());
  EXPECT_EQ(ModeOf(again.entity.logDir()), 0700u);
  ::umask(previous);
}

TEST(LogEntity, UploadAddressesFallBackToTheFeedbackServerOneByOne) {
  base::TempDir dir;
  Installation in(dir.path());
  EXPECT_EQ(in.entity.uploadUrl(), "https://127.0.0.1:9/log/feedback");
  in.entity.setLogServers([] {
    // The first address is for archives, the second for real-time logs. Only the empty second one
    // falls back.
    return std::pair<std::string, std::string>{"https://off/log", ""};
  });
  EXPECT_EQ(in.entity.uploadUrl(), "https://off/log");
  EXPECT_EQ(in.entity.onlineUploadServer(), "https://127.0.0.1:9/log/feedback");
}

TEST(LogEntity, ARunsOwnLogServerTakesTheFeedbackAddressOver) {
  struct Case {
    std::string configured, log_base, expected;
  };
  // The base replaces scheme, host and port, and the configured path is kept. A closing slash on
  // the base does not double the one in the path; with no configured path the base comes back
  // unchanged, slash included. An empty base leaves the configured address alone.
  const Case cases[] = {
      {"https://127.0.0.1:18184/log/feedback", "", "https://127.0.0.1:18184/log/feedback"},
      {"https://127.0.0.1:18184/log/feedback", "http://127.0.0.1:40123/",
       "http://127.0.0.1:40123/log/feedback"},
      {"https://127.0.0.1:18184/log/feedback", "http://127.0.0.1:40123",
       "http://127.0.0.1:40123/log/feedback"},
      {"https://127.0.0.1:18184", "http://127.0.0.1:40123/", "http://127.0.0.1:40123/"},
      {"", "http://127.0.0.1:40123/", "http://127.0.0.1:40123/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KSLogEntity::feedbackServer(c.configured, c.log_base), c.expected)
        << c.configured << " with " << c.log_base;
  }
}

TEST(LogEntity, CrashAndDebugArchiveListsPickTheirNames) {
  base::TempDir dir;
  Installation in(dir.path());
  // One name of each form and one that is no archive. The plain "1_2.gz" must turn up in neither
  // list.
  for (const char* name : {"1_2.gz", "3_3_crash.gz", "4_5debug.gz", "6_7debugtemp.gz", "x.log"}) {
    ASSERT_TRUE(base::Container::write_file_atomically(in.logDir() / name, "z").ok());
  }
  EXPECT_EQ(in.entity.handleAllCrashCacheList(), std::vector<std::string>{"3_3_crash.gz"});
  EXPECT_EQ(in.entity.getAllDebugLogCacheList(),
            (std::vector<std::string>{"4_5debug.gz", "6_7debugtemp.gz"}));
}

}  // namespace
