// The per-call listeners of the bridge: what each answer becomes, which block it reaches, that
// each listener deletes itself after its one answer, and that a sent message changes only on
// the caller's queue.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/model/text_message.h"

namespace client_test {
namespace {

// Held by the blocks a listener keeps: once the listener is gone, only the test holds it.
using Sentinel = std::shared_ptr<int>;
// The test's own pointer is the one reference left. Ask only after the statement that made the
// blocks has ended: until then the temporary blocks hold copies too, and the count is above 1 even
// if the listener has gone.
bool Released(const Sentinel& s) { return s.use_count() == 1; }

// Answers in the order they came. Tests compare the whole list, so a second answer, or success and
// error both running, fails as surely as a wrong one.
struct Heard {
  std::vector<std::string> events;
  void add(std::string e) { events.push_back(std::move(e)); }
};

// Each row wraps one listener class behind the same call, so a single loop can check all of them.
// The listeners answer before OnComplete returns, which is why the result can be read without
// running a loop or waiting.
TEST(BridgeAckListeners, StatusZeroSucceedsAnyOtherFailsWithItAndEachDeletesItself) {
  using Make = std::function<void(KSVoidBlock, KSErrorBlock, int32_t code)>;
  // Generic, because the listener classes are called through their own types. "uid" and 5 are
  // there only to fill the call: the blocks receive nothing but the code.
  auto publish = [](auto* listener, int32_t code) { listener->OnComplete(code, "uid", 5); };
  struct Case {
    const char* name;
    Make answer;
    // The codes that must run the success block. With 24002 the "voip token" row expects
    // "success", while every other row expects "error 24002".
    std::vector<int32_t> successes;
  } cases[] = {
      {"operation", [&](auto s, auto e, int32_t c) { publish(new KSOperationAckListener(s, e), c); }, {0}},
      {"group", [&](auto s, auto e, int32_t c) { publish(new KSGroupOperationListener(s, e), c); }, {0}},
      {"chat room", [&](auto s, auto e, int32_t c) { publish(new KSChatRoomOperationListener(s, e), c); }, {0}},
      {"blacklist", [&](auto s, auto e, int32_t c) { publish(new KSBlackListOperationListener(s, e), c); }, {0}},
      {"quiet hours", [&](auto s, auto e, int32_t c) { publish(new KSPublishAckPushSettiongOperationListener(s, e), c); }, {0}},
      {"subscribe", [&](auto s, auto e, int32_t c) { publish(new KSPublicServiceSubscribeListener(s, e), c); }, {0}},
      {"delete", [&](auto s, auto e, int32_t c) { publish(new KSDeleteMessageListener(s, e), c); }, {0}},
      {"recall", [&](auto s, auto e, int32_t c) { publish(new KSRecallMessageListener(s, e), c); }, {0}},
      {"rtc room", [&](auto s, auto e, int32_t c) { publish(new KSRTCRoomListener(s, e), c); }, {0}},
      {"rtc ping", [&](auto s, auto e, int32_t c) { publish(new KSRTCRoomPingListener(s, e), c); }, {0}},
      {"room status", [&](auto s, auto e, int32_t c) { publish(new KSChatroomStatusListener(s, e), c); }, {0}},
      {"invite", [&](auto s, auto e, int32_t c) { publish(new KSSetInviteStatusListener(s, e, "d1"), c); }, {0}},
      {"clear history", [](auto s, auto e, int32_t c) { (new KSClearHistoryMessageListener(s, e))->OnComplete(c, 7); }, {0}},
      {"voip token", [](auto s, auto e, int32_t c) { (new KSUploadVoIPDeviceTokenListener(s, e))->OnComplete(c, ""); }, {0, 24002}},
  };
  for (const Case& c : cases) {
    // 21502 is an ordinary failure for these listeners, unlike for KSSendMessageListener below,
    // which reports it as sent.
    for (int32_t code : {0, 24002, 21502, 30003}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(code));
      Heard heard;
      // New for each code, so a listener that stays behind is pinned to the row and code named in
      // the trace.
      Sentinel sentinel = std::make_shared<int>(0);
      // Both blocks copy the sentinel, so keeping either one is enough to show up as a leak.
      c.answer([&heard, sentinel] { heard.add("success"); },
               [&heard, sentinel](int e) { heard.add("error " + std::to_string(e)); }, code);
      const bool ok = std::find(c.successes.begin(), c.successes.end(), code) != c.successes.end();
      // Exactly one event is allowed. The "group" row with 30003 must give just "error 30003".
      EXPECT_EQ(heard.events, (std::vector<std::string>{ok ? "success" : "error " + std::to_string(code)}));
      EXPECT_TRUE(Released(sentinel));
    }
    // Absent blocks are skipped; the listener still goes.
    c.answer(nullptr, nullptr, 0);
    // Code 0 covers the missing success block and 1 the missing error block. Nothing is compared
    // here: calling an absent block would bring the test down.
    c.answer(nullptr, nullptr, 1);
  }
}

// The two status listeners read the value differently. KSStatusAckListener turns 0 into 1 and the
// other values tried, 100 and 7, into 0, while KSBlackListStatusListener hands the value on as it
// is, so 101 stays 101. With a code other than 0 the value is ignored: code 405 with value 0 is
// heard as "error 405", not as "1".
TEST(BridgeAckListeners, StatusValues) {
  struct Case {
    bool blacklist;
    int32_t code;
    int64_t value;
    std::string heard;
  } cases[] = {
      {false, 0, 0, "1"},   {false, 0, 100, "0"}, {false, 0, 7, "0"},  {false, 405, 0, "error 405"},
      {true, 0, 0, "0"},    {true, 0, 101, "101"}, {true, 33003, 101, "error 33003"},
  };
  for (const Case& c : cases) {
    std::string heard;
    auto success = [&](int v) { heard = std::to_string(v); };
    auto error = [&](int e) { heard = "error " + std::to_string(e); };
    if (c.blacklist) {
      (new KSBlackListStatusListener(success, error))->OnComplete(c.code, c.value);
    } else {
      (new KSStatusAckListener(success, error))->OnComplete(c.code, c.value);
    }
    EXPECT_EQ(heard, c.heard) << c.blacklist << " " << c.code << " " << c.value;
  }
}

// Every listener here is created and answered in one statement, and its block has run by the time
// that statement ends, so the locals the blocks write to can be checked on the next line.
TEST(BridgeConversions, TextsListsAndRecords) {
  // Blacklist texts.
  struct Blacklist {
    std::string text;
    // No value means no list at all, which differs from a list holding an empty id. Empty text
    // gives no value, but "u1\n" gives two ids, the second one empty, because the text after the
    // last newline counts.
    std::optional<std::vector<std::string>> ids;
  } lists[] = {{"", std::nullopt},
               {"u1\nu2", std::vector<std::string>{"u1", "u2"}},
               {"u1\n", std::vector<std::string>{"u1", ""}}};
  for (const Blacklist& b : lists) {
    // Filled beforehand so that the empty-text case proves the block ran: had it started without a
    // value, a block that was never called would pass.
    std::optional<std::vector<std::string>> got = std::vector<std::string>{"untouched"};
    (new KSBlacklistInfoListener([&](auto ids) { got = ids; }, nullptr))->OnSuccess(b.text);
    EXPECT_EQ(got, b.ids) << b.text;
  }

  // A discussion record, an empty member text giving one empty id.
  KeshCloud::CDiscussionRecord record{"d1", "Trip", "alice", "", 2, 1, 100};
  std::shared_ptr<KSDiscussion> discussion;
  (new KSDiscussionInfoListener([&](auto d) { discussion = d; }, nullptr))->OnSuccess(&record, 1);
  // Stops the test here, since the checks that follow dereference the pointer.
  ASSERT_NE(discussion, nullptr);
  EXPECT_EQ(discussion->discussionId, "d1");
  EXPECT_EQ(discussion->discussionName, "Trip");
  EXPECT_EQ(discussion->creatorId, "alice");
  EXPECT_EQ(discussion->memberIdList, (std::vector<std::string>{""}));
  // The record's last three numbers differ, 2, 1 and 100, so fields filled in the wrong order
  // would be noticed.
  EXPECT_EQ(discussion->conversationType, 2);
  EXPECT_EQ(discussion->inviteStatus, 1);
  EXPECT_EQ(discussion->pushMessageNotificationStatus, 100);
  // The same record again, this time through the static conversion alone, with no listener or
  // block involved.
  record.member_ids = "a\nb\nc";
  EXPECT_EQ(KSDiscussionInfoListener::discussionOf(record)->memberIdList,
            (std::vector<std::string>{"a", "b", "c"}));

  // Chat-room information: members only with records and an order.
  const KeshCloud::CChatroomMemberRecord members[] = {{"m1", 10}, {"m2", 20}};
  // The order asked for comes back only when it is not 0 and there are records. Otherwise the
  // order reported is 1 and the list is empty: asking for order 2 with no records gives 1 and 0
  // members, and so does order 0 with two records.
  struct Room {
    int order;
    int count;
    uint32_t memberOrder;
    size_t listed;
  } rooms[] = {{1, 2, 1, 2}, {2, 2, 2, 2}, {0, 2, 1, 0}, {2, 0, 1, 0}};
  for (const Room& r : rooms) {
    std::shared_ptr<KSChatRoomInfo> info;
    (new KSChatRoomInfoListener("room", r.order, [&](auto i) { info = i; }, nullptr))
        ->OnSuccess(9, members, r.count);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->targetId, "room");
    // The total is the 9 given to OnSuccess, whether two members are listed or none.
    EXPECT_EQ(info->totalMemberCount, 9);
    EXPECT_EQ(info->memberOrder, r.memberOrder) << r.order << "/" << r.count;
    ASSERT_EQ(info->memberInfoArray.size(), r.listed);
    // The rows without listed members have no element to look at.
    if (r.listed == 2) {
      EXPECT_EQ(info->memberInfoArray[1]->userId, "m2");
      EXPECT_EQ(info->memberInfoArray[1]->joinTime, 20);
    }
  }

  // Quiet hours, user information, key/value data and a text result without its text.
  std::optional<std::string> start = "untouched";
  int64_t span = 0;
  (new KSPushSettingOperationListener([&](auto t, int64_t n) { start = t, span = n; }, nullptr))
      ->OnSuccess("", 45);
  // An empty start text reaches the block as no value, yet the span beside it still arrives.
  EXPECT_EQ(start, std::nullopt);
  EXPECT_EQ(span, 45);
  std::shared_ptr<KSUserInfo> user;
  (new KSUserInfoOutputListener([&](auto u) { user = u; }, nullptr))
      ->OnSuccess("bob", "Bob", "https://p.example/b.png");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->userId, "bob");
  // "k" comes twice: the later pair wins, so the map ends with "3" for it and holds two entries,
  // not three.
  const std::pair<std::string, std::string> pairs[] = {{"k", "1"}, {"j", "2"}, {"k", "3"}};
  std::map<std::string, std::string> data;
  (new KSRTCDataListListener([&](auto d) { data = d; }, nullptr))->OnSuccess(pairs, 3);
  EXPECT_EQ(data, (std::map<std::string, std::string>{{"j", "2"}, {"k", "3"}}));
  std::string heard;
  (new KSGetVoIPMediaChannelInfoListener([&](const std::string& t) { heard = t; },
                                         [&](int e) { heard = "error " + std::to_string(e); }))
      ->OnComplete(0, "");
  // Code 0 without a text counts as a failure, and the error block hears the 0 unchanged. Code
  // that handles these errors must therefore not take 0 for success.
  EXPECT_EQ(heard, "error 0");
}

// Logs both callbacks in one list, with a prefix for the kind, so that an answer sent to the wrong
// callback or in the wrong order shows.
class MediaHolder : public KSMediaTokenHolder {
 public:
  void onGetUploadTokenCode(int code, const std::string& d) override {
    heard.push_back("upload " + std::to_string(code) + " " + d);
  }
  void onGetDownloadURLCode(int code, const std::string& d) override {
    heard.push_back("download " + std::to_string(code) + " " + d);
  }
  std::vector<std::string> heard;
};

// A holder has one callback for each kind of answer, so success and failure arrive the same way
// and the code tells them apart. A null holder is allowed, and its answer is dropped.
TEST(BridgeConversions, MediaTokenAnswersGoToTheirHolder) {
  auto holder = std::make_shared<MediaHolder>();
  (new KSGetUploadTokenListener(holder))->OnComplete(0, "tok");
  (new KSGetDownloadURLListener(holder))->OnComplete(30003, "");
  (new KSGetUploadTokenListener(nullptr))->OnComplete(0, "nobody");
  // The trailing space in the second entry is the empty text of the failed answer.
  EXPECT_EQ(holder->heard, (std::vector<std::string>{"upload 0 tok", "download 30003 "}));
  // The listeners have let go of the holder along with their answers.
  EXPECT_EQ(holder.use_count(), 1);
}

// One damaged record must neither fail the whole page nor vanish from it: it comes back in its
// place, with the bad byte replaced.
TEST_F(ClientTest, HistoryKeepsRecordsThatAreNotUtf8WithReplacementCharacters) {
  KSIMClient& client = Started();
  KeshCloud::CMessageInfo good;
  good.target_id = "bob";
  good.category = 1;
  good.object_name = "KS:TxtMsg";
  good.content = R"({"content":"hi"})";
  good.message_uid = "U1";
  // Must not reach the message: its extra is expected to be empty below.
  good.extra = "kept out";
  KeshCloud::CMessageInfo bad = good;
  // C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it. Only the C3
  // is invalid.
  bad.content = "{\"content\":\"\xC3\x28\"}";
  bad.message_uid = "U2";
  // The third record repeats the first, uid included, and three messages are still expected, so
  // the listener does not drop duplicates.
  const KeshCloud::CMessageInfo records[] = {good, bad, good};
  std::vector<std::shared_ptr<KSMessage>> got;
  bool more = false;
  (new KSHistoryMessageListener(client, [&](auto list, bool m) { got = list, more = m; }, nullptr))
      ->OnSuccess(records, 3, 99, true);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(more);
  EXPECT_EQ(got[0]->messageUId, "U1");
  EXPECT_EQ(got[0]->extra, "");
  auto text = std::dynamic_pointer_cast<KSTextMessage>(got[0]->content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "hi");
  EXPECT_EQ(got[1]->messageUId, "U2");
  text = std::dynamic_pointer_cast<KSTextMessage>(got[1]->content);
  ASSERT_NE(text, nullptr);
  // EF BF BD is U+FFFD in UTF-8, standing in for the C3 alone. The "(" after it survives, and so
  // does the JSON around it.
  EXPECT_EQ(text->content, "\xEF\xBF\xBD(");
}

// Success from the engine is not yet the caller's answer when a discussion is created or gains
// members: the listener first refreshes the discussion, and the outcome of that refresh is what
// the caller hears, later and from elsewhere, hence the promises. Quitting needs no refresh and
// answers at once.
TEST_F(ClientTest, DiscussionFollowUpsAnswerFromTheRefreshAndQuitAnswersWithNone) {
  KSIMClient& client = Started();
  // This engine has no discussion query: the refresh answers 33001, which the caller hears.
  Heard heard;
  std::promise<void> done;
  auto future = done.get_future();
  (new KSCreateDiscussionListener(client, [&](auto) { heard.add("created"); },
                                  [&](int e) {
                                    heard.add("error " + std::to_string(e));
                                    // Set after the event is stored, so the test thread, once
                                    // woken, sees the event. Only the error block sets it: if
                                    // "created" ran instead, the wait would time out.
                                    done.set_value();
                                  }))
      ->OnSuccess("d1");
  ASSERT_EQ(future.wait_for(kRealWait), std::future_status::ready);
  // An empty task to wait out the discussion queue, because the promise is fulfilled inside the
  // block, before the work around it has returned.
  client.discussionQueue().sync([] {});
  EXPECT_EQ(heard.events, (std::vector<std::string>{"error 33001"}));

  // Not null to begin with, so the null below can come only from the block.
  std::shared_ptr<KSDiscussion> quit = std::make_shared<KSDiscussion>();
  (new KSOperateDiscussionListener(client, "d1", KSOperateDiscussionListener::kQuit,
                                   [&](auto d) { quit = d; }, nullptr))
      ->OnComplete(0, "", 0);
  EXPECT_EQ(quit, nullptr);
  // Adding members succeeded: the refresh's own code reaches the error block.
  std::promise<int> refreshed;
  auto refresh = refreshed.get_future();
  (new KSOperateDiscussionListener(client, "d1", KSOperateDiscussionListener::kAddMembers, nullptr,
                                   [&](int e) { refreshed.set_value(e); }))
      ->OnComplete(0, "", 0);
  ASSERT_EQ(refresh.wait_for(kRealWait), std::future_status::ready);
  // The operation itself was answered with 0, so 33001 can come only from the refresh.
  EXPECT_EQ(refresh.get(), 33001);
  client.discussionQueue().sync([] {});
  int failed = 0;
  (new KSOperateDiscussionListener(client, "d1", KSOperateDiscussionListener::kAddMembers, nullptr,
                                   [&](int e) { failed = e; }))
      ->OnComplete(405, "", 0);
  // A failed operation passes its own code, 405 and not the refresh's 33001, and does so before
  // OnComplete returns, so a plain int is enough here.
  EXPECT_EQ(failed, 405);
}

// The steps build on each other: the message is sent, then fails, and the copies made later start
// from what those answers left in it. The status is 10 before an answer, 30 once sent and 20 after
// a failure.
TEST_F(ClientTest, ASentMessageChangesOnlyOnTheCallersQueue) {
  KSIMClient& client = Started();
  client.setCurrentToken(std::string("tok"));
  // The 7 is the id that the blocks give back. OnComplete is not passed one, so the listener takes
  // it from the message.
  auto message = KSMessage::initWithType(1, "bob", KSMessage::kDirectionSend, 7,
                                         std::make_shared<KSTextMessage>());
  message->sentStatus = 10;
  message->sentTime = 1000;
  Heard heard;
  // The engine answers on its own thread: nothing changes until the main loop runs.
  engine_->onProcessingThread([&] {
    (new KSSendMessageListener(client, message, [&](int64_t id) { heard.add("sent " + std::to_string(id)); },
                               [&](int e, int64_t id) {
                                 heard.add("error " + std::to_string(e) + " " + std::to_string(id));
                               },
                               nullptr))
        ->OnComplete(0, "UID-7", 2000);
  });
  // The engine's thread has finished the answer by now, so a listener that changed the message
  // there, rather than on the main loop, would be caught by the next two checks. They must stay
  // ahead of run_pending.
  engine_->waitIdle();
  EXPECT_EQ(message->sentStatus, 10u);
  EXPECT_EQ(message->messageUId, "");
  // Runs on this thread what the listener left for the main loop: the message's changes and the
  // caller's block.
  base::RunLoop::main().run_pending();
  EXPECT_EQ(heard.events, (std::vector<std::string>{"sent 7"}));
  EXPECT_EQ(message->sentStatus, 30u);
  EXPECT_EQ(message->messageUId, "UID-7");
  EXPECT_EQ(message->sentTime, 2000);

  // A failure: status 20 with the engine's time, and the reconnect attempts start again.
  (new KSSendMessageListener(client, message, nullptr,
                             [&](int e, int64_t id) {
                               heard.add("error " + std::to_string(e) + " " + std::to_string(id));
                             },
                             nullptr))
      ->OnComplete(30003, "", 1500);
  base::RunLoop::main().run_pending();
  // The list still holds "sent 7" from the first answer, so only the last event is compared.
  EXPECT_EQ(heard.events.back(), "error 30003 7");
  EXPECT_EQ(message->sentStatus, 20u);
  // The engine's time is taken even though it is earlier than the 2000 already there.
  EXPECT_EQ(message->sentTime, 1500);
  EXPECT_TRUE(client.isRetryPending());

  // 21502: the engine stored the message as sent, so the caller hears it as sent too, and a
  // resend cannot duplicate it.
  auto accepted = message->copy();
  // Back to 10, so that the 30 below can come only from this answer. Working on a copy also leaves
  // the original's time of 1500 in place for a later comparison.
  accepted->sentStatus = 10;
  (new KSSendMessageListener(client, accepted, [&](int64_t id) { heard.add("sent " + std::to_string(id)); },
                             [&](int e, int64_t) { heard.add("error " + std::to_string(e)); }, nullptr))
      ->OnComplete(21502, "UID-9", 4000);
  base::RunLoop::main().run_pending();
  // The event before this one was an error, so a missing answer would not pass for this one.
  EXPECT_EQ(heard.events.back(), "sent 7");
  EXPECT_EQ(accepted->sentStatus, 30u);
  EXPECT_EQ(accepted->messageUId, "UID-9");

  // The other send listener leaves a failed message as it was and hands it over.
  auto other = message->copy();
  other->sentStatus = 10;
  std::shared_ptr<KSMessage> handed;
  (new KSSendMessageExListener(client, other, nullptr,
                               [&](int, std::shared_ptr<KSMessage> m) { handed = m; }))
      ->OnComplete(405, "", 1);
  base::RunLoop::main().run_pending();
  // The very same object, not a copy of it.
  EXPECT_EQ(handed, other);
  // KSSendMessageListener would have made this 20. Here the caller gets the message and the
  // decision.
  EXPECT_EQ(other->sentStatus, 10u);
  // Still the 1500 that came with the copy: the time of 1 in the failed answer is not used.
  EXPECT_EQ(other->sentTime, message->sentTime);
  (new KSSendMessageExListener(client, other, [&](std::shared_ptr<KSMessage> m) { handed = m; },
                               nullptr))
      ->OnComplete(0, "UID-8", 3000);
  base::RunLoop::main().run_pending();
  EXPECT_EQ(other->messageUId, "UID-8");
  // On success this listener does write to the message, taking both the uid and the engine's time.
  EXPECT_EQ(other->sentTime, 3000);
}

}  // namespace
}  // namespace client_test
