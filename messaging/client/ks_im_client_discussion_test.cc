// Discussions and groups between members: each member's client on its own engine, signed in to
// the routing server on 127.0.0.1, whose discussion and group records the tests read back.
#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/members_test_util.h"
#include "messaging/engine/transport/engine_codes.h"

namespace {

using client_test::Await;

// What one call's blocks reported: a discussion (or none) or an error code.
struct Outcome {
  // A null discussion does not mean failure: a successful quit and every acknowledged call without
  // a result also leave it null. Tests therefore look at ok first and print code when it is false.
  bool ok = false;
  int code = 0;
  std::shared_ptr<KSDiscussion> discussion;
};

// The helpers turn a pair of blocks into a returned Outcome, so a test reads as a plain sequence
// of calls. An Outcome holds what the client reported, while Members and server_ give the server's
// own record, and the tests compare both views.
class DiscussionTest : public client_test::MembersTest {
 protected:
  // Runs `call` with blocks that fulfil one promise, and waits for it.
  template <class Call>
  Outcome WithDiscussion(Call call) {
    // Both blocks own the promise jointly, so it stays alive for as long as either block does,
    // even past this frame. A promise takes one value: a call that ran both blocks, or one block
    // twice, would make set_value throw instead of passing unnoticed.
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    call([done](std::shared_ptr<KSDiscussion> d) { done->set_value({true, 0, std::move(d)}); },
         [done](int code) { done->set_value({false, code, nullptr}); });
    EXPECT_TRUE(Await(future));
    return future.get();
  }
  // The same wait for calls whose success block takes no argument. Success then shows in ok alone,
  // with discussion left null.
  template <class Call>
  Outcome WithAck(Call call) {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    call([done] { done->set_value({true, 0, nullptr}); },
         [done](int code) { done->set_value({false, code, nullptr}); });
    EXPECT_TRUE(Await(future));
    return future.get();
  }
  // A new discussion of `creator` with `ids`; its id, empty when the create failed.
  std::string Created(KSIMClient& creator, const std::string& name,
                      const std::vector<std::string>& ids) {
    // Capturing by reference is enough here, because WithDiscussion runs this lambda before it
    // returns; the two blocks themselves are passed on by value.
    Outcome made = WithDiscussion([&](auto ok, auto fail) {
      creator.createDiscussion(name, ids, ok, fail);
    });
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and an empty id returned. Callers must stop on an empty id themselves.
    EXPECT_TRUE(made.ok) << made.code;
    return made.ok && made.discussion && made.discussion->discussionId
               ? *made.discussion->discussionId
               : std::string();
  }
  // An id the server does not know gives an empty list, the same result as a discussion with no
  // members left.
  std::vector<std::string> Members(const std::string& id) {
    auto d = server_.DiscussionOf(id);
    return d ? d->members : std::vector<std::string>{};
  }
};

TEST_F(DiscussionTest, CreatedReadRenamedClosedAndQuitByItsMembers) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");

  Outcome made = WithDiscussion([&](auto ok, auto fail) {
    alice.createDiscussion("Weekend hike", {"bob"}, ok, fail);
  });
  ASSERT_TRUE(made.ok) << made.code;
  ASSERT_TRUE(made.discussion && made.discussion->discussionId);
  const std::string id = *made.discussion->discussionId;
  EXPECT_EQ(made.discussion->discussionName, "Weekend hike");
  EXPECT_EQ(made.discussion->creatorId, "alice");
  EXPECT_EQ(made.discussion->conversationType, 2);
  // The create call named only bob. The creator is added by the operation and comes first, so
  // {"bob"} becomes {"alice", "bob"}.
  EXPECT_EQ(made.discussion->memberIdList, (std::vector<std::string>{"alice", "bob"}));

  // Bob has no stored copy: the server's answer reaches the blocks.
  Outcome read = WithDiscussion([&](auto ok, auto fail) { bob.getDiscussion(id, ok, fail); });
  ASSERT_TRUE(read.ok) << read.code;
  EXPECT_EQ(read.discussion->discussionName, "Weekend hike");
  EXPECT_EQ(read.discussion->memberIdList, (std::vector<std::string>{"alice", "bob"}));

  // A 46-unit name arrives cut to its first 40 units, the emoji (two units) kept whole.
  const std::string long_name = std::string(38, 'n') + "\xF0\x9F\x98\x80" + "tail-x";
  Outcome renamed = WithAck([&](auto ok, auto fail) {
    alice.setDiscussionName(id, long_name, ok, fail);
  });
  ASSERT_TRUE(renamed.ok) << renamed.code;
  EXPECT_EQ(server_.DiscussionOf(id)->name, std::string(38, 'n') + "\xF0\x9F\x98\x80");

  Outcome closed = WithAck([&](auto ok, auto fail) {
    alice.setDiscussionInviteStatus(id, false, ok, fail);
  });
  ASSERT_TRUE(closed.ok) << closed.code;
  // The server's flag runs opposite to the argument: inviting allowed (true) is kept as 0,
  // inviting closed (false) as 1.
  EXPECT_EQ(server_.DiscussionOf(id)->open_status, 1);
  Outcome opened = WithAck([&](auto ok, auto fail) {
    alice.setDiscussionInviteStatus(id, true, ok, fail);
  });
  ASSERT_TRUE(opened.ok) << opened.code;
  EXPECT_EQ(server_.DiscussionOf(id)->open_status, 0);

  Outcome quit = WithDiscussion([&](auto ok, auto fail) { bob.quitDiscussion(id, ok, fail); });
  ASSERT_TRUE(quit.ok) << quit.code;
  // The success block of a quit has a discussion parameter but gets null, which is why ok must be
  // checked before it.
  EXPECT_EQ(quit.discussion, nullptr);
  EXPECT_EQ(Members(id), (std::vector<std::string>{"alice"}));
}

TEST_F(DiscussionTest, StoredDiscussionAnswersBeforeTheCallReturnsAndIsStillRefreshed) {
  KSIMClient& alice = SignIn("alice");
  SignIn("bob");
  const std::string id = Created(alice, "Book club", {"bob"});
  ASSERT_FALSE(id.empty());

  // The rename goes through before the stored copy is read, so that copy may still say "Book
  // club". That gives the later refresh a visible change to bring in.
  Outcome renamed = WithAck([&](auto ok, auto fail) {
    alice.setDiscussionName(id, "Poetry club", ok, fail);
  });
  ASSERT_TRUE(renamed.ok);

  // The engine stored the record of the follow-up info read; this read answers from it at once.
  std::shared_ptr<KSDiscussion> now;
  bool answered = false;
  // Plain flags replace WithDiscussion here, since that helper waits and would hide a late answer.
  // The error block sets answered too, so the check of now below is what tells a found record from
  // a failure.
  alice.getDiscussion(
      id,
      [&](std::shared_ptr<KSDiscussion> d) {
        now = std::move(d);
        answered = true;
      },
      [&](int) { answered = true; });
  ASSERT_TRUE(answered);
  ASSERT_TRUE(now);
  // Only the id is compared at this point. The name is left to the polling below, because this
  // first answer comes from the store and need not carry the new name yet.
  EXPECT_EQ(now->discussionId, id);

  // The refresh the same call started stores the server's new name for the next read.
  ASSERT_TRUE(PumpUntil([&] {
    std::shared_ptr<KSDiscussion> again;
    alice.getDiscussion(
        id, [&](std::shared_ptr<KSDiscussion> d) { again = std::move(d); }, [](int) {});
    return again && again->discussionName == "Poetry club";
  }));
}

TEST_F(DiscussionTest, MembersAreAddedAndRemovedWithTheUpdatedDiscussion) {
  KSIMClient& alice = SignIn("alice");
  SignIn("bob");
  SignIn("carol");
  const std::string id = Created(alice, "Dinner", {"bob"});
  ASSERT_FALSE(id.empty());

  Outcome added = WithDiscussion([&](auto ok, auto fail) {
    alice.addMemberToDiscussion(id, {"carol"}, ok, fail);
  });
  ASSERT_TRUE(added.ok) << added.code;
  // The block receives the discussion as it stands after the change, with the new member at the
  // end, so no second read is needed.
  EXPECT_EQ(added.discussion->memberIdList,
            (std::vector<std::string>{"alice", "bob", "carol"}));

  Outcome removed = WithDiscussion([&](auto ok, auto fail) {
    alice.removeMemberFromDiscussion(id, "carol", ok, fail);
  });
  ASSERT_TRUE(removed.ok) << removed.code;
  EXPECT_EQ(removed.discussion->memberIdList, (std::vector<std::string>{"alice", "bob"}));
  // The server's record is compared as well, so that a list edited only on the client's side would
  // not pass.
  EXPECT_EQ(Members(id), (std::vector<std::string>{"alice", "bob"}));
}

TEST_F(DiscussionTest, CreateSendsAtMostThreeHundredIdsEachCutToSixtyFourBytes) {
  KSIMClient& alice = SignIn("alice");
  std::vector<std::string> ids;
  ids.push_back(std::string(70, 'u'));
  // With the overlong id at index 0, the loop fills indexes 1 to 349, so member-N sits at index N
  // and there are 350 ids in all.
  for (int i = 1; i < 350; ++i) ids.push_back("member-" + std::to_string(i));
  Outcome made = WithDiscussion([&](auto ok, auto fail) {
    alice.createDiscussion("Crowd", ids, ok, fail);
  });
  ASSERT_TRUE(made.ok) << made.code;
  const auto members = Members(*made.discussion->discussionId);
  // The size is asserted before the list is indexed. Indexes 0 to 299 survive the cut, so the last
  // id kept is member-299, and the creator in front moves the 70-byte id to position 1, where 64
  // bytes of it remain.
  ASSERT_EQ(members.size(), 301u);  // the creator and the first 300 ids
  EXPECT_EQ(members[1], std::string(64, 'u'));
  EXPECT_EQ(members.back(), "member-299");
}

TEST_F(DiscussionTest, OverlongIdsAreRefused) {
  KSIMClient& alice = SignIn("alice");
  // Missing arguments: ks_im_client_empty_id_test.cc.
  // The engine refuses an id over 64 bytes at once, on the caller's thread.
  const std::string overlong(65, 'd');
  struct Case {
    const char* name;
    std::function<void(KSErrorBlock)> call;
  };
  // The success block is null in each row, because only the error block is under observation.
  const std::vector<Case> cases = {
      {"get", [&](KSErrorBlock e) { alice.getDiscussion(overlong, nullptr, e); }},
      {"rename", [&](KSErrorBlock e) { alice.setDiscussionName(overlong, "n", nullptr, e); }},
      {"quit", [&](KSErrorBlock e) { alice.quitDiscussion(overlong, nullptr, e); }},
      {"invite", [&](KSErrorBlock e) { alice.setDiscussionInviteStatus(overlong, 1, nullptr, e); }},
      {"quit group", [&](KSErrorBlock e) { alice.quitGroup(overlong, nullptr, e); }},
  };
  for (const auto& c : cases) {
    // Zero stands for no answer yet. Nothing is pumped between the call and the check, so an
    // answer that came later would leave 0 here and fail the comparison.
    int code = 0;
    c.call([&](int got) { code = got; });
    EXPECT_EQ(code, KeshCloud::kCodeInvalidArgument) << c.name;
  }
}

TEST_F(DiscussionTest, GroupsAreSyncedJoinedAndQuit) {
  KSIMClient& alice = SignIn("alice");

  // An empty list succeeds at once and sends nothing.
  bool synced_empty = false;
  // The flag is read straight after the call with no waiting, which is what proves that the answer
  // came at once.
  alice.syncGroups({}, [&] { synced_empty = true; }, [](int) {});
  EXPECT_TRUE(synced_empty);
  EXPECT_TRUE(server_.GroupsOf("alice").empty());

  // The second group has no name, so the sync is also tried with that optional value missing.
  std::vector<std::shared_ptr<KSGroup>> groups = {
      KSGroup::initWithGroupId("hikers", "Hikers", std::nullopt),
      KSGroup::initWithGroupId("readers", std::nullopt, std::nullopt),
  };
  Outcome synced = WithAck([&](auto ok, auto fail) { alice.syncGroups(groups, ok, fail); });
  ASSERT_TRUE(synced.ok) << synced.code;
  auto mine = server_.GroupsOf("alice");
  // Sorting takes the server's order out of the comparison; only which groups alice is in matters.
  std::sort(mine.begin(), mine.end());
  EXPECT_EQ(mine, (std::vector<std::string>{"hikers", "readers"}));

  Outcome joined = WithAck([&](auto ok, auto fail) {
    alice.joinGroup("cooks", std::nullopt, ok, fail);
  });
  ASSERT_TRUE(joined.ok) << joined.code;
  Outcome left = WithAck([&](auto ok, auto fail) { alice.quitGroup("hikers", ok, fail); });
  ASSERT_TRUE(left.ok) << left.code;
  // From hikers and readers, joining cooks and leaving hikers gives cooks and readers. This also
  // shows that a join adds to the synced groups and does not replace them.
  mine = server_.GroupsOf("alice");
  std::sort(mine.begin(), mine.end());
  EXPECT_EQ(mine, (std::vector<std::string>{"cooks", "readers"}));
  // Alice was the only member of hikers, so her quit leaves an empty list on the server.
  EXPECT_EQ(server_.GroupMembers("hikers"), std::vector<std::string>{});
}

// On an engine without the discussion and group commands every call answers once with 33001
// (no engine client), before it returns.
class NoCommandsTest : public client_test::ClientTest {};

TEST_F(NoCommandsTest, AnEngineWithoutTheCommandsRefusesEachOnceWithNoClient) {
  KSIMClient& client = Started();
  struct Case {
    const char* name;
    std::function<void(KSErrorBlock)> call;
  };
  // The ids, names and lists are all filled in, so the argument checks have nothing to refuse and
  // the code can only come from the missing commands.
  const std::vector<Case> cases = {
      {"get", [&](KSErrorBlock e) { client.getDiscussion("d1", nullptr, e); }},
      {"rename", [&](KSErrorBlock e) { client.setDiscussionName("d1", "n", nullptr, e); }},
      {"create", [&](KSErrorBlock e) { client.createDiscussion("n", {"bob"}, nullptr, e); }},
      {"add", [&](KSErrorBlock e) { client.addMemberToDiscussion("d1", {"bob"}, nullptr, e); }},
      {"remove", [&](KSErrorBlock e) { client.removeMemberFromDiscussion("d1", "bob", nullptr, e); }},
      {"quit", [&](KSErrorBlock e) { client.quitDiscussion("d1", nullptr, e); }},
      {"invite", [&](KSErrorBlock e) { client.setDiscussionInviteStatus("d1", false, nullptr, e); }},
      {"sync", [&](KSErrorBlock e) {
         client.syncGroups({KSGroup::initWithGroupId("g", "G", std::nullopt)}, nullptr, e);
       }},
      {"join", [&](KSErrorBlock e) { client.joinGroup("g", "G", nullptr, e); }},
      {"quit group", [&](KSErrorBlock e) { client.quitGroup("g", nullptr, e); }},
  };
  for (const auto& c : cases) {
    // A list and not a single variable, so that a second answer to the same call would show as an
    // extra element.
    std::vector<int> codes;
    c.call([&](int code) { codes.push_back(code); });
    EXPECT_EQ(codes, std::vector<int>{KeshCloud::kCodeClientUninitialized}) << c.name;
  }
}

}  // namespace
