// Recall, read receipts, typing, burn-after-reading and the resend cache between members: each
// member's client on its own engine, signed in to the routing server on 127.0.0.1; the typing
// window and the burn countdown run on the manual clock.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/members_test_util.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/model/read_receipt_message.h"
#include "messaging/model/recall_notification_message.h"
#include "messaging/model/text_message.h"
#include "messaging/services/ks_signal_contents.h"
#include "platform/base/container.h"
#include "platform/base/notification_center.h"

namespace {

using client_test::Answer;

using client_test::Inbox;
using client_test::SendOutcome;

// The read-receipt notices a client's process posts, for one member's conversation.
class ReceiptNotices {
 public:
  ReceiptNotices() {
    base::NotificationCenter::shared().add_observer(
        this, kKSLibDispatchReadReceiptNotification, [this](const base::Notification& n) {
          std::lock_guard<std::mutex> hold(mu_);
          notices_.push_back(n.user_info);
        });
  }
  ~ReceiptNotices() { base::NotificationCenter::shared().remove_all(this); }
  std::vector<base::Json> notices() {
    std::lock_guard<std::mutex> hold(mu_);
    return notices_;
  }
  size_t countFrom(const std::string& sender) {
    std::lock_guard<std::mutex> hold(mu_);
    return std::count_if(notices_.begin(), notices_.end(),
                         [&](const base::Json& n) { return n["fId"] == sender; });
  }

 private:
  std::mutex mu_;
  std::vector<base::Json> notices_;
};

class TypingLog : public KSTypingStatusDelegate {
 public:
  void onTypingStatusChanged(uint32_t type, const std::string& target,
                             const std::optional<std::vector<KSUserTypingStatus>>& status) override {
    std::vector<std::string> users;
    if (status) {
      for (const auto& s : *status) users.push_back(s.userId + ":" + s.contentType);
    }
    changes.push_back({type, target, status.has_value(), users});
  }
  struct Change {
    uint32_t type;
    std::string target;
    bool present;
    std::vector<std::string> users;
  };
  std::vector<Change> changes;  // main thread only
};

class DestructLog : public KSMessageDestructDelegate {
 public:
  void onMessageDestructing(const std::shared_ptr<KSMessage>& message, int64_t remain) override {
    std::lock_guard<std::mutex> hold(mu_);
    seen_.emplace_back(message->messageUId, remain);
  }
  std::vector<int64_t> remainsOf(const std::string& uid) {
    std::lock_guard<std::mutex> hold(mu_);
    std::vector<int64_t> out;
    for (const auto& [u, r] : seen_) {
      if (u == uid) out.push_back(r);
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, int64_t>> seen_;
};

class SignalTest : public client_test::MembersTest {
 protected:
  // Runs the main loop's clock forward one second at a time.
  void Seconds(int n) {
    for (int i = 0; i < n; ++i) {
      base::RunLoop::main().advance(clock_, std::chrono::seconds(1));
    }
  }
  // A private text from `from` to `to`, as `to` received it.
  std::shared_ptr<KSMessage> Deliver(KSIMClient& from, const std::string& to,
                                     std::shared_ptr<KSMessageContent> content,
                                     int64_t* sent_id = nullptr) {
    Inbox& inbox = InboxOf(to);
    const size_t before = inbox.got().size();
    const SendOutcome sent = Sends(from, to, std::move(content));
    EXPECT_TRUE(sent.ok) << sent.code;
    if (sent_id) *sent_id = sent.id;
    EXPECT_TRUE(inbox.WaitCount(before + 1));
    return inbox.got().back().message;
  }
  // Blocks the receiving client's chain and the main loop have run so far.
  void Settle(KSIMClient& client) {
    client.receiveQueue().sync([] {});
    client.typingStatusService().typingStatusQueue().sync([] {});
    base::RunLoop::main().run_pending();
  }
};

TEST_F(SignalTest, ConversationReadReceiptsGoBothWaysAndMarkTheSendersMessagesRead) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  ReceiptNotices notices;
  int64_t first = 0, second = 0;
  Deliver(alice, "bob", KSTextMessage::messageWithContent("one"), &first);
  auto last = Deliver(alice, "bob", KSTextMessage::messageWithContent("two"), &second);
  const size_t delivered = InboxOf("bob").got().size();

  // Bob has read up to the second text: alice's copies become read (50).
  Answer sent;
  bob.sendReadReceiptMessage(1, "alice", last->sentTime, sent.ok(), sent.failed());
  // The notice comes from alice's receive chain, bob's answer from his own acknowledgement,
  // which the server writes first but his engine may read after alice had hers.
  ASSERT_TRUE(PumpUntil([&] { return notices.countFrom("bob") == 1 && sent.done; }));
  EXPECT_EQ(sent.code, 0);
  EXPECT_EQ(alice.getMessage(first)->sentStatus, 50u);
  EXPECT_EQ(alice.getMessage(second)->sentStatus, 50u);
  const base::Json notice = notices.notices().back();
  EXPECT_EQ(notice["cType"], 1);
  EXPECT_EQ(notice["tId"], "bob");
  EXPECT_EQ(notice["messageTime"], last->sentTime);
  EXPECT_EQ(notice["offline"], false);
  // The receipt never reaches a receive delegate.
  EXPECT_TRUE(InboxOf("alice").got().empty());

  // And the other way round.
  int64_t back = 0;
  auto reply = Deliver(bob, "alice", KSTextMessage::messageWithContent("three"), &back);
  alice.sendReadReceiptMessage(1, "bob", reply->sentTime, nullptr, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return notices.countFrom("alice") == 1; }));
  EXPECT_EQ(bob.getMessage(back)->sentStatus, 50u);
  EXPECT_EQ(InboxOf("bob").got().size(), delivered);

  // Refused before anything is sent.
  struct Case {
    const char* name;
    uint64_t type;
    std::string target;
    int64_t time;
  };
  const Case cases[] = {{"group", 3, "alice", 0}, {"no target", 1, "", 0}, {"negative time", 1, "alice", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer refused;
    bob.sendReadReceiptMessage(c.type, c.target, c.time, refused.ok(), refused.failed());
    EXPECT_TRUE(refused.done);
    EXPECT_EQ(refused.code, 33003);
  }
  Answer sync;
  bob.syncConversationReadStatus(1, "", 0, sync.ok(), sync.failed());
  EXPECT_EQ(sync.code, 33003);
}

TEST_F(SignalTest, GroupReceiptRequestsAndResponsesReachOnlyTheirMembers) {
  server_.SetGroup("team", {"alice", "bob", "carol"});
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  KSIMClient& carol = SignIn("carol");
  std::shared_ptr<KSMessage> mine;
  std::promise<SendOutcome> done;
  auto future = done.get_future();
  mine = alice.sendMessage(3, "team", KSTextMessage::messageWithContent("meet at six"),
                           std::nullopt, [&](int64_t id) { done.set_value({true, 0, id}); },
                           [&](int code, int64_t id) { done.set_value({false, code, id}); });
  ASSERT_TRUE(client_test::Await(future));
  ASSERT_TRUE(future.get().ok);
  ASSERT_TRUE(InboxOf("bob").WaitCount(1));
  ASSERT_TRUE(InboxOf("carol").WaitCount(1));
  auto at_bob = InboxOf("bob").got()[0].message;
  auto at_carol = InboxOf("carol").got()[0].message;
  EXPECT_EQ(at_bob->conversationType, 3u);
  EXPECT_EQ(at_bob->targetId, "team");

  Answer asked;
  alice.sendReadReceiptRequest(mine, asked.ok(), asked.failed());
  ASSERT_TRUE(PumpUntil([&] {
    return asked.done && InboxOf("bob").requests().size() == 1 &&
           InboxOf("carol").requests().size() == 1;
  }));
  EXPECT_EQ(asked.code, 0);
  ASSERT_NE(alice.getMessage(mine->messageId)->readReceiptInfo, nullptr);
  EXPECT_TRUE(alice.getMessage(mine->messageId)->readReceiptInfo->isReceiptRequestMessage);
  const auto request = InboxOf("bob").requests()[0];
  EXPECT_EQ(request.type, 3u);
  EXPECT_EQ(request.target, "team");
  EXPECT_EQ(request.uid, mine->messageUId);
  Settle(bob);
  auto bob_copy = bob.getMessage(at_bob->messageId);
  ASSERT_NE(bob_copy->readReceiptInfo, nullptr);
  EXPECT_TRUE(bob_copy->readReceiptInfo->isReceiptRequestMessage);
  EXPECT_FALSE(bob_copy->readReceiptInfo->hasRespond);

  // Bob answers: one directed message to alice only; carol hears nothing of it.
  Answer answered;
  bob.sendReadReceiptResponse(3, "team", {bob_copy}, answered.ok(), answered.failed());
  // Bob marks his copy answered when his send is acknowledged, which may come after alice has
  // the response.
  ASSERT_TRUE(
      PumpUntil([&] { return answered.done && InboxOf("alice").responses().size() == 1; }));
  EXPECT_EQ(answered.code, 0);
  auto response = InboxOf("alice").responses()[0];
  EXPECT_EQ(response.uid, mine->messageUId);
  ASSERT_EQ(response.readers.size(), 1u);
  const int64_t bob_read = response.readers.at("bob");
  EXPECT_GT(bob_read, 0);
  EXPECT_TRUE(bob.getMessage(at_bob->messageId)->readReceiptInfo->hasRespond);

  carol.sendReadReceiptResponse(3, "team", {carol.getMessage(at_carol->messageId)}, nullptr,
                                nullptr);
  ASSERT_TRUE(PumpUntil([&] { return InboxOf("alice").responses().size() == 2; }));
  response = InboxOf("alice").responses()[1];
  EXPECT_EQ(response.readers.size(), 2u);
  EXPECT_EQ(response.readers.at("bob"), bob_read);  // the earliest answer stays
  auto stored = alice.getMessage(mine->messageId)->readReceiptInfo;
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->userIdList.size(), 2u);
  // A text from each responder to the other goes after its response on the same connection:
  // once it is in, a response wrongly routed there would have been told before it.
  Deliver(carol, "bob", KSTextMessage::messageWithContent("marker"));
  Deliver(bob, "carol", KSTextMessage::messageWithContent("marker"));
  Settle(carol);
  Settle(bob);
  EXPECT_TRUE(InboxOf("carol").responses().empty());
  EXPECT_TRUE(InboxOf("bob").responses().empty());
  // No receipt content reached a receive delegate.
  for (const char* user : {"alice", "bob", "carol"}) {
    for (const auto& got : InboxOf(user).got()) {
      EXPECT_EQ(got.message->objectName, "KS:TxtMsg") << user;
    }
  }

  Answer bad;
  alice.sendReadReceiptResponse(3, "team", {}, bad.ok(), bad.failed());
  EXPECT_EQ(bad.code, 33003);
  Answer no_uid;
  alice.sendReadReceiptRequest(std::make_shared<KSMessage>(), no_uid.ok(), no_uid.failed());
  EXPECT_EQ(no_uid.code, 33003);
}

TEST_F(SignalTest, TypingStatusAppearsIsThrottledAndExpiresOnTheClock) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  auto log = std::make_shared<TypingLog>();
  bob.setKSTypingStatusDelegate(log);
  const size_t routed_before = server_.StoredFor("bob");

  alice.sendTypingStatus(1, "bob", "KS:TxtMsg");
  ASSERT_TRUE(PumpUntil([&] { return log->changes.size() == 1; }));
  EXPECT_EQ(log->changes[0].target, "alice");
  EXPECT_EQ(log->changes[0].users, (std::vector<std::string>{"alice:KS:TxtMsg"}));
  ASSERT_TRUE(bob.getCurrentTypingStatus(1, "alice"));
  EXPECT_EQ(bob.getCurrentTypingStatus(1, "alice")->size(), 1u);
  EXPECT_FALSE(bob.getCurrentTypingStatus(3, "alice"));
  EXPECT_TRUE(InboxOf("bob").got().empty());  // a typing signal never reaches the delegate

  // Two seconds later: throttled, nothing goes out. A group sends nothing at all.
  Seconds(2);
  alice.sendTypingStatus(1, "bob", "KS:TxtMsg");
  alice.sendTypingStatus(3, "team", "KS:TxtMsg");
  alice.typingStatusService().typingStatusQueue().sync([] {});
  Deliver(alice, "bob", KSTextMessage::messageWithContent("marker"));
  // The text ended alice's entry at once, and re-opened her window: her next signal goes.
  ASSERT_TRUE(PumpUntil([&] { return log->changes.size() == 2; }));
  EXPECT_FALSE(log->changes[1].present);
  EXPECT_EQ(server_.StoredFor("bob"), routed_before + 2);  // one signal, one text
  alice.sendTypingStatus(1, "bob", "KS:VcMsg");
  ASSERT_TRUE(PumpUntil([&] { return log->changes.size() == 3; }));
  EXPECT_EQ(log->changes[2].users, (std::vector<std::string>{"alice:KS:VcMsg"}));
  Settle(bob);

  // Nothing further: the entry lapses 6 s after the signal.
  Seconds(5);
  Settle(bob);
  EXPECT_EQ(log->changes.size(), 3u);
  Seconds(1);
  ASSERT_TRUE(PumpUntil([&] { return log->changes.size() == 4; }));
  EXPECT_FALSE(log->changes[3].present);
  EXPECT_FALSE(bob.getCurrentTypingStatus(1, "alice"));
}

TEST_F(SignalTest, ABurnMessageCountsDownOnBothSidesAndIsRemoved) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  auto bob_log = std::make_shared<DestructLog>();
  auto alice_log = std::make_shared<DestructLog>();
  bob.setKSMessageDestructDelegate(bob_log);
  alice.setKSMessageDestructDelegate(alice_log);
  bob.setKSMessageDestructDelegate(std::shared_ptr<DestructLog>());  // ignored: bob_log stays

  auto text = KSTextMessage::messageWithContent("burn me");
  text->setDestructDuration(3);
  int64_t alice_id = 0;
  auto received = Deliver(alice, "bob", text, &alice_id);
  ASSERT_EQ(received->content->destructDuration, 3u);
  const std::string uid = received->messageUId;
  ASSERT_TRUE(server_.Holds("bob", uid));

  // The sender's own copy does not count down.
  alice.messageBeginDestruct(alice.getMessage(alice_id));
  EXPECT_FALSE(alice.getDestructMessageRemainDuration(alice.getMessage(alice_id)->messageUId));
  EXPECT_FALSE(bob.getDestructMessageRemainDuration(std::string()));

  bob.messageBeginDestruct(received);
  bob.messageBeginDestruct(received);  // once only
  EXPECT_EQ(bob.getDestructMessageRemainDuration(uid), 3);
  EXPECT_EQ(bob_log->remainsOf(uid), (std::vector<int64_t>{3}));
  EXPECT_GT(bob.getMessage(received->messageId)->destructTime, 0);

  // The first tick tells alice, whose copy goes at once.
  Seconds(1);
  EXPECT_EQ(bob.getDestructMessageRemainDuration(uid), 2);
  ASSERT_TRUE(PumpUntil([&] { return alice.getMessage(alice_id) == nullptr; }));
  Settle(alice);
  EXPECT_EQ(alice_log->remainsOf(uid), (std::vector<int64_t>{0}));
  EXPECT_TRUE(InboxOf("alice").got().empty());  // the notice reached no delegate

  Seconds(2);
  EXPECT_EQ(bob_log->remainsOf(uid), (std::vector<int64_t>{3, 2, 1, 0}));
  EXPECT_EQ(bob.getMessage(received->messageId), nullptr);
  EXPECT_FALSE(bob.getDestructMessageRemainDuration(uid));
  // Bob's copy left the server's history as well.
  EXPECT_TRUE(PumpUntil([&] { return !server_.Holds("bob", uid); }));
  Seconds(2);
  EXPECT_FALSE(bob.burnMessageService().isTicking());
  // Every notice went out and was answered.
  EXPECT_TRUE(PumpUntil([&] { return !bob.burnMessageService().hasWaitingNotices(); }));
}

TEST_F(SignalTest, RemoteDeleteChecksItsArgumentsAndRemovesTheServersCopyAndOnRequestTheOwn) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  auto kept = Deliver(alice, "bob", KSTextMessage::messageWithContent("keep locally"));
  auto gone = Deliver(alice, "bob", KSTextMessage::messageWithContent("delete everywhere"));
  auto no_uid = std::make_shared<KSMessage>(*kept);
  no_uid->messageUId.clear();
  auto no_time = std::make_shared<KSMessage>(*kept);
  no_time->sentTime = 0;
  const std::vector<std::shared_ptr<KSMessage>> too_many(101, kept);
  struct Refusal {
    const char* name;
    uint64_t type;
    std::string target;
    std::vector<std::shared_ptr<KSMessage>> list;
  };
  const Refusal refusals[] = {
      {"chat room", 4, "alice", {kept}},
      {"invalid type", 0, "alice", {kept}},
      {"empty target", 1, "", {kept}},
      {"no messages", 1, "alice", {}},
      {"more than 100", 1, "alice", too_many},
      {"none with a uid and a sent time", 1, "alice", {no_uid, no_time, nullptr}},
  };
  const size_t queries = server_.Received(testkit::kmtp::kQuery);
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Answer outcome;
    bob.deleteMessages(r.type, r.target, r.list, true, outcome.ok(), outcome.failed());
    EXPECT_TRUE(outcome.done);  // at once, on the caller's thread
    EXPECT_EQ(outcome.code, 33003);
  }
  EXPECT_EQ(server_.Received(testkit::kmtp::kQuery), queries);
  EXPECT_TRUE(server_.Holds("bob", kept->messageUId));

  // Kept locally: only the server's copy goes; entries without a uid are left out.
  Answer first;
  bob.deleteMessages(1, "alice", {no_uid, kept}, false, first.ok(), first.failed());
  ASSERT_TRUE(PumpUntil([&] { return first.done.load(); }));
  EXPECT_EQ(first.code, 0);
  EXPECT_FALSE(server_.Holds("bob", kept->messageUId));
  EXPECT_TRUE(server_.Holds("bob", gone->messageUId));
  EXPECT_NE(bob.getMessage(kept->messageId), nullptr);

  // The form without the flag deletes the own copy too, once the server accepted.
  Answer second;
  bob.deleteMessages(1, "alice", {gone}, second.ok(), second.failed());
  ASSERT_TRUE(PumpUntil([&] { return second.done.load(); }));
  EXPECT_EQ(second.code, 0);
  EXPECT_FALSE(server_.Holds("bob", gone->messageUId));
  EXPECT_EQ(bob.getMessage(gone->messageId), nullptr);
  EXPECT_NE(bob.getMessage(kept->messageId), nullptr);
}

TEST_F(SignalTest, AResumedBurnMessageKeepsItsTimeLeftAndAnExpiredOneIsDeletedOnLoad) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  auto text = KSTextMessage::messageWithContent("burn later");
  text->setDestructDuration(10);
  auto received = Deliver(alice, "bob", text);
  bob.messageBeginDestruct(received);
  Seconds(3);
  // Stopping forgets the countdown and clears the stored start.
  bob.messageStopDestruct(received);
  EXPECT_FALSE(bob.getDestructMessageRemainDuration(received->messageUId));
  EXPECT_EQ(bob.getMessage(received->messageId)->destructTime, 0);

  // A start stored before (as after a restart): loading resumes with the time left.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          base::clock().now().time_since_epoch())
                          .count();
  bob.setMessageDeleteTime(received->messageId, now - 4);
  auto page = bob.getHistoryMessages(1, "alice", -1, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ(bob.getDestructMessageRemainDuration(received->messageUId), 6);
  bob.messageStopDestruct(received);
  bob.setMessageDeleteTime(received->messageId, now - 11);
  page = bob.getHistoryMessages(1, "alice", -1, 10);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  EXPECT_TRUE((*page)[0]->messageUId.empty());  // an empty message in its place
  EXPECT_EQ(bob.getMessage(received->messageId), nullptr);
  // The one notice of the first start went out and was answered; the resume sent none.
  EXPECT_TRUE(PumpUntil([&] { return !bob.burnMessageService().hasWaitingNotices(); }));
}

TEST_F(SignalTest, AForgedBurnNoticeOrReceiptFromAThirdMemberChangesNothing) {
  KSIMClient& alice = SignIn("alice");
  SignIn("bob");
  KSIMClient& carol = SignIn("carol");
  int64_t alice_id = 0;
  auto at_bob = Deliver(alice, "bob", KSTextMessage::messageWithContent("ours"), &alice_id);
  KSIMClient& bob = *Client("bob").client;

  // Carol names the uid of a message of alice and bob's conversation to each of them.
  ASSERT_TRUE(Sends(carol, "bob", KSBurnNoticeMessage::messageWithBurnUIds({at_bob->messageUId})).ok);
  ASSERT_TRUE(Sends(carol, "alice", KSBurnNoticeMessage::messageWithBurnUIds({at_bob->messageUId})).ok);
  auto response = std::make_shared<KSReadReceiptResponseMessage>();
  response->receiptMessageDic.emplace();
  (*response->receiptMessageDic)["alice"] = {at_bob->messageUId};
  ASSERT_TRUE(Sends(carol, "alice", response).ok);
  Deliver(carol, "bob", KSTextMessage::messageWithContent("marker"));
  Deliver(carol, "alice", KSTextMessage::messageWithContent("marker"));
  Settle(alice);
  Settle(bob);
  ASSERT_NE(bob.getMessage(at_bob->messageId), nullptr);
  auto kept = alice.getMessage(alice_id);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->readReceiptInfo == nullptr || kept->readReceiptInfo->userIdList.empty());
  EXPECT_TRUE(InboxOf("alice").responses().empty());
}

TEST_F(SignalTest, APeersBurnNoticeErasesOnlyTheBurnMessagesSentToItNeverAnOrdinaryText) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  int64_t ordinary_id = 0;
  int64_t burn_id = 0;
  auto ordinary =
      Deliver(bob, "alice", KSTextMessage::messageWithContent("ordinary"), &ordinary_id);
  auto burn_text = KSTextMessage::messageWithContent("burn me");
  burn_text->setDestructDuration(30);
  auto burn = Deliver(bob, "alice", burn_text, &burn_id);
  ASSERT_EQ(server_.HistoryOf("bob", 1, "alice"), 2u);

  // Alice's client names both of bob's messages, the ordinary one first.
  ASSERT_TRUE(
      Sends(alice, "bob",
            KSBurnNoticeMessage::messageWithBurnUIds({ordinary->messageUId, burn->messageUId}))
          .ok);
  // The burn message goes from bob's device. Its remote delete went out before that, in the
  // notice's order after the ordinary text's would have: a text bob sends now reaches the server
  // after both, and bob's history there holds the ordinary text, the notice and that text.
  ASSERT_TRUE(PumpUntil([&] { return bob.getMessage(burn_id) == nullptr; }));
  ASSERT_TRUE(Sends(bob, "alice", KSTextMessage::messageWithContent("after")).ok);
  EXPECT_EQ(server_.HistoryOf("bob", 1, "alice"), 3u);
  Settle(bob);
  ASSERT_NE(bob.getMessage(ordinary_id), nullptr);
  EXPECT_EQ(bob.getMessage(ordinary_id)->messageUId, ordinary->messageUId);
}

TEST_F(SignalTest, AReceiptThatFailedIsResentOnceAfterTheReconnectAndLeavesTheCache) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  ReceiptNotices notices;
  int64_t alice_id = 0;
  auto received = Deliver(alice, "bob", KSTextMessage::messageWithContent("read me"), &alice_id);

  testkit::RoutingServer::Faults refuse;
  refuse.puback_status = 1;
  server_.SetFaults("bob", refuse);
  Answer failed;
  bob.sendReadReceiptMessage(1, "alice", received->sentTime, failed.ok(), failed.failed());
  ASSERT_TRUE(PumpUntil([&] { return failed.done.load(); }));
  EXPECT_NE(failed.code, 0);
  auto cached = bob.resendMessageService().getResendMessagesByTargetId("alice", 1);
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->size(), 1u);
  ASSERT_NE(std::dynamic_pointer_cast<KSReadReceiptMessage>((*cached)[0]), nullptr);
  // Written at once, in bob's own folder.
  const auto path = KSResendMessageService::cachePathFor("app-key", "bob");
  EXPECT_TRUE(base::Container::exists(path));
  EXPECT_EQ(path.parent_path().filename(), "bob");
  EXPECT_FALSE(alice.resendMessageService().getResendMessagesByTargetId("alice", 1));

  // The connection goes and comes back: the receipt goes out once and leaves the cache.
  server_.ClearFaults();
  server_.DropMember("bob");
  ASSERT_TRUE(Reconnected(bob));
  // A few seconds of the clock at the most, well inside the ping interval of either connection.
  int steps = 0;
  ASSERT_TRUE(PumpUntil([&] {
    if (steps++ < 10) base::RunLoop::main().advance(clock_, std::chrono::milliseconds(500));
    return notices.countFrom("bob") == 1;
  }));
  EXPECT_EQ(alice.getMessage(alice_id)->sentStatus, 50u);
  ASSERT_TRUE(PumpUntil([&] {
    auto left = bob.resendMessageService().getResendMessagesByTargetId("alice", 1);
    return !left || left->empty();
  }));
  Deliver(bob, "alice", KSTextMessage::messageWithContent("marker"));
  Settle(alice);
  EXPECT_EQ(notices.countFrom("bob"), 1u);
}

TEST_F(SignalTest, RecallReplacesTheStoredMessageOnBothSides) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  int64_t alice_id = 0;
  auto at_bob = Deliver(alice, "bob", KSTextMessage::messageWithContent("oops"), &alice_id);
  auto sent = alice.getMessage(alice_id);
  std::promise<int64_t> recalled;
  auto future = recalled.get_future();
  alice.recallMessage(
      sent, [&](int64_t id) { recalled.set_value(id); }, [&](int code) { recalled.set_value(-code); });
  ASSERT_TRUE(client_test::Await(future));
  EXPECT_EQ(future.get(), alice_id);
  auto notice = std::dynamic_pointer_cast<KSRecallNotificationMessage>(alice.getMessage(alice_id)->content);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->operatorId, "alice");
  EXPECT_EQ(notice->recallContent, "oops");
  EXPECT_GT(notice->recallActionTime, 0);
  ASSERT_TRUE(InboxOf("bob").WaitRecalled(1));
  EXPECT_EQ(InboxOf("bob").recalled()[0], at_bob->messageId);
  ASSERT_NE(std::dynamic_pointer_cast<KSRecallNotificationMessage>(
                bob.getMessage(at_bob->messageId)->content),
            nullptr);
  // The caller's object is left as it was.
  EXPECT_NE(std::dynamic_pointer_cast<KSTextMessage>(sent->content), nullptr);
}

}  // namespace
