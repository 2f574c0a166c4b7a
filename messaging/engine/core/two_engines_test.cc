// Two engines in one process talking through the routing server on 127.0.0.1: engine A is the
// default one behind the flat functions, engine B an independent CClient with its own queue,
// transport, store and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "messaging/engine/commands/message_command.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/channel.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "messaging/engine/transport/tcp_socket.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;
using testkit::ConnectRecorder;
using testkit::ExceptionRecorder;
using testkit::MessageRecorder;
using testkit::PollUntil;
using testkit::RowsWithUid;
using testkit::SendRecorder;
using testkit::ThreadCount;

// The sync page size handed to the server. The tests derive their query counts from it: 1000
// messages take 10 queries, and 350 take 4 (100 + 100 + 100 + 50).
constexpr size_t kBatch = 100;

std::string Text(int i) { return "{\"content\":\"m" + std::to_string(i) + "\"}"; }

class TwoEngines : public ::testing::Test {
 protected:
  // PrepareTestEngines comes first, and the thread count is read before init starts engine A and
  // before B exists. The server, a member, is already constructed by then, so threads its
  // constructor starts belong to the baseline too. A failed init leaves SetUp early with b_ still
  // null.
  void SetUp() override {
    testkit::PrepareTestEngines(clock_);
    threads_before_ = ThreadCount();
    ASSERT_NE(init("app-key", "Velmora", "device-a", root_a_.path().c_str(), nullptr), nullptr);
    b_ = CClient::Create();
    b_->Init("app-key", "Velmora", "device-b", root_b_.path().c_str());
  }

  // Takes the address of b_ because the pointer may already be null here: the termination test
  // resets it itself.
  void TearDown() override { EXPECT_TRUE(testkit::EndTestEngines(&b_)); }

  collectionEntry Server() const { return testkit::LocalServer(server_.port()); }

  // Signs engine A in through the flat functions; the connect result.
  int32_t SignInA(const char* token, const std::string& user) {
    // Ends whatever session the engine still has, so a test may call this repeatedly, with another
    // token or user.
    disconnect(0);
    // Gets past the refusal of a quick reconnect. Both engines run on this one clock, so signing
    // one in also moves time on by ten seconds for the other.
    clock_.advance(std::chrono::seconds(10));
    set_msg_listener(&a_messages_);
    set_exception_listener(&a_exceptions_);
    const collectionEntry entry = Server();
    // A deque keeps references to its elements valid when it grows at the end, so listeners from
    // earlier sign-ins stay where the engine knows them.
    ConnectRecorder& listener = connects_.emplace_back();
    connect(token, &entry, 1, user.c_str(), &listener, "2.9.1", CConnectOptions{});
    // Without an answer there is no acks[0] to read; -1 reports that case to the caller.
    if (!listener.WaitAck()) return -1;
    return listener.acks[0].code;
  }

  // The same steps as SignInA, taken on the object's own methods instead of the flat functions,
  // which reach the default engine.
  int32_t SignInB(const std::string& token, const std::string& user) {
    b_->Disconnect(0);
    clock_.advance(std::chrono::seconds(10));
    b_->SetMessageListener(&b_messages_);
    b_->SetExceptionListener(&b_exceptions_);
    const collectionEntry entry = Server();
    ConnectRecorder& listener = connects_.emplace_back();
    b_->Connect(token, &entry, 1, user, &listener, "2.9.1", CConnectOptions{});
    if (!listener.WaitAck()) return -1;
    return listener.acks[0].code;
  }

  // Engine A stores a row for each text to `to` and sends it; the rows.
  std::vector<int64_t> SendFromA(const std::string& to, int count,
                                 std::vector<std::unique_ptr<SendRecorder>>* sent) {
    std::vector<int64_t> rows;
    for (int i = 0; i < count; ++i) {
      CSaveMessageArgs row;
      row.target_id = to;
      row.category = 1;
      row.object_name = "KS:TxtMsg";
      row.sender_id = "alice";
      row.content = Text(i);
      // 10 is the status of a row still being sent; the acknowledged send turns it into 30.
      row.sent_status = 10;
      row.keep_time = true;
      // The row has to exist before send_msg, which is given its id: through that id the outcome
      // finds its way back to the stored row.
      rows.push_back(CMessageStore::Instance().SaveMessage(row));
      // Each recorder has its own allocation because the engine is given its raw address. When the
      // vector grows, only the owning pointers move.
      sent->push_back(std::make_unique<SendRecorder>());
      send_msg(to.c_str(), 1, 3, "KS:TxtMsg", row.content.c_str(), nullptr, nullptr, rows.back(),
               nullptr, 0, sent->back().get(), 0);
    }
    return rows;
  }

  // Engine B sends through a command attached to it, the way send_msg does for A.
  void SendFromB(const std::string& to, int count,
                 std::vector<std::unique_ptr<SendRecorder>>* sent) {
    for (int i = 0; i < count; ++i) {
      sent->push_back(std::make_unique<SendRecorder>());
      // Unlike SendFromA this saves no row first, so a test using it can check only the recorders
      // and not a stored status. The command is not deleted here; it lives on until the engine has
      // answered it.
      auto* command = new CMessageCommand(to, 1, 3, "KS:TxtMsg", Text(i), nullptr, nullptr, 0, 3,
                                          nullptr, 0, 0, sent->back().get());
      // The constructor arguments name no engine, so the command must be bound to B before Send
      // queues it.
      command->Attach(b_.get());
      command->Send();
    }
  }

  // Joins folder and file name without adding a separator. The path lets a test look at the file
  // itself, apart from the engine's open store.
  std::string FileOfB(const std::string& user) const {
    return b_->StoreFolder(user) + CMessageStore::kFileName;
  }

  // Declared ahead of the scope that refers to it and of everything else that runs on it, so it is
  // destroyed last.
  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
  base::TempDir root_a_;
  base::TempDir root_b_;
  // The map is the whole list of accepted tokens: one that is not in it, such as "tok-wrong", is
  // refused with kCodeTokenIncorrect.
  testkit::RoutingServer server_{kmtp::Key(testkit::kTestKey0),
                                 {{"tok-a", "alice"}, {"tok-b", "bob"}, {"tok-c", "carol"}},
                                 kBatch};
  // The listeners outlive both engines (the fixture ends them in TearDown).
  std::deque<ConnectRecorder> connects_;
  // Kept in the fixture because a failed ASSERT leaves the test body at once. Recorders local to
  // the test would then be destroyed while an engine could still report to them.
  std::vector<std::unique_ptr<SendRecorder>> sends_;
  MessageRecorder a_messages_;
  MessageRecorder b_messages_;
  ExceptionRecorder a_exceptions_;
  ExceptionRecorder b_exceptions_;
  size_t threads_before_ = 0;
  std::unique_ptr<CClient> b_;
};

TEST_F(TwoEngines, TextFromAReachesBOnceAndAsRowIsMarkedSent) {
  ASSERT_EQ(SignInA("tok-a", "alice"), kCodeOk);
  ASSERT_EQ(SignInB("tok-b", "bob"), kCodeOk);
  // Bob's connect-time sync has to be over before the send, so that the text arrives as a push and
  // not inside a sync answer.
  ASSERT_TRUE(PollUntil([&] { return b_->IsSyncFinished(); }));
  std::vector<std::unique_ptr<SendRecorder>>& sent = sends_;
  const std::vector<int64_t> rows = SendFromA("bob", 1, &sent);
  ASSERT_TRUE(sent[0]->WaitResult());
  ASSERT_EQ(sent[0]->results[0].code, kCodeOk);
  const std::string uid = sent[0]->results[0].uid;
  ASSERT_FALSE(uid.empty());

  ASSERT_TRUE(b_messages_.WaitFor([&] { return !b_messages_.received.empty(); }));
  {
    auto hold = b_messages_.Hold();
    ASSERT_EQ(b_messages_.received.size(), 1u);
    const CMessageInfo& got = b_messages_.received[0];
    EXPECT_EQ(got.sender_id, "alice");
    // A private conversation is filed under the other member: the text A addressed to "bob"
    // belongs to "alice" in B's store, which is why the counts below ask for "alice".
    EXPECT_EQ(got.target_id, "alice");
    EXPECT_EQ(got.content, Text(0));
    EXPECT_EQ(got.message_uid, uid);
    EXPECT_TRUE(got.incoming);
    EXPECT_GT(got.message_id, 0);
  }
  EXPECT_EQ(b_->Store().GetMessageCount("alice", 1), 1);
  // Looks in the file as well, so a row known only to B's running store would not pass.
  EXPECT_EQ(RowsWithUid(FileOfB("bob"), uid), 1);
  // Nothing of it reached A's own listener or file as a received message.
  EXPECT_TRUE(a_messages_.received.empty());
  // Had B's incoming row gone to the default store, it would show up there under "alice".
  EXPECT_EQ(CMessageStore::Instance().GetMessageCount("alice", 1), 0);

  CMessageInfo row;
  ASSERT_TRUE(CMessageStore::Instance().GetMessage(rows[0], &row));
  EXPECT_EQ(row.sent_status, 30);
  EXPECT_EQ(row.message_uid, uid);
  // The time kept in the row is the one the acknowledgement reported, not the one from when the
  // row was saved.
  EXPECT_EQ(row.sent_time, sent[0]->results[0].time);
}

TEST_F(TwoEngines, PushedMessageIsInTheRecipientsFileBeforeItIsAcknowledged) {
  constexpr int kMessages = 40;
  ASSERT_EQ(SignInA("tok-a", "alice"), kCodeOk);
  ASSERT_EQ(SignInB("tok-b", "bob"), kCodeOk);
  ASSERT_TRUE(PollUntil([&] { return b_->IsSyncFinished(); }));
  const std::string file = FileOfB("bob");
  std::vector<std::pair<std::string, int>> seen;  // uid, rows in B's file at its PUBACK
  // Runs at each PUBACK the server gets and counts the rows in the file at that moment. A count
  // taken after the test's waits could not tell which came first, the row or the acknowledgement.
  server_.SetPubAckObserver([&](const std::string& user, const std::string& uid) {
    if (user == "bob") seen.emplace_back(uid, RowsWithUid(file, uid));
  });
  std::vector<std::unique_ptr<SendRecorder>>& sent = sends_;
  SendFromA("bob", kMessages, &sent);
  ASSERT_TRUE(PollUntil([&] { return server_.PubAcksFrom("bob") == kMessages; }));
  // The observer refers to locals of this test, so it is taken out before seen is read and before
  // those locals go away.
  server_.SetPubAckObserver(nullptr);
  for (auto& s : sent) ASSERT_TRUE(s->WaitResult());
  ASSERT_EQ(seen.size(), static_cast<size_t>(kMessages));
  for (const auto& [uid, rows] : seen) {
    SCOPED_TRACE(uid);
    // 0 would mean the acknowledgement went out ahead of the row, 2 that the message was stored
    // twice.
    EXPECT_EQ(rows, 1);
  }
}

TEST_F(TwoEngines, OfflineRecipientSyncsAThousandMessagesInBatchesWithoutLossOrRepeat) {
  constexpr int kMessages = 1000;
  ASSERT_EQ(SignInA("tok-a", "alice"), kCodeOk);
  std::vector<std::unique_ptr<SendRecorder>>& sent = sends_;
  SendFromA("bob", kMessages, &sent);
  std::set<std::string> sent_uids;
  for (auto& s : sent) {
    ASSERT_TRUE(s->WaitResult());
    ASSERT_EQ(s->results[0].code, kCodeOk);
    sent_uids.insert(s->results[0].uid);
  }
  // A set drops duplicates, so the full size proves that the server gave every message its own
  // uid.
  ASSERT_EQ(sent_uids.size(), static_cast<size_t>(kMessages));
  ASSERT_EQ(server_.StoredFor("bob"), static_cast<size_t>(kMessages));

  ASSERT_EQ(SignInB("tok-b", "bob"), kCodeOk);
  ASSERT_TRUE(PollUntil([&] { return b_->IsSyncFinished(); }));
  const std::vector<std::string> uids = b_messages_.Uids();
  // The two checks work together: the list's length shows up a repeated message, and the
  // comparison of the sets a lost or foreign one.
  EXPECT_EQ(uids.size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()), sent_uids);
  // 1000 / 100 = 10. The last batch is a full one and must still end the sync; an eleventh query
  // with an empty answer would fail here.
  EXPECT_EQ(server_.SyncTimesAskedBy("bob").size(), kMessages / kBatch);
  EXPECT_EQ(b_->Store().GetMessageCount("alice", 1), kMessages);
  EXPECT_EQ(b_->Store().GetUnreadCount("alice", 1), kMessages);
  // A's own file holds only what A sent.
  EXPECT_EQ(CMessageStore::Instance().GetMessageCount("bob", 1), kMessages);
}

TEST_F(TwoEngines, DroppedMidSyncResumesFromTheLastSyncTime) {
  constexpr int kMessages = 350;
  ASSERT_EQ(SignInA("tok-a", "alice"), kCodeOk);
  // Statuses an earlier test's session left in the default engine's queue are handled before
  // the connect answer, so what A hears from here on belongs to this test.
  size_t a_codes_before = 0;
  {
    auto hold = a_exceptions_.Hold();
    a_codes_before = a_exceptions_.codes.size();
  }
  std::vector<std::unique_ptr<SendRecorder>>& sent = sends_;
  SendFromA("bob", kMessages, &sent);
  std::vector<int64_t> times;
  for (auto& s : sent) {
    ASSERT_TRUE(s->WaitResult());
    times.push_back(s->results[0].time);
  }
  // Ascending order makes the index a position in the sync: times[99] is the last message of the
  // first batch, times[199] that of the second.
  std::sort(times.begin(), times.end());

  // Set before bob signs in, because the sync starts with the connect. Two answers carry 200 of
  // the 350 messages.
  server_.CloseAfterSyncAnswers(2);
  ASSERT_EQ(SignInB("tok-b", "bob"), kCodeOk);
  ASSERT_TRUE(PollUntil([&] { return server_.SyncTimesAskedBy("bob").size() == 2; }));
  ASSERT_TRUE(PollUntil([&] { return !b_->IsConnected(); }));
  EXPECT_FALSE(b_->IsSyncFinished());
  EXPECT_EQ(b_->Store().GetMessageCount("alice", 1), static_cast<int>(2 * kBatch));
  {
    auto hold = a_exceptions_.Hold();
    EXPECT_EQ(a_exceptions_.codes.size(), a_codes_before);  // only B lost its connection
  }

  // The same engine and the same message recorder go on, so the uids checked below add up over
  // both sessions: 200 before the drop and 150 after it.
  ASSERT_EQ(SignInB("tok-b", "bob"), kCodeOk);
  ASSERT_TRUE(PollUntil([&] { return b_->IsSyncFinished(); }));
  const std::vector<int64_t> asked = server_.SyncTimesAskedBy("bob");
  // Two queries before the drop and two after it, for the remaining 100 and 50 messages.
  ASSERT_EQ(asked.size(), 4u);
  // Nothing is stored for bob yet, so his first sync asks from time 0.
  EXPECT_EQ(asked[0], 0);
  EXPECT_EQ(asked[1], times[kBatch - 1]);
  // The resumed sync starts where the stored batches end.
  EXPECT_EQ(asked[2], times[2 * kBatch - 1]);
  EXPECT_EQ(asked[3], times[3 * kBatch - 1]);
  const std::vector<std::string> uids = b_messages_.Uids();
  EXPECT_EQ(uids.size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(b_->Store().GetMessageCount("alice", 1), kMessages);
}

TEST_F(TwoEngines, WrongTokenAndKickReachOnlyTheEngineConcerned) {
  struct Case {
    const char* name;
    bool engine_b;
    const char* user;
    const char* token;
  } cases[] = {
      {"flat engine", false, "alice", "tok-a"},
      {"owned engine", true, "bob", "tok-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sign_in = [&](const char* token) {
      return c.engine_b ? SignInB(token, c.user) : SignInA(token, c.user);
    };
    ExceptionRecorder& exceptions = c.engine_b ? b_exceptions_ : a_exceptions_;
    ExceptionRecorder& other_exceptions = c.engine_b ? a_exceptions_ : b_exceptions_;
    // Counts kicks alone, since the recorders may also hold other status codes. The caller must
    // hold the recorder or be inside its WaitFor.
    auto kicks = [](ExceptionRecorder& r) {
      return std::count(r.codes.begin(), r.codes.end(), kCodeServerDisconnect);
    };
    // The engine not under test is connected first, so there is a live session that the refusal
    // and the kick could wrongly disturb.
    ASSERT_EQ(c.engine_b ? SignInA("tok-a", "alice") : SignInB("tok-c", "carol"), kCodeOk);
    EXPECT_EQ(sign_in("tok-wrong"), kCodeTokenIncorrect);
    ASSERT_EQ(sign_in(c.token), kCodeOk);
    // The recorders are never emptied between cases, so kicks are compared with a count taken just
    // before. In the second case a_exceptions_ already holds the kick from the first one.
    ptrdiff_t own_before = 0;
    ptrdiff_t other_before = 0;
    {
      auto hold = exceptions.Hold();
      own_before = kicks(exceptions);
    }
    {
      auto hold = other_exceptions.Hold();
      other_before = kicks(other_exceptions);
    }
    ASSERT_TRUE(server_.Kick(c.user, 1, "kicked"));
    ASSERT_TRUE(exceptions.WaitFor([&] { return kicks(exceptions) == own_before + 1; }));
    EXPECT_TRUE(c.engine_b ? CClient::GetInstance().IsConnected() : b_->IsConnected());
    auto hold = other_exceptions.Hold();
    EXPECT_EQ(kicks(other_exceptions), other_before);
  }
}

TEST_F(TwoEngines, EachEngineSeedsItsOwnUidGeneratorFromItsOwnStore) {
  ASSERT_EQ(SignInA("tok-a", "alice"), kCodeOk);
  ASSERT_EQ(SignInB("tok-b", "bob"), kCodeOk);
  // A sent row in A's file whose client uid lies far above anything the clock would give.
  const uint64_t stored = (static_cast<uint64_t>(clock_.now_ms()) << 10) + (1u << 30);
  CSaveMessageArgs row;
  row.target_id = "carol";
  row.category = 1;
  row.object_name = "KS:TxtMsg";
  row.sender_id = "alice";
  row.content = Text(0);
  row.sent_status = 30;
  // The clock's milliseconds sit above the low 10 bits of an id. Adding 2^30 therefore puts this
  // one 2^20 = 1048576 ms ahead, over 17 minutes.
  row.client_message_id = static_cast<int64_t>(stored);
  ASSERT_GT(CMessageStore::Instance().SaveMessage(row), 0);
  // Makes both generators seed themselves again, now that the row is in A's file.
  CMessageUid::Instance().Reset();
  b_->UidGenerator().Reset();
  EXPECT_EQ(CMessageUid::Instance().NextLocalId("carol", 1), stored + 1);
  const uint64_t from_b = b_->UidGenerator().NextLocalId("carol", 1);
  EXPECT_LT(from_b, stored);
  // B's store knows nothing of that row, so its id still starts from the current time: shifting
  // out the low 10 bits gives back the clock's milliseconds.
  EXPECT_EQ(from_b >> 10, static_cast<uint64_t>(clock_.now_ms()));
}

TEST_F(TwoEngines, TerminatingWithMessagesInFlightAnswersEveryCommandAndEndsEveryThread) {
  constexpr int kMessages = 200;
  ASSERT_EQ(SignInA("tok-a", "alice"), kCodeOk);
  ASSERT_EQ(SignInB("tok-b", "bob"), kCodeOk);
  ASSERT_TRUE(PollUntil([&] { return b_->IsSyncFinished(); }));
  EXPECT_GT(ThreadCount(), threads_before_);
  std::vector<std::unique_ptr<SendRecorder>> from_a;
  std::vector<std::unique_ptr<SendRecorder>> from_b;
  SendFromA("bob", kMessages, &from_a);
  SendFromB("alice", kMessages, &from_b);
  app_terminate(0);
  b_.reset();
  // The threads have to be gone before they are counted, or the comparison with the baseline would
  // depend on timing.
  ASSERT_TRUE(WaitAllWorkThreads(testkit::kWait));
  EXPECT_EQ(ThreadCount(), threads_before_);
  // The owned engine answered every command before its destructor returned: none is left to
  // leak. The default engine's queue keeps what its ended session left for its next start.
  for (auto& s : from_b) {
    auto hold = s->Hold();
    // Exactly one result is asked for, whatever its code: a send cut off by the end may fail, but
    // must not go unanswered or be answered twice.
    EXPECT_EQ(s->results.size(), 1u);
  }
  // Starting the default engine again lets it work off the commands left in its queue, so that the
  // waits below can end.
  ASSERT_NE(init("app-key", "Velmora", "device-a", root_a_.path().c_str(), nullptr), nullptr);
  for (auto& s : from_a) {
    ASSERT_TRUE(s->WaitResult());
    auto hold = s->Hold();
    EXPECT_EQ(s->results.size(), 1u);
  }
}

}  // namespace
}  // namespace KeshCloud
