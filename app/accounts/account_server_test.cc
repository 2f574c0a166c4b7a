// The sandbox API server's account routes as the app reaches them through its request layer:
// codes issued, checked and expiring, existence checks, registration and sign-in issuing tokens,
// sign-out and removal revoking them. Refusals never use the sign-out codes 400 and 401.
#include <gtest/gtest.h>

#include "app/accounts/accounts_test_env.h"
#include "app/foundation/url.h"

namespace {

using testkit::ApiServer;
using vl_test::Outcome;

// Unlike the recovery tests, this fixture adds no members, so each test starts with a server that
// has no accounts and creates what it needs. Requests carry the token of whatever user is in the
// shared model.
class AccountServer : public vl_test::AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    // The sign-up's own avatar upload, which registration takes up.
    ASSERT_TRUE(storage.put("AB_300x300_", "avatar"));
  }
  // Waits until done has been reported once, so that a test can read the counts, the result and
  // the error right away. A method other than these four sends nothing, and the wait then fails.
  Outcome call(const std::string& method, const std::string& url, const base::ParamMap& param) {
    Outcome out;
    VLRequest& r = VLRequest::shared();
    if (method == "GET") r.get(url, param, false, out.success(), out.fail(), out.done());
    if (method == "PUT") r.putB(url, param, out.success(), out.fail(), out.done());
    if (method == "POST") r.postB(url, param, out.success(), out.fail(), out.done());
    if (method == "DELETE") r.delB(url, param, out.success(), out.fail(), out.done());
    EXPECT_TRUE(pump_until([&] { return out.dones == 1; })) << url;
    return out;
  }
  static base::ParamMap params(const base::Json& object) {
    return base::ParamMap::from_json(object);
  }

  // Type 1 asks for a sign-up code and is refused once the number has an account; type 2 asks for
  // a reset code and is refused while it has none. The calling code is fixed at "44".
  Outcome send_code(const std::string& phone, int64_t type = 1) {
    return call("PUT", VLURL::receiveCode(),
                params({{"smsType", type}, {"areaCode", "44"}, {"phoneNum", phone}}));
  }
  // A complete email registration that the server accepts as it stands, so a test names only what
  // it wants to be different. The avatar is the file SetUp() stored.
  base::Json registration(const base::Json& extra = base::Json::object()) {
    base::Json body = {{"registerType", 2},
                       {"userName", "Nadia Rose"},
                       {"password", "secret99"},
                       {"avatarImg", "AB_300x300_"},
                       {"gender", 2},
                       {"seek", 1},
                       {"age", "31"},
                       {"email", "nadia@example.com"},
                       {"lookFor", {2, 4}},
                       {"interests", {1, 7}},
                       {"maritalStatus", 3},
                       {"height", 9},
                       {"info", "Loves rainy museums"}};
    // update() replaces whole values by key and adds new ones: {"password", "short"} changes the
    // password alone, while a phone case overrides registerType and email and adds its number and
    // code.
    body.update(extra);
    return body;
  }
  // Expects exactly one failure with the given code. The two last checks keep refusals apart from
  // 400 and 401, which would start a sign-out and not reach the caller as a failure. The ASSERT
  // leaves only this helper.
  static void expect_refused(const Outcome& o, int64_t code) {
    EXPECT_EQ(o.successes, 0);
    ASSERT_EQ(o.failures, 1);
    EXPECT_EQ(o.error.code, code) << o.error.domain;
    EXPECT_NE(o.error.code, 400);
    EXPECT_NE(o.error.code, 401);
  }
};

TEST_F(AccountServer, SignUpCodeIsIssuedCheckedAndExpires) {
  EXPECT_TRUE(send_code("7700900123").successes == 1);
  const std::string code = api.code_sent_to("44", "7700900123");
  ASSERT_EQ(code.size(), 4u);
  // Checking does not use a code up, which is why the same one can be tried again and again here;
  // only registration consumes it.
  auto check = [&](const std::string& typed) {
    return call("GET", VLURL::phoneExit(),
                params({{"phoneNum", "7700900123"}, {"verifyCode", typed}, {"areaCode", "44"}}));
  };
  EXPECT_EQ(check(code).successes, 1);
  // The wrong code is "0000" unless that is the one drawn, in which case it is "1111", so it can
  // never match by chance.
  expect_refused(check(code == "0000" ? "1111" : "0000"), ApiServer::kCodeWrongVerifyCode);
  // The same number under another calling code has no code.
  expect_refused(
      call("GET", VLURL::phoneExit(),
           params({{"phoneNum", "7700900123"}, {"verifyCode", code}, {"areaCode", "1"}})),
      ApiServer::kCodeWrongVerifyCode);
  // A code holds for its lifetime on the project clock and not a second longer.
  advance(ApiServer::kVerifyCodeSeconds - 1);
  // One second before the end the code still holds; the single second added next brings its age to
  // exactly kVerifyCodeSeconds, and it is refused.
  EXPECT_EQ(check(code).successes, 1);
  advance(1);
  expect_refused(check(code), ApiServer::kCodeVerifyCodeExpired);
  // A new request replaces the expired code.
  send_code("7700900123");
  // The code is looked up again because the new request may have drawn a different one.
  EXPECT_EQ(check(api.code_sent_to("44", "7700900123")).successes, 1);
  // Codes for a reset need an existing account; nonsense numbers are refused.
  expect_refused(send_code("7700900123", 2), ApiServer::kCodeNoSuchMember);
  expect_refused(send_code("77009+0123"), ApiServer::kCodeBadParameters);
}

TEST_F(AccountServer, TheSandboxLogsEachCodeItSendsAndNoPassword) {
  ApiServer logged({.log = true});
  // Points the app at this test's own logging server in place of the fixture's, so it has to come
  // before the first request. The code must then be read from logged, not from api.
  setenv(VLURL::kBaseEnvironment, logged.base().c_str(), 1);
  ::testing::internal::CaptureStdout();
  send_code("7700900789");
  // No such account exists and the sign-in is refused, but the outcome does not matter: the
  // request is logged all the same, and its password must not be.
  call("POST", VLURL::login(),
       params({{"email", "x@example.com"}, {"password", "hunter22"}, {"loginType", 2}}));
  // This also ends the capture, so it comes before the checks, whose own messages then go to the
  // normal output.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string code = logged.code_sent_to("44", "7700900789");
  ASSERT_EQ(code.size(), 4u);
  EXPECT_NE(out.find("verification code " + code + " sent to 44 7700900789"), std::string::npos)
      << out;
  EXPECT_NE(out.find("api: POST /api/v6/Qvlogin/qvIndex"), std::string::npos) << out;
  EXPECT_EQ(out.find("hunter22"), std::string::npos);
}

TEST_F(AccountServer, RegistrationCreatesTheMemberWithTokensAndTheAnswers) {
  Outcome made = call("POST", VLURL::registerAccount(), params(registration()));
  ASSERT_EQ(made.successes, 1) << made.error.domain;
  // Reading a missing field as a string would throw, so the success is asserted first.
  const std::string id = made.result["userId"];
  const std::string token = made.result["token"], messaging = made.result["KSIM_token"];
  EXPECT_FALSE(token.empty());
  EXPECT_FALSE(messaging.empty());
  EXPECT_EQ(api.messaging_user(messaging), id);
  // The member sends just the key of the stored avatar; the server answers with the full address,
  // the storage base followed by that key.
  EXPECT_EQ(made.result["avatarImg"], storage.base() + "AB_300x300_");
  EXPECT_EQ(made.result["gender"], 2);
  EXPECT_EQ(made.result["seek"], 1);
  auto member = api.member(id);
  ASSERT_TRUE(member);
  EXPECT_EQ(member->userName, "Nadia Rose");
  // The age is sent as the text "31" and stored as a number.
  EXPECT_EQ(member->age, 31);
  EXPECT_EQ(member->info, "Loves rainy museums");
  auto answers = api.registration(id);
  ASSERT_TRUE(answers);
  EXPECT_EQ((*answers)["interests"], (base::Json{1, 7}));
  EXPECT_EQ((*answers)["maritalStatus"], 3);

  // The address is now taken, for the check and for a second registration alike.
  expect_refused(call("GET", VLURL::emailExit(), params({{"email", "nadia@example.com"}})),
                 ApiServer::kCodeAccountTaken);
  expect_refused(call("POST", VLURL::registerAccount(), params(registration())),
                 ApiServer::kCodeAccountTaken);
  // The counterpart to the refusals above: a free address passes, so the check does not simply
  // refuse everything.
  EXPECT_EQ(call("GET", VLURL::emailExit(), params({{"email", "other@example.com"}})).successes, 1);

  // Signing in issues new tokens; the old messaging token no longer names the member.
  Outcome in =
      call("POST", VLURL::login(),
           params({{"email", "nadia@example.com"}, {"password", "secret99"}, {"loginType", 2}}));
  ASSERT_EQ(in.successes, 1);
  EXPECT_EQ(in.result["userId"], id);
  // Each sign-in gives out fresh tokens and so replaces the ones from registration.
  EXPECT_NE(in.result["token"], token);
  EXPECT_EQ(api.messaging_user(messaging), std::nullopt);
  expect_refused(
      call("POST", VLURL::login(),
           params({{"email", "nadia@example.com"}, {"password", "secret98"}, {"loginType", 2}})),
      ApiServer::kCodeWrongSignIn);
}

TEST_F(AccountServer, PhoneRegistrationNeedsTheCodeOfThatNumberAndUsesItOnce) {
  send_code("7700900456");
  const std::string code = api.code_sent_to("44", "7700900456");
  // Laid over the standard body, this turns it into a phone registration with the email blanked.
  // "99" can never be right, since issued codes have four characters.
  const base::Json phone = {{"registerType", 1},
                            {"email", ""},
                            {"phoneNum", "7700900456"},
                            {"areaCode", "44"},
                            {"verifyCode", "99"}};
  expect_refused(call("POST", VLURL::registerAccount(), params(registration(phone))),
                 ApiServer::kCodeWrongVerifyCode);
  // The same body with only the code put right goes through. So the refusal was about the code
  // alone, and the failed attempt neither used up the code nor took the number.
  base::Json right = phone;
  right["verifyCode"] = code;
  Outcome made = call("POST", VLURL::registerAccount(), params(registration(right)));
  ASSERT_EQ(made.successes, 1) << made.error.domain;
  // The number is taken now; its code is gone.
  EXPECT_EQ(api.code_sent_to("44", "7700900456"), "");
  expect_refused(send_code("7700900456"), ApiServer::kCodeAccountTaken);
  Outcome in = call("POST", VLURL::login(),
                    params({{"phoneNum", "7700900456"},
                            {"areaCode", "44"},
                            {"password", "secret99"},
                            {"loginType", 1}}));
  EXPECT_EQ(in.successes, 1);
}

TEST_F(AccountServer, RegistrationRefusesBadFieldsWithItsOwnCodes) {
  // Each case spoils one field of an otherwise valid body, so a refusal can only come from that
  // field. "17" is a number but too low an age, while "x5" is no number at all.
  const base::Json cases[] = {
      {{"registerType", 3}},   {{"userName", "Nad"}},
      {{"password", "short"}}, {{"password", "has space1"}},
      {{"avatarImg", ""}},     {{"gender", 0}},
      {{"age", "17"}},         {{"age", "x5"}},
      {{"email", "nadia@"}},
  };
  for (const auto& bad : cases) {
    expect_refused(call("POST", VLURL::registerAccount(), params(registration(bad))),
                   ApiServer::kCodeBadParameters);
  }
  // Nothing may be left behind by a refused registration, not even a half-made member.
  EXPECT_EQ(api.member_count(), 0u);
}

TEST_F(AccountServer, TypedTextReachesTheServerIntactInTheQueryString) {
  // A prepared answer stands in for the real check, so the odd address is not judged and only its
  // journey is tested.
  api.answer("GET", "api/v6/Qvreg/qvCheckEmailRegistered", ApiServer::ok(nullptr));
  call("GET", VLURL::emailExit(), params({{"email", "a+b&x=1@c.de"}}));
  auto seen = api.requests_to("api/v6/Qvreg/qvCheckEmailRegistered");
  ASSERT_EQ(seen.size(), 1u);
  // An unescaped & would have split the address and made "x=1" a second parameter, so a count of
  // one proves that it was encoded.
  ASSERT_EQ(seen[0].params.size(), 1u);
  EXPECT_EQ(seen[0].params[0].second, "a+b&x=1@c.de");
  // In a query string a bare + is commonly read as a space, so it has to travel as a percent
  // escape; the raw query is searched to make sure.
  EXPECT_EQ(seen[0].query.find('+'), std::string::npos);
}

TEST_F(AccountServer, SignOutAndRemovalRevokeBothTokens) {
  Outcome made = call("POST", VLURL::registerAccount(), params(registration()));
  ASSERT_EQ(made.successes, 1);
  auto member = std::make_shared<VLUserModel>();
  member->userId = made.result["userId"];
  member->token = made.result["token"];
  // The sign-out below has no parameters: the server knows whom to sign out only from the token in
  // the shared user, which therefore has to be set first.
  VLUserModel::resetModel(member);
  const std::string messaging = made.result["KSIM_token"];
  EXPECT_EQ(call("PUT", VLURL::logout(), base::ParamMap()).successes, 1);
  EXPECT_EQ(api.messaging_user(messaging), std::nullopt);
  // The old access token is refused now (the sign-out notice, not a failure).
  call("PUT", VLURL::logout(), base::ParamMap());
  // The first sign-out raised no notice, so the single one counted here belongs to the second
  // request, made with the revoked token.
  EXPECT_EQ(notices.size(), 1u);

  Outcome in =
      call("POST", VLURL::login(),
           params({{"email", "nadia@example.com"}, {"password", "secret99"}, {"loginType", 2}}));
  ASSERT_EQ(in.successes, 1);
  // Removal needs a member who is signed in, and the old token is dead, so the fresh one goes into
  // the shared user first.
  member->token = in.result["token"];
  VLUserModel::resetModel(member);
  expect_refused(call("DELETE", VLURL::logoff(), params({{"password", "wrong-one"}})),
                 ApiServer::kCodeWrongSignIn);
  // Goes through with the same token, so the wrong password just before cost the member neither
  // the account nor the session.
  EXPECT_EQ(call("DELETE", VLURL::logoff(), params({{"password", "secret99"}})).successes, 1);
  EXPECT_EQ(api.messaging_user(in.result["KSIM_token"]), std::nullopt);
  // The record stays on the server, marked as deleted. Signing in then fails with the same code as
  // a wrong password, which does not reveal that the account once existed.
  EXPECT_TRUE(api.member(member->userId)->isDelete);
  expect_refused(
      call("POST", VLURL::login(),
           params({{"email", "nadia@example.com"}, {"password", "secret99"}, {"loginType", 2}})),
      ApiServer::kCodeWrongSignIn);
  // The address is free again.
  EXPECT_EQ(call("GET", VLURL::emailExit(), params({{"email", "nadia@example.com"}})).successes, 1);
}

}  // namespace
