// Navigation requests against the loopback navigation server over real HTTP and HTTPS.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messaging/infra/navi/navi_thread.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/net/error.h"
#include "testkit/engine_support/refusing_port.h"
#include "testkit/navigation/navigation_server.h"

namespace {

constexpr char kAppKey[] = "app-key-1";
// Holds three characters that a form body must escape, so a token sent raw would show up in the
// request check.
constexpr char kToken[] = "tok+en/1=";
constexpr char kMember[] = "member-1";
// Limits each wait on the run loop: a callback that does not come fails the expectation instead of
// hanging the test.
constexpr auto kGuard = std::chrono::seconds(30);
// The time-out of one exchange whose failure or success is not about time: a TLS handshake with
// the loopback peers can take seconds on a busy machine. Below kGuard.
constexpr double kPatient = 20;

// Stands in for the HTTP DNS service: fixed answers, a cache of the hosts asked for, and the
// client address it reports.
class TableResolver final : public KSHostResolver {
 public:
  explicit TableResolver(std::map<std::string, std::string> table) : table_(std::move(table)) {}
  // Answers before returning, on the caller's thread, and reports the client address first, so
  // that address is known by the time the answer arrives.
  void resolveAsync(const std::string& host,
                    std::function<void(KSResolvedAddresses)> done) override {
    if (listener_) listener_("203.0.113.7");
    done(resolveSync(host, false));
  }
  // An unknown host gives an empty answer in both modes. A cache-only lookup also misses a host
  // from the table until a full lookup has entered it in cached_.
  KSResolvedAddresses resolveSync(const std::string& host, bool cache_only) override {
    std::lock_guard lock(mu_);
    auto it = table_.find(host);
    if (it == table_.end() || (cache_only && !cached_.count(host))) return {};
    cached_.insert(host);
    return KSResolvedAddresses{.ipv4 = {it->second}};
  }
  // Forgets which hosts were asked for but keeps the table: the next cache-only lookup misses, a
  // full one still succeeds.
  void clearCache() override {
    std::lock_guard lock(mu_);
    cached_.clear();
  }
  void setClientIpListener(std::function<void(const std::string&)> l) override {
    listener_ = std::move(l);
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> table_;
  std::set<std::string> cached_;
  std::function<void(const std::string&)> listener_;
};

// The success callback sets ok and changed, the failure callback sets code, text and detail; both
// set done, which the run loop waits for.
struct Outcome {
  bool done = false;
  bool ok = false;
  bool changed = false;
  int64_t code = 0;
  std::optional<std::string> text;
  std::string detail;
};

class NaviRequest : public ::testing::Test {
 protected:
  NaviRequest()
      : defaults_(dir_.path() / "defaults.json"),
        credentials_(dir_.path() / "credentials"),
        cache_(defaults_, credentials_, {.plain_http_navi = true}),
        resolver_(std::make_shared<TableResolver>(std::map<std::string, std::string>{
            {"velmora-navi.test", "127.0.0.1"}, {"localhost", "127.0.0.1"}})),
        dns_(resolver_, {"velmora-navi.test", "localhost"}, base::RunLoop::main()),
        transport_(dns_, {.ca_file = testkit::HttpPeer::certificates().ca_file}),
        server_({.app_key = kAppKey,
                 .check_token =
                     [](const std::string& token) -> std::optional<std::string> {
                       // A member id accepts the token; no value makes the server answer 401, as
                       // the unknown-token case below expects.
                       if (token == kToken) return std::string(kMember);
                       return std::nullopt;
                     },
                 .messaging = "127.0.0.1:18182",
                 .backup_messaging = "127.0.0.1:18183",
                 .upload_server = "127.0.0.1:18183/upload",
                 .offline_log_server = "http://127.0.0.1:18184/"}) {}

  // A fatal failure here keeps the test body from running, so a server that did not start is not
  // mistaken for a request error.
  void SetUp() override { ASSERT_TRUE(server_.running()); }

  KSNaviEnvironment Env() {
    // Holds pointers to the fixture's members and a callback on this, so it is valid only while
    // the fixture lives. Its main loop is the one Request runs, which lets the callbacks arrive
    // during the wait.
    return KSNaviEnvironment{.cache = &cache_,
                             .dns = &dns_,
                             .transport = &transport_,
                             .main = &base::RunLoop::main(),
                             .record_failure = [this](const KSNaviFailureRecord& r) {
                               failures_.push_back(r);
                             }};
  }

  Outcome Request(std::vector<std::string> urls, double timeout = kPatient,
                  const std::string& token = kToken) {
    // Shared with both callbacks, so one that comes after the guard has run out still writes to a
    // live object and not to a finished stack frame.
    auto outcome = std::make_shared<Outcome>();
    KSNaviThread::requestNavis(
        Env(), std::move(urls), kAppKey, token, "2.10.4.1", timeout,
        [outcome](bool changed) {
          outcome->done = outcome->ok = true;
          outcome->changed = changed;
        },
        [outcome](int64_t code, std::optional<std::string> text, std::string detail) {
          outcome->done = true;
          outcome->code = code;
          outcome->text = std::move(text);
          outcome->detail = std::move(detail);
        });
    EXPECT_TRUE(base::RunLoop::main().run_until([&] { return outcome->done; }, kGuard));
    return *outcome;
  }

  // Sends one exchange through the transport and waits for its answer.
  KSHttpAnswer Send(KSHttpExchange exchange) {
    // Goes round KSNaviThread, so a test sees the headers, body and error of the transport itself.
    // If no answer comes, the expectation fails and a default answer is returned.
    std::optional<KSHttpAnswer> answer;
    transport_.send(std::move(exchange), base::RunLoop::main(),
                    [&answer](KSHttpAnswer a) { answer = std::move(a); });
    EXPECT_TRUE(base::RunLoop::main().run_until([&] { return answer.has_value(); }, kGuard));
    return answer.value_or(KSHttpAnswer{});
  }

  // The order is the order of construction: the stores need the directory, the cache needs the
  // stores, dns_ needs resolver_ and transport_ needs dns_. Moving a member above one it uses
  // would hand it an object not yet built.
  base::TempDir dir_;
  base::UserDefaults defaults_;
  base::CredentialStore credentials_;
  KSNaviDataManager cache_;
  std::shared_ptr<TableResolver> resolver_;
  KSDNSManager dns_;
  KSResolvedHttpTransport transport_;
  testkit::NavigationServer server_;
  std::vector<KSNaviFailureRecord> failures_;
};

TEST_F(NaviRequest, AValidDocumentIsCachedWithTheRequestAsTheServerExpectsIt) {
  const Outcome first = Request({server_.url()});
  ASSERT_TRUE(first.ok) << first.code << " " << first.detail;
  EXPECT_TRUE(first.changed);
  auto navi = cache_.naviData();
  ASSERT_NE(navi, nullptr);
  EXPECT_EQ(navi->userId, kMember);
  EXPECT_EQ(cache_.totalCmpServerList(),
            (std::vector<std::string>{"127.0.0.1:18182", "127.0.0.1:18183"}));
  EXPECT_EQ(navi->uploadServer, "127.0.0.1:18183/upload");
  EXPECT_EQ(navi->offlineLogServer, "http://127.0.0.1:18184/");
  EXPECT_FALSE(cache_.isFetching());
  EXPECT_FALSE(cache_.needRequestNavi(kAppKey, kToken));

  auto sent = server_.plain().last_request();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->method, "POST");
  // The token's plus, slash and equals sign arrive as %2B, %2F and %3D; left raw, a plus would be
  // read as a space in a form.
  EXPECT_EQ(sent->body, "token=tok%2Ben%2F1%3D&v=2.10.4.1&p=iOS");
  EXPECT_EQ(sent->header("Content-Length"), std::to_string(sent->body.size()));
  EXPECT_EQ(sent->header("User-Agent"), "KeshCloud");
  EXPECT_EQ(sent->header("appId"), kAppKey);
  EXPECT_EQ(sent->header("Accept-Encoding"), "gzip");
  // 127.0.0.1 is not allow-listed: nothing asked the resolver, so no client address is known.
  EXPECT_FALSE(sent->has_header("clientIp"));

  // The same servers again: stored, but nothing changed.
  const Outcome again = Request({server_.url()});
  EXPECT_TRUE(again.ok);
  EXPECT_FALSE(again.changed);
}

TEST_F(NaviRequest, AnswersThatFail) {
  testkit::HttpPeer& peer = server_.plain();
  auto xml = [](std::string body, int status = 200) {
    testkit::PeerReply r = testkit::PeerReply::text(std::move(body), status);
    r.content_type = "text/xml";
    return r;
  };
  // Well-formed and with code 200, but naming no server: a good HTTP status is not enough, and the
  // request ends with 30008.
  peer.on("POST", "/no-server.xml",
          xml("<navi><code>200</code><uploadServer>u.test</uploadServer></navi>"));
  // A code in the document that differs from the HTTP status gives 31004, with both numbers in the
  // detail. When the two agree, as in plain-401, the status itself is the code.
  peer.on("POST", "/refused-401.xml", xml("<error><code>403</code></error>", 401));
  peer.on("POST", "/refused-403.xml", xml("<error><code>401</code></error>", 403));
  peer.on("POST", "/plain-401.xml", xml("<error><code>401</code></error>", 401));
  peer.on("POST", "/busy.xml", xml("busy", 503));
  // The connection ends without a response, so there is no status to report: the code is 30007 and
  // the text stays absent.
  peer.on("POST", "/closed.xml", testkit::PeerReply::closed());
  struct Case {
    const char* path;
    std::string token;
    int64_t code;
    std::string detail;
  };
  const Case cases[] = {
      {"/no-server.xml", kToken, 30008, "navi data error."},
      {"/refused-401.xml", kToken, 31004, "code = 403, responseCode = 401."},
      {"/refused-403.xml", kToken, 31004, "code = 401, responseCode = 403."},
      {"/plain-401.xml", kToken, 401, "responseCode = 401."},
      {"/navi.xml", "unknown-token", 401, "responseCode = 401."},
      {"/busy.xml", kToken, 503, "responseCode = 503."},
      {"/closed.xml", kToken, 30007, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Emptied for each case, so the count below covers this case's single server alone.
    failures_.clear();
    const Outcome o = Request({peer.url(c.path)}, kPatient, c.token);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, c.code);
    if (!c.detail.empty()) {
      EXPECT_EQ(o.detail, c.detail);
    }
    if (c.code == 30007) {
      EXPECT_FALSE(o.text);
    }
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].code, c.code);
    EXPECT_EQ(failures_[0].tag, "P-rtcon-E");
    // Every failure ends the request: the next one is not held back.
    EXPECT_FALSE(cache_.isFetching());
  }
  // None of the failed answers left a document in the cache.
  EXPECT_EQ(cache_.naviData(), nullptr);
  // An empty server list also ends through the failure callback, so a caller is not left waiting.
  const Outcome none = Request({});
  EXPECT_EQ(none.code, -1000);
  EXPECT_EQ(none.detail, "invalid navi url");
}

TEST_F(NaviRequest, MalformedXmlIsReadByTheFallbackAndGzipAnswersAreInflated) {
  std::string broken = server_.document(kMember);
  // Seven is the length of the closing tag. Replacing it leaves the root element open and opens
  // another one, which a strict XML parser must reject.
  broken.replace(broken.find("</navi>"), 7, "<trailing>");
  testkit::PeerReply reply = testkit::PeerReply::text(broken);
  reply.content_type = "text/xml";  // the peer gzips text for a client that accepts it
  server_.plain().on("POST", "/broken.xml", reply);
  KSHttpExchange exchange{.url = server_.plain().url("/broken.xml"), .method = "POST"};
  exchange.headers = {{"Accept-Encoding", "gzip"}};
  // The transport inflates the body but leaves the Content-Encoding header in place, so code after
  // it must not inflate again on the strength of that header.
  const KSHttpAnswer raw = Send(exchange);
  ASSERT_FALSE(raw.error) << raw.error->message;
  EXPECT_EQ(net::find_header(raw.headers, "Content-Encoding"), "gzip");
  EXPECT_EQ(raw.body, broken);

  const Outcome o = Request({server_.plain().url("/broken.xml")});
  ASSERT_TRUE(o.ok) << o.code;
  EXPECT_EQ(cache_.naviData()->userId, kMember);
  EXPECT_DOUBLE_EQ(cache_.naviData()->uploadVideoDurationLimit, 300);
}

TEST_F(NaviRequest, ServersAreTriedInTurnAndOnlyTheLastOutcomeIsReported) {
  testkit::RefusingPort refusing;
  testkit::PeerReply slow = testkit::PeerReply::text("<navi/>");
  slow.delay = std::chrono::milliseconds(3000);
  server_.plain().on("POST", "/slow.xml", slow);
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/navi.xml";

  // The first server refuses the connection and the second needs 3000 ms against a limit of 0.3 s,
  // so two different kinds of failure follow each other.
  const Outcome all_fail = Request({refused, server_.plain().url("/slow.xml")}, 0.3);
  EXPECT_EQ(all_fail.code, 30007);
  // Each server tried leaves its own record, although the caller gets one outcome.
  EXPECT_EQ(failures_.size(), 2u);

  failures_.clear();
  const Outcome third = Request({refused, server_.plain().url("/slow.xml"), server_.url()}, 0.3);
  EXPECT_TRUE(third.ok) << third.code;
  // The two failures before the good server are recorded even though the request as a whole
  // succeeds.
  EXPECT_EQ(failures_.size(), 2u);
  EXPECT_FALSE(cache_.isFetching());
}

TEST_F(NaviRequest, RedirectsKeepPortMethodAndSchemeRules) {
  testkit::HttpPeer& peer = server_.plain();
  testkit::PeerReply doc = testkit::PeerReply::text(server_.document(kMember));
  doc.content_type = "text/xml";
  peer.on("GET", "/doc.xml", doc);
  server_.tls().on("POST", "/down.xml", testkit::PeerReply::redirect(server_.url(), 307));
  struct Case {
    const char* name;
    int status;
    std::string location;
    bool ok;
    std::string method;  // of the last request the plain peer saw
  };
  const Case cases[] = {
      {"301 absolute", 301, peer.url("/doc.xml"), true, "GET"},
      {"302 relative", 302, "/doc.xml", true, "GET"},
      {"307 relative keeps the POST", 307, "/navi.xml", true, "POST"},
      {"307 up to https", 307, server_.tls_url(), true, ""},
      {"to a host off the list", 302, "http://127.0.0.2:" + std::to_string(peer.port()) + "/doc.xml",
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.on("POST", "/moved.xml", testkit::PeerReply::redirect(c.location, c.status));
    const size_t before = peer.request_count();
    const Outcome o = Request({peer.url("/moved.xml")});
    EXPECT_EQ(o.ok, c.ok) << o.code << " " << o.detail;
    if (!c.method.empty()) {
      // One request for the moved path and one for its target, both on the plain peer. Cases with
      // an empty method skip this, as their target is not on that peer.
      ASSERT_EQ(peer.request_count(), before + 2);
      EXPECT_EQ(peer.last_request()->method, c.method);
      if (c.method == "POST") {
        // The form must travel with the repeated POST; the method alone would reach the server
        // without a token.
        EXPECT_EQ(peer.last_request()->body.substr(0, 6), "token=");
      }
    }
    if (!c.ok) {
      // A refused redirect counts as a transport failure, so the caller sees 30007 and not the
      // 302.
      EXPECT_EQ(o.code, 30007);
      EXPECT_NE(o.detail.find("refused redirect"), std::string::npos) << o.detail;
    }
  }
  // Cuts the TLS address at its last slash and puts another path there, which keeps scheme, host
  // and port.
  const Outcome down = Request({server_.tls_url().substr(0, server_.tls_url().rfind('/')) +
                                "/down.xml"});
  EXPECT_EQ(down.code, 30007);
  EXPECT_NE(down.detail.find("from https to http"), std::string::npos) << down.detail;
}

TEST_F(NaviRequest, ResolvedAddressesKeepTheHostNameForTlsAndTheClientIpIsSent) {
  // A name only the resolver knows: reached at its resolved address.
  dns_.preResolveHosts({"http://velmora-navi.test/navi.xml", "https://localhost/navi.xml"});
  const std::string port = std::to_string(server_.plain().port());
  const Outcome by_name = Request({"http://velmora-navi.test:" + port + "/navi.xml"});
  ASSERT_TRUE(by_name.ok) << by_name.code << " " << by_name.detail;
  auto sent = server_.plain().last_request();
  // The Host header keeps the name and port from the URL although the connection goes to the
  // resolved address.
  EXPECT_EQ(sent->header("Host"), "velmora-navi.test:" + port);
  EXPECT_EQ(sent->header("clientIp"), "203.0.113.7");

  // A redirect to another allow-listed host asks the resolver for it first.
  resolver_->clearCache();
  server_.plain().on("POST", "/elsewhere.xml",
                     testkit::PeerReply::redirect("http://velmora-navi.test:" + port + "/navi.xml",
                                                  307));
  // With the resolver's cache emptied, a cache-only lookup of the new host would find nothing, so
  // success shows that a full lookup ran during the redirect.
  const Outcome moved = Request({server_.plain().named_url("/elsewhere.xml")});
  ASSERT_TRUE(moved.ok) << moved.code << " " << moved.detail;
  EXPECT_EQ(server_.plain().last_request()->header("Host"), "velmora-navi.test:" + port);

  // Over TLS the certificate must name the host: it names localhost and 127.0.0.1, not
  // velmora-navi.test, although the connection goes to 127.0.0.1.
  const std::string tls_port = std::to_string(server_.tls().port());
  const Outcome wrong = Request({"https://velmora-navi.test:" + tls_port + "/navi.xml"});
  EXPECT_EQ(wrong.code, 30007);
  const Outcome right = Request({server_.named_tls_url()});
  EXPECT_TRUE(right.ok) << right.code << " " << right.detail;
}

TEST_F(NaviRequest, CertificatesAreCheckedForTheNameAgainstTheTrustedAuthorities) {
  testkit::HttpPeer wrong_host({.tls = testkit::HttpPeer::Tls::kWrongHost});
  testkit::PeerReply doc = testkit::PeerReply::text(server_.document(kMember));
  // A good document is waiting, so the trust check is what can make this request fail.
  wrong_host.on("POST", "/navi.xml", doc);
  const Outcome o = Request({wrong_host.url("/navi.xml")});
  EXPECT_EQ(o.code, 30007);
  EXPECT_NE(o.detail.find("server trust"), std::string::npos) << o.detail;
  // The connection is given up before any HTTP request, so the token in the body is not sent to a
  // host whose certificate does not match.
  EXPECT_EQ(wrong_host.request_count(), 0u);

  // Without a CA file only the system's authorities count, and the test CA is none of them;
  // a CA file that cannot be read trusts nothing.
  const KSResolvedHttpTransport::Options refusing[] = {
      {}, {.ca_file = dir_.path() / "missing-ca.pem"}};
  for (const auto& options : refusing) {
    // Uses the fixture's dns_, so only the options differ from the transport that succeeds
    // elsewhere.
    KSResolvedHttpTransport transport(dns_, options);
    std::optional<KSHttpAnswer> answer;
    // Sent without KSNaviThread, because that layer would report 30007 and the TLS error code
    // could not be checked.
    transport.send({.url = server_.tls_url(), .method = "POST", .timeout_seconds = kPatient},
                   base::RunLoop::main(),
                   [&answer](KSHttpAnswer a) { answer = std::move(a); });
    ASSERT_TRUE(base::RunLoop::main().run_until([&] { return answer.has_value(); }, kGuard));
    ASSERT_TRUE(answer->error);
    EXPECT_EQ(answer->error->code, net::kErrorTlsFailure) << answer->error->message;
  }
  EXPECT_EQ(server_.tls().request_count(), 0u);
}

}  // namespace
