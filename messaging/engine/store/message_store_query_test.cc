// Message lookups, history pages, the messages around a time, unread mentions and the searches,
// against a real store file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "messaging/engine/store/message_store.h"
#include "messaging/engine/store/query_test_util.h"
#include "messaging/engine/store/store_test_util.h"

namespace KeshCloud {
namespace {

using testing::IncomingArgs;
using testing::LogCapture;
using testing::RawDb;

class StoreQuery : public testing::StoreFixture {
 protected:
  // Saves messages of "alice" at the given times, with a message of "bob" at each time too, and
  // returns alice's ids in the order older pages must list them (newest first).
  std::vector<int64_t> SaveTimeline(const std::vector<int64_t>& times) {
    std::vector<std::pair<int64_t, int64_t>> saved;  // (time, id)
    for (int64_t t : times) {
      saved.emplace_back(t, Incoming("alice", t));
      Incoming("bob", t);
    }
    std::sort(saved.rbegin(), saved.rend());
    std::vector<int64_t> ids;
    for (const auto& [t, id] : saved) ids.push_back(id);
    return ids;
  }
};

TEST_F(StoreQuery, OlderPagesFromAMessageNeitherDropNorRepeatMessagesOfOneMillisecond) {
  const std::vector<int64_t> expected =
      SaveTimeline({100, 100, 100, 200, 200, 300, 300, 300, 300, 400});
  for (int32_t page : {1, 2, 3, 4, 7, 20}) {
    SCOPED_TRACE("page size " + std::to_string(page));
    std::vector<int64_t> walked;
    int64_t base = -1;
    std::vector<CMessageInfo> records;
    while (store_.GetHistoryMessagesFromId("alice", 1, "", base, page, &records, true)) {
      ASSERT_LE(records.size(), static_cast<size_t>(page));
      for (const CMessageInfo& r : records) {
        EXPECT_EQ(r.target_id, "alice");
        walked.push_back(r.message_id);
      }
      base = records.back().message_id;
    }
    EXPECT_EQ(walked, expected);
  }
}

TEST_F(StoreQuery, NewerPagesFromAMessageNeitherDropNorRepeatMessagesOfOneMillisecond) {
  std::vector<int64_t> expected = SaveTimeline({100, 100, 200, 200, 200, 300, 400, 400});
  std::reverse(expected.begin(), expected.end());
  for (int32_t page : {1, 2, 3, 5, 20}) {
    SCOPED_TRACE("page size " + std::to_string(page));
    std::vector<CMessageInfo> records;
    ASSERT_TRUE(store_.GetHistoryMessages("alice", 1, {}, 0, page, &records, false));
    std::vector<int64_t> walked = Ids(records);
    while (store_.GetHistoryMessagesFromId("alice", 1, "", walked.back(), page, &records, false)) {
      for (const CMessageInfo& r : records) walked.push_back(r.message_id);
    }
    EXPECT_EQ(walked, expected);
  }
}

TEST_F(StoreQuery, TimePagesExcludeTheGivenTimeAndStartAtTheEnds) {
  const int64_t a = Incoming("alice", 100);
  const int64_t b = Incoming("alice", 200);
  const int64_t c = Incoming("alice", 300);
  std::vector<CMessageInfo> records;
  struct Case {
    int64_t time;
    bool older;
    std::vector<int64_t> ids;
  };
  const Case cases[] = {
      {0, true, {c, b, a}}, {0, false, {a, b, c}}, {200, true, {a}},
      {200, false, {c}},    {100, true, {}},       {300, false, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.time) + (k.older ? " older" : " newer"));
    EXPECT_EQ(store_.GetHistoryMessages("alice", 1, {}, k.time, 10, &records, k.older),
              !k.ids.empty());
    EXPECT_EQ(Ids(records), k.ids);
  }
}

TEST_F(StoreQuery, HistoryFiltersByObjectNamesAndIgnoresEmptyNames) {
  const int64_t text = Incoming("alice", 100);
  CSaveMessageArgs image = IncomingArgs("alice", 200, NextUid());
  image.object_name = "KS:ImgMsg";
  const int64_t img = Save(image);
  std::vector<CMessageInfo> records;
  ASSERT_TRUE(store_.GetHistoryMessages("alice", 1, {"KS:ImgMsg"}, 0, 10, &records, true));
  EXPECT_EQ(Ids(records), std::vector<int64_t>{img});
  ASSERT_TRUE(store_.GetHistoryMessages("alice", 1, {"", ""}, 0, 10, &records, true));
  EXPECT_EQ(Ids(records), (std::vector<int64_t>{img, text}));
  ASSERT_TRUE(store_.GetHistoryMessagesOfName("alice", 1, "KS:TxtMsg", 0, 10, &records, true));
  EXPECT_EQ(Ids(records), std::vector<int64_t>{text});
  EXPECT_EQ(records[0].object_name, "KS:TxtMsg");
  EXPECT_EQ(records[0].sent_time, 100);
  EXPECT_TRUE(records[0].incoming);
}

TEST_F(StoreQuery, FromIdMinusOneGivesTheNewestOlderPageAndNoNewerPage) {
  Incoming("alice", 100);
  const int64_t b = Incoming("alice", 200);
  const int64_t c = Incoming("alice", 300);
  std::vector<CMessageInfo> records;
  ASSERT_TRUE(store_.GetHistoryMessagesFromId("alice", 1, "", -1, 2, &records, true));
  EXPECT_EQ(Ids(records), (std::vector<int64_t>{c, b}));
  EXPECT_FALSE(store_.GetHistoryMessagesFromId("alice", 1, "", -1, 2, &records, false));
  EXPECT_TRUE(records.empty());
  // An id that is not stored pages as from time 0.
  ASSERT_TRUE(store_.GetHistoryMessagesFromId("alice", 1, "", 9999, 1, &records, true));
  EXPECT_EQ(Ids(records), std::vector<int64_t>{c});
}

TEST_F(StoreQuery, AroundATimeListsNewestFirstWithTheTimeItself) {
  const int64_t m100 = Incoming("alice", 100);
  const int64_t m200 = Incoming("alice", 200);
  const int64_t m300 = Incoming("alice", 300);
  const int64_t m400 = Incoming("alice", 400);
  const int64_t m500 = Incoming("alice", 500);
  Incoming("alice", 600);
  std::vector<CMessageInfo> records;
  ASSERT_TRUE(store_.GetHistoryMessagesAround("alice", 1, 300, 2, 2, &records));
  EXPECT_EQ(Ids(records), (std::vector<int64_t>{m500, m400, m300, m200, m100}));
  // Nothing before the time: the newer read starts at the time itself.
  ASSERT_TRUE(store_.GetHistoryMessagesAround("alice", 1, 100, 2, 1, &records));
  EXPECT_EQ(Ids(records), (std::vector<int64_t>{m200, m100}));
  EXPECT_FALSE(store_.GetHistoryMessagesAround("nobody", 1, 100, 2, 1, &records));
}

TEST_F(StoreQuery, SingleReadersFillEveryFieldAndCutContentAfterItsLastBrace) {
  CSaveMessageArgs m = IncomingArgs("alice", 1234, "uid-1");
  m.content = "{\"content\":\"hi\"}trailing bytes";
  const int64_t id = Save(m);
  ASSERT_TRUE(store_.SetMessageExtra(id, "extra text"));
  ASSERT_TRUE(store_.SetReadReceiptInfo("uid-1", "{\"hasRespond\":false}"));
  ASSERT_TRUE(store_.SetMessageDeleteTime(id, 77));

  CMessageInfo by_id;
  ASSERT_TRUE(store_.GetMessage(id, &by_id));
  CMessageInfo by_uid;
  ASSERT_TRUE(store_.GetMessageByUid("uid-1", &by_uid));
  for (const CMessageInfo* r : {&by_id, &by_uid}) {
    EXPECT_EQ(r->message_id, id);
    EXPECT_EQ(r->message_uid, "uid-1");
    EXPECT_EQ(r->target_id, "alice");
    EXPECT_EQ(r->category, 1);
    EXPECT_EQ(r->content, "{\"content\":\"hi\"}");
    EXPECT_TRUE(r->incoming);
    EXPECT_EQ(r->sent_time, 1234);
    EXPECT_EQ(r->received_time, 1235);
    EXPECT_EQ(r->sent_status, 30);
    EXPECT_EQ(r->sender_id, "alice");
    EXPECT_EQ(r->extra, "extra text");
    EXPECT_EQ(r->read_receipt_info, "{\"hasRespond\":false}");
    EXPECT_EQ(r->destruct_time, 77);
  }
  EXPECT_FALSE(store_.GetMessage(id + 100, &by_id));
  EXPECT_FALSE(store_.GetMessageByUid("missing", &by_uid));
  EXPECT_EQ(store_.GetMessageSendTime(id), 1234);
  EXPECT_EQ(store_.GetMessageSendTime(0), 0);
  EXPECT_EQ(store_.GetMessageCount("alice", 1), 1);
}

TEST_F(StoreQuery, LatestMessageTimeByMode) {
  Incoming("alice", 100);
  CSaveMessageArgs own = IncomingArgs("alice", 300, NextUid());
  own.direction = 0;
  own.sent_status = 20;
  Save(own);
  CSaveMessageArgs sent = IncomingArgs("alice", 200, NextUid());
  sent.direction = 0;
  Save(sent);
  struct Case {
    int mode;
    int64_t time;
  };
  for (const Case& k :
       {Case{CMessageStore::kLatestSent, 200}, Case{CMessageStore::kLatestIncoming, 100},
        Case{CMessageStore::kLatestAny, 300}}) {
    int64_t time = -5;
    store_.GetLatestMessageTime(&time, 1, "alice", k.mode);
    EXPECT_EQ(time, k.time) << k.mode;
  }
  int64_t untouched = -5;
  store_.GetLatestMessageTime(&untouched, 1, "nobody", CMessageStore::kLatestAny);
  EXPECT_EQ(untouched, -5);
}

TEST_F(StoreQuery, UnreadMentionsAreTheNewestTenAndTheFirstUnreadFollowsTheReadTime) {
  std::vector<int64_t> mentioned;
  for (int i = 0; i < 12; ++i) {
    CSaveMessageArgs m = IncomingArgs("group1", 100 + i, NextUid(), 3);
    m.mentioned = 1;
    mentioned.push_back(Save(m));
  }
  Incoming("group1", 50, 3);
  std::vector<CMessageInfo> records;
  ASSERT_TRUE(store_.GetUnreadMentionedMessages("group1", 3, &records));
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records.front().message_id, mentioned.back());
  EXPECT_EQ(records.back().message_id, mentioned[2]);
  EXPECT_EQ(records.front().sent_status, 30);

  CMessageInfo first;
  ASSERT_TRUE(store_.GetFirstUnreadMessage("group1", 3, &first));
  EXPECT_EQ(first.sent_time, 50);
  ASSERT_TRUE(store_.ClearUnreadStatusUntil("group1", 3, 104));
  ASSERT_TRUE(store_.GetFirstUnreadMessage("group1", 3, &first));
  EXPECT_EQ(first.message_id, mentioned[5]);
  EXPECT_EQ(first.sent_time, 105);
  ASSERT_TRUE(store_.ClearUnreadStatus("group1", 3));
  EXPECT_FALSE(store_.GetFirstUnreadMessage("group1", 3, &first));
}

class StoreSearch : public StoreQuery {
 protected:
  int64_t WithSearchText(const std::string& text, int64_t time,
                         const std::string& target = "alice") {
    CSaveMessageArgs m = IncomingArgs(target, time, NextUid());
    m.search_text = text;
    return Save(m);
  }
};

TEST_F(StoreSearch, KeywordsMatchTheirCharactersLiterally) {
  const std::vector<std::string> texts = {"50% off",  "500 off", "a_b",      "axb", "it's here",
                                          "its here", "path/to", "pathto",   "a%b", "x//y",
                                          "AB_cd",    "plain",   "100%done", "a/_b"};
  std::vector<int64_t> ids;
  for (size_t i = 0; i < texts.size(); ++i) ids.push_back(WithSearchText(texts[i], 100 + i));
  auto id_of = [&](const std::string& text) {
    return ids[std::find(texts.begin(), texts.end(), text) - texts.begin()];
  };
  struct Case {
    std::string keyword;
    std::vector<std::string> found;  // newest first
  };
  const Case cases[] = {
      {"50%", {"50% off"}},
      {"a_b", {"a_b"}},
      {"it's", {"it's here"}},
      {"/", {"a/_b", "x//y", "path/to"}},
      {"%", {"100%done", "a%b", "50% off"}},
      {"_", {"a/_b", "AB_cd", "a_b"}},
      {"//", {"x//y"}},
      {"/_", {"a/_b"}},
      {"' OR 1=1 --", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keyword);
    std::vector<int64_t> expected;
    for (const std::string& text : k.found) expected.push_back(id_of(text));
    std::vector<CMessageInfo> records;
    int32_t total = 1;
    EXPECT_EQ(store_.SearchMessages("alice", 1, k.keyword, 0, 0, &records, &total),
              !expected.empty());
    EXPECT_EQ(Ids(records), expected);
    EXPECT_EQ(total, static_cast<int32_t>(expected.size()));
  }
}

TEST_F(StoreSearch, BeforeTimeAndCountLimitTheListButNotTheTotal) {
  const int64_t a = WithSearchText("hello one", 100);
  const int64_t b = WithSearchText("hello two", 200);
  WithSearchText("hello three", 300);
  WithSearchText("other", 250);
  std::vector<CMessageInfo> records;
  int32_t total = 1;
  ASSERT_TRUE(store_.SearchMessages("alice", 1, "hello", 300, 5, &records, &total));
  EXPECT_EQ(Ids(records), (std::vector<int64_t>{b, a}));
  EXPECT_EQ(total, 3);
  total = 0;  // zero asks for no total
  ASSERT_TRUE(store_.SearchMessages("alice", 1, "HELLO", 0, 1, &records, &total));
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(total, 0);
  int32_t count = -1;
  ASSERT_TRUE(store_.CountSearchMatches("alice", 1, "two", &count));
  EXPECT_EQ(count, 1);
}

TEST_F(StoreSearch, MessagesOfOneSenderNewestFirst) {
  CSaveMessageArgs m = IncomingArgs("group1", 100, NextUid(), 3);
  m.sender_id = "carol";
  const int64_t c1 = Save(m);
  m = IncomingArgs("group1", 200, NextUid(), 3);
  m.sender_id = "dave";
  Save(m);
  m = IncomingArgs("group1", 300, NextUid(), 3);
  m.sender_id = "carol";
  const int64_t c2 = Save(m);
  std::vector<CMessageInfo> records;
  ASSERT_TRUE(store_.SearchMessagesByUser("group1", 3, "carol", 0, 10, &records));
  EXPECT_EQ(Ids(records), (std::vector<int64_t>{c2, c1}));
  EXPECT_EQ(records[0].sender_id, "carol");
  ASSERT_TRUE(store_.SearchMessagesByUser("group1", 3, "carol", 300, 10, &records));
  EXPECT_EQ(Ids(records), std::vector<int64_t>{c1});
  EXPECT_FALSE(store_.SearchMessagesByUser("group1", 3, "erin", 0, 10, &records));
}

TEST_F(StoreSearch, ConversationSearchCountsMatchesAndDropsConversationsThatAreGone) {
  WithSearchText("lunch today", 100, "alice");
  const int64_t newest = WithSearchText("lunch tomorrow", 300, "alice");
  WithSearchText("no match", 400, "alice");
  const int64_t bob = WithSearchText("lunch?", 200, "bob");
  WithSearchText("lunch gone", 500, "gone");
  ASSERT_TRUE(store_.DeleteConversationRow("gone", 1));

  LogCapture log;
  std::vector<CConversationInfo> found;
  ASSERT_EQ(store_.SearchConversations("lunch", {1, 3}, nullptr, 0, &found), 1);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].target_id, "alice");
  EXPECT_EQ(found[0].match_count, 2);
  EXPECT_EQ(found[0].latest.message_id, newest);
  EXPECT_EQ(found[0].latest.sent_time, 300);
  EXPECT_EQ(found[1].target_id, "bob");
  EXPECT_EQ(found[1].latest.message_id, bob);
  EXPECT_TRUE(log.Contains("P-reason-C;;;search_conversation;;;not found:gone,1"));

  CIdNameEntry names[2] = {};
  std::strcpy(names[0].id, "KS:ImgMsg");
  EXPECT_EQ(store_.SearchConversations("lunch", {}, names, 2, &found), 0);
  std::strcpy(names[1].id, "KS:TxtMsg");
  EXPECT_EQ(store_.SearchConversations("lunch", {}, names, 2, &found), 1);
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(store_.SearchConversations("lunch", {2}, nullptr, 0, &found), 0);
}

TEST_F(StoreSearch, ConversationSearchMatchesLongObjectNamesWholeAndGivesTheConversationsFields) {
  const std::string long_name = "App:" + std::string(66, 'n');  // 70 bytes
  CSaveMessageArgs m = IncomingArgs("alice", 100, NextUid());
  m.object_name = long_name;
  m.search_text = "dinner plans";
  Save(m);
  const std::string title(300, 't');
  ASSERT_TRUE(store_.SetConversationTitle("alice", 1, title));
  ASSERT_TRUE(store_.SetConversationTop("alice", 1, 1, false));
  ASSERT_TRUE(store_.SaveDraft("alice", 1, "see you"));

  std::vector<CConversationInfo> found;
  // A name cut to the 64 bytes of a fixed-width entry names another type.
  EXPECT_EQ(store_.SearchConversations("dinner", {1}, {long_name.substr(0, 64)}, &found), 0);
  ASSERT_EQ(store_.SearchConversations("dinner", {1}, {"", long_name}, &found), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].latest.object_name, long_name);
  EXPECT_EQ(found[0].match_count, 1);
  EXPECT_EQ(found[0].title, title);
  EXPECT_EQ(found[0].draft, "see you");
  EXPECT_EQ(found[0].top, 1);
  EXPECT_EQ(found[0].unread_count, 1);
}

TEST_F(StoreQuery, ReadersOnAClosedStoreFailQuietly) {
  Incoming("alice", 100);
  store_.Close();
  LogCapture log;
  std::vector<CMessageInfo> records;
  CMessageInfo record;
  int32_t total = 1;
  EXPECT_FALSE(store_.GetHistoryMessages("alice", 1, {}, 0, 10, &records, true));
  EXPECT_FALSE(store_.GetMessage(1, &record));
  EXPECT_EQ(store_.GetMessageCount("alice", 1), -1);
  EXPECT_EQ(store_.GetMessageSendTime(1), 0);
  EXPECT_FALSE(store_.SearchMessages("alice", 1, "x", 0, 0, &records, &total));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace KeshCloud
