// Pushed messages that arrive together are stored in one transaction: each is stored, announced
// and acknowledged once, in the order pushed, with the newest sync time kept; and an engine
// killed in the middle of a burst has stored every message it acknowledged.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/messaging/kmtp_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;

constexpr int kBurst = 300;
constexpr int64_t kFirstTime = 1767225700000;
// Status of a pushed text that is stored, counted and moves the sync time.
constexpr int64_t kStoredCountedMovesSync = 0x31;

std::string Uid(int n) { return "B-" + std::to_string(n); }

kmtp::Bytes PushedText(int n) {
  DownStreamMessage m;
  m.set_fromuserid("bob");
  m.set_type(1);
  m.set_classname("KS:TxtMsg");
  m.set_content("{\"content\":\"text " + std::to_string(n) + "\"}");
  m.set_datatime(kFirstTime + n);
  m.set_status(kStoredCountedMovesSync);
  m.set_msgid(Uid(n));
  return testkit::Serialized(m);
}

// How often each message id was acknowledged to the server.
std::map<uint16_t, int> Acknowledged(testkit::KmtpServer& server) {
  std::map<uint16_t, int> acks;
  for (const testkit::ReceivedFrame& f : server.Frames()) {
    if (f.frame.type == kmtp::kPubAck) ++acks[f.value];
  }
  return acks;
}

// The server signs alice in and answers the connect's sync with no messages.
testkit::KmtpServerScript AliceScript() {
  HistoryMessagesO empty;
  empty.set_synctime(0);
  empty.set_hasmsg(1);
  testkit::KmtpServerScript script;
  script.queryack_body = testkit::Serialized(empty);
  script.user_id = "alice";
  return script;
}

// Starts the default engine in `root` and signs alice in at the server on `port`; the store's
// file path, empty on failure.
std::string SignIn(const base::TempDir& root, uint16_t port, testkit::MessageRecorder* messages,
                   testkit::ConnectRecorder* connected) {
  if (init("app-key", "Velmora", "device-1", root.path().c_str(), nullptr) == nullptr) return {};
  set_msg_listener(messages);
  const collectionEntry entry = testkit::LocalServer(port);
  connect("tok", &entry, 1, "alice", connected, "2.9.1", CConnectOptions{});
  if (!connected->WaitAck() || connected->Codes() != std::vector<int32_t>{kCodeOk}) return {};
  return CMessageStore::Instance().database_path();
}

class PushBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::PrepareTestEngines(clock_); }
  void TearDown() override { EXPECT_TRUE(testkit::EndTestEngines()); }

  std::string Start() { return SignIn(root_, server_.port(), &messages_, &connected_); }

  bool PushBurst() {
    for (int n = 1; n <= kBurst; ++n) {
      if (!server_.PushPublish("s_msg", "", static_cast<uint16_t>(n), PushedText(n), 1, false)) {
        return false;
      }
    }
    return true;
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir root_;
  testkit::KmtpServer server_{kmtp::Key(testkit::kTestKey0), AliceScript()};
  testkit::MessageRecorder messages_;
  testkit::ConnectRecorder connected_;
};

TEST_F(PushBatchTest, BurstIsStoredAnnouncedAndAcknowledgedOnceInOrder) {
  const std::string file = Start();
  ASSERT_FALSE(file.empty());
  // Pushed messages move the sync time only once the connect's sync is over.
  ASSERT_TRUE(testkit::PollUntil([] { return CClient::GetInstance().IsSyncFinished(); }));
  ASSERT_TRUE(PushBurst());
  ASSERT_TRUE(server_.WaitForCount(kmtp::kPubAck, kBurst));
  ASSERT_TRUE(messages_.WaitReceived(kBurst));

  const std::map<uint16_t, int> acks = Acknowledged(server_);
  ASSERT_EQ(acks.size(), static_cast<size_t>(kBurst));
  for (const auto& [id, times] : acks) EXPECT_EQ(times, 1) << "message id " << id;
  std::vector<std::string> expected;
  for (int n = 1; n <= kBurst; ++n) expected.push_back(Uid(n));
  EXPECT_EQ(messages_.ReceivedUids(), expected);
  for (int n : {1, kBurst / 2, kBurst}) EXPECT_EQ(testkit::RowsWithUid(file, Uid(n)), 1);

  CMessageStore& store = CMessageStore::Instance();
  EXPECT_EQ(store.GetMessageCount("bob", 1), kBurst);
  EXPECT_EQ(store.GetUnreadCount("bob", 1), kBurst);
  int64_t sync_time = 0, send_time = 0;
  ASSERT_TRUE(store.GetSyncTime(&sync_time, &send_time));
  EXPECT_EQ(sync_time, kFirstTime + kBurst) << "the newest pushed time is the sync time";
}

// The engine runs in a child process that is killed while the burst is being stored. Whatever
// the server got a PUBACK for must be in the child's file; the rest the server still holds. The
// child is forked before this process starts any thread of the test (the server's come after),
// so that it inherits no lock some other thread held.
TEST(PushBatchKill, EngineKilledMidBurstHasStoredEveryMessageItAcknowledged) {
  base::TempDir root;
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(to_child[1]);
    close(from_child[0]);
    uint16_t port = 0;
    if (read(to_child[0], &port, sizeof port) != sizeof port) _exit(2);
    base::ManualClock clock;
    base::ScopedClock scoped(clock);
    testkit::PrepareTestEngines(clock);
    testkit::MessageRecorder messages;
    testkit::ConnectRecorder connected;
    const std::string file = SignIn(root, port, &messages, &connected);
    const std::string line = file + "\n";
    if (file.empty() || write(from_child[1], line.data(), line.size()) < 0) _exit(3);
    for (;;) pause();  // until killed
  }
  close(to_child[0]);
  close(from_child[1]);
  // Ends the child whatever happens below.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{child};

  testkit::KmtpServer server(kmtp::Key(testkit::kTestKey0), AliceScript());
  const uint16_t port = server.port();
  ASSERT_EQ(write(to_child[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  close(to_child[1]);
  std::string file;
  char c = 0;
  pollfd p{from_child[0], POLLIN, 0};
  while (poll(&p, 1, static_cast<int>(2 * testkit::kWait.count())) == 1 &&
         read(from_child[0], &c, 1) == 1 && c != '\n') {
    file.push_back(c);
  }
  close(from_child[0]);
  ASSERT_FALSE(file.empty()) << "the engine in the child did not sign in";

  for (int n = 1; n <= kBurst; ++n) {
    ASSERT_TRUE(server.PushPublish("s_msg", "", static_cast<uint16_t>(n), PushedText(n), 1, false));
  }
  // Killed once a part of the burst is acknowledged, while the rest is on its way.
  const bool some = server.WaitForCount(kmtp::kPubAck, kBurst / 10);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  reaper.pid = 0;
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(some) << "no PUBACK before the kill";

  const std::map<uint16_t, int> acks = Acknowledged(server);
  ASSERT_FALSE(acks.empty());
  for (const auto& [id, times] : acks) {
    EXPECT_EQ(times, 1) << "message id " << id;
    EXPECT_EQ(testkit::RowsWithUid(file, Uid(id)), 1) << "acknowledged but not stored: " << id;
  }
}

}  // namespace
}  // namespace KeshCloud
