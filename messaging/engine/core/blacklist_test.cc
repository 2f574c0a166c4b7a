// Black lists, conversation push blocks and quiet hours between two members' engines through the
// flat functions and the routing server: a listed member's messages stop until the member is
// taken off the list, and each push block is mirrored in the conversation's block status.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/core/engine_remote.h"
#include "messaging/engine/core/two_members_test_util.h"
#include "messaging/engine/core/engine_store.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/engine/transport/kmtp_codec.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace KeshCloud {
namespace {

namespace kmtp = testkit::kmtp;

// Keeps every answer rather than the latest, so a command that answered twice would show as a
// second entry.
class BizRecorder : public BizAckListener, public testkit::Waiter {
 public:
  void OnComplete(int32_t code, int64_t number) override {
    Notify([&] { results.push_back({code, number}); });
  }
  std::vector<std::pair<int32_t, int64_t>> results;
};

// Black-list and quiet-hour answers: the code, then the text and number of a success.
class TextRecorder : public BlacklistInfoListener, public PushSettingListener,
                     public testkit::Waiter {
 public:
  // An answer without a number is recorded with 0, so black-list and quiet-hour results can be
  // compared in the same form.
  void OnSuccess(const std::string& text) override { OnSuccess(text, 0); }
  void OnSuccess(const std::string& text, int64_t number) override {
    Notify([&] { results.push_back({kCodeOk, text, number}); });
  }
  void OnError(int32_t code) override { Notify([&] { results.push_back({code, "", 0}); }); }
  struct Result {
    int32_t code;
    std::string text;
    int64_t number;
    bool operator==(const Result&) const = default;
  };
  std::vector<Result> results;
};

using Biz = std::pair<int32_t, int64_t>;

// Gives the tests blocking forms of the flat calls. Each helper binds an engine, launches the call
// and waits for the first answer; a missing answer comes back as -1, which matches none of the
// expected results.
class BlacklistTest : public TwoMembersTest {
 protected:
  // Alice sends bob one text; the acknowledgement's code.
  int32_t AliceSends(const std::string& text) {
    // The recorder lives in the fixture, not on this stack frame, so an acknowledgement that comes
    // after a failed wait still finds it.
    testkit::SendRecorder& sent = acks_.emplace_back();
    // The text is pasted into the JSON unescaped, so it must hold no quote or backslash. "before"
    // becomes {"content":"before"}.
    const std::string content = R"({"content":")" + text + R"("})";
    {
      // The flat functions take no engine argument and act on the one bound here, so each call has
      // to be made inside such a scope.
      CEngineScope bound(a_.get());
      send_msg("bob", 1, 3, "KS:TxtMsg", content.c_str(), nullptr, "", 0, nullptr, 0, &sent, 0);
    }
    if (!sent.WaitResult()) return -1;
    return sent.results[0].code;
  }
  Biz BizOf(CClient* engine, const std::function<void(BizAckListener*)>& launch) {
    BizRecorder listener;
    {
      CEngineScope bound(engine);
      launch(&listener);
    }
    if (!listener.WaitSize(listener.results, 1)) return {-1, -1};
    return listener.results[0];
  }
  TextRecorder::Result TextOf(CClient* engine, const std::function<void(TextRecorder*)>& launch) {
    TextRecorder listener;
    {
      CEngineScope bound(engine);
      launch(&listener);
    }
    if (!listener.WaitSize(listener.results, 1)) return {-1, "", -1};
    return listener.results[0];
  }
  // Reads the engine's own conversation through conv instead of asking the server, so it shows
  // whether the block was mirrored locally. A conversation that doesn't exist gives -1, which
  // keeps it apart from an unblocked one, 0.
  int32_t BlockStatus(CClient* engine, const char* target, int32_t category) {
    CEngineScope bound(engine);
    CConversationInfo info;
    if (!conv(target, category, &info)) return -1;
    return info.block_status;
  }
};

// Follows bob's list from several sides: his own queries, the code alice gets for her message, and
// what the server holds for him. The message sent first shows that delivery works, so the later
// refusal can be put down to the list.
TEST_F(BlacklistTest, AListedMembersMessagesStopUntilTheyAreTakenOff) {
  SignInBoth();
  ASSERT_EQ(AliceSends("before"), kCodeOk);
  ASSERT_TRUE(b_messages_.WaitReceived(1));
  EXPECT_EQ(BizOf(b_.get(), [](BizAckListener* l) { blacklist_status("alice", l); }),
            (Biz{kCodeOk, 0}));

  EXPECT_EQ(Ack(b_.get(), [](PublishAckListener* l) { add_blacklist("alice", l); }), kCodeOk);
  EXPECT_EQ(Ack(b_.get(), [](PublishAckListener* l) { add_blacklist("carol", l); }), kCodeOk);
  // The number is the answer proper: 0 while alice is off the list, as above, and 101 once she is
  // on it.
  EXPECT_EQ(BizOf(b_.get(), [](BizAckListener* l) { blacklist_status("alice", l); }),
            (Biz{kCodeOk, 101}));
  // The whole list arrives as one text with a line break between the ids; carol, added last, comes
  // first.
  EXPECT_EQ(TextOf(b_.get(), [](TextRecorder* l) { black_list(l); }),
            (TextRecorder::Result{kCodeOk, "carol\nalice", 0}));
  // The sender learns of the refusal; nothing reaches the member who listed it.
  EXPECT_EQ(AliceSends("while listed"), 405);
  // The count is still 1, the message "before", so the refused one was not stored for later
  // delivery either.
  EXPECT_EQ(server_.StoredFor("bob"), 1u);

  EXPECT_EQ(Ack(b_.get(), [](PublishAckListener* l) { rm_from_blacklist("alice", l); }), kCodeOk);
  EXPECT_EQ(BizOf(b_.get(), [](BizAckListener* l) { blacklist_status("alice", l); }),
            (Biz{kCodeOk, 0}));
  ASSERT_EQ(AliceSends("after"), kCodeOk);
  ASSERT_TRUE(b_messages_.WaitReceived(2));
  // The second message received has to be "after". Had the refused one been held back and
  // delivered once alice was off the list, it would stand here instead.
  EXPECT_NE(b_messages_.Read([&] { return b_messages_.received[1].content; }).find("after"),
            std::string::npos);
  EXPECT_EQ(b_messages_.Read([&] { return b_messages_.received.size(); }), 2u);
  // Taking alice off leaves carol's entry in place.
  EXPECT_EQ(server_.BlacklistOf("bob"), std::vector<std::string>{"carol"});
  // Listing oneself is refused by the server; one is never on one's own list.
  EXPECT_EQ(Ack(b_.get(), [](PublishAckListener* l) { add_blacklist("bob", l); }), 1);
  EXPECT_EQ(BizOf(b_.get(), [](BizAckListener* l) { blacklist_status("bob", l); }),
            (Biz{kCodeOk, 0}));
}

// Checks each block in three places: the answer to the call, the block status of bob's
// conversation and the server's record. The message received first gives bob a conversation with
// alice in which the status can be mirrored.
TEST_F(BlacklistTest, PushBlocksAreMirroredInTheConversationAndQuietHoursKept) {
  SignInBoth();
  ASSERT_EQ(AliceSends("hello"), kCodeOk);
  ASSERT_TRUE(b_messages_.WaitReceived(1));
  ASSERT_EQ(BlockStatus(b_.get(), "alice", 1), 0);

  struct Step {
    const char* name;
    std::function<void(BizAckListener*)> call;
    Biz result;
    int32_t stored;  // the conversation's block status afterwards
    bool on_server;
  } steps[] = {
      {"block", [](BizAckListener* l) { set_block_push("alice", 1, 1, l); }, {kCodeOk, 100}, 100,
       true},
      {"ask while blocked", [](BizAckListener* l) { block_push("alice", 1, l); }, {kCodeOk, 100},
       100, true},
      {"unblock", [](BizAckListener* l) { set_block_push("alice", 1, 0, l); }, {kCodeOk, 0}, 0,
       false},
      {"ask while not blocked", [](BizAckListener* l) { block_push("alice", 1, l); },
       {kCodeOk, 0}, 0, false},
  };
  // The steps build on each other and must keep their order: the second asks about the block set
  // by the first, the fourth about its removal by the third.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(BizOf(b_.get(), s.call), s.result);
    EXPECT_EQ(BlockStatus(b_.get(), "alice", 1), s.stored);
    EXPECT_EQ(server_.PushBlocked("bob", "alice", false), s.on_server);
  }
  // A group's block goes by the group topics; a chat room is never blocked and nothing is sent.
  EXPECT_EQ(BizOf(b_.get(), [](BizAckListener* l) { set_block_push("g-1", 3, 1, l); }),
            (Biz{kCodeOk, 100}));
  EXPECT_TRUE(server_.PushBlocked("bob", "g-1", true));
  // The last argument of PushBlocked selects the group records. The block on g-1 is found with
  // true and not with false, so it was not filed as a block on a member of that name.
  EXPECT_FALSE(server_.PushBlocked("bob", "g-1", false));
  // Counted after the group call, which does send a query, so the two calls that follow must leave
  // the number as it is.
  const size_t queries = server_.Received(kmtp::kQuery);
  EXPECT_EQ(BizOf(b_.get(), [](BizAckListener* l) { block_push("room-1", 4, l); }),
            (Biz{kCodeOk, 0}));
  // A kind of conversation that has no push block is refused without a request.
  EXPECT_EQ(BizOf(b_.get(), [](BizAckListener* l) { block_push("x", 12, l); }),
            (Biz{kCodeInvalidArgument, 0}));
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries);

  // Quiet hours: none, set, read back, removed.
  EXPECT_EQ(TextOf(b_.get(), [](TextRecorder* l) { push_setting(l); }),
            (TextRecorder::Result{kCodeOk, "", 0}));
  // The start and the length in minutes are separate values: 480 minutes from 22:30:00 is eight
  // hours, ending at 06:30 the next day. Both must come back unchanged.
  EXPECT_EQ(Ack(b_.get(), [](PublishAckListener* l) { add_push_setting("22:30:00", 480, l); }),
            kCodeOk);
  EXPECT_EQ(TextOf(b_.get(), [](TextRecorder* l) { push_setting(l); }),
            (TextRecorder::Result{kCodeOk, "22:30:00", 480}));
  EXPECT_EQ(server_.QuietHoursOf("bob")->minutes, 480);
  EXPECT_EQ(Ack(b_.get(), [](PublishAckListener* l) { rm_push_setting(l); }), kCodeOk);
  EXPECT_EQ(TextOf(b_.get(), [](TextRecorder* l) { push_setting(l); }),
            (TextRecorder::Result{kCodeOk, "", 0}));
  // Removal leaves no record on the server, not one of zero minutes.
  EXPECT_FALSE(server_.QuietHoursOf("bob").has_value());
}

// Runs a table of calls that must be answered without the server, some for a bad argument and
// others for want of a client. Only alice signs in, so b_ stands for an engine that has none.
TEST_F(BlacklistTest, RefusalsAnswerOnTheCallersThreadAndSendNothing) {
  ASSERT_EQ(SignInAlice(), kCodeOk);
  // Two of the cases capture this by reference and pass its characters on, so it has to outlive
  // the table.
  const std::string long_id(65, 'u');
  struct Case {
    const char* name;
    CClient* engine;  // b_ is never started: no client
    std::function<void(PublishAckListener*, BizAckListener*, TextRecorder*)> call;
    std::vector<std::pair<int32_t, int64_t>> results;  // code and number of every call
  };
  using P = PublishAckListener*;
  using B = BizAckListener*;
  using T = TextRecorder*;
  // The cases also fix the order of checks in block_push. A chat room with an overlong id is
  // refused, so the id is checked first; a chat room with a good id gets 0 even without a client,
  // while category 1 then fails. A refused blacklist_status carries 101 as its number, so the code
  // has to be read before the number.
  const Case cases[] = {
      {"add an empty id", a_.get(), [](P l, B, T) { add_blacklist("", l); },
       {{kCodeInvalidArgument, 0}}},
      {"add a 65-character id", a_.get(), [&](P l, B, T) { add_blacklist(long_id.c_str(), l); },
       {{kCodeInvalidArgument, 0}}},
      {"remove a null id", a_.get(), [](P l, B, T) { rm_from_blacklist(nullptr, l); },
       {{kCodeInvalidArgument, 0}}},
      {"status of a null id", a_.get(), [](P, B l, T) { blacklist_status(nullptr, l); },
       {{kCodeInvalidArgument, 101}}},
      {"block an empty target", a_.get(), [](P, B l, T) { set_block_push("", 1, 1, l); },
       {{kCodeInvalidArgument, 0}}},
      {"ask a chat room with a long id", a_.get(),
       [&](P, B l, T) { block_push(long_id.c_str(), 4, l); }, {{kCodeInvalidArgument, 0}}},
      {"quiet hours without a start", a_.get(), [](P l, B, T) { add_push_setting(nullptr, 60, l); },
       {{kCodeInvalidArgument, 0}}},
      {"quiet hours of 0 minutes", a_.get(), [](P l, B, T) { add_push_setting("22:00:00", 0, l); },
       {{kCodeInvalidArgument, 0}}},
      {"quiet hours of 1440 minutes", a_.get(),
       [](P l, B, T) { add_push_setting("22:00:00", 1440, l); }, {{kCodeInvalidArgument, 0}}},
      {"add without client", b_.get(), [](P l, B, T) { add_blacklist("x", l); },
       {{kCodeClientUninitialized, 0}}},
      {"status without client", b_.get(), [](P, B l, T) { blacklist_status("x", l); },
       {{kCodeClientUninitialized, 101}}},
      {"list without client", b_.get(), [](P, B, T l) { black_list(l); },
       {{kCodeClientUninitialized, 0}}},
      {"ask a chat room without client", b_.get(), [](P, B l, T) { block_push("room", 4, l); },
       {{kCodeOk, 0}}},
      {"ask without client", b_.get(), [](P, B l, T) { block_push("x", 1, l); },
       {{kCodeClientUninitialized, 0}}},
      {"quiet hours without client", b_.get(), [](P, B, T l) { push_setting(l); },
       {{kCodeClientUninitialized, 0}}},
      {"remove quiet hours without client", b_.get(), [](P l, B, T) { rm_push_setting(l); },
       {{kCodeClientUninitialized, 0}}},
  };
  const size_t queries = server_.Received(kmtp::kQuery);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorders are read right after the call with no wait, so an answer that came later from
    // another thread would be missed and fail the case.
    testkit::SendRecorder ack;
    BizRecorder biz;
    TextRecorder text;
    {
      CEngineScope bound(c.engine);
      c.call(&ack, &biz, &text);
    }
    // Merges the three recorders into one list. Acknowledgements carry no number and get 0. Each
    // case expects exactly one entry, so both a missing and a second answer fail.
    std::vector<std::pair<int32_t, int64_t>> got;
    for (const auto& r : ack.results) got.push_back({r.code, 0});
    got.insert(got.end(), biz.results.begin(), biz.results.end());
    for (const auto& r : text.results) got.push_back({r.code, r.number});
    EXPECT_EQ(got, c.results);
  }
  // A span of 1439 minutes is the longest accepted.
  EXPECT_EQ(Ack(a_.get(), [](PublishAckListener* l) { add_push_setting("00:00:00", 1439, l); }),
            kCodeOk);
  // The one extra query is the accepted span of 1439 minutes, one short of the full day of 24 x 60
  // = 1440 refused above. None of the refused cases has therefore reached the server.
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries + 1);
}

// Leaves nine queries open at once, lets them expire by moving the test clock, and checks that
// each command reports its timeout once.
TEST_F(BlacklistTest, WithheldAnswersTimeOutOncePerCommandAndKeepTheBlockStatus) {
  SignInBoth();
  ASSERT_EQ(AliceSends("hello"), kCodeOk);
  ASSERT_TRUE(b_messages_.WaitReceived(1));
  // Sets the block while the server still answers, so that the unblock below has a stored status
  // it could wrongly change.
  ASSERT_EQ(BizOf(b_.get(), [](BizAckListener* l) { set_block_push("alice", 1, 1, l); }),
            (Biz{kCodeOk, 100}));
  // The server still receives and counts bob's queries but leaves them unanswered.
  server_.SetFaults("bob", {.answer_query = false});
  const size_t queries = server_.Received(kmtp::kQuery);
  std::deque<testkit::SendRecorder> acks(4);
  std::deque<BizRecorder> biz(3);
  std::deque<TextRecorder> texts(2);
  {
    CEngineScope bound(b_.get());
    add_blacklist("alice", &acks[0]);
    rm_from_blacklist("alice", &acks[1]);
    add_push_setting("22:00:00", 60, &acks[2]);
    rm_push_setting(&acks[3]);
    blacklist_status("alice", &biz[0]);
    set_block_push("alice", 1, 0, &biz[1]);
    block_push("alice", 1, &biz[2]);
    black_list(&texts[0]);
    push_setting(&texts[1]);
  }
  // The recorders stand for 4 + 3 + 2 = 9 queries. All must have arrived before the clock moves,
  // since one sent after the jump would start its waiting time later and not expire with the
  // others.
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kQuery, queries + 9));
  ASSERT_TRUE(AdvanceAndPing(std::chrono::seconds(31)));
  for (auto& a : acks) ASSERT_TRUE(a.WaitResult());
  for (auto& b : biz) ASSERT_TRUE(b.WaitSize(b.results, 1));
  for (auto& t : texts) ASSERT_TRUE(t.WaitSize(t.results, 1));

  server_.ClearFaults();
  // A second jump and a completed round trip give a repeated timeout report the chance to appear.
  // The results are compared only after that, and as whole lists, so a duplicate would fail the
  // test.
  clock_.advance(std::chrono::seconds(31));
  EXPECT_EQ(Ack(b_.get(), [](PublishAckListener* l) { rm_push_setting(l); }), kCodeOk);
  for (auto& a : acks) EXPECT_EQ(a.Codes(), std::vector<int32_t>{kCodeResponseTimeout});
  // The 101 comes with a timeout code here and does not mean that alice is listed; in this test
  // she never was.
  EXPECT_EQ(biz[0].Copy(biz[0].results), (std::vector<Biz>{{kCodeResponseTimeout, 101}}));
  EXPECT_EQ(biz[1].Copy(biz[1].results), (std::vector<Biz>{{kCodeResponseTimeout, 0}}));
  EXPECT_EQ(biz[2].Copy(biz[2].results), (std::vector<Biz>{{kCodeResponseTimeout, 0}}));
  for (auto& t : texts) {
    EXPECT_EQ(t.Copy(t.results),
              (std::vector<TextRecorder::Result>{{kCodeResponseTimeout, "", 0}}));
  }
  // The unblock that timed out left the conversation blocked.
  EXPECT_EQ(BlockStatus(b_.get(), "alice", 1), 100);
}

}  // namespace
}  // namespace KeshCloud
