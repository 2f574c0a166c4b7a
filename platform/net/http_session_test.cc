// HttpSession against the loopback peer: real sockets, real TLS with the test CA.
#include "platform/net/http_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "testkit/http/http_peer.h"

namespace net {
namespace {

constexpr auto kLimit = std::chrono::seconds(60);  // a safety net only; answers take milliseconds
constexpr auto kBrief = std::chrono::milliseconds(100);

using testkit::HttpPeer;
using testkit::PeerReply;

// What a completion handed over, as a test sees it afterwards. The count tells "not yet" (0) from
// "once" (1) and from a completion that wrongly ran again (2 or more); an absent error means the
// exchange succeeded, whatever its HTTP status.
struct Outcome {
  int calls = 0;
  std::string body;
  Response response;
  std::optional<base::Error> error;
};

// Completions are given loop_ as their executor, and the test's own thread runs that loop, so they
// write their Outcome without a lock and only while the test is waiting. As a fixture member,
// loop_ outlives the sessions that live in the test bodies, which data_task requires of an
// executor.
class SessionTest : public ::testing::Test {
 protected:
  // Runs one request to completion and answers what the completion saw.
  Outcome fetch(HttpSession& session, Request request) {
    // Shared with the completion: if the wait below gives up and fetch returns, a completion that
    // runs later still writes into live memory and not into a finished stack frame.
    auto outcome = std::make_shared<Outcome>();
    session.data_task(
        std::move(request), loop_,
        [outcome](std::string body, Response response, std::optional<base::Error> error) {
          ++outcome->calls;
          outcome->body = std::move(body);
          outcome->response = std::move(response);
          outcome->error = std::move(error);
        });
    // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value. After a wait that gave up, the returned Outcome has no error and code_of
    // reads it as 0, but the failure recorded here still fails the test.
    EXPECT_TRUE(loop_.run_until([&] { return outcome->calls > 0; }, kLimit));
    return *outcome;
  }

  // The url has to be one that Url::parse accepts, since the result is dereferenced at once. A
  // scheme the session refuses may still be passed, as the test of invalid requests does.
  static Request get(const std::string& url) {
    Request r;
    r.url = *Url::parse(url);
    // Below kLimit's 60 seconds, so that a stalled exchange reports its own time-out through the
    // completion before fetch stops waiting for it.
    r.timeout_seconds = 50;
    return r;
  }

  static HttpSession::Options trusting_test_ca() {
    HttpSession::Options o;
    o.extra_ca_file = HttpPeer::certificates().ca_file;
    return o;
  }

  base::RunLoop loop_;
};

// Maps success to 0, so that tables can hold success and failure in one expected column. The
// error's domain is not looked at; the time-out test checks it separately.
int64_t code_of(const Outcome& o) { return o.error ? o.error->code : 0; }

TEST_F(SessionTest, EachMethodDeliversItsHeadersAndBodyAsSent) {
  HttpPeer peer;
  ASSERT_TRUE(peer.running());
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    const char* content_type;
  };
  // The PATCH body is built with an explicit length of 8 (3 + 1 + 3 + 1 bytes). Built from a plain
  // C string it would end at the NUL after "bin", and the test would no longer show that bodies
  // are binary.
  const Case cases[] = {
      {"GET", "/api/v6/list?start=1&offset=20&q=a%20b%26c", "", nullptr},
      {"POST", "/api/form", "name=Ann&age=30", nullptr},
      {"POST", "/api/json", "{\n  \"a\": 1\n}", "application/json"},
      {"PUT", "/api/put", "{\"b\":2}", "application/json"},
      {"DELETE", "/api/del", "{\"id\":\"7\"}", "application/json"},
      {"DELETE", "/api/del2?id=7", "", nullptr},
      {"PATCH", "/api/patch", std::string("bin\0ary\xff", 8), "application/octet-stream"},
  };
  HttpSession session;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // The peer is given the path without its query: "/api/v6/list?start=1..." becomes
    // "/api/v6/list". With no '?' in the path, find gives npos and substr keeps the whole string.
    std::string path = std::string(c.path).substr(0, std::string(c.path).find('?'));
    peer.on(c.method, path, PeerReply::json({{"code", 1}, {"echo", c.method}}));
    Request request = get(peer.url(c.path));
    request.method = c.method;
    request.body = c.body;
    request.headers = {{"x-velmora-lang", "en"}, {"x-access-token", "tok+/="}};
    if (c.content_type) request.headers.emplace_back("Content-Type", c.content_type);

    Outcome out = fetch(session, request);
    ASSERT_FALSE(out.error) << out.error->message;
    EXPECT_EQ(out.response.status, 200);
    EXPECT_EQ(out.response.mime_type, "application/json");
    EXPECT_EQ(base::Json::parse(out.body)["echo"], c.method);

    auto seen = peer.last_request();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, c.method);
    EXPECT_EQ(seen->path, path);
    EXPECT_EQ(seen->header("x-velmora-lang"), "en");
    EXPECT_EQ(seen->header("x-access-token"), "tok+/=");
    EXPECT_EQ(seen->body, c.body);
    EXPECT_FALSE(seen->has_header("Cookie"));
    if (c.content_type) {
      EXPECT_EQ(seen->header("Content-Type"), c.content_type);
    }
    // A POST that names no type is expected to go out as a form. The method is compared through
    // std::string because == on two char pointers would compare addresses and not text.
    if (c.method == std::string("POST") && !c.content_type) {
      EXPECT_EQ(seen->header("Content-Type"), "application/x-www-form-urlencoded");
    }
  }
  // The list request was the first case. Its raw query must arrive exactly as written, which shows
  // that the session neither decodes nor re-encodes it; param then decodes "a%20b%26c" to "a b&c".
  auto first = peer.requests().front();
  EXPECT_EQ(first.query, "start=1&offset=20&q=a%20b%26c");
  EXPECT_EQ(first.param("q"), "a b&c");
}

TEST_F(SessionTest, AnswerCarriesStatusHeadersMimeTypeAndFinalUrl) {
  HttpPeer peer;
  PeerReply reply = PeerReply::text("missing", 404);
  // One header feeds two response fields: the part before the semicolon becomes mime_type, the
  // charset becomes text_encoding.
  reply.content_type = "text/html; charset=UTF-8";
  reply.headers = {{"X-Trace", "abc"}};
  peer.on("GET", "/gone", reply);
  peer.on("GET", "/old", PeerReply::redirect("/gone", 301));
  HttpSession session;
  Outcome out = fetch(session, get(peer.url("/old")));
  // A 404 is an answer like any other: it comes with its status and body, and no error is set.
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.response.status, 404);
  EXPECT_EQ(out.body, "missing");
  EXPECT_EQ(out.response.mime_type, "text/html");
  EXPECT_EQ(out.response.text_encoding, "UTF-8");
  // Sent as "X-Trace" and looked up in lower case, so the lookup has to ignore case.
  EXPECT_EQ(out.response.header("x-trace"), "abc");
  EXPECT_EQ(out.response.url.string(), peer.url("/gone"));
  // The length on the wire, which may be of a compressed body.
  ASSERT_TRUE(out.response.header("Content-Length"));
  EXPECT_EQ(out.response.expected_content_length,
            std::stoll(*out.response.header("Content-Length")));
}

TEST_F(SessionTest, GzipEncodedAnswerArrivesDecoded) {
  HttpPeer peer;
  std::string big(20000, 'v');
  peer.on("GET", "/big", PeerReply::json({{"data", big}}));
  HttpSession session;
  Outcome out = fetch(session, get(peer.url("/big")));
  ASSERT_FALSE(out.error);
  EXPECT_NE(peer.last_request()->header("Accept-Encoding").find("gzip"), std::string::npos);
  auto encoding = out.response.header("Content-Encoding");
  ASSERT_TRUE(encoding);
  EXPECT_TRUE(*encoding == "gzip" || *encoding == "br") << *encoding;
  // Shows that the expected length counts compressed bytes: 20000 equal characters shrink to far
  // fewer, while the decoded JSON is longer than 20000.
  EXPECT_LT(out.response.expected_content_length, static_cast<int64_t>(big.size()));
  EXPECT_EQ(base::Json::parse(out.body)["data"], big);
}

// A body file takes the final answer's body as it comes (not a redirect's, whatever its
// size), is made for an empty body, and is gone after a failure.
TEST_F(SessionTest, BodyFileTakesTheFinalBodyAndNoFailureLeavesOne) {
  HttpPeer peer;
  std::string big;
  // Builds "0,1,2,..." up to at least 700000 bytes, enough to arrive in many pieces. Because the
  // numbers keep rising, a piece that is lost, repeated or out of order breaks the comparison
  // below, which a run of one character might hide.
  for (int i = 0; big.size() < 700000; ++i) big += std::to_string(i) + ",";
  PeerReply hop = PeerReply::redirect("/big");
  // Filler that does not occur in the final body, so any of it written to the file would show up
  // as a difference.
  hop.body = std::string(300000, 'r');
  peer.on("GET", "/hop", hop);
  peer.on("GET", "/big", PeerReply::text(big));
  peer.on("GET", "/empty", PeerReply::text(""));
  peer.on("GET", "/closed", PeerReply::closed());
  base::TempDir dir;
  HttpSession session;
  struct Case {
    const char* path;
    const std::string* body;  // null: the exchange fails
  };
  const std::string empty;
  const Case cases[] = {{"/hop", &big}, {"/big", &big}, {"/empty", &empty}, {"/closed", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Request request = get(peer.url(c.path));
    // The + 1 drops the leading slash, giving "hop.body" for "/hop". With the slash kept, the
    // right side would be an absolute path and operator/ would discard the temporary directory.
    const std::filesystem::path file = dir.path() / (std::string(c.path + 1) + ".body");
    request.body_file = file;
    Outcome out = fetch(session, request);
    EXPECT_TRUE(out.body.empty());
    if (c.body == nullptr) {
      EXPECT_TRUE(out.error);
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    ASSERT_FALSE(out.error) << out.error->message;
    EXPECT_EQ(out.response.status, 200);
    auto written = base::Container::read_file(file);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, *c.body);
  }
  // A file that cannot be made fails the exchange with its path.
  Request request = get(peer.url("/big"));
  request.body_file = dir.path() / "no-such-folder" / "body";
  Outcome out = fetch(session, request);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->code, kErrorOther);
  EXPECT_NE(out.error->message.find("cannot write"), std::string::npos) << out.error->message;
}

TEST_F(SessionTest, AnswerSlowerThanTheTimeOutFailsWithTimedOut) {
  HttpPeer peer;
  PeerReply held = PeerReply::text("late");
  // The peer keeps this answer back until release_held, which is called only after the assertions,
  // so the answer cannot race the time-out.
  held.hold = true;
  peer.on("GET", "/slow", held);
  HttpSession session;
  Request request = get(peer.url("/slow"));
  request.timeout_seconds = 0.3;
  auto started = std::chrono::steady_clock::now();
  Outcome out = fetch(session, request);
  EXPECT_EQ(code_of(out), kErrorTimedOut);
  EXPECT_EQ(out.error->domain, kErrorDomain);
  // Loose enough for a slow machine, yet well under the 50 seconds that get sets, so passing means
  // the request's own 0.3 seconds were applied.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  peer.release_held();
}

TEST_F(SessionTest, HttpsIsVerifiedAgainstTheTrustedCertificates) {
  struct Case {
    HttpPeer::Tls tls;
    bool trust_test_ca;
    int64_t expected;
  };
  // Each failing row differs from the first in one point only: the second in the trust given to
  // the test CA, the third and fourth in the certificate the peer presents. A failure therefore
  // has a single cause.
  const Case cases[] = {
      {HttpPeer::Tls::kValid, true, 0},
      {HttpPeer::Tls::kValid, false, kErrorTlsFailure},
      {HttpPeer::Tls::kWrongHost, true, kErrorTlsFailure},
      {HttpPeer::Tls::kExpired, true, kErrorTlsFailure},
  };
  for (const Case& c : cases) {
    // The last digit is 1 when the test CA is trusted and 0 when not; the digits before it are the
    // number of the Tls mode.
    SCOPED_TRACE(static_cast<int>(c.tls) * 10 + c.trust_test_ca);
    HttpPeer peer({.tls = c.tls});
    ASSERT_TRUE(peer.running());
    peer.on("GET", "/secure", PeerReply::text("secret"));
    HttpSession session(c.trust_test_ca ? trusting_test_ca() : HttpSession::Options{});
    Outcome out = fetch(session, get(peer.url("/secure")));
    EXPECT_EQ(code_of(out), c.expected) << (out.error ? out.error->message : "");
    if (c.expected == 0) {
      EXPECT_EQ(out.body, "secret");
      auto seen = peer.last_request();
      ASSERT_TRUE(seen);
      EXPECT_TRUE(seen->tls);
    }
  }
}

TEST_F(SessionTest, UnreadableTrustedCaFileFailsHttpsClosed) {
  HttpPeer peer({.tls = HttpPeer::Tls::kValid});
  peer.on("GET", "/secure", PeerReply::text("secret"));
  HttpSession::Options options;
  // The peer's certificate is the one that passes when the test CA loads, so here the CA file
  // alone stands in the way. The session must report that as a TLS failure on the exchange, before
  // any request goes out.
  options.extra_ca_file = "/nonexistent/ca.pem";
  HttpSession session(options);
  Outcome out = fetch(session, get(peer.url("/secure")));
  EXPECT_EQ(code_of(out), kErrorTlsFailure);
  EXPECT_EQ(peer.request_count(), 0u);
}

// Turns a PEM file into the DER bytes that a pin takes. If the conversion fails, the test is
// marked failed and the empty string returned is still a set pin, which the session rejects, so
// the exchange never runs unpinned by accident.
std::string der_of(const std::filesystem::path& pem) {
  auto der = testkit::TestCertificates::der(pem);
  EXPECT_TRUE(der.ok());
  return der.ok() ? *der : std::string();
}

TEST_F(SessionTest, PinnedLeafIsTheOnlyCertificateTrusted) {
  const testkit::TestCertificates& certs = HttpPeer::certificates();
  struct Case {
    const char* name;
    HttpPeer::Tls tls;
    std::filesystem::path pinned;  // PEM of the pinned certificate
    bool trust_test_ca;
    int64_t expected;
  };
  // The test CA is trusted in each failing row, so those failures come from the pin or the host
  // name and not from an unknown issuer.
  const Case cases[] = {
      {"equal leaf", HttpPeer::Tls::kValid, certs.localhost.cert, true, 0},
      // Its issuer is trusted by nobody here: the pin alone vouches for it.
      {"equal leaf, issuer unknown", HttpPeer::Tls::kValid, certs.localhost.cert, false, 0},
      {"other leaf of a trusted CA", HttpPeer::Tls::kValid, certs.wrong_host.cert, true,
       kErrorTlsFailure},
      {"the issuer instead of the leaf", HttpPeer::Tls::kValid, certs.ca_file, true,
       kErrorTlsFailure},
      // Equal, but named for another host: the host name is still checked.
      {"equal leaf of another host", HttpPeer::Tls::kWrongHost, certs.wrong_host.cert, true,
       kErrorTlsFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpPeer peer({.tls = c.tls});
    ASSERT_TRUE(peer.running());
    peer.on("GET", "/file", PeerReply::text("pinned bytes"));
    HttpSession session(c.trust_test_ca ? trusting_test_ca() : HttpSession::Options{});
    Request request = get(peer.url("/file"));
    request.pinned_certificate_der = der_of(c.pinned);
    Outcome out = fetch(session, request);
    EXPECT_EQ(code_of(out), c.expected) << (out.error ? out.error->message : "");
    if (c.expected == 0) {
      EXPECT_EQ(out.response.status, 200);
      EXPECT_EQ(out.body, "pinned bytes");
    } else {
      EXPECT_EQ(out.body, "");
      // The handshake is given up before the request is written, so the peer sees neither its path
      // nor its headers.
      EXPECT_EQ(peer.request_count(), 0u);
    }
  }
}

TEST_F(SessionTest, PinnedAndVerifiedExchangesNeverShareAConnection) {
  const testkit::TestCertificates& certs = HttpPeer::certificates();
  HttpPeer peer({.tls = HttpPeer::Tls::kValid});
  ASSERT_TRUE(peer.running());
  peer.on("GET", "/file", PeerReply::text("body"));
  Request right = get(peer.url("/file"));
  right.pinned_certificate_der = der_of(certs.localhost.cert);
  Request wrong = get(peer.url("/file"));
  wrong.pinned_certificate_der = der_of(certs.wrong_host.cert);

  // A verified connection left open does not carry a pinned exchange past its check.
  HttpSession trusting(trusting_test_ca());
  // Leaves a verified connection to the peer that the next fetch, to the same host and port, could
  // pick up if the pin were not part of what keeps connections apart.
  ASSERT_EQ(code_of(fetch(trusting, get(peer.url("/file")))), 0);
  Outcome mismatch = fetch(trusting, wrong);
  EXPECT_EQ(code_of(mismatch), kErrorTlsFailure);
  // An ordinary verification failure has the same code, so the message is what shows that the pin
  // caused this one.
  EXPECT_NE(mismatch.error->message.find("pinned"), std::string::npos) << mismatch.error->message;
  EXPECT_EQ(peer.request_count(), 1u);

  // A connection trusted through the pin alone serves no exchange that verifies normally.
  HttpSession plain;
  ASSERT_EQ(code_of(fetch(plain, right)), 0);
  EXPECT_EQ(code_of(fetch(plain, get(peer.url("/file")))), kErrorTlsFailure);
  // The same pin works again after the unpinned failure in between, so one exchange's trust
  // settings do not carry over to the next in either direction.
  EXPECT_EQ(code_of(fetch(plain, right)), 0);
  // Nor one pinned to another certificate.
  EXPECT_EQ(code_of(fetch(plain, wrong)), kErrorTlsFailure);
  // The count runs on from the first half: 1 from the trusting session plus 2 from the matching
  // pin in the plain one. The failed exchanges add nothing.
  EXPECT_EQ(peer.request_count(), 3u);
}

TEST_F(SessionTest, PinnedExchangeIsNeverAnsweredFromTheCache) {
  HttpPeer peer({.tls = HttpPeer::Tls::kValid});
  ASSERT_TRUE(peer.running());
  int served = 0;
  peer.on("GET", "/fresh", [&](const testkit::RecordedRequest&) {
    // Each load gets a body of its own, so the text tells a stored answer from a new one and shows
    // how many requests reached the handler.
    PeerReply r = PeerReply::text("v" + std::to_string(++served));
    r.headers = {{"Cache-Control", "max-age=600"}};
    return r;
  });
  HttpSession::Options options = trusting_test_ca();
  options.cache = std::make_shared<UrlCache>(1 << 20, 0, "");
  HttpSession session(options);
  ASSERT_EQ(fetch(session, get(peer.url("/fresh"))).body, "v1");
  // Makes sure that a fresh answer is stored before the pinned requests run; without that, they
  // would have no cache to bypass and would prove nothing.
  ASSERT_TRUE(fetch(session, get(peer.url("/fresh"))).response.from_cache);

  Request wrong = get(peer.url("/fresh"));
  wrong.pinned_certificate_der = der_of(HttpPeer::certificates().wrong_host.cert);
  // The stored "v1" would have satisfied this request and hidden the mismatch; the failure shows
  // that the exchange really went to the server.
  EXPECT_EQ(code_of(fetch(session, wrong)), kErrorTlsFailure);
  Request right = get(peer.url("/fresh"));
  right.pinned_certificate_der = der_of(HttpPeer::certificates().localhost.cert);
  Outcome pinned = fetch(session, right);
  // The body is "v2" and not "v3" because the mismatched exchange before it never reached the
  // handler.
  EXPECT_EQ(pinned.body, "v2");
  EXPECT_FALSE(pinned.response.from_cache);
}

TEST_F(SessionTest, PinThatIsNoDerCertificateFailsBeforeConnecting) {
  HttpPeer peer({.tls = HttpPeer::Tls::kValid});
  ASSERT_TRUE(peer.running());
  const std::string pem = *base::Container::read_file(HttpPeer::certificates().localhost.cert);
  const std::string der = der_of(HttpPeer::certificates().localhost.cert);
  // A pin must be exactly one DER certificate: nothing, PEM text, one byte too many and one byte
  // too few are all refused. The extra byte needs a check of its own, since a DER parser can read
  // the certificate and stop before what follows it. The empty string counts as a pin that is set,
  // not as no pin.
  for (const std::string& pinned : {std::string(), pem, der + "x", der.substr(0, der.size() - 1)}) {
    HttpSession session(trusting_test_ca());
    Request request = get(peer.url("/file"));
    request.pinned_certificate_der = pinned;
    Outcome out = fetch(session, request);
    EXPECT_EQ(code_of(out), kErrorTlsFailure);
  }
  EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(SessionTest, ConnectAddressKeepsTheHostNameForTheCertificate) {
  // The certificate names only "wrong-host.test"; connecting by address must still check it
  // against the name in the URL, never against the address.
  HttpPeer peer({.tls = HttpPeer::Tls::kWrongHost});
  peer.on("GET", "/navi.xml", PeerReply::text("<navi/>"));
  HttpSession session(trusting_test_ca());
  Request request = get("https://wrong-host.test:" + std::to_string(peer.port()) + "/navi.xml");
  request.connect_address = "127.0.0.1";
  Outcome out = fetch(session, request);
  ASSERT_FALSE(out.error) << out.error->message;
  EXPECT_EQ(out.body, "<navi/>");
  EXPECT_EQ(peer.last_request()->header("Host"), "wrong-host.test:" + std::to_string(peer.port()));

  // The reverse case: this certificate is valid for the peer's own address, but the URL names
  // another host, so reaching the right machine through connect_address must not be enough.
  HttpPeer local({.tls = HttpPeer::Tls::kValid});
  Request by_ip = get("https://wrong-host.test:" + std::to_string(local.port()) + "/");
  by_ip.connect_address = "127.0.0.1";
  EXPECT_EQ(code_of(fetch(session, by_ip)), kErrorTlsFailure);
}

TEST_F(SessionTest, RedirectFromHttpsDownToHttpIsRefused) {
  HttpPeer plain;
  plain.on("GET", "/landing", PeerReply::text("insecure"));
  HttpPeer secure({.tls = HttpPeer::Tls::kValid});
  secure.on("GET", "/start", PeerReply::redirect(plain.url("/landing")));
  secure.on("GET", "/hop", PeerReply::redirect(secure.url("/start"), 307));
  HttpSession session(trusting_test_ca());
  // The first path steps down to http at once; the second goes to another https URL first and
  // steps down on its second redirect. The rule has to hold at every hop, not only at the first.
  for (const char* path : {"/start", "/hop"}) {
    SCOPED_TRACE(path);
    Outcome out = fetch(session, get(secure.url(path)));
    EXPECT_EQ(code_of(out), kErrorRedirectRefused);
  }
  // The refusal comes before the http server is contacted, so nothing of the request leaves in the
  // clear.
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(SessionTest, RedirectsAreFollowedWithTheirMethodRules) {
  HttpPeer peer;
  // A relative target is resolved against the request's URL: "done?x=1" from "/submit" gives
  // "/done" with the query "x=1". Status 303 turns the POST into a GET without a body, which the
  // assertions on the last request confirm.
  peer.on("POST", "/submit", PeerReply::redirect("done?x=1", 303));
  peer.on("GET", "/done", PeerReply::text("ok"));
  // Status 307, unlike 303, keeps both the method and the body, so the PUT has to be sent a second
  // time in full.
  peer.on("PUT", "/move", PeerReply::redirect("/moved", 307));
  peer.on("PUT", "/moved", PeerReply::text("put-ok"));
  // Points to itself, so only the session's max_redirects, 16 by default, ends the exchange.
  peer.on("GET", "/loop", PeerReply::redirect("/loop"));
  HttpSession session;

  Request post = get(peer.url("/submit"));
  post.method = "POST";
  post.body = "a=1";
  Outcome out = fetch(session, post);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.body, "ok");
  auto last = peer.last_request();
  EXPECT_EQ(last->method, "GET");
  EXPECT_EQ(last->query, "x=1");
  EXPECT_EQ(last->body, "");

  Request put = get(peer.url("/move"));
  put.method = "PUT";
  put.body = "{\"keep\":true}";
  out = fetch(session, put);
  EXPECT_EQ(out.body, "put-ok");
  EXPECT_EQ(peer.last_request()->body, "{\"keep\":true}");

  EXPECT_EQ(code_of(fetch(session, get(peer.url("/loop")))), kErrorTooManyRedirects);
}

// Binds to port 0 so that the kernel picks a free port, reads the number back with getsockname and
// closes the socket without ever listening. A connection to that port is then refused, as long as
// nothing else takes it in the meantime, so callers use it at once.
int free_port_without_listener() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(SessionTest, UnreachableAndRefusedGiveDistinctErrors) {
  // A 64-character label cannot go into a DNS query, so the name fails without any traffic.
  std::string unresolvable = "http://" + std::string(64, 'a') + ".test/";
  const std::pair<std::string, int64_t> cases[] = {
      {"http://127.0.0.1:" + std::to_string(free_port_without_listener()) + "/",
       kErrorConnectionRefused},
      {unresolvable, kErrorHostUnreachable},
  };
  HttpSession session;
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    Outcome out = fetch(session, get(url));
    EXPECT_EQ(code_of(out), expected) << (out.error ? out.error->message : "");
  }
}

// Accepts one connection on loopback and writes `bytes` back, whatever was asked.
class RawServer {
 public:
  // The socket is already listening when the constructor returns, so a client may connect to url()
  // before the thread has reached accept; the kernel queues the connection. The thread takes its
  // own copy of the bytes because the parameter is gone once the constructor ends.
  explicit RawServer(std::string bytes) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, bytes] {
      int client = accept(fd_, nullptr, nullptr);
      // accept fails when the destructor shuts the socket down before a client has come; the
      // thread then ends and can be joined.
      if (client < 0) return;
      // One read is enough, as its content is ignored; it only holds the answer back until the
      // client has sent something.
      char buffer[4096];
      (void)!read(client, buffer, sizeof buffer);
      (void)!write(client, bytes.data(), bytes.size());
      close(client);
    });
  }
  // The order matters: shutdown wakes a thread still blocked in accept, which close alone does not
  // do on Linux, and the join then returns. Without the join, destroying a joinable std::thread
  // would end the process.
  ~RawServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(SessionTest, BrokenAnswersGiveTheirOwnErrors) {
  HttpPeer peer;
  peer.on("GET", "/drop", PeerReply::closed());
  HttpSession session;
  EXPECT_EQ(code_of(fetch(session, get(peer.url("/drop")))), kErrorConnectionLost);

  // The first line is no HTTP status line. It must be reported as a bad response and not accepted
  // as a body without headers, which is the form of an HTTP/0.9 answer.
  RawServer garbage("SSH-2.0-not-http\r\n\r\n");
  EXPECT_EQ(code_of(fetch(session, get(garbage.url()))), kErrorBadResponse);
}

TEST_F(SessionTest, InvalidRequestsFailWithoutSendingAnything) {
  HttpPeer peer;
  HttpSession session;
  Request injected = get(peer.url("/x"));
  // Sent as it stands, the line break in the value would end this header and start a second one,
  // "X-Evil: 1".
  injected.headers = {{"x-access-token", "a\r\nX-Evil: 1"}};
  Request bad_method = get(peer.url("/x"));
  // The space would split the request line after "GE", leaving "T" where the target belongs.
  bad_method.method = "GE T";
  // libcurl can read file URLs itself, so the session has to limit the scheme.
  Request not_http = get("file:///etc/passwd");
  for (const Request& r : {injected, bad_method, not_http}) {
    EXPECT_EQ(code_of(fetch(session, r)), kErrorBadRequest) << r.url.string();
  }
  EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(SessionTest, CancelCallsTheCompletionOnceWithCancelled) {
  HttpPeer peer;
  PeerReply held = PeerReply::text("late");
  held.hold = true;
  peer.on("GET", "/held", held);
  HttpSession session;
  auto outcome = std::make_shared<Outcome>();
  auto task = session.data_task(get(peer.url("/held")), loop_,
                                [outcome](std::string, Response, std::optional<base::Error> e) {
                                  ++outcome->calls;
                                  outcome->error = std::move(e);
                                });
  // Waits until the request has reached the peer, so that cancel meets an exchange in flight and
  // not one that has yet to start.
  ASSERT_TRUE(peer.wait_for_requests(1, kLimit));
  task->cancel();
  // A second cancel must have no effect; the count at the end of the test would show a second
  // completion.
  task->cancel();
  ASSERT_TRUE(loop_.run_until([&] { return outcome->calls > 0; }, kLimit));
  EXPECT_TRUE(task->finished());
  EXPECT_EQ(code_of(*outcome), kErrorCancelled);
  peer.release_held();
  // The session thread lets go of the task on its own; nothing is posted for that.
  const auto give_up = std::chrono::steady_clock::now() + kLimit;
  while (session.active_count() != 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(session.active_count(), 0u);
  // The condition is never true, so the loop runs for the whole of kBrief and gives a surplus
  // completion the time to show up before the count is checked.
  loop_.run_until([] { return false; }, kBrief);
  EXPECT_EQ(outcome->calls, 1);
}

TEST_F(SessionTest, DestroyingTheSessionCancelsItsTasks) {
  HttpPeer peer;
  PeerReply held = PeerReply::text("late");
  held.hold = true;
  peer.on("GET", "/held", held);
  auto outcome = std::make_shared<Outcome>();
  {
    HttpSession session;
    for (int i = 0; i < 3; ++i) {
      // The returned handle is dropped at once, yet the exchange goes on: the three requests
      // awaited below still arrive. Dropping a DataTask does not cancel it.
      session.data_task(get(peer.url("/held")), loop_,
                        [outcome](std::string, Response, std::optional<base::Error> e) {
                          ++outcome->calls;
                          outcome->error = std::move(e);
                        });
    }
    ASSERT_TRUE(peer.wait_for_requests(3, kLimit));
  }
  // No waiting is needed: the session's destructor has joined its thread, so the cancelled
  // completions are already queued on loop_. All three tasks add to the same Outcome, hence a
  // count of 3 for one call each.
  loop_.run_pending();
  EXPECT_EQ(outcome->calls, 3);
  EXPECT_EQ(code_of(*outcome), kErrorCancelled);
  peer.release_held();
}

TEST_F(SessionTest, TwoSessionsRunRequestsAtTheSameTime) {
  HttpPeer peer;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  // Each request waits for the other: both can only succeed if they are in flight together.
  peer.on("GET", "/together", [&](const testkit::RecordedRequest&) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // The wait releases the mutex so that the other handler can enter and raise the count. Its 5
    // seconds are far below the request's 50, so sessions that ran one after the other would give
    // the body "alone" and not a time-out.
    bool both = cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= 2; });
    return PeerReply::text(both ? "together" : "alone");
  });
  HttpSession first, second;
  auto a = std::make_shared<Outcome>(), b = std::make_shared<Outcome>();
  auto record = [](std::shared_ptr<Outcome> o) {
    return [o](std::string body, Response, std::optional<base::Error> e) {
      ++o->calls;
      o->body = std::move(body);
      o->error = std::move(e);
    };
  };
  first.data_task(get(peer.url("/together")), loop_, record(a));
  second.data_task(get(peer.url("/together")), loop_, record(b));
  ASSERT_TRUE(loop_.run_until([&] { return a->calls && b->calls; }, kLimit));
  EXPECT_EQ(a->body, "together");
  EXPECT_EQ(b->body, "together");
}

TEST_F(SessionTest, UploadProgressReachesTheWholeBody) {
  HttpPeer peer;
  peer.on("POST", "/upload", PeerReply::text("stored"));
  HttpSession session;
  Request request = get(peer.url("/upload"));
  request.method = "POST";
  request.body = std::string(256 * 1024, 'x');
  // Each report overwrites the one before, so this ends up holding the last. The loop stops once
  // the completion has run, so the report of all 262144 bytes must have been delivered by then.
  auto last = std::make_shared<Progress>();
  auto outcome = std::make_shared<Outcome>();
  session.data_task(
      request, loop_,
      [outcome](std::string body, Response, std::optional<base::Error> e) {
        ++outcome->calls;
        outcome->body = std::move(body);
        outcome->error = std::move(e);
      },
      [last](const Progress& p) { *last = p; });
  ASSERT_TRUE(loop_.run_until([&] { return outcome->calls > 0; }, kLimit));
  ASSERT_FALSE(outcome->error);
  EXPECT_EQ(last->bytes_sent, 256 * 1024);
  EXPECT_EQ(last->bytes_to_send, 256 * 1024);
}

TEST_F(SessionTest, CachePolicyDecidesWhetherTheCacheAnswers) {
  // Ages in this test change only through advance_seconds, so the steps past max-age are exact and
  // take no real time. The clock is declared first and so outlives the scope that installs it and
  // the session.
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  HttpPeer peer;
  int served = 0;
  peer.on("GET", "/fresh", [&](const testkit::RecordedRequest&) {
    PeerReply r = PeerReply::text("v" + std::to_string(++served));
    r.headers = {{"Cache-Control", "max-age=60"}};
    return r;
  });
  peer.on("GET", "/nostore", [&](const testkit::RecordedRequest&) {
    PeerReply r = PeerReply::text("n");
    r.headers = {{"Cache-Control", "no-store"}};
    return r;
  });
  HttpSession::Options options;
  options.cache = std::make_shared<UrlCache>(1 << 20, 0, "");
  HttpSession session(options);

  Outcome first = fetch(session, get(peer.url("/fresh")));
  Outcome second = fetch(session, get(peer.url("/fresh")));
  EXPECT_EQ(first.body, "v1");
  EXPECT_FALSE(first.response.from_cache);
  EXPECT_EQ(second.body, "v1");
  EXPECT_TRUE(second.response.from_cache);

  Request reload = get(peer.url("/fresh"));
  reload.cache_policy = CachePolicy::kReloadIgnoringLocalCacheData;
  EXPECT_EQ(fetch(session, reload).body, "v2");

  // 61 seconds is just past the max-age of 60, so the default policy loads again and the handler's
  // third answer is "v3".
  clock.advance_seconds(61);
  EXPECT_EQ(fetch(session, get(peer.url("/fresh"))).body, "v3");
  Request any_age = get(peer.url("/fresh"));
  any_age.cache_policy = CachePolicy::kReturnCacheDataElseLoad;
  // The stored "v3" is now an hour old, far past its max-age, and is still returned, because this
  // policy ignores age.
  clock.advance_seconds(3600);
  EXPECT_EQ(fetch(session, any_age).body, "v3");

  fetch(session, get(peer.url("/nostore")));
  Request only_cache = get(peer.url("/nostore"));
  only_cache.cache_policy = CachePolicy::kReturnCacheDataDontLoad;
  // The load just before went through, so a miss here means that the no-store answer was not kept.
  EXPECT_EQ(code_of(fetch(session, only_cache)), kErrorCacheMiss);
  // Only "/fresh" counts: the first load, the forced reload and the one after expiry make 3. The
  // two answers from the cache added none.
  EXPECT_EQ(served, 3);
}

}  // namespace
}  // namespace net
