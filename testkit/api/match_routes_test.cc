// The API server's match routes over HTTP: cards of the sought gender without the members
// already liked or passed, likes answering "pair" when mutual, the like lists both ways and the
// matches with their deletions, and the unread likes and matches.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "testkit/api/api_server.h"

namespace testkit {
namespace {

// The path stops at "seek=" so that a test can append the gender digit: kCards + "1" asks for men,
// "2" for women and "0" for both. The coordinates are fixed and valid, so a refusal comes from the
// appended digit.
constexpr char kCards[] = "/api/v6/Qvmatch/qvIndex?requestLng=-9.14&requestLat=38.72&seek=";
constexpr char kLike[] = "/api/v6/Qvuser/qvAddConcern";
constexpr char kPass[] = "/api/v6/Qvmatch/qvViewed";
constexpr char kLikeMe[] = "/api/v6/Qvhot/qvLikeMe?offset=20&start=1";
constexpr char kMyLike[] = "/api/v6/Qvhot/qvLike?offset=20&start=1";
constexpr char kMatched[] = "/api/v6/Qvhot/qvMatched?offset=20&start=1";
constexpr char kDelMatch[] = "/api/v6/Qvmatch/qvDeleteMatch";
constexpr char kDelRecord[] = "/api/v6/Qvhot/deleteLog";
constexpr char kUnread[] = "/api/v6/Qvhot/qvMessageCount";

// GoogleTest builds a new fixture object for each test, so the members, likes and unread counts of
// one test do not reach the next. Only members 1 and 2 are signed in; a call as another id would
// send the empty token that the map creates on lookup.
class MatchRoutes : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp and keeps the test body from running, so no test talks to a
  // server that did not start.
  void SetUp() override {
    ASSERT_TRUE(api.running());
    // 1 is a woman seeking men; 2, 3, 4 are men, 5 a woman, 6 a removed man.
    api.add_member({.userId = "1", .userName = "Ada", .gender = 2});
    for (const char* id : {"2", "3", "4"}) {
      api.add_member({.userId = id, .userName = std::string("M") + id, .gender = 1});
    }
    api.add_member({.userId = "5", .userName = "Eve", .gender = 2});
    api.add_member({.userId = "6", .userName = "gone", .gender = 1, .isDelete = true});
    tokens["1"] = api.sign_in("1");
    tokens["2"] = api.sign_in("2");
  }
  // Sends one request as the member `as` and returns the parsed envelope. A transport failure or a
  // status other than 200 gives null, while refusals such as bad parameters arrive with status 200
  // and are told apart by the envelope's "code". A null body becomes empty text, and a method
  // other than GET or POST is sent as DELETE.
  base::Json call(const std::string& method, const std::string& path,
                  const base::Json& body = nullptr, const std::string& as = "1") {
    httplib::Client client("127.0.0.1", api.peer().port());
    httplib::Headers headers{{"x-access-token", tokens[as]}};
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result res = method == "GET"    ? client.Get(path, headers)
                          : method == "POST" ? client.Post(path, headers, text, "application/json")
                                             : client.Delete(path, headers, text, "application/json");
    if (!res || res->status != 200) return nullptr;
    return base::Json::parse(res->body, nullptr, false);
  }
  // Collects the userId of each row in answer order, so the tests check sorting too. The marker
  // "<no list>" keeps a failed call from looking like an empty list, which several tests expect.
  std::vector<std::string> ids(const base::Json& envelope) {
    std::vector<std::string> out;
    if (!envelope.is_object() || !envelope["result"].is_array()) return {"<no list>"};
    for (const auto& row : envelope["result"]) out.push_back(row["userId"]);
    return out;
  }
  ApiServer api;
  std::map<std::string, std::string> tokens;
};

TEST_F(MatchRoutes, CardsAreTheSoughtGenderWithoutLikedOrPassedMembersAdmirersFirst) {
  EXPECT_EQ(ids(call("GET", std::string(kCards) + "1")), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(ids(call("GET", std::string(kCards) + "2")), (std::vector<std::string>{"5"}));
  // 0, what a member who never said sends, deals both.
  EXPECT_EQ(ids(call("GET", std::string(kCards) + "0")),
            (std::vector<std::string>{"2", "3", "4", "5"}));
  // Member 4 now likes the caller, which moves 4 from last place to first: 2, 3, 4 becomes 4, 2,
  // 3.
  api.add_like("4", "1", 100);
  EXPECT_EQ(ids(call("GET", std::string(kCards) + "1")), (std::vector<std::string>{"4", "2", "3"}));
  EXPECT_EQ(call("POST", kPass, {{"viewUserId", "2"}})["code"], 1);
  EXPECT_TRUE(api.passed("1", "2"));
  // The pass removes 2 and this one-sided like removes 3, so of the three men only 4 is left in
  // the next deal.
  EXPECT_EQ(call("POST", kLike, {{"concernUserId", "3"}})["result"]["pair"], false);
  EXPECT_EQ(ids(call("GET", std::string(kCards) + "1")), (std::vector<std::string>{"4"}));
}

TEST_F(MatchRoutes, BadParametersAreRefused) {
  struct Case {
    std::string method, path;
    base::Json body;
  };
  // Apart from the two empty bodies, which lack their id, a case breaks one value: seek is absent
  // or 3, a latitude is text, a longitude of 200 lies beyond 180, the caller likes herself, an id
  // is empty, offset is 0 or start is -1.
  const std::vector<Case> cases = {
      {"GET", "/api/v6/Qvmatch/qvIndex?requestLng=-9&requestLat=38", nullptr},
      {"GET", std::string(kCards) + "3", nullptr},
      {"GET", "/api/v6/Qvmatch/qvIndex?requestLng=-9&requestLat=north&seek=1", nullptr},
      {"GET", "/api/v6/Qvmatch/qvIndex?requestLng=200&requestLat=38&seek=1", nullptr},
      {"POST", kLike, base::Json::object()},
      {"POST", kLike, {{"concernUserId", "1"}}},
      {"POST", kPass, {{"viewUserId", ""}}},
      {"GET", "/api/v6/Qvhot/qvLikeMe?offset=0&start=1", nullptr},
      {"GET", "/api/v6/Qvhot/qvMatched?offset=20&start=-1", nullptr},
      {"DELETE", kDelMatch, base::Json::object()},
  };
  for (const Case& c : cases) {
    base::Json answer = call(c.method, c.path, c.body);
    // Checks first that an envelope came back at all: a null here means the refusal did not arrive
    // with status 200.
    ASSERT_TRUE(answer.is_object()) << c.path;
    EXPECT_EQ(answer["code"], ApiServer::kCodeBadParameters) << c.method << " " << c.path;
  }
  // Removed members cannot be liked or passed.
  EXPECT_EQ(call("POST", kLike, {{"concernUserId", "6"}})["code"], ApiServer::kCodeNoSuchMember);
  EXPECT_EQ(call("POST", kPass, {{"viewUserId", "6"}})["code"], ApiServer::kCodeNoSuchMember);
  // The refused like must leave no trace in the server's state, beyond giving the right code.
  EXPECT_FALSE(api.likes("1", "6"));
}

TEST_F(MatchRoutes, MutualLikesPairListBothWaysAndCountUnread) {
  EXPECT_EQ(call("POST", kLike, {{"concernUserId", "2"}})["result"]["pair"], false);
  // 2 sees 1 in "Liked me", new, and counts it.
  auto unread = call("GET", kUnread, nullptr, "2")["result"];
  // The count has to be read before the list, because fetching "Liked me" marks its entries as
  // seen.
  EXPECT_EQ(unread["likeUnreadCount"], 1);
  EXPECT_EQ(unread["matchUnreadCount"], 0);
  EXPECT_EQ(unread["winkUnreadCount"], 0);  // the activity counts stay in the answer
  auto liked_me = call("GET", kLikeMe, nullptr, "2")["result"];
  ASSERT_EQ(liked_me.size(), 1u);
  EXPECT_EQ(liked_me[0]["userId"], "1");
  // The first listing still reports the entry as new; the count that follows drops from 1 to 0
  // because of this listing.
  EXPECT_EQ(liked_me[0]["notVisit"], true);
  EXPECT_EQ(liked_me[0]["isLike"], false);
  EXPECT_EQ(call("GET", kUnread, nullptr, "2")["result"]["likeUnreadCount"], 0);
  EXPECT_EQ(ids(call("GET", kMyLike)), std::vector<std::string>{"2"});

  // The like back pairs them: a new match for both.
  EXPECT_EQ(call("POST", kLike, {{"concernUserId", "1"}}, "2")["result"]["pair"], true);
  // Both sides start with one unread match. Member 1 then lists her matches, which clears her own
  // count.
  EXPECT_EQ(call("GET", kUnread)["result"]["matchUnreadCount"], 1);
  EXPECT_EQ(call("GET", kUnread, nullptr, "2")["result"]["matchUnreadCount"], 1);
  auto matched = call("GET", kMatched)["result"];
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(matched[0]["userId"], "2");
  EXPECT_EQ(matched[0]["notVisit"], true);
  EXPECT_EQ(call("GET", kUnread)["result"]["matchUnreadCount"], 0);
  // The same entry had isLike false before the like back, so this shows that the flag is worked
  // out from the current likes.
  EXPECT_EQ(call("GET", kLikeMe, nullptr, "2")["result"][0]["isLike"], true);

  // Deleting the match hides it for the caller only.
  EXPECT_EQ(call("DELETE", kDelMatch, {{"matchUserId", "2"}})["code"], 1);
  EXPECT_EQ(ids(call("GET", kMatched)), std::vector<std::string>{});
  EXPECT_EQ(ids(call("GET", kMatched, nullptr, "2")), std::vector<std::string>{"1"});
}

TEST_F(MatchRoutes, DeletingLikeEntriesHidesThemOnOneSideAndOtherRecordsStillDelete) {
  api.add_like("2", "1", 100);
  api.add_like("1", "3", 200);
  api.add_wink("4", "1", "Hi", 300);
  // The type names the caller's side of the record: "likedMe" with uid 2 hides the like that 2
  // gave to 1. It leaves the caller's list and unread count, yet 2 still finds 1 among the likes
  // given.
  EXPECT_EQ(call("POST", kDelRecord, {{"uid", "2"}, {"type", "likedMe"}})["code"], 1);
  EXPECT_EQ(ids(call("GET", kLikeMe)), std::vector<std::string>{});
  EXPECT_EQ(call("GET", kUnread)["result"]["likeUnreadCount"], 0);
  EXPECT_EQ(ids(call("GET", kMyLike, nullptr, "2")), std::vector<std::string>{"1"});
  // The opposite side: "like" with uid 3 hides a like the caller gave herself.
  EXPECT_EQ(call("POST", kDelRecord, {{"uid", "3"}, {"type", "like"}})["code"], 1);
  EXPECT_EQ(ids(call("GET", kMyLike)), std::vector<std::string>{});
  EXPECT_TRUE(api.likes("1", "3"));  // still a like: it leaves the list only
  // The activity types still reach the activity lists' deletion.
  EXPECT_EQ(call("GET", kUnread)["result"]["winkUnreadCount"], 1);
  EXPECT_EQ(call("POST", kDelRecord, {{"uid", "4"}, {"type", "winkedMe"}})["code"], 1);
  // Deleting the unseen wink also takes it out of the unread count, from 1 to 0, without the list
  // having been opened.
  EXPECT_EQ(call("GET", kUnread)["result"]["winkUnreadCount"], 0);
  EXPECT_EQ(call("POST", kDelRecord, {{"uid", "4"}, {"type", "other"}})["code"],
            ApiServer::kCodeBadParameters);
}

}  // namespace
}  // namespace testkit
