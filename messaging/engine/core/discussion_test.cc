// Discussions between two members' engines through the flat functions and the routing server:
// made and joined on one side, seen on the other, changed by their admin and members, with the
// store's mirror row following each accepted change and left alone by each refused one.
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

class CreateRecorder : public CreateDiscussionListener, public testkit::Waiter {
 public:
  void OnSuccess(const std::string& id) override {
    Notify([&] { results.push_back({kCodeOk, id}); });
  }
  void OnError(int32_t code) override { Notify([&] { results.push_back({code, ""}); }); }
  bool WaitResult() { return WaitSize(results, 1); }
  std::vector<std::pair<int32_t, std::string>> results;
};

class InfoRecorder : public DiscussionInfoListener, public testkit::Waiter {
 public:
  void OnSuccess(const CDiscussionRecord* records, int count) override {
    Notify([&] {
      codes.push_back(kCodeOk);
      for (int i = 0; i < count; ++i) this->records.push_back(records[i]);
    });
  }
  void OnError(int32_t code) override { Notify([&] { codes.push_back(code); }); }
  bool WaitResult() { return WaitSize(codes, 1); }
  std::vector<int32_t> codes;
  std::vector<CDiscussionRecord> records;
};

CIdNameEntry Entry(const std::string& id) {
  CIdNameEntry entry{};
  id.copy(entry.id, sizeof(entry.id) - 1);
  return entry;
}

class DiscussionTest : public TwoMembersTest {
 protected:
  // Creates a discussion on A with `invitees`; its id.
  std::string Create(const std::string& name, const std::vector<std::string>& invitees) {
    std::vector<CIdNameEntry> entries;
    for (const std::string& id : invitees) entries.push_back(Entry(id));
    CreateRecorder created;
    {
      CEngineScope bound(a_.get());
      create_invite(name.c_str(), entries.data(), static_cast<int>(entries.size()), &created);
    }
    EXPECT_TRUE(created.WaitResult());
    EXPECT_EQ(created.results[0].first, kCodeOk);
    return created.results[0].second;
  }
  // Asks `engine` for the discussion; the status, and the record reported.
  int32_t Info(CClient* engine, const std::string& id, CDiscussionRecord* out) {
    InfoRecorder info;
    {
      CEngineScope bound(engine);
      discussion_info(id.c_str(), &info);
    }
    if (!info.WaitResult()) return -1;
    if (info.codes[0] == kCodeOk) {
      EXPECT_EQ(info.records.size(), 1u);
      if (out != nullptr && !info.records.empty()) *out = info.records[0];
    }
    return info.codes[0];
  }
  // The discussion's row in `engine`'s store, or nothing.
  std::optional<CDiscussionRecord> Stored(CClient* engine, const std::string& id) {
    CEngineScope bound(engine);
    CDiscussionRecord record;
    if (!load_discussion_info(id.c_str(), &record)) return std::nullopt;
    return record;
  }
};

TEST_F(DiscussionTest, CreatedWithInviteesIsSeenByTheOtherMemberAndCarriesItsMessages) {
  SignInBoth();
  const std::string id = Create("Weekend hike", {"bob", "carol"});
  ASSERT_FALSE(id.empty());

  // The creator's store holds it at once, with the creator as admin and first member.
  std::optional<CDiscussionRecord> mine = Stored(a_.get(), id);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->name, "Weekend hike");
  EXPECT_EQ(mine->admin_id, "alice");
  EXPECT_EQ(mine->member_ids, "alice\nbob\ncarol");
  EXPECT_EQ(mine->invite_status, 0);

  // The invitee has nothing stored until it asks, then holds what the server holds.
  EXPECT_FALSE(Stored(b_.get(), id).has_value());
  CDiscussionRecord seen;
  ASSERT_EQ(Info(b_.get(), id, &seen), kCodeOk);
  EXPECT_EQ(seen.id, id);
  EXPECT_EQ(seen.name, "Weekend hike");
  EXPECT_EQ(seen.admin_id, "alice");
  EXPECT_EQ(seen.member_ids, "alice\nbob\ncarol");
  EXPECT_EQ(seen.category, 2);
  std::optional<CDiscussionRecord> theirs = Stored(b_.get(), id);
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(theirs->member_ids, "alice\nbob\ncarol");

  // A message to the discussion reaches the other member as one of that discussion.
  EXPECT_EQ(Ack(b_.get(),
                [&](PublishAckListener* l) {
                  send_msg(id.c_str(), 2, 3, "KS:TxtMsg", R"({"content":"who brings tea?"})",
                           nullptr, "", 0, nullptr, 0, l, 0);
                }),
            kCodeOk);
  ASSERT_TRUE(a_messages_.WaitReceived(1));
  const CMessageInfo got = a_messages_.Read([&] { return a_messages_.received[0]; });
  EXPECT_EQ(got.target_id, id);
  EXPECT_EQ(got.category, 2);
  EXPECT_EQ(got.sender_id, "bob");
}

TEST_F(DiscussionTest, ChangesMirrorTheServerAndRefusedOnesLeaveTheStoreAlone) {
  SignInBoth();
  const std::string id = Create("Book club", {"bob"});
  ASSERT_EQ(Info(b_.get(), id, nullptr), kCodeOk);

  // A member renames it; the other side reads the new name.
  EXPECT_EQ(Ack(b_.get(), [&](PublishAckListener* l) { rename_discussion(id.c_str(), "Books", l); }),
            kCodeOk);
  EXPECT_EQ(Stored(b_.get(), id)->name, "Books");
  CDiscussionRecord seen;
  ASSERT_EQ(Info(a_.get(), id, &seen), kCodeOk);
  EXPECT_EQ(seen.name, "Books");

  // Closing invitations is the admin's: refused for the member, whose row keeps its status.
  EXPECT_EQ(Ack(b_.get(), [&](PublishAckListener* l) { set_invite_status(id.c_str(), 1, l); }), 1);
  EXPECT_EQ(Stored(b_.get(), id)->invite_status, 0);
  EXPECT_EQ(Ack(a_.get(), [&](PublishAckListener* l) { set_invite_status(id.c_str(), 1, l); }),
            kCodeOk);
  EXPECT_EQ(Stored(a_.get(), id)->invite_status, 1);

  // Into a closed discussion only the admin invites.
  const CIdNameEntry dave = Entry("dave");
  EXPECT_EQ(Ack(b_.get(), [&](PublishAckListener* l) { add_member(id.c_str(), &dave, 1, l); }), 1);
  EXPECT_EQ(Stored(b_.get(), id)->member_ids, "alice\nbob");
  EXPECT_EQ(Ack(a_.get(), [&](PublishAckListener* l) { add_member(id.c_str(), &dave, 1, l); }),
            kCodeOk);
  EXPECT_EQ(Stored(a_.get(), id)->member_ids, "alice\nbob\ndave");
  ASSERT_EQ(server_.DiscussionOf(id)->members, (std::vector<std::string>{"alice", "bob", "dave"}));

  // Evicting is the admin's too; a refused renaming keeps the stored name.
  EXPECT_EQ(Ack(b_.get(), [&](PublishAckListener* l) { rm_member(id.c_str(), "dave", l); }), 1);
  EXPECT_EQ(Ack(a_.get(), [&](PublishAckListener* l) { rm_member(id.c_str(), "dave", l); }),
            kCodeOk);
  EXPECT_EQ(Stored(a_.get(), id)->member_ids, "alice\nbob");
  EXPECT_EQ(Ack(a_.get(), [&](PublishAckListener* l) { rename_discussion(id.c_str(), "", l); }), 1);
  EXPECT_EQ(Stored(a_.get(), id)->name, "Books");

  // The member leaves: its row goes, the server no longer answers it, and its messages no
  // longer reach the discussion.
  EXPECT_EQ(Ack(b_.get(), [&](PublishAckListener* l) { quit_discussion(id.c_str(), l); }), kCodeOk);
  EXPECT_FALSE(Stored(b_.get(), id).has_value());
  EXPECT_EQ(Info(b_.get(), id, nullptr), 1);
  EXPECT_FALSE(Stored(b_.get(), id).has_value());
  ASSERT_EQ(Info(a_.get(), id, &seen), kCodeOk);
  EXPECT_EQ(seen.member_ids, "alice");
  EXPECT_EQ(Stored(a_.get(), id)->member_ids, "alice");
}

TEST_F(DiscussionTest, RefusalsAnswerOnTheCallersThreadAndLaunchNothing) {
  ASSERT_EQ(SignInAlice(), kCodeOk);
  const std::string long_id(65, 'd');
  const CIdNameEntry bob = Entry("bob");
  struct Case {
    const char* name;
    CClient* engine;  // b_ is never started: no client
    std::function<void(PublishAckListener*, CreateRecorder*, InfoRecorder*)> call;
    int32_t code;
  };
  using PL = PublishAckListener*;
  using CL = CreateRecorder*;
  using IL = InfoRecorder*;
  const Case cases[] = {
      {"create without name", a_.get(),
       [&](PL, CL c, IL) { create_invite(nullptr, &bob, 1, c); }, kCodeInvalidArgument},
      {"create with a count but no ids", a_.get(),
       [&](PL, CL c, IL) { create_invite("n", nullptr, 2, c); }, kCodeInvalidArgument},
      {"create with a negative count", a_.get(),
       [&](PL, CL c, IL) { create_invite("n", &bob, -1, c); }, kCodeInvalidArgument},
      {"invite into an empty id", a_.get(), [&](PL l, CL, IL) { add_member("", &bob, 1, l); },
       kCodeInvalidArgument},
      {"invite into a 65-character id", a_.get(),
       [&](PL l, CL, IL) { add_member(long_id.c_str(), &bob, 1, l); }, kCodeInvalidArgument},
      {"quit a null id", a_.get(), [&](PL l, CL, IL) { quit_discussion(nullptr, l); },
       kCodeInvalidArgument},
      {"remove a null member", a_.get(), [&](PL l, CL, IL) { rm_member("D-1", nullptr, l); },
       kCodeInvalidArgument},
      {"information of an empty id", a_.get(), [&](PL, CL, IL i) { discussion_info("", i); },
       kCodeInvalidArgument},
      {"rename to no name", a_.get(), [&](PL l, CL, IL) { rename_discussion("D-1", nullptr, l); },
       kCodeInvalidArgument},
      {"invite status of a long id", a_.get(),
       [&](PL l, CL, IL) { set_invite_status(long_id.c_str(), 1, l); }, kCodeInvalidArgument},
      {"create without client", b_.get(), [&](PL, CL c, IL) { create_invite("n", &bob, 1, c); },
       kCodeClientUninitialized},
      {"invite without client", b_.get(), [&](PL l, CL, IL) { add_member("D-1", &bob, 1, l); },
       kCodeClientUninitialized},
      {"information without client", b_.get(), [&](PL, CL, IL i) { discussion_info("D-1", i); },
       kCodeClientUninitialized},
      {"rename without client", b_.get(),
       [&](PL l, CL, IL) { rename_discussion("D-1", "x", l); }, kCodeClientUninitialized},
  };
  const size_t queries = server_.Received(kmtp::kQuery);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::SendRecorder ack;
    CreateRecorder created;
    InfoRecorder info;
    {
      CEngineScope bound(c.engine);
      c.call(&ack, &created, &info);
    }
    // Answered before the call returned, exactly once.
    std::vector<int32_t> codes = ack.Codes();
    for (const auto& r : created.results) codes.push_back(r.first);
    codes.insert(codes.end(), info.codes.begin(), info.codes.end());
    EXPECT_EQ(codes, std::vector<int32_t>{c.code});
  }
  // Null listeners are only logged.
  {
    CEngineScope bound(a_.get());
    create_invite("n", &bob, 1, nullptr);
    add_member("D-1", &bob, 1, nullptr);
    discussion_info("D-1", nullptr);
  }
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries);
}

TEST_F(DiscussionTest, WithheldAnswersTimeOutOncePerCommand) {
  SignInBoth();
  const std::string id = Create("Quiet", {"bob"});
  server_.SetFaults("alice", {.answer_query = false});
  const size_t queries = server_.Received(kmtp::kQuery);
  const CIdNameEntry bob = Entry("bob");
  std::deque<testkit::SendRecorder> acks(5);
  CreateRecorder created;
  InfoRecorder info;
  {
    CEngineScope bound(a_.get());
    create_invite("Another", &bob, 1, &created);
    add_member(id.c_str(), &bob, 1, &acks[0]);
    rm_member(id.c_str(), "bob", &acks[1]);
    rename_discussion(id.c_str(), "Loud", &acks[2]);
    set_invite_status(id.c_str(), 1, &acks[3]);
    quit_discussion(id.c_str(), &acks[4]);
    discussion_info(id.c_str(), &info);
  }
  ASSERT_TRUE(server_.WaitForReceived(kmtp::kQuery, queries + 7));
  ASSERT_TRUE(AdvanceAndPing(std::chrono::seconds(31)));
  ASSERT_TRUE(created.WaitResult());
  ASSERT_TRUE(info.WaitResult());
  for (auto& a : acks) ASSERT_TRUE(a.WaitResult());

  // Answered again, a later command completes; by then no earlier one was reported twice and
  // the store kept the discussion as it was.
  server_.ClearFaults();
  clock_.advance(std::chrono::seconds(31));
  ASSERT_EQ(Info(a_.get(), id, nullptr), kCodeOk);
  EXPECT_EQ(created.Read([&] { return created.results; }),
            (std::vector<std::pair<int32_t, std::string>>{{kCodeResponseTimeout, ""}}));
  EXPECT_EQ(info.Read([&] { return info.codes; }), std::vector<int32_t>{kCodeResponseTimeout});
  for (auto& a : acks) EXPECT_EQ(a.Codes(), std::vector<int32_t>{kCodeResponseTimeout});
  std::optional<CDiscussionRecord> kept = Stored(a_.get(), id);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->name, "Quiet");
  EXPECT_EQ(kept->member_ids, "alice\nbob");
}

}  // namespace
}  // namespace KeshCloud
