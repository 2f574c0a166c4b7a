// Receiving, sending, conversations, drafts and history between clients: each member's client on
// a real engine of its own in this process, all signed in to the routing server on 127.0.0.1.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "messaging/client/members_test_util.h"
#include "messaging/client/ks_bridge_listeners.h"
#include "messaging/client/ks_im_client.h"
#include "messaging/client/ks_real_engine.h"
#include "messaging/engine/core/client.h"
#include "messaging/engine/core/engine.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/infra/fw_log.h"
#include "messaging/model/recall_command_message.h"
#include "messaging/model/recall_notification_message.h"
#include "messaging/model/text_message.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "testkit/engine_support/recorders.h"
#include "testkit/routing/routing_server.h"

namespace {

namespace kmtp = testkit::kmtp;
using client_test::Await;

using client_test::Inbox;
using client_test::SendOutcome;

class MessagingTest : public client_test::MembersTest {};

TEST_F(MessagingTest, TextFromThePeerReachesTheDelegateOnceAndCountsAsUnread) {
  // The receiver signs in before the sender, so the message arrives live; the check that offline
  // is false depends on this order.
  KSIMClient& bob = SignIn("bob");
  KSIMClient& alice = SignIn("alice");
  std::shared_ptr<KSMessage> sent;
  const SendOutcome outcome =
      Sends(alice, "bob", KSTextMessage::messageWithContent("hello bob"), &sent);
  ASSERT_TRUE(outcome.ok) << outcome.code;
  const std::string uid = alice.getMessage(outcome.id)->messageUId;
  ASSERT_FALSE(uid.empty());

  Inbox& inbox = InboxOf("bob");
  ASSERT_TRUE(inbox.WaitCount(1));
  // An empty synchronous task returns once the work queued before it has run, so the counts and
  // the inbox are settled when they are read.
  bob.receiveQueue().sync([] {});
  const auto got = inbox.got();
  ASSERT_EQ(got.size(), 1u);
  // The left count says how many messages of the batch are still to come, so a single live message
  // carries 0.
  EXPECT_EQ(got[0].left, 0);
  EXPECT_EQ(got[0].object, Client("bob").object);
  EXPECT_EQ(inbox.flagged(), 1u);
  EXPECT_FALSE(got[0].offline);
  const auto& message = got[0].message;
  EXPECT_EQ(message->senderUserId, "alice");
  EXPECT_EQ(message->targetId, "alice");
  EXPECT_EQ(message->messageDirection, KSMessage::kDirectionReceive);
  EXPECT_EQ(message->messageUId, uid);
  EXPECT_GT(message->messageId, 0);
  auto text = std::dynamic_pointer_cast<KSTextMessage>(message->content);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->content, "hello bob");
  // The sender's own delegate hears nothing of its own message.
  EXPECT_TRUE(InboxOf("alice").got().empty());

  auto list = bob.getConversationList(base::Json::array({1}));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]->targetId, "alice");
  EXPECT_EQ((*list)[0]->unreadMessageCount, 1);
  EXPECT_EQ((*list)[0]->lastestMessageUId, uid);
  EXPECT_EQ((*list)[0]->lastestMessageDirection, KSMessage::kDirectionReceive);
  ASSERT_NE(std::dynamic_pointer_cast<KSTextMessage>((*list)[0]->lastestMessage), nullptr);
  EXPECT_EQ(bob.getTotalUnreadCount(), 1);
  EXPECT_EQ(bob.getUnreadCount(1, std::string("alice")), 1);
  // Counts are summed over the listed types. Bob has nothing of type 3, so the sum equals the
  // count for type 1 alone.
  EXPECT_EQ(bob.getUnreadCount(base::Json::array({1, 3})), 1);
  // Alice's side: her conversation with bob, nothing unread.
  EXPECT_EQ(alice.getTotalUnreadCount(), 0);
  ASSERT_NE(alice.getConversation(1, "bob"), nullptr);
  EXPECT_EQ(alice.getConversation(1, "bob")->lastestMessageUId, uid);

  // Clearing is checked through the total and through the single conversation, since the two
  // counts are separate queries.
  EXPECT_TRUE(bob.clearMessagesUnreadStatus(1, "alice"));
  EXPECT_EQ(bob.getTotalUnreadCount(), 0);
  EXPECT_EQ(bob.getUnreadCount(1, std::string("alice")), 0);
  // Chat rooms keep no unread state; an empty id is still a yes for them.
  EXPECT_TRUE(bob.clearMessagesUnreadStatus(4, ""));
  EXPECT_FALSE(bob.clearMessagesUnreadStatus(1, ""));
}

TEST_F(MessagingTest, TextToThePeerIsStoredAsSentWithTheServersUidAndNoTextInTheLog) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  std::mutex lines_mu;
  std::vector<std::string> lines;
  // The send lines are written at this level, so a lower setting would keep them from the listener
  // and leave nothing to search.
  KSFwLog::setConsoleLogLevel(KSLogLevelV);
  // Lines can come from the queues of both clients while the test thread is running, so the vector
  // is guarded by a mutex.
  KSFwLog::setLogListener([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(lines_mu);
    lines.push_back(line);
  });
  std::shared_ptr<KSMessage> record;
  const SendOutcome outcome =
      Sends(alice, "bob", KSTextMessage::messageWithContent("secret words for bob"), &record);
  Inbox& inbox = InboxOf("bob");
  const bool delivered = inbox.WaitCount(1);
  // Draining the receive queue before the listener is removed makes sure that bob's receive lines
  // are among those searched.
  bob.receiveQueue().sync([] {});
  // The listener refers to locals of this test. It is removed before the first ASSERT, because a
  // failed ASSERT returns at once and would leave it pointing at destroyed objects.
  KSFwLog::setLogListener(nullptr);
  ASSERT_TRUE(outcome.ok) << outcome.code;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(outcome.id, record->messageId);
  EXPECT_GT(record->messageId, 0);
  EXPECT_EQ(record->sentStatus, 30u);
  EXPECT_EQ(record->senderUserId, "alice");
  ASSERT_FALSE(record->messageUId.empty());

  ASSERT_TRUE(delivered);
  ASSERT_EQ(inbox.got().size(), 1u);
  // Both sides must hold the same uid and time for one message, as the server assigned them,
  // although each client keeps a store of its own.
  EXPECT_EQ(inbox.got()[0].message->messageUId, record->messageUId);
  EXPECT_EQ(inbox.got()[0].message->sentTime, record->sentTime);

  // The record returned by the send and the row read back are separate objects, so the answer has
  // to show in both.
  auto stored = alice.getMessage(record->messageId);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->sentStatus, 30u);
  EXPECT_EQ(stored->messageUId, record->messageUId);
  EXPECT_EQ(stored->sentTime, record->sentTime);
  auto conversation = alice.getConversation(1, "bob");
  ASSERT_NE(conversation, nullptr);
  EXPECT_EQ(conversation->lastestMessageId, record->messageId);
  EXPECT_EQ(conversation->lastestMessageDirection, KSMessage::kDirectionSend);

  // Neither the sender's send lines nor the receiver's receive lines show the text.
  std::lock_guard<std::mutex> hold(lines_mu);
  // Guards against an empty pass: with no lines captured, the search for the secret text would
  // succeed without proving anything.
  bool named = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("secret words"), std::string::npos) << line;
    if (line.find("SendMessage before") != std::string::npos &&
        line.find("KS:TxtMsg") != std::string::npos) {
      named = true;
    }
  }
  EXPECT_TRUE(named) << "the send line names the object";
}

TEST_F(MessagingTest, AThousandOfflineMessagesArriveInOrderWithTheirLeftCounts) {
  constexpr int kMessages = 1000;
  KSIMClient& alice = SignIn("alice");
  std::mutex mu;
  int answered = 0, failed = 0;
  std::promise<void> all;
  auto future = all.get_future();
  // Failures are counted as answers too, so the promise is fulfilled at the thousandth answer
  // whatever the outcome, and it is set exactly once.
  const auto answer = [&](bool ok) {
    std::lock_guard<std::mutex> hold(mu);
    if (!ok) ++failed;
    if (++answered == kMessages) all.set_value();
  };
  // The sends do not wait for one another. Their order rests on the serial send queue, and the
  // texts m0 to m999 make it checkable at the other end.
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_NE(alice.sendMessage(1, "bob", KSTextMessage::messageWithContent("m" + std::to_string(i)),
                                std::nullopt, [&](int64_t) { answer(true); },
                                [&](int, int64_t) { answer(false); }),
              nullptr);
  }
  ASSERT_TRUE(Await(future));
  EXPECT_EQ(failed, 0);

  // Bob signs in only after every send has been answered, so all thousand messages are waiting on
  // the server and must arrive marked offline.
  KSIMClient& bob = SignIn("bob");
  Inbox& inbox = InboxOf("bob");
  ASSERT_TRUE(inbox.WaitCount(kMessages));
  bob.receiveQueue().sync([] {});
  const auto got = inbox.got();
  ASSERT_EQ(got.size(), static_cast<size_t>(kMessages));
  // Batches of the server's size: each counts down to 0; later batches are announced.
  for (int i = 0; i < kMessages; ++i) {
    SCOPED_TRACE(i);
    auto text = std::dynamic_pointer_cast<KSTextMessage>(got[i].message->content);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->content, "m" + std::to_string(i));
    // Batches hold 100 messages: i = 0 gives 99, i = 99 gives 0, and i = 100 starts again at 99. A
    // thousand messages make ten such runs.
    EXPECT_EQ(got[i].left, 99 - i % 100);
    EXPECT_TRUE(got[i].offline);
    EXPECT_EQ(got[i].message->senderUserId, "alice");
  }
  // The first message belongs to a batch with others behind it; the last one belongs to the final
  // batch, so nothing further is announced.
  EXPECT_TRUE(got.front().hasPackage);
  EXPECT_FALSE(got.back().hasPackage);
  EXPECT_EQ(bob.getUnreadCount(1, std::string("alice")), kMessages);
}

TEST_F(MessagingTest, DraftsCreateMoveAndClearConversations) {
  KSIMClient& bob = SignIn("bob");
  // An empty draft for an unknown conversation stores nothing.
  EXPECT_TRUE(bob.saveTextMessageDraft(1, "dora", std::nullopt));
  EXPECT_EQ(bob.getConversation(1, "dora"), nullptr);
  EXPECT_FALSE(bob.getTextMessageDraft(1, "dora"));

  // Erin's message gets a fixed time far in the past and fred's the current test time, so the
  // starting order does not depend on how fast the inserts run.
  auto old = bob.insertIncomingMessage(1, "erin", "erin", 1,
                                            KSTextMessage::messageWithContent("old"),
                                            1600000000000, std::nullopt);
  ASSERT_NE(old, nullptr);
  clock_.advance(std::chrono::seconds(1));
  auto fresh = bob.insertIncomingMessage(1, "fred", "fred", 1,
                                              KSTextMessage::messageWithContent("new"),
                                              clock_.now_ms(), std::nullopt);
  ASSERT_NE(fresh, nullptr);
  // Reads the ids in the order the list returns them, so that each comparison checks position as
  // well as membership.
  auto order = [&] {
    std::vector<std::string> ids;
    auto list = bob.getConversationList(base::Json::array({1}));
    for (const auto& c : *list) {
      ids.push_back(c->targetId);
    }
    return ids;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"fred", "erin"}));
  // The clock moves on so that the draft is newer than fred's message. Saving it must then lift
  // erin to the top although she has no new message.
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(bob.saveTextMessageDraft(1, "erin", "see you at eight"));
  EXPECT_EQ(bob.getTextMessageDraft(1, "erin"), "see you at eight");
  EXPECT_EQ(order(), (std::vector<std::string>{"erin", "fred"}));
  EXPECT_EQ(bob.getConversation(1, "erin")->draft, "see you at eight");

  // A draft alone creates its conversation.
  ASSERT_TRUE(bob.saveTextMessageDraft(1, "gina", "hi"));
  auto gina = bob.getConversation(1, "gina");
  ASSERT_NE(gina, nullptr);
  // With no message behind it the conversation reports id -1, and its direction reads as sending
  // because the draft is bob's own.
  EXPECT_EQ(gina->lastestMessageId, -1);
  EXPECT_EQ(gina->lastestMessageDirection, KSMessage::kDirectionSend);

  ASSERT_TRUE(bob.clearTextMessageDraft(1, "erin"));
  EXPECT_FALSE(bob.getTextMessageDraft(1, "erin"));
  // Bad keys are refused without the store.
  EXPECT_FALSE(bob.saveTextMessageDraft(13, "erin", "x"));
  EXPECT_FALSE(bob.saveTextMessageDraft(1, "", "x"));
  EXPECT_FALSE(bob.getTextMessageDraft(0, "erin"));
}

TEST_F(MessagingTest, TypeListsAreCheckedAndAListOfOnlyInvalidTypesSelectsNothing) {
  KSIMClient& bob = SignIn("bob");
  // Status 0 with no time and no uid gives one unread message, which the later unread counts rely
  // on.
  ASSERT_NE(bob.insertIncomingMessage(1, "erin", "erin", 0,
                                           KSTextMessage::messageWithContent("one"), 0),
            nullptr);
  // Pinning an unknown conversation creates it, while unpinning one succeeds without creating
  // anything. From here the list holds erin and hugo.
  ASSERT_TRUE(bob.setConversationToTop(1, "hugo", true));
  EXPECT_TRUE(bob.setConversationToTop(1, "ivan", false));
  EXPECT_EQ(bob.getConversation(1, "ivan"), nullptr);

  // A missing list, an empty list, a list with a non-number and a page size of 0 are all refused,
  // which shows as no result at all rather than an empty one.
  EXPECT_FALSE(bob.getConversationList(std::nullopt));
  EXPECT_FALSE(bob.getConversationList(base::Json::array()));
  EXPECT_FALSE(bob.getConversationList(base::Json::array({1, "two"})));
  EXPECT_FALSE(bob.getConversationList(base::Json::array({1}), 0, 0));
  EXPECT_EQ(bob.getConversationList(base::Json::array({1}))->size(), 2u);
  // The same query with a page size of 1 returns one of the two conversations, so the limit is
  // applied.
  EXPECT_EQ(bob.getConversationList(base::Json::array({1}), 1, 0)->size(), 1u);
  auto top = bob.getTopConversationList(base::Json::array({1}));
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)[0]->targetId, "hugo");
  EXPECT_EQ(bob.getUnreadCount(base::Json::array({1})), 1);

  // These are numbers, so the list passes the form check, but none of them is a valid type.
  // Queries answer with an empty list or 0, and clearing answers false.
  const base::Json invalid = base::Json::array({0, 100, 200});
  EXPECT_TRUE(bob.getConversationList(invalid)->empty());
  EXPECT_TRUE(bob.getConversationList(invalid, 10, 0)->empty());
  EXPECT_TRUE(bob.getTopConversationList(invalid)->empty());
  EXPECT_EQ(bob.getUnreadCount(invalid), 0);
  EXPECT_EQ(bob.getUnreadMentionedCount(invalid), 0);
  EXPECT_FALSE(bob.clearConversations(invalid));
  // Both conversations are still there, so the refused clear did not fall back to clearing
  // everything.
  EXPECT_EQ(bob.getConversationList(base::Json::array({1}))->size(), 2u);

  EXPECT_TRUE(bob.removeConversation(1, "erin"));
  EXPECT_EQ(bob.getConversation(1, "erin"), nullptr);
  EXPECT_EQ(bob.getTotalUnreadCount(), 0);  // its received message became read
  EXPECT_EQ(bob.getLatestMessages(1, "erin", 5)->size(), 1u);  // and stays stored
  // Erin's conversation is already gone at this point, so hugo's is the one this call has to
  // remove.
  EXPECT_TRUE(bob.clearConversations(base::Json::array({1})));
  EXPECT_TRUE(bob.getConversationList(base::Json::array({1}))->empty());
}

TEST_F(MessagingTest, PagingFiveHundredMessagesSharingMillisecondsLosesAndRepeatsNone) {
  KSIMClient& bob = SignIn("bob");
  // Since i / 7 is added to the time, seven messages share each millisecond and the last one holds
  // three. A page of 30 takes those three, three full groups and six of the next seven, so the
  // page boundary falls inside a group.
  constexpr int kMessages = 500;
  const int64_t base_time = 1700000000000;
  std::set<int64_t> stored;
  for (int i = 0; i < kMessages; ++i) {
    auto message = bob.insertIncomingMessage(
        1, "alice", "alice", 1, KSTextMessage::messageWithContent("p" + std::to_string(i)),
        base_time + i / 7, "UID-P" + std::to_string(i));
    ASSERT_NE(message, nullptr);
    ASSERT_GT(message->messageId, 0);
    stored.insert(message->messageId);
  }
  std::vector<int64_t> seen;
  // A cursor of -1 asks for the newest page; after that, the last id of a page leads to the next
  // older one.
  int64_t cursor = -1;
  // 500 messages need 17 pages of 30, the last with 20, and an empty page then ends the loop. The
  // limit of 40 keeps a cursor that stands still from looping forever.
  for (int page = 0; page < 40; ++page) {
    auto messages = bob.getHistoryMessages(1, "alice", cursor, 30);
    ASSERT_TRUE(messages);
    if (messages->empty()) break;
    for (const auto& m : *messages) seen.push_back(m->messageId);
    cursor = messages->back()->messageId;
  }
  // The size and the set are both needed: the size shows that the count is right, and the set
  // shows that the ids are the stored ones with no repeat hiding a gap.
  ASSERT_EQ(seen.size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()), stored);
  // Insertion order and time order agree here, so the ids must fall strictly from newest to
  // oldest.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i], seen[i - 1]);

  // Newer pages from the oldest: the same set in the other order.
  std::vector<int64_t> forward;
  // For the forward direction 0 stands before the first message, so paging starts at the oldest.
  cursor = 0;
  for (int page = 0; page < 40; ++page) {
    auto messages = bob.getHistoryMessages(1, "alice", std::optional<std::string>(), cursor, false, 30);
    ASSERT_TRUE(messages);
    if (messages->empty()) break;
    for (const auto& m : *messages) forward.push_back(m->messageId);
    cursor = messages->back()->messageId;
  }
  // Comparing with the reversed list checks completeness, uniqueness and order in one step.
  EXPECT_EQ(forward, std::vector<int64_t>(seen.rbegin(), seen.rend()));

  // A cursor deleted since the last page does not start over at the newest page.
  auto first = bob.getHistoryMessages(1, "alice", -1, 30);
  // This is the thirtieth newest message, a cursor that a caller would really hold after one page.
  const int64_t gone = first->back()->messageId;
  ASSERT_TRUE(bob.deleteMessages(base::Json::array({gone})));
  auto after_gone = bob.getHistoryMessages(1, "alice", gone, 30);
  ASSERT_TRUE(after_gone);
  EXPECT_TRUE(after_gone->empty());

  // Argument checks.
  EXPECT_FALSE(bob.getHistoryMessages(1, "alice", -2, 30));
  EXPECT_FALSE(bob.getHistoryMessages(1, "alice", -1, 0));
  EXPECT_FALSE(bob.getHistoryMessages(1, "", -1, 10));
  // A forward query from -1 is a valid request with nothing to return, so it gives an empty list
  // where the refused ones give no list.
  EXPECT_TRUE(bob.getHistoryMessages(1, "alice", std::optional<std::string>(), -1, false, 10)->empty());
  EXPECT_FALSE(bob.deleteMessages(base::Json::array({1, "x"})));
  EXPECT_FALSE(bob.getHistoryMessages(1, "alice", base_time, 0, 0));
  // The messages numbered 210 to 216 share this millisecond. The result is still two before, two
  // after and one at the time itself, five in all.
  auto around = bob.getHistoryMessages(1, "alice", base_time + 30, 2, 2);
  ASSERT_TRUE(around);
  EXPECT_EQ(around->size(), 5u);
}

TEST_F(MessagingTest, MessageStateChangesAndClearingPostItsNotice) {
  KSIMClient& bob = SignIn("bob");
  auto message = bob.insertIncomingMessage(1, "alice", "alice", 0,
                                                KSTextMessage::messageWithContent("state"), 0);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(bob.getUnreadCount(1, std::string("alice")), 1);
  // Setting a received status other than 0 takes the message out of the unread count without
  // touching the conversation directly.
  EXPECT_TRUE(bob.setMessageReceivedStatus(message->messageId, 1));
  EXPECT_EQ(bob.getUnreadCount(1, std::string("alice")), 0);
  EXPECT_TRUE(bob.setMessageExtra(message->messageId, "pinned"));
  // An empty extra is refused and does not erase the old one, which the next line confirms by
  // reading "pinned" back.
  EXPECT_FALSE(bob.setMessageExtra(message->messageId, ""));
  EXPECT_EQ(bob.getMessage(message->messageId)->extra, "pinned");
  // 0 and 71 lie outside the accepted sent statuses and 50 lies inside. The refused values leave
  // the stored status alone.
  EXPECT_FALSE(bob.setMessageSentStatus(message->messageId, 0));
  EXPECT_FALSE(bob.setMessageSentStatus(message->messageId, 71));
  EXPECT_TRUE(bob.setMessageSentStatus(message->messageId, 50));
  EXPECT_EQ(bob.getMessage(message->messageId)->sentStatus, 50u);

  std::vector<base::Json> notices;
  // The observer is registered under this test object and writes to a local vector, so it has to
  // be removed before the test ends.
  base::NotificationCenter::shared().add_observer(
      this, "KNotificationclearTheConversationMessages",
      [&](const base::Notification& n) { notices.push_back(n.user_info); });
  EXPECT_FALSE(bob.clearMessages(1, ""));
  EXPECT_TRUE(bob.clearMessages(1, "alice"));
  base::NotificationCenter::shared().remove_all(this);
  // Exactly one notice also proves that the refused clear with an empty target posted none.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["targetId"], "alice");
  EXPECT_EQ(notices[0]["conversationType"], 1);
  EXPECT_TRUE(bob.getLatestMessages(1, "alice", 10)->empty());
}

TEST_F(MessagingTest, ARecallFromAThirdMemberChangesNothingAndTheSendersRecallApplies) {
  KSIMClient& bob = SignIn("bob");
  KSIMClient& alice = SignIn("alice");
  KSIMClient& carol = SignIn("carol");
  Inbox& inbox = InboxOf("bob");
  const SendOutcome sent = Sends(alice, "bob", KSTextMessage::messageWithContent("keep me"));
  ASSERT_TRUE(sent.ok);
  ASSERT_TRUE(inbox.WaitCount(1));
  const auto original = inbox.got()[0].message;
  const int64_t id = original->messageId;

  // The command names the original by its uid and time. The same object is sent by both members,
  // so only the sender differs between the two attempts.
  auto recall = std::make_shared<KSRecallCommandMessage>();
  recall->messageUId = original->messageUId;
  recall->conversationType = 1;
  recall->targetId = "bob";
  recall->sentTime = original->sentTime;
  // Carol forges alice's recall; a plain text after it shows it has been through bob's chain.
  ASSERT_TRUE(Sends(carol, "bob", recall).ok);
  ASSERT_TRUE(Sends(carol, "bob", KSTextMessage::messageWithContent("marker")).ok);
  // Two messages are expected, the original and the marker; the recall command itself is not
  // counted because it does not reach the delegate.
  ASSERT_TRUE(inbox.WaitCount(2));
  bob.receiveQueue().sync([] {});
  EXPECT_TRUE(inbox.recalled().empty());
  auto kept = bob.getMessage(id);
  ASSERT_NE(kept, nullptr);
  // The row must still decode as text, which shows that the content was left in place and not just
  // that the row survived.
  ASSERT_NE(std::dynamic_pointer_cast<KSTextMessage>(kept->content), nullptr);
  for (const auto& got : inbox.got()) EXPECT_NE(got.message->objectName, "KS:RcCmd");

  ASSERT_TRUE(Sends(alice, "bob", recall).ok);
  ASSERT_TRUE(inbox.WaitRecalled(1));
  // The recall reports the id of the original row, because its content is replaced in place and no
  // new message is added.
  EXPECT_EQ(inbox.recalled()[0], id);
  auto recalled = bob.getMessage(id);
  ASSERT_NE(recalled, nullptr);
  auto notice = std::dynamic_pointer_cast<KSRecallNotificationMessage>(recalled->content);
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->operatorId, "alice");
  EXPECT_EQ(notice->originalObjectName, "KS:TxtMsg");
  EXPECT_EQ(inbox.got().size(), 2u);  // no recall command reached the delegate
}

TEST_F(MessagingTest, TooLargeContentIsAnswered30016AndArgumentsAreChecked) {
  KSIMClient& alice = SignIn("alice");
  std::shared_ptr<KSMessage> record;
  // The record is stored before the engine looks at the size, so this failure has a record, a real
  // id and status 20. The refusals further down have none of these.
  const SendOutcome big =
      Sends(alice, "bob", KSTextMessage::messageWithContent(std::string(140000, 'x')), &record);
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.code, KeshCloud::kCodeContentTooLarge);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(big.id, record->messageId);
  EXPECT_EQ(record->sentStatus, 20u);

  struct Case {
    const char* name;
    uint64_t type;
    std::string target;
    bool content;
  };
  const Case cases[] = {{"system conversation", 6, "bob", true},
                        {"no target", 1, "", true},
                        {"no content", 1, "bob", false},
                        {"type 13", 13, "bob", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int code = 0;
    // Starts at -1 so that the expected 0 can only have come from the error callback.
    int64_t id = -1;
    // No waiting is needed: refusals call the error callback before sendMessage returns, and any
    // call of the success callback fails the test.
    auto message = alice.sendMessage(
        c.type, c.target, c.content ? KSTextMessage::messageWithContent("x") : nullptr,
        std::nullopt, [](int64_t) { ADD_FAILURE(); },
        [&](int e, int64_t m) {
          code = e;
          id = m;
        });
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(code, 33003);
    EXPECT_EQ(id, 0);
  }
  int code = 0;
  // The arguments are valid apart from the empty recipient list, so the code can only come from
  // that check.
  EXPECT_EQ(alice.sendDirectionalMessage(3, "group", {}, KSTextMessage::messageWithContent("x"),
                                            std::nullopt, std::nullopt, nullptr,
                                            [&](int e, int64_t) { code = e; }),
            nullptr);
  EXPECT_EQ(code, 33003);
  EXPECT_EQ(alice.insertOutgoingMessage(1, "bob", 71, KSTextMessage::messageWithContent("x")),
            nullptr);
  EXPECT_EQ(alice.insertIncomingMessage(1, "bob", "", 0, KSTextMessage::messageWithContent("x")),
            nullptr);
  // A uid already stored is refused by the store.
  ASSERT_GT(alice.insertIncomingMessage(1, "bob", "bob", 0,
                                           KSTextMessage::messageWithContent("a"), 0, "UID-DUP")
                ->messageId,
            0);
  // The refused insert still returns a record, so the refusal shows in its id of -1 and not in a
  // null pointer.
  EXPECT_EQ(alice.insertIncomingMessage(1, "bob", "bob", 0,
                                           KSTextMessage::messageWithContent("b"), 0, "UID-DUP")
                ->messageId,
            -1);
}

// The engine stores an accepted answer (21502) as sent: the caller hears success, not failure.
TEST_F(MessagingTest, AnAcceptedAnswerIsASuccessForBothSendListeners) {
  // A hand-made record and direct calls to OnComplete let the test choose the answer code without
  // an engine taking part.
  auto message = std::make_shared<KSMessage>();
  message->messageId = 42;
  message->sentStatus = 10;
  std::vector<std::string> heard;
  auto* listener = new KSSendMessageListener(
      *Client("alice").client, message, [&](int64_t id) { heard.push_back("sent " + std::to_string(id)); },
      [&](int code, int64_t) { heard.push_back("failed " + std::to_string(code)); }, nullptr);
  listener->OnComplete(KeshCloud::kCodeAnswerAccepted, "UID-21502", 1700000000123);
  auto* ex = new KSSendMessageExListener(
      *Client("alice").client, message,
      [&](std::shared_ptr<KSMessage>) { heard.push_back("ex sent"); },
      [&](int code, std::shared_ptr<KSMessage>) { heard.push_back("ex failed " + std::to_string(code)); });
  // Both listeners share one record, so this call finds it already marked as sent and must still
  // report success.
  ex->OnComplete(KeshCloud::kCodeAnswerAccepted, "UID-21502", 1700000000123);
  // The callbacks are delivered through the main run loop, so it has to be run before the list of
  // what was heard is compared.
  base::RunLoop::main().run_pending();
  EXPECT_EQ(heard, (std::vector<std::string>{"sent 42", "ex sent"}));
  EXPECT_EQ(message->sentStatus, 30u);
  EXPECT_EQ(message->messageUId, "UID-21502");
}

}  // namespace
