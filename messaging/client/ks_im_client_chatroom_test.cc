// Chat rooms between members: each member's client on its own engine, signed in to the routing
// server on 127.0.0.1, which keeps the rooms, their messages, history and key/value entries;
// the rejoin after a dropped connection runs on the manual clock.
#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/members_test_util.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/model/notification_messages.h"
#include "messaging/model/text_message.h"

namespace {

using client_test::Await;
namespace codes = KeshCloud;
namespace kmtp = testkit::kmtp;

// Every notice of the chat-room status delegate, in order ("joining r", "joined r",
// "failed r 0", "quit r"); they come on the client's notice queue.
class RoomNotices : public KSChatRoomStatusDelegate {
 public:
  void onChatRoomJoining(const std::string& room) override { add("joining " + room); }
  void onChatRoomJoined(const std::string& room) override { add("joined " + room); }
  void onChatRoomJoinFailed(const std::string& room, int code) override {
    add("failed " + room + " " + std::to_string(code));
  }
  void onChatRoomQuited(const std::string& room) override { add("quit " + room); }

  std::vector<std::string> all() {
    std::lock_guard<std::mutex> hold(mu_);
    return notices_;
  }
  size_t count(const std::string& notice) {
    std::lock_guard<std::mutex> hold(mu_);
    return static_cast<size_t>(std::count(notices_.begin(), notices_.end(), notice));
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mu_);
    notices_.clear();
  }

 private:
  void add(std::string notice) {
    std::lock_guard<std::mutex> hold(mu_);
    notices_.push_back(std::move(notice));
  }
  std::mutex mu_;
  std::vector<std::string> notices_;
};

// What one call's blocks reported.
struct Outcome {
  bool ok = false;
  int code = 0;
  KSChatRoomEntries entries;
  std::vector<std::shared_ptr<KSMessage>> messages;
  int remain = -1;
  std::shared_ptr<KSChatRoomInfo> info;
};

class ChatRoomTest : public client_test::MembersTest {
 protected:
  void AdjustNavigation(KSNaviData& data) override {
    data.isChatroomKVStorageEnabled = true;
    data.isChatroomMessageStoreEnabled = true;
    data.isMutliChatroomEnabled = true;
  }

  // Signs `user` in with a status delegate of its own.
  KSIMClient& Enter(const std::string& user) {
    KSIMClient& client = SignIn(user);
    client.setChatRoomStatusDelegate(notices_[user]);
    return client;
  }

  // Runs `call` with blocks that fulfil one promise, and waits for it.
  template <class Call>
  static Outcome WithAck(Call call) {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    call([done] { done->set_value({true}); }, [done](int code) { done->set_value({false, code}); });
    EXPECT_TRUE(Await(future));
    return future.get();
  }
  // A key/value read answers before it returns.
  template <class Call>
  static Outcome Read(Call call) {
    Outcome outcome;
    int calls = 0;
    call(
        [&](const KSChatRoomEntries& entries) {
          outcome.ok = true;
          outcome.entries = entries;
          ++calls;
        },
        [&](int code) {
          outcome.code = code;
          ++calls;
        });
    EXPECT_EQ(calls, 1);
    return outcome;
  }
  Outcome History(KSIMClient& client, const std::string& room, int64_t time, int count) {
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    client.getRemoteChatroomHistoryMessages(
        room, time, count, 0,
        [done](std::vector<std::shared_ptr<KSMessage>> messages, int remain) {
          Outcome o{true};
          o.messages = std::move(messages);
          o.remain = remain;
          done->set_value(o);
        },
        [done](int code) {
          done->set_value({false, code});
        });
    EXPECT_TRUE(Await(future));
    return future.get();
  }
  // The room's information (none on an error).
  static std::shared_ptr<KSChatRoomInfo> Info(KSIMClient& client, const std::string& room,
                                              uint32_t order) {
    auto done = std::make_shared<std::promise<std::shared_ptr<KSChatRoomInfo>>>();
    auto future = done->get_future();
    client.getChatRoomInfo(
        room, 10, order, [done](auto info) { done->set_value(info); },
        [done](int) { done->set_value(nullptr); });
    EXPECT_TRUE(Await(future));
    return future.get();
  }
  void Join(KSIMClient& client, const std::string& room, int count = 0) {
    Outcome joined =
        WithAck([&](auto ok, auto fail) { client.joinChatRoom(room, count, ok, fail); });
    ASSERT_TRUE(joined.ok) << joined.code;
  }
  void Say(KSIMClient& from, const std::string& room, const std::string& text) {
    std::promise<int> done;
    auto future = done.get_future();
    from.sendMessage(
        KSCacheChatRoomInfo::kConversationType, room, KSTextMessage::messageWithContent(text),
        std::nullopt, [&](int64_t) { done.set_value(0); },
        [&](int code, int64_t) { done.set_value(code); });
    ASSERT_TRUE(Await(future));
    ASSERT_EQ(future.get(), 0);
  }
  // The texts of the room's messages `user` has received.
  std::vector<std::string> TextsIn(const std::string& user, const std::string& room) {
    std::vector<std::string> texts;
    for (const auto& got : InboxOf(user).got()) {
      if (got.message->conversationType != 4 || got.message->targetId != room) continue;
      if (auto text = std::dynamic_pointer_cast<KSTextMessage>(got.message->content)) {
        texts.push_back(text->content.value_or(""));
      }
    }
    return texts;
  }
  static std::shared_ptr<KSCacheChatRoomInfo> Cached(KSIMClient& client, const std::string& room) {
    auto cache = client.cacheChatRoomDict();
    if (!cache) return nullptr;
    return cache->objectForKey(room).value_or(nullptr);
  }
  // The rejoin timer's state once what the answers posted to the main loop has run.
  static bool TimerStops(KSIMClient& client) {
    return PumpUntil([&] { return !client.isChatRoomRejoinTimerRunning(); });
  }
  bool NoticesReach(const std::string& user, const std::vector<std::string>& wanted) {
    return PumpUntil([&] {
      for (const std::string& notice : wanted) {
        if (notices_[user]->count(notice) == 0) return false;
      }
      return true;
    });
  }

  std::map<std::string, std::shared_ptr<RoomNotices>> notices_{
      {"alice", std::make_shared<RoomNotices>()},
      {"bob", std::make_shared<RoomNotices>()},
      {"carol", std::make_shared<RoomNotices>()}};
};

TEST_F(ChatRoomTest, JoinedByBothWhoSeeEachOthersMessagesAndEntriesUntilOneQuits) {
  KSIMClient& alice = Enter("alice");
  KSIMClient& bob = Enter("bob");
  const std::string room = "trail-talk";

  // A count above 50 is fetched and kept as 50; the log line keeps what was asked.
  Join(alice, room, 100);
  Join(bob, room, -5);
  EXPECT_TRUE(server_.InRoom(room, "alice"));
  EXPECT_TRUE(server_.InRoom(room, "bob"));
  ASSERT_TRUE(Cached(alice, room));
  EXPECT_EQ(Cached(alice, room)->messageCount.load(), 50);
  EXPECT_EQ(Cached(bob, room)->messageCount.load(), -1);
  // The join's block runs before its room is marked joined; the joined notice comes after.
  ASSERT_TRUE(NoticesReach("alice", {"joining " + room, "joined " + room}));
  EXPECT_EQ(Cached(alice, room)->status.load(), KSCacheChatRoomInfo::kJoined);
  EXPECT_TRUE(Cached(alice, room)->joinedEver.load());
  EXPECT_EQ(notices_["alice"]->all(),
            (std::vector<std::string>{"joining " + room, "joined " + room}));
  // Every room is joined: nothing is left for the rejoin timer.
  EXPECT_TRUE(TimerStops(alice));

  // A room's messages reach its other members.
  Say(alice, room, "Meet at the ridge at nine");
  ASSERT_TRUE(PumpUntil([&] { return !TextsIn("bob", room).empty(); }));
  EXPECT_EQ(TextsIn("bob", room), std::vector<std::string>{"Meet at the ridge at nine"});
  EXPECT_EQ(InboxOf("bob").got().back().message->senderUserId, "alice");

  // An entry alice sets is pulled by bob's engine and read from his store, and its notice
  // reaches the room.
  Outcome set = WithAck([&](auto ok, auto fail) {
    alice.setChatRoomEntry(room, "meeting_point", "north ridge", true, false, "by alice", ok, fail);
  });
  ASSERT_TRUE(set.ok) << set.code;
  EXPECT_EQ(server_.RoomValue(room, "meeting_point"), "north ridge");
  ASSERT_TRUE(PumpUntil([&] {
    return Read([&](auto ok, auto fail) {
             bob.getChatRoomEntry(room, "meeting_point", ok, fail);
           }).entries == KSChatRoomEntries{{"meeting_point", "north ridge"}};
  }));
  EXPECT_TRUE(bob.isChatRoomKVSynced(room));
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& got : InboxOf("bob").got()) {
      if (std::dynamic_pointer_cast<KSChatroomKVNotificationMessage>(got.message->content)) {
        return true;
      }
    }
    return false;
  }));
  for (const auto& got : InboxOf("bob").got()) {
    auto notice = std::dynamic_pointer_cast<KSChatroomKVNotificationMessage>(got.message->content);
    if (!notice) continue;
    EXPECT_EQ(notice->type, KSChatroomKVNotificationMessage::kTypeSet);
    EXPECT_EQ(notice->key, "meeting_point");
    EXPECT_EQ(notice->value, "north ridge");
    EXPECT_EQ(notice->extra, "by alice");
  }
  Outcome batch = Read([&](auto ok, auto fail) {
    bob.getChatRoomEntriesByBatch(room, {"meeting_point", "absent"}, ok, fail);
  });
  EXPECT_TRUE(batch.ok);
  EXPECT_EQ(batch.entries, (KSChatRoomEntries{{"meeting_point", "north ridge"}}));
  Outcome absent =
      Read([&](auto ok, auto fail) { bob.getChatRoomEntriesByBatch(room, {"x"}, ok, fail); });
  EXPECT_TRUE(absent.ok);
  EXPECT_TRUE(absent.entries.empty());

  // Alice's entry is bob's to change only by force; then alice removes it by force.
  Outcome plain = WithAck([&](auto ok, auto fail) {
    bob.setChatRoomEntry(room, "meeting_point", "valley", false, false, std::nullopt, ok, fail);
  });
  EXPECT_FALSE(plain.ok);
  EXPECT_EQ(server_.RoomValue(room, "meeting_point"), "north ridge");
  Outcome forced = WithAck([&](auto ok, auto fail) {
    bob.forceSetChatRoomEntry(room, "meeting_point", "valley", false, false, std::nullopt, ok,
                              fail);
  });
  ASSERT_TRUE(forced.ok) << forced.code;
  EXPECT_EQ(server_.RoomValue(room, "meeting_point"), "valley");
  Outcome removed = WithAck([&](auto ok, auto fail) {
    alice.forceRemoveChatRoomEntry(room, "meeting_point", false, std::nullopt, ok, fail);
  });
  ASSERT_TRUE(removed.ok) << removed.code;
  ASSERT_TRUE(PumpUntil([&] {
    return Read([&](auto ok, auto fail) { bob.getAllChatRoomEntries(room, ok, fail); })
        .entries.empty();
  }));
  EXPECT_EQ(
      Read([&](auto ok, auto fail) { bob.getChatRoomEntry(room, "meeting_point", ok, fail); }).code,
      23427);

  // The room's count and members, oldest first; order 5 asks for no members.
  auto members = Info(bob, room, 1);
  ASSERT_TRUE(members);
  EXPECT_EQ(members->totalMemberCount, 2);
  ASSERT_EQ(members->memberInfoArray.size(), 2u);
  EXPECT_EQ(members->memberInfoArray[0]->userId, "alice");
  EXPECT_EQ(members->memberInfoArray[1]->userId, "bob");
  auto no_members = Info(bob, room, 5);
  ASSERT_TRUE(no_members);
  EXPECT_EQ(no_members->totalMemberCount, 2);
  EXPECT_TRUE(no_members->memberInfoArray.empty());

  // Bob quits: noticed before the answer, gone from the cache, the pull flags and the room.
  Outcome quit = WithAck([&](auto ok, auto fail) { bob.quitChatRoom(room, ok, fail); });
  ASSERT_TRUE(quit.ok) << quit.code;
  EXPECT_FALSE(server_.InRoom(room, "bob"));
  EXPECT_FALSE(Cached(bob, room));
  EXPECT_EQ(Read([&](auto ok, auto fail) { bob.getAllChatRoomEntries(room, ok, fail); }).code,
            23406);
  ASSERT_TRUE(NoticesReach("bob", {"quit " + room}));
  const size_t before = TextsIn("bob", room).size();
  Say(alice, room, "Bob left");
  Sends(alice, "bob", KSTextMessage::messageWithContent("private marker"));
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& got : InboxOf("bob").got()) {
      if (got.message->conversationType == 1) return true;
    }
    return false;
  }));
  EXPECT_EQ(TextsIn("bob", room).size(), before);
}

TEST_F(ChatRoomTest, HistoryPagesOfARoomForItsMembers) {
  KSIMClient& alice = Enter("alice");
  KSIMClient& bob = Enter("bob");
  const std::string room = "summit-log";
  Join(alice, room);
  Join(bob, room);
  Say(alice, room, "one");
  Say(alice, room, "two");
  Say(bob, room, "three");
  // Carol joins later without fetching any message: the history brings what she missed.
  KSIMClient& carol = Enter("carol");
  Join(carol, room, -1);

  // Newest first, two at a time; the remain flag says whether the server holds more.
  Outcome first = History(carol, room, 0, 2);
  ASSERT_TRUE(first.ok) << first.code;
  ASSERT_EQ(first.messages.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<KSTextMessage>(first.messages[0]->content)->content, "three");
  EXPECT_EQ(std::dynamic_pointer_cast<KSTextMessage>(first.messages[1]->content)->content, "two");
  EXPECT_EQ(first.messages[1]->senderUserId, "alice");
  EXPECT_EQ(first.messages[1]->conversationType, 4u);
  EXPECT_EQ(first.remain, 1);
  Outcome second = History(carol, room, first.messages[1]->sentTime, 2);
  ASSERT_TRUE(second.ok) << second.code;
  ASSERT_EQ(second.messages.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<KSTextMessage>(second.messages[0]->content)->content, "one");
  EXPECT_EQ(second.remain, 0);

  // Refusals: an empty room id at once, a room that is not the member's from the server, and a
  // count below 1 from the engine.
  EXPECT_EQ(History(bob, "", 0, 2).code, codes::kCodeInvalidArgument);
  EXPECT_EQ(History(bob, "elsewhere", 0, 2).code, 1);
  EXPECT_EQ(History(bob, room, 0, 0).code, codes::kCodeInvalidArgument);
  // With the room history off in the navigation data.
  auto data = Client("bob").navigation->naviData();
  data->isChatroomMessageStoreEnabled = false;
  Client("bob").navigation->setNaviData(*data);
  EXPECT_EQ(History(bob, room, 0, 2).code, 23414);
}

TEST_F(ChatRoomTest, RoomsAreRejoinedOnceAfterADroppedConnectionAndTheTimerStops) {
  KSIMClient& alice = Enter("alice");
  KSIMClient& bob = Enter("bob");
  Join(alice, "ridge");
  Join(bob, "valley");
  // Only a room that exists is joined by the exist-only join.
  Outcome existing =
      WithAck([&](auto ok, auto fail) { alice.joinExistChatRoom("valley", 3, ok, fail); });
  ASSERT_TRUE(existing.ok) << existing.code;
  EXPECT_TRUE(Cached(alice, "valley")->joinExistOnly.load());
  Outcome missing =
      WithAck([&](auto ok, auto fail) { alice.joinExistChatRoom("nowhere", 3, ok, fail); });
  EXPECT_FALSE(missing.ok);
  ASSERT_TRUE(NoticesReach("alice", {"failed nowhere " + std::to_string(missing.code)}));
  ASSERT_TRUE(Cached(alice, "nowhere"));
  EXPECT_EQ(Cached(alice, "nowhere")->status.load(), KSCacheChatRoomInfo::kFailed);
  // A failed room keeps the timer going; quitting it (refused by the server, as the member is
  // not in it) still drops it, and then nothing is left to rejoin.
  base::RunLoop::main().run_pending();
  EXPECT_TRUE(alice.isChatRoomRejoinTimerRunning());
  Outcome quit = WithAck([&](auto ok, auto fail) { alice.quitChatRoom("nowhere", ok, fail); });
  EXPECT_FALSE(quit.ok);
  EXPECT_FALSE(Cached(alice, "nowhere"));
  ASSERT_TRUE(TimerStops(alice));
  Say(bob, "valley", "see you at the top");
  ASSERT_TRUE(PumpUntil([&] { return TextsIn("alice", "valley").size() == 1; }));
  notices_["alice"]->clear();

  // The connection goes: both rooms fail with code 0 and the timer runs for them.
  server_.DropMember("alice");
  ASSERT_TRUE(NoticesReach("alice", {"failed ridge 0", "failed valley 0"}));
  EXPECT_EQ(Cached(alice, "ridge")->status.load(), KSCacheChatRoomInfo::kFailed);
  EXPECT_TRUE(alice.isChatRoomRejoinTimerRunning());
  Say(bob, "valley", "while you were away");

  // The retry reconnects; the next pass of the rejoin timer (every 2 s) rejoins both rooms, and
  // what came meanwhile arrives.
  ASSERT_TRUE(Reconnected(alice));
  base::RunLoop::main().advance(clock_, std::chrono::seconds(2));
  ASSERT_TRUE(PumpUntil([&] {
    return notices_["alice"]->count("joined ridge") == 1 &&
           notices_["alice"]->count("joined valley") == 1;
  }));
  EXPECT_EQ(alice.getConnectionStatus(), KSIMClient::kStatusConnected);
  EXPECT_EQ(Cached(alice, "ridge")->status.load(), KSCacheChatRoomInfo::kJoined);
  EXPECT_EQ(Cached(alice, "valley")->status.load(), KSCacheChatRoomInfo::kJoined);
  ASSERT_TRUE(PumpUntil([&] { return TextsIn("alice", "valley").size() == 2; }));
  EXPECT_EQ(TextsIn("alice", "valley"),
            (std::vector<std::string>{"see you at the top", "while you were away"}));
  ASSERT_TRUE(TimerStops(alice));

  // However long the member stays connected, no room is joined again.
  base::RunLoop::main().advance(clock_, std::chrono::seconds(20));
  base::RunLoop::main().run_pending();
  alice.chatRoomStatusNotifyQueue().sync([] {});
  EXPECT_EQ(notices_["alice"]->count("joining ridge"), 1u);
  EXPECT_EQ(notices_["alice"]->count("joining valley"), 1u);
  EXPECT_FALSE(alice.isChatRoomRejoinTimerRunning());
  Say(bob, "valley", "still here?");
  ASSERT_TRUE(PumpUntil([&] { return TextsIn("alice", "valley").size() == 3; }));
}

TEST_F(ChatRoomTest, EntryReadsThatCannotReadTheStoreFail) {
  KSIMClient& alice = Enter("alice");
  const std::string room = "camp";
  Join(alice, room);
  ASSERT_TRUE(PumpUntil([&] { return alice.isChatRoomKVSynced(room); }));
  // A room without entries reads as empty.
  Outcome empty = Read([&](auto ok, auto fail) { alice.getAllChatRoomEntries(room, ok, fail); });
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.entries.empty());

  // The engine ends and its store closes: the reads report it instead of an empty room.
  alice.engine().app_terminate(0);
  struct Case {
    const char* name;
    std::function<void(KSIMClient::KSChatRoomEntriesSuccess, KSErrorBlock)> read;
    int code;
  } cases[] = {
      {"one", [&](auto ok, auto fail) { alice.getChatRoomEntry(room, "tent", ok, fail); }, 23427},
      {"batch",
       [&](auto ok, auto fail) { alice.getChatRoomEntriesByBatch(room, {"tent"}, ok, fail); },
       codes::kCodeStoreOpenFailed},
      {"all", [&](auto ok, auto fail) { alice.getAllChatRoomEntries(room, ok, fail); },
       codes::kCodeStoreOpenFailed},
  };
  for (const Case& c : cases) {
    Outcome read = Read(c.read);
    EXPECT_FALSE(read.ok) << c.name;
    EXPECT_EQ(read.code, c.code) << c.name;
  }
}

TEST_F(ChatRoomTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  KSIMClient& alice = Enter("alice");
  const std::string room = "lookout";
  // No message pull; once the entries are pulled nothing else is asked of the server.
  Join(alice, room, -1);
  ASSERT_TRUE(PumpUntil([&] { return alice.isChatRoomKVSynced(room); }));
  const std::string long_key(129, 'k');
  struct Case {
    const char* name;
    std::function<void(KSVoidBlock, KSErrorBlock)> call;
    int code;
  } cases[] = {
      {"key with a space",
       [&](auto ok, auto fail) {
         alice.setChatRoomEntry(room, "a key", "v", false, false, {}, ok, fail);
       },
       codes::kCodeInvalidArgument},
      {"empty value",
       [&](auto ok, auto fail) {
         alice.setChatRoomEntry(room, "k", "", false, false, {}, ok, fail);
       },
       codes::kCodeInvalidArgument},
      {"empty room",
       [&](auto ok, auto fail) {
         alice.setChatRoomEntry("", "k", "v", false, false, {}, ok, fail);
       },
       codes::kCodeInvalidArgument},
      // Passes the pattern; the engine refuses the length.
      {"129-byte key",
       [&](auto ok, auto fail) {
         alice.setChatRoomEntry(room, long_key, "v", false, false, {}, ok, fail);
       },
       codes::kCodeInvalidArgument},
      {"remove without key",
       [&](auto ok, auto fail) { alice.removeChatRoomEntry(room, "", false, {}, ok, fail); },
       codes::kCodeInvalidArgument},
      {"65-byte room id",
       [&](auto ok, auto fail) { alice.joinChatRoom(std::string(65, 'r'), 0, ok, fail); },
       codes::kCodeInvalidArgument},
      {"negative info count",
       [&](auto, auto fail) { alice.getChatRoomInfo(room, -1, 1, nullptr, fail); },
       codes::kCodeInvalidArgument},
  };
  const size_t queries = server_.Received(kmtp::kQuery);
  for (const Case& c : cases) {
    std::vector<int> codes_seen;
    c.call([&] { codes_seen.push_back(0); }, [&](int code) { codes_seen.push_back(code); });
    EXPECT_EQ(codes_seen, std::vector<int>{c.code}) << c.name;
  }
  EXPECT_EQ(server_.Received(kmtp::kQuery), queries);

  // A key with a space is not refused for a remove: the server answers (no such entry).
  Outcome spaced = WithAck(
      [&](auto ok, auto fail) { alice.removeChatRoomEntry(room, "a key", false, {}, ok, fail); });
  EXPECT_FALSE(spaced.ok);
  EXPECT_EQ(spaced.code, 1);

  // Empty room ids are refused (ks_im_client_empty_id_test.cc) and change nothing.
  alice.joinChatRoom("", 0, nullptr, [](int) {});
  alice.quitChatRoom("", nullptr, [](int) {});
  alice.getChatRoomInfo("", 1, 1, nullptr, [](int) {});
  EXPECT_EQ(alice.cacheChatRoomDict()->count(), 1u);
  EXPECT_FALSE(alice.syncKVChatRoomDict().objectForKey(""));
}

// --- On the fake engine: the read checks in their order, and an engine without the commands. ---

class ChatRoomChecksTest : public client_test::ClientTest {};

TEST_F(ChatRoomChecksTest, ReadsCheckTheSwitchArgumentsMembershipAndPullInThatOrder) {
  KSIMClient& client = Started();
  auto read_all = [&](const std::string& room) {
    std::vector<int> got;
    client.getAllChatRoomEntries(
        room, [&](const KSChatRoomEntries&) { got.push_back(0); },
        [&](int code) { got.push_back(code); });
    return got;
  };
  // The room store is off in the navigation data.
  EXPECT_EQ(read_all("r"), std::vector<int>{23426});
  KSNaviData data;
  data.isChatroomKVStorageEnabled = true;
  navigation_->setNaviData(data);
  EXPECT_EQ(read_all(""), std::vector<int>{codes::kCodeInvalidArgument});
  EXPECT_EQ(read_all("r"), std::vector<int>{23406});
  // Joined but not pulled; this engine refuses the join itself.
  std::vector<int> join;
  client.joinChatRoom("r", 0, nullptr, [&](int code) { join.push_back(code); });
  EXPECT_EQ(join, std::vector<int>{codes::kCodeClientUninitialized});
  EXPECT_EQ(read_all("r"), std::vector<int>{34004});
  // Pulled, but this engine has no store to read: a failure, never an empty room.
  engine_->injectChatroomNotice("r");
  engine_->waitIdle();
  EXPECT_EQ(read_all("r"), std::vector<int>{codes::kCodeStoreOpenFailed});
  std::vector<int> one;
  client.getChatRoomEntry("r", "k", nullptr, [&](int code) { one.push_back(code); });
  EXPECT_EQ(one, std::vector<int>{23427});
}

TEST_F(ChatRoomChecksTest, AnEngineWithoutTheCommandsRefusesEachOnce) {
  KSIMClient& client = Started();
  KSNaviData data;
  data.isChatroomKVStorageEnabled = true;
  data.isChatroomMessageStoreEnabled = true;
  navigation_->setNaviData(data);
  struct Case {
    const char* name;
    std::function<void(KSErrorBlock)> call;
  } cases[] = {
      {"join", [&](KSErrorBlock e) { client.joinChatRoom("r", 1, nullptr, e); }},
      {"join existing", [&](KSErrorBlock e) { client.joinExistChatRoom("r", 1, nullptr, e); }},
      {"rejoin", [&](KSErrorBlock e) { client.rejoinChatRoom("r", false, 1, nullptr, e); }},
      {"quit", [&](KSErrorBlock e) { client.quitChatRoom("r", nullptr, e); }},
      {"info", [&](KSErrorBlock e) { client.getChatRoomInfo("r", 1, 1, nullptr, e); }},
      {"history",
       [&](KSErrorBlock e) { client.getRemoteChatroomHistoryMessages("r", 0, 1, 0, nullptr, e); }},
      {"set",
       [&](KSErrorBlock e) {
         client.setChatRoomEntry("r", "k", "v", true, false, {}, nullptr, e);
       }},
      {"remove",
       [&](KSErrorBlock e) { client.removeChatRoomEntry("r", "k", true, {}, nullptr, e); }},
  };
  for (const Case& c : cases) {
    std::vector<int> codes_seen;
    c.call([&](int code) { codes_seen.push_back(code); });
    EXPECT_EQ(codes_seen, std::vector<int>{codes::kCodeClientUninitialized}) << c.name;
  }
}

}  // namespace
