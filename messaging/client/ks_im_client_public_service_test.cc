// Public services between members: each member's client on its own engine, signed in to the
// routing server on 127.0.0.1, whose accounts are searched, followed, read from the store, send
// their articles to their followers and answer a follower's menu command.
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "messaging/client/client_test_util.h"
#include "messaging/client/members_test_util.h"
#include "messaging/engine/transport/engine_codes.h"
#include "messaging/model/public_service_contents.h"

namespace {

using client_test::Await;

// Runs the client's public-service calls against a server holding three accounts, then repeats the
// main ones on an engine without these commands. The fixture turns each pair of blocks into one
// awaited Outcome, so a step has finished before the next begins. Order matters within a test: a
// follow fills the store that later reads use, and deliveries are counted per user from 1.
constexpr char kNews[] = "town-news";    // category 7
constexpr char kRadio[] = "night-news";  // category 8
// The pieces join into one JSON text. Its menu has a single group whose children are "today" at
// index 0 and "site" at index 1; the tests address them by these positions.
constexpr char kNewsSettings[] =
    R"({"introduction":"What happens in town","follow":1,"isGlobal":0,"menu":[)"
    R"({"id":"g","name":"Sections","type":0,"children":[)"
    R"({"id":"today","name":"Today","type":2},)"
    R"({"id":"site","name":"Website","type":1,"url":"https://news.example"}]}]})";

// What one call's blocks reported.
struct Outcome {
  // The helper fills these by position, as in {true, 0, p} or {false, code, {}}, so the order of
  // the fields must stay.
  bool ok = false;
  int code = 0;
  KSPublicServiceProfiles profiles;
};

class PublicServiceTest : public client_test::MembersTest {
 protected:
  void SetUp() override {
    MembersTest::SetUp();
    // An "mc" account is found and stored as type 7, an "mp" account as type 8.
    server_.AddAccount({kNews, "Town News", "mc", 1000, "https://cdn.example/news.png",
                        kNewsSettings});
    server_.AddAccount({kRadio, "Night News Radio", "mp", 2000, "", "{}"});
    // Matches none of the searches and is never followed, so its id in a result would reveal a
    // filter that lets too much through.
    server_.AddAccount({"bakery", "Corner Bakery", "mc", 3000, "", ""});
  }

  // Runs `call` with blocks that fulfil one promise, and waits for it.
  template <class Call>
  Outcome Searched(Call call) {
    // Shared because std::function needs copyable captures and a promise cannot be copied. It also
    // keeps the promise alive for as long as a block exists.
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    // A second answer would make set_value throw, so a call that reports twice does not pass
    // unnoticed.
    call([done](const KSPublicServiceProfiles& p) { done->set_value({true, 0, p}); },
         [done](int code) { done->set_value({false, code, {}}); });
    EXPECT_TRUE(Await(future));
    return future.get();
  }
  template <class Call>
  static Outcome Acked(Call call) {
    return client_test::Acked<Outcome>(call);
  }
  static std::vector<std::string> Ids(const KSPublicServiceProfiles& profiles) {
    std::vector<std::string> ids;
    for (const auto& p : profiles) ids.push_back(p->publicServiceId);
    return ids;
  }
  // Returns only after the follow is acknowledged, so the caller can read the store at once. A
  // failed ASSERT leaves this helper, not the test that called it.
  void Follow(KSIMClient& client, uint64_t type, const std::string& id) {
    Outcome followed = Acked([&](auto ok, auto fail) {
      client.subscribePublicService(type, id, ok, fail);
    });
    ASSERT_TRUE(followed.ok) << followed.code;
  }
  // The content of the `n`th delivery to `user` as a T (none when it is not one).
  template <class T>
  std::shared_ptr<T> Received(const std::string& user, size_t n,
                              std::shared_ptr<KSMessage>* message = nullptr) {
    // Here n counts all deliveries to the user, whatever their type: 3 means the third message
    // received, not the third T.
    EXPECT_TRUE(InboxOf(user).WaitCount(n));
    auto got = InboxOf(user).got();
    // EXPECT does not stop the function, so a delivery that never came has to be caught before
    // indexing.
    if (got.size() < n) return nullptr;
    // Set before the cast, so the caller gets the message even when its content is not a T.
    if (message) *message = got[n - 1].message;
    return std::dynamic_pointer_cast<T>(got[n - 1].message->content);
  }
};

// Follows one account through its life: found while unfollowed, absent from the store, stored by
// the follow, removed by the unfollow. The second account stays followed to show that the removal
// touches only the first.
TEST_F(PublicServiceTest, SearchedFollowedReadFromTheStoreAndUnfollowed) {
  KSIMClient& bob = SignIn("bob");

  // By exact id (search type 0) over every account, with its stored settings read.
  Outcome exact = Searched([&](auto ok, auto fail) { bob.searchPublicService(0, kNews, ok, fail); });
  ASSERT_TRUE(exact.ok) << exact.code;
  ASSERT_EQ(Ids(exact.profiles), std::vector<std::string>{kNews});
  const auto& hit = *exact.profiles[0];
  EXPECT_EQ(hit.name, "Town News");
  EXPECT_EQ(hit.portraitUrl, "https://cdn.example/news.png");
  EXPECT_EQ(hit.publicServiceType, 7u);
  EXPECT_EQ(hit.introduction, "What happens in town");
  // True although bob has not followed anything yet: the account's settings carry "follow":1.
  EXPECT_TRUE(hit.isFollowed());
  ASSERT_NE(hit.menu, nullptr);

  // By a part of the name (search type 1), over all accounts or one type.
  struct Row {
    const char* name;
    int64_t type;  // -1: any
    uint64_t search;
    const char* key;
    std::vector<std::string> ids;
  };
  // Ids are compared in order, so the first row also fixes that night-news comes before town-news.
  // The rows without ids expect a success with an empty list, not an error.
  const Row rows[] = {
      {"name part, any type", -1, 1, "News", {kRadio, kNews}},
      {"name part, type 7", 7, 1, "News", {kNews}},
      {"name part, type 8", 8, 1, "News", {kRadio}},
      {"exact name, type 8", 8, 0, "Night News Radio", {kRadio}},
      {"a name part is no exact match", -1, 0, "News", {}},
      {"no account matches", -1, 1, "Weather", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome found = Searched([&](auto ok, auto fail) {
      if (row.type < 0) {
        bob.searchPublicService(row.search, row.key, ok, fail);
      } else {
        // The cast cannot wrap, since -1 took the other branch.
        bob.searchPublicServiceByType(static_cast<uint64_t>(row.type), row.search, row.key, ok,
                                      fail);
      }
    });
    ASSERT_TRUE(found.ok) << found.code;
    EXPECT_EQ(Ids(found.profiles), row.ids);
  }

  // Nothing is stored before the follow.
  EXPECT_EQ(bob.getPublicServiceProfile(7, kNews), nullptr);
  Follow(bob, 7, kNews);
  Follow(bob, 8, kRadio);
  EXPECT_EQ(server_.FollowersOf(kNews), std::vector<std::string>{"bob"});

  auto stored = bob.getPublicServiceProfile(7, kNews);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->name, "Town News");
  EXPECT_EQ(stored->publicServiceType, 7u);
  ASSERT_NE(stored->menu, nullptr);
  ASSERT_EQ(stored->menu->menuItems.size(), 1u);
  // Refers into the menu owned by stored, which must outlive it.
  const auto& section = stored->menu->menuItems[0];
  EXPECT_EQ(section.type, KSPublicServiceMenuItem::kGroup);
  ASSERT_EQ(section.subMenuItems.size(), 2u);
  EXPECT_EQ(section.subMenuItems[1].url, "https://news.example");
  // The same account is not stored under the other type.
  EXPECT_EQ(bob.getPublicServiceProfile(8, kNews), nullptr);

  // The block form answers before the call returns.
  std::shared_ptr<KSPublicServiceProfile> answered;
  // Capturing a local by reference works because the block runs inside the call; the check right
  // after it relies on that too.
  bob.getPublicServiceProfile(kRadio, 8, [&](auto p) { answered = p; },
                              [](const base::Error&) { ADD_FAILURE() << "not stored"; });
  ASSERT_NE(answered, nullptr);
  EXPECT_EQ(answered->name, "Night News Radio");

  auto list = bob.getPublicServiceList();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(Ids(*list), (std::vector<std::string>{kNews, kRadio}));

  Outcome left = Acked([&](auto ok, auto fail) {
    bob.unsubscribePublicService(7, kNews, ok, fail);
  });
  ASSERT_TRUE(left.ok) << left.code;
  EXPECT_TRUE(server_.FollowersOf(kNews).empty());
  // The unfollow has removed the stored record as well as the follower on the server.
  EXPECT_EQ(bob.getPublicServiceProfile(7, kNews), nullptr);
  list = bob.getPublicServiceList();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(Ids(*list), std::vector<std::string>{kRadio});

  // The block form of an account no longer stored reports a real error object.
  std::optional<base::Error> error;
  // The success block must not run here, so it fails the test if it does.
  bob.getPublicServiceProfile(kNews, 7, [](auto) { ADD_FAILURE() << "still stored"; },
                              [&](const base::Error& e) { error = e; });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, KSIMClient::kPublicServiceErrorDomain);
  EXPECT_EQ(error->code, KSIMClient::kPublicServiceNotStored);
  // The message names the account, as in "no stored public service town-news of conversation type
  // 7".
  EXPECT_NE(error->message.find(kNews), std::string::npos);
}

// Delivery numbers drive this test. Bob gets the single article as 1, the multi article as 2 and
// the menu answer as 3. Alice follows after the first article, so the multi article is her number
// 1 and must remain her only one.
TEST_F(PublicServiceTest, ArticlesReachFollowersOnlyAndAMenuClickIsAnswered) {
  KSIMClient& alice = SignIn("alice");
  KSIMClient& bob = SignIn("bob");
  Follow(bob, 7, kNews);

  auto single = std::make_shared<KSPublicServiceRichContentMessage>();
  single->richContent = KSRichContentItem::messageWithTitle(
      "Market opens", "Fresh fruit on Saturday", "https://cdn.example/m.jpg",
      "https://news.example/market", std::nullopt);
  single->extra = "issue-12";
  // Alice follows nothing, so the article reaches bob alone.
  EXPECT_EQ(server_.PublishFromAccount(kNews, KSPublicServiceRichContentMessage::kObjectName,
                                       *single->encode()),
            1u);
  std::shared_ptr<KSMessage> message;
  auto article = Received<KSPublicServiceRichContentMessage>("bob", 1, &message);
  ASSERT_NE(article, nullptr);
  EXPECT_EQ(message->conversationType, 7u);
  // Target and sender are both the account: the conversation is with the account itself, and no
  // member appears as the author.
  EXPECT_EQ(message->targetId, kNews);
  EXPECT_EQ(message->senderUserId, kNews);
  ASSERT_NE(article->richContent, nullptr);
  EXPECT_EQ(article->richContent->title, "Market opens");
  EXPECT_EQ(article->richContent->digest, "Fresh fruit on Saturday");
  EXPECT_EQ(article->richContent->imageURL, "https://cdn.example/m.jpg");
  EXPECT_EQ(article->richContent->url, "https://news.example/market");
  EXPECT_EQ(article->extra, "issue-12");

  // Must come after the first publish, which expects one receiver, and before the second, which
  // expects two.
  Follow(alice, 7, kNews);
  auto multi = std::make_shared<KSPublicServiceMultiRichContentMessage>();
  multi->richContents = {
      KSRichContentItem::messageWithTitle("Roads", "Closed on Main St", "https://cdn.example/r.jpg",
                                          "https://news.example/roads", std::nullopt),
      KSRichContentItem::messageWithTitle("Weather", "Sunny", std::nullopt, std::nullopt)};
  EXPECT_EQ(server_.PublishFromAccount(kNews, KSPublicServiceMultiRichContentMessage::kObjectName,
                                       *multi->encode()),
            2u);
  for (const auto& [user, n] : std::vector<std::pair<std::string, size_t>>{{"alice", 1},
                                                                            {"bob", 2}}) {
    SCOPED_TRACE(user);
    auto articles = Received<KSPublicServiceMultiRichContentMessage>(user, n);
    ASSERT_NE(articles, nullptr);
    ASSERT_EQ(articles->richContents.size(), 2u);
    EXPECT_EQ(articles->richContents[0]->url, "https://news.example/roads");
    EXPECT_EQ(articles->richContents[1]->title, "Weather");
    // An image left out when encoding comes back as no value, not as an empty string.
    EXPECT_FALSE(articles->richContents[1]->imageURL.has_value());
    EXPECT_EQ(articles->selectedItemIndex, -1);
  }

  // Bob taps "Today" in the stored menu: the click goes to the account, which answers.
  auto reply = std::make_shared<KSPublicServiceMultiRichContentMessage>();
  reply->richContents = {KSRichContentItem::messageWithTitle("Today", "Three stories",
                                                             std::nullopt, std::nullopt)};
  // Registered before the click is sent, so that the server already has the answer when the click
  // arrives.
  server_.SetAccountReply(kNews, "CLICK", "today", KSPublicServiceMultiRichContentMessage::kObjectName,
                          *reply->encode());
  // The menu comes from bob's store, filled when he followed the account, so this needs no new
  // search.
  auto profile = bob.getPublicServiceProfile(7, kNews);
  ASSERT_TRUE(profile && profile->menu);
  // The first child is "today"; the message made from it reaches the server as command CLICK with
  // data "today".
  auto click = KSPublicServiceCommandMessage::messageFromMenuItem(
      profile->menu->menuItems[0].subMenuItems[0]);
  ASSERT_NE(click, nullptr);
  std::promise<client_test::SendOutcome> sent;
  auto future = sent.get_future();
  bob.sendMessage(7, kNews, click, std::nullopt, [&](int64_t id) { sent.set_value({true, 0, id}); },
                  [&](int code, int64_t id) { sent.set_value({false, code, id}); });
  ASSERT_TRUE(Await(future));
  EXPECT_TRUE(future.get().ok);
  // The send's own success only confirms the click. The account's answer is a separate delivery
  // and has to be waited for.
  auto answer = Received<KSPublicServiceMultiRichContentMessage>("bob", 3);
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(answer->richContents.size(), 1u);
  EXPECT_EQ(answer->richContents[0]->digest, "Three stories");
  const auto inbox = server_.MessagesTo(kNews);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0].from, "bob");
  EXPECT_EQ(inbox[0].object_name, "KS:PSCmd");
  // Compared as parsed JSON, so the order of keys and the spacing do not matter.
  EXPECT_EQ(base::Json::parse(inbox[0].content),
            (base::Json{{"cmd", "CLICK"}, {"data", "today"}}));
  EXPECT_EQ(InboxOf("alice").got().size(), 1u);  // the reply went to bob alone
}

// Each row must give exactly one error, with the right code and at the right moment. Refused
// arguments answer inside the call with kCodeInvalidArgument; a follow the server turns down
// answers later with code 1.
TEST_F(PublicServiceTest, RefusalsAnswerOnceWithTheirCodes) {
  KSIMClient& bob = SignIn("bob");
  // One byte over the limit of 64. The client methods test only for an empty string, so these rows
  // reach the engine, whose refusal returns through the listener while the call is still running.
  const std::string long_id(65, 'x');
  const int kBad = KeshCloud::kCodeInvalidArgument;
  struct Row {
    const char* name;
    std::function<void(KSErrorBlock)> call;
    int code;
    bool at_once;  // answered before the call returns
  };
  // The success block is null in every row. A call that wrongly succeeded would therefore leave
  // the promise unfulfilled, and the wait would fail.
  const std::vector<Row> rows = {
      {"search type 2", [&](KSErrorBlock e) { bob.searchPublicService(2, "News", nullptr, e); },
       kBad, true},
      {"empty key", [&](KSErrorBlock e) { bob.searchPublicService(0, "", nullptr, e); }, kBad,
       true},
      {"search of type 1",
       [&](KSErrorBlock e) { bob.searchPublicServiceByType(1, 0, "News", nullptr, e); }, kBad,
       true},
      {"key over 64 bytes",
       [&](KSErrorBlock e) { bob.searchPublicService(1, long_id, nullptr, e); }, kBad, true},
      {"follow of type 9", [&](KSErrorBlock e) { bob.subscribePublicService(9, kNews, nullptr, e); },
       kBad, true},
      {"follow without id", [&](KSErrorBlock e) { bob.subscribePublicService(7, "", nullptr, e); },
       kBad, true},
      {"unfollow id over 64 bytes",
       [&](KSErrorBlock e) { bob.unsubscribePublicService(8, long_id, nullptr, e); }, kBad, true},
      {"unknown account",
       [&](KSErrorBlock e) { bob.subscribePublicService(7, "no-such", nullptr, e); }, 1, false},
      {"account of the other type",
       [&](KSErrorBlock e) { bob.subscribePublicService(8, kNews, nullptr, e); }, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Held by shared pointers, as are the flags below, because the block may run on the engine's
    // thread and hold them beyond this loop pass.
    auto codes = std::make_shared<std::vector<int>>();
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // "At once" is the block running on this thread inside the call; a server's answer comes on
    // the engine's thread, however fast it is.
    const std::thread::id caller = std::this_thread::get_id();
    // Cleared as soon as the call returns. The thread id alone would not be enough: a block run
    // later on this same thread would also match it.
    auto in_call = std::make_shared<std::atomic<bool>>(true);
    auto at_once = std::make_shared<std::atomic<bool>>(false);
    row.call([codes, done, caller, in_call, at_once](int code) {
      *at_once = std::this_thread::get_id() == caller && in_call->load();
      codes->push_back(code);
      // Fulfilled last, so that once the wait ends the code and the at-once flag are already
      // written and can be read from this thread.
      done->set_value();
    });
    *in_call = false;
    ASSERT_TRUE(Await(future));
    EXPECT_EQ(at_once->load(), row.at_once);
    // Comparing the whole vector checks the number of answers as well as the code.
    EXPECT_EQ(*codes, std::vector<int>{row.code});
  }
  // None of the refused follows left a trace, including the one that named this account under type
  // 8.
  EXPECT_TRUE(server_.FollowersOf(kNews).empty());

  // The store reads: nothing for bad arguments, an error object only for a readable request.
  EXPECT_EQ(bob.getPublicServiceProfile(9, kNews), nullptr);
  EXPECT_EQ(bob.getPublicServiceProfile(7, ""), nullptr);
  struct Read {
    const char* id;
    uint64_t type;
    bool error;
  };
  // Type 9 is a valid conversation type outside the store's 1 to 8, so it reports not stored. Type
  // 13 is no conversation type and the last row has no id, so both end without running a block.
  for (const Read& read : {Read{"no-such", 7, true}, Read{kNews, 9, true}, Read{kNews, 13, false},
                           Read{"", 7, false}}) {
    SCOPED_TRACE(std::string(read.id) + " " + std::to_string(read.type));
    // A plain local is enough, since the blocks run on this thread before the call returns.
    int errors = 0;
    bob.getPublicServiceProfile(read.id, read.type, [](auto) { ADD_FAILURE() << "found"; },
                                [&](const base::Error& e) {
                                  ++errors;
                                  EXPECT_EQ(e.code, KSIMClient::kPublicServiceNotStored);
                                });
    EXPECT_EQ(errors, read.error ? 1 : 0);
  }
}

// Uses the plain client fixture without the accounts above, so the engine has no public-service
// commands to carry out.
class NoPublicServicesTest : public client_test::ClientTest {};

TEST_F(NoPublicServicesTest, AnEngineWithoutTheCommandsRefusesOnceAndStoresNothing) {
  KSIMClient& client = Started();
  // All the arguments are valid, so every call passes the client's own checks and the refusal has
  // to come from the engine.
  const std::vector<std::pair<const char*, std::function<void(KSErrorBlock)>>> calls = {
      {"search", [&](KSErrorBlock e) { client.searchPublicService(0, "news", nullptr, e); }},
      {"search by type",
       [&](KSErrorBlock e) { client.searchPublicServiceByType(8, 1, "news", nullptr, e); }},
      {"follow", [&](KSErrorBlock e) { client.subscribePublicService(7, "news", nullptr, e); }},
      {"unfollow", [&](KSErrorBlock e) { client.unsubscribePublicService(8, "news", nullptr, e); }},
  };
  for (const auto& [name, call] : calls) {
    std::vector<int> codes;
    // The block writes to a local by reference and the result is read straight away, so the
    // refusal must arrive inside the call, and only once.
    call([&](int code) { codes.push_back(code); });
    EXPECT_EQ(codes, std::vector<int>{KeshCloud::kCodeClientUninitialized}) << name;
  }
  EXPECT_EQ(client.getPublicServiceProfile(7, "news"), nullptr);
  // No value rather than an empty list: the engine could not load the accounts, which differs from
  // a member who follows none.
  EXPECT_FALSE(client.getPublicServiceList().has_value());
}

}  // namespace
