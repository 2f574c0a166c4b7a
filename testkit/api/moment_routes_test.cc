// The API server's Moments routes over HTTP: posting with storage keys, the feed by the authors'
// gender and pages, praise, comments and replies with their unread count, deletion answered by
// "404" everywhere, and the seeded feed.
#include "testkit/api/moment_routes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/api/api_server.h"
#include "testkit/api/internal/route_families.h"

namespace testkit {
namespace {

// Fixture for the tests below. The framework builds a new object for each test, so the server, its
// members and the tokens start afresh each time. Tests change the state directly, with functions
// such as add_moment, or over HTTP with call(), and then judge the answered envelope.
class MomentRoutes : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test goes on to call a server
  // that did not start.
  void SetUp() override {
    ASSERT_TRUE(api.running());
    api.add_member({.userId = "1", .userName = "Ann", .age = 28, .gender = 2});
    api.add_member({.userId = "2", .userName = "Ben", .age = 33, .gender = 1});
    api.add_member({.userId = "3", .userName = "Cy", .age = 25, .gender = 1});
    api.set_image_host("http://img/");
    for (const char* id : {"1", "2", "3"}) tokens[id] = api.sign_in(id);
  }
  // Sends one request with the token of member `as` and returns the parsed envelope. A member
  // without a token gets an empty entry in `tokens` and so sends an empty header. The result is
  // null when no answer came or its status was not 200; looking up "code" in that gives null, so a
  // comparison with a number fails instead of throwing.
  base::Json call(const std::string& method, const std::string& path, const base::Json& body,
                  const std::string& as) {
    httplib::Client client("127.0.0.1", api.peer().port());
    httplib::Headers headers{{"x-access-token", tokens[as]}};
    // Dumping a null value would send the text "null", so a call without a body sends an empty one
    // instead.
    const std::string text = body.is_null() ? "" : body.dump();
    // A method other than GET, PUT or DELETE goes out as POST. GET drops the body, so its
    // parameters have to be in the path.
    httplib::Result res = method == "GET"    ? client.Get(path, headers)
                          : method == "PUT"    ? client.Put(path, headers, text, "application/json")
                          : method == "DELETE" ? client.Delete(path, headers, text, "application/json")
                                               : client.Post(path, headers, text, "application/json");
    // The API's own refusals pass this check: a 404 that a test sees is the envelope's code, sent
    // with HTTP status 200.
    if (!res || res->status != 200) return nullptr;
    return base::Json::parse(res->body, nullptr, false);
  }
  // `start` is the page, counted from 1, and `offset` is the number of moments on a page, not a
  // number of rows to skip.
  base::Json feed(const std::string& as, const base::Json& genders, int start = 1, int offset = 20) {
    return call("POST", "/api/v6/Qvverses/qvLists",
                {{"gender", genders}, {"offset", offset}, {"start", start}}, as);
  }
  ApiServer api;
  std::map<std::string, std::string> tokens;
};

TEST_F(MomentRoutes, PostedMomentsLeadTheFeedOfTheirAuthorsGender) {
  // The photo is a list holding one key. The same field as a bare string is among the refused
  // bodies further down.
  base::Json made = call("POST", "/api/v6/Qvverses/qvIssue",
                         {{"content", "  Beach day  "}, {"photo", {"k1_640x480_"}}}, "2");
  ASSERT_EQ(made["code"], 1);
  // Blanks around a text are kept as posted, although a text of nothing but blanks is refused.
  EXPECT_EQ(made["result"]["content"], "  Beach day  ");
  EXPECT_EQ(made["result"]["userName"], "Ben");
  EXPECT_EQ(made["result"]["versesPhoto"][0]["photo"], "http://img/k1_640x480_");
  // A time of 1000 seconds after 1970 puts Ann's moment behind Ben's, which was posted just now,
  // whatever the order of insertion.
  add_moment(api, {.userId = "1", .content = "Older", .time = 1000});
  // Ann has gender 2 and Ben has 1, so {1} leaves only Ben's moment and {2} only Ann's. An empty
  // list filters nothing and gives the same feed as {1, 2}.
  struct Case {
    base::Json genders;
    std::vector<std::string> authors;
  } cases[] = {{{1, 2}, {"2", "1"}}, {{1}, {"2"}}, {{2}, {"1"}}, {base::Json::array(), {"2", "1"}}};
  for (const auto& c : cases) {
    base::Json page = feed("3", c.genders);
    ASSERT_EQ(page["code"], 1) << c.genders;
    std::vector<std::string> authors;
    for (const auto& m : page["result"]) authors.push_back(m["userId"]);
    EXPECT_EQ(authors, c.authors) << c.genders;
  }
  // Pages of one.
  EXPECT_EQ(feed("3", {1, 2}, 2, 1)["result"][0]["content"], "Older");
  // With one moment a page, page 3 skips (3 - 1) * 1 = 2 moments, which is all there are.
  EXPECT_TRUE(feed("3", {1, 2}, 3, 1)["result"].empty());

  for (const base::Json& refused :
       {base::Json{{"content", "   "}}, base::Json{{"content", "x"}, {"photo", {"../etc"}}},
        base::Json{{"content", "x"}, {"photo", "k"}}, base::Json{{"content", std::string(2001, 'a')}}}) {
    EXPECT_EQ(call("POST", "/api/v6/Qvverses/qvIssue", refused, "2")["code"],
              ApiServer::kCodeBadParameters)
        << refused;
  }
}

TEST_F(MomentRoutes, PraisesCommentsAndRepliesWithTheUnreadCount) {
  const int64_t id = add_moment(api, {.userId = "1", .content = "Hello"});
  // The id goes as text here and as a number in the comments below; the routes take both.
  const base::Json ref = {{"versesId", std::to_string(id)}};
  EXPECT_EQ(call("PUT", "/api/v6/Qvverses/qvPraise", ref, "2")["code"], 1);
  EXPECT_EQ(call("PUT", "/api/v6/Qvverses/qvPraise", ref, "3")["code"], 1);
  EXPECT_EQ(call("DELETE", "/api/v6/Qvverses/qvCancelPraise", ref, "3")["code"], 1);
  // Two praises less the one taken back leave Ben's, which also makes isLike true for him further
  // down.
  EXPECT_EQ(praise_count(api, id), 1);

  base::Json c = call("POST", "/api/v6/Qvverses/qvMoment",
                      {{"versesId", id}, {"content", "Nice!"}}, "2");
  ASSERT_EQ(c["code"], 1);
  EXPECT_EQ(c["result"]["level"], 1);
  EXPECT_EQ(c["result"]["userName"], "Ben");
  // Naming toUserId turns the comment into a reply: level 2 instead of 1, addressed to Ben.
  base::Json r = call("POST", "/api/v6/Qvverses/qvMoment",
                      {{"versesId", id}, {"content", "Thanks"}, {"toUserId", "2"}}, "1");
  ASSERT_EQ(r["code"], 1);
  EXPECT_EQ(r["result"]["level"], 2);
  EXPECT_EQ(r["result"]["toUserName"], "Ben");

  const std::string q = "?versesId=" + std::to_string(id);
  base::Json detail = call("GET", "/api/v6/Qvverses/qvGetUserVerses" + q + "&userId=1", nullptr, "2");
  EXPECT_EQ(detail["result"]["likeCount"], 1);
  EXPECT_EQ(detail["result"]["isLike"], true);
  // Replies count as comments: Ben's one and Ann's one make 2.
  EXPECT_EQ(detail["result"]["commentCount"], 2);
  base::Json list = call("GET", "/api/v6/Qvverses/qvGetMoment" + q + "&offset=20&start=1", nullptr, "3");
  ASSERT_EQ(list["result"].size(), 2u);
  EXPECT_EQ(list["result"][0]["content"], "Thanks");  // newest first

  // Ann has Ben's comment waiting, Ben has Ann's reply; reading the list clears the count.
  EXPECT_EQ(call("GET", "/api/v6/Qvverses/qvGetUserVersesCount", nullptr, "1")["result"]["count"], 1);
  // Both counts have to be read before qvToMyReplies is called, because that call clears Ben's.
  EXPECT_EQ(call("GET", "/api/v6/Qvverses/qvGetUserVersesCount", nullptr, "2")["result"]["count"], 1);
  base::Json mine = call("GET", "/api/v6/Qvverses/qvToMyReplies?offset=20&start=1", nullptr, "2");
  ASSERT_EQ(mine["result"].size(), 1u);
  EXPECT_EQ(mine["result"][0]["content"], "Thanks");
  // The answer still marks the reply as unread although the same request clears the count, so the
  // flag shows the state before the reading.
  EXPECT_EQ(mine["result"][0]["notVisit"], true);
  EXPECT_EQ(call("GET", "/api/v6/Qvverses/qvGetUserVersesCount", nullptr, "2")["result"]["count"], 0);
  base::Json written = call("GET", "/api/v6/Qvverses/qvMyComments?offset=20&start=1", nullptr, "2");
  ASSERT_EQ(written["result"].size(), 1u);
  EXPECT_EQ(written["result"][0]["userName"], "Ann");  // the member the comment went to
}

TEST_F(MomentRoutes, AGoneMomentIsA404EverywhereAndOnlyItsAuthorDeletes) {
  const int64_t id = add_moment(api, {.userId = "1", .content = "Short-lived"});
  const base::Json ref = {{"versesId", id}};
  // Ben tries while the moment still exists, so his refusal is about who he is and has a code
  // other than the 404 of a gone moment.
  EXPECT_EQ(call("DELETE", "/api/v6/Qvverses/qvDelVerses", ref, "2")["code"],
            ApiServer::kCodeBadParameters);
  EXPECT_EQ(call("DELETE", "/api/v6/Qvverses/qvDelVerses", ref, "1")["code"], 1);
  const std::string q = "?versesId=" + std::to_string(id);
  EXPECT_EQ(call("GET", "/api/v6/Qvverses/qvGetUserVerses" + q, nullptr, "2")["code"], 404);
  EXPECT_EQ(call("GET", "/api/v6/Qvverses/qvGetMoment" + q, nullptr, "2")["code"], 404);
  EXPECT_EQ(call("PUT", "/api/v6/Qvverses/qvPraise", ref, "2")["code"], 404);
  EXPECT_EQ(call("POST", "/api/v6/Qvverses/qvMoment", {{"versesId", id}, {"content", "?"}}, "2")["code"], 404);
  EXPECT_TRUE(feed("2", {1, 2})["result"].empty());
  EXPECT_FALSE(moment_exists(api, id));
}

TEST_F(MomentRoutes, AStartPagePastTheLastIsRefusedOnEveryPagedList) {
  // (start - 1) * offset overflowed for these, which ended the sanitizer build of the server.
  const int64_t id = add_moment(api, {.userId = "1", .content = "Paged"});
  // This start still fits in 64 bits, but multiplied by a page size of 100 it comes to about
  // 10^20, past the limit of about 9.2 * 10^18.
  const std::string huge = "999999999999999999";
  // The smallest start that is refused; `last`, one less, is the largest that is accepted, so the
  // two pin the limit from both sides.
  const std::string far = std::to_string(Page::kMaxStart + 1);
  const std::string last = std::to_string(Page::kMaxStart);
  const std::string moment = std::to_string(id);
  struct Case {
    std::string method, path;
    base::Json body;
  };
  // Builds the same requests for a given start, so refused and accepted values go through
  // identical routes. They cover GET and POST, and numbers sent as text as well as plain ones.
  const auto cases = [&](const std::string& start) {
    const std::string query = "?offset=100&start=" + start;
    return std::vector<Case>{
        {"POST", "/api/v6/Qvverses/qvLists", {{"start", start}, {"offset", "100"}}},
        {"POST", "/api/v6/Qvverses/qvGetUserList", {{"start", start}, {"offset", 100}}},
        {"GET", "/api/v6/Qvverses/qvGetUserList" + query, nullptr},
        {"GET", "/api/v6/Qvverses/qvGetMoment" + query + "&versesId=" + moment, nullptr},
        {"GET", "/api/v6/Qvverses/qvToMyReplies" + query, nullptr},
        {"POST", "/api/v6/Qvverses/qvMyComments", {{"start", start}, {"offset", 100}}},
    };
  };
  for (const std::string& start : {huge, far}) {
    for (const Case& c : cases(start)) {
      EXPECT_EQ(call(c.method, c.path, c.body, "2")["code"], ApiServer::kCodeBadParameters)
          << c.method << " " << c.path << " start " << start;
    }
  }
  // The last page allowed is an empty page, and the server still answers.
  for (const Case& c : cases(last)) {
    const base::Json page = call(c.method, c.path, c.body, "2");
    EXPECT_EQ(page["code"], 1) << c.method << " " << c.path;
    EXPECT_TRUE(page["result"].empty()) << c.method << " " << c.path;
  }
  // An ordinary first page afterwards shows that the extreme requests left the server working.
  EXPECT_EQ(feed("2", {1, 2})["result"][0]["content"], "Paged");
}

TEST_F(MomentRoutes, TheSeedGivesAFeedWorthReadingOnce) {
  // Adds 26 members, ids 104 to 129, with genders alternating: 4 % 2 + 1 = 1, then 5 % 2 + 1 = 2.
  // The seed thus has 29 members to draw from, counting the fixture's three.
  for (int i = 4; i < 30; ++i) {
    api.add_member({.userId = std::to_string(100 + i), .userName = "M" + std::to_string(i),
                    .age = 20 + i, .gender = i % 2 + 1});
  }
  seed_moments(api);
  base::Json page = feed("1", {1, 2});
  ASSERT_EQ(page["code"], 1);
  ASSERT_GE(page["result"].size(), 10u);
  // Starting from the largest value lets the first moment pass the order check, whatever its time.
  int64_t photos = 0, comments = 0, texts = 0, previous = INT64_MAX;
  for (const auto& m : page["result"]) {
    photos += static_cast<int64_t>(m["versesPhoto"].size());
    comments += m["commentCount"].get<int64_t>();
    texts += m["content"].get<std::string>().empty() ? 0 : 1;
    // Newest first, with equal times allowed, since times are whole seconds.
    EXPECT_LE(m["time"].get<int64_t>(), previous);
    previous = m["time"];
  }
  EXPECT_GT(photos, 20);
  EXPECT_GT(comments, 10);
  EXPECT_GT(texts, 10);
  const size_t before = page["result"].size();
  seed_moments(api);
  EXPECT_EQ(feed("1", {1, 2})["result"].size(), before);
}

}  // namespace
}  // namespace testkit
