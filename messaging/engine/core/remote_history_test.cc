// History the server keeps, between two members' engines through the flat functions and the
// routing server: pages of a private conversation stored as read with the peer's reading
// inferred, the server-side clean-up, a chat room's pages, the answers that fail, a page whose
// store commit fails, the refusals and the time-outs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_remote.h"
#include "messaging/engine/core/two_members_test_util.h"
#include "messaging/engine/store/message_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;

// Keeps what a history command reports. Each answer adds to codes, while pages, sync_times and
// more grow on success only, so after a lone error codes has one entry and pages is empty.
class HistoryRecorder : public HistoryMessageListener, public testkit::Waiter {
 public:
  void OnSuccess(const CMessageInfo* records, int count, int64_t sync_time,
                 bool has_more) override {
    // The four lists grow inside one Notify, so a test woken by the code also finds the page that
    // belongs to it. The records are copied, and a count of 0 gives an empty page, not a missing
    // one.
    Notify([&] {
      codes.push_back(kCodeOk);
      pages.emplace_back(records, records + count);
      sync_times.push_back(sync_time);
      more.push_back(has_more);
    });
  }
  void OnError(int32_t code) override {
    Notify([&] { codes.push_back(code); });
  }
  // Waits on codes and not on pages, so that an error ends the wait too.
  bool WaitAnswer() { return WaitSize(codes, 1); }
  // The one page, as "content:sent status" texts.
  std::vector<std::string> Page() {
    std::vector<std::string> texts;
    // at(0) throws if no page came, so calling this also demands a success. An entry reads like
    // "a2:50".
    for (const CMessageInfo& m : Read([&] { return pages.at(0); })) {
      texts.push_back(m.content + ":" + std::to_string(m.sent_status));
    }
    return texts;
  }
  std::vector<int32_t> codes;
  std::vector<std::vector<CMessageInfo>> pages;
  std::vector<int64_t> sync_times;
  std::vector<bool> more;
};

// Success and failure both arrive through OnComplete, so one list of code and number pairs holds
// the full account and its length shows how often the command answered.
class BizRecorder : public BizAckListener, public testkit::Waiter {
 public:
  void OnComplete(int32_t code, int64_t number) override {
    Notify([&] { results.emplace_back(code, number); });
  }
  std::vector<std::pair<int32_t, int64_t>> results;
};

// Alice runs on a_ and bob on b_. Say builds up history on the server, Page pulls it through the
// flat functions, and SentStatus and ReceiptTime read the engine's store directly to compare it
// with what the listener was told.
class RemoteHistoryTest : public TwoMembersTest {
 protected:
  // Sends `text` from `engine` to `to` and waits until the other engine announced it.
  void Say(CClient* engine, const char* to, const std::string& text,
           testkit::MessageRecorder& other) {
    const size_t before = other.Read([&] { return other.received.size(); });
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(Ack(engine,
                  [&](PublishAckListener* l) {
                    send_msg(to, 1, 1, "KS:TxtMsg", text.c_str(), nullptr, "", 0, nullptr, 0, l, 0);
                  }),
              kCodeOk);
    // Waiting for delivery before returning puts consecutive calls in a settled order, which the
    // page checks depend on.
    ASSERT_TRUE(other.WaitReceived(before + 1));
  }
  // Pulls one page and waits for it. An order of 0 gives the newest first and 1 the oldest first;
  // a time of 0 starts at that end. With include_stored at 0, messages already in the store are
  // left out.
  HistoryRecorder& Page(CClient* engine, const char* target, int32_t category, int64_t time,
                        int32_t count, int32_t order, int32_t include_stored) {
    // pages_ is a deque because adding to its end leaves references to earlier elements valid, and
    // tests hold several returned recorders at once.
    HistoryRecorder& recorder = pages_.emplace_back();
    CEngineScope bound(engine);
    EXPECT_EQ(remote_his_msg(target, category, time, count, &recorder, order, include_stored), 1);
    EXPECT_TRUE(recorder.WaitAnswer());
    return recorder;
  }
  // Finds the message by its text among at most 100, so texts must differ within a conversation. A
  // result of -1 means it is not stored.
  int32_t SentStatus(CClient* engine, const std::string& peer, const std::string& text) {
    std::vector<CMessageInfo> stored;
    engine->Store().GetHistoryMessages(peer, 1, {}, 0, 100, &stored, true);
    for (const CMessageInfo& m : stored) {
      if (m.content == text) return m.sent_status;
    }
    return -1;
  }
  // Stays 0 if the store has no time to give.
  int64_t ReceiptTime(CClient* engine, const std::string& peer) {
    int64_t time = 0;
    engine->Store().GetReceiptTime(peer, 1, &time);
    return time;
  }
  std::deque<HistoryRecorder> pages_;
};

// The conversation runs a1, b1, a2, b2, a3. Alice pulls it back in pages of three and two, then
// asks again once all five are stored.
TEST_F(RemoteHistoryTest, PagesAreStoredAsReadAndTheUsersMessagesTheyShowReadAreMarked) {
  SignInBoth();
  Say(a_.get(), "bob", "a1", b_messages_);
  Say(b_.get(), "alice", "b1", a_messages_);
  Say(a_.get(), "bob", "a2", b_messages_);
  Say(b_.get(), "alice", "b2", a_messages_);
  Say(a_.get(), "bob", "a3", b_messages_);
  ASSERT_EQ(server_.HistoryOf("alice", 1, "bob"), 5u);
  // Alice's device lost its copies: the server's history brings them back.
  ASSERT_TRUE(a_->Store().ClearMessages("bob", 1, false));

  // Newest first, three at a time. The peer's newest (b2) is older than the user's newest (a3):
  // only what came before b2 counts as read, and the store is marked no further.
  HistoryRecorder& first = Page(a_.get(), "bob", 1, 0, 3, 0, 0);
  ASSERT_EQ(first.codes, std::vector<int32_t>{kCodeOk});
  // a2 was sent before b2, so bob is taken to have read it and it turns 50. a3 came after b2 and
  // stays 30, as does b2, which is bob's own message.
  EXPECT_EQ(first.Page(), (std::vector<std::string>{"a3:30", "b2:30", "a2:50"}));
  // b1 and a1 are still on the server.
  EXPECT_TRUE(first.more[0]);
  for (const CMessageInfo& m : first.Read([&] { return first.pages[0]; })) {
    SCOPED_TRACE(m.content);
    // A row id means the message was stored before the listener saw it.
    EXPECT_GT(m.message_id, 0);
    EXPECT_EQ(m.history_mark, 1);
    EXPECT_EQ(m.target_id, "bob");
    // The server's history holds both directions, so the direction has to follow from the sender.
    EXPECT_EQ(m.incoming, m.sender_id == "bob");
    if (m.incoming) {
      EXPECT_EQ(m.received_status, 1);  // history is read
    }
  }
  // The store must agree with the page, not just the copies handed to the listener.
  EXPECT_EQ(SentStatus(a_.get(), "bob", "a3"), 30);
  EXPECT_EQ(SentStatus(a_.get(), "bob", "a2"), 50);
  // In this newest-first page index 1 is b2.
  const int64_t b2_time = first.pages[0][1].sent_time;
  EXPECT_EQ(ReceiptTime(a_.get(), "bob"), b2_time);
  // b2 came from bob, but as pulled history it must not raise the unread count.
  EXPECT_EQ(a_->Store().GetUnreadCount("bob", 1), 0);

  // The next page starts where the first ended.
  HistoryRecorder& second = Page(a_.get(), "bob", 1, first.sync_times[0], 3, 0, 0);
  EXPECT_EQ(second.Page(), (std::vector<std::string>{"b1:30", "a1:50"}));
  EXPECT_FALSE(second.more[0]);
  EXPECT_EQ(a_->Store().GetMessageCount("bob", 1), 5);

  // Everything is stored now: the page is empty unless stored messages are asked for too.
  HistoryRecorder& again = Page(a_.get(), "bob", 1, 0, 5, 1, 0);
  EXPECT_EQ(again.Page(), std::vector<std::string>{});
  EXPECT_EQ(again.Read([&] { return again.pages[0].size(); }), 0u);
  // Stored messages are handed over again but not stored again: the count below is still 5.
  HistoryRecorder& all = Page(a_.get(), "bob", 1, 0, 5, 1, 1);
  // Oldest first: the user's a1 is answered by b1, so the peer read it.
  EXPECT_EQ(all.Page().front(), "a1:50");
  EXPECT_EQ(all.Page().size(), 5u);
  EXPECT_EQ(a_->Store().GetMessageCount("bob", 1), 5);
}

// The same inference from bob's side, where his "hello" is the message whose reading is in
// question.
TEST_F(RemoteHistoryTest, ThePeersFirstMessageMarksOnlyWhatLaterActivityShowsRead) {
  SignInBoth();
  Say(a_.get(), "bob", "hi", b_messages_);
  Say(b_.get(), "alice", "hello", a_messages_);
  // Bob's view, oldest first: alice's "hi" is first, his "hello" follows and nothing after it
  // shows that alice read it.
  HistoryRecorder& before = Page(b_.get(), "alice", 1, 0, 2, 1, 1);
  EXPECT_EQ(before.Page(), (std::vector<std::string>{"hi:30", "hello:30"}));
  EXPECT_EQ(SentStatus(b_.get(), "alice", "hello"), 30);

  // Alice answers: her later message shows she read "hello".
  Say(a_.get(), "bob", "how are you", b_messages_);
  // The request is the same, and so are its two messages: "how are you" is third and not on the
  // page. What shows "hello" as read therefore lies outside the page.
  HistoryRecorder& after = Page(b_.get(), "alice", 1, 0, 2, 1, 1);
  EXPECT_EQ(after.Page(), (std::vector<std::string>{"hi:30", "hello:50"}));
  EXPECT_EQ(SentStatus(b_.get(), "alice", "hello"), 50);
  // Index 1 is "hello", so the mark stops at bob's own message and not at alice's later answer.
  EXPECT_EQ(ReceiptTime(b_.get(), "alice"), after.pages[0][1].sent_time);
}

TEST_F(RemoteHistoryTest, CleanUpDeletesTheAskersServerHistoryUpToTheTime) {
  SignInBoth();
  Say(a_.get(), "bob", "one", b_messages_);
  Say(b_.get(), "alice", "two", a_messages_);
  Say(a_.get(), "bob", "three", b_messages_);
  // Pulled to learn the sent time of "two", at index 1 oldest first. Alice's store holds all
  // three, so stored ones are included.
  HistoryRecorder& page = Page(a_.get(), "bob", 1, 0, 3, 1, 1);
  const int64_t two_time = page.Read([&] { return page.pages[0].at(1).sent_time; });
  // The engine knows the server's clock to the second only: let the messages be seconds old.
  clock_.advance(std::chrono::seconds(5));

  struct Case {
    const char* name;
    int64_t time;
    // Counts what remains after this case and those before it, so their order matters: of 3
    // messages the first case removes "one" and "two" and leaves 1, the second removes "three" and
    // leaves 0.
    size_t left;
  } cases[] = {
      {"up to the second", two_time, 1},
      {"0 is the server's now", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BizRecorder done;
    {
      CEngineScope bound(a_.get());
      EXPECT_EQ(clean_his_msg("bob", 1, c.time, &done), 1);
    }
    ASSERT_TRUE(done.WaitSize(done.results, 1));
    EXPECT_EQ(done.results[0], (std::pair<int32_t, int64_t>{kCodeOk, 0}));
    EXPECT_EQ(server_.HistoryOf("alice", 1, "bob"), c.left);
  }
  // Bob's history and alice's local messages stay.
  EXPECT_EQ(server_.HistoryOf("bob", 1, "alice"), 3u);
  EXPECT_EQ(a_->Store().GetMessageCount("bob", 1), 3);
}

TEST_F(RemoteHistoryTest, ChatroomPagesAreStoredUnderTheRoomForItsMembers) {
  SignInBoth();
  // Alice alone joins. Bob is named as the sender of the room's messages but is no member, which
  // the refusal at the end relies on.
  server_.JoinRoom("room-h", "alice");
  for (const char* text : {"r1", "r2", "r3"})
    server_.AddRoomMessage("room-h", "bob", "KS:TxtMsg", text);
  // chrm_his_msg returns nothing and goes to another history, so the Page helper does not fit and
  // the recorder is used directly.
  HistoryRecorder newest;
  {
    CEngineScope bound(a_.get());
    chrm_his_msg("room-h", 0, 2, 0, &newest);
  }
  ASSERT_TRUE(newest.WaitAnswer());
  ASSERT_EQ(newest.codes, std::vector<int32_t>{kCodeOk});
  EXPECT_EQ(newest.Page(), (std::vector<std::string>{"r3:30", "r2:30"}));
  // r1 is older than the two returned and still to come.
  EXPECT_TRUE(newest.more[0]);
  for (const CMessageInfo& m : newest.Read([&] { return newest.pages[0]; })) {
    EXPECT_EQ(m.category, 4);
    // A room message is filed under the room, although its sender is bob.
    EXPECT_EQ(m.target_id, "room-h");
    EXPECT_GT(m.message_id, 0);
  }
  EXPECT_EQ(a_->Store().GetMessageCount("room-h", 4), 2);

  // Stored ones are left out; bob, who is not a member, is refused with the server's status.
  HistoryRecorder again;
  HistoryRecorder outsider;
  {
    CEngineScope bound(a_.get());
    // Asks for three, but r3 and r2 were stored by the first page, which leaves r1.
    chrm_his_msg("room-h", 0, 3, 0, &again);
  }
  {
    CEngineScope bound(b_.get());
    chrm_his_msg("room-h", 0, 3, 0, &outsider);
  }
  ASSERT_TRUE(again.WaitAnswer());
  ASSERT_TRUE(outsider.WaitAnswer());
  EXPECT_EQ(again.Page(), std::vector<std::string>{"r1:30"});
  // The status is passed on as it is, unlike private history, where a status of 1 becomes
  // kCodeHistoryRefused.
  EXPECT_EQ(outsider.codes, std::vector<int32_t>{1});
}

TEST_F(RemoteHistoryTest, FailedAnswersReachTheListenerOnce) {
  SignInBoth();
  Say(a_.get(), "bob", "x", b_messages_);
  server_.JoinRoom("room-f", "alice");
  // A status of 1 is translated for private history only; 405 there and 1 for a room pass through
  // unchanged. The malformed cases have status 0, so their code comes from reading the page.
  struct Case {
    const char* name;
    const char* topic;
    uint16_t status;
    bool malformed;
    int32_t code;
  } cases[] = {
      {"history refused", "qryPMsg", 1, false, kCodeHistoryRefused},
      {"history of another status", "qryPMsg", 405, false, 405},
      {"a page that does not read", "qryPMsg", 0, true, kCodeMessageCodecFailed},
      {"chat room refused", "qryCHMsg", 1, false, 1},
      {"chat-room page that does not read", "qryCHMsg", 0, true, kCodeMessageCodecFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The failure is set for a topic and stays until reset. It is cleared before the later pull,
    // which uses the private topic and has to be answered normally.
    server_.SetPullFailure(c.topic, c.status, c.malformed);
    HistoryRecorder recorder;
    {
      CEngineScope bound(a_.get());
      if (std::string(c.topic) == "qryPMsg") {
        remote_his_msg("bob", 1, 0, 5, &recorder, 0, 1);
      } else {
        chrm_his_msg("room-f", 0, 5, 0, &recorder);
      }
    }
    ASSERT_TRUE(recorder.WaitAnswer());
    server_.SetPullFailure(c.topic, 0, false);
    // A later answer on the same connection comes after anything more this command could say.
    HistoryRecorder later;
    {
      CEngineScope bound(a_.get());
      remote_his_msg("bob", 1, 0, 1, &later, 0, 1);
    }
    ASSERT_TRUE(later.WaitAnswer());
    // Checked after the later answer, so a second report of the failure would show up as a second
    // code.
    EXPECT_EQ(recorder.Copy(recorder.codes), std::vector<int32_t>{c.code});
  }

  // The clean-up's refusal is reported as 33007 as well.
  server_.SetPullFailure("cleanPMsg", 1, false);
  BizRecorder refused;
  {
    CEngineScope bound(a_.get());
    clean_his_msg("bob", 1, 0, &refused);
  }
  ASSERT_TRUE(refused.WaitSize(refused.results, 1));
  EXPECT_EQ(refused.results[0], (std::pair<int32_t, int64_t>{kCodeHistoryRefused, 0}));
  // A refused clean-up must leave the one message in place.
  EXPECT_EQ(server_.HistoryOf("alice", 1, "bob"), 1u);
}

// Makes every commit of the connection fail, as a full disk would.
int RefuseCommit(void*) { return 1; }

TEST_F(RemoteHistoryTest, APageWhoseCommitFailsIsReportedAsAFailureAndHandsNothingOn) {
  SignInBoth();
  Say(a_.get(), "bob", "p1", b_messages_);
  Say(b_.get(), "alice", "p2", a_messages_);
  // With the local copies gone the page is new to the store, so handling it needs a commit.
  ASSERT_TRUE(a_->Store().ClearMessages("bob", 1, false));

  // When a commit hook returns non-zero, SQLite turns the commit into a rollback. It is installed
  // after ClearMessages, whose own commit has to succeed.
  sqlite3_commit_hook(a_->Store().HandleForTesting(), RefuseCommit, nullptr);
  HistoryRecorder failed;
  {
    CEngineScope bound(a_.get());
    remote_his_msg("bob", 1, 0, 5, &failed, 0, 0);
  }
  ASSERT_TRUE(failed.WaitAnswer());
  // Removed once the answer is in, since by then the commit has been tried, and before the retry,
  // which needs a working store.
  sqlite3_commit_hook(a_->Store().HandleForTesting(), nullptr, nullptr);
  EXPECT_EQ(failed.Copy(failed.codes), std::vector<int32_t>{kCodeStoreOpenFailed});
  // An error code alone would not exclude that the page was handed over as well.
  EXPECT_TRUE(failed.Read([&] { return failed.pages.empty(); }));
  EXPECT_EQ(a_->Store().GetMessageCount("bob", 1), 0);

  // Once the store commits again the same page is new and is stored.
  HistoryRecorder& retried = Page(a_.get(), "bob", 1, 0, 5, 0, 0);
  EXPECT_EQ(retried.Page(), (std::vector<std::string>{"p2:30", "p1:50"}));
  EXPECT_EQ(a_->Store().GetMessageCount("bob", 1), 2);
}

TEST_F(RemoteHistoryTest, RefusalsAnswerOnTheCallersThreadAndSendNothing) {
  ASSERT_EQ(SignInAlice(), kCodeOk);
  const std::string long_id(65, 'h');
  struct Case {
    const char* name;
    CClient* engine;  // b_ is never started: no client
    // Takes both kinds of listener so that one loop can run all three functions; a case uses the
    // one that fits.
    std::function<int(HistoryMessageListener*, BizAckListener*)> call;
    // A null, empty or overlong id or a missing client gives 0, while an unsupported conversation
    // type gives 1 although its listener gets an error too. chrm_his_msg returns nothing, so its
    // cases return 0 themselves.
    int launched;  // what the function returns
    int32_t code;
  };
  const Case cases[] = {
      {"history of a null id", a_.get(),
       [](HistoryMessageListener* h, BizAckListener*) {
         return remote_his_msg(nullptr, 1, 0, 5, h, 0, 0);
       },
       0, kCodeInvalidArgument},
      {"history of a 65-character id", a_.get(),
       [&](HistoryMessageListener* h, BizAckListener*) {
         return remote_his_msg(long_id.c_str(), 1, 0, 5, h, 0, 0);
       },
       0, kCodeInvalidArgument},
      {"history of a chat room", a_.get(),
       [](HistoryMessageListener* h, BizAckListener*) {
         return remote_his_msg("room-1", 4, 0, 5, h, 0, 0);
       },
       1, kCodeInvalidArgument},
      {"history of type 12", a_.get(),
       [](HistoryMessageListener* h, BizAckListener*) {
         return remote_his_msg("bob", 12, 0, 5, h, 0, 0);
       },
       1, kCodeInvalidArgument},
      {"clean-up of type 7", a_.get(),
       [](HistoryMessageListener*, BizAckListener* b) { return clean_his_msg("mc-1", 7, 0, b); }, 1,
       kCodeInvalidArgument},
      {"clean-up of type 8", a_.get(),
       [](HistoryMessageListener*, BizAckListener* b) { return clean_his_msg("mp-1", 8, 0, b); }, 1,
       kCodeInvalidArgument},
      {"clean-up of an empty id", a_.get(),
       [](HistoryMessageListener*, BizAckListener* b) { return clean_his_msg("", 1, 0, b); }, 0,
       kCodeInvalidArgument},
      {"chat-room page before 0", a_.get(),
       [](HistoryMessageListener* h, BizAckListener*) {
         chrm_his_msg("room-1", -1, 5, 0, h);
         return 0;
       },
       0, kCodeInvalidArgument},
      {"chat-room page of no messages", a_.get(),
       [](HistoryMessageListener* h, BizAckListener*) {
         chrm_his_msg("room-1", 0, 0, 0, h);
         return 0;
       },
       0, kCodeInvalidArgument},
      {"history without client", b_.get(),
       [](HistoryMessageListener* h, BizAckListener*) {
         return remote_his_msg("bob", 1, 0, 5, h, 0, 0);
       },
       0, kCodeClientUninitialized},
      {"clean-up without client", b_.get(),
       [](HistoryMessageListener*, BizAckListener* b) { return clean_his_msg("bob", 1, 0, b); }, 0,
       kCodeClientUninitialized},
      {"chat-room page without client", b_.get(),
       [](HistoryMessageListener* h, BizAckListener*) {
         chrm_his_msg("room-1", 0, 5, 0, h);
         return 0;
       },
       0, kCodeClientUninitialized},
  };
  const size_t queries = server_.Received(kmtp::kQuery);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryRecorder history;
    BizRecorder biz;
    // Starts at a value that no case expects.
    int launched = -1;
    {
      CEngineScope bound(c.engine);
      launched = c.call(&history, &biz);
    }
    EXPECT_EQ(launched, c.launched);
    // Read without waiting, so the answer must have come before the function returned. The codes
    // of both recorders are joined, which also catches a report to the wrong listener.
    std::vector<int32_t> codes = history.Copy(history.codes);
    for (const auto& [code, number] : biz.Copy(biz.results)) {
      EXPECT_EQ(number, 0);
      codes.push_back(code);
    }
    EXPECT_EQ(codes, std::vector<int32_t>{c.code});
  }
  {
    CEngineScope bound(a_.get());
    // The arguments are otherwise acceptable, so the 0 is due to the missing listener. The
    // chat-room call has no return value, and for it the query count below is the check.
    EXPECT_EQ(remote_his_msg("bob", 1, 0, 5, nullptr, 0, 0), 0);
    EXPECT_EQ(clean_his_msg("bob", 1, 0, nullptr), 0);
    chrm_his_msg("room-1", 0, 5, 0, nullptr);
  }
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries);
}

// Three commands wait at the same time, to show that each gets its own time-out and none is
// reported twice.
TEST_F(RemoteHistoryTest, WithheldAnswersTimeOutOncePerCommand) {
  SignInBoth();
  server_.JoinRoom("room-w", "alice");
  // All three commands travel as queries, so withholding query answers from alice is enough.
  server_.SetFaults("alice", {.answer_query = false});
  const size_t queries = server_.Received(kmtp::kQuery);
  HistoryRecorder history;
  HistoryRecorder room;
  BizRecorder clean;
  {
    CEngineScope bound(a_.get());
    remote_his_msg("bob", 1, 0, 5, &history, 0, 0);
    chrm_his_msg("room-w", 0, 5, 0, &room);
    clean_his_msg("bob", 1, 0, &clean);
  }
  // The clock may move only once all three have reached the server, so that each is waiting for
  // its answer.
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kQuery, queries + 3));
  ASSERT_TRUE(AdvanceAndPing(std::chrono::seconds(31)));
  ASSERT_TRUE(history.WaitAnswer());
  ASSERT_TRUE(room.WaitAnswer());
  ASSERT_TRUE(clean.WaitSize(clean.results, 1));

  server_.ClearFaults();
  clock_.advance(std::chrono::seconds(31));
  // Answers again, this pull marks the point by which a second time-out report would have arrived;
  // its page is not looked at.
  Page(a_.get(), "bob", 1, 0, 5, 0, 0);
  EXPECT_EQ(history.Copy(history.codes), std::vector<int32_t>{kCodeResponseTimeout});
  EXPECT_EQ(room.Copy(room.codes), std::vector<int32_t>{kCodeResponseTimeout});
  EXPECT_EQ(clean.Copy(clean.results),
            (std::vector<std::pair<int32_t, int64_t>>{{kCodeResponseTimeout, 0}}));
}

}  // namespace
}  // namespace KeshCloud
