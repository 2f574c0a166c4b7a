// The API server's profile routes over HTTP: profiles and albums as another member sees them,
// visits recorded for the signed-in caller only, blocks both ways, and the reports and contact
// messages kept with their photo keys.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "testkit/api/api_server.h"

namespace testkit {
namespace {

class ProfileRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api.running());
    api.add_member({.userId = "1", .userName = "Ann", .city = "Porto", .country = "Portugal"});
    api.add_member({.userId = "2", .userName = "Ben", .age = 33, .gender = 1, .info = "Hi"});
    api.add_member({.userId = "3", .userName = "Cy"});
    api.add_member({.userId = "4", .userName = "Suspended", .isBlock = true});
    api.set_album("2", {{"http://h/2a.jpg", "http://h/2a_t.jpg", 3}, {"http://h/2b.jpg", "t", 2}});
    api.set_profile_details("2", {{"height", 5}, {"interests", {1, 3}}, {"seek", 2}});
    token = api.sign_in("1");
  }
  base::Json call(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& as = "") {
    httplib::Client client("127.0.0.1", api.peer().port());
    httplib::Headers headers{{"x-access-token", as.empty() ? token : as}};
    httplib::Result res = method == "GET" ? client.Get(path, headers)
                                          : client.Post(path, headers, body, "application/json");
    if (!res || res->status != 200) return nullptr;
    return base::Json::parse(res->body, nullptr, false);
  }
  ApiServer api;
  std::string token;
};

TEST_F(ProfileRoutes, ProfileAndAlbumCarryTheMemberAndTheCallersOwnState) {
  api.add_favourite("1", "2", 100);
  api.add_wink("1", "2", "Hello", 100);
  base::Json p = call("GET", "/api/v6/Qvuser/qvIndex?userId=2&type=3&visitUserId=1");
  ASSERT_EQ(p["code"], 1);
  const base::Json& r = p["result"];
  EXPECT_EQ(r["userName"], "Ben");
  EXPECT_EQ(r["age"], 33);
  EXPECT_EQ(r["info"]["content"], "Hi");
  EXPECT_EQ(r["info"]["status"], 3);
  EXPECT_EQ(r["isCollection"], true);
  EXPECT_EQ(r["isWink"], true);
  EXPECT_EQ(r["height"], 5);
  EXPECT_EQ(r["interests"], base::Json({1, 3}));
  base::Json a = call("GET", "/api/v6/Qvphoto/qvGetPhoto?userId=2&visitUserId=1");
  ASSERT_EQ(a["code"], 1);
  ASSERT_EQ(a["result"].size(), 2u);
  EXPECT_EQ(a["result"][0]["photo"], "http://h/2a.jpg");
  EXPECT_EQ(a["result"][1]["status"], 2);

  // The look is a visit for the caller, whatever "visitUserId" claims; looking at oneself and a
  // request without "visitUserId" record none.
  call("GET", "/api/v6/Qvuser/qvIndex?userId=2&visitUserId=3");
  call("GET", "/api/v6/Qvuser/qvIndex?userId=1&visitUserId=1");
  call("GET", "/api/v6/Qvuser/qvIndex?userId=3");
  base::Json visitors = call("GET", "/api/v6/Qvhot/qvVisitors", "", api.sign_in("2"));
  ASSERT_EQ(visitors["result"].size(), 1u);
  EXPECT_EQ(visitors["result"][0]["userId"], "1");
  EXPECT_EQ(visitors["result"][0]["visitNumber"], 2);
  EXPECT_EQ(call("GET", "/api/v6/Qvhot/qvVisitors", "", api.sign_in("3"))["result"].size(), 0u);
  EXPECT_EQ(call("GET", "/api/v6/Qvhot/qvVisitors", "", api.sign_in("1"))["result"].size(), 0u);
}

TEST_F(ProfileRoutes, RefusalsOfProfilesAlbumsAndActions) {
  struct Case {
    const char *method, *path, *body;
    int64_t code;
  } cases[] = {
      {"GET", "/api/v6/Qvuser/qvIndex", "", ApiServer::kCodeBadParameters},
      {"GET", "/api/v6/Qvuser/qvIndex?userId=99", "", ApiServer::kCodeNoSuchMember},
      {"GET", "/api/v6/Qvuser/qvIndex?userId=4", "", ApiServer::kCodeUnavailableMember},
      {"GET", "/api/v6/Qvphoto/qvGetPhoto?userId=4", "", ApiServer::kCodeUnavailableMember},
      {"POST", "/api/v6/Qvpersonal/qvBlock", R"({"blockUserId":"1"})", ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvpersonal/qvBlock", R"({"blockUserId":"99"})", ApiServer::kCodeNoSuchMember},
      {"POST", "/api/v6/Qvwink/qvSend", R"({"toUserId":"2"})", ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvpersonal/qvReportUser", R"({"beReportUserId":"2","content":"   "})",
       ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvpersonal/qvReportUser", R"({"beReportUserId":"99","content":"x"})",
       ApiServer::kCodeNoSuchMember},
      {"POST", "/api/v6/Qvpersonal/qvReportUser",
       R"({"beReportUserId":"2","reportPhoto":["a","b","c","d"]})", ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvpersonal/qvReportBug", R"({"content":"","reportPhoto":[7]})",
       ApiServer::kCodeBadParameters},
  };
  for (const Case& c : cases) {
    base::Json answer = call(c.method, c.path, c.body);
    ASSERT_TRUE(answer.is_object()) << c.path;
    EXPECT_EQ(answer["code"], c.code) << c.path << " " << c.body;
  }
  EXPECT_TRUE(api.reports("member").empty());
  EXPECT_TRUE(api.reports("contact").empty());
  EXPECT_FALSE(api.is_blocked("1", "99"));
}

TEST_F(ProfileRoutes, ABlockHidesTheMemberFromTheBlockersListsAndProfilesBothWays) {
  api.add_visit("2", "1", 100);
  api.add_favourite("1", "2", 100);
  ASSERT_EQ(call("POST", "/api/v6/Qvpersonal/qvBlock", R"({"blockUserId":"2"})")["code"], 1);
  EXPECT_TRUE(api.is_blocked("1", "2"));
  for (const char* list : {"/api/v6/Qvhot/qvVisitors", "/api/v6/Qvhot/qvCollection"}) {
    base::Json rows = call("GET", list)["result"];
    EXPECT_EQ(rows.size(), 0u) << list;
  }
  base::Json browse = call("POST", "/api/v6/Qvhome/qvIndex", R"({"start":1,"offset":20})");
  ASSERT_EQ(browse["result"].size(), 1u);
  EXPECT_EQ(browse["result"][0]["userId"], "3");
  base::Json answer = call("GET", "/api/v6/Qvuser/qvIndex?userId=2&visitUserId=1");
  EXPECT_EQ(answer["code"], ApiServer::kCodeUnavailableMember);
  EXPECT_FALSE(answer["msg"].get<std::string>().empty());
  // The blocked member cannot look back or wink either; the member's own lists keep the blocker.
  const std::string ben = api.sign_in("2");
  EXPECT_EQ(call("GET", "/api/v6/Qvuser/qvIndex?userId=1", "", ben)["code"],
            ApiServer::kCodeUnavailableMember);
  EXPECT_EQ(call("POST", "/api/v6/Qvwink/qvSend", R"({"toUserId":"1","wink":"Hi"})", ben)["code"],
            ApiServer::kCodeUnavailableMember);
  EXPECT_EQ(call("GET", "/api/v6/Qvhot/qvCollectionMe", "", ben)["result"].size(), 1u);
}

TEST_F(ProfileRoutes, WinksReportsAndContactMessagesAreKeptWithTheirPhotos) {
  ASSERT_EQ(call("POST", "/api/v6/Qvwink/qvSend", R"({"toUserId":"2","wink":"Nice"})")["code"], 1);
  base::Json winks = call("GET", "/api/v6/Qvwink/qvWinkMe", "", api.sign_in("2"))["result"];
  ASSERT_EQ(winks.size(), 1u);
  EXPECT_EQ(winks[0]["wink"], "Nice");
  ASSERT_EQ(call("POST", "/api/v6/Qvpersonal/qvReportUser",
                 R"({"content":"  ","beReportUserId":"2","reportPhoto":["k1.jpg"]})")["code"],
            1);
  ASSERT_EQ(call("POST", "/api/v6/Qvpersonal/qvReportBug", R"({"content":"Crash on start"})")["code"],
            1);
  auto reports = api.reports("member");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].userId, "1");
  EXPECT_EQ(reports[0].body["beReportUserId"], "2");
  EXPECT_EQ(reports[0].body["content"], "  ");
  EXPECT_EQ(reports[0].body["reportPhoto"], base::Json({"k1.jpg"}));
  auto contacts = api.reports("contact");
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].body["content"], "Crash on start");
  EXPECT_EQ(contacts[0].body["reportPhoto"], base::Json::array());
}

}  // namespace
}  // namespace testkit
