// The API server's setting routes over HTTP: what each editor stores comes back in the member's
// profile, values outside their ranges are refused and change nothing, and the black list pages
// newest first and shrinks with an unblock.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "testkit/api/api_server.h"

namespace testkit {
namespace {

constexpr char kProfile[] = "/api/v6/Qvuser/qvIndex?userId=1";

// Each test gets a fresh server with member 1 signed in and members 2 to 6 as others to act on.
// The token belongs to member 1, the same id kProfile asks for, so profile() reads back what
// call() has just stored.
class SettingRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test talks to a server that did
    // not start.
    ASSERT_TRUE(api.running());
    api.add_member({.userId = "1", .userName = "Ann", .age = 30, .gender = 2, .info = "Hello"});
    for (int i = 2; i <= 6; ++i) {
      // The values follow from the id so that a list entry can be checked by arithmetic: member 6
      // gets age 26 and gender 0.
      api.add_member({.userId = std::to_string(i), .userName = "M" + std::to_string(i),
                      .avatarImgThumb = "t" + std::to_string(i), .age = 20 + i, .gender = i % 2});
    }
    token = api.sign_in("1");
  }
  // Sends one request with the member's token over a client of its own. Any method other than GET
  // and PUT goes out as DELETE. When the transport fails or the status is not 200 the result is a
  // null Json, so a comparison of its code with an expected number fails.
  base::Json call(const std::string& method, const std::string& path, const base::Json& body = {}) {
    httplib::Client client("127.0.0.1", api.peer().port());
    httplib::Headers headers{{"x-access-token", token}};
    // A null body becomes empty text, while an empty object is still sent as "{}"; the last
    // unblock request below relies on the difference.
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result res =
        method == "GET"   ? client.Get(path, headers)
        : method == "PUT" ? client.Put(path, headers, text, "application/json")
                          : client.Delete(path, headers, text, "application/json");
    if (!res || res->status != 200) return nullptr;
    // Parsing without exceptions turns a malformed answer into a discarded value instead of ending
    // the test with a throw.
    return base::Json::parse(res->body, nullptr, false);
  }
  base::Json profile() { return call("GET", kProfile)["result"]; }
  ApiServer api;
  std::string token;
};

TEST_F(SettingRoutes, EachEditorIsStoredAndReturnedWithTheProfile) {
  // The age differs from the 30 given in SetUp, so reading back 31 shows that the request was
  // stored.
  const base::Json basic = {{"age", 31},      {"height", 4},    {"weight", 7},
                            {"religion", 2},  {"education", 3}, {"maritalStatus", 1},
                            {"drink", 2},     {"smoke", 1}};
  ASSERT_EQ(call("PUT", "/api/v6/Qvuser/qvUpdateBasicInfo", basic)["code"], 1);
  ASSERT_EQ(call("PUT", "/api/v6/Qvuser/qvUpdateLookFor",
                 {{"gender", 1}, {"seek", 2}, {"distance", 3}, {"lookFor", {1, 4}}})["code"],
            1);
  ASSERT_EQ(call("PUT", "/api/v6/Qvuser/qvUpdateUserInfo", {{"info", "  a new introduction"}})
                ["code"],
            1);
  ASSERT_EQ(call("PUT", "/api/v6/Qvuser/qvUpdateInterests", {{"interests", {2, 5}}})["code"], 1);
  const base::Json p = profile();
  for (const char* key : {"height", "weight", "religion", "education", "maritalStatus", "drink",
                          "smoke"}) {
    EXPECT_EQ(p[key], basic[key]) << key;
  }
  EXPECT_EQ(p["age"], 31);
  // SetUp gave gender 2, so 1 can only come from the look-for editor, which carries the member's
  // gender along with the wishes.
  EXPECT_EQ(p["gender"], 1);
  EXPECT_EQ(p["seek"], 2);
  EXPECT_EQ(p["distance"], 3);
  EXPECT_EQ(p["lookFor"], base::Json({1, 4}));
  EXPECT_EQ(p["interests"], base::Json({2, 5}));
  // The two leading spaces must survive: the text is stored as sent, not trimmed.
  EXPECT_EQ(p["info"]["content"], "  a new introduction");
  EXPECT_EQ(p["info"]["status"], 1);  // in review again
  // A later editor keeps what an earlier one stored.
  ASSERT_EQ(call("PUT", "/api/v6/Qvuser/qvUpdateInterests", {{"interests", {1}}})["code"], 1);
  EXPECT_EQ(profile()["height"], 4);
}

TEST_F(SettingRoutes, ValuesOutsideTheirRangesAreRefusedAndChangeNothing) {
  const base::Json basic = {{"age", 31},     {"height", 4},    {"weight", 7},
                            {"religion", 2}, {"education", 3}, {"maritalStatus", 1},
                            {"drink", 2},    {"smoke", 1}};
  // Copies a valid body and alters one field; a null value removes the key, which is how the
  // missing "smoke" case is made.
  auto with = [](base::Json body, const char* key, base::Json value) {
    if (value.is_null()) {
      body.erase(key);
    } else {
      body[key] = value;
    }
    return body;
  };
  // The basic bodies start from one the test above has accepted, so each refusal is due to the
  // altered field: out of range, missing, or a string for a number. The others try a repeated or
  // too large lookFor entry, a text of nine letters spread over 17 characters, one of 1001, a
  // number as text, and interests that are empty, nine long or zero.
  const struct {
    const char* path;
    base::Json body;
  } cases[] = {
      {"/api/v6/Qvuser/qvUpdateBasicInfo", with(basic, "age", 17)},
      {"/api/v6/Qvuser/qvUpdateBasicInfo", with(basic, "age", 100)},
      {"/api/v6/Qvuser/qvUpdateBasicInfo", with(basic, "height", -1)},
      {"/api/v6/Qvuser/qvUpdateBasicInfo", with(basic, "smoke", nullptr)},
      {"/api/v6/Qvuser/qvUpdateBasicInfo", with(basic, "drink", "2")},
      {"/api/v6/Qvuser/qvUpdateLookFor", {{"gender", 3}, {"seek", 1}, {"distance", 1}, {"lookFor", {1}}}},
      {"/api/v6/Qvuser/qvUpdateLookFor", {{"gender", 1}, {"seek", 1}, {"distance", 1}, {"lookFor", {1, 1}}}},
      {"/api/v6/Qvuser/qvUpdateLookFor", {{"gender", 1}, {"seek", 1}, {"distance", 1}, {"lookFor", {33}}}},
      {"/api/v6/Qvuser/qvUpdateUserInfo", {{"info", "a b c d e f g h i"}}},
      {"/api/v6/Qvuser/qvUpdateUserInfo", {{"info", std::string(1001, 'x')}}},
      {"/api/v6/Qvuser/qvUpdateUserInfo", {{"info", 12345678901}}},
      {"/api/v6/Qvuser/qvUpdateInterests", {{"interests", base::Json::array()}}},
      {"/api/v6/Qvuser/qvUpdateInterests", {{"interests", {1, 2, 3, 4, 5, 6, 7, 8, 9}}}},
      {"/api/v6/Qvuser/qvUpdateInterests", {{"interests", {0}}}},
  };
  const base::Json before = profile();
  for (const auto& c : cases) {
    const base::Json answer = call("PUT", c.path, c.body);
    EXPECT_EQ(answer["code"], ApiServer::kCodeBadParameters) << c.path << " " << c.body.dump();
  }
  // One comparison of the whole profile after all the cases also catches a refused request that
  // stored some of its fields.
  EXPECT_EQ(profile(), before);
}

TEST_F(SettingRoutes, TheBlackListPagesNewestFirstAndShrinksWithAnUnblock) {
  // Blocks are added straight to the server's state, in the order 2 to 6, so newest first means 6,
  // 5, 4, 3, 2.
  for (const char* id : {"2", "3", "4", "5", "6"}) api.add_block("1", id);
  // In this route "offset" carries the page size and "start" the page number, counted from 1. With
  // two per page the five blocks fall into 6 and 5, then 4 and 3, then 2 alone.
  auto page = [&](int start) {
    return call("GET", "/api/v6/Qvpersonal/qvBlackList?offset=2&start=" + std::to_string(start));
  };
  const base::Json first = page(1);
  ASSERT_EQ(first["code"], 1);
  ASSERT_EQ(first["result"].size(), 2u);
  EXPECT_EQ(first["result"][0]["userId"], "6");
  EXPECT_EQ(first["result"][0]["userName"], "M6");
  EXPECT_EQ(first["result"][0]["avatarImgThumb"], "t6");
  EXPECT_EQ(first["result"][0]["age"], 26);
  // The list reports the member's gender under the name "sex"; 6 % 2 gives 0.
  EXPECT_EQ(first["result"][0]["sex"], 0);
  EXPECT_GT(first["result"][0]["time"].get<int64_t>(), 0);
  EXPECT_EQ(first["result"][1]["userId"], "5");
  EXPECT_EQ(page(3)["result"].size(), 1u);
  // A page past the end is an empty list, whereas page 0 is refused as a bad parameter.
  EXPECT_EQ(page(4)["result"].size(), 0u);
  EXPECT_EQ(page(0)["code"], ApiServer::kCodeBadParameters);
  // Both numbers are required, whole and within bounds.
  for (const char* query : {"offset=500&start=1", "start=1", "offset=2", "offset=2&start=1x",
                            "offset=-2&start=1", "offset=2&start=99999999999"}) {
    EXPECT_EQ(call("GET", std::string("/api/v6/Qvpersonal/qvBlackList?") + query)["code"],
              ApiServer::kCodeBadParameters)
        << query;
  }

  ASSERT_EQ(call("DELETE", "/api/v6/Qvpersonal/qvCancelBlock", {{"blockUserId", "5"}})["code"], 1);
  EXPECT_FALSE(api.is_blocked("1", "5"));
  // Without 5 the order is 6, 4, 3, 2, so 4 moves up to second place on the first page.
  EXPECT_EQ(page(1)["result"][1]["userId"], "4");
  EXPECT_EQ(call("DELETE", "/api/v6/Qvpersonal/qvCancelBlock", base::Json::object())["code"],
            ApiServer::kCodeBadParameters);
}

}  // namespace
}  // namespace testkit
