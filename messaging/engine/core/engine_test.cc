/*
 * Drives the messaging engine through its flat C-style calls and reads the outcome from recorders,
 * from what a local test server received and from the message store. The engine and its store are
 * process-wide singletons, so each test readies them in SetUp and must end them in TearDown,
 * before the recorders are destroyed. One fixture scripts single server answers; the other uses a
 * routing server that keeps messages between members, so that sending, offline storage and batched
 * sync can be followed end to end. Time comes from a manual clock; only the waits for other
 * threads use real time.
 */
#include "messaging/engine/core/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "messaging/engine/commands/CSMsg.pb.h"
#include "messaging/engine/commands/message_command.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/data_queue.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/messaging/kmtp_server.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

using testkit::ConnectRecorder;
using testkit::ExceptionRecorder;
using testkit::KmtpServer;
using testkit::MessageRecorder;
using testkit::PollUntil;
using testkit::ProfileRecorder;
using testkit::SendRecorder;
using testkit::Serialized;
using testkit::TokenRecorder;
namespace kmtp = testkit::kmtp;

// The text is pasted into the JSON as it stands, so it must hold no quotes or backslashes. Passing
// the same uid and time again yields the same message, which is how the duplicate test gets its
// second copy.
DownStreamMessage Down(const std::string& from, const std::string& uid, int64_t time,
                       const std::string& text) {
  DownStreamMessage m;
  m.set_fromuserid(from);
  m.set_type(1);
  m.set_classname("KS:TxtMsg");
  m.set_content("{\"content\":\"" + text + "\"}");
  m.set_datatime(time);
  m.set_status(0x30);
  m.set_msgid(uid);
  return m;
}

// The engine keeps raw pointers to the listeners it is given. A listener that may still be called
// after a test body returns therefore belongs in this fixture, whose members go only after
// TearDown.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs a day after the one before, so that the transport's quick-reconnect
    // refusal of an earlier test lies in the past.
    testkit::PrepareTestEngines(clock_);
    // An empty sync answer by default: the connect's sync finishes at once.
    HistoryMessagesO empty;
    empty.set_synctime(0);
    empty.set_hasmsg(1);
    // The answer has to be in the script before any connect, because the first sync asks for it as
    // part of connecting. A test that wants messages from that sync replaces it before it
    // connects.
    server_.Update([&](testkit::KmtpServerScript& s) { s.queryack_body = Serialized(empty); });
  }

  void TearDown() override { EXPECT_TRUE(testkit::EndTestEngines()); }

  // The key and root are the same on each call, so a second Init within a test gets the running
  // engine back instead of a new one.
  CClient* Init() { return init("app-key", "Velmora", "device-1", root_.path().c_str(), nullptr); }

  // Does not wait for an answer: the caller follows up with WaitAck on the listener. For a login
  // to succeed, the server script must name the same user, unless the user passed here is empty.
  void Connect(const std::string& user, ConnectRecorder* listener, const char* token = "tok") {
    const collectionEntry entry = testkit::LocalServer(server_.port());
    connect(token, &entry, 1, user.c_str(), listener, "2.9.1", CConnectOptions{});
  }

  // Connects `user` and waits until the connection stands and the first sync has finished.
  void ConnectAndSync(const std::string& user) {
    // The server has to name the user who connects; with another name the connect would end in
    // kCodeIdReject. A failed ASSERT in this helper returns from the helper only, and the calling
    // test runs on.
    server_.Update([&](testkit::KmtpServerScript& s) { s.user_id = user; });
    ASSERT_NE(Init(), nullptr);
    // Set before connecting, so that a batch from the first sync finds a listener.
    set_msg_listener(&messages_);
    Connect(user, &connect_);
    ASSERT_TRUE(connect_.WaitAck());
    ASSERT_EQ(connect_.acks[0].code, kCodeOk);
    ASSERT_TRUE(PollUntil([] { return CClient::GetInstance().IsSyncFinished(); }));
  }

  // Declared before the scoped clock that refers to it, and so destroyed after it.
  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir root_;
  KmtpServer server_{kmtp::Key(testkit::kTestKey0)};
  ConnectRecorder connect_;
  MessageRecorder messages_;
  // Recorders a test hands to the engine: they outlive it, since TearDown ends it first.
  std::deque<SendRecorder> sent_;
  // A deque, because emplace_back leaves references to earlier elements valid. A vector could move
  // recorders whose addresses the engine already holds.
  std::deque<ConnectRecorder> connects_;
  ExceptionRecorder exceptions_;
};

// Each case breaks one condition only, so the code it gets belongs to that check. The
// uninitialised case must come first, since the later ones start the engine and leave it running.
TEST_F(EngineTest, FlatFunctionsCheckListenerArgumentsAndClientFirst) {
  const std::string long_id(65, 'u');
  collectionEntry entry;
  entry.host = "127.0.0.1";
  entry.port = server_.port();
  struct Case {
    const char* name;
    bool initialised;
    const char* token;
    std::string user;
    int count;
    int32_t code;
  } cases[] = {
      {"before init", false, "tok", "alice", 1, kCodeClientUninitialized},
      {"user id of 65 characters", true, "tok", long_id, 1, kCodeInvalidArgument},
      {"empty token", true, "", "alice", 1, kCodeInvalidArgument},
      {"no servers", true, "tok", "alice", 0, kCodeInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.initialised) {
      ASSERT_NE(Init(), nullptr);
    }
    ConnectRecorder listener;
    connect(c.token, &entry, c.count, c.user.c_str(), &listener, "2.9.1", CConnectOptions{});
    ASSERT_EQ(listener.acks.size(), 1u);  // answered on the caller's thread
    EXPECT_EQ(listener.acks[0].code, c.code);
  }
  // None of the four refusals got as far as opening a connection.
  EXPECT_EQ(server_.Accepted(), 0u);

  // Null listeners are refused without a call; an empty storage root leaves the engine alone.
  connect("tok", &entry, 1, "alice", nullptr, "2.9.1", CConnectOptions{});
  set_msg_listener(nullptr);
  // A null result with a different key and an empty root must not disturb the engine started
  // above: the next Init still returns the one client instance.
  EXPECT_EQ(init("other-key", "Velmora", "device-1", "", nullptr), nullptr);
  EXPECT_EQ(Init(), &CClient::GetInstance());
  EXPECT_EQ(reg_msg(std::string(257, 'n').c_str(), 3), 0);
  // Registering 1 and then 3 leaves the flags at 3, so a repeated registration is not ignored. The
  // 257-character name before it is refused with 0.
  EXPECT_EQ(reg_msg("KS:TxtMsg", 1), 1);
  EXPECT_EQ(reg_msg("KS:TxtMsg", 3), 1);
  int32_t flags = 0;
  ASSERT_TRUE(CClient::GetInstance().MessageTypeFlags("KS:TxtMsg", &flags));
  EXPECT_EQ(flags, 3);

  // Ending the engine brings back the uninitialised answers. The recorder can be a local because
  // the result is read straight after send_msg, with no wait.
  app_terminate(0);
  SendRecorder sent;
  send_msg("bob", 1, 3, "KS:TxtMsg", "{}", nullptr, nullptr, 0, nullptr, 0, &sent, 0);
  ASSERT_EQ(sent.results.size(), 1u);
  EXPECT_EQ(sent.results[0].code, kCodeClientUninitialized);
  EXPECT_EQ(reg_msg("KS:TxtMsg", 1), 0);
}

// The order of the calls is the order of the expected results. Bad arguments are refused even with
// no engine, so type 0, a null key and an empty user id give kCodeInvalidArgument, while valid
// calls give kCodeClientUninitialized before Init and kCodeNoConnection after it. Nothing waits
// before comparing, so an answer from another thread could be missed.
TEST_F(EngineTest, MediaAndUserLaunchersAnswerTheirRefusalsOnTheCallersThread) {
  TokenRecorder tokens;
  ProfileRecorder users;
  file_token(1, &tokens);  // no engine yet
  file_token(0, &tokens);
  file_url(1, nullptr, "n", &tokens);
  userinfo("", &users);
  userinfo("bob", &users);
  ASSERT_NE(Init(), nullptr);
  file_token(2, &tokens);  // no connection: the transport's answer
  file_url(1, "k", "n", &tokens);
  userinfo("bob", &users);
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {kCodeClientUninitialized, ""},
      {kCodeInvalidArgument, "parameter error"},
      {kCodeInvalidArgument, "parameter error"},
      {kCodeNoConnection, ""},
      {kCodeNoConnection, ""},
  };
  EXPECT_EQ(tokens.results, expected);
  EXPECT_EQ(users.errors, (std::vector<int32_t>{kCodeInvalidArgument, kCodeClientUninitialized,
                                                kCodeNoConnection}));
  EXPECT_EQ(users.profiles.size(), 0u);
}

// Both threads may reach init at the same moment, and whichever comes second must get the first
// one's engine. The two pointers are read only after the joins, so they need no lock.
TEST_F(EngineTest, InitFromTwoThreadsStartsOneEngine) {
  CClient* first = nullptr;
  CClient* second = nullptr;
  std::thread a([&] { first = Init(); });
  std::thread b([&] { second = Init(); });
  a.join();
  b.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->IsStarted());
  // The same key again keeps the running engine; terminate then ends it.
  EXPECT_EQ(Init(), first);
  app_terminate(0);
  // The pointer is still valid here because it refers to the singleton client, which outlives the
  // engine run that was just ended.
  EXPECT_FALSE(first->IsStarted());
}

TEST_F(EngineTest, StoreFolderOfAUserIdIsOneOwnerOnlyFolderInsideTheRoot) {
  // Used unescaped, this id would lead from root/app-key/../al/ice to root/al/ice, outside the
  // key's folder. Escaping the dots and slashes makes it the single name %2E%2E%2Fal%2Fice, and
  // the check on root/al further down shows that the raw path was not used.
  const std::string user = "../al/ice";
  server_.Update([&](testkit::KmtpServerScript& s) { s.user_id = user; });
  ASSERT_NE(Init(), nullptr);
  Connect(user, &connect_);
  ASSERT_TRUE(connect_.WaitAck());
  EXPECT_EQ(connect_.acks[0].code, kCodeOk);
  EXPECT_EQ(connect_.acks[0].user_id, user);
  EXPECT_EQ(connect_.opened, std::vector<int32_t>{kCodeOk});

  const std::filesystem::path folder = root_.path() / "app-key" / "%2E%2E%2Fal%2Fice";
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries. 0700
  // leaves group and others without access, whatever the umask of the test run.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(CMessageStore::Instance().IsOpen());
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "al"));
  EXPECT_EQ(std::filesystem::path(CClient::GetInstance().StoreFolder(user)).parent_path(), folder);
}

TEST_F(EngineTest, EveryUserIdHasAStoreFolderOfItsOwn) {
  // Letters, digits, underscore and hyphen stay; the other bytes in the table become % and two
  // upper-case hex digits, so the two UTF-8 bytes of an accented letter give two escapes. The
  // percent sign is escaped too: a/b becomes a%2Fb, while an id that is literally a%2Fb becomes
  // a%252Fb. A lone % for the empty id cannot clash, since an escape always has two digits after
  // it.
  const std::pair<std::string, std::string> cases[] = {
      {"alice", "alice"},
      {"user_42-b", "user_42-b"},
      {"a:b", "a%3Ab"},
      {"a_b", "a_b"},
      {"a/b", "a%2Fb"},
      {"a%2Fb", "a%252Fb"},
      {"jos\xC3\xA9", "jos%C3%A9"},
      {"jos\xC3\xBC", "jos%C3%BC"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a\\b\nc", "a%5Cb%0Ac"},
      {"bob@velmora.app", "bob%40velmora%2Eapp"},
      {"", "%"},
  };
  std::set<std::string> folders;
  for (const auto& [id, safe] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(CClient::SafeFileName(id), safe);
    folders.insert(CClient::SafeFileName(id));
  }
  // A set drops equal names, so a full count means no two ids share a folder.
  EXPECT_EQ(folders.size(), std::size(cases));

  // Two members whose ids used to meet in one folder each open a store file of their own.
  ASSERT_NE(Init(), nullptr);
  for (const std::string user : {"a:b", "a_b", "a/b"}) {
    SCOPED_TRACE(user);
    clock_.advance(std::chrono::seconds(10));  // past the quick-reconnect refusal
    // The script names one user at a time and has to follow the loop, or the second connect would
    // be refused as another user's.
    server_.Update([&](testkit::KmtpServerScript& s) { s.user_id = user; });
    ConnectRecorder& listener = connects_.emplace_back();
    Connect(user, &listener, ("tok-" + user).c_str());
    ASSERT_TRUE(listener.WaitAck());
    EXPECT_EQ(listener.acks[0].code, kCodeOk);
    EXPECT_EQ(CMessageStore::Instance().user_id(), user);
    disconnect(0);
  }
  for (const char* name : {"a%3Ab", "a_b", "a%2Fb"}) {
    EXPECT_TRUE(std::filesystem::exists(root_.path() / "app-key" / name / "storage")) << name;
  }
}

// With an empty id the engine cannot know which store to open until the server's answer names the
// user. The ack, the opened store and the folder on disk must then all agree on that name.
TEST_F(EngineTest, ConnectWithoutAUserIdOpensTheStoreOfTheUserTheServerNames) {
  server_.Update([](testkit::KmtpServerScript& s) { s.user_id = "alice"; });
  ASSERT_NE(Init(), nullptr);
  Connect("", &connect_);
  ASSERT_TRUE(connect_.WaitAck());
  auto hold = connect_.Hold();
  EXPECT_EQ(connect_.acks[0].code, kCodeOk);
  EXPECT_EQ(connect_.acks[0].user_id, "alice");
  EXPECT_EQ(connect_.opened, std::vector<int32_t>{kCodeOk});
  EXPECT_EQ(CMessageStore::Instance().user_id(), "alice");
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "app-key" / "alice"));
}

// A status of 0 is not enough to be connected: the engine also compares the name in the answer
// with the one it asked for. A different name gives kCodeIdReject and a missing one
// kCodeTokenIncorrect, the same code as status 4.
TEST_F(EngineTest, ConnackRefusalsReachTheConnectListener) {
  struct Case {
    const char* name;
    uint16_t status;
    std::string named_user;
    int32_t code;
  } cases[] = {
      {"wrong token", 4, "alice", kCodeTokenIncorrect},
      {"another user named", 0, "mallory", kCodeIdReject},
      {"no user named", 0, "", kCodeTokenIncorrect},
      {"redirect", 6, "alice", kCodeRedirect},
  };
  ASSERT_NE(Init(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.advance(std::chrono::seconds(10));  // past the quick-reconnect refusal
    server_.Update([&](testkit::KmtpServerScript& s) {
      s.connack_status = c.status;
      s.user_id = c.named_user;
    });
    ConnectRecorder& listener = connects_.emplace_back();
    // The case name doubles as the token, so each case connects with a token of its own.
    Connect("alice", &listener, c.name);
    ASSERT_TRUE(listener.WaitAck());
    EXPECT_EQ(listener.acks[0].code, c.code);
    // A refused connect reports no user, even where the server's answer named alice. The folder
    // check below shows that the name mallory, sent by the server, did not lead to a store either.
    EXPECT_EQ(listener.acks[0].user_id, "");
    EXPECT_FALSE(CClient::GetInstance().IsConnected());
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "app-key" / "mallory"));
    disconnect(0);
  }
}

TEST_F(EngineTest, SentTextIsMarkedSentWithTheServersUidAndTime) {
  ConnectAndSync("alice");
  CSaveMessageArgs row;
  row.target_id = "bob";
  row.category = 1;
  row.object_name = "KS:TxtMsg";
  row.sender_id = "alice";
  row.content = "{\"content\":\"hello\"}";
  // The sent status starts at 10, sending. Handing the row id to send_msg ties the server's answer
  // to this row, which then moves to 30 for sent or 20 for failed.
  row.sent_status = 10;
  row.keep_time = true;
  const int64_t row_id = CMessageStore::Instance().SaveMessage(row);
  ASSERT_GT(row_id, 0);

  SendRecorder& sent = sent_.emplace_back();
  send_msg("bob", 1, 3, "KS:TxtMsg", row.content.c_str(), nullptr, nullptr, row_id, nullptr, 0,
           &sent, 0);
  ASSERT_TRUE(sent.WaitResult());
  ASSERT_EQ(sent.results.size(), 1u);
  EXPECT_EQ(sent.results[0].code, kCodeOk);
  EXPECT_EQ(sent.results[0].uid, "UID-1");
  EXPECT_EQ(sent.results[0].time, 1767225600250);

  CMessageInfo stored;
  // Read without polling once the listener has its result. That works only because the row is
  // updated before the listener is called, an order that callers can rely on when they reload a
  // message in the callback.
  ASSERT_TRUE(CMessageStore::Instance().GetMessage(row_id, &stored));
  EXPECT_EQ(stored.sent_status, 30);
  EXPECT_EQ(stored.message_uid, "UID-1");
  EXPECT_EQ(stored.sent_time, 1767225600250);

  bool seen = false;
  for (const auto& f : server_.Frames()) {
    if (f.frame.type != kmtp::kPublish || !f.publish) continue;
    UpStreamMessage up;
    // The partial parse accepts a message whose required fields are not all set, so the checks
    // below cover just the fields this test is about.
    ASSERT_TRUE(up.ParsePartialFromArray(f.publish->payload.data(),
                                         static_cast<int>(f.publish->payload.size())));
    EXPECT_EQ(f.publish->topic, "ppMsgP");
    EXPECT_EQ(f.publish->target, "bob");
    EXPECT_EQ(up.content(), row.content);
    seen = true;
  }
  // The loop skips frames that are not publishes, so without this flag the test would pass with
  // none received at all.
  EXPECT_TRUE(seen);
}

// Transfer type 1 goes out at QoS 0 for categories 1 to 5 and 12, but 7 and 8 stay at QoS 1 even
// then. For category 1, type 0 is treated like type 3. Category 4 shares one topic between types 2
// and 3, and category 6 uses the topic of category 1.
TEST_F(EngineTest, EveryConversationAndTransferTypePublishesOnItsTopicAndQos) {
  ConnectAndSync("alice");
  struct Case {
    int32_t category;
    int32_t transfer_type;
    const char* topic;
    int qos;
  } cases[] = {
      {1, 1, "ppMsgS", 0},   {1, 2, "ppMsgN", 1},  {1, 3, "ppMsgP", 1},  {1, 0, "ppMsgP", 1},
      {2, 1, "pdMsgS", 0},   {2, 3, "pdMsgP", 1},  {3, 1, "pgMsgS", 0},  {3, 2, "pgMsgN", 1},
      {4, 1, "chatMsgS", 0}, {4, 2, "chatMsg", 1}, {4, 3, "chatMsg", 1}, {5, 1, "pcMsgS", 0},
      {6, 3, "ppMsgP", 1},   {7, 1, "pmcMsgN", 1}, {8, 1, "pmpMsgN", 1}, {8, 3, "pmpMsgN", 1},
      {12, 1, "prMsgS", 0},  {12, 2, "prMsgN", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "category " << c.category << ", transfer type " << c.transfer_type);
    // Counting first and waiting for one more makes the last publish in the frame list this case's
    // own. It holds because each pass waits for its result before the next send.
    const size_t before = server_.Count(kmtp::kPublish);
    SendRecorder& sent = sent_.emplace_back();
    send_msg("bob", c.category, c.transfer_type, "KS:TxtMsg", "{}", nullptr, nullptr, 0, nullptr, 0,
             &sent, 0);
    ASSERT_TRUE(server_.WaitForCount(kmtp::kPublish, before + 1));
    std::optional<testkit::ReceivedFrame> publish;
    for (const auto& f : server_.Frames()) {
      if (f.frame.type == kmtp::kPublish) publish = f;
    }
    ASSERT_TRUE(publish && publish->publish);
    EXPECT_EQ(publish->publish->topic, c.topic);
    EXPECT_EQ(publish->frame.qos, c.qos);
    // A QoS 0 publish is answered once written, one of QoS 1 by the server's PUBACK.
    ASSERT_TRUE(sent.WaitResult());
    EXPECT_EQ(sent.results[0].code, kCodeOk);
    // The uid comes with the PUBACK. A QoS 0 publish has no such answer, so its sender gets an
    // empty uid along with kCodeOk.
    EXPECT_EQ(sent.results[0].uid, c.qos == 0 ? "" : "UID-1");
  }
  EXPECT_EQ(server_.Count(kmtp::kPublish), std::size(cases));
}

TEST_F(EngineTest, SendFailuresMarkTheRowFailedOrLeaveItUntouched) {
  ConnectAndSync("alice");
  CSaveMessageArgs row;
  row.target_id = "bob";
  row.category = 1;
  row.object_name = "KS:TxtMsg";
  row.sender_id = "alice";
  row.content = "{}";
  row.sent_status = 10;
  row.keep_time = true;
  // The listener gets the server's status as it is, but the row does not simply follow it. Status
  // 1 gives code 1 and a failed row, 20; status 21502 is also reported unchanged, yet the row
  // counts as sent, 30. Content of exactly kContentLimit bytes is already too large: it is refused
  // before sending, so the row stays at 10.
  struct Case {
    const char* name;
    std::string content;
    uint16_t puback_status;
    int32_t code;
    int32_t row_status;
  } cases[] = {
      {"server refusal", "{}", 1, 1, 20},
      {"accepted answer counts as sent", "{}", 21502, 21502, 30},
      {"content at the limit", std::string(CMessageCommand::kContentLimit, 'x'), 0,
       kCodeContentTooLarge, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Update([&](testkit::KmtpServerScript& s) { s.puback_status = c.puback_status; });
    // Each case saves a row of its own, so a status left by the case before cannot be mistaken for
    // this one's.
    const int64_t row_id = CMessageStore::Instance().SaveMessage(row);
    SendRecorder& sent = sent_.emplace_back();
    send_msg("bob", 1, 3, "KS:TxtMsg", c.content.c_str(), nullptr, nullptr, row_id, nullptr, 0,
             &sent, 0);
    ASSERT_TRUE(sent.WaitResult());
    EXPECT_EQ(sent.results[0].code, c.code);
    CMessageInfo stored;
    ASSERT_TRUE(CMessageStore::Instance().GetMessage(row_id, &stored));
    EXPECT_EQ(stored.sent_status, c.row_status);
  }
}

TEST_F(EngineTest, PushedMessageIsStoredOnceAndAnnouncedOnce) {
  ConnectAndSync("alice");
  const kmtp::Bytes body = Serialized(Down("bob", "M-1", 1767225700000, "hi alice"));
  // The same body goes out as 7 and again as 8, so the repeat has to be recognised by the message
  // and not by that number. Since M-2 is pushed last and arrives second, the copy between them was
  // not announced; the row count of 2 shows that it was not stored either.
  ASSERT_TRUE(server_.PushPublish("s_msg", "", 7, body, 1, false));
  ASSERT_TRUE(messages_.WaitFor([&] { return messages_.received.size() == 1; }));
  ASSERT_TRUE(server_.PushPublish("s_msg", "", 8, body, 1, false));
  // The second copy is acknowledged but refused by the store; a third, new one marks the end.
  ASSERT_TRUE(server_.PushPublish("s_msg", "", 9,
                                  Serialized(Down("bob", "M-2", 1767225700001, "x")), 1, false));
  ASSERT_TRUE(messages_.WaitFor([&] { return messages_.received.size() == 2; }));
  auto hold = messages_.Hold();
  EXPECT_EQ(messages_.received[0].message_uid, "M-1");
  EXPECT_EQ(messages_.received[0].target_id, "bob");
  EXPECT_TRUE(messages_.received[0].incoming);
  EXPECT_GT(messages_.received[0].message_id, 0);
  EXPECT_EQ(messages_.received[1].message_uid, "M-2");
  EXPECT_EQ(CMessageStore::Instance().GetMessageCount("bob", 1), 2);
}

TEST_F(EngineTest, SyncOnConnectStoresTheBatchAndHandsItOver) {
  HistoryMessagesO answer;
  *answer.add_list() = Down("bob", "S-1", 1767225500000, "one");
  *answer.add_list() = Down("carol", "S-2", 1767225500100, "two");
  answer.set_synctime(1767225500100);
  answer.set_hasmsg(1);
  // Set before connecting, because the sync runs during ConnectAndSync. That helper changes only
  // the user id in the script, so this answer stays in place.
  server_.Update([&](testkit::KmtpServerScript& s) { s.queryack_body = Serialized(answer); });
  ConnectAndSync("alice");
  ASSERT_TRUE(messages_.WaitFor([&] { return !messages_.batches.empty(); }));
  {
    auto hold = messages_.Hold();
    ASSERT_EQ(messages_.batches[0].size(), 2u);
    EXPECT_EQ(messages_.batches[0][0].message_uid, "S-1");
    EXPECT_GT(messages_.batches[0][1].message_id, 0);
  }
  int64_t sync_time = 0;
  int64_t send_time = 0;
  ASSERT_TRUE(CMessageStore::Instance().GetSyncTime(&sync_time, &send_time));
  // The sync time kept is the one the server sent with the batch. Here it equals the time of the
  // newest message, and it is where the next sync starts from.
  EXPECT_EQ(sync_time, 1767225500100);
  EXPECT_TRUE(CMessageStore::Instance().HasConversation("carol", 1));
}

TEST_F(EngineTest, TerminateWithAMessageInFlightLeavesNoThreadAndAnswersItLater) {
  // Without a PUBACK the QoS 1 send stays open, so terminate meets it in flight. The recorder must
  // live in the fixture, as its answer arrives only after the next Init.
  server_.Update([](testkit::KmtpServerScript& s) { s.answer_publish = false; });
  ConnectAndSync("alice");
  SendRecorder& sent = sent_.emplace_back();
  send_msg("bob", 1, 3, "KS:TxtMsg", "{}", nullptr, nullptr, 0, nullptr, 0, &sent, 0);
  // Makes sure that the publish has left before the engine ends; otherwise the test might end a
  // send that was still queued.
  ASSERT_TRUE(server_.WaitForCount(kmtp::kPublish, 1));
  app_terminate(0);
  EXPECT_TRUE(WaitAllWorkThreads(testkit::kWait));
  EXPECT_FALSE(CClient::GetInstance().IsStarted());
  // The answer the ended session left waits in the queue for the next engine.
  ASSERT_NE(Init(), nullptr);
  ASSERT_TRUE(sent.WaitResult());
  EXPECT_EQ(sent.results.size(), 1u);
  EXPECT_NE(sent.results[0].code, kCodeOk);
}

// The limit is 180 seconds since the last sync. After 170 no new query may appear; 11 more make
// 181, and the second query must come. The final 200 seconds would be enough again, but in
// RTC-only mode the count stays at 2.
TEST_F(EngineTest, TimerSyncsAfterThreeMinutesWithoutOneUnlessRtcOnly) {
  ConnectAndSync("alice");
  set_exception_listener(&exceptions_);
  ASSERT_TRUE(server_.WaitForCount(kmtp::kQuery, 1));
  const size_t pings = server_.Count(kmtp::kPingReq);
  clock_.advance(std::chrono::seconds(170));
  // The step brings a ping due. The clock moves on only once its pong is in: else the pong's
  // time-out drops the connection, and the reconnect's own sync would stand in for the timer's.
  ASSERT_TRUE(server_.WaitForCount(kmtp::kPingReq, pings + 1));
  ASSERT_TRUE(exceptions_.WaitFor([&] { return exceptions_.pongs >= 1; }));
  // The manual clock does not move during this sleep. It gives the timer thread real time in which
  // a query sent too early would show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server_.Count(kmtp::kQuery), 1u);
  clock_.advance(std::chrono::seconds(11));
  ASSERT_TRUE(server_.WaitForCount(kmtp::kQuery, 2));
  // A single connect frame rules out a reconnect as the source of the second query.
  EXPECT_EQ(server_.Count(kmtp::kConnect), 1u);

  use_rtconly();
  clock_.advance(std::chrono::seconds(200));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server_.Count(kmtp::kQuery), 2u);
}

TEST_F(EngineTest, SyncNoticeNewerThanTheStoredSyncTimeStartsASync) {
  ConnectAndSync("alice");
  // The scripted sync answer carries time 0, so a known mark is set by hand. The two notices lie
  // 100 seconds to either side of it.
  ASSERT_TRUE(CMessageStore::Instance().SetSyncTime(1767225600000, true));
  // The connect's own query has to be counted before the notices go out, so that a count of 2 can
  // only mean a sync started by one of them.
  ASSERT_TRUE(server_.WaitForCount(kmtp::kQuery, 1));
  NotifyMsg older;
  older.set_type(1);
  older.set_time(1767225500000);
  NotifyMsg newer = older;
  newer.set_time(1767225700000);
  ASSERT_TRUE(server_.PushPublish("s_ntf", "", 3, Serialized(older), 1, false));
  ASSERT_TRUE(server_.PushPublish("s_ntf", "", 4, Serialized(newer), 1, false));
  ASSERT_TRUE(server_.WaitForCount(kmtp::kQuery, 2));
  // A query started by the older notice may come late, so the exact count is checked again after a
  // pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server_.Count(kmtp::kQuery), 2u);
}

TEST_F(EngineTest, ServerDisconnectReportsKickToTheExceptionListener) {
  ExceptionRecorder& exceptions = exceptions_;
  ConnectAndSync("alice");
  set_exception_listener(&exceptions);
  ASSERT_TRUE(CClient::GetInstance().IsConnected());
  ASSERT_TRUE(server_.PushDisconnect(1, "kicked"));
  ASSERT_TRUE(exceptions.WaitException());
  EXPECT_EQ(exceptions.codes[0], kCodeServerDisconnect);
  EXPECT_EQ(exceptions.texts[0], "kicked");
  // Polled, because the exception may be reported before the client has left its connected state.
  EXPECT_TRUE(PollUntil([] { return !CClient::GetInstance().IsConnected(); }));
  app_terminate(0);  // before the recorder goes
}

// One engine signs in as each member in turn against the routing server.
class RoutingTest : public ::testing::Test {
 protected:
  // The server puts at most this many messages in one sync answer. The batch counts expected below
  // are derived from it, so changing it means checking the message totals as well.
  static constexpr size_t kBatch = 100;

  void SetUp() override {
    testkit::PrepareTestEngines(clock_);
    ASSERT_NE(init("app-key", "Velmora", "device-1", root_.path().c_str(), nullptr), nullptr);
  }

  void TearDown() override { EXPECT_TRUE(testkit::EndTestEngines()); }

  // Signs in with `token` (leaving any earlier connection) and returns the connect result.
  int32_t SignIn(const char* token, const std::string& user, MessageRecorder* messages) {
    disconnect(0);
    clock_.advance(std::chrono::seconds(10));  // past the quick-reconnect refusal
    // In place before the connect, so that the new member's first batch goes to the new recorder
    // and not to the one before.
    set_msg_listener(messages);
    const collectionEntry entry = testkit::LocalServer(server_.port());
    ConnectRecorder& listener = connects_.emplace_back();
    connect(token, &entry, 1, user.c_str(), &listener, "2.9.1", CConnectOptions{});
    if (!listener.WaitAck()) return -1;
    return listener.Read([&] { return listener.acks[0].code; });
  }

  // Alice's text number `i` to bob, stored as sending; its row id and body.
  static std::pair<int64_t, std::string> SaveSending(int i) {
    CSaveMessageArgs row;
    row.target_id = "bob";
    row.category = 1;
    row.object_name = "KS:TxtMsg";
    row.sender_id = "alice";
    row.content = "{\"content\":\"m" + std::to_string(i) + "\"}";
    row.sent_status = 10;
    row.keep_time = true;
    return {CMessageStore::Instance().SaveMessage(row), row.content};
  }

  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir root_;
  // The map holds the tokens the server accepts and the member each belongs to. A token that is
  // not in it, such as tok-x, is refused.
  testkit::RoutingServer server_{
      kmtp::Key(testkit::kTestKey0), {{"tok-a", "alice"}, {"tok-b", "bob"}}, kBatch};
  // Listeners handed to the engine outlive it: TearDown ends it first.
  std::deque<ConnectRecorder> connects_;
  std::deque<MessageRecorder> message_recorders_;
  // Held by pointer, so that each recorder keeps its address when the vector grows while sends are
  // still open.
  std::vector<std::unique_ptr<SendRecorder>> sends_;
  MessageRecorder messages_;
};

TEST_F(RoutingTest, EveryBatchOfASyncSaysWhetherMoreFollowAndHowManySignalsItHolds) {
  CIdNameEntry signal{};
  std::snprintf(signal.id, sizeof signal.id, "%s", "VL:SyncSignal");  // the id field names the type
  reg_cmd(&signal, 1);
  // 250 waiting messages: batches of 100, 100 and 50, the signals in the second and the third.
  server_.Preload("alice", "bob", "KS:TxtMsg",
                  std::vector<std::string>(150, "{\"content\":\"t\"}"));
  // Order matters, as the server cuts batches in the order of preloading. The first takes 100
  // texts, the second the other 50 and 50 signals, the third the last 10 signals and the 40 texts
  // added next.
  server_.Preload("alice", "bob", "VL:SyncSignal", std::vector<std::string>(60, "{}"));
  server_.Preload("alice", "bob", "KS:TxtMsg", std::vector<std::string>(40, "{\"content\":\"u\"}"));
  ASSERT_EQ(SignIn("tok-a", "alice", &messages_), kCodeOk);
  ASSERT_TRUE(PollUntil([] { return CClient::GetInstance().IsSyncFinished(); }));
  ASSERT_TRUE(messages_.WaitFor([&] { return messages_.batch_flags.size() >= 3; }));
  auto hold = messages_.Hold();
  using Flags = MessageRecorder::BatchFlags;
  // Each pair is whether more batches follow and how many registered signals the batch holds: 0,
  // 50 and 10 for the split above, with only the last batch saying that nothing follows.
  EXPECT_EQ(messages_.batch_flags, (std::vector<Flags>{{1, 0}, {1, 50}, {0, 10}}));
  ASSERT_EQ(messages_.batches.size(), 3u);
  EXPECT_EQ(messages_.batches[0].size(), 100u);
  EXPECT_EQ(messages_.batches[2].size(), 50u);
  int signals = 0;
  for (const CMessageInfo& record : messages_.batches[1])
    signals += record.object_name == "VL:SyncSignal";
  EXPECT_EQ(signals, 50);
}

TEST_F(RoutingTest, WrongTokenIsRefusedAtConnect) {
  MessageRecorder& messages = message_recorders_.emplace_back();
  EXPECT_EQ(SignIn("tok-x", "alice", &messages), kCodeTokenIncorrect);
  // The same engine must be able to sign in after a refusal, without being started again.
  EXPECT_EQ(SignIn("tok-a", "alice", &messages), kCodeOk);
  app_terminate(0);  // before the recorder goes: the connect's sync still reports to it
}

TEST_F(RoutingTest, OfflineMessagesReachTheRecipientBySyncInBatches) {
  constexpr int kMessages = 1000;
  MessageRecorder& alice_messages = message_recorders_.emplace_back();
  ASSERT_EQ(SignIn("tok-a", "alice", &alice_messages), kCodeOk);
  std::vector<std::unique_ptr<SendRecorder>>& sent = sends_;
  std::vector<int64_t> rows;
  for (int i = 0; i < kMessages; ++i) {
    const auto [row, content] = SaveSending(i);
    rows.push_back(row);
    sent.push_back(std::make_unique<SendRecorder>());
    // The sends are not waited for one by one, so many are open at once and each needs a recorder
    // of its own.
    send_msg("bob", 1, 3, "KS:TxtMsg", content.c_str(), nullptr, nullptr, row, nullptr, 0,
             sent.back().get(), 0);
  }
  for (auto& s : sent) ASSERT_TRUE(s->WaitResult());
  ASSERT_EQ(server_.StoredFor("bob"), static_cast<size_t>(kMessages));
  for (int i : {0, kMessages - 1}) {
    EXPECT_EQ(sent[i]->results[0].code, kCodeOk);
    CMessageInfo stored;
    ASSERT_TRUE(CMessageStore::Instance().GetMessage(rows[i], &stored));
    EXPECT_EQ(stored.sent_status, 30);
    EXPECT_EQ(stored.message_uid, sent[i]->results[0].uid);
    EXPECT_EQ(stored.sent_time, sent[i]->results[0].time);
  }

  MessageRecorder& bob_messages = message_recorders_.emplace_back();
  ASSERT_EQ(SignIn("tok-b", "bob", &bob_messages), kCodeOk);
  size_t received = 0;
  ASSERT_TRUE(bob_messages.WaitFor([&] {
    // The predicate may run many times, so the sum has to start again from zero on each run.
    received = 0;
    for (const auto& batch : bob_messages.batches) received += batch.size();
    return received >= static_cast<size_t>(kMessages);
  }));
  // The wait ends at 1000 or more; the exact comparison catches messages handed over twice.
  EXPECT_EQ(received, static_cast<size_t>(kMessages));
  // Alice's one sync at connect, then Bob's batches.
  EXPECT_EQ(server_.SyncAnswers(), static_cast<size_t>(1 + kMessages / kBatch));
  ASSERT_TRUE(PollUntil([] { return CClient::GetInstance().IsSyncFinished(); }));
  // Bob's store is the open one now, so the conversation is named after the sender, alice.
  EXPECT_EQ(CMessageStore::Instance().GetMessageCount("alice", 1), kMessages);
  EXPECT_EQ(CMessageStore::Instance().GetUnreadCount("alice", 1), kMessages);
  app_terminate(0);  // before the recorders go
}

// Answers to a burst of sends are handled together, yet each sender hears of its answer only
// once its row is committed: another connection to the file already reads it as sent.
class CommittedAtReport : public PublishAckListener {
 public:
  explicit CommittedAtReport(std::string file) : file_(std::move(file)) {}
  void OnComplete(int32_t code, const std::string& uid, int64_t) override {
    // Looks the row up from within the callback, so the count reflects the moment of the report.
    // It is done before taking the lock, so that file access does not hold up a waiting test.
    const int rows = testkit::RowsWithUid(file_, uid);
    std::lock_guard<std::mutex> hold(mu_);
    ++reported_;
    // A failed send, or a row not yet visible, still counts as reported. The wait then ends
    // normally, and the test fails on the committed count instead of a time-out.
    if (code == kCodeOk && rows == 1) ++committed_;
    cv_.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> hold(mu_);
    // The condition is tested before sleeping, so answers that came in before the call are counted
    // too. False means that the time ran out first.
    return cv_.wait_for(hold, 4 * testkit::kWait, [&] { return reported_ >= n; });
  }
  int committed() {
    std::lock_guard<std::mutex> hold(mu_);
    return committed_;
  }

 private:
  std::string file_;
  std::mutex mu_;
  std::condition_variable cv_;
  int reported_ = 0;
  int committed_ = 0;
};

TEST_F(RoutingTest, BurstOfSendsIsReportedOnlyWithEachRowCommitted) {
  constexpr int kMessages = 400;
  MessageRecorder& alice_messages = message_recorders_.emplace_back();
  ASSERT_EQ(SignIn("tok-a", "alice", &alice_messages), kCodeOk);
  ASSERT_TRUE(PollUntil([] { return CClient::GetInstance().IsSyncFinished(); }));
  CMessageStore& store = CMessageStore::Instance();
  CommittedAtReport answers(store.database_path());
  std::vector<int64_t> rows;
  std::vector<std::string> contents;
  // The rows are all saved before the first send, so the sends follow each other closely and their
  // answers can arrive as a burst.
  for (int i = 0; i < kMessages; ++i) {
    auto [row, content] = SaveSending(i);
    rows.push_back(row);
    contents.push_back(std::move(content));
  }
  for (int i = 0; i < kMessages; ++i) {
    send_msg("bob", 1, 3, "KS:TxtMsg", contents[i].c_str(), nullptr, nullptr, rows[i], nullptr, 0,
             &answers, 0);
  }
  ASSERT_TRUE(answers.WaitFor(kMessages));
  EXPECT_EQ(answers.committed(), kMessages);
  EXPECT_EQ(server_.StoredFor("bob"), static_cast<size_t>(kMessages));
  int64_t sync_time = 0, send_time = 0;
  ASSERT_TRUE(store.GetSyncTime(&sync_time, &send_time));
  CMessageInfo last;
  ASSERT_TRUE(store.GetMessage(rows.back(), &last));
  EXPECT_EQ(last.sent_status, 30);
  EXPECT_GE(send_time, last.sent_time) << "the newest answer's time is the sent sync time";
  app_terminate(0);  // before the listener goes
}

// The 350 messages make batches of 100, 100, 100 and 50. The server drops Bob after two, with 200
// stored; the second sign-in must bring exactly the other 150.
TEST_F(RoutingTest, ConnectionLostMidSyncResumesWithoutLosingOrRepeatingMessages) {
  constexpr int kMessages = 350;
  MessageRecorder& alice_messages = message_recorders_.emplace_back();
  ASSERT_EQ(SignIn("tok-a", "alice", &alice_messages), kCodeOk);
  std::vector<std::unique_ptr<SendRecorder>>& sent = sends_;
  for (int i = 0; i < kMessages; ++i) {
    sent.push_back(std::make_unique<SendRecorder>());
    const std::string content = "{\"content\":\"m" + std::to_string(i) + "\"}";
    send_msg("bob", 1, 3, "KS:TxtMsg", content.c_str(), nullptr, nullptr, 0, nullptr, 0,
             sent.back().get(), 0);
  }
  for (auto& s : sent) ASSERT_TRUE(s->WaitResult());

  MessageRecorder& bob_messages = message_recorders_.emplace_back();
  // Set only after Alice's own sync, so that the two answers it counts are Bob's. The total
  // awaited below is therefore 1 + 2 = 3.
  server_.CloseAfterSyncAnswers(2);
  ASSERT_EQ(SignIn("tok-b", "bob", &bob_messages), kCodeOk);
  // Alice's one pull, then Bob's two before the server drops him; the loss is handled after the
  // second batch, in queue order.
  ASSERT_TRUE(PollUntil([&] { return server_.SyncAnswers() == 3; }));
  ASSERT_TRUE(PollUntil([] { return !CClient::GetInstance().IsConnected(); }));
  EXPECT_FALSE(CClient::GetInstance().IsSyncFinished());
  const int stored_before = CMessageStore::Instance().GetMessageCount("alice", 1);
  EXPECT_EQ(stored_before, static_cast<int>(2 * kBatch));

  // The same recorder serves both connections, so the sum at the end covers everything handed to
  // Bob. Fewer than 350 would mean a loss, more a repeat.
  ASSERT_EQ(SignIn("tok-b", "bob", &bob_messages), kCodeOk);
  ASSERT_TRUE(PollUntil([] { return CClient::GetInstance().IsSyncFinished(); }));
  EXPECT_EQ(CMessageStore::Instance().GetMessageCount("alice", 1), kMessages);
  size_t handed = 0;
  {
    auto hold = bob_messages.Hold();
    for (const auto& batch : bob_messages.batches) handed += batch.size();
  }
  EXPECT_EQ(handed, static_cast<size_t>(kMessages));
  app_terminate(0);  // before the recorders go
}

TEST_F(RoutingTest, StorageTokenDownloadAddressAndProfileComeFromTheServer) {
  server_.SetStorage("upload-7f3a", "https://files.example.test/media");
  server_.SetProfile("bob", "Bob Marsh", "https://files.example.test/media/bob.jpg");
  MessageRecorder& messages = message_recorders_.emplace_back();
  ASSERT_EQ(SignIn("tok-a", "alice", &messages), kCodeOk);

  TokenRecorder token, url, missing_url;
  file_token(1, &token);
  file_url(1, "photos/a b.jpg", "a b.jpg", &url);
  file_url(1, "", "x.jpg", &missing_url);
  ASSERT_TRUE(token.WaitFor([&] { return !token.results.empty(); }));
  ASSERT_TRUE(url.WaitFor([&] { return !url.results.empty(); }));
  ASSERT_TRUE(missing_url.WaitFor([&] { return !missing_url.results.empty(); }));
  EXPECT_EQ(token.results[0], std::make_pair(kCodeOk, std::string("upload-7f3a")));
  // The key is escaped as one path segment: its slash becomes %2F and its space %20. The file name
  // follows as the name parameter, escaped in the same way.
  EXPECT_EQ(url.results[0],
            std::make_pair(kCodeOk, std::string("https://files.example.test/media/"
                                                "photos%2Fa%20b.jpg?name=a%20b.jpg")));
  EXPECT_NE(missing_url.results[0].first, kCodeOk);
  EXPECT_EQ(missing_url.results[0].second, "");
  // A server that makes each member's own token answers the member who asks.
  server_.SetStorage([](const std::string& member) { return "upload-for-" + member; },
                     "https://files.example.test/media");
  TokenRecorder own;
  file_token(1, &own);
  ASSERT_TRUE(own.WaitFor([&] { return !own.results.empty(); }));
  EXPECT_EQ(own.results[0], std::make_pair(kCodeOk, std::string("upload-for-alice")));

  ProfileRecorder bob, nobody;
  userinfo("bob", &bob);
  userinfo("nobody", &nobody);
  // Waiting for either outcome lets the wrong kind of answer fail at the checks below at once,
  // instead of running into the time-out.
  ASSERT_TRUE(bob.WaitFor([&] { return !bob.profiles.empty() || !bob.errors.empty(); }));
  ASSERT_TRUE(nobody.WaitFor([&] { return !nobody.profiles.empty() || !nobody.errors.empty(); }));
  ASSERT_EQ(bob.profiles.size(), 1u);
  EXPECT_EQ(bob.profiles[0], (std::vector<std::string>{
                                 "bob", "Bob Marsh", "https://files.example.test/media/bob.jpg"}));
  EXPECT_TRUE(nobody.profiles.empty());
  ASSERT_EQ(nobody.errors.size(), 1u);
  EXPECT_NE(nobody.errors[0], kCodeOk);
  // The answered profile is kept in the member's store.
  CUserInfoRecord stored;
  ASSERT_TRUE(CMessageStore::Instance().GetUserInfo("bob", 1, &stored));
  EXPECT_EQ(stored.name, "Bob Marsh");
  app_terminate(0);  // before the recorders go
}

}  // namespace
}  // namespace KeshCloud
