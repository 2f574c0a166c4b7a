// The API server's account routes over HTTP where they guard the accounts: verification codes
// that lock after a few wrong tries, a limit on codes sent to one address, and registrations at
// the same time that each get an id of their own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "testkit/api/api_server.h"

namespace testkit {
namespace {

constexpr char kSendEmail[] = "/api/open/sendEmail";
constexpr char kSendSms[] = "/api/open/sendSingle";
constexpr char kReset[] = "/api/v6/Qvlogin/qvReset";
constexpr char kPhoneCheck[] = "/api/v6/Qvreg/qvCheckPhoneNumRegistered";
constexpr char kRegister[] = "/api/v6/Qvreg/qvIndex";
constexpr char kLogin[] = "/api/v6/Qvlogin/qvIndex";

class AccountRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api.running());
    api.add_member({.userId = "1", .userName = "Ada"});
    ASSERT_TRUE(api.add_sign_in("1", {.email = "ada@example.test", .password = "first-pass-1"}));
    api.add_member({.userId = "2", .userName = "Bo"});
    ASSERT_TRUE(api.add_sign_in(
        "2", {.phoneNum = "5550100", .areaCode = "44", .password = "second-pass-2"}));
  }
  // The envelope's code, or -1 when no envelope came.
  int64_t code(const std::string& method, const std::string& path, const base::Json& body) {
    httplib::Client client("127.0.0.1", api.peer().port());
    const std::string text = body.is_null() ? "" : body.dump();
    httplib::Result res = method == "GET"   ? client.Get(path)
                          : method == "PUT" ? client.Put(path, text, "application/json")
                                            : client.Post(path, text, "application/json");
    if (!res || res->status != 200) return -1;
    const base::Json answer = base::Json::parse(res->body, nullptr, false);
    return answer.is_object() && answer["code"].is_number_integer() ? answer["code"].get<int64_t>()
                                                                    : -1;
  }
  // A code that is not `right`.
  static std::string wrong(const std::string& right, int n) {
    std::string guess = std::to_string((std::stoi(right) + 1 + n) % 10000);
    return std::string(4 - guess.size(), '0') + guess;
  }

  base::ManualClock clock;
  base::ScopedClock scoped{clock};
  ApiServer api;
};

// Each route that checks a code: what it is sent with, given the code.
struct CodeUse {
  const char* name;
  const char* method;
  std::function<std::string(const std::string& code)> path;
  std::function<base::Json(const std::string& code)> body;
};

TEST_F(AccountRoutes, ACodeLocksAfterFiveWrongTriesUntilANewOneIsSent) {
  const CodeUse uses[] = {
      {"e-mail reset", "PUT", [](const std::string&) { return std::string(kReset); },
       [](const std::string& c) {
         return base::Json{{"type", 2},
                           {"email", "ada@example.test"},
                           {"newPassword", "new-pass-1"},
                           {"verifyCode", c}};
       }},
      {"phone reset", "PUT", [](const std::string&) { return std::string(kReset); },
       [](const std::string& c) {
         return base::Json{{"type", 1},
                           {"areaCode", "44"},
                           {"phoneNum", "5550100"},
                           {"newPassword", "new-pass-2"},
                           {"verifyCode", c}};
       }},
      {"sign-up check", "GET",
       [](const std::string& c) {
         return std::string(kPhoneCheck) + "?areaCode=44&phoneNum=5550199&verifyCode=" + c;
       },
       [](const std::string&) { return base::Json(); }},
  };
  auto send = [&](const CodeUse& use) {
    const std::string name = use.name;
    if (name == "e-mail reset") {
      EXPECT_EQ(code("PUT", kSendEmail, {{"email", "ada@example.test"}}), 1);
      return api.code_sent_to("", "ada@example.test");
    }
    const bool reset = name == "phone reset";
    const std::string phone = reset ? "5550100" : "5550199";
    EXPECT_EQ(code("PUT", kSendSms,
                   {{"smsType", reset ? 2 : 1}, {"areaCode", "44"}, {"phoneNum", phone}}),
              1);
    return api.code_sent_to("44", phone);
  };
  for (const CodeUse& use : uses) {
    SCOPED_TRACE(use.name);
    const std::string right = send(use);
    ASSERT_EQ(right.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(code(use.method, use.path(wrong(right, i)), use.body(wrong(right, i))),
                ApiServer::kCodeWrongVerifyCode);
    }
    EXPECT_EQ(code(use.method, use.path(wrong(right, 4)), use.body(wrong(right, 4))),
              ApiServer::kCodeTooManyTries);
    // The right code no longer helps.
    EXPECT_EQ(code(use.method, use.path(right), use.body(right)), ApiServer::kCodeTooManyTries);
    const std::string fresh = send(use);
    EXPECT_EQ(code(use.method, use.path(fresh), use.body(fresh)), ApiServer::kCodeSuccess);
  }
  // The resets took: the new passwords sign in.
  EXPECT_EQ(code("POST", kLogin,
                 {{"loginType", 2}, {"email", "ada@example.test"}, {"password", "new-pass-1"}}),
            ApiServer::kCodeSuccess);
}

TEST_F(AccountRoutes, CodesSentToOneAddressAreLimitedPerHour) {
  for (int i = 0; i < ApiServer::kMaxCodeRequests; ++i) {
    EXPECT_EQ(code("PUT", kSendEmail, {{"email", "ada@example.test"}}), 1) << i;
    EXPECT_EQ(code("PUT", kSendSms, {{"smsType", 2}, {"areaCode", "44"}, {"phoneNum", "5550100"}}),
              1)
        << i;
  }
  const std::string last = api.code_sent_to("", "ada@example.test");
  EXPECT_EQ(code("PUT", kSendEmail, {{"email", "ada@example.test"}}),
            ApiServer::kCodeTooManyRequests);
  EXPECT_EQ(code("PUT", kSendSms, {{"smsType", 2}, {"areaCode", "44"}, {"phoneNum", "5550100"}}),
            ApiServer::kCodeTooManyRequests);
  // The refusal sent nothing new: the last code still holds. Another address is not held back.
  EXPECT_EQ(api.code_sent_to("", "ada@example.test"), last);
  EXPECT_EQ(code("PUT", kSendSms, {{"smsType", 1}, {"areaCode", "44"}, {"phoneNum", "5550199"}}),
            1);
  clock.advance_seconds(ApiServer::kCodeRequestWindowSeconds + 1);
  EXPECT_EQ(code("PUT", kSendEmail, {{"email", "ada@example.test"}}), 1);
}

TEST_F(AccountRoutes, RegistrationsAtTheSameTimeGetIdsOfTheirOwn) {
  constexpr int kAtOnce = 8;
  std::vector<std::string> ids(kAtOnce);
  std::vector<std::thread> threads;
  for (int i = 0; i < kAtOnce; ++i) {
    threads.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", api.peer().port());
      const base::Json body = {{"registerType", 2},
                               {"email", "new" + std::to_string(i) + "@example.test"},
                               {"userName", "Newcomer " + std::to_string(i)},
                               {"password", "pw-123456"},
                               {"avatarImg", "AV" + std::to_string(i) + "_750x1334_"},
                               {"gender", 1 + i % 2},
                               {"seek", 2 - i % 2},
                               {"age", "30"}};
      auto res = client.Post(kRegister, body.dump(), "application/json");
      if (!res || res->status != 200) return;
      const base::Json answer = base::Json::parse(res->body, nullptr, false);
      if (answer.is_object() && answer["code"] == ApiServer::kCodeSuccess) {
        ids[i] = answer["result"]["userId"];
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct;
  for (int i = 0; i < kAtOnce; ++i) {
    ASSERT_FALSE(ids[i].empty()) << i;
    distinct.insert(ids[i]);
    // Each id is the member that registered under it.
    auto m = api.member(ids[i]);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->userName, "Newcomer " + std::to_string(i));
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kAtOnce));
  EXPECT_EQ(api.member_count(), 2u + kAtOnce);
}

}  // namespace
}  // namespace testkit
