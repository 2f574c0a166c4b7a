// Every operation that takes an id refuses an empty one with 33003 before it returns, on the
// caller's thread, and hands nothing to the engine: a caller waiting on its blocks is answered.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/engine/transport/engine_codes.h"

namespace {

// Drives a table of client operations, each with one required argument left empty, through a
// single loop. The rows adapt operations of different signatures to one shape: a success block
// without arguments and an error block. The loop runs on its own thread and records the codes and
// the threads they arrived on. Around it, the engine's call count is taken before the thread
// starts and compared after it is joined, and at the end the main queue is drained on the test's
// thread.
class EmptyIdTest : public client_test::ClientTest {};

TEST_F(EmptyIdTest, EveryOperationThatTakesAnIdAnswers33003AtOnceOnTheCallersThread) {
  KSIMClient& client = Started();
  // Each call gets a success block that must not run and the error block under test.
  using Call = std::function<void(std::function<void()> ok, KSErrorBlock error)>;
  struct Case {
    const char* name;
    Call call;
  };
  // One argument is empty in each row and the others are filled in, so the refusal can be put down
  // to that argument alone.
  const std::vector<Case> cases = {
      {"join chat room", [&](auto ok, auto e) { client.joinChatRoom("", 10, ok, e); }},
      {"join existing chat room",
       [&](auto ok, auto e) { client.joinExistChatRoom("", 10, ok, e); }},
      {"quit chat room", [&](auto ok, auto e) { client.quitChatRoom("", ok, e); }},
      {"chat room info",
       [&](auto ok, auto e) {
         // Where the operation's success block takes a value, a small lambda drops it and calls
         // ok. It holds ok by copy, so it does not depend on this row's parameters staying alive.
         client.getChatRoomInfo(
             "", 5, 1, [ok](auto) { ok(); }, e);
       }},
      {"rejoin chat room", [&](auto ok, auto e) { client.rejoinChatRoom("", false, 10, ok, e); }},
      {"add to black list", [&](auto ok, auto e) { client.addToBlacklist("", ok, e); }},
      {"remove from black list", [&](auto ok, auto e) { client.removeFromBlacklist("", ok, e); }},
      {"black list status",
       [&](auto ok, auto e) {
         client.getBlacklistStatus(
             "", [ok](int) { ok(); }, e);
       }},
      {"notification status",
       [&](auto ok, auto e) {
         client.getConversationNotificationStatus(
             1, "", [ok](int) { ok(); }, e);
       }},
      {"set notification status",
       [&](auto ok, auto e) {
         client.setConversationNotificationStatus(
             1, "", true, [ok](int) { ok(); }, e);
       }},
      {"discussion",
       [&](auto ok, auto e) {
         client.getDiscussion(
             "", [ok](auto) { ok(); }, e);
       }},
      {"rename discussion", [&](auto ok, auto e) { client.setDiscussionName("", "n", ok, e); }},
      {"create discussion without a name",
       [&](auto ok, auto e) {
         // Creating has no discussion id to check. The rule covers what it does need, a name here
         // and at least one member in the next row.
         client.createDiscussion(
             "", {"bob"}, [ok](auto) { ok(); }, e);
       }},
      {"create discussion without members",
       [&](auto ok, auto e) {
         client.createDiscussion(
             "n", {}, [ok](auto) { ok(); }, e);
       }},
      {"add to discussion",
       [&](auto ok, auto e) {
         client.addMemberToDiscussion(
             "", {"bob"}, [ok](auto) { ok(); }, e);
       }},
      {"add nobody to discussion",
       [&](auto ok, auto e) {
         // Here the discussion id is present and the list of members is what is empty, so the id
         // check alone would let this through.
         client.addMemberToDiscussion(
             "d", {}, [ok](auto) { ok(); }, e);
       }},
      {"remove from discussion",
       [&](auto ok, auto e) {
         client.removeMemberFromDiscussion(
             "", "bob", [ok](auto) { ok(); }, e);
       }},
      {"remove nobody from discussion",
       [&](auto ok, auto e) {
         client.removeMemberFromDiscussion(
             "d", "", [ok](auto) { ok(); }, e);
       }},
      {"quit discussion",
       [&](auto ok, auto e) {
         client.quitDiscussion(
             "", [ok](auto) { ok(); }, e);
       }},
      {"discussion invite status",
       [&](auto ok, auto e) { client.setDiscussionInviteStatus("", true, ok, e); }},
      {"join group", [&](auto ok, auto e) { client.joinGroup("", "g", ok, e); }},
      {"quit group", [&](auto ok, auto e) { client.quitGroup("", ok, e); }},
      {"user info",
       [&](auto ok, auto e) {
         client.getUserInfo(
             "", [ok](auto) { ok(); }, e);
       }},
  };
  // Taken after the client has started, so calls made during the start are not counted against the
  // operations.
  const size_t engine_calls = engine_->calls().size();
  // A caller on a thread of its own, so that an answer posted to the main queue would show.
  std::thread caller([&] {
    // The thread uses cases by reference, which holds because the test joins it before leaving the
    // scope.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<int> codes;
      std::vector<std::thread::id> threads;
      // A success is recorded as code 0. If it ran, alone or beside the error, the list would no
      // longer equal the one expected code.
      c.call([&] { codes.push_back(0); },
             [&](int code) {
               codes.push_back(code);
               threads.push_back(std::this_thread::get_id());
             });
      // Comparing whole lists checks the count too: no answer gives an empty list and a double
      // answer gives two elements, and both fail.
      EXPECT_EQ(codes, std::vector<int>{KeshCloud::kCodeInvalidArgument});
      EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    }
  });
  // Joining first makes sure that every call has returned before the engine's count is read again.
  caller.join();
  EXPECT_EQ(engine_->calls().size(), engine_calls);
  // Nothing else is left to answer later either.
  base::RunLoop::main().run_pending();
  // The refused joins must not leave a room behind. A cache that was never created passes as well
  // as an empty one.
  EXPECT_FALSE(client.cacheChatRoomDict() && client.cacheChatRoomDict()->count() > 0);
}

}  // namespace
