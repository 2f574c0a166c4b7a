// Search, mentions and deletion between members: each member's client on its own engine, signed
// in to the routing server on 127.0.0.1; what one member sends is searched, counted and deleted
// in the other's store.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/members_test_util.h"
#include "messaging/infra/fw_log.h"
#include "messaging/model/text_message.h"
#include "platform/base/json.h"
#include "platform/base/notification_center.h"

namespace {

using client_test::Answer;
using client_test::LogLines;

using client_test::Await;

// An application content whose wire name (70 bytes) is longer than a fixed-width name entry.
class LongNamedMessage : public KSMessageContent {
 public:
  // "Velmora:" is 8 bytes and the 62 letters bring it to 70. The conversation search test also
  // asks for the first 64 bytes alone, which must not match.
  static const std::string& objectName() {
    static const std::string name = "Velmora:" + std::string(62, 'q');
    return name;
  }
  // One static object serves registration and messageType(), so both carry the same wire name. The
  // factory gives an instance with empty text.
  static const KSMessageContentType& contentType() {
    static const KSMessageContentType type("VLLongNamedMessage", objectName(), 3,
                                           [] { return std::make_shared<LongNamedMessage>(); });
    return type;
  }
  const KSMessageContentType& messageType() const override { return contentType(); }
  std::optional<std::string> encode() const override {
    return base::Json{{"content", text}}.dump();
  }
  // Missing data is parsed as an empty string. Unless the parse yields an object with a string
  // under "content", text keeps its former value.
  void decodeWithData(const std::optional<std::string>& data, KSDecodeSource) override {
    const base::Json json = base::parse_json(data.value_or(""));
    if (json.is_object() && json.contains("content") && json["content"].is_string()) {
      text = json["content"].get<std::string>();
    }
  }
  // Offers the text to keyword search; the rows that look for "/" and "dinner" under the long name
  // depend on it.
  std::optional<std::vector<std::string>> getSearchableWords() const override {
    return std::vector<std::string>{text};
  }
  std::string text;
};

// The mention is attached to the content, so it has to be given here, before the message is sent.
// Without one, mentionedInfo is null.
std::shared_ptr<KSTextMessage> Text(const std::string& text,
                                    std::shared_ptr<KSMentionedInfo> mention = nullptr) {
  auto content = KSTextMessage::messageWithContent(text);
  content->mentionedInfo = std::move(mention);
  return content;
}

// The text of each message, in order ("?" for another content).
std::vector<std::string> Texts(const std::vector<std::shared_ptr<KSMessage>>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    // A null message takes the same path as a content of another type. Each message yields one
    // entry, so a list of the wrong length or order shows up in the comparison.
    auto text = std::dynamic_pointer_cast<KSTextMessage>(m ? m->content : nullptr);
    out.push_back(text && text->content ? *text->content : "?");
  }
  return out;
}

// The helpers return after the recipients have the message, so a test can query the other member's
// store at once, and messages sent one after another have a known order.
class SearchTest : public client_test::MembersTest {
 protected:
  // Sends through `from` and waits until each of `recipients` received it; the sender's record.
  std::shared_ptr<KSMessage> Send(KSIMClient& from, uint64_t type, const std::string& target,
                                  std::shared_ptr<KSMessageContent> content,
                                  const std::vector<std::string>& recipients) {
    std::vector<size_t> before;
    // Taken before the send. If the message arrived before the count was read, it would be part of
    // the count and the wait for one more could not be met. With 2 messages in the inbox, the wait
    // below is for 3.
    for (const std::string& r : recipients) before.push_back(InboxOf(r).got().size());
    // The promise can be set once, so the send must end in one of the two callbacks; a second
    // set_value would throw.
    std::promise<client_test::SendOutcome> done;
    auto future = done.get_future();
    auto record = from.sendMessage(
        type, target, std::move(content), std::nullopt,
        [&](int64_t id) {
          done.set_value({true, 0, id});
        },
        [&](int code, int64_t id) {
          done.set_value({false, code, id});
        });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(Await(future));
    const client_test::SendOutcome sent = future.get();
    EXPECT_TRUE(sent.ok) << sent.code;
    for (size_t i = 0; i < recipients.size(); ++i) {
      EXPECT_TRUE(InboxOf(recipients[i]).WaitCount(before[i] + 1));
    }
    // Read from the sender's own store by the id the success callback gave. A failed send gives
    // nullptr, so tests that need the uid or sent time check the result first.
    return sent.ok ? from.getMessage(sent.id) : nullptr;
  }
  std::shared_ptr<KSMessage> Private(KSIMClient& from, const std::string& to,
                                     const std::string& text) {
    return Send(from, 1, to, Text(text), {to});
  }
};

// Most texts come with a near twin that differs in the special character: were "%" a wildcard,
// "50%" would also find "500 off", and "a_b" would also find "axb". The non-ASCII texts check that
// multi-byte characters match as well.
TEST_F(SearchTest, KeywordSearchInOneConversationMatchesItsCharactersLiterally) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  KSIMClient& carol = SignIn("carol");
  for (const char* text : {"50% off", "500 off", "a_b", "axb", "it's here", "its here", "path/to",
                           "pathto", "x//y", "Grüße aus Köln", "日本語のテキスト"}) {
    Private(alice, "bob", text);
  }
  Private(carol, "bob", "50% off at carol's");  // another conversation
  // Sent last, so it heads each result that contains it; its sent time serves below as the bound.
  auto own = Private(bob, "alice", "a_b from bob");
  ASSERT_NE(own, nullptr);

  struct Case {
    std::string keyword;
    std::vector<std::string> found;  // newest first
  };
  // The text from carol holds both "%" and "'" but is in no expected list, which shows that the
  // search stays within the conversation with alice. "500 off" was sent after "50% off" and so
  // comes first.
  const Case cases[] = {
      {"50%", {"50% off"}},
      {"%", {"50% off"}},
      {"a_b", {"a_b from bob", "a_b"}},
      {"_", {"a_b from bob", "a_b"}},
      {"it's", {"it's here"}},
      {"'", {"it's here"}},
      {"/", {"x//y", "path/to"}},
      {"//", {"x//y"}},
      {"Köln", {"Grüße aus Köln"}},
      {"テキスト", {"日本語のテキスト"}},
      {"off", {"500 off", "50% off"}},
      {"' OR 1=1 --", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    auto found = bob.searchMessages(1, "alice", c.keyword, 50, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(Texts(*found), c.found);
  }

  // The count and the start time narrow the list; bad arguments give nil, refusals nothing.
  EXPECT_EQ(Texts(*bob.searchMessages(1, "alice", "_", 1, 0)),
            std::vector<std::string>{"a_b from bob"});
  // The start time is an exclusive upper bound: the message sent at exactly that time is left out
  // and the older "a_b" remains. With 0, as above, the list is not bounded.
  EXPECT_EQ(Texts(*bob.searchMessages(1, "alice", "a_b", 50, own->sentTime)),
            std::vector<std::string>{"a_b"});
  auto mine = bob.searchMessages(1, "alice", "from bob", 50, 0);
  ASSERT_TRUE(mine && mine->size() == 1);
  // The search covers both directions. A message bob sent himself is found under the same target,
  // the other member.
  EXPECT_EQ((*mine)[0]->messageDirection, KSMessage::kDirectionSend);
  EXPECT_EQ((*mine)[0]->messageUId, own->messageUId);
  EXPECT_EQ((*mine)[0]->targetId, "alice");
  EXPECT_FALSE(bob.searchMessages(1, "alice", "off", 0, 0));
  EXPECT_FALSE(bob.searchMessages(1, "alice", "", 10, 0));
  EXPECT_FALSE(bob.searchMessages(1, "", "off", 10, 0));
  EXPECT_FALSE(bob.searchMessages(13, "alice", "off", 10, 0));
  // A negative start time and the 65-character target below pass the client's own checks, so the
  // result is an empty list and not nullopt as in the four calls above.
  auto negative = bob.searchMessages(1, "alice", "off", 10, -1);
  ASSERT_TRUE(negative);
  EXPECT_TRUE(negative->empty());
  auto overlong = bob.searchMessages(1, std::string(65, 'a'), "off", 10, 0);
  ASSERT_TRUE(overlong);
  EXPECT_TRUE(overlong->empty());
}

// One message gets a destruct time in bob's store. The sender search must report it as 0 while the
// keyword search reports the stored value, so the two results cannot be swapped for one another.
TEST_F(SearchTest, SenderSearchGivesOneSendersMessagesWithoutTheirDestructTime) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  Private(alice, "bob", "from alice 1");
  Private(bob, "alice", "from bob");
  Private(alice, "bob", "from alice 2");
  auto burning = Text("from alice 3, burns");
  // Set on the content before the send, so that the received copy carries it.
  burning->setDestructDuration(30);
  Send(alice, 1, "bob", burning, {"bob"});
  // Send has waited for bob's inbox, so its last entry is the burning message.
  auto received = InboxOf("bob").got().back().message;
  bob.messageBeginDestruct(received);
  // The destruct time may be stored after the call returns. Without this wait, the checks for 0
  // below could pass simply because nothing had been written yet.
  ASSERT_TRUE(PumpUntil([&] { return bob.getMessage(received->messageId)->destructTime != 0; }));

  auto by_alice = bob.searchMessagesByUser(1, "alice", "alice", 10, 0);
  ASSERT_TRUE(by_alice);
  EXPECT_EQ(Texts(*by_alice),
            (std::vector<std::string>{"from alice 3, burns", "from alice 2", "from alice 1"}));
  for (const auto& m : *by_alice) {
    EXPECT_EQ(m->senderUserId, "alice");
    EXPECT_EQ(m->destructTime, 0);
  }
  // The keyword search reads the same message with its destruct time.
  auto by_word = bob.searchMessages(1, "alice", "burns", 10, 0);
  ASSERT_TRUE(by_word && by_word->size() == 1);
  EXPECT_NE((*by_word)[0]->destructTime, 0);

  EXPECT_EQ(Texts(*bob.searchMessagesByUser(1, "alice", "alice", 1, 0)),
            std::vector<std::string>{"from alice 3, burns"});
  // Index 1 is "from alice 2". With its sent time as the bound, that message and the later "from
  // alice 3, burns" drop out, leaving "from alice 1".
  EXPECT_EQ(Texts(*bob.searchMessagesByUser(1, "alice", "alice", 10, (*by_alice)[1]->sentTime)),
            std::vector<std::string>{"from alice 1"});
  auto by_bob = bob.searchMessagesByUser(1, "alice", "bob", 10, 0);
  ASSERT_TRUE(by_bob);
  EXPECT_EQ(Texts(*by_bob), std::vector<std::string>{"from bob"});
  EXPECT_EQ((*by_bob)[0]->messageDirection, KSMessage::kDirectionSend);
  // An unknown sender is a valid argument and gives an empty list. The three calls that follow
  // fail the client's checks and give nullopt.
  EXPECT_TRUE(bob.searchMessagesByUser(1, "alice", "dave", 10, 0)->empty());
  EXPECT_FALSE(bob.searchMessagesByUser(1, "alice", "", 10, 0));
  EXPECT_FALSE(bob.searchMessagesByUser(1, "alice", "alice", 0, 0));
  EXPECT_FALSE(bob.searchMessagesByUser(0, "alice", "alice", 10, 0));
  EXPECT_TRUE(bob.searchMessagesByUser(1, "alice", std::string(65, 'a'), 10, 0)->empty());
  EXPECT_TRUE(bob.searchMessagesByUser(1, "alice", "alice", 10, -5)->empty());
}

// Results are ordered by each conversation's newest match among the names asked for, so the same
// keyword can give a different order when the name list changes.
TEST_F(SearchTest, ConversationSearchCountsMatchesPerConversationNewestFirst) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  KSIMClient& carol = SignIn("carol");
  // Each client works on its own engine, so both members register the type, before the first
  // message of it is sent.
  alice.registerMessageType(LongNamedMessage::contentType());
  bob.registerMessageType(LongNamedMessage::contentType());
  Private(alice, "bob", "dinner at 8_30");
  Private(alice, "bob", "dinner moved, 100% sure");
  Private(carol, "bob", "dinner at carol's in Köln?");
  auto long_named = std::make_shared<LongNamedMessage>();
  long_named->text = "dinner/lunch in a long-named type";
  // Sent last of all, which makes alice's conversation the newest as soon as this name is part of
  // the search.
  Send(alice, 1, "bob", long_named, {"bob"});
  const std::vector<std::string> text_only = {"KS:TxtMsg"};

  // An empty found stands for nullopt and not for an empty list, since searchConversations turns
  // the engine's false into nullopt.
  struct Row {
    std::string keyword;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, int>> found;  // target and matches, newest first
  };
  // For "dinner" in text messages alone, carol's match is newer than both of alice's, so carol
  // comes first with 1 and alice follows with 2. Adding the long name raises alice to 3, and its
  // message is the newest, so the order turns round.
  const Row rows[] = {
      {"dinner", text_only, {{"carol", 1}, {"alice", 2}}},
      {"%", text_only, {{"alice", 1}}},
      {"_", text_only, {{"alice", 1}}},
      {"'", text_only, {{"carol", 1}}},
      {"Köln", text_only, {{"carol", 1}}},
      // The 70-byte name matches whole; cut to 64 bytes it would name nothing stored.
      {"/", {LongNamedMessage::objectName()}, {{"alice", 1}}},
      {"dinner", {"KS:TxtMsg", LongNamedMessage::objectName()}, {{"alice", 3}, {"carol", 1}}},
      {"/", {LongNamedMessage::objectName().substr(0, 64)}, {}},
      {"dinner", {"KS:ImgMsg"}, {}},
      {"supper", text_only, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keyword + " in " + row.names[0]);
    auto results = bob.searchConversations({1, 3}, row.names, row.keyword);
    if (row.found.empty()) {
      EXPECT_FALSE(results);  // no conversation found
      continue;
    }
    ASSERT_TRUE(results);
    std::vector<std::pair<std::string, int>> got;
    // Pairs in result order, so one comparison covers the counts and the ordering.
    for (const auto& r : *results) got.emplace_back(r->conversation->targetId, r->matchCount);
    EXPECT_EQ(got, row.found);
  }

  // Carol's match is the newer one, so alice's conversation is at index 1.
  auto results = bob.searchConversations({1}, text_only, "dinner");
  ASSERT_TRUE(results && results->size() == 2);
  const KSConversation& with_alice = *(*results)[1]->conversation;
  EXPECT_EQ(with_alice.conversationType, 1u);
  // Two texts and the long-named message are unread, although just two messages match; matchCount
  // and the unread count are separate numbers.
  EXPECT_EQ(with_alice.unreadMessageCount, 3);  // the conversation's own count
  // The newest message of the conversation is the long-named one. Its type was not asked for, so
  // the field holds the newest match instead.
  auto latest = std::dynamic_pointer_cast<KSTextMessage>(with_alice.lastestMessage);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->content, "dinner moved, 100% sure");  // its newest match
  EXPECT_EQ(with_alice.senderUserId, "alice");

  // At most the first 300 types and names take part.
  std::vector<std::string> names(300, "KS:ImgMsg");
  // This lands at index 300, the 301st name, and is cut off; the 300 names before it match nothing
  // in bob's store.
  names.push_back("KS:TxtMsg");
  EXPECT_FALSE(bob.searchConversations({1}, names, "dinner"));
  // Index 299 is the last one that still takes part.
  names[299] = "KS:TxtMsg";
  EXPECT_TRUE(bob.searchConversations({1}, names, "dinner"));
  // The same boundary for types: bob has no group conversation here, so the result depends on
  // whether the single private type falls inside the first 300.
  std::vector<uint64_t> types(300, 3);
  types.push_back(1);
  EXPECT_FALSE(bob.searchConversations(types, text_only, "dinner"));
  types[299] = 1;
  EXPECT_TRUE(bob.searchConversations(types, text_only, "dinner"));
  // Missing arguments.
  EXPECT_FALSE(bob.searchConversations({}, text_only, "dinner"));
  EXPECT_FALSE(bob.searchConversations({1}, {}, "dinner"));
  EXPECT_FALSE(bob.searchConversations({1}, text_only, ""));
}

// One mention names bob, one is for all, and one message has none. Bob's count is then 2 and
// carol's 1, and the sender's stays 0.
TEST_F(SearchTest, MentionsOfTheMemberAndOfAllAreCountedAndListedUntilRead) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  KSIMClient& carol = SignIn("carol");
  // The membership must be known to the server before the first message to the group is sent.
  server_.SetGroup("team", {"alice", "bob", "carol"});
  // The members whose inboxes Send waits for; alice is the sender and is not among them.
  const std::vector<std::string> others = {"bob", "carol"};
  const auto group = base::Json::array({3});
  Send(alice, 3, "team",
       Text("lunch, bob?",
            KSMentionedInfo::initWithMentionedType(KSMentionedInfo::kMentionedUsers,
                                                   std::vector<std::string>{"bob"}, std::nullopt)),
       others);
  // The control message: it is unread too, but must appear in neither the count nor the list.
  Send(alice, 3, "team", Text("no mention here"), others);
  Send(alice, 3, "team",
       Text("all hands at 3", KSMentionedInfo::initWithMentionedType(KSMentionedInfo::kMentionedAll,
                                                                     std::nullopt, std::nullopt)),
       others);

  EXPECT_EQ(bob.getUnreadMentionedCount(group), 2);
  EXPECT_EQ(carol.getUnreadMentionedCount(group), 1);
  EXPECT_EQ(alice.getUnreadMentionedCount(group), 0);  // her own messages
  auto bobs = bob.getUnreadMentionedMessages(3, "team");
  ASSERT_TRUE(bobs);
  EXPECT_EQ(Texts(*bobs), (std::vector<std::string>{"all hands at 3", "lunch, bob?"}));
  for (const auto& m : *bobs) {
    EXPECT_EQ(m->messageDirection, KSMessage::kDirectionReceive);
    // getUnreadMentionedMessages clears this field on each message before it returns the list.
    EXPECT_EQ(m->readReceiptInfo, nullptr);
    ASSERT_TRUE(m->content && m->content->mentionedInfo);
    // True for both kinds of mention, the one that lists bob by id and the one for all.
    EXPECT_TRUE(m->content->mentionedInfo->isMentionedMe(std::string("bob")));
  }
  EXPECT_EQ(Texts(*carol.getUnreadMentionedMessages(3, "team")),
            std::vector<std::string>{"all hands at 3"});

  // Twelve unread mentions: the ten newest.
  for (int i = 0; i < 10; ++i) {
    Send(alice, 3, "team",
         Text("ping " + std::to_string(i),
              KSMentionedInfo::initWithMentionedType(KSMentionedInfo::kMentionedAll, std::nullopt,
                                                     std::nullopt)),
         others);
  }
  // The 2 earlier mentions plus 10 new ones. The count is not capped, but the list is.
  EXPECT_EQ(bob.getUnreadMentionedCount(group), 12);
  auto ten = bob.getUnreadMentionedMessages(3, "team");
  ASSERT_TRUE(ten && ten->size() == 10);
  // The list runs from "ping 9" down to "ping 0"; the two older mentions, "all hands at 3" and
  // "lunch, bob?", no longer fit.
  EXPECT_EQ(Texts(*ten).front(), "ping 9");
  EXPECT_EQ(Texts(*ten).back(), "ping 0");

  // Reading clears the marks.
  ASSERT_TRUE(bob.clearMessagesUnreadStatus(3, "team"));
  EXPECT_EQ(bob.getUnreadMentionedCount(group), 0);
  EXPECT_TRUE(bob.getUnreadMentionedMessages(3, "team")->empty());
  // Her 1 earlier mention plus 10 pings: reading in bob's client leaves carol's marks alone.
  EXPECT_EQ(carol.getUnreadMentionedCount(group), 11);

  // Only discussions and groups have mentions.
  EXPECT_FALSE(bob.getUnreadMentionedMessages(1, "alice"));
  EXPECT_FALSE(bob.getUnreadMentionedMessages(3, ""));
  EXPECT_TRUE(bob.getUnreadMentionedMessages(3, std::string(65, 't'))->empty());
}

// The oldest message in bob's conversation is the one he sent, so a query that took the oldest
// message without regard to direction would fail here.
TEST_F(SearchTest, FirstUnreadMessageIsTheOldestUnreadReceivedOne) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  Private(bob, "alice", "hello alice");  // sent, never unread
  auto first = Private(alice, "bob", "first unread");
  Private(alice, "bob", "second unread");
  ASSERT_NE(first, nullptr);

  auto found = bob.getFirstUnreadMessage(1, "alice");
  ASSERT_NE(found, nullptr);
  // Compared by uid, because the two records come from different stores and the uid is what they
  // share.
  EXPECT_EQ(found->messageUId, first->messageUId);
  EXPECT_EQ(Texts({found}), std::vector<std::string>{"first unread"});
  EXPECT_EQ(found->messageDirection, KSMessage::kDirectionReceive);
  auto alices = alice.getFirstUnreadMessage(1, "bob");
  ASSERT_NE(alices, nullptr);
  EXPECT_EQ(Texts({alices}), std::vector<std::string>{"hello alice"});

  ASSERT_TRUE(bob.clearMessagesUnreadStatus(1, "alice"));
  // A conversation without unread messages gives nullptr just as bad arguments do; the log line is
  // what tells the two apart.
  EXPECT_EQ(bob.getFirstUnreadMessage(1, "alice"), nullptr);

  // Created after the valid queries, so that the count below is about the two refused calls, one
  // line each.
  LogLines log;
  EXPECT_EQ(bob.getFirstUnreadMessage(1, ""), nullptr);
  EXPECT_EQ(bob.getFirstUnreadMessage(13, "alice"), nullptr);
  EXPECT_EQ(log.Count("开发者接口调用时传入的参数错误"), 2u);
}

// Covers the local clearing: what it removes, whom it notifies, and that neither bob's other
// conversation nor the peer's store is touched.
TEST_F(SearchTest, ClearingAConversationEmptiesItAndTellsTheProcess) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  SignIn("carol");
  Private(alice, "bob", "soon gone 1");
  Private(alice, "bob", "soon gone 2");
  Private(bob, "carol", "stays");

  // Guards told between the observer and toldCount. Both are declared before token and so are
  // destroyed after it, which matters as the observer holds them by reference.
  std::mutex mu;
  std::vector<base::Json> told;
  auto token = base::NotificationCenter::shared().add_observer(
      "KNotificationclearTheConversationMessages", [&](const base::Notification& n) {
        std::lock_guard<std::mutex> hold(mu);
        told.push_back(n.user_info);
      });
  const auto toldCount = [&] {
    std::lock_guard<std::mutex> hold(mu);
    return told.size();
  };

  // Bad arguments: 33003 before the call returns, after the entry line; nothing is cleared.
  {
    LogLines log;
    struct Refusal {
      uint64_t type;
      std::string target;
    };
    // Two unsupported types and an empty target. Each still writes its entry line, hence the count
    // of 3 below.
    for (const Refusal& r : {Refusal{13, "alice"}, Refusal{0, "alice"}, Refusal{1, ""}}) {
      SCOPED_TRACE(r.type);
      Answer answer;
      bob.deleteMessages(r.type, r.target, answer.ok(), answer.failed());
      EXPECT_TRUE(answer.done);
      EXPECT_EQ(answer.code, 33003);
    }
    // (The log's redaction cuts the line after "deleteMessages:".)
    EXPECT_EQ(log.Count("-[KSIMClient deleteMessages:"), 3u);
  }
  // Both messages are still there, so the refusals did not touch the store.
  EXPECT_EQ(bob.getHistoryMessages(1, "alice", -1, 10)->size(), 2u);

  Answer cleared;
  bob.deleteMessages(1, "alice", cleared.ok(), cleared.failed());
  // Unlike the refusals, a real clearing may answer after the call has returned, so the test pumps
  // until it does.
  ASSERT_TRUE(PumpUntil([&] { return cleared.done.load(); }));
  EXPECT_EQ(cleared.code, 0);
  // One notice in total, which also shows that the three refused calls above sent none.
  ASSERT_EQ(toldCount(), 1u);
  EXPECT_EQ(told[0], (base::Json{{"conversationType", 1}, {"targetId", "alice"}}));
  EXPECT_TRUE(bob.getHistoryMessages(1, "alice", -1, 10)->empty());
  EXPECT_TRUE(bob.searchMessages(1, "alice", "soon gone", 10, 0)->empty());
  EXPECT_EQ(bob.getUnreadCount(1, "alice"), 0);
  // The conversation with carol keeps its message: the clearing is limited to the given type and
  // target.
  EXPECT_EQ(bob.getHistoryMessages(1, "carol", -1, 10)->size(), 1u);
  // The peer's copies are the peer's.
  EXPECT_EQ(alice.getHistoryMessages(1, "bob", -1, 10)->size(), 2u);

  // A member whose store is not open: the store failure, no notice.
  KSIMClient& dave = *Client("dave").client;
  Answer failed;
  dave.deleteMessages(1, "alice", failed.ok(), failed.failed());
  ASSERT_TRUE(PumpUntil([&] { return failed.done.load(); }));
  EXPECT_EQ(failed.code, 33002);
  EXPECT_EQ(toldCount(), 1u);
}

// The server keeps a separate history for each member, so a deletion asked for by bob shrinks his
// history and leaves alice's at its full length.
TEST_F(SearchTest, RemoteDeleteRemovesTheAskersCopiesAndTheOtherMemberKeepsTheirs) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  auto sent_by_alice = Private(alice, "bob", "to be deleted by bob");
  Private(alice, "bob", "kept by bob");
  auto sent_by_bob = Private(bob, "alice", "bob deletes his own too");
  ASSERT_TRUE(sent_by_alice && sent_by_bob);
  // Bob needs the record from his own store. The uid leads from alice's copy to his, while message
  // ids belong to one store.
  auto received = bob.getMessageByUId(base::Json(sent_by_alice->messageUId));
  ASSERT_NE(received, nullptr);
  ASSERT_EQ(server_.HistoryOf("bob", 1, "alice"), 3u);
  ASSERT_EQ(server_.HistoryOf("alice", 1, "bob"), 3u);

  // Refused at once: a chat room, and messages without uid or sent time.
  Answer room;
  bob.deleteRemoteMessage(4, "alice", {received}, room.ok(), room.failed());
  EXPECT_TRUE(room.done);
  EXPECT_EQ(room.code, 33003);
  // A copy, so that clearing its uid leaves received usable for the real deletion below.
  auto no_uid = std::make_shared<KSMessage>(*received);
  no_uid->messageUId.clear();
  Answer none;
  bob.deleteRemoteMessage(1, "alice", {no_uid}, none.ok(), none.failed());
  EXPECT_TRUE(none.done);
  EXPECT_EQ(none.code, 33003);

  Answer deleted;
  // One received and one sent message in the same call, so both directions are covered.
  bob.deleteRemoteMessage(1, "alice", {received, sent_by_bob}, deleted.ok(), deleted.failed());
  ASSERT_TRUE(PumpUntil([&] { return deleted.done.load(); }));
  EXPECT_EQ(deleted.code, 0);
  // Bob's copies are gone from his store, his server list and his server history.
  EXPECT_EQ(bob.getMessage(received->messageId), nullptr);
  EXPECT_EQ(bob.getMessage(sent_by_bob->messageId), nullptr);
  EXPECT_EQ(Texts(*bob.getHistoryMessages(1, "alice", -1, 10)),
            std::vector<std::string>{"kept by bob"});
  EXPECT_FALSE(server_.Holds("bob", sent_by_alice->messageUId));
  // Of the 3 messages two were deleted, which leaves "kept by bob".
  EXPECT_EQ(server_.HistoryOf("bob", 1, "alice"), 1u);
  // Alice still sees the whole conversation, on her device and on the server.
  EXPECT_EQ(server_.HistoryOf("alice", 1, "bob"), 3u);
  EXPECT_TRUE(server_.Holds("alice", sent_by_bob->messageUId));
  EXPECT_EQ(
      Texts(*alice.getHistoryMessages(1, "bob", -1, 10)),
      (std::vector<std::string>{"bob deletes his own too", "kept by bob", "to be deleted by bob"}));
}

}  // namespace
