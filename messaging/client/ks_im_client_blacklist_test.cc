// Black list, notification status and quiet hours between members: each member's client on its
// own engine, signed in to the routing server on 127.0.0.1, whose lists the tests read back.
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/members_test_util.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/model/text_message.h"
#include "platform/base/notification_center.h"

namespace {

using client_test::Await;
using KeshCloud::kCodeClientUninitialized;
using KeshCloud::kCodeInvalidArgument;

// What one call's blocks reported.
struct Outcome {
  bool ok = false;
  int code = 0;
  // Status and span default to -1 because 0 is a real answer for both: a blocked conversation
  // reads as status 0, and quiet hours that are not set read back as span 0.
  int status = -1;
  // Stays none for calls that report no list, and also when the black list is empty, so an empty
  // list compares equal to a plain Ok().
  std::optional<std::vector<std::string>> ids;
  std::string start;
  int span = -1;
  // Compares all the fields, so an expected value also checks that nothing else was reported, such
  // as a list beside a failure.
  bool operator==(const Outcome&) const = default;
};

Outcome Ok(int status = -1) { return {true, 0, status, std::nullopt, "", -1}; }
Outcome Failed(int code) { return {false, code, -1, std::nullopt, "", -1}; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Outcome.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << (o.ok ? "ok" : "failed " + std::to_string(o.code)) << " status " << o.status;
  // An empty list still prints " ids", which tells it apart from none in a failed comparison.
  if (o.ids) {
    *os << " ids";
    for (const auto& id : *o.ids) *os << " '" << id << "'";
  }
  *os << " start '" << o.start << "' span " << o.span;
}

// A notification-status read: whether it answered before the call returned, and what.
struct Read {
  // Judged by thread, not by time: true when the block ran on the thread that made the call.
  bool atOnce = false;
  Outcome got;
  bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* os) {
  *os << (r.atOnce ? "at once, " : "later, ");
  PrintTo(r.got, os);
}

// Counts the quiet-status resets posted on the default notification centre.
class ResetCounter {
 public:
  // Members are built in declaration order, so the counter exists before the observer that writes
  // to it is registered. The observer holds this object's address, so the counter must stay where
  // it was built.
  ResetCounter()
      : token_(base::NotificationCenter::shared().add_observer(
            KSIMClient::kResetNotificationQuietStatusNotification,
            [this](const base::Notification&) { ++posts_; })) {}
  // A running total since construction. PostingReset posts before it runs the caller's block, so a
  // test that has waited for its outcome can read the count at once, relying on the centre to
  // deliver during the post.
  int posts() const { return posts_.load(); }

 private:
  // Atomic because the post is made from a success block, which for a server's answer runs off the
  // test's thread.
  std::atomic<int> posts_{0};
  base::ObserverToken token_;
};

// Turns the client's pairs of success and error blocks into values that can be compared, by
// waiting on a promise which either block fulfils.
class BlacklistTest : public client_test::MembersTest {
 protected:
  // For calls whose success block takes no argument; such a success compares equal to Ok().
  template <class Call>
  static Outcome Acked(Call call) {
    return client_test::Acked<Outcome>(call);
  }
  template <class Call>
  Outcome WithStatus(Call call) {
    // Shared by both blocks, since the client copies and keeps them beyond this statement. A
    // promise takes one value, so a second answer would throw std::future_error instead of going
    // unnoticed.
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    call([done](int status) { done->set_value(Ok(status)); },
         [done](int code) { done->set_value(Failed(code)); });
    // EXPECT rather than ASSERT, because GoogleTest's fatal checks need a function that returns
    // void.
    EXPECT_TRUE(Await(future));
    return future.get();
  }
  Outcome ListOf(KSIMClient& client) {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    client.getBlacklist(
        [done](std::optional<std::vector<std::string>> ids) {
          // Starts from Ok() so that the status, start and span keep the defaults that the
          // expected values carry.
          Outcome got = Ok();
          got.ids = std::move(ids);
          done->set_value(got);
        },
        [done](int code) { done->set_value(Failed(code)); });
    EXPECT_TRUE(Await(future));
    return future.get();
  }
  Outcome QuietHoursOf(KSIMClient& client) {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    client.getNotificationQuietHours(
        [done](const std::string& start, int span) {
          Outcome got = Ok();
          got.start = start;
          got.span = span;
          done->set_value(got);
        },
        [done](int code) { done->set_value(Failed(code)); });
    EXPECT_TRUE(Await(future));
    return future.get();
  }
  // The expected result of QuietHoursOf. Hours("", 0) means none are set, since the client turns a
  // missing start time into an empty string.
  static Outcome Hours(const std::string& start, int span) {
    Outcome got = Ok();
    got.start = start;
    got.span = span;
    return got;
  }
  // Reads a conversation's status and waits for the answer, once the cache has taken what
  // earlier answers left on the working queue. An answer at once runs on the caller's thread,
  // a server's on the engine's.
  static Read StatusOf(KSIMClient& client, uint64_t type, const std::string& target) {
    // The cache write is posted to the working queue before the caller's success block runs. By
    // the time an earlier read has returned, its write is therefore queued, and this empty block,
    // run after it, waits for it.
    client.mutableSetWorkingQueue().sync([] {});
    auto done = std::make_shared<std::promise<Read>>();
    auto future = done->get_future();
    // Taken before the call, so that each block can compare the thread it runs on with this one.
    const std::thread::id caller = std::this_thread::get_id();
    client.getConversationNotificationStatus(
        type, target,
        [done, caller](int status) {
          done->set_value({std::this_thread::get_id() == caller, Ok(status)});
        },
        [done, caller](int code) {
          done->set_value({std::this_thread::get_id() == caller, Failed(code)});
        });
    EXPECT_TRUE(Await(future));
    return future.get();
  }
  // Expected for a cached status, a chat room or a refusal made without the server; Later is for
  // an answer that came from the server.
  static Read AtOnce(Outcome got) { return {true, std::move(got)}; }
  static Read Later(Outcome got) { return {false, std::move(got)}; }
  // Waits for a text from alice to reach bob, so that bob has the conversation stored.
  void AliceWritesToBob(const std::string& text) {
    // Counted before sending, so the wait is for one more message than bob already had. A failed
    // ASSERT here leaves this helper only, not the test that called it.
    const size_t before = InboxOf("bob").got().size();
    ASSERT_TRUE(Sends(*Client("alice").client, "bob", KSTextMessage::messageWithContent(text)).ok);
    ASSERT_TRUE(InboxOf("bob").WaitCount(before + 1));
  }
  std::vector<std::string> BlockedTargets(KSIMClient& client) {
    std::vector<std::string> targets;
    auto list = client.getBlockedConversationList(base::Json::array({1}));
    // A refused type list shows up as the single entry "(none)", which cannot be mistaken for a
    // list with nothing blocked.
    if (!list) return {"(none)"};
    for (const auto& conversation : *list) targets.push_back(conversation->targetId);
    return targets;
  }
};

TEST_F(BlacklistTest, AListedSendersMessagesStopUntilTheListIsLifted) {
  SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  AliceWritesToBob("before");
  EXPECT_EQ(WithStatus([&](auto ok, auto fail) { bob.getBlacklistStatus("alice", ok, fail); }),
            Ok(KSIMClient::kNotInBlacklist));
  // An empty list is none, not an empty list.
  EXPECT_EQ(ListOf(bob), Ok());

  EXPECT_EQ(Acked([&](auto ok, auto fail) { bob.addToBlacklist("alice", ok, fail); }), Ok());
  EXPECT_EQ(Acked([&](auto ok, auto fail) { bob.addToBlacklist("carol", ok, fail); }), Ok());
  // The client swaps the engine's values: 101 from the engine means listed and reaches the caller
  // as kInBlacklist, while any other value becomes kNotInBlacklist.
  EXPECT_EQ(WithStatus([&](auto ok, auto fail) { bob.getBlacklistStatus("alice", ok, fail); }),
            Ok(KSIMClient::kInBlacklist));
  Outcome listed = ListOf(bob);
  ASSERT_TRUE(listed.ok);
  // The order counts: alice was added first and carol second, so the latest addition is expected
  // in front.
  EXPECT_EQ(listed.ids, (std::vector<std::string>{"carol", "alice"}));

  // Alice hears that her message was refused; nothing reaches bob.
  client_test::SendOutcome refused =
      Sends(*Client("alice").client, "bob", KSTextMessage::messageWithContent("while listed"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code, 405);
  // The one stored message is "before"; the refused text was not stored for later delivery either.
  EXPECT_EQ(server_.StoredFor("bob"), 1u);

  EXPECT_EQ(Acked([&](auto ok, auto fail) { bob.removeFromBlacklist("alice", ok, fail); }),
            Ok());
  EXPECT_EQ(WithStatus([&](auto ok, auto fail) { bob.getBlacklistStatus("alice", ok, fail); }),
            Ok(KSIMClient::kNotInBlacklist));
  AliceWritesToBob("after");
  // Two messages, with "after" second, show that the refused text did not arrive late once alice
  // was taken off the list.
  const auto got = InboxOf("bob").got();
  ASSERT_EQ(got.size(), 2u);
  auto* text = dynamic_cast<KSTextMessage*>(got[1].message->content.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "after");
  listed = ListOf(bob);
  // Removing alice leaves carol's entry alone, both in the client's answer and in the server's own
  // list.
  EXPECT_EQ(listed.ids, std::vector<std::string>{"carol"});
  EXPECT_EQ(server_.BlacklistOf("bob"), std::vector<std::string>{"carol"});
}

// An id of 65 characters passes the client's check, which turns away only empty ids, so the
// refusal comes from the engine.
TEST_F(BlacklistTest, OverlongUserIdsAreRefusedAtOnceAndSendNothing) {
  KSIMClient& bob = SignIn("bob");
  // Empty ids: ks_im_client_empty_id_test.cc.
  const std::string overlong(65, 'u');
  struct Case {
    const char* name;
    std::function<void(KSErrorBlock)> call;
  };
  // With no success block, a call that wrongly succeeded would leave the codes empty and fail the
  // comparison.
  const std::vector<Case> cases = {
      {"add", [&](KSErrorBlock e) { bob.addToBlacklist(overlong, nullptr, e); }},
      {"remove", [&](KSErrorBlock e) { bob.removeFromBlacklist(overlong, nullptr, e); }},
      {"status", [&](KSErrorBlock e) { bob.getBlacklistStatus(overlong, nullptr, e); }},
  };
  const size_t queries = server_.PushQueriesFrom("bob");
  for (const auto& c : cases) {
    std::vector<int> codes;
    // The codes are compared straight after the call with no waiting, so a single entry shows that
    // the refusal came once and before the return.
    c.call([&](int code) { codes.push_back(code); });
    EXPECT_EQ(codes, std::vector<int>{kCodeInvalidArgument}) << c.name;
  }
  // A later query is the only one the server sees.
  EXPECT_EQ(ListOf(bob), Ok());
  // The one extra query is the list read just above; the three refused calls added none.
  EXPECT_EQ(server_.PushQueriesFrom("bob"), queries + 1);
}

// Follows one status through the server, the engine's store and the client's cache. The query
// count tells a cached answer from one the server gave.
TEST_F(BlacklistTest, NotificationStatusIsSetReadBackKeptInTheStoreAndCached) {
  SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  AliceWritesToBob("hello");
  size_t queries = server_.PushQueriesFrom("bob");

  EXPECT_EQ(StatusOf(bob, 1, "alice"), Later(Ok(1)));
  EXPECT_EQ(server_.PushQueriesFrom("bob"), ++queries);
  // The answer is kept: the next read answers at once without the server.
  EXPECT_EQ(StatusOf(bob, 1, "alice"), AtOnce(Ok(1)));
  EXPECT_EQ(server_.PushQueriesFrom("bob"), queries);

  // The reported status is the reverse of the flag: isBlocked true answers 0, and false answers 1.
  EXPECT_EQ(WithStatus([&](auto ok, auto fail) {
              bob.setConversationNotificationStatus(1, "alice", true, ok, fail);
            }),
            Ok(0));
  // The last argument picks the kind of target: false for a person, true for a group, as the
  // "hikers" checks below use it.
  EXPECT_TRUE(server_.PushBlocked("bob", "alice", false));
  EXPECT_EQ(BlockedTargets(bob), std::vector<std::string>{"alice"});
  // "hello" is bob's one unread message. It drops out of the count when blocked conversations are
  // left out and is counted when they are included.
  EXPECT_EQ(bob.getUnreadCountContainBlocked(base::Json::array({1}), false), 0);
  EXPECT_EQ(bob.getUnreadCountContainBlocked(base::Json::array({1}), true), 1);
  // A successful set writes the cache under the same key as a read, so the new status comes back
  // without a query.
  EXPECT_EQ(StatusOf(bob, 1, "alice"), AtOnce(Ok(0)));

  EXPECT_EQ(WithStatus([&](auto ok, auto fail) {
              bob.setConversationNotificationStatus(1, "alice", false, ok, fail);
            }),
            Ok(1));
  EXPECT_FALSE(server_.PushBlocked("bob", "alice", false));
  EXPECT_EQ(BlockedTargets(bob), std::vector<std::string>{});
  EXPECT_EQ(StatusOf(bob, 1, "alice"), AtOnce(Ok(1)));

  // A group's status is its own conversation's, asked on the group topics.
  EXPECT_EQ(WithStatus([&](auto ok, auto fail) {
              bob.setConversationNotificationStatus(3, "hikers", true, ok, fail);
            }),
            Ok(0));
  EXPECT_TRUE(server_.PushBlocked("bob", "hikers", true));
  // The group's id is not blocked as a person's, so the two kinds do not share an entry.
  EXPECT_FALSE(server_.PushBlocked("bob", "hikers", false));
}

TEST_F(BlacklistTest, AChatRoomAlwaysNotifiesAndItsStatusCannotBeSet) {
  KSIMClient& bob = SignIn("bob");
  const size_t queries = server_.PushQueriesFrom("bob");
  // Answered by the engine before the call returns, and cached.
  EXPECT_EQ(StatusOf(bob, 4, "lobby"), AtOnce(Ok(1)));
  EXPECT_EQ(StatusOf(bob, 4, "lobby"), AtOnce(Ok(1)));
  std::vector<int> codes;
  // Adding 1000 to a status marks it as a success, so a wrong success would show up as 1000 or
  // 1001 and not pass for an error code.
  bob.setConversationNotificationStatus(
      4, "lobby", true, [&](int status) { codes.push_back(1000 + status); },
      [&](int code) { codes.push_back(code); });
  EXPECT_EQ(codes, std::vector<int>{kCodeInvalidArgument});

  // Bad types and ids are refused at once, as the engine refuses an over-long id.
  for (uint64_t type : {0u, 13u}) {
    // Names the type in any failure below, as both types share the same checks.
    SCOPED_TRACE(type);
    EXPECT_EQ(StatusOf(bob, type, "x"), AtOnce(Failed(kCodeInvalidArgument)));
    codes.clear();
    bob.setConversationNotificationStatus(
        type, "x", true, [&](int status) { codes.push_back(1000 + status); },
        [&](int code) { codes.push_back(code); });
    EXPECT_EQ(codes, std::vector<int>{kCodeInvalidArgument});
  }
  // Not empty and of a valid type, so it gets past the client's checks and is refused by the
  // engine on the calling thread.
  EXPECT_EQ(StatusOf(bob, 1, std::string(65, 't')), AtOnce(Failed(kCodeInvalidArgument)));

  EXPECT_EQ(ListOf(bob), Ok());
  // Only the list read reached the server; the chat room reads and the refusals did not.
  EXPECT_EQ(server_.PushQueriesFrom("bob"), queries + 1);
}

// Each token change raises the cache's generation and replaces its entries. An answer is stored
// only if the generation still equals the one read when its request was made.
TEST_F(BlacklistTest, TheCacheLastsUntilTheTokenChangesAndKeepsNoEarlierTokensAnswer) {
  SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  AliceWritesToBob("hello");
  ASSERT_EQ(StatusOf(bob, 1, "alice"), Later(Ok(1)));
  ASSERT_EQ(StatusOf(bob, 1, "alice"), AtOnce(Ok(1)));

  // A new token starts an empty cache, which the next answer fills.
  bob.setCurrentToken(std::string("tok-b"));
  EXPECT_EQ(StatusOf(bob, 1, "alice"), Later(Ok(1)));
  EXPECT_EQ(StatusOf(bob, 1, "alice"), AtOnce(Ok(1)));

  // The token changes while a read is on its way (its answer held at the server): the answer
  // still reaches the caller but is not kept for the new token.
  bob.setCurrentToken(std::string("tok-b"));
  // The same token text was set again just above, and that still empties the cache. Otherwise the
  // read below would be answered locally and no query would arrive.
  const size_t asked = server_.PushQueriesFrom("bob");
  server_.HoldPushAnswers(true);
  auto answered = std::make_shared<std::promise<int>>();
  auto held = answered->get_future();
  bob.getConversationNotificationStatus(
      1, "alice", [answered](int status) { answered->set_value(status); }, nullptr);
  // The token may change only once the query has reached the server. By then the read has noted
  // its generation, so the change makes that generation outdated.
  ASSERT_TRUE(server_.WaitForPushQueries("bob", asked + 1));
  bob.setCurrentToken(std::string("tok-c"));
  // Holding is switched off before the release, so the reads that follow get their answers without
  // another release.
  server_.HoldPushAnswers(false);
  server_.ReleasePushAnswers();
  ASSERT_TRUE(Await(held));
  EXPECT_EQ(held.get(), 1);
  // Had the held answer been kept, this read would have come at once; instead it asks the server
  // and fills the cache under the new token.
  EXPECT_EQ(StatusOf(bob, 1, "alice"), Later(Ok(1)));
  EXPECT_EQ(StatusOf(bob, 1, "alice"), AtOnce(Ok(1)));

  // Without a token nothing is kept.
  bob.clearCurrentToken();
  const size_t queries = server_.PushQueriesFrom("bob");
  // Clearing the token leaves the cache without a map to write into, so each read asks the server,
  // which gives the two queries counted below.
  EXPECT_EQ(StatusOf(bob, 1, "alice"), Later(Ok(1)));
  EXPECT_EQ(StatusOf(bob, 1, "alice"), Later(Ok(1)));
  EXPECT_EQ(server_.PushQueriesFrom("bob"), queries + 2);
}

TEST_F(BlacklistTest, QuietHoursAreSetReadBackAndRemovedWithTheirResetNotices) {
  KSIMClient& bob = SignIn("bob");
  ResetCounter resets;
  EXPECT_EQ(QuietHoursOf(bob), Hours("", 0));

  // 480 minutes from 22:30 run past midnight and end at 06:30.
  EXPECT_EQ(Acked([&](auto ok, auto fail) { bob.setNotificationQuietHours("22:30:00", 480, ok, fail); }),
            Ok());
  EXPECT_EQ(resets.posts(), 1);
  EXPECT_EQ(QuietHoursOf(bob), Hours("22:30:00", 480));
  ASSERT_TRUE(server_.QuietHoursOf("bob"));
  EXPECT_EQ(server_.QuietHoursOf("bob")->minutes, 480);

  // The conversation-style form sets the same quiet hours and posts twice; 1439 is the longest.
  EXPECT_EQ(Acked([&](auto ok, auto fail) {
              bob.setConversationNotificationQuietHours("00:00:00", 1439, ok, fail);
            }),
            Ok());
  // The conversation form wraps the success block in a reset post and passes it to the plain form,
  // which wraps it again: 1 + 2 = 3.
  EXPECT_EQ(resets.posts(), 3);
  EXPECT_EQ(QuietHoursOf(bob), Hours("00:00:00", 1439));

  EXPECT_EQ(Acked([&](auto ok, auto fail) { bob.removeConversationNotificationQuietHours(ok, fail); }),
            Ok());
  // The conversation-style removal adds no wrapping of its own, so it posts once: 3 + 1 = 4.
  EXPECT_EQ(resets.posts(), 4);
  EXPECT_EQ(QuietHoursOf(bob), Hours("", 0));
  EXPECT_FALSE(server_.QuietHoursOf("bob"));

  // One minute is the shortest span the engine takes.
  EXPECT_EQ(Acked([&](auto ok, auto fail) { bob.setNotificationQuietHours("07:15:00", 1, ok, fail); }),
            Ok());
  EXPECT_EQ(Acked([&](auto ok, auto fail) { bob.removeNotificationQuietHours(ok, fail); }), Ok());
  // One post for this set and one for the removal: 4 + 2 = 6.
  EXPECT_EQ(resets.posts(), 6);
  EXPECT_EQ(QuietHoursOf(bob), Hours("", 0));
}

TEST_F(BlacklistTest, BadQuietHoursAreRefusedAndTheKeptOnesStay) {
  KSIMClient& bob = SignIn("bob");
  // Set before the counter exists, so the post from this success is not counted.
  ASSERT_EQ(Acked([&](auto ok, auto fail) { bob.setNotificationQuietHours("21:00:00", 600, ok, fail); }),
            Ok());
  ResetCounter resets;
  const size_t queries = server_.PushQueriesFrom("bob");

  // The engine refuses these before the call returns and sends nothing.
  struct Case {
    // Optional so that a missing start, which the engine refuses, stays distinct from an empty
    // one, which goes to the server and is refused there.
    std::optional<std::string> start;
    int span;
  };
  // 0 and 1440 lie just outside the accepted 1 to 1439. Each row breaks one rule and keeps the
  // other value good.
  const Case refused_at_once[] = {
      {std::nullopt, 60}, {"22:00:00", 0}, {"22:00:00", 1440}, {"22:00:00", -30},
  };
  for (const Case& c : refused_at_once) {
    std::vector<int> codes;
    // A success would record 0, so the comparison fails on a wrong success as well as on a missing
    // or repeated refusal.
    bob.setNotificationQuietHours(c.start, c.span, [&] { codes.push_back(0); },
                                  [&](int code) { codes.push_back(code); });
    bob.setConversationNotificationQuietHours(c.start, c.span, [&] { codes.push_back(0); },
                                              [&](int code) { codes.push_back(code); });
    EXPECT_EQ(codes, (std::vector<int>{kCodeInvalidArgument, kCodeInvalidArgument}))
        << c.start.value_or("(none)") << " " << c.span;
  }
  EXPECT_EQ(QuietHoursOf(bob), Hours("21:00:00", 600));
  // Four rows through two calls make eight refusals with no query; the one added is the read just
  // above.
  EXPECT_EQ(server_.PushQueriesFrom("bob"), queries + 1);

  // A start that is no time of day is the server's refusal.
  for (const char* start : {"24:00:00", "21:60:00", "9:00:00", "9pm", ""}) {
    // The span of 60 is valid, so only the start can be at fault. The answer comes from the
    // server, hence the waiting helper.
    EXPECT_EQ(Acked([&](auto ok, auto fail) { bob.setNotificationQuietHours(start, 60, ok, fail); }),
              Failed(1))
        << start;
  }
  // The reset is part of the success block alone, so a refusal posts nothing.
  EXPECT_EQ(resets.posts(), 0);
  EXPECT_EQ(QuietHoursOf(bob), Hours("21:00:00", 600));
}

TEST_F(BlacklistTest, BlockedConversationListsRefuseBadTypeLists) {
  KSIMClient& bob = SignIn("bob");
  // A missing list and a JSON null are separate cases, and one text among the numbers is enough to
  // refuse the whole list.
  const std::vector<std::pair<const char*, std::optional<base::Json>>> refused = {
      {"nil", std::nullopt},
      {"null", base::Json()},
      {"empty", base::Json::array()},
      {"a text among numbers", base::Json::array({1, "x"})},
  };
  for (const auto& [name, list] : refused) {
    EXPECT_EQ(bob.getBlockedConversationList(list), std::nullopt) << name;
  }
  auto none = bob.getBlockedConversationList(base::Json::array({1, 3}));
  // Good types with nothing blocked give a list that is present but empty, unlike the refusals
  // above.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// On an engine without the commands each call answers once with 33001, before it returns.
class NoBlacklistCommandsTest : public client_test::ClientTest {};

TEST_F(NoBlacklistCommandsTest, EachCallIsRefusedOnceWithNoClient) {
  KSIMClient& client = Started();
  // With a token set the cache has a map to write into, so the repeated read at the end would
  // reveal a refusal that had been stored.
  client.setCurrentToken(std::string("tok"));
  struct Case {
    const char* name;
    std::function<void(KSErrorBlock)> call;
  };
  // The ids, type and times are ones the client's own checks accept, so each refusal comes from
  // the engine.
  const std::vector<Case> cases = {
      {"add", [&](KSErrorBlock e) { client.addToBlacklist("u", nullptr, e); }},
      {"remove", [&](KSErrorBlock e) { client.removeFromBlacklist("u", nullptr, e); }},
      {"status", [&](KSErrorBlock e) { client.getBlacklistStatus("u", nullptr, e); }},
      {"list", [&](KSErrorBlock e) { client.getBlacklist(nullptr, e); }},
      {"get notification",
       [&](KSErrorBlock e) { client.getConversationNotificationStatus(1, "u", nullptr, e); }},
      {"set notification",
       [&](KSErrorBlock e) { client.setConversationNotificationStatus(1, "u", true, nullptr, e); }},
      {"set quiet", [&](KSErrorBlock e) { client.setNotificationQuietHours("22:00:00", 60, nullptr, e); }},
      {"remove quiet", [&](KSErrorBlock e) { client.removeNotificationQuietHours(nullptr, e); }},
      {"get quiet", [&](KSErrorBlock e) { client.getNotificationQuietHours(nullptr, e); }},
  };
  for (const auto& c : cases) {
    std::vector<int> codes;
    c.call([&](int code) { codes.push_back(code); });
    EXPECT_EQ(codes, std::vector<int>{kCodeClientUninitialized}) << c.name;
  }
  // A refused read is not kept: the next read is refused again.
  std::vector<int> codes;
  // A refusal goes straight to the error block and bypasses the block that writes the cache.
  client.getConversationNotificationStatus(1, "u", nullptr, [&](int code) { codes.push_back(code); });
  EXPECT_EQ(codes, std::vector<int>{kCodeClientUninitialized});
  // A store that refuses the read lists nothing.
  auto none = client.getBlockedConversationList(base::Json::array({1}));
  // The type list is good, so the result is an empty list and not the none that a bad type list
  // gives.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
