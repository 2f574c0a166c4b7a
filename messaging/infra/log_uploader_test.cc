/*
 * Drives the uploader against a local log server and checks three sides of each upload: the
 * request received, the archive left or deleted, and the entry written. The Uploads fixture holds
 * all of it on a manual clock, so ages and "now" are exact to the millisecond. Most tests place
 * archives, script the server's answers and run pass(), which returns the completion codes. Crash,
 * debug and real-time uploads give no completion, and the tests wait for them with waitForAnswers.
 */
#include "messaging/infra/log_uploader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "messaging/infra/gzip.h"
#include "messaging/infra/internal/log_test_env.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/logs/log_server.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using ks_log_test::Installation;
using testkit::LogServer;
using testkit::PeerReply;

// 3 * 24 * 60 * 60 * 1000 milliseconds.
constexpr int64_t kThreeDays = 259200000;

struct Entry {
  int level;
  std::string tag;
  std::vector<Json> values;
};

// Completions of one pass, counted.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> codes;
  // The callback points back into this object, which must therefore outlive the last call.
  std::function<void(int)> callback() {
    return [this](int code) {
      std::lock_guard lock(mu);
      codes.push_back(code);
      cv.notify_all();
    };
  }
  std::vector<int> wait_first() {
    std::unique_lock lock(mu);
    // The limit turns a completion that never comes into an empty result, which fails the
    // comparison and does not hang the run.
    cv.wait_for(lock, std::chrono::seconds(60), [this] { return !codes.empty(); });
    return codes;
  }
};

// A signed-in installation on a manual clock, its uploader and the sandbox's log servers.
struct Uploads {
  Uploads()
      : scoped(clock),
        in(dir.path() / "app"),
        server({.folder = dir.path() / "server"}),
        uploader(in.entity, {.write = [this](int level, uint32_t, const std::string& tag,
                                             const std::string&, std::vector<Json> values) {
                   // Entries come from the answer queue as well as from the test's own thread.
                   std::lock_guard lock(mu);
                   entries.push_back({level, tag, std::move(values)});
                 }}) {
    in.entity.setAppKey("app-key-1");
    in.entity.setSdkVer("5.1.0");
    in.entity.setUserId("u-42");
    in.entity.setToken("connection-token-abcdef");
    in.entity.setLogServers([this] {
      return std::pair{server.offline_url(), server.online_url()};
    });
  }

  // An archive "<start>_<end>.gz" of `lines` log entries, listed for upload.
  std::string archive(int64_t start, int64_t end, int lines = 2, bool list = true,
                      const std::string& suffix = ".gz") {
    std::string text;
    for (int i = 0; i < lines; ++i) {
      text += Json({{"time", start + i},
                    {"level", "I"},
                    {"type", "APP"},
                    {"tag", "A-x-T"},
                    {"meta", {{"ptid", "1-1*"}, {"n", i}}}})
                  .dump() +
              "\n";
    }
    std::string name = std::to_string(start) + "_" + std::to_string(end) + suffix;
    EXPECT_TRUE(base::Container::write_file_atomically(in.logDir() / name, *KSGzipData(text)).ok());
    if (list) {
      // The record carries another app key, version and user than the settings do, so a test can
      // tell which of the two was sent.
      in.entity.handleUploadCacheList([&](Json l) {
        l.push_back({{"filename", name}, {"sdkVer", "5.0"}, {"appKey", "old"}, {"userId", "u-1"}});
        return l;
      });
    }
    return name;
  }

  std::vector<std::string> listed() {
    std::vector<std::string> names;
    // A list that cannot be read counts as empty here.
    for (const Json& r : in.entity.getUploadCacheArray().value_or(Json::array())) {
      names.push_back(r["filename"]);
    }
    return names;
  }
  bool has(const std::string& name) { return base::Container::exists(in.logDir() / name); }
  std::vector<std::string> tags() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.tag);
    return out;
  }
  // Runs one cache pass and returns its completion codes. The codes are taken at the first
  // completion and compared again once no answer is outstanding, so a second call would show as a
  // longer list. The second wait also keeps the local outcome alive for as long as an upload can
  // still call it.
  std::vector<int> pass() {
    Outcome outcome;
    uploader.uploadLog(outcome.callback());
    auto first = outcome.wait_first();
    uploader.waitForAnswers();
    std::lock_guard lock(outcome.mu);
    EXPECT_EQ(outcome.codes, first) << "the completion ran more than once";
    return outcome.codes;
  }
  int64_t now() { return base::clock().now_ms(); }

  // The order of these members matters. The clock is in place before the installation is built,
  // and the uploader comes last, so it is destroyed first, while the settings, server, mutex and
  // entries it refers to still exist. The folder goes last of all.
  base::TempDir dir;
  base::ManualClock clock;
  base::ScopedClock scoped;
  Installation in;
  LogServer server;
  std::mutex mu;
  std::vector<Entry> entries;
  KSLogUploader uploader;
};

TEST(LogUploader, CachePassSendsEachArchiveInTheFixedFormAndDeletesWhatWasAccepted) {
  Uploads u;
  ASSERT_TRUE(u.server.running());
  // The manual clock stands still unless a test moves it, so this stays the present time to the
  // end.
  const int64_t t = u.now();
  std::string first = u.archive(t - 7000, t - 5000, 3);
  std::string second = u.archive(t - 4000, t - 1000, 1);
  // Read now, because an accepted upload deletes the file.
  std::string first_bytes = ks_log_test::read(u.in.logDir() / first);

  EXPECT_EQ(u.pass(), std::vector<int>{0});
  auto archives = u.server.archives();
  ASSERT_EQ(archives.size(), 2u);
  // Keyed by start time, so the test does not depend on the order in which the two requests reach
  // the server.
  std::map<std::string, LogServer::Upload> by_start;
  for (const auto& a : archives) by_start[a.headers.at("ks-start-time")] = a;
  const auto& a = by_start.at(std::to_string(t - 7000));
  EXPECT_EQ(a.kind, "library");
  EXPECT_EQ(a.entries.size(), 3u);
  // The identity now in the settings, not the one recorded with the archive.
  EXPECT_EQ(a.headers,
            (std::map<std::string, std::string>{{"ks-app-key", "app-key-1"},
                                                {"ks-user-id", "u-42"},
                                                {"ks-sdk-version", "5.1.0"},
                                                {"ks-platform", "iOS"},
                                                {"ks-start-time", std::to_string(t - 7000)},
                                                {"ks-end-time", std::to_string(t - 5000)}}));
  EXPECT_EQ(by_start.at(std::to_string(t - 4000)).entries.size(), 1u);
  // The body byte for byte, and the token nowhere in the request.
  bool matched = false;
  for (const auto& r : u.server.peer().requests()) {
    if (r.header("ks-start-time") != std::to_string(t - 7000)) continue;
    // Without this flag the loop would also pass when no request had the expected start time.
    matched = true;
    EXPECT_EQ(r.body,
              "--53297e90-eed0-4cec-b18b-92d2574b9331\r\n"
              "Content-Disposition: form-data; name=\"fileLog\"; filename=\"fileLog.gz\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n" +
                  first_bytes + "\r\n--53297e90-eed0-4cec-b18b-92d2574b9331--\r\n");
    for (const auto& [name, value] : r.headers) {
      EXPECT_EQ(value.find("connection-token-abcdef"), std::string::npos) << name;
    }
  }
  EXPECT_TRUE(matched);
  EXPECT_FALSE(u.has(first));
  EXPECT_FALSE(u.has(second));
  EXPECT_EQ(u.tags(), (std::vector<std::string>{"G-upload_log-S", "G-upload_log-S"}));
  // The records go with the next pass, which sends nothing.
  EXPECT_EQ(u.listed().size(), 2u);
  EXPECT_EQ(u.pass(), std::vector<int>{0});
  // The files were gone, so this pass kept neither record and had nothing to send, which still
  // counts as success.
  EXPECT_TRUE(u.listed().empty());
  EXPECT_EQ(u.server.peer().request_count(), 2u);
}

TEST(LogUploader, OnlyA2xxAnswerWithJsonCodeZeroCountsAsAccepted) {
  struct Case {
    const char* what;
    PeerReply reply;
    int code;
    const char* tag;
  };
  // Several answers would fool a plain text search. One is a JSON string that merely contains
  // "code":0, another has the number 01, which JSON does not allow. A closed connection brings an
  // error in place of an answer and so gets the F entry, not E.
  const std::vector<Case> cases = {
      {"code 0 with a space", PeerReply::text("{\"code\": 0}"), 0, "G-upload_log-S"},
      {"code 0 and a message", PeerReply::text("{\"code\":0,\"msg\":\"ok\"}"), 0, "G-upload_log-S"},
      {"HTTP 500 with code 0", PeerReply::text("{\"code\":0}", 500), -1, "G-upload_log-E"},
      {"code 1", PeerReply::json({{"code", 1}, {"msg", "no"}}), -1, "G-upload_log-E"},
      {"invalid JSON", PeerReply::text("{\"code\": 01}"), -1, "G-upload_log-E"},
      {"code 0 as text", PeerReply::text("{\"code\":\"0\"}"), -1, "G-upload_log-E"},
      {"code 0 inside a text", PeerReply::text("\"\\\"code\\\":0\""), -1, "G-upload_log-E"},
      {"no answer at all", PeerReply::closed(), -1, "G-upload_log-F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, so neither files nor entries carry over.
    Uploads u;
    std::string name = u.archive(u.now() - 2000, u.now() - 1000);
    u.server.script_offline({c.reply});
    EXPECT_EQ(u.pass(), std::vector<int>{c.code});
    // The archive stays exactly when the pass reports a failure.
    EXPECT_EQ(u.has(name), c.code != 0);
    EXPECT_EQ(u.tags(), std::vector<std::string>{c.tag});
  }
  {
    SCOPED_TRACE("refused connection");
    Uploads u;
    std::string closed_url;
    {
      // Started only to learn its address. Once the block ends the server is gone, and a
      // connection there is refused.
      LogServer gone({.folder = u.dir.path() / "gone"});
      closed_url = gone.offline_url();
    }
    u.in.entity.setLogServers([closed_url] { return std::pair{closed_url, closed_url}; });
    std::string name = u.archive(u.now() - 2000, u.now() - 1000);
    EXPECT_EQ(u.pass(), std::vector<int>{-1});
    EXPECT_TRUE(u.has(name));
    ASSERT_EQ(u.tags(), std::vector<std::string>{"G-upload_log-F"});
    std::lock_guard lock(u.mu);
    // The values follow the keys start, end, size, error, info, so index 3 is the error code.
    EXPECT_EQ(u.entries[0].values[3], static_cast<int64_t>(net::kErrorConnectionRefused));
  }
}

TEST(LogUploader, APassReportsOnceAfterEveryAnswerAndAFailureKeepsOnlyItsArchive) {
  Uploads u;
  std::string a = u.archive(u.now() - 9000, u.now() - 8000);
  std::string b = u.archive(u.now() - 7000, u.now() - 6000);
  std::string c = u.archive(u.now() - 5000, u.now() - 4000);
  // The second request is refused; the pass has long ended when its answer comes.
  u.server.script_offline(
      {PeerReply::text("{\"code\":0}"),
       PeerReply{.status = 200, .body = "{\"code\":7}", .delay = std::chrono::milliseconds(300)}});
  // The refusal comes 300 ms late, so a pass that reported before its last answer would give 0
  // here.
  EXPECT_EQ(u.pass(), std::vector<int>{-1});
  // The script holds two answers and the third request gets the server's usual one, which accepts.
  EXPECT_EQ(u.server.peer().request_count(), 3u);
  // Which archive meets the refusal depends on the order of arrival, so only the number left is
  // fixed.
  EXPECT_EQ(static_cast<int>(u.has(a)) + u.has(b) + u.has(c), 1);
  // Nothing is due: one success, reported once.
  std::string left = u.has(a) ? a : u.has(b) ? b : c;
  // The archive left over is sent again, and this time it is accepted.
  EXPECT_EQ(u.pass(), std::vector<int>{0});
  EXPECT_FALSE(u.has(left));
  // The two delivered earlier lost their records in this pass. The third was still there when the
  // list was read, so its record remains.
  EXPECT_EQ(u.listed().size(), 1u);  // the last record leaves with the next pass
}

TEST(LogUploader, ArchivesOlderThanThreeDaysAreDroppedAndFailuresGoAgainNextPass) {
  Uploads u;
  const int64_t t = u.now();
  // Its age is exactly 259200000 ms, which is not over the limit, so it is sent. The next one is
  // 259200001 ms old and is dropped without a request.
  std::string due = u.archive(t - kThreeDays - 10, t - kThreeDays);
  std::string old = u.archive(t - kThreeDays - 10, t - kThreeDays - 1);
  // One answer is enough, since only one of the two archives is sent.
  u.server.script_offline({PeerReply::text("busy", 503)});
  EXPECT_EQ(u.pass(), std::vector<int>{-1});
  EXPECT_FALSE(u.has(old));
  EXPECT_TRUE(u.has(due));
  auto tags = u.tags();
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "G-drop_log-E"), 1);
  // A millisecond later the kept one is too old as well; before that, the next pass sends it.
  EXPECT_EQ(u.pass(), std::vector<int>{0});
  EXPECT_FALSE(u.has(due));
  // Two requests were made for this archive, but only the accepted one counts as received.
  EXPECT_EQ(u.server.archives().size(), 1u);

  std::string late = u.archive(t - 100, t - 50);
  u.server.script_offline({PeerReply::text("busy", 503)});
  EXPECT_EQ(u.pass(), std::vector<int>{-1});
  // The archive ended at t - 50, so its age is now 259200051 + 50 = 259200101 ms, just over the
  // limit.
  u.clock.advance(std::chrono::milliseconds(kThreeDays + 51));
  // Dropping an archive for its age is no failure, so the pass reports 0.
  EXPECT_EQ(u.pass(), std::vector<int>{0});
  EXPECT_FALSE(u.has(late));
  EXPECT_EQ(u.server.archives().size(), 1u);
}

TEST(LogUploader, AgeSweepReadsOnlyWellFormedArchiveNames) {
  Uploads u;
  // One millisecond over the limit, so a name that is understood must lead to a drop.
  const int64_t old_end = u.now() - kThreeDays - 1;
  const std::string e = std::to_string(old_end);
  // The four archive forms. The start time 1 has no influence, because the age is counted from the
  // end.
  const std::vector<std::string> dropped = {"1_" + e + ".gz", "1_" + e + "_crash.gz",
                                            "1_" + e + "debug.gz", "1_" + e + "debugtemp.gz"};
  // Each name but the last breaks the form in one place: a letter before the start, a missing
  // time, a wrong separator, an unknown suffix or an end of 20 digits. The last is well formed but
  // too young.
  const std::vector<std::string> kept = {
      "x1_" + e + ".gz",
      "1_" + e + "x.gz",
      "1_.gz",
      "_" + e + ".gz",
      "1_" + e,
      "1_" + e + ".gz.part",
      "1_" + e + "debugtemp.gz.gz",
      "1-" + e + ".gz",
      "1_99999999999999999999.gz",
      std::to_string(u.now()) + "_" + std::to_string(u.now()) + ".gz"};
  // The content is no gzip data, which does not matter: the sweep goes by the name alone.
  for (const auto& n : dropped)
    ASSERT_TRUE(base::Container::write_file_atomically(u.in.logDir() / n, "z").ok());
  for (const auto& n : kept)
    ASSERT_TRUE(base::Container::write_file_atomically(u.in.logDir() / n, "z").ok());
  u.uploader.updateExistZipFile();
  for (const auto& n : dropped) EXPECT_FALSE(u.has(n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(u.has(n)) << n;
  // One entry for each deleted archive and none for those passed over.
  EXPECT_EQ(u.tags().size(), dropped.size());

  struct Case {
    int kind;
    std::string name;
    std::optional<std::pair<std::string, std::string>> times;
  };
  const std::string now = std::to_string(u.now());
  // In "10_2a.gz" the digits stop after 2 and leave the suffix "a.gz", which is unknown. In
  // "10_debug.gz" the end has no digits at all. Kind 2 gives the present time in place of 20.
  const std::vector<Case> cases = {
      {0, "10_20.gz", std::pair{"10", "20"}},
      {0, "10_20_crash.gz", std::nullopt},
      {0, "10_2a.gz", std::nullopt},
      {0, "10_20", std::nullopt},
      {2, "10_20_crash.gz", std::pair{"10", now}},
      {2, "10_20.gz", std::nullopt},
      {3, "10_20debugtemp.gz", std::pair{"10", "20"}},
      {3, "10_20debug.gz", std::pair{"10", "20"}},
      {3, "10_debug.gz", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KSLogUploader::archiveTimes(c.kind, c.name), c.times) << c.kind << " " << c.name;
  }
}

TEST(LogUploader, CrashAndDebugArchivesCarryTheirTypeAndTimes) {
  Uploads u;
  const int64_t t = u.now();
  // Neither archive is put on the cache list; these uploads find their files by name in the
  // folder.
  std::string crash = u.archive(t - 500, t - 500, 1, false, "_crash.gz");
  std::string debug = u.archive(t - 900, t - 800, 2, false, "debugtemp.gz");
  u.uploader.uploadLog(KSLogUploader::kCrash, Json::object(), nullptr);
  u.uploader.uploadLog(KSLogUploader::kDebug, Json::object(), nullptr);
  // These kinds report to no completion, so this wait is the only sign that the answers are in.
  u.uploader.waitForAnswers();
  std::map<std::string, LogServer::Upload> by_kind;
  for (const auto& a : u.server.archives()) by_kind[a.kind] = a;
  ASSERT_EQ(by_kind.size(), 2u);
  EXPECT_EQ(by_kind["crash"].headers["ks-type"], "crash");
  EXPECT_EQ(by_kind["crash"].headers["ks-start-time"], std::to_string(t - 500));
  // The name says t - 500, but a crash archive is sent with the present time as its end. The debug
  // archive below keeps the end from its name.
  EXPECT_EQ(by_kind["crash"].headers["ks-end-time"], std::to_string(t));
  EXPECT_EQ(by_kind["console"].headers["ks-type"], "console");
  EXPECT_EQ(by_kind["console"].headers["ks-end-time"], std::to_string(t - 800));
  EXPECT_EQ(by_kind["console"].entries.size(), 2u);
  EXPECT_FALSE(u.has(crash));
  EXPECT_FALSE(u.has(debug));
}

TEST(LogUploader, WithoutUserIdOrTokenNothingIsSentAndArchivesWait) {
  // The fixture sets both values and each round clears one, which shows that either alone is
  // enough to stop an upload.
  for (const char* missing : {"user id", "token"}) {
    SCOPED_TRACE(missing);
    Uploads u;
    if (std::string(missing) == "user id") {
      u.in.entity.setUserId("");
    } else {
      u.in.entity.setToken("");
    }
    std::string name = u.archive(u.now() - 20, u.now() - 10);
    std::string crash = u.archive(u.now() - 5, u.now() - 5, 1, false, "_crash.gz");
    // No request was made: uploadFile returned false, and the pass settled the archive itself with
    // -1.
    EXPECT_EQ(u.pass(), std::vector<int>{-1});
    u.uploader.uploadCrashLog();
    // The batch has data and both times, so only the missing identity can hold it back.
    u.uploader.uploadRealTimeLog(
        {{"KS-JsonData", "[]"}, {"KS-Start-Time", "1"}, {"KS-End-Time", "2"}});
    u.uploader.waitForAnswers();
    EXPECT_EQ(u.server.peer().request_count(), 0u);
    // Being held back is silent: the uploader writes no entry for it.
    EXPECT_TRUE(u.tags().empty());
    EXPECT_TRUE(u.has(name));
    EXPECT_TRUE(u.has(crash));
  }
}

}  // namespace
