// A member's client killed again and again (SIGKILL) while it sends and receives: every send it
// reported acknowledged, and every message the other member sent, is present exactly once on
// both sides once the client has come back and synced. The killed client is this test program
// run again as a child process in a mode of its own (KillLoop.Member).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

extern char** environ;

namespace KeshCloud {
namespace {

namespace fs = std::filesystem;
constexpr char kChildSetting[] = "VELMORA_KILL_LOOP_MEMBER";
constexpr int kCycles = 50;

// The member's side, in the child: connects alice to the server and, in "send" mode, writes to
// bob without end, noting "<client sequence> <uid>" in the report for every acknowledged send;
// in "settle" mode it only connects, syncs and ends.
struct ChildOrders {
  std::string mode;
  uint16_t port = 0;
  std::string root;
  std::string report;
  int64_t first_sequence = 0;
};

std::optional<ChildOrders> ReadOrders() {
  const char* text = std::getenv(kChildSetting);
  if (text == nullptr) return std::nullopt;
  std::istringstream in(text);
  ChildOrders o;
  int port = 0;
  if (!(in >> o.mode >> port >> o.root >> o.report >> o.first_sequence)) return std::nullopt;
  o.port = static_cast<uint16_t>(port);
  return o;
}

TEST(KillLoop, Member) {
  const std::optional<ChildOrders> orders = ReadOrders();
  if (!orders) GTEST_SKIP() << "runs as the killed member of KillLoop.EverySendIsPresentOnce";
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  testkit::PrepareTestEngines(clock);
  testkit::MessageRecorder messages;
  ASSERT_EQ(init("app-key", "Velmora", "alice", orders->root.c_str(), nullptr),
            &CClient::GetInstance());
  set_msg_listener(&messages);
  const collectionEntry entry = testkit::LocalServer(orders->port);
  testkit::ConnectRecorder connected;
  connect("tok-a", &entry, 1, "alice", &connected, "2.9.1", CConnectOptions{});
  ASSERT_TRUE(connected.WaitAck());
  ASSERT_EQ(connected.acks[0].code, kCodeOk);
  ASSERT_TRUE(testkit::PollUntil([] { return CClient::GetInstance().IsSyncFinished(); }));
  if (orders->mode == "settle") {
    EXPECT_TRUE(testkit::EndTestEngines());
    return;
  }
  const int report = open(orders->report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(report, 0);
  for (int64_t sequence = orders->first_sequence;; ++sequence) {
    CSaveMessageArgs row;
    row.target_id = "bob";
    row.category = 1;
    row.object_name = "KS:TxtMsg";
    row.sender_id = "alice";
    row.content = "{\"content\":\"text " + std::to_string(sequence) + "\"}";
    row.sent_status = 10;
    row.keep_time = true;
    row.client_message_id = sequence;
    const int64_t id = CClient::GetInstance().Store().SaveMessage(row);
    testkit::SendRecorder sent;
    send_msg("bob", 1, 3, "KS:TxtMsg", row.content.c_str(), nullptr, nullptr, id, nullptr, 0, &sent,
             0);
    if (!sent.WaitResult()) break;
    if (sent.results[0].code != kCodeOk) continue;
    // Written at once: what the kernel holds survives the kill.
    const std::string line = std::to_string(sequence) + " " + sent.results[0].uid + "\n";
    if (write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
  }
  close(report);
}

// Runs this program as the member; its process id.
pid_t SpawnMember(const std::string& orders, const fs::path& errors) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildSetting) + "=" + orders);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=KillLoop.Member";
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The "<client sequence> <uid>" lines of the report.
std::map<int64_t, std::string> Reported(const fs::path& report) {
  std::map<int64_t, std::string> sends;
  std::ifstream in(report);
  int64_t sequence = 0;
  std::string uid;
  while (in >> sequence >> uid) sends[sequence] = uid;
  return sends;
}

std::string ErrorsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t LinesOf(const fs::path& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.empty() ? 0 : 1;
  return n;
}

// The store file under `root` (the only one).
std::string StoreFile(const fs::path& root) {
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    if (entry.path().filename() == CMessageStore::kFileName) return entry.path().string();
  }
  return std::string();
}

// One integer a query on a store file answers, or -1.
int64_t Count(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t value = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      value = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return value;
}

TEST(KillLoop, EverySendIsPresentOnceOnBothSidesAfterRepeatedKills) {
  if (ReadOrders()) GTEST_SKIP() << "the member's own run";
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  testkit::PrepareTestEngines(clock);
  base::TempDir dir;
  const fs::path root = dir.path() / "alice";
  const fs::path report = dir.path() / "sent.txt";
  const fs::path errors = dir.path() / "member.err";
  fs::create_directories(root);
  testkit::RoutingServer server(testkit::kmtp::Key(testkit::kTestKey0),
                                {{"tok-a", "alice"}, {"tok-b", "bob"}}, 100);
  server.SyncOwnMessages(true);

  // Bob, in this process, stays connected and writes to alice once per cycle.
  std::unique_ptr<CClient> bob = CClient::Create();
  base::TempDir bob_root;
  testkit::MessageRecorder bob_messages;
  {
    CEngineScope bound(bob.get());
    ASSERT_EQ(init("app-key", "Velmora", "bob", bob_root.path().c_str(), nullptr), bob.get());
    set_msg_listener(&bob_messages);
    clock.advance(std::chrono::seconds(10));
    const collectionEntry entry = testkit::LocalServer(server.port());
    testkit::ConnectRecorder connected;
    connect("tok-b", &entry, 1, "bob", &connected, "2.9.1", CConnectOptions{});
    ASSERT_TRUE(connected.WaitAck());
    ASSERT_EQ(connected.acks[0].code, kCodeOk);
  }
  std::vector<std::string> from_bob;
  const auto start = std::chrono::steady_clock::now();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const size_t before = LinesOf(report);
    const std::string orders = "send " + std::to_string(server.port()) + " " + root.string() + " " +
                               report.string() + " " + std::to_string(cycle * 100000 + 1);
    const pid_t member = SpawnMember(orders, errors);
    ASSERT_GT(member, 0);
    // Killed once its sends are under way: after a varying number of acknowledged ones, so
    // that the kill falls anywhere between a save, its PUBLISH and its PUBACK.
    const size_t wanted = before + 1 + cycle % 3;
    ASSERT_TRUE(testkit::PollUntil([&] { return LinesOf(report) >= wanted; })) << ErrorsOf(errors);
    testkit::SendRecorder sent;
    {
      CEngineScope bound(bob.get());
      const std::string content = "{\"content\":\"bob " + std::to_string(cycle) + "\"}";
      send_msg("alice", 1, 3, "KS:TxtMsg", content.c_str(), nullptr, nullptr, 0, nullptr, 0, &sent,
               0);
    }
    ASSERT_TRUE(sent.WaitResult());
    ASSERT_EQ(sent.results[0].code, kCodeOk);
    from_bob.push_back(sent.results[0].uid);
    kill(member, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(member, &status, 0), member);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
  }
  // Back once more, without sending: the sync brings what it missed and what it sent unanswered.
  const pid_t settle = SpawnMember("settle " + std::to_string(server.port()) + " " + root.string() +
                                       " " + report.string() + " 0",
                                   errors);
  ASSERT_GT(settle, 0);
  int status = 0;
  ASSERT_EQ(waitpid(settle, &status, 0), settle);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);

  const std::map<int64_t, std::string> reported = Reported(report);
  const std::string alice_file = StoreFile(root);
  const std::string bob_file = bob->StoreFolder("bob") + CMessageStore::kFileName;
  ASSERT_FALSE(alice_file.empty());
  for (const auto& [sequence, uid] : reported) {
    EXPECT_EQ(testkit::RowsWithUid(alice_file, uid), 1) << sequence << " " << uid;
    EXPECT_EQ(testkit::RowsWithUid(bob_file, uid), 1) << sequence << " " << uid;
  }
  for (const std::string& uid : from_bob) {
    EXPECT_EQ(testkit::RowsWithUid(alice_file, uid), 1) << uid;
  }
  const size_t routed = server.StoredFor("bob");
  // Nothing the server routed is missing or doubled on either side, reported or not.
  EXPECT_EQ(Count(bob_file, "SELECT COUNT(*) FROM KST_MESSAGE WHERE sender_id='alice'"),
            static_cast<int64_t>(routed));
  EXPECT_EQ(Count(alice_file,
                  "SELECT COUNT(*) FROM KST_MESSAGE WHERE sender_id='alice' AND send_status=30"),
            static_cast<int64_t>(routed));
  EXPECT_EQ(Count(alice_file,
                  "SELECT COUNT(*) - COUNT(DISTINCT extra_column5) FROM KST_MESSAGE "
                  "WHERE extra_column5 != ''"),
            0);
  EXPECT_EQ(Count(bob_file,
                  "SELECT COUNT(*) - COUNT(DISTINCT extra_column5) FROM KST_MESSAGE "
                  "WHERE extra_column5 != ''"),
            0);
  const int64_t failed = Count(
      alice_file, "SELECT COUNT(*) FROM KST_MESSAGE WHERE sender_id='alice' AND send_status!=30");
  std::printf(
      "kill loop: %d kills, %zu sends reported, %zu routed to bob, %zu from bob, %lld of alice's "
      "rows never routed (failed), 0 lost or doubled, %lld ms\n",
      kCycles, reported.size(), routed, from_bob.size(), static_cast<long long>(failed),
      static_cast<long long>(took.count()));
  {
    CEngineScope bound(bob.get());
    app_terminate(0);
  }
  EXPECT_TRUE(testkit::EndTestEngines(&bob));
}

}  // namespace
}  // namespace KeshCloud
