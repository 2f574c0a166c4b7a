// The API server's discovery routes over HTTP: refusals of bad pages and parameters, members
// kept out of the lists, and entries kept per member in both directions.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testkit/api/api_server.h"
#include "testkit/api/seed.h"

namespace testkit {
namespace {

class DiscoveryRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api.running());
    for (const char* id : {"1", "2", "3", "4"}) api.add_member({.userId = id, .userName = id});
    api.add_member({.userId = "5", .userName = "gone", .isDelete = true});
    token = api.sign_in("1");
  }
  // The envelope of a request as member 1 (or with no token).
  base::Json call(const std::string& method, const std::string& path, const std::string& body = "",
                  bool signed_in = true) {
    httplib::Client client("127.0.0.1", api.peer().port());
    httplib::Headers headers;
    if (signed_in) headers.emplace("x-access-token", token);
    httplib::Result res = method == "GET"    ? client.Get(path, headers)
                          : method == "POST" ? client.Post(path, headers, body, "application/json")
                          : method == "PUT"
                              ? client.Put(path, headers, body, "application/json")
                              : client.Delete(path, headers, body, "application/json");
    if (!res || res->status != 200) return nullptr;
    return base::Json::parse(res->body, nullptr, false);
  }
  ApiServer api;
  std::string token;
};

TEST_F(DiscoveryRoutes, BadPagesAndParametersAreRefusedWithTheirReason) {
  struct Case {
    const char *method, *path, *body;
    int64_t code;
  } cases[] = {
      {"GET", "/api/v6/Qvhot/qvVisitors?start=0&offset=20", "", ApiServer::kCodeBadParameters},
      {"GET", "/api/v6/Qvhot/qvVisitors?start=1&offset=500", "", ApiServer::kCodeBadParameters},
      {"GET", "/api/v6/Qvwink/qvWink?start=x", "", ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvhome/qvIndex", R"({"start":"1","offset":20})",
       ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvuser/qvAddCollection", R"({"collectionUserId":"1"})",
       ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvuser/qvAddCollection", R"({"collectionUserId":"99"})",
       ApiServer::kCodeNoSuchMember},
      {"POST", "/api/v6/Qvuser/qvAddCollection", R"({"collectionUserId":"5"})",
       ApiServer::kCodeNoSuchMember},
      {"POST", "/api/v6/Qvhot/deleteLog", R"({"uid":"2","type":"all"})",
       ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvhot/deleteLog", R"({"type":"wink"})", ApiServer::kCodeBadParameters},
  };
  for (const Case& c : cases) {
    base::Json answer = call(c.method, c.path, c.body);
    ASSERT_TRUE(answer.is_object()) << c.path;
    EXPECT_EQ(answer["code"], c.code) << c.path << " " << c.body;
    EXPECT_FALSE(answer["msg"].get<std::string>().empty());
  }
  EXPECT_EQ(call("GET", "/api/v6/Qvhot/qvMessageCount", "", false)["code"],
            ApiServer::kCodeSignedOut);
}

TEST_F(DiscoveryRoutes, EntriesAreKeptPerMemberBothWaysAndDeletionsHideOneSideOnly) {
  api.add_wink("1", "2", "Hi", 100);
  api.add_wink("3", "1", "Hello", 200);
  api.add_visit("4", "1", 300, 2);
  api.add_visit("4", "1", 400);
  api.add_visit("5", "1", 500);  // a removed member is not listed
  EXPECT_EQ(call("POST", "/api/v6/Qvuser/qvAddCollection", R"({"collectionUserId":2})")["code"], 1);
  EXPECT_TRUE(api.is_favourite("1", "2"));

  base::Json counts = call("GET", "/api/v6/Qvhot/qvMessageCount")["result"];
  EXPECT_EQ(counts, (base::Json{{"winkUnreadCount", 1},
                                {"visitUnreadCount", 1},
                                {"collectionUnreadCount", 0},
                                {"likeUnreadCount", 0},
                                {"matchUnreadCount", 0},
                                {"giftUnreadCount", 0}}));
  base::Json visitors = call("GET", "/api/v6/Qvhot/qvVisitors?offset=20&start=1")["result"];
  ASSERT_EQ(visitors.size(), 1u);
  EXPECT_EQ(visitors[0]["userId"], "4");
  EXPECT_EQ(visitors[0]["visitNumber"], 3);
  EXPECT_EQ(visitors[0]["time"], 400);
  EXPECT_EQ(visitors[0]["notVisit"], true);
  EXPECT_EQ(call("GET", "/api/v6/Qvhot/qvMessageCount")["result"]["visitUnreadCount"], 0);

  base::Json sent = call("GET", "/api/v6/Qvwink/qvWink")["result"];
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["userId"], "2");
  EXPECT_EQ(sent[0]["toUserId"], "2");
  base::Json got = call("GET", "/api/v6/Qvwink/qvWinkMe")["result"];
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["toUserId"], "3");
  EXPECT_EQ(got[0]["wink"], "Hello");
  EXPECT_EQ(call("GET", "/api/v6/Qvhome/qvIndex", "")["code"], nullptr);  // POST only

  // The browse list marks the favourite; the other member sees who favourited them.
  base::Json actives = call("POST", "/api/v6/Qvhome/qvIndex", "{}")["result"];
  ASSERT_EQ(actives.size(), 3u);  // 2, 3, 4: neither the caller nor the removed member
  EXPECT_EQ(actives[0]["userId"], "2");
  EXPECT_EQ(actives[0]["isCollection"], true);
  EXPECT_EQ(actives[1]["isCollection"], false);
  token = api.sign_in("2");
  base::Json favoured = call("GET", "/api/v6/Qvhot/qvCollectionMe")["result"];
  ASSERT_EQ(favoured.size(), 1u);
  EXPECT_EQ(favoured[0]["userId"], "1");
  base::Json winks = call("GET", "/api/v6/Qvwink/qvWinkMe")["result"];
  ASSERT_EQ(winks.size(), 1u);
  EXPECT_EQ(winks[0]["toUserId"], "1");
  // Member 2 deletes the received wink; member 1 still has it among the winks sent.
  EXPECT_EQ(call("POST", "/api/v6/Qvhot/deleteLog", R"({"uid":"1","type":"winkedMe"})")["code"], 1);
  EXPECT_TRUE(call("GET", "/api/v6/Qvwink/qvWinkMe")["result"].empty());
  token = api.sign_in("1");
  EXPECT_EQ(call("GET", "/api/v6/Qvwink/qvWink")["result"].size(), 1u);
  EXPECT_EQ(
      call("DELETE", "/api/v6/Qvuser/qvCancelCollection", R"({"collectionUserId":"2"})")["code"],
      1);
  EXPECT_FALSE(api.is_favourite("1", "2"));
  EXPECT_TRUE(call("GET", "/api/v6/Qvhot/qvCollection")["result"].empty());
}

// One rule both ways: once either member blocks the other, neither sees the other in the lists,
// the cards or the counts, and a like is refused; unblocking brings it all back.
TEST_F(DiscoveryRoutes, ABlockHidesBothMembersFromEachOtherInListsCardsAndCounts) {
  api.add_visit("2", "1", 100);
  api.add_favourite("2", "1", 100);
  api.add_wink("2", "1", "Hi", 100);
  api.add_like("2", "1", 100);
  const std::string two = api.sign_in("2");
  httplib::Client client("127.0.0.1", api.peer().port());
  auto as = [&](const std::string& who, const std::string& method, const std::string& path,
                const std::string& body = "") {
    httplib::Headers headers{{"x-access-token", who}};
    httplib::Result res = method == "GET" ? client.Get(path, headers)
                          : method == "POST"
                              ? client.Post(path, headers, body, "application/json")
                              : client.Delete(path, headers, body, "application/json");
    return res && res->status == 200 ? base::Json::parse(res->body, nullptr, false) : base::Json();
  };
  auto listed = [&](const std::string& who, const std::string& method, const std::string& path) {
    std::vector<std::string> out;
    const base::Json answer = as(who, method, path, "{}");
    for (const auto& row : answer["result"]) out.push_back(row["userId"]);
    return out;
  };
  auto counts = [&] {
    const base::Json c = as(token, "GET", "/api/v6/Qvhot/qvMessageCount")["result"];
    return std::vector<int64_t>{c["winkUnreadCount"], c["visitUnreadCount"],
                                c["collectionUnreadCount"], c["likeUnreadCount"]};
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(counts(), (std::vector<int64_t>{1, 1, 1, 1}));
  ASSERT_EQ(as(token, "POST", "/api/v6/Qvpersonal/qvBlock", R"({"blockUserId":"2"})")["code"], 1);
  EXPECT_EQ(counts(), (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_TRUE(listed(token, "GET", "/api/v6/Qvhot/qvVisitors").empty());
  // The blocked member no longer sees the blocker anywhere, and cannot like them.
  const struct {
    const char *method, *path;
  } views[] = {{"POST", "/api/v6/Qvhome/qvIndex"},
               {"POST", "/api/v6/Qvhome/qvLocal"},
               {"GET", "/api/v6/Qvmatch/qvIndex?requestLng=0&requestLat=0&seek=0"},
               {"GET", "/api/v6/Qvhot/qvView"},
               {"GET", "/api/v6/Qvhot/qvLike"}};
  for (const auto& v : views) {
    const Ids ids = listed(two, v.method, v.path);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "1"), 0) << v.path;
  }
  EXPECT_EQ(listed(two, "POST", "/api/v6/Qvhome/qvIndex"), (Ids{"3", "4"}));
  EXPECT_EQ(as(two, "POST", "/api/v6/Qvuser/qvAddConcern", R"({"concernUserId":"1"})")["code"],
            ApiServer::kCodeUnavailableMember);
  ASSERT_EQ(
      as(token, "DELETE", "/api/v6/Qvpersonal/qvCancelBlock", R"({"blockUserId":"2"})")["code"], 1);
  EXPECT_EQ(counts(), (std::vector<int64_t>{1, 1, 1, 1}));
  EXPECT_EQ(listed(two, "POST", "/api/v6/Qvhome/qvIndex"), (Ids{"1", "3", "4"}));
}

// A small population with known traits for the browse filter and the Nearby order.
class BrowseFilterRoutes : public DiscoveryRoutes {
 protected:
  void SetUp() override {
    DiscoveryRoutes::SetUp();
    struct Seeded {
      const char* id;
      int64_t age, gender;
      ApiMemberTraits traits;
    } population[] = {
        {"1", 30, 2, {5, 5, 1, 2, 38.7223, -9.1393}},       // the caller, in Lisbon
        {"2", 24, 1, {3, 4, 1, 2, 41.1579, -8.6291}},       // Porto
        {"3", 41, 1, {10, 12, 2, 8, 52.52, 13.405}},        // Berlin
        {"4", 33, 2, {6, 6, 4, 1 | 16, 38.7300, -9.1500}},  // Lisbon, a kilometre away
        {"6", 58, 1, {14, 20, 3, 4, 34.6937, 135.5023}},    // Osaka
    };
    for (const Seeded& m : population) {
      api.add_member({.userId = m.id, .userName = m.id, .age = m.age, .gender = m.gender});
      set_member_traits(api, m.id, m.traits);
    }
    api.add_member({.userId = "7", .userName = "unplaced", .age = 35, .gender = 1});
  }
  std::vector<std::string> ids(const std::string& path, const std::string& body) {
    base::Json answer = call("POST", path, body);
    std::vector<std::string> out;
    if (!answer.is_object() || answer["code"] != ApiServer::kCodeSuccess) {
      out.push_back("refused: " + answer.dump());
      return out;
    }
    for (const auto& row : answer["result"]) out.push_back(row["userId"].get<std::string>());
    return out;
  }
};

TEST_F(BrowseFilterRoutes, EveryFilterKeyNarrowsTheActiveList) {
  using Ids = std::vector<std::string>;
  const struct {
    const char* body;
    Ids expected;
  } cases[] = {
      {R"({})", {"2", "3", "4", "6", "7"}},
      {R"({"seek":[2]})", {"4"}},
      {R"({"seek":[1,2]})", {"2", "3", "4", "6", "7"}},
      {R"({"minAge":25,"maxAge":40})", {"4", "7"}},
      {R"({"minHeight":5,"maxHeight":12})", {"3", "4", "7"}},
      {R"({"minWeight":1,"maxWeight":6})", {"2", "4", "7"}},
      {R"({"maritalStatus":[1,3]})", {"2", "6", "7"}},
      {R"({"lookFor":[5]})", {"4", "7"}},
      {R"({"lookFor":[2,4]})", {"2", "3", "7"}},
      {R"({"seek":[1],"minAge":18,"maxAge":45,"maritalStatus":[2],"lookFor":[4]})", {"3", "7"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids("/api/v6/Qvhome/qvIndex", c.body), c.expected) << c.body;
  }
}

TEST_F(BrowseFilterRoutes, NearbyOrdersByDistanceFromTheRequestedPosition) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(ids("/api/v6/Qvhome/qvLocal", R"({"requestLat":38.7223,"requestLng":-9.1393})"),
            (Ids{"4", "2", "3", "6", "7"}));
  EXPECT_EQ(ids("/api/v6/Qvhome/qvLocal", R"({"requestLat":35.0116,"requestLng":135.7681})"),
            (Ids{"6", "3", "2", "4", "7"}));
  // Pages follow the distance order; the filter still applies.
  EXPECT_EQ(ids("/api/v6/Qvhome/qvLocal",
                R"({"requestLat":52.5,"requestLng":13.4,"start":2,"offset":2})"),
            (Ids{"4", "6"}));
  EXPECT_EQ(ids("/api/v6/Qvhome/qvLocal", R"({"requestLat":52.5,"requestLng":13.4,"seek":[1]})"),
            (Ids{"3", "2", "6", "7"}));
}

// The filter reads the member's one profile record: what sign-up stored, then every edit; a
// member who joined through the app is no longer let through every filter, and a seeded member
// who edits is filtered at the new values.
TEST_F(BrowseFilterRoutes, MembersAreFilteredAtWhatTheyRegisteredAndLastEdited) {
  using Ids = std::vector<std::string>;
  const base::Json sign_up = {{"registerType", 2},
                              {"email", "tall@example.test"},
                              {"userName", "Tall one"},
                              {"password", "pw-123456"},
                              {"avatarImg", "TALL_750x1334_"},
                              {"gender", 1},
                              {"seek", 2},
                              {"age", "30"},
                              {"height", 17},
                              {"weight", 23},
                              {"maritalStatus", 3},
                              {"lookFor", {5}}};
  const base::Json joined = call("POST", "/api/v6/Qvreg/qvIndex", sign_up.dump(), false);
  ASSERT_EQ(joined["code"], ApiServer::kCodeSuccess) << joined;
  const std::string tall = joined["result"]["userId"];
  const std::string tall_token = joined["result"]["token"];
  auto search = [&](const std::string& body) { return ids("/api/v6/Qvhome/qvIndex", body); };
  const char kShort[] = R"({"minHeight":1,"maxHeight":3})";
  EXPECT_EQ(search(kShort), (Ids{"2", "7"}));
  EXPECT_EQ(search(R"({"minWeight":20,"maxWeight":23})"), (Ids{"6", "7", tall}));
  EXPECT_EQ(search(R"({"maritalStatus":[3],"lookFor":[5]})"), (Ids{"7", tall}));
  EXPECT_EQ(search(R"({"lookFor":[1]})"), (Ids{"4", "7"}));

  auto edit = [&](const std::string& as, int64_t height, int64_t weight) {
    httplib::Client client("127.0.0.1", api.peer().port());
    const base::Json body = {{"age", 30},          {"height", height}, {"weight", weight},
                             {"maritalStatus", 1}, {"religion", 0},    {"education", 0},
                             {"drink", 0},         {"smoke", 0}};
    auto res = client.Put("/api/v6/Qvuser/qvUpdateBasicInfo", {{"x-access-token", as}}, body.dump(),
                          "application/json");
    return res && res->status == 200 ? base::Json::parse(res->body, nullptr, false)["code"]
                                     : base::Json();
  };
  EXPECT_EQ(edit(tall_token, 2, 5), ApiServer::kCodeSuccess);
  // Seeded member 3 (height 10) edits too.
  EXPECT_EQ(edit(api.sign_in("3"), 1, 5), ApiServer::kCodeSuccess);
  EXPECT_EQ(search(kShort), (Ids{"2", "3", "7", tall}));
  EXPECT_EQ(search(R"({"minHeight":10,"maxHeight":17})"), (Ids{"6", "7"}));
  EXPECT_EQ(search(R"({"maritalStatus":[3]})"), (Ids{"6", "7"}));
}

// A position the app reports places the member in Nearby from then on.
TEST_F(BrowseFilterRoutes, AnUploadedPositionOrdersNearby) {
  using Ids = std::vector<std::string>;
  const char kFromKyoto[] = R"({"requestLat":35.0116,"requestLng":135.7681})";
  EXPECT_EQ(ids("/api/v6/Qvhome/qvLocal", kFromKyoto), (Ids{"6", "3", "2", "4", "7"}));
  httplib::Client client("127.0.0.1", api.peer().port());
  auto report = [&](const std::string& body) {
    auto res = client.Put("/api/v6/Qvcommon/qvUpdatePosition",
                          {{"x-access-token", api.sign_in("7")}}, body, "application/json");
    return res && res->status == 200 ? base::Json::parse(res->body, nullptr, false)["code"]
                                     : base::Json();
  };
  EXPECT_EQ(report(R"({"deviceNum":"d","lat":35.02,"lng":135.75,"city":"Kyoto"})"),
            ApiServer::kCodeSuccess);
  EXPECT_EQ(ids("/api/v6/Qvhome/qvLocal", kFromKyoto), (Ids{"7", "6", "3", "2", "4"}));
  // A report without a position (or with none on Earth) leaves the member where they were.
  EXPECT_EQ(report(R"({"deviceNum":"d"})"), ApiServer::kCodeSuccess);
  EXPECT_EQ(report(R"({"deviceNum":"d","lat":135.0,"lng":35.0})"), ApiServer::kCodeSuccess);
  EXPECT_EQ(ids("/api/v6/Qvhome/qvLocal", kFromKyoto), (Ids{"7", "6", "3", "2", "4"}));
  EXPECT_EQ(api.reports("position").size(), 3u);
}

// A member who joined through the app and allowed location is shown in others' lists at the place
// the app uploaded with the position (the app shows "Location Disabled" for a member without one).
TEST_F(BrowseFilterRoutes, AMemberWhoJoinedThroughTheAppShowsTheUploadedPlace) {
  const base::Json sign_up = {{"registerType", 2},
                              {"email", "newcomer@example.test"},
                              {"userName", "Newcomer"},
                              {"password", "pw-123456"},
                              {"avatarImg", "NEW_750x1334_"},
                              {"gender", 2},
                              {"seek", 1},
                              {"age", "29"},
                              {"deviceNum", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"}};
  const base::Json joined = call("POST", "/api/v6/Qvreg/qvIndex", sign_up.dump(), false);
  ASSERT_EQ(joined["code"], ApiServer::kCodeSuccess) << joined;
  const std::string id = joined["result"]["userId"];
  const std::string newcomer = joined["result"]["token"];
  httplib::Client client("127.0.0.1", api.peer().port());
  auto upload = [&](const base::Json& body) {
    auto res = client.Put("/api/v6/Qvcommon/qvUpdatePosition", {{"x-access-token", newcomer}},
                          body.dump(), "application/json");
    return res && res->status == 200 ? base::Json::parse(res->body, nullptr, false)["code"]
                                     : base::Json();
  };
  // The newcomer's row in member 1's Nearby from Lisbon: city, state, country; or the answer.
  auto place = [&]() -> std::vector<std::string> {
    const base::Json answer = call("POST", "/api/v6/Qvhome/qvLocal",
                                   R"({"requestLat":38.7223,"requestLng":-9.1393,"offset":50})");
    for (const auto& row : answer["result"]) {
      if (row["userId"] == id) return {row["city"], row["state"], row["country"]};
    }
    return {"not listed: " + answer.dump()};
  };
  using Place = std::vector<std::string>;
  EXPECT_EQ(place(), (Place{"", "", ""}));
  // The app's upload before any placemark holds the device alone and changes nothing.
  EXPECT_EQ(upload({{"deviceNum", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"}}), 1);
  EXPECT_EQ(place(), (Place{"", "", ""}));
  // The app's upload after geocoding: the placemark's place parts and its coordinates.
  EXPECT_EQ(upload({{"deviceNum", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
                    {"city", "Lisbon"},
                    {"lat", 38.7167},
                    {"lng", -9.1333},
                    {"state", "Lisboa"},
                    {"country", "PT"}}),
            1);
  EXPECT_EQ(place(), (Place{"Lisbon", "Lisboa", "PT"}));
  // Nearest first: the newcomer is placed, a kilometre from the caller.
  EXPECT_EQ(ids("/api/v6/Qvhome/qvLocal", R"({"requestLat":38.7223,"requestLng":-9.1393})")[0], id);
  // The profile reads the same place.
  ASSERT_TRUE(api.member(id));
  EXPECT_EQ(api.member(id)->city, "Lisbon");
  // A new position whose placemark has no locality is a place without a city.
  EXPECT_EQ(upload({{"deviceNum", "d"}, {"lat", 38.9}, {"lng", -9.3}, {"country", "PT"}}), 1);
  EXPECT_EQ(place(), (Place{"", "", "PT"}));
  // Place parts that are no short texts are refused, and nothing of the report is kept.
  const size_t reports = api.reports("position").size();
  for (const base::Json& bad :
       {base::Json{{"deviceNum", "d"}, {"lat", 1.0}, {"lng", 1.0}, {"city", 7}},
        base::Json{{"deviceNum", "d"},
                   {"lat", 1.0},
                   {"lng", 1.0},
                   {"state", std::string(ApiServer::kMaxPlaceBytes + 1, 's')}}}) {
    EXPECT_EQ(upload(bad), ApiServer::kCodeBadParameters) << bad.dump().substr(0, 80);
  }
  EXPECT_EQ(place(), (Place{"", "", "PT"}));
  EXPECT_EQ(api.reports("position").size(), reports);
}

// What a member reports at sign-in and with a position is kept within bounds: a report past
// the size a real one has is refused, and only the newest of each kind stay.
TEST_F(BrowseFilterRoutes, ReportsAreBoundedInSizeAndNumber) {
  httplib::Client client("127.0.0.1", api.peer().port());
  const std::string token = api.sign_in("7");
  for (const auto& [path, kind] : {std::pair{"/api/v6/Qvcommon/qvLoginTime", "loginTime"},
                                   std::pair{"/api/v6/Qvcommon/qvUpdatePosition", "position"}}) {
    SCOPED_TRACE(kind);
    auto report = [&](const base::Json& body) {
      auto res = client.Put(path, {{"x-access-token", token}}, body.dump(), "application/json");
      return res && res->status == 200 ? base::Json::parse(res->body, nullptr, false)["code"]
                                       : base::Json();
    };
    const base::Json huge = {{"deviceModel", std::string(1 << 20, 'x')}};
    EXPECT_EQ(report(huge), ApiServer::kCodeBadParameters);
    EXPECT_TRUE(api.reports(kind).empty());
    const int sent = static_cast<int>(ApiServer::kReportsKept) + 20;
    for (int n = 1; n <= sent; ++n) {
      ASSERT_EQ(report({{"deviceNum", "d"}, {"n", n}}), ApiServer::kCodeSuccess) << n;
    }
    const auto kept = api.reports(kind);
    ASSERT_EQ(kept.size(), static_cast<size_t>(ApiServer::kReportsKept));
    EXPECT_EQ(kept.front().body["n"], sent - ApiServer::kReportsKept + 1);
    EXPECT_EQ(kept.back().body["n"], sent);
  }
}

TEST_F(BrowseFilterRoutes, MalformedFilterKeysAndPositionsAreRefused) {
  for (const char* body :
       {R"({"minAge":"18"})", R"({"seek":2})", R"({"lookFor":["1"]})", R"({"requestLat":38.7})",
        R"({"requestLat":95,"requestLng":0})", R"({"requestLat":"38","requestLng":"-9"})"}) {
    base::Json answer = call("POST", "/api/v6/Qvhome/qvLocal", body);
    ASSERT_TRUE(answer.is_object()) << body;
    EXPECT_EQ(answer["code"], ApiServer::kCodeBadParameters) << body;
  }
}

}  // namespace
}  // namespace testkit
