// The request layer against the loopback API server: real HTTP, the manual clock for the
// sign-out guard.
#include "app/foundation/request.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/foundation/internal/test_env.h"
#include "platform/base/log.h"

namespace {

using testkit::ApiServer;
using vl_test::FoundationTest;
using vl_test::Outcome;

// The one path the tests use; api.answer takes it bare, while requests need the full address that
// address() builds.
constexpr char kPath[] = "api/v6/Qvhome/qvHighLight";

// Adds a GET that has finished before it returns, so a test sets the server's answer first, calls
// fetch and checks the Outcome right after.
class RequestTest : public FoundationTest {
 protected:
  std::string address() const { return VLURL::base() + kPath; }

  // Runs one GET of kPath to its done block.
  Outcome fetch(const VLParam& param = std::nullopt, bool cache = false) {
    Outcome o;
    VLRequest::shared().get(address(), param, cache, o.success(), o.fail(), o.done());
    // Waits on done because it is the last block to run: order, result and error are complete by
    // then. EXPECT is used since ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(pump_until([&] { return o.dones > 0; }));
    return o;
  }
};

TEST_F(RequestTest, SuccessHandsTheResultToSuccessThenDone) {
  api.answer("GET", kPath, ApiServer::ok({{"list", {1, 2, 3}}}));
  Outcome o = fetch();
  // The order text joins the blocks in the sequence they ran, so one comparison shows which ran,
  // how often, and that done came last.
  EXPECT_EQ(o.order, "success,done");
  EXPECT_EQ(o.result, (base::Json{{"list", {1, 2, 3}}}));
}

TEST_F(RequestTest, LanguageAndTokenHeadersOnlyWhenPresent) {
  struct Case {
    const char* language;  // LANGUAGE of the environment ("" for none)
    const char* token;
  };
  // The four combinations of present and absent, so that neither header can depend on the other.
  const Case cases[] = {{"fr_FR", "tok-1"}, {"", "tok-2"}, {"de", ""}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + "/" + c.token);
    setenv("LANGUAGE", c.language, 1);
    // With LANGUAGE empty, a LANG of "C" has to count as no language, or the second and fourth
    // cases would send the header.
    setenv("LANG", "C", 1);
    // Comes after both variables are set, so that the language of the previous case is not carried
    // over.
    VLManager::resetLanguageForTesting();
    auto member = std::make_shared<VLUserModel>();
    member->token = c.token;
    VLUserModel::resetModel(member);
    api.answer("GET", kPath, ApiServer::ok(nullptr));
    // The server's list of requests grows over the loop, so each case expects one more than
    // before; the ASSERT below also guards the call of back().
    size_t before = api.count(kPath);
    fetch();
    auto sent = api.requests_to(kPath);
    ASSERT_EQ(sent.size(), before + 1);
    const auto& r = sent.back();
    EXPECT_EQ(r.has_header("x-velmora-lang"), *c.language != '\0');
    if (*c.language) {
      // Compared with what VLManager reports and not with the environment text, so the test does
      // not fix how "fr_FR" becomes a header value.
      EXPECT_EQ(r.header("x-velmora-lang"), VLManager::language().value());
    }
    EXPECT_EQ(r.has_header("x-access-token"), *c.token != '\0');
    // An absent header reads as empty text, so this holds for the cases without a token too; only
    // has_header tells absent from empty.
    EXPECT_EQ(r.header("x-access-token"), c.token);
  }
  // The environment belongs to the whole process, so it is cleared and the language reset for the
  // tests that follow.
  unsetenv("LANGUAGE");
  unsetenv("LANG");
  VLManager::resetLanguageForTesting();
}

// One table drives all the verbs. The Q suffix does not mean the same for each: postQ sends the
// pairs as a form body, while putQ and delQ put them on the address.
TEST_F(RequestTest, EachVerbSendsItsMethodAndParametersTheirWay) {
  enum Kind { kQuery, kForm, kJson };
  struct Case {
    const char* name;
    const char* method;
    Kind kind;
    std::function<void(const std::string&, const VLParam&, Outcome&)> call;
  };
  auto& r = VLRequest::shared();
  const Case cases[] = {
      {"get", "GET", kQuery,
       [&](auto& u, auto& p, Outcome& o) { r.get(u, p, false, o.success(), o.fail(), o.done()); }},
      {"postQ", "POST", kForm,
       [&](auto& u, auto& p, Outcome& o) { r.postQ(u, p, o.success(), o.fail(), o.done()); }},
      {"postB", "POST", kJson,
       [&](auto& u, auto& p, Outcome& o) { r.postB(u, p, o.success(), o.fail(), o.done()); }},
      {"putQ", "PUT", kQuery,
       [&](auto& u, auto& p, Outcome& o) { r.putQ(u, p, o.success(), o.fail(), o.done()); }},
      {"putB", "PUT", kJson,
       [&](auto& u, auto& p, Outcome& o) { r.putB(u, p, o.success(), o.fail(), o.done()); }},
      {"delQ", "DELETE", kQuery,
       [&](auto& u, auto& p, Outcome& o) { r.delQ(u, p, o.success(), o.fail(), o.done()); }},
      {"delB", "DELETE", kJson,
       [&](auto& u, auto& p, Outcome& o) { r.delB(u, p, o.success(), o.fail(), o.done()); }},
  };
  // The last value holds a space and an ampersand: sent raw, "a b&c" would end at "a b" and start
  // another pair named "c".
  const VLParam param = base::ParamMap{{"start", 1}, {"offset", 20}, {"q", "a b&c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is the verb's own name, so the check of o.result shows that this verb got the
    // answer set for it.
    api.answer(c.method, kPath, ApiServer::ok(c.name));
    Outcome o;
    c.call(address(), param, o);
    ASSERT_TRUE(pump_until([&] { return o.dones > 0; }));
    EXPECT_EQ(o.order, "success,done");
    EXPECT_EQ(o.result, c.name);
    auto sent = api.requests_to(kPath).back();
    EXPECT_EQ(sent.method, c.method);
    switch (c.kind) {
      case kQuery:
        EXPECT_EQ(sent.query, "start=1&offset=20&q=a%20b%26c");
        EXPECT_EQ(sent.param("q"), "a b&c");
        EXPECT_TRUE(sent.body.empty());
        break;
      case kForm:
        EXPECT_EQ(sent.query, "");
        EXPECT_EQ(sent.body, "start=1&offset=20&q=a%20b%26c");
        break;
      case kJson:
        EXPECT_EQ(sent.query, "");
        EXPECT_EQ(sent.header("content-type"), "application/json");
        EXPECT_EQ(sent.json(), (base::Json{{"start", 1}, {"offset", 20}, {"q", "a b&c"}}));
        // Pretty-printed, in the dictionary's own order.
        EXPECT_LT(sent.body.find("\"start\""), sent.body.find("\"offset\""));
        EXPECT_NE(sent.body.find('\n'), std::string::npos);
        break;
    }
  }
}

// Text as a member might type it has to survive the trip. The ë goes out as its two UTF-8 bytes,
// %C3%AB, a space as %20, and a typed plus as %2B, since a bare plus can be read back as a space.
// The number stays 2.5 and true becomes 1.
TEST_F(RequestTest, TypedTextInQueriesIsPercentEncodedStrictly) {
  const std::string typed = "Zoë & Max = 100%+ /?#[]'";
  api.answer("GET", kPath, ApiServer::ok(nullptr));
  fetch(base::ParamMap{{"q", typed}, {"n", 2.5}, {"b", true}});
  auto sent = api.requests_to(kPath).back();
  EXPECT_EQ(sent.query, "q=Zo%C3%AB%20%26%20Max%20%3D%20100%25%2B%20%2F%3F%23%5B%5D%27&n=2.5&b=1");
  EXPECT_EQ(sent.param("q"), typed);
}

TEST_F(RequestTest, GetBuilderMarksEmptyAndAbsentParameters) {
  auto& r = VLRequest::shared();
  // An empty dictionary still counts as given, so the address gets its "?" with nothing after it;
  // only nullopt leaves the address untouched.
  EXPECT_EQ(r.get(address(), base::ParamMap{}).url.string(), address() + "?");
  EXPECT_EQ(r.get(address(), std::nullopt).url.string(), address());
  EXPECT_EQ(r.get(address(), std::nullopt).timeout_seconds, 30);
  EXPECT_EQ(r.post(address(), std::nullopt).body, "");
  net::Request json = r.json(address(), base::ParamMap{{"a", 1}});
  EXPECT_EQ(json.method, "POST");
  EXPECT_EQ(json.timeout_seconds, 30);
  EXPECT_EQ(net::find_header(json.headers, "Content-Type"), "application/json");
}

// Which session comes first depends on how many requests the process has sent before, so the test
// compares the calls with each other and expects no fixed start.
TEST_F(RequestTest, RequestSessionsAlternate) {
  auto& s = VLSession::shared();
  net::HttpSession* first = &s.request();
  // Read after the call: requestState being true then means that requestSession1 was just handed
  // out.
  EXPECT_EQ(first, s.requestState ? &s.requestSession1() : &s.requestSession2());
  net::HttpSession* second = &s.request();
  net::HttpSession* third = &s.request();
  EXPECT_NE(first, second);
  EXPECT_EQ(first, third);
  // The two calls may be evaluated in either order; neighbouring turns differ both ways.
  EXPECT_NE(&s.image(), &s.image());
  EXPECT_NE(&s.requestSession1(), &s.imageSession1());
}

TEST_F(RequestTest, OtherCodesFailWithTheServersMessageAndCode) {
  struct Case {
    base::Json envelope;
    std::string text;
    int64_t code;
  };
  // An empty or missing msg stays empty and is not replaced by the generic text. A code that
  // cannot be read as a number, such as "abc" or an object, leaves 0, which is not 1 and so fails
  // the call.
  const Case cases[] = {
      {{{"code", 5}, {"msg", "Too many winks today"}}, "Too many winks today", 5},
      {{{"code", 5}}, "", 5},
      {{{"code", 1003}, {"msg", ""}, {"result", {{"x", 1}}}}, "", 1003},
      // A result of the wrong shape fills nothing.
      {{{"code", "abc"}, {"msg", 7}, {"result", 3}}, "", 0},
      {{{"code", {{"nested", 1}}}, {"msg", {1, 2}}}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.envelope.dump());
    api.answer("GET", kPath, testkit::PeerReply::json(c.envelope));
    // Made anew for each case, so the line found below was logged by this request and not by an
    // earlier one.
    base::ScopedLogCapture log;
    Outcome o = fetch();
    EXPECT_EQ(o.order, "fail,done");
    EXPECT_EQ(o.error.domain, c.text);
    EXPECT_EQ(o.error.code, c.code);
    EXPECT_TRUE(log.contains("===== failed ======"));
  }
}

// Numbers sent as text are converted: "1" counts as code 1, where "abc" in the test above leaves
// 0.
TEST_F(RequestTest, NumericTextCodeOneStillSucceeds) {
  api.answer("GET", kPath, testkit::PeerReply::json({{"code", "1"}, {"result", "fine"}}));
  Outcome o = fetch();
  EXPECT_EQ(o.order, "success,done");
  EXPECT_EQ(o.result, "fine");
}

// A server's answer whose texts hold bytes that are not UTF-8 still succeeds: the member gets
// every field, such bytes as U+FFFD.
TEST_F(RequestTest, AnAnswerHoldingBytesThatAreNotUtf8SucceedsWithReplacements) {
  // Written as raw text so that the two bytes go out as they are. Neither FF nor FE can occur in
  // UTF-8, and each becomes its own U+FFFD (EF BF BD), so the name ends in two of them.
  testkit::PeerReply reply = testkit::PeerReply::text(
      "{\"code\":1,\"msg\":\"ok\",\"result\":{\"userName\":\"Ann\xFF\xFE\",\"age\":30}}");
  reply.content_type = "application/json";
  api.answer("GET", kPath, reply);
  Outcome o = fetch();
  EXPECT_EQ(o.order, "success,done");
  EXPECT_EQ(o.result, (base::Json{{"userName", "Ann\xEF\xBF\xBD\xEF\xBF\xBD"}, {"age", 30}}));
}

TEST_F(RequestTest, BadAnswersFailWithTheGenericMessage) {
  struct Case {
    const char* name;
    testkit::PeerReply reply;
  };
  // An array or a bare text is valid JSON but no envelope, so it fails like a body that cannot be
  // parsed.
  const Case cases[] = {
      {"not json", ApiServer::not_json()},
      {"empty body", ApiServer::empty_body()},
      {"json array", testkit::PeerReply::json({1, 2})},
      {"json text", testkit::PeerReply::json("code")},
      {"http 404", ApiServer::http_status(404)},
      {"http 500 with an envelope", ApiServer::envelope(1, "ok", 1)},
      {"closed", testkit::PeerReply::closed()},
  };
  // Taken by copy because the status of one case is changed below and the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // The body alone would succeed, with code 1 and a result, so the failure can only come from
    // the HTTP status.
    if (std::string(c.name) == "http 500 with an envelope") c.reply.status = 500;
    api.answer("GET", kPath, c.reply);
    Outcome o = fetch();
    EXPECT_EQ(o.order, "fail,done");
    EXPECT_EQ(o.error.domain, kVLUnexpectedError);
    // An envelope without a readable code also fails with 0, so the text checked above is what
    // tells the two apart.
    EXPECT_EQ(o.error.code, 0);
  }
}

TEST_F(RequestTest, AnswerPastTheTimeOutFailsWithTheGenericMessage) {
  // Set before the GET because the builders write the limit into the request; with the usual 30
  // seconds the test would wait that long.
  VLRequest::shared().setTimeout(0.3);
  api.answer("GET", kPath, ApiServer::never());
  Outcome o = fetch();
  EXPECT_EQ(o.order, "fail,done");
  EXPECT_EQ(o.error.domain, kVLUnexpectedError);
  EXPECT_EQ(o.error.code, 0);
}

TEST_F(RequestTest, NoNetworkFailsAtOnceAndSendsNothing) {
  network.set(net::NetworkStatus::kNone);
  Outcome o;
  VLRequest::shared().postB(address(), base::ParamMap{{"a", 1}}, o.success(), o.fail(), o.done());
  EXPECT_EQ(o.order, "fail,done");  // before any pumping: on the caller's turn
  EXPECT_EQ(o.error.domain, "Network Unavailable");
  EXPECT_EQ(o.error.code, 2);
  // Gives a request queued by mistake its chance to go out before the count is taken.
  base::RunLoop::main().run_pending();
  EXPECT_EQ(api.count(kPath), 0u);
  // The network is checked at each call, so the next one goes through as soon as the status
  // changes, and cellular counts as connected.
  network.set(net::NetworkStatus::kCellular);
  api.answer("GET", kPath, ApiServer::ok(nullptr));
  EXPECT_EQ(fetch().order, "success,done");
}

// Covers both paths with null blocks: code 9 reaches the failing path without a fail block, then a
// success arrives with no block at all.
TEST_F(RequestTest, MissingBlocksAreSkipped) {
  api.answer("GET", kPath, ApiServer::envelope(9, "no"));
  bool done = false;
  VLRequest::shared().get(address(), std::nullopt, false, nullptr, nullptr, [&] { done = true; });
  ASSERT_TRUE(pump_until([&] { return done; }));
  api.answer("GET", kPath, ApiServer::ok(nullptr));
  size_t before = api.count(kPath);
  VLRequest::shared().get(address(), std::nullopt, false, nullptr, nullptr, nullptr);
  // With no done block to wait for, the request reaching the server is the signal to go on.
  ASSERT_TRUE(pump_until([&] { return api.count(kPath) == before + 1; }));
  base::RunLoop::main().run_pending();
}

TEST_F(RequestTest, CachedGetIsReadBackAndOnlyWhenAsked) {
  const VLParam param = base::ParamMap{{"userId", "57"}};
  api.answer("GET", kPath, ApiServer::ok({{"userName", "Ava"}}));
  // Shows that the entry is absent at first, so that the one found later must come from the GET
  // that asked for caching.
  EXPECT_FALSE(VLRequest::shared().cache(address(), param));
  fetch(param, /*cache=*/false);
  EXPECT_FALSE(VLRequest::shared().cache(address(), param));
  fetch(param, /*cache=*/true);
  auto cached = VLRequest::shared().cache(address(), param);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, (base::Json{{"userName", "Ava"}}));
  // Another parameter order is another address, so another entry.
  EXPECT_FALSE(VLRequest::shared().cache(address(), base::ParamMap{{"userId", "58"}}));
  // An answer that was not a success is never stored.
  api.answer("GET", kPath, ApiServer::envelope(5, "busy"));
  fetch(base::ParamMap{{"userId", "59"}}, true);
  EXPECT_FALSE(VLRequest::shared().cache(address(), base::ParamMap{{"userId", "59"}}));
}

TEST_F(RequestTest, SignOutCodesClearTheSessionOnceWithinTheGuard) {
  for (int code : {401, 400}) {
    SCOPED_TRACE(code);
    // The third fetch of the 401 round starts a new guard period. Without this reset the 400 round
    // would fall inside it and its first answer would call only done.
    VLRequest::shared().resetForTesting();
    notices.clear();
    sign_in_member("57");
    VLUserModel::achiver();
    // The file has to exist here, or its absence after the sign-out would prove nothing.
    ASSERT_TRUE(base::Container::exists(VLUserModel::path()));
    api.answer("GET", kPath, ApiServer::envelope(code, "Signed in elsewhere"));

    Outcome first = fetch();
    EXPECT_EQ(first.order, "done");  // fail is never called
    EXPECT_EQ(notices, std::vector<std::string>{"Signed in elsewhere"});
    EXPECT_TRUE(VLUserModel::shared()->userId.empty());
    EXPECT_FALSE(base::Container::exists(VLUserModel::path()));

    // Within 15 s: nothing but done, even for a member who signed in again meanwhile.
    sign_in_member("57");
    // 14.9 seconds is just inside the 15 second guard; the 0.2 added later makes 15.1, and the
    // third answer signs the member out again.
    advance(14.9);
    Outcome second = fetch();
    EXPECT_EQ(second.order, "done");
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(VLUserModel::shared()->userId, "57");

    advance(0.2);
    Outcome third = fetch();
    EXPECT_EQ(third.order, "done");
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_TRUE(VLUserModel::shared()->userId.empty());
  }
}

}  // namespace
