/*
 * Drives the logging chain from a real-time record, or an entry written to the logger, to local
 * log servers and checks what arrives. A record waits in the real-time writer's buffer, leaves in
 * a batch when the five-second window ends, and passes through the logger to the servers. Chain
 * joins these parts on a manual clock, so a window or an upload pass ends when a test advances the
 * time. The queues work on their own, so tests settle the chain before they look at the servers.
 * The last two tests use the same chain for stored archives.
 */
#include "messaging/infra/real_time_log_writer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "messaging/engine/core/engine.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/gzip.h"
#include "messaging/infra/internal/log_test_env.h"
#include "messaging/infra/log_uploader.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/logs/log_server.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using ks_log_test::Installation;
using testkit::LogServer;
using testkit::PeerReply;

// One call of the real-time writer's write callback, kept as given: keys is still the pattern,
// such as "onLogUpload:%@", and values has not been filled into it.
struct Written {
  int level;
  uint32_t type;
  std::string tag;
  std::string keys;
  std::vector<Json> values;
};

// The whole logging chain of a signed-in installation on a manual clock: logger, uploader,
// real-time writer and the sandbox's log servers.
struct Chain {
  // Leave upload_timer false where a test counts requests, so that no periodic pass adds its own;
  // the two-hour test passes true because it lives on that pass.
  explicit Chain(bool upload_timer = false)
      : scoped(clock),
        in(dir.path() / "app"),
        server({.folder = dir.path() / "server"}),
        writer(in.entity),
        debug(in.entity),
        crash(in.entity) {
    loop.bind_to_current_thread();
    in.entity.setUserId("u-42");
    in.entity.setAppKey("app-key-1");
    in.entity.setSdkVer("5.1.0");
    in.entity.setLogServers([this] {
      return std::pair{server.offline_url(), server.online_url()};
    });
    log = std::make_unique<KSFwLogImp>(in.entity, writer, debug, crash,
                                       KSFwLogImp::Hooks{false, upload_timer, false});
    log->setToken("connection-token-abcdef");
    // The uploader writes straight to the logger, not through the recording callback given to the
    // real-time writer, so writes() holds none of the uploader's entries and tests can expect an
    // exact count.
    uploader = std::make_shared<KSLogUploader>(
        in.entity,
        KSLogUploader::Options{.write = [this](int level, uint32_t type, const std::string& tag,
                                               const std::string& keys, std::vector<Json> values) {
          log->write(level, type, tag, keys, std::move(values));
        }});
    log->setUploader(uploader);
    rt = std::make_shared<KSRealTimeLogWriter>(KSRealTimeLogWriter::Wiring{
        .onlineLogServer =
            [this] {
              std::lock_guard lock(mu);
              return online;
            },
        .realTimelog = [this](Json map) { log->realTimelog(std::move(map)); },
        .write =
            [this](int level, uint32_t type, const std::string& tag, const std::string& keys,
                   std::vector<Json> values) {
              {
                // The lock ends before the logger is called, so mu is not held while other
                // components take their own locks. values is copied here because the call below
                // moves it away.
                std::lock_guard lock(mu);
                written.push_back({level, type, tag, keys, values});
              }
              log->write(level, type, tag, keys, std::move(values));
            },
        .setDebugLogLevel = [this](int level) { in.entity.setKsDebugLogLevel(level); },
        .uploadDebugLog = [this] { log->uploadDebugLog(); },
        .loop = &loop});
    // The writer asks for the address through its callback, so a test may replace this value after
    // construction and the next record sees the new one.
    online = server.online_url();
  }
  // The writer goes first so that it hands over nothing more; then the work already passed on is
  // drained. The logger goes last, because the uploader's write callback still uses it until the
  // answers are in.
  ~Chain() {
    rt.reset();
    settle();
    log.reset();
  }

  // Waits for queued logging, uploads and their answers.
  void settle() {
    // The order follows the data: the writer's queue can give work to the logger, the logger to
    // the uploader, and the uploader waits for answers. Waiting downstream first could miss work
    // still on its way. The writer is null when the destructor calls this.
    if (rt) rt->waitForQueue();
    log->waitForWriter();
    log->waitForUploader();
    uploader->waitForAnswers();
  }
  void advance(double seconds) {
    // Runs what falls due while the clock moves, then settles, so on return a batch whose window
    // ended has been sent and answered.
    loop.advance(clock, base::seconds(seconds));
    settle();
  }
  void record(const std::string& tag, int32_t code = 30010) {
    // The wait puts the record in the buffer before the test moves the clock. Without it the
    // window could start late, and buffered() could be read too early.
    rt->didOccurRealTimeLog({code, 61, 7, "s-1", "connect", "CON", tag});
    rt->waitForQueue();
  }
  std::vector<Written> writes() {
    std::lock_guard lock(mu);
    return written;
  }

  // Fields are built in this order and destroyed in reverse: the directory exists before the
  // installation and the server that use paths under it, and the clock before the scope that
  // installs it.
  base::TempDir dir;
  base::ManualClock clock;
  base::ScopedClock scoped;
  base::RunLoop loop;
  Installation in;
  LogServer server;
  KSLogWriter writer;
  KSDebugLogWriter debug;
  KSCrashLogWriter crash;
  std::unique_ptr<KSFwLogImp> log;
  std::shared_ptr<KSLogUploader> uploader;
  // Guards online and written, which the writer's callbacks use and tests read or change.
  std::mutex mu;
  std::string online;
  std::vector<Written> written;
  std::shared_ptr<KSRealTimeLogWriter> rt;
};

TEST(RealTimeLog, RecordsOfOneWindowGoOutAsOneBatchFiveSecondsAfterTheFirst) {
  Chain c;
  ASSERT_TRUE(c.server.running());
  c.record("P-rttcp-E");
  c.advance(1);
  c.record("P-rtcon-E", 30001);
  c.advance(1);
  c.record("P-rtmsg-E", 30003);
  // 1 + 1 + 2.999 puts the clock 4.999 seconds after the first record. The later two records have
  // not pushed the end of the window back, so one more millisecond sends all three.
  c.advance(2.999);
  EXPECT_TRUE(c.server.batches().empty());
  EXPECT_EQ(c.rt->buffered(), 3u);
  c.advance(0.001);
  auto batches = c.server.batches();
  ASSERT_EQ(batches.size(), 1u);
  const auto& b = batches[0];
  ASSERT_EQ(b.entries.size(), 3u);
  EXPECT_EQ(b.entries[0]["tag"], "P-rttcp-E");
  EXPECT_EQ(b.entries[2]["tag"], "P-rtmsg-E");
  EXPECT_EQ(b.entries[0]["meta"], Json({{"code", 30010},
                                        {"nativeCode", 61},
                                        {"seqId", 7},
                                        {"sessionId", "s-1"},
                                        {"method", "connect"}}));
  // A record has no level field, yet its entry carries one; type and tag stand beside it, outside
  // meta.
  EXPECT_EQ(b.entries[1]["level"], "E");
  EXPECT_EQ(b.entries[1]["type"], "CON");
  // Stamped when the batch is formatted, on the project clock.
  const int64_t sent_at = c.clock.now_ms();
  // The first record is five seconds old by now, so an entry's time tells when its batch was made
  // up, not when the record occurred. Both time headers carry the same moment.
  EXPECT_EQ(b.entries[0]["time"].get<double>(), static_cast<double>(sent_at));
  EXPECT_EQ(b.headers.at("ks-start-time"), std::to_string(sent_at));
  EXPECT_EQ(b.headers.at("ks-end-time"), std::to_string(sent_at));
  EXPECT_EQ(c.rt->buffered(), 0u);

  // The next record opens a new window.
  c.record("P-rtmsg-E", 30003);
  // The record came at 5 seconds: at 9.9 there is still one batch, at 10 the second goes out with
  // this record alone.
  c.advance(4.9);
  EXPECT_EQ(c.server.batches().size(), 1u);
  c.advance(0.1);
  ASSERT_EQ(c.server.batches().size(), 2u);
  EXPECT_EQ(c.server.batches()[1].entries.size(), 1u);
}

TEST(RealTimeLog, WithoutAnOnlineLogServerRecordsAreDroppedWithAnEntry) {
  // The second value has a host, a port and a path but no scheme, and it counts as no server too.
  for (const char* server : {"", "127.0.0.1:18184/log/online"}) {
    SCOPED_TRACE(server);
    Chain c;
    c.in.entity.setKsDebugLogLevel(6);
    {
      std::lock_guard lock(c.mu);
      c.online = server;
    }
    c.record("P-rttcp-E");
    // The record is dropped when it comes in, not when a window would end, so the buffer is empty
    // without any advance.
    EXPECT_EQ(c.rt->buffered(), 0u);
    auto w = c.writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].level, KSLogLevelE);
    EXPECT_EQ(w[0].type, KSLogTypeDEB);
    c.settle();
    std::string debug_log = ks_log_test::read(c.debug.debugLogFilePath());
    EXPECT_NE(debug_log.find("\"tag\":\"RealTimeLogWriter\""), std::string::npos) << debug_log;
    EXPECT_NE(debug_log.find("Navi onlineLogServer field is unavailable."), std::string::npos);
    // A server known later does not bring the record back.
    {
      std::lock_guard lock(c.mu);
      c.online = c.server.online_url();
    }
    // Ten seconds is two windows, enough for a record kept anywhere in the chain to go out.
    c.advance(10);
    EXPECT_TRUE(c.server.batches().empty());
    // Counted as well as the batches, since a request that was refused would show up here and not
    // among them.
    EXPECT_EQ(c.server.peer().request_count(), 0u);
  }
}

TEST(RealTimeLog, ABatchTheServerRefusesIsNotKept) {
  Chain c;
  c.server.script_online({PeerReply::text("busy", 503)});
  c.record("P-rttcp-E");
  c.advance(5);
  EXPECT_EQ(c.server.peer().request_count(), 1u);
  // Twelve more windows pass without a second request: a batch gets one attempt, unlike a stored
  // archive, which goes again with a later pass.
  c.advance(60);
  EXPECT_EQ(c.server.peer().request_count(), 1u);
  EXPECT_TRUE(c.server.batches().empty());
}

TEST(RealTimeLog, ServerLogCommandSetsTheDebugLevelAndAsksForTheDebugLog) {
  // level_after is the debug level once the command has run, starting from 6, so a 6 there means
  // unchanged. logged is the parsed command as the entry shows it: "3" sets level 3 but stays a
  // string, and input that is no JSON object is logged as an empty one.
  struct Case {
    const char* command;
    int64_t level_after;
    bool uploads;
    Json logged;
  };
  const std::vector<Case> cases = {
      {R"({"level":5,"upload":1})", 5, true, {{"level", 5}, {"upload", 1}}},
      {R"({"upload":0})", 6, false, {{"upload", 0}}},
      {R"({"level":"3"})", 3, false, {{"level", "3"}}},
      {"not json", 6, false, Json::object()},
      {"[1,2]", 6, false, Json::object()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    Chain c;
    c.in.entity.setKsDebugLogLevel(6);
    // Gives the debug log something to upload. It goes directly to the logger, so it does not
    // count among writes(), and it is settled before the command can ask for the file.
    c.log->write(KSLogLevelD, KSLogTypeDEB, "KSClient.cc", "connecting %@", {Json("now")});
    c.settle();
    c.rt->onLogUpload(k.command);
    c.settle();
    EXPECT_EQ(c.in.entity.ksDebugLogLevel(), k.level_after);
    auto w = c.writes();
    // Even a command that cannot be parsed leaves exactly one entry.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].level, KSLogLevelF);
    EXPECT_EQ(w[0].type, KSLogTypeDEB);
    EXPECT_EQ(w[0].tag, "onLogUpload");
    EXPECT_EQ(w[0].keys, "onLogUpload:%@");
    EXPECT_EQ(w[0].values, std::vector<Json>{k.logged});
    auto archives = c.server.archives();
    ASSERT_EQ(archives.size(), k.uploads ? 1u : 0u);
    if (k.uploads) {
      EXPECT_EQ(archives[0].kind, "console");
      EXPECT_EQ(archives[0].entries[0]["meta"]["content"], "connecting now");
      // Once the server has taken the archive, the temporary file made for it is gone.
      EXPECT_TRUE(ks_log_test::names_ending(c.in.logDir(), "debugtemp.gz").empty());
    }
  }
}

TEST(RealTimeLog, RecordsAreFormattedWithEmptyTextsKeptAndTheEngineListenerFeedsTheWriter) {
  KSRealTimeLog log{30003, 0, 12, "", "", "MSG", "P-rtmsg-E"};
  EXPECT_EQ(log.description(),
            "[RTLogEntity: code:30003 nativeCode:0 seqId:12 sessionId: method: type:MSG "
            "tag:P-rtmsg-E]");
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  Json f = KSRealTimeLogWriter::formatLog(log);
  // A missing key would read as null, which differs from an empty text, so these two lines also
  // show that the keys are present.
  EXPECT_EQ(f["meta"]["sessionId"], "");
  EXPECT_EQ(f["meta"]["method"], "");
  EXPECT_EQ(f["time"].get<double>(), static_cast<double>(clock.now_ms()));
  EXPECT_TRUE(KSRealTimeLogWriter::urlEffectived("https://h/log"));
  // The scheme may stand anywhere in the text, not just at its start.
  EXPECT_TRUE(KSRealTimeLogWriter::urlEffectived("x http://h"));
  EXPECT_FALSE(KSRealTimeLogWriter::urlEffectived("ftp://h/log"));

  // Declared outside the block so that the listener can still be called after the chain has ended.
  KeshCloud::RealTimeLogListener* installed = nullptr;
  {
    Chain c;
    c.rt->start([&](KeshCloud::RealTimeLogListener* l) { installed = l; });
    // A second start must not install a listener again, so its callback fails the test when it
    // runs.
    c.rt->start([&](KeshCloud::RealTimeLogListener*) { ADD_FAILURE() << "started twice"; });
    ASSERT_NE(installed, nullptr);
    installed->OnRealTimeLog({30010, 111, 0, "s", "m", "CON", "P-rttcp-E"});
    c.rt->waitForQueue();
    EXPECT_EQ(c.rt->buffered(), 1u);
    // Read back without waiting for the queue: the new level is in force when the call returns.
    installed->OnLogUpload(R"({"level":2})");
    EXPECT_EQ(c.in.entity.ksDebugLogLevel(), 2);
  }
  // The engine keeps the listener; once the writer is gone it does nothing.
  installed->OnRealTimeLog({30010, 111, 0, "s", "m", "CON", "P-rttcp-E"});
  // No expectation follows; the check is that neither call reaches into the destroyed writer.
  installed->OnLogUpload("{}");
}

// A port on 127.0.0.1 that nothing listens on: bound, never listened, then closed.
uint16_t RefusingPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  // sin_port is still 0, which lets the system pick a free port, and getsockname tells which one
  // it took. If a step fails, the function returns 0, which the caller checks for.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

TEST(RealTimeLog, AFailedConnectOfARunningEngineReachesTheOnlineLogServer) {
  Chain c;
  testkit::PrepareTestEngines(c.clock);
  base::TempDir root;
  // Ends the engine however the test ends, so nothing it calls outlives the chain.
  struct EngineRun {
    ~EngineRun() {
      KeshCloud::disconnect(0);
      EXPECT_TRUE(testkit::EndTestEngines());
    }
  } run;
  ASSERT_NE(KeshCloud::init("app-key", "Velmora", "device-a", root.path().c_str(), nullptr),
            nullptr);
  c.rt->start([](KeshCloud::RealTimeLogListener* l) { KeshCloud::set_rtlog_listener(l); });

  const uint16_t port = RefusingPort();
  ASSERT_NE(port, 0);
  testkit::ConnectRecorder listener;
  const KeshCloud::collectionEntry entry = testkit::LocalServer(port);
  KeshCloud::connect("tok-a", &entry, 1, "alice", &listener, "2.9.1", KeshCloud::CConnectOptions{});
  ASSERT_TRUE(listener.WaitAck());
  EXPECT_EQ(listener.acks[0].code, KeshCloud::kCodeConnectionRefused);

  // The engine hands its record over on its own thread; wait for it, then let the window run.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (c.rt->buffered() == 0 && std::chrono::steady_clock::now() < guard) {
    c.rt->waitForQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The record is still there however long the loop took: the manual clock stood still, so its
  // window could not end.
  ASSERT_EQ(c.rt->buffered(), 1u);
  c.advance(5);
  const auto batches = c.server.batches();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].entries.size(), 1u);
  const Json& e = batches[0].entries[0];
  EXPECT_EQ(e["tag"], "P-rttcp-E");
  EXPECT_EQ(e["type"], "CON");
  // The record's code differs from the one in the acknowledgement: the caller hears that the
  // connection was refused, the record that all servers failed. The system's own error number is
  // in nativeCode, required here just to be non-zero.
  EXPECT_EQ(e["meta"]["code"], KeshCloud::kCodeAllServersFailed);
  EXPECT_NE(e["meta"]["nativeCode"], 0);
}

TEST(LogUploadChain, AnArchiveRefusedOnceGoesAgainWithTheTwoHourPass) {
  Chain c(/*upload_timer=*/true);
  c.log->setLogMonitor(2);
  c.log->start("app-key-1", "5.1.0");
  c.settle();
  c.log->write(KSLogLevelI, KSLogTypeAPP, "A-x-T", std::nullopt, {});
  c.settle();
  // The refusal is in the body, a code of 1. It is scripted after the start has settled, so the
  // first pass is the request that meets it.
  c.server.script_offline({PeerReply::json({{"code", 1}})});
  c.advance(7200);
  EXPECT_EQ(c.server.peer().request_count(), 1u);
  ASSERT_EQ(ks_log_test::names_ending(c.in.logDir(), ".gz").size(), 1u);
  // The first pass ran at 7200 seconds. At 14399 nothing more has been sent, so a refusal brings
  // no early retry; at 14400 the next pass takes the kept file along.
  c.advance(7199);
  EXPECT_EQ(c.server.peer().request_count(), 1u);
  c.advance(1);
  EXPECT_EQ(c.server.archives().size(), 2u);  // the refused one and the new one
  EXPECT_TRUE(ks_log_test::names_ending(c.in.logDir(), ".gz").empty());
}

// Everything the log servers received, archives inflated.
std::string everything_received(Chain& c) {
  std::string all;
  for (const auto& r : c.server.peer().requests()) {
    all += r.path + "\n" + r.body + "\n";
    for (const auto& [k, v] : r.headers) all += k + ": " + v + "\n";
    // Inflated first, because a text inside compressed bytes would not be found by a plain search.
    for (const auto& p : r.parts) all += KSGunzipData(p.content).value_or("<not gzip>") + "\n";
  }
  for (const auto& entry : fs::recursive_directory_iterator(c.dir.path() / "server")) {
    if (!entry.is_regular_file()) continue;
    std::string bytes = ks_log_test::read(entry.path());
    if (KSIsGzipData(bytes)) bytes = KSGunzipData(bytes).value_or("<damaged gzip>");
    all += bytes + "\n";
  }
  return all;
}

TEST(LogUploadChain, NoTokenPasswordOrMessageTextReachesAnyUpload) {
  // The same text Chain passes to setToken.
  const std::string token = "connection-token-abcdef";
  const std::string password = "hunter22-canary";
  const std::string text = "canary: meet me at the lighthouse at nine";
  Chain c;
  c.log->setLogMonitor(2);
  c.in.entity.setKsDebugLogLevel(6);
  c.log->start("app-key-1", "5.1.0");
  c.settle();

  // The token comes twice, as a value of its own and inside a URL. The entries after it put the
  // three texts into a message entry, free debug text, a protocol line, a crash reason and the
  // fields of a real-time record.
  c.log->write(KSLogLevelI, KSLogTypeCON, "P-connect-T", "token:%@,url:%@",
               {Json(token), Json("wss://h/c?token=" + token)});
  c.log->write(KSLogLevelI, KSLogTypeMSG, "A-send_msg-T", "target:%@,content:%@,password:%@",
               {Json("u2"), Json(text), Json(password)});
  c.log->write(KSLogLevelD, KSLogTypeDEB, "KSClient.cc", "%@",
               {Json("login password=" + password + " token " + token + " message: " + text)});
  c.log->onProtocolLog("P-reason-C;;;connect;;;bad token " + token, true);
  c.log->write(KSLogLevelI, KSLogTypeCRS, "P-crash-F", "env:%@,reason:%@,stack:%@",
               {Json("{}"), Json(KSCrashLogWriter::crashReason("E", token)), Json("")});
  c.rt->didOccurRealTimeLog({30010, 0, 1, token, "password=" + password, "CON", "P-rttcp-E"});
  c.settle();

  // Uploads are asked for by hand, one for each archive kind counted below; the five-second
  // advance then sends the real-time batch.
  c.log->uploadLog(nullptr);
  c.crash.flushCrashLog();
  c.uploader->uploadCrashLog();
  c.log->uploadDebugLog();
  c.advance(5);

  std::map<std::string, size_t> kinds;
  for (const auto& a : c.server.archives()) ++kinds[a.kind];
  EXPECT_EQ(kinds, (std::map<std::string, size_t>{{"library", 1}, {"crash", 1}, {"console", 1}}));
  ASSERT_EQ(c.server.batches().size(), 1u);
  std::string received = everything_received(c);
  // These finds come first to show that the collected text really holds the entries; without them
  // the absences checked below would prove little.
  EXPECT_NE(received.find("A-send_msg-T"), std::string::npos);
  EXPECT_NE(received.find("\"target\":\"u2\""), std::string::npos);
  EXPECT_NE(received.find("P-rttcp-E"), std::string::npos);
  EXPECT_NE(received.find("P-crash-F"), std::string::npos);
  // One word of the message is searched for too, so that a shortened or split copy would also be
  // noticed.
  for (const std::string& secret : {token, password, text, std::string("lighthouse")}) {
    EXPECT_EQ(received.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
