// The API server's account routes over HTTP where they guard the accounts: verification codes
// that lock after a few wrong tries, a limit on codes sent to one address whatever its spelling,
// registrations at the same time that each get an id of their own, and a bound on the accounts
// one client address makes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "testkit/api/api_server.h"

namespace testkit {
namespace {

constexpr char kSendEmail[] = "/api/open/sendEmail";
constexpr char kSendSms[] = "/api/open/sendSingle";
constexpr char kReset[] = "/api/v6/Qvlogin/qvReset";
constexpr char kPhoneCheck[] = "/api/v6/Qvreg/qvCheckPhoneNumRegistered";
constexpr char kRegister[] = "/api/v6/Qvreg/qvIndex";
constexpr char kLogin[] = "/api/v6/Qvlogin/qvIndex";

// The envelope's code of a request to `server`, or -1 when no envelope came.
int64_t code_of(ApiServer& server, const std::string& method, const std::string& path,
                const base::Json& body) {
  httplib::Client client("127.0.0.1", server.peer().port());
  const std::string text = body.is_null() ? "" : body.dump();
  httplib::Result res = method == "GET"   ? client.Get(path)
                        : method == "PUT" ? client.Put(path, text, "application/json")
                                          : client.Post(path, text, "application/json");
  if (!res || res->status != 200) return -1;
  const base::Json answer = base::Json::parse(res->body, nullptr, false);
  return answer.is_object() && answer["code"].is_number_integer() ? answer["code"].get<int64_t>()
                                                                  : -1;
}

// A registration by e-mail as the app sends it.
base::Json sign_up(const std::string& email, int n) {
  return {{"registerType", 2},
          {"email", email},
          {"userName", "Newcomer " + std::to_string(n)},
          {"password", "pw-123456"},
          {"avatarImg", "AV" + std::to_string(n) + "_750x1334_"},
          {"gender", 1 + n % 2},
          {"seek", 2 - n % 2},
          {"age", "30"}};
}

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
    return code_of(api, method, path, body);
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
      const base::Json body = sign_up("new" + std::to_string(i) + "@example.test", i);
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

// The `n`-th spelling of `address`: its letters in upper or lower case by the bits of n, and every
// third one with surrounding whitespace, as an attacker would vary it.
std::string spelling(const std::string& address, unsigned n) {
  std::string out = address;
  unsigned bit = 0;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z' && ((n >> bit++ % 16) & 1)) c = static_cast<char>(c - 'a' + 'A');
  }
  if (n % 3 == 1) return " " + out;
  if (n % 3 == 2) return out + "\t ";
  return out;
}

// Each spelling of an address is that address: one code, one lock of wrong tries and one budget of
// codes an hour between them all, so that varying the case no longer multiplies the guesses.
TEST_F(AccountRoutes, EverySpellingOfAnAddressSharesOneCodeOneLockAndOneBudget) {
  const std::string address = "ada@example.test";
  unsigned n = 1;
  auto next = [&] { return spelling(address, n++); };
  auto reset = [&](const std::string& email, const std::string& verify) {
    return code(
        "PUT", kReset,
        {{"type", 2}, {"email", email}, {"newPassword", "new-pass-9"}, {"verifyCode", verify}});
  };
  auto login = [&](const std::string& email, const std::string& password) {
    return code("POST", kLogin, {{"loginType", 2}, {"email", email}, {"password", password}});
  };
  // Spellings sign in as the one member.
  EXPECT_EQ(login(next(), "first-pass-1"), ApiServer::kCodeSuccess);

  // One code for every spelling: wrong tries over five spellings lock it for all of them.
  ASSERT_EQ(code("PUT", kSendEmail, {{"email", next()}}), ApiServer::kCodeSuccess);
  const std::string right = api.code_sent_to("", address);
  ASSERT_EQ(right.size(), 4u);
  EXPECT_EQ(api.code_sent_to("", next()), right);
  for (int i = 0; i < ApiServer::kMaxCodeTries; ++i) {
    EXPECT_EQ(reset(next(), wrong(right, i)), i + 1 < ApiServer::kMaxCodeTries
                                                  ? ApiServer::kCodeWrongVerifyCode
                                                  : ApiServer::kCodeTooManyTries)
        << i;
  }
  // The right code under a spelling not tried yet, or the address as stored, no longer helps.
  EXPECT_EQ(reset(next(), right), ApiServer::kCodeTooManyTries);
  EXPECT_EQ(reset(address, right), ApiServer::kCodeTooManyTries);
  EXPECT_EQ(login(address, "first-pass-1"), ApiServer::kCodeSuccess);

  // One budget: the codes asked for under any spelling count together.
  for (int i = 1; i < ApiServer::kMaxCodeRequests; ++i) {
    EXPECT_EQ(code("PUT", kSendEmail, {{"email", next()}}), ApiServer::kCodeSuccess) << i;
  }
  const std::string last = api.code_sent_to("", address);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(code("PUT", kSendEmail, {{"email", next()}}), ApiServer::kCodeTooManyRequests) << i;
  }
  EXPECT_EQ(api.code_sent_to("", address), last);
  // The code in force resets the password under yet another spelling; the new one signs in under
  // any spelling and the old one no longer does.
  EXPECT_EQ(reset(next(), last), ApiServer::kCodeSuccess);
  EXPECT_EQ(login(next(), "new-pass-9"), ApiServer::kCodeSuccess);
  EXPECT_EQ(login(address, "first-pass-1"), ApiServer::kCodeWrongSignIn);

  // Registration stores the normal form: another spelling is the same address, taken.
  ASSERT_EQ(code("POST", kRegister, sign_up("  New.Comer@Example.TEST ", 1)),
            ApiServer::kCodeSuccess);
  EXPECT_EQ(code("POST", kRegister, sign_up("new.comer@example.test", 2)),
            ApiServer::kCodeAccountTaken);
  EXPECT_EQ(
      code("GET", "/api/v6/Qvreg/qvCheckEmailRegistered?email=NEW.COMER%40example.test", nullptr),
      ApiServer::kCodeAccountTaken);
  EXPECT_EQ(
      code("POST", kLogin,
           {{"loginType", 2}, {"email", "new.comer@example.test"}, {"password", "pw-123456"}}),
      ApiServer::kCodeSuccess);
  // The test hooks meet the same normal form.
  api.add_member({.userId = "cy", .userName = "Cy"});
  EXPECT_FALSE(api.add_sign_in("cy", {.email = " NEW.comer@example.test", .password = "pw-abcdef"}));
  ASSERT_TRUE(api.add_sign_in("cy", {.email = " Cy@Example.Test\n", .password = "pw-abcdef"}));
  EXPECT_EQ(login("cy@example.test", "pw-abcdef"), ApiServer::kCodeSuccess);
}

// A state that an earlier version wrote, with addresses kept as they were typed: its members still
// sign in, and its addresses take their normal form, so codes under any spelling meet.
TEST(AccountState, AddressesStoredAsTypedTakeTheirNormalFormAndKeepWorking) {
  base::ManualClock clock;
  base::ScopedClock scoped{clock};
  base::TempDir dir;
  const auto file = dir.path() / "api.sqlite";
  {
    ApiServer api({.database = file});
    ASSERT_TRUE(api.running());
    api.add_member({.userId = "1", .userName = "Ada"});
    ASSERT_TRUE(api.add_sign_in("1", {.email = "ada@example.test", .password = "first-pass-1"}));
  }
  {
    // What the earlier version kept: the address, a code and a code request as typed.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "UPDATE sign_ins SET email = 'Ada@Example.TEST';"
        "INSERT INTO verify_codes (area_code, phone_num, sms_type, code, expires_at, failures)"
        " VALUES ('', 'ADA@example.test', 2, '1234', 9999999999, 4);"
        "INSERT INTO code_requests (address, time) VALUES ('aDa@example.test', " +
        std::to_string(clock.now_ms() / 1000) + ");";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  ApiServer api({.database = file});
  ASSERT_TRUE(api.running());
  for (const char* email : {"ada@example.test", "Ada@Example.TEST", " ADA@EXAMPLE.TEST "}) {
    EXPECT_EQ(code_of(api, "POST", kLogin,
                      {{"loginType", 2}, {"email", email}, {"password", "first-pass-1"}}),
              ApiServer::kCodeSuccess)
        << email;
  }
  // The code kept under another spelling is the address's: one more wrong try locks it.
  EXPECT_EQ(api.code_sent_to("", "ada@example.test"), "1234");
  EXPECT_EQ(code_of(api, "PUT", kReset,
                    {{"type", 2},
                     {"email", "ada@example.TEST"},
                     {"newPassword", "new-pass-9"},
                     {"verifyCode", "0000"}}),
            ApiServer::kCodeTooManyTries);
  // The request kept under another spelling counts in the address's budget.
  for (int i = 1; i < ApiServer::kMaxCodeRequests; ++i) {
    EXPECT_EQ(code_of(api, "PUT", kSendEmail, {{"email", "Ada@example.test"}}),
              ApiServer::kCodeSuccess)
        << i;
  }
  EXPECT_EQ(code_of(api, "PUT", kSendEmail, {{"email", "ada@example.test"}}),
            ApiServer::kCodeTooManyRequests);
}

// The envelope of a registration sent from the loopback address `source` over a socket of its
// own (httplib cannot choose where a connection comes from); null when none came.
base::Json sign_up_from(ApiServer& api, const char* source, const base::Json& body) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(api.peer().port()));
  std::string answer;
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string text = body.dump();
    const std::string request = std::string("POST ") + kRegister +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(text.size()) + "\r\n\r\n" + text;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    }
  }
  close(fd);
  const size_t body_at = answer.find("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.1 200 ") || body_at == std::string::npos) return {};
  return base::Json::parse(answer.substr(body_at + 4), nullptr, false);
}

// Registrations from one client address are bounded: the bound's places at once, then one
// every window / bound; refused and failed ones take no place, places come back as time passes,
// and sign-ups at once cannot pass the bound together.
TEST(AccountSignUps, OneSourceMakesTheBoundAtOnceThenOneAPlaceAtATime) {
  base::ManualClock clock;
  base::ScopedClock scoped{clock};
  EXPECT_EQ(ApiServer().sign_ups_per_source(), ApiServer::kSignUpsPerSource);
  constexpr int64_t kBound = 3;
  constexpr int64_t kSpacing = ApiServer::kSignUpWindowSeconds / kBound;
  ApiServer api({.sign_ups_per_source = kBound});
  ASSERT_TRUE(api.running());
  auto join = [&](int n) {
    httplib::Client client("127.0.0.1", api.peer().port());
    auto res = client.Post(kRegister, sign_up("m" + std::to_string(n) + "@example.test", n).dump(),
                           "application/json");
    return res && res->status == 200 ? base::Json::parse(res->body, nullptr, false) : base::Json();
  };
  for (int n = 0; n < kBound; ++n) ASSERT_EQ(join(n)["code"], ApiServer::kCodeSuccess) << n;
  const base::Json refused = join(10);
  EXPECT_EQ(refused["code"], ApiServer::kCodeTooManySignUps);
  EXPECT_EQ(refused["msg"],
            "Too many accounts were made from this network; please try again in 20 minutes");
  EXPECT_EQ(api.member_count(), static_cast<size_t>(kBound));
  // A sign-up the bound refused made nothing, and a taken address takes no place either.
  EXPECT_EQ(code_of(api, "POST", kLogin,
                    {{"loginType", 2}, {"email", "m10@example.test"}, {"password", "pw-123456"}}),
            ApiServer::kCodeWrongSignIn);
  // One place comes back a spacing after the newest sign-up, not at the end of the hour.
  clock.advance_seconds(kSpacing - 60);
  EXPECT_EQ(join(11)["msg"],
            "Too many accounts were made from this network; please try again in 1 minute");
  clock.advance_seconds(60);
  EXPECT_EQ(join(11)["code"], ApiServer::kCodeSuccess);
  EXPECT_EQ(join(12)["code"], ApiServer::kCodeTooManySignUps);
  clock.advance_seconds(ApiServer::kSignUpWindowSeconds + 1);
  EXPECT_EQ(join(0)["code"], ApiServer::kCodeAccountTaken);
  // A registration that fails after its place was taken (its photo is refused) gives it back.
  api.set_key_claim([](const std::string&, const std::string&) { return false; });
  EXPECT_EQ(join(13)["code"], ApiServer::kCodeBadParameters);
  api.set_key_claim(nullptr);
  // A new hour: eight at once, of which exactly the bound are made.
  std::atomic<int> made{0}, bounded{0};
  std::vector<std::thread> threads;
  for (int n = 20; n < 28; ++n) {
    threads.emplace_back([&, n] {
      base::Json answer = join(n);
      if (answer["code"] == ApiServer::kCodeSuccess) ++made;
      if (answer["code"] == ApiServer::kCodeTooManySignUps) ++bounded;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), kBound);
  EXPECT_EQ(bounded.load(), 8 - kBound);
  EXPECT_EQ(api.member_count(), static_cast<size_t>(2 * kBound + 1));
}

// Every loopback address is the one machine: a flood spread over 127.0.0.2, 127.0.0.3 … gets
// the bound once, not once per address. A flood that goes on is held to one account a spacing,
// and a person who comes after it stops waits a spacing, never the hour.
TEST(AccountSignUps, LoopbackAddressesShareOneBoundAndAFloodLocksNobodyOutForLong) {
  base::ManualClock clock;
  base::ScopedClock scoped{clock};
  constexpr int64_t kBound = 4;
  constexpr int64_t kSpacing = ApiServer::kSignUpWindowSeconds / kBound;
  ApiServer api({.sign_ups_per_source = kBound});
  ASSERT_TRUE(api.running());
  EXPECT_EQ(ApiServer::sign_up_source("127.0.0.1"), "loopback");
  EXPECT_EQ(ApiServer::sign_up_source("127.44.0.9"), "loopback");
  EXPECT_EQ(ApiServer::sign_up_source("::1"), "loopback");
  EXPECT_EQ(ApiServer::sign_up_source("::ffff:127.0.0.2"), "loopback");
  EXPECT_EQ(ApiServer::sign_up_source("192.0.2.7"), "192.0.2.7");
  int made = 0, n = 0;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
    for (int i = 0; i < 3; ++i) {
      const base::Json answer =
          sign_up_from(api, source, sign_up("f" + std::to_string(n) + "@x.test", n));
      ++n;
      ASSERT_TRUE(answer.is_object()) << source;
      if (answer["code"] == ApiServer::kCodeSuccess) ++made;
    }
  }
  EXPECT_EQ(made, kBound);
  // The flood goes on for two hours, trying every minute: one account a spacing gets through.
  for (int minute = 0; minute < 120; ++minute) {
    clock.advance_seconds(60);
    const base::Json answer =
        sign_up_from(api, "127.0.0.2", sign_up("f" + std::to_string(n) + "@x.test", n));
    ++n;
    if (answer["code"] == ApiServer::kCodeSuccess) ++made;
  }
  EXPECT_EQ(made, kBound + 120 * 60 / kSpacing);
  // The flood stops; the machine's newcomer comes within a spacing and is let in.
  clock.advance_seconds(kSpacing);
  EXPECT_EQ(sign_up_from(api, "127.0.0.1", sign_up("newcomer@x.test", 999))["code"],
            ApiServer::kCodeSuccess);
}

}  // namespace
}  // namespace testkit
