/*
 * Checks the logger from the outside: entries go in through write, onProtocolLog or the static
 * calls, and the tests read back the files, the listener's lines and the uploader's calls. Most
 * tests build a Logger, which bundles a temporary folder, a manual clock, the entity, the three
 * writers and a KSFwLogImp. Writing and uploading run on queues, so a test calls waitForWriter or
 * waitForUploader before it looks at results; entries() and debugEntries() do the writer wait
 * themselves. Stored defaults admit nothing to the files, which is why tests first open a monitor
 * or debug level.
 */
#include "messaging/infra/fw_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "messaging/infra/internal/log_test_env.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace {

// What the log listener was told. The listener is called on the writer's thread as well as on the
// caller's, so the lines are kept under a lock; declared before the logger, it outlives its writer.
class Heard {
 public:
  // The lambda captures this object's address, so every copy of the block appends to the same
  // list, and the object must live as long as an entity may still call it.
  std::function<void(const std::string&)> block() {
    return [this](const std::string& s) {
      std::lock_guard<std::mutex> hold(mu_);
      lines_.push_back(s);
    };
  }
  // Returns a copy made under the lock, so the caller can walk it while the writer thread appends.
  // It does not wait for queued entries; drain the writer first when an exact list matters.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(mu_);
    return lines_;
  }

 private:
  // Mutable so that the const reader lines() can lock it too.
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

using base::Json;
using ks_log_test::Installation;
using OrderedJson = nlohmann::ordered_json;

// In field order: engine listener, upload timer, crash hook. All three reach outside the logger
// object, into the engine, the thread's loop and the process's exception handling, so tests switch
// them on one at a time.
constexpr KSFwLogImp::Hooks kNoHooks{false, false, false};

// A logger with its own installation under a temporary folder, on a manual clock.
struct Logger {
  // Members are built in declaration order, whatever this list says: the clock before its scope,
  // the entity before the writers that refer to it, and the logger last.
  explicit Logger(KSFwLogImp::Hooks hooks = kNoHooks)
      : scoped(clock),
        in(dir.path()),
        writer(in.entity),
        debug(in.entity),
        crash(in.entity),
        log(std::make_unique<KSFwLogImp>(in.entity, writer, debug, crash, hooks)) {}

  // Draining the queue first makes entries written just before visible. Reads the current library
  // log, not its rotated archives, and a line that is not valid JSON throws and so fails the test.
  std::vector<OrderedJson> entries() {
    log->waitForWriter();
    std::vector<OrderedJson> out;
    for (const auto& line : ks_log_test::lines_of(ks_log_test::read(writer.path()))) {
      out.push_back(OrderedJson::parse(line));
    }
    return out;
  }
  // The same for the debug log, which has its own file and its own level threshold.
  std::vector<OrderedJson> debugEntries() {
    log->waitForWriter();
    std::vector<OrderedJson> out;
    for (const auto& line : ks_log_test::lines_of(ks_log_test::read(debug.debugLogFilePath()))) {
      out.push_back(OrderedJson::parse(line));
    }
    return out;
  }

  // Keep this order when adding members: destruction runs backwards, so the logger finishes its
  // queued work while the writers, the entity, the clock and the folder still exist.
  base::TempDir dir;
  base::ManualClock clock;
  base::ScopedClock scoped;
  Installation in;
  KSLogWriter writer;
  KSDebugLogWriter debug;
  KSCrashLogWriter crash;
  // Held by pointer so that a test can destroy the logger early and look at what happens
  // afterwards.
  std::unique_ptr<KSFwLogImp> log;
};

// Works on the ordered JSON type, which keeps keys as they stood in the file; a type that sorts
// its keys would hide a wrong order.
std::vector<std::string> keys_of(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

TEST(FwLog, EntryKeepsItsKeyOrderAndLevelLetters) {
  Logger l;
  // Monitor value 2 opens level 6 and the whole type mask, so each of the seven levels reaches the
  // file.
  l.log->setLogMonitor(2);
  const char* letters[] = {"N", "F", "E", "W", "I", "D", "V"};
  for (int level = 0; level <= 6; ++level) {
    l.log->write(level, KSLogTypeCON, "A-connect-T", "zeta:%@,alpha:%@,mid:%@",
                 {Json("x"), Json(level), Json({{"b", 1}, {"a", 2}})});
  }
  auto entries = l.entries();
  ASSERT_EQ(entries.size(), 7u);
  for (int level = 0; level <= 6; ++level) {
    const OrderedJson& e = entries[level];
    EXPECT_EQ(keys_of(e), (std::vector<std::string>{"time", "level", "type", "tag", "meta"}));
    EXPECT_EQ(e["time"], l.clock.now_ms());
    EXPECT_EQ(e["level"], letters[level]);
    EXPECT_EQ(e["type"], "CON");
    EXPECT_EQ(e["tag"], "A-connect-T");
    // The keys were given as zeta, alpha, mid, so a sorted object would fail here; ptid is put in
    // front of the caller's keys.
    EXPECT_EQ(keys_of(e["meta"]), (std::vector<std::string>{"ptid", "zeta", "alpha", "mid"}));
    EXPECT_EQ(e["meta"]["alpha"], level);
    EXPECT_EQ(e["meta"]["mid"]["a"], 2);
  }
  // The writing thread is not the main thread: "pid-tid" without the star.
  std::string ptid = entries[0]["meta"]["ptid"];
  // rfind with start position 0 can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(ptid.rfind(std::to_string(::getpid()) + "-", 0), 0u);
  // One compact line per entry.
  std::string first = ks_log_test::lines_of(ks_log_test::read(l.writer.path()))[0];
  // Works as a test for compact output because no value written above contains a space.
  EXPECT_EQ(first.find(' '), std::string::npos);
  EXPECT_EQ(first.rfind("{\"time\":", 0), 0u);
}

TEST(FwLog, KeyFormatsTypesAndMissingValues) {
  Logger l;
  l.log->setLogMonitor(2);
  // Spaces around a key name are trimmed, and the third key has no value: reason is still written,
  // as an empty string, so the set of keys stays stable.
  l.log->write(KSLogLevelI, KSLogTypeAPP, "A-x-R", " action : %@ , code:%@,reason:%@",
               {Json("open"), Json(3)});
  // 96 is 32 + 64, two type bits at once. Such a type has no single name, so the entry is admitted
  // but carries no type key.
  l.log->write(KSLogLevelI, 96, "", std::nullopt, {});
  // An explicit null is written like a missing value, as an empty string.
  l.log->write(KSLogLevelI, KSLogTypeAPP, "A-y-R", "v:%@", {Json(nullptr)});
  auto e = l.entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(keys_of(e[0]["meta"]), (std::vector<std::string>{"ptid", "action", "code", "reason"}));
  EXPECT_EQ(e[0]["meta"]["reason"], "");
  EXPECT_EQ(e[0]["meta"]["code"], 3);
  EXPECT_FALSE(e[1].contains("type"));
  EXPECT_EQ(e[1]["tag"], "");
  EXPECT_EQ(keys_of(e[1]["meta"]), std::vector<std::string>{"ptid"});
  EXPECT_EQ(e[2]["meta"]["v"], "");
}

TEST(FwLog, StoredDefaultsAdmitNothingAnywhere) {
  Heard heard;
  Logger l;
  // Installed before start, so the exact comparison below also covers whatever start-up itself
  // logs.
  l.in.entity.setLogListenerBlock(heard.block());
  l.log->start("key", "1.0");
  // KSLogLevelN + 1 is level F, the lowest level above the default console threshold of 0, so it
  // is already refused.
  l.log->write(KSLogLevelN + 1, KSLogTypeCON, "L-reconnect-S", "n:%@", {Json(1)});
  l.log->write(KSLogLevelE, KSLogTypeDEB, "KSFile.cc", "x %@", {Json(1)});
  l.log->write(KSLogLevelN, KSLogTypeCON, "L-y-S", "y", {});
  EXPECT_TRUE(l.entries().empty());
  EXPECT_TRUE(l.debugEntries().empty());
  // Level N passes the console threshold 0; nothing above it does.
  EXPECT_EQ(heard.lines(), std::vector<std::string>{"[KS:L-y-S]y"});
}

TEST(FwLog, MonitorValuesChooseLevelAndTypes) {
  struct Case {
    int64_t monitor;
    int64_t level, type;
    bool d_con, v_con, d_deb;
  };
  // The last two rows split as level = top four bits, mask = low 28: (4 << 28) | 16 gives level 4
  // and CON, so a D entry (5) fails on level. (5 << 28) | 1024 lets D through but masks CON out,
  // leaving DEB. Values 1 and 2 are shorthands: 1 means level 5 with every bit except 1024 (DEB),
  // 2 means level 6 with every bit.
  const Case cases[] = {
      {1, 5, 0x0FFFFBFF, true, false, false},
      {2, 6, 0x0FFFFFFF, true, true, true},
      {(int64_t{4} << 28) | 16, 4, 16, false, false, false},
      {(int64_t{5} << 28) | 1024, 5, 1024, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monitor);
    Logger l;
    l.log->setLogMonitor(c.monitor);
    EXPECT_EQ(l.in.entity.monitorLevel(), c.level);
    EXPECT_EQ(l.in.entity.monitorType(), c.type);
    l.log->write(KSLogLevelD, KSLogTypeCON, "d-con", std::nullopt, {});
    l.log->write(KSLogLevelV, KSLogTypeCON, "v-con", std::nullopt, {});
    l.log->write(KSLogLevelD, KSLogTypeDEB, "d-deb", std::nullopt, {});
    std::map<std::string, bool> got;
    // Tags that were refused are absent from the map, and the lookups below then yield false.
    for (const auto& e : l.entries()) got[e["tag"]] = true;
    EXPECT_EQ(got["d-con"], c.d_con);
    EXPECT_EQ(got["v-con"], c.v_con);
    EXPECT_EQ(got["d-deb"], c.d_deb);
  }
}

TEST(FwLog, DebugEntriesAreTaggedWithTheirSourceUnitAndCarryFreeText) {
  Logger l;
  l.in.entity.setKsDebugLogLevel(5);
  // The unit is the tag without its last extension and without a leading KS or Kesh. "a.b.c" loses
  // just ".c", and "plain" has nothing to lose.
  const std::pair<const char*, const char*> tags[] = {
      {"KSRealTimeLogWriter.mm", "RealTimeLogWriter"},
      {"KeshNaviRequest.cc", "NaviRequest"},
      {"plain", "plain"},
      {"a.b.c", "a.b"},
  };
  for (const auto& [tag, unit] : tags) {
    // For DEB the key string is a printf-like text, not a key list. Two values meet three
    // placeholders: %ld takes 404, %@ takes none, %d finds nothing left and becomes empty, and %%
    // becomes a single percent sign.
    l.log->write(KSLogLevelE, KSLogTypeDEB, tag, "navi response code:%ld, body %@ %d%%",
                 {Json(404), Json("none")});
  }
  // Level V is 6, above the debug level of 5 set here, so four entries remain rather than five.
  l.log->write(KSLogLevelV, KSLogTypeDEB, "KSHidden.cc", "too verbose", {});
  auto e = l.debugEntries();
  ASSERT_EQ(e.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(e[i]["tag"], tags[i].second);
    EXPECT_EQ(e[i]["type"], "DEB");
    EXPECT_EQ(keys_of(e[i]["meta"]), (std::vector<std::string>{"ptid", "content"}));
    EXPECT_EQ(e[i]["meta"]["content"], "navi response code:404, body none %");
  }
  EXPECT_TRUE(l.entries().empty());  // the library log's monitor is still 0
}

TEST(FwLog, EngineLinesBecomeStructuredEntries) {
  Logger l;
  l.log->setLogMonitor(2);
  struct Case {
    std::string line;
    bool high;
    const char* tag;
    const char* level;
    const char* type;
    Json meta;  // without ptid
  };
  // The middle part of the tag tells which fields follow: code means action and code, reason means
  // action and reason, more means all three. Surplus fields are dropped, as "extra" is. A line
  // with too few fields, or no known tag, becomes P-parse_error-S at level F with the whole line
  // as content, whatever the high flag says. Values stay strings, so the code is "14", not 14.
  const Case cases[] = {
      {"P-code-C;;;open_db;;;14",
       true,
       "P-code-C",
       "I",
       "PTC",
       {{"action", "open_db"}, {"code", "14"}}},
      {"P-reason-C;;;send_publish;;;channel destroyed",
       false,
       "P-reason-C",
       "D",
       "PTC",
       {{"action", "send_publish"}, {"reason", "channel destroyed"}}},
      {"P-more-C;;;prepare_db;;;1;;;no such table;;;extra",
       true,
       "P-more-C",
       "I",
       "PTC",
       {{"action", "prepare_db"}, {"code", "1"}, {"reason", "no such table"}}},
      {"P-more-C;;;prepare_db;;;1",
       true,
       "P-parse_error-S",
       "F",
       "LOG",
       {{"content", "P-more-C;;;prepare_db;;;1"}}},
      {"P-code-C;;;lonely",
       true,
       "P-parse_error-S",
       "F",
       "LOG",
       {{"content", "P-code-C;;;lonely"}}},
      {"free words", false, "P-parse_error-S", "F", "LOG", {{"content", "free words"}}},
  };
  for (const auto& c : cases) l.log->onProtocolLog(c.line, c.high);
  auto e = l.entries();
  ASSERT_EQ(e.size(), std::size(cases));
  for (size_t i = 0; i < e.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    EXPECT_EQ(e[i]["tag"], cases[i].tag);
    EXPECT_EQ(e[i]["level"], cases[i].level);
    EXPECT_EQ(e[i]["type"], cases[i].type);
    OrderedJson meta = e[i]["meta"];
    // ptid differs from run to run, so it is removed before comparing; the dump and parse then
    // turn the ordered object into the type of the expected map.
    meta.erase("ptid");
    EXPECT_EQ(Json::parse(meta.dump()), cases[i].meta);
  }
}

TEST(FwLog, EngineLevelFollowsTheStoredMonitorLevelAndLinesArriveFromTheEngine) {
  // Stored monitor level on the left, engine level on the right: 1 and 5 give 1, 6 gives 2, and
  // both 0 and the out-of-range 7 give 0.
  const std::pair<int64_t, int> levels[] = {{0, 0}, {1, 1}, {5, 1}, {6, 2}, {7, 0}};
  for (const auto& [monitor_level, engine_level] : levels) {
    Logger l;
    l.in.entity.setMonitorLevel(monitor_level);
    l.log->setProtocolLogListener();
    EXPECT_EQ(l.log->engineLogLevel(), engine_level) << monitor_level;
  }
  Logger l;
  l.log->setLogMonitor(2);
  // The engine hook is off in this logger and start is not called, so the listener has to be
  // installed by hand, after the monitor level it reads has been stored.
  l.log->setProtocolLogListener();
  // ProtocolLog lines arrive as high level and become I; ProtocolLogDetail lines arrive as low
  // level and become D.
  KeshCloud::ProtocolLog("P-code-C;;;open_db;;;%d", 14);
  KeshCloud::ProtocolLogDetail("P-reason-C;;;ping;;;%s", "late");
  auto e = l.entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0]["meta"]["code"], "14");
  EXPECT_EQ(e[0]["level"], "I");
  EXPECT_EQ(e[1]["meta"]["reason"], "late");
  EXPECT_EQ(e[1]["level"], "D");
  l.log.reset();  // unhooks itself from the engine
  // Would call into a destroyed logger if the engine still held its listener.
  KeshCloud::ProtocolLog("P-code-C;;;after;;;%d", 1);
}

TEST(FwLog, ConnectResultCarriesDurationAndSequencesOfItsStart) {
  Logger l;
  l.log->setLogMonitor(2);
  // The start entry is remembered: its time and its sequences value are used when the matching
  // result entry comes.
  l.log->write(KSLogLevelI, KSLogTypeCON, "P-connect-T",
               "strategy:%@,cached:%@,use:%@,sequences:%@",
               {Json("serial"), Json(true), Json("h:1"), Json(3)});
  l.clock.advance(std::chrono::milliseconds(350));
  // The caller's duration of 99999 is replaced, in its place among the keys, by the 350 ms the
  // clock moved since the start entry. The sequences value 3 is added at the end, though the
  // caller did not pass it.
  l.log->write(KSLogLevelI, KSLogTypeCON, "P-connect-R",
               "status_code:%@,user_id:%@,native_code:%@,duration:%@,network:%@",
               {Json(0), Json("u1"), Json(0), Json(99999), Json("wifi")});
  auto e = l.entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1]["meta"]["duration"], 350);
  EXPECT_EQ(e[1]["meta"]["sequences"], 3);
  EXPECT_EQ(keys_of(e[1]["meta"]),
            (std::vector<std::string>{"ptid", "status_code", "user_id", "native_code", "duration",
                                      "network", "sequences"}));
}

TEST(FwLog, StartUpRotatesThePreviousLogUnderThePreviousIdentity) {
  // Both launches use this one folder, so the second finds the settings and logs the first left
  // behind.
  base::TempDir shared;
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  {
    // The inner scope plays the first launch; its logger and writers are gone before the second
    // set opens the same files.
    Installation in(shared.path());
    KSLogWriter w(in.entity);
    KSDebugLogWriter d(in.entity);
    KSCrashLogWriter c(in.entity);
    KSFwLogImp log(in.entity, w, d, c, kNoHooks);
    log.setLogMonitor(2);
    log.start("old-key", "1.0");
    in.entity.setUserId("member-1");
    log.write(KSLogLevelI, KSLogTypeAPP, "A-before-R", std::nullopt, {});
    // Written straight to the crash log, as left by a crashed process; the next start has to
    // archive it, which the _crash.gz count at the end confirms.
    c.writeCrashLog("{\"crash\":1}");
    log.waitForWriter();
  }
  clock.advance_seconds(60);
  Installation in(shared.path());  // the next launch
  KSLogWriter w(in.entity);
  KSDebugLogWriter d(in.entity);
  KSCrashLogWriter c(in.entity);
  KSFwLogImp log(in.entity, w, d, c, kNoHooks);
  // Rotation has to come before the new key and version are stored. In the other order the old
  // entries would be archived under new-key and 2.0.
  log.start("new-key", "2.0");
  log.waitForWriter();
  EXPECT_EQ(in.entity.appKey(), "new-key");
  EXPECT_EQ(in.entity.sdkVer(), "2.0");
  auto list = *in.entity.getUploadCacheArray();
  ASSERT_EQ(list.size(), 1u);  // the first start found an empty log and archived nothing
  EXPECT_EQ(list[0]["appKey"], "old-key");
  EXPECT_EQ(list[0]["sdkVer"], "1.0");
  EXPECT_EQ(list[0]["userId"], "member-1");
  std::string archived =
      *KSGunzipData(ks_log_test::read(in.logDir() / list[0]["filename"].get<std::string>()));
  EXPECT_NE(archived.find("A-before-R"), std::string::npos);
  auto lines = ks_log_test::lines_of(ks_log_test::read(w.path()));
  // The earlier entry moved into the archive, so the fresh log holds nothing but the opening
  // entry.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(OrderedJson::parse(lines[0])["tag"], "Log-Opened");
  EXPECT_EQ(ks_log_test::names_ending(in.logDir(), "_crash.gz").size(), 1u);
}

// Stands in for the uploader and records each call. The tests read the vectors without the lock,
// so they must call waitForUploader first. The completion runs while the lock is held and must not
// call uploadLog again, since the mutex is not recursive.
class RecordingUploader : public KSLogUploading {
 public:
  void uploadLog(int kind, const Json& info, std::function<void(int)> completion) override {
    std::lock_guard lock(mu);
    kinds.push_back(kind);
    infos.push_back(info);
    if (completion) completion(0);
  }
  std::mutex mu;
  std::vector<int> kinds;
  std::vector<Json> infos;
};

TEST(FwLog, UploadTimerRotatesAndRunsTheCachePassEveryTwoHours) {
  Logger l(KSFwLogImp::Hooks{false, true, false});
  base::RunLoop loop;
  // Must come before start: the repeating timer is placed on the loop of the thread that starts
  // the logger.
  loop.bind_to_current_thread();
  auto uploader = std::make_shared<RecordingUploader>();
  l.log->setUploader(uploader);
  l.log->setLogMonitor(2);
  l.log->start("k", "1");
  l.log->waitForWriter();
  l.log->waitForUploader();
  // Forgets whatever start-up handed over, so that the checks below see the timer's calls alone.
  uploader->kinds.clear();
  l.log->write(KSLogLevelI, KSLogTypeAPP, "A-x-T", std::nullopt, {});
  l.log->waitForWriter();
  // One second short of two hours (7200 s): the timer must not have fired yet. The single second
  // further down then brings it to the limit.
  loop.advance(l.clock, base::seconds(7199));
  l.log->waitForUploader();
  EXPECT_TRUE(uploader->kinds.empty());
  loop.advance(l.clock, base::seconds(1));
  l.log->waitForUploader();
  EXPECT_EQ(uploader->kinds, std::vector<int>{0});
  // One archive holding "Log-Opened" and the entry after it.
  ASSERT_EQ(l.in.entity.getUploadCacheArray()->size(), 1u);
  std::string name = (*l.in.entity.getUploadCacheArray())[0]["filename"];
  std::string archived = *KSGunzipData(ks_log_test::read(l.in.logDir() / name));
  EXPECT_EQ(ks_log_test::lines_of(archived).size(), 2u);

  l.log->uploadDebugLog();
  l.log->realTimelog({{"KS-JsonData", "[]"}});
  l.log->waitForUploader();
  // The timer's library-log pass is kind 0, the debug archives are 3 and the real-time map is 1,
  // in the order of the calls.
  EXPECT_EQ(uploader->kinds, (std::vector<int>{0, 3, 1}));
  EXPECT_EQ(uploader->infos.back()["KS-JsonData"], "[]");
}

TEST(FwLog, UploadWithoutAnUploaderReportsFailure) {
  Logger l;
  // Starts at a value that is neither 0 nor -1, so the check also proves that the completion ran.
  int code = 1;
  l.log->uploadLog([&](int c) { code = c; });
  l.log->waitForUploader();
  EXPECT_EQ(code, -1);
}

// Every file under `root` but the credential store, gzip archives inflated.
std::string everything_written(const std::filesystem::path& root,
                               const std::filesystem::path& credentials) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path() == credentials) continue;
    std::string bytes = ks_log_test::read(entry.path());
    // A damaged archive yields a marker text instead of stopping the search.
    if (KSIsGzipData(bytes)) bytes = KSGunzipData(bytes).value_or("<damaged gzip>");
    // The path goes in as well, so a secret that ended up in a file name would be found too.
    all += entry.path().string() + "\n" + bytes + "\n";
  }
  return all;
}

TEST(FwLog, TokensAndMessageTextsReachNoFileLineOrListener) {
  // The + and / matter: in a URL they become %2B and %2F, so the encoded token is a different
  // string that has to be recognised separately.
  const std::string token = "T0KEN+6c1f/0e9d2b4a";
  const std::string text = "meet me at the lighthouse at nine";
  Heard heard;
  Logger l;
  base::ScopedLogCapture console;
  l.log->setToken(token);
  l.log->setLogMonitor(2);
  l.in.entity.setKsDebugLogLevel(6);
  l.in.entity.setLogConsoleLevel(6);
  l.in.entity.setLogListenerBlock(heard.block());
  l.log->start("key", "1.0");

  l.log->write(KSLogLevelI, KSLogTypeCON, "P-connect-T", "strategy:%@,token:%@,sequences:%@",
               {Json("serial"), Json(token), Json(1)});
  l.log->write(KSLogLevelI, KSLogTypeAPP, "A-connect-T", "url:%@",
               {Json("wss://h/connect?token=" + token)});
  // Values are replaced because of their key, whatever their type: a map under content, a string
  // under text. Password is capitalised to show that case does not count.
  l.log->write(KSLogLevelI, KSLogTypeMSG, "A-send_msg-T",
               "target:%@,content:%@,text:%@,Password:%@",
               {Json("u2"), Json({{"content", text}}), Json(text), Json("hunter22")});
  l.log->write(KSLogLevelD, KSLogTypeDEB, "KSClient.cc", "connecting with %@", {Json(token)});
  // The key families, nested maps, and the token as a URL carries it.
  l.log->write(KSLogLevelI, KSLogTypeMSG, "A-send_msg-R",
               "message:%@,msg:%@,body:%@,pushText:%@,pass:%@,credential:%@,msgId:%@",
               {Json(text), Json(text), Json(text), Json(text), Json("hunter22"), Json("hunter22"),
                Json("m-77")});
  // The sensitive keys sit inside nested maps here, so looking at the top-level names alone would
  // miss them.
  l.log->write(KSLogLevelI, KSLogTypeAPP, "L-request-T", "request:%@",
               {Json({{"headers", {{"Authorization", "Bearer " + token}, {"Accept", "*/*"}}},
                      {"push", {{"pushContent", text}}}})});
  l.log->write(KSLogLevelI, KSLogTypeAPP, "L-upload-T", "url:%@",
               {Json("https://h/u?t=T0KEN%2B6c1f%2F0e9d2b4a")});
  // Pairs inside free text, with values the logger was never told about.
  l.log->write(KSLogLevelD, KSLogTypeDEB, "KSClient.cc", "%@",
               {Json("retry password=hunter22 after Authorization: Bearer unregistered-9f3e1c, "
                     "message: " + text + ", code:5")});
  // The token in this URL was not given to setToken, so it can be found only through its parameter
  // name. Removal must stop at the &, since page=2 is expected to survive. The second value hides
  // a message text in JSON quoted inside a sentence.
  l.log->write(KSLogLevelI, KSLogTypeAPP, "L-request-T", "url:%@,reason:%@",
               {Json("https://h/x?access_token=unregistered-9f3e1c&page=2"),
                Json("server said {\"msg\":\"" + text + "\",\"code\":3}")});
  l.log->onProtocolLog("P-reason-C;;;connect;;;bad token " + token, true);
  // Not a valid engine line, so it takes the parse-error path, where the raw line becomes the
  // content and still has to be scrubbed.
  l.log->onProtocolLog("garbage " + token, true);
  l.log->write(KSLogLevelI, KSLogTypeCRS, "P-crash-F", "env:%@,reason:%@,stack:%@",
               {Json("{}"), Json(KSCrashLogWriter::crashReason("E", token)), Json("")});
  l.log->waitForWriter();
  // Rotates the logs written so far and then writes to the debug and crash logs again, so the
  // search covers archives as well as plain files.
  l.writer.flush();
  l.debug.flushDebugLog(true);
  l.debug.writeDebugLog("{}");
  l.crash.flushCrashLog();
  // writeCrashLog gets a finished string, so formatLog itself has to take the token out.
  l.crash.writeCrashLog(
      l.log->formatLog(KSLogLevelI, KSLogTypeCRS, "P-crash-F", "reason:%@", {Json(token)}));
  l.log->waitForWriter();

  std::string files = everything_written(l.dir.path(), l.in.credentials.file());
  // The one place the token is kept.
  EXPECT_NE(ks_log_test::read(l.in.credentials.file()).find(token), std::string::npos);
  // The entries did land, with the secrets taken out.
  EXPECT_NE(files.find("A-send_msg-T"), std::string::npos);
  EXPECT_NE(files.find("bad token [redacted]"), std::string::npos);
  EXPECT_NE(files.find("\"target\":\"u2\""), std::string::npos);
  // These guard against removing too much: msgId resembles the msg key, and Accept, page=2 and
  // code:5 stand right beside values that were cut.
  EXPECT_NE(files.find("\"msgId\":\"m-77\""), std::string::npos);
  EXPECT_NE(files.find("\"Accept\":\"*/*\""), std::string::npos);
  EXPECT_NE(files.find("P-crash-F"), std::string::npos);
  EXPECT_NE(files.find("page=2"), std::string::npos);
  EXPECT_NE(files.find("code:5"), std::string::npos);
  const std::vector<std::string> told = heard.lines();
  // An empty list would let the absence checks below pass without proving anything.
  ASSERT_FALSE(told.empty());
  std::string lines;
  for (const auto& h : told) lines += h + "\n";
  for (const auto& e : console.entries()) lines += e.message + "\n";
  for (const std::string& secret :
       {token, text, std::string("hunter22"), std::string("T0KEN%2B6c1f%2F0e9d2b4a"),
        std::string("unregistered-9f3e1c")}) {
    EXPECT_EQ(files.find(secret), std::string::npos) << secret;
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
  }
}

TEST(FwLogDeathTest, UncaughtExceptionIsRecordedAndTheProcessStillEnds) {
  // The "threadsafe" style runs the test again from its start in the child, which would then
  // create a different temporary folder from the one the parent reads.
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folder
  base::TempDir dir;
  // Spelled out because the parent builds no Installation of its own; it has to match where the
  // child's Installation places the crash log.
  auto crash_file = dir.path() / "Caches" / "kesh_log" / KSCrashLogWriter::kFileName;
  // The block runs in a forked child, so its objects do not exist in the parent; what remains is
  // the file. The empty pattern accepts any error output, so this checks just that the process
  // ended.
  EXPECT_DEATH(
      {
        Installation in(dir.path());
        KSLogWriter w(in.entity);
        KSDebugLogWriter d(in.entity);
        KSCrashLogWriter c(in.entity);
        KSFwLogImp log(in.entity, w, d, c, KSFwLogImp::Hooks{false, false, true});
        log.setLogMonitor(2);
        log.start("k", "1");
        log.waitForWriter();
        // Thrown on a thread of its own, where nothing catches it.
        std::thread([] { throw std::runtime_error("disk on fire"); }).join();
      },
      "");
  std::string entry = ks_log_test::read(crash_file);
  ASSERT_FALSE(entry.empty());
  auto parsed = OrderedJson::parse(entry);
  EXPECT_EQ(parsed["tag"], "P-crash-F");
  EXPECT_EQ(parsed["type"], "CRS");
  EXPECT_EQ(parsed["level"], "I");
  EXPECT_EQ(parsed["meta"]["reason"],
            "Terminating app due to uncaught exception 'std::runtime_error', reason: 'disk on "
            "fire'\n");
  EXPECT_FALSE(parsed["meta"]["stack"].get<std::string>().empty());
  // env is JSON text stored as a string inside the entry, hence the second parse.
  EXPECT_TRUE(Json::parse(parsed["meta"]["env"].get<std::string>()).contains("pid"));
}

TEST(FwLog, HostAddressComesFromTheCacheOrTheResolver) {
  // The cached list starts with an IPv6 address to show that it is passed over for the first IPv4
  // one. For other hosts the empty list sends the call on to the system resolver.
  KSFwLog::setCachedAddressLookup([](const std::string& host) {
    if (host == "navi.cached") return std::vector<std::string>{"::1", "127.0.0.9"};
    return std::vector<std::string>{};
  });
  EXPECT_EQ(KSFwLog::getIpWithHost("https://navi.cached/navi.xml"), "127.0.0.9");
  EXPECT_EQ(KSFwLog::getIpWithHost("http://127.0.0.1:8080/x"), "127.0.0.1");
  // The brackets and port are stripped, and the resolver's answer may be IPv6, unlike a cached
  // one.
  EXPECT_EQ(KSFwLog::getIpWithHost("https://[::1]:443/navi.xml"), "::1");
  EXPECT_EQ(KSFwLog::getIpWithHost("https://user@localhost/"), "127.0.0.1");
  // The .invalid domain is reserved and does not resolve, so this exercises the resolver's
  // failure.
  EXPECT_FALSE(KSFwLog::getIpWithHost("https://no-such-host.invalid/").has_value());
  EXPECT_FALSE(KSFwLog::getIpWithHost("").has_value());
  // The lookup is shared by the whole process; left in place, it would answer for later tests too.
  KSFwLog::setCachedAddressLookup(nullptr);
}

TEST(FwLog, FacadeDropsEntriesUntilALoggerIsInstalled) {
  Logger l;
  l.log->setLogMonitor(2);
  // Depends on earlier tests leaving no process-wide logger behind.
  ASSERT_EQ(KSFwLog::getInstance(), nullptr);
  // Dropped, not held back: it does not appear once a logger is installed, so one entry is found
  // at the end.
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-dropped-R");
  KSFwLog::setInstance(l.log.get());
  KSFwLog::log(KSLogLevelI, KSLogTypeAPP, "A-kept-R", "n:%@", {Json(1)});
  KSFwLog::setUserId("member-3");
  // Level 4 with type bit 1 (APP). The entry written above is level I (4) and type APP, so it is
  // admitted under the old setting and the new one alike.
  KSFwLog::setLogMonitor((int64_t{4} << 28) | 1);
  // The process keeps a plain pointer, so it must be cleared before the local logger is destroyed.
  KSFwLog::setInstance(nullptr);
  auto e = l.entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0]["tag"], "A-kept-R");
  EXPECT_EQ(l.in.entity.userId(), "member-3");
  EXPECT_EQ(l.in.entity.monitorLevel(), 4);
}

}  // namespace
