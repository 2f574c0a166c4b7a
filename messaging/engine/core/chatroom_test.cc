// Chat rooms end to end: an engine signed in to the routing server on 127.0.0.1 with a real
// store, the project clock advanced by the tests. Notices pull the room's messages, a pending
// pull queues the newest notice, the timer re-pulls what got no answer, a lost connection clears
// the pending pulls and the key/value notice reaches the status listener once per join.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/data_queue.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/fake_channel/protocol_log_capture.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;
using testkit::ConnectRecorder;
using testkit::ExceptionRecorder;
using testkit::LogRecorder;
using testkit::MessageRecorder;
using testkit::PollUntil;
using testkit::StatusRecorder;

// Real time given to the engine's threads before checking that something did not happen.
constexpr auto kQuiet = std::chrono::milliseconds(300);
// Longer than the processing thread's pause after a status item.
constexpr auto kSettle = std::chrono::milliseconds(50);

class ChatroomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::PrepareTestEngines(clock_);
    ASSERT_NE(init("app-key", "Velmora", "device-1", root_.path().c_str(), nullptr), nullptr);
    set_msg_listener(&messages_);
    set_chatroom_staus_listener(&status_);
    set_rtlog_listener(&logs_);
    set_exception_listener(&exceptions_);
    // The connection events an earlier test's engine left in the queue (a loss resets the rooms'
    // pulls) are handled before this test starts.
    ASSERT_TRUE(PollUntil([] { return CDataQueue::Instance().Size() == 0; }));
    std::this_thread::sleep_for(kSettle);
    server_.JoinRoom("room-1", "alice");
    server_.JoinRoom("room-2", "alice");
  }

  void TearDown() override { EXPECT_TRUE(testkit::EndTestEngines()); }

  CClient& client() { return CClient::GetInstance(); }
  CMessageStore& store() { return client().Store(); }

  // Connects alice (without leaving the current connection) and waits for the first sync.
  void SignIn(bool kv_sync = true) {
    clock_.advance(std::chrono::seconds(3));  // past the quick-reconnect refusal, short of 6 s
    const collectionEntry entry = testkit::LocalServer(server_.port());
    CConnectOptions options;
    options.chatroom_kv_sync = kv_sync ? 1 : 0;
    ConnectRecorder& listener = connects_.emplace_back();
    connect("tok-a", &entry, 1, "alice", &listener, "2.9.1", options);
    ASSERT_TRUE(listener.WaitAck());
    ASSERT_EQ(listener.Codes()[0], kCodeOk);
    ASSERT_TRUE(PollUntil([&] { return client().IsSyncFinished(); }));
  }

  int64_t Say(const std::string& room, const std::string& text) {
    return server_.AddRoomMessage(room, "bob", "KS:TxtMsg", "{\"content\":\"" + text + "\"}");
  }

  bool Settled(const std::string& room) {
    return PollUntil([&] {
      const CClient::CChatroomState state = client().ChatroomState(room);
      return !state.pending && state.queued_notice == 0;
    });
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir root_;
  testkit::RoutingServer server_{
      kmtp::Key(testkit::kTestKey0), {{"tok-a", "alice"}, {"tok-b", "bob"}}, 100};
  // Listeners handed to the engine outlive it: TearDown ends it first.
  std::deque<ConnectRecorder> connects_;
  MessageRecorder messages_;
  StatusRecorder status_;
  LogRecorder logs_;
  ExceptionRecorder exceptions_;
};

TEST_F(ChatroomTest, NoticeForAJoinedRoomPullsStoresAndAnnouncesItsMessagesOnce) {
  SignIn();
  client().SetChatroomQuit("room-1", false);
  const int64_t t1 = Say("room-1", "one");
  ASSERT_TRUE(messages_.WaitSize(messages_.received, 1));
  ASSERT_TRUE(Settled("room-1"));
  // A repeated notice of what is stored pulls nothing; a new message pulls from the newest one.
  server_.NotifyRoom("room-1", t1);
  const int64_t t2 = Say("room-1", "two");
  ASSERT_TRUE(messages_.WaitSize(messages_.received, 2));
  ASSERT_TRUE(Settled("room-1"));
  std::this_thread::sleep_for(kQuiet);

  EXPECT_EQ(messages_.ReceivedUids(), (std::vector<std::string>{"C-1", "C-2"}));
  const std::vector<CMessageInfo> received = messages_.Copy(messages_.received);
  for (const CMessageInfo& r : received) {
    EXPECT_EQ(r.target_id, "room-1");
    EXPECT_EQ(r.category, 4);
    EXPECT_EQ(r.sender_id, "bob");
    EXPECT_TRUE(r.incoming);
    EXPECT_GT(r.message_id, 0);
  }
  EXPECT_EQ(store().GetMessageCount("room-1", 4), 2);
  const auto pulls = server_.RoomPulls();
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].room_id, "room-1");
  EXPECT_EQ(pulls[0].sync_time, t1);  // nothing pulled before: from the notice
  EXPECT_EQ(pulls[1].sync_time, t1);  // from the newest stored message
  EXPECT_EQ(client().GetChatroomPullTime("room-1"), t2);
}

TEST_F(ChatroomTest, NoticeForARoomNotJoinedPullsNothing) {
  SignIn();
  testkit::ProtocolLogCapture log;
  client().SetChatroomQuit("room-2", false);
  client().SetChatroomQuit("room-2", true);
  struct Case {
    const char* name;
    const char* room;
  } cases[] = {{"never joined", "room-1"}, {"joined, then quit", "room-2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t t = Say(c.room, "hello");
    ASSERT_TRUE(log.WaitFor(std::string("notify_chrm;;;tid:") + c.room +
                            ",pending:0,quit:1,ntf:" + std::to_string(t)));
    EXPECT_TRUE(client().ChatroomState(c.room).quit);
  }
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(server_.RoomPulls().empty());
  EXPECT_TRUE(messages_.Copy(messages_.received).empty());
}

TEST_F(ChatroomTest, NoticesWhilePendingKeepTheNewestAndOneMorePullFollowsUnlessCovered) {
  SignIn();
  testkit::ProtocolLogCapture log;
  struct Case {
    const char* name;
    const char* room;
    bool newer_messages;  // else the first message's notice again
    size_t pulls;
    size_t announced;
  } cases[] = {
      {"newer messages came", "room-1", true, 2, 3},
      {"the answer covers the notice", "room-2", false, 1, 1},
  };
  size_t pulls_before = 0;
  size_t announced_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client().SetChatroomQuit(c.room, false);
    server_.HoldRoomPulls(true);
    const int64_t t1 = Say(c.room, "one");
    ASSERT_TRUE(server_.WaitForRoomPulls(pulls_before + 1));
    int64_t newest = t1;
    if (c.newer_messages) {
      const int64_t t2 = Say(c.room, "two");
      newest = Say(c.room, "three");
      for (int64_t t : {t2, newest}) {
        ASSERT_TRUE(log.WaitFor(std::string("notify_chrm;;;pending,tid:") + c.room +
                                ",ntf:" + std::to_string(t)));
      }
    } else {
      server_.NotifyRoom(c.room, t1);
      ASSERT_TRUE(log.WaitFor(std::string("notify_chrm;;;pending,tid:") + c.room +
                              ",ntf:" + std::to_string(t1)));
    }
    EXPECT_EQ(client().ChatroomState(c.room).queued_notice, newest);
    server_.HoldRoomPulls(false);
    server_.ReleaseRoomPulls();
    ASSERT_TRUE(messages_.WaitSize(messages_.received, announced_before + c.announced));
    ASSERT_TRUE(Settled(c.room));
    std::this_thread::sleep_for(kQuiet);

    const auto pulls = server_.RoomPulls();
    ASSERT_EQ(pulls.size(), pulls_before + c.pulls);
    if (c.pulls == 2) {
      EXPECT_EQ(pulls.back().sync_time, t1);  // the later of pull time and newest stored
    }
    EXPECT_EQ(messages_.Copy(messages_.received).size(), announced_before + c.announced);
    EXPECT_EQ(store().GetMessageCount(c.room, 4), static_cast<int>(c.announced));
    EXPECT_EQ(client().GetChatroomPullTime(c.room), newest);
    pulls_before = pulls.size();
    announced_before += c.announced;
  }
}

TEST_F(ChatroomTest, TimerRepullsAPendingRoomAfterSixSecondsNotBefore) {
  SignIn();
  client().SetChatroomQuit("room-1", false);
  server_.HoldRoomPulls(true);
  const int64_t t1 = Say("room-1", "one");
  ASSERT_TRUE(server_.WaitForRoomPulls(1));
  clock_.advance(std::chrono::seconds(6));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(server_.RoomPulls().size(), 1u);
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(server_.WaitForRoomPulls(2));
  const auto pulls = server_.RoomPulls();
  EXPECT_EQ(pulls[1].sync_time, t1);  // again from where the pull started
  EXPECT_TRUE(client().ChatroomState("room-1").pending);

  // Both answers come; the message is stored and announced once.
  server_.HoldRoomPulls(false);
  server_.ReleaseRoomPulls();
  ASSERT_TRUE(messages_.WaitSize(messages_.received, 1));
  ASSERT_TRUE(Settled("room-1"));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(messages_.ReceivedUids(), std::vector<std::string>{"C-1"});
  EXPECT_EQ(store().GetMessageCount("room-1", 4), 1);
}

TEST_F(ChatroomTest, LostConnectionClearsThePendingPullSoTheNextNoticePullsAtOnce) {
  SignIn();
  client().SetChatroomQuit("room-1", false);
  server_.HoldRoomPulls(true);
  Say("room-1", "one");
  ASSERT_TRUE(server_.WaitForRoomPulls(1));
  ASSERT_TRUE(PollUntil([&] { return client().ChatroomState("room-1").pending; }));
  server_.DropMember("alice");
  ASSERT_TRUE(exceptions_.WaitSize(exceptions_.codes, 1));
  EXPECT_EQ(exceptions_.Copy(exceptions_.codes)[0], kCodeConnectionLost);
  // Cleared right after the exception listener was told.
  EXPECT_TRUE(PollUntil([&] { return !client().ChatroomState("room-1").pending; }));
  EXPECT_FALSE(client().ChatroomState("room-1").quit);  // still joined

  server_.HoldRoomPulls(false);
  SignIn();
  const int64_t t2 = Say("room-1", "two");
  ASSERT_TRUE(server_.WaitForRoomPulls(2));
  EXPECT_EQ(server_.RoomPulls()[1].sync_time, t2);
  ASSERT_TRUE(messages_.WaitSize(messages_.received, 1));
  EXPECT_EQ(messages_.ReceivedUids(), std::vector<std::string>{"C-2"});
}

TEST_F(ChatroomTest, PullWithoutAChannelLeavesTheRoomPendingForTheTimer) {
  testkit::ProtocolLogCapture log;
  client().SetChatroomQuit("room-1", false);
  // Answered 30001 at once on this thread, which must not meet the chat-room lock.
  client().PullChatroomMessages("room-1", 1767225600000, false);
  EXPECT_TRUE(client().ChatroomState("room-1").pending);
  EXPECT_TRUE(log.Contains("P-code-C;;;chrm_msg;;;30001"));
  log.Clear();
  // The timer launches it again, also answered at once, on its own thread.
  clock_.advance(std::chrono::seconds(7));
  ASSERT_TRUE(log.WaitFor("P-code-C;;;chrm_msg;;;30001"));
  EXPECT_TRUE(client().ChatroomState("room-1").pending);
}

TEST_F(ChatroomTest, KeyValueNoticeIsGivenOncePerJoin) {
  SignIn();
  client().SetChatroomQuit("room-1", false);
  const int64_t v1 = server_.SetRoomEntry("room-1", "topic", "hiking", "bob");
  ASSERT_TRUE(status_.WaitSize(status_.rooms, 1));
  const int64_t v2 = server_.SetRoomEntry("room-1", "mood", "sunny", "bob");
  ASSERT_TRUE(server_.WaitForStatusPulls(2));
  ASSERT_TRUE(PollUntil([&] {
    int64_t version = 0;
    return store().GetChatroomStatusVersion("room-1", &version) && version == v2;
  }));
  std::vector<std::pair<std::string, std::string>> entries;
  store().GetAllChatroomStatus("room-1", &entries);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"mood", "sunny"},
                                                                       {"topic", "hiking"}}));
  const auto pulls = server_.StatusPulls();
  EXPECT_EQ(pulls[0].sync_time, 0);   // first the complete set
  EXPECT_EQ(pulls[1].sync_time, v1);  // then what changed after the stored version
  EXPECT_EQ(status_.Copy(status_.rooms), std::vector<std::string>{"room-1"});

  client().SetChatroomQuit("room-1", true);
  client().SetChatroomQuit("room-1", false);
  server_.SetRoomEntry("room-1", "topic", "", "bob", /*deleted=*/true);
  ASSERT_TRUE(status_.WaitSize(status_.rooms, 2));
  ASSERT_TRUE(PollUntil([&] {
    std::vector<std::pair<std::string, std::string>> now;
    store().GetAllChatroomStatus("room-1", &now);
    return now.size() == 1;
  }));
  EXPECT_EQ(status_.Copy(status_.rooms), (std::vector<std::string>{"room-1", "room-1"}));
}

TEST_F(ChatroomTest, KeyValueNoticeStartsNoPullWithoutTheSyncOption) {
  SignIn(/*kv_sync=*/false);
  client().SetChatroomQuit("room-1", false);
  server_.SetRoomEntry("room-1", "topic", "hiking", "bob");
  // A room message sent after it travels the same connection: once its pull is in, a key/value
  // pull would have been too.
  Say("room-1", "one");
  ASSERT_TRUE(server_.WaitForRoomPulls(1));
  ASSERT_TRUE(messages_.WaitSize(messages_.received, 1));
  EXPECT_TRUE(server_.StatusPulls().empty());
  EXPECT_TRUE(status_.Copy(status_.rooms).empty());
}

TEST_F(ChatroomTest, LogUploadRequestReachesTheRealTimeLogListener) {
  SignIn();
  server_.RequestLogUpload("alice", "upload:2026-01-01");
  ASSERT_TRUE(logs_.WaitSize(logs_.uploads, 1));
  EXPECT_EQ(logs_.Copy(logs_.uploads), std::vector<std::string>{"upload:2026-01-01"});
}

TEST_F(ChatroomTest, DisconnectDropsEveryRoomState) {
  SignIn();
  client().SetChatroomQuit("room-1", false);
  Say("room-1", "one");
  ASSERT_TRUE(messages_.WaitSize(messages_.received, 1));
  ASSERT_TRUE(Settled("room-1"));
  EXPECT_GT(client().GetChatroomPullTime("room-1"), 0);
  disconnect(0);
  const CClient::CChatroomState state = client().ChatroomState("room-1");
  EXPECT_TRUE(state.quit);
  EXPECT_EQ(state.pull_time, 0);
}

}  // namespace
}  // namespace KeshCloud
