// The API server when its state fails it: on a full disk a request whose writes fail, and with
// the file locked by another process one whose reads fail, is answered with the state failure,
// never with a success nor with "no such member"; what was stored before stays.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "platform/base/container.h"
#include "platform/base/test_util.h"
#include "testkit/api/api_server.h"

namespace testkit {
namespace {

constexpr char kLogin[] = "/api/v6/Qvlogin/qvIndex";
constexpr char kVip[] = "/api/v6/Qvpersonal/qvGetUserVip?userId=1";
constexpr char kLikesSetting[] = "/api/v6/Qvpersonal/qvUpdateLikesMsg";
constexpr char kPassword[] = "first-pass-1";

struct Answer {
  int64_t code = -1;
  base::Json result;
};

Answer ask(ApiServer& api, const std::string& method, const std::string& path,
           const base::Json& body = nullptr, const std::string& token = "") {
  httplib::Client client("127.0.0.1", api.peer().port());
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("x-access-token", token);
  const std::string text = body.is_null() ? "" : body.dump();
  httplib::Result res = method == "GET"   ? client.Get(path, headers)
                        : method == "PUT" ? client.Put(path, headers, text, "application/json")
                                          : client.Post(path, headers, text, "application/json");
  Answer answer;
  if (!res || res->status != 200) return answer;
  const base::Json json = base::Json::parse(res->body, nullptr, false);
  if (!json.is_object() || !json["code"].is_number_integer()) return answer;
  answer.code = json["code"].get<int64_t>();
  answer.result = json["result"];
  return answer;
}

Answer sign_in(ApiServer& api) {
  return ask(api, "POST", kLogin,
             {{"loginType", 2}, {"email", "ada@example.test"}, {"password", kPassword}});
}

void add_ada(ApiServer& api) {
  api.add_member({.userId = "1", .userName = "Ada"});
  ASSERT_TRUE(api.add_sign_in("1", {.email = "ada@example.test", .password = kPassword}));
}

TEST(ApiStateFailure, OnAFullDiskWritesAreRefusedAsSuchAndNothingStoredIsLost) {
  base::testing::ScopedSmallDisk disk(4 << 20);
  std::printf("the disk is made full with %s\n", disk.mechanism());
  const auto database = disk.path() / "api.sqlite";
  {
    ApiServer api({.database = database});
    ASSERT_TRUE(api.running());
    add_ada(api);
    const Answer first = sign_in(api);
    ASSERT_EQ(first.code, ApiServer::kCodeSuccess);
    const std::string token = first.result.value("token", "");
    ASSERT_FALSE(token.empty());

    ASSERT_TRUE(disk.Fill());
    // A sign-in writes its session: it is refused as what it is, not as an unknown member.
    EXPECT_EQ(sign_in(api).code, ApiServer::kCodeStateFailure);
    EXPECT_EQ(ask(api, "PUT", kLikesSetting, {{"status", 0}}, token).code,
              ApiServer::kCodeStateFailure);
    // What needs no write is answered as usual.
    const Answer vip = ask(api, "GET", kVip, nullptr, token);
    EXPECT_EQ(vip.code, ApiServer::kCodeSuccess);
    EXPECT_EQ(vip.result.value("userName", ""), "Ada");

    disk.Unfill();
    EXPECT_EQ(sign_in(api).code, ApiServer::kCodeSuccess);
  }
  // The member, the first session and the setting the full disk refused are as they were.
  ApiServer api({.database = database});
  ASSERT_TRUE(api.running());
  ASSERT_TRUE(api.member("1"));
  EXPECT_EQ(api.settings("1"), std::make_pair(int64_t{1}, int64_t{1}));
  EXPECT_EQ(sign_in(api).code, ApiServer::kCodeSuccess);
}

TEST(ApiStateFailure, AStateThatCannotBeReadIsNeverAMissingMember) {
  base::TempDir dir;
  const auto database = dir.path() / "api.sqlite";
  ApiServer api({.database = database});
  ASSERT_TRUE(api.running());
  add_ada(api);
  const std::string token = sign_in(api).result.value("token", "");
  ASSERT_FALSE(token.empty());
  // Another process holds the file for writing past the server's wait for it.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sign_in(api).code, ApiServer::kCodeStateFailure);
  EXPECT_EQ(ask(api, "GET", kVip, nullptr, token).code, ApiServer::kCodeStateFailure);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(ask(api, "GET", kVip, nullptr, token).code, ApiServer::kCodeSuccess);
  EXPECT_EQ(sign_in(api).code, ApiServer::kCodeSuccess);
}

}  // namespace
}  // namespace testkit
