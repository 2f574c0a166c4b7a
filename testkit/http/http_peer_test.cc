// The loopback peer itself: scripts, recording, fallback and the test certificates.
#include "testkit/http/http_peer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <optional>

namespace testkit {
namespace {

TEST(HttpPeer, ScriptedRepliesComeInOrderAndTheLastRepeats) {
  HttpPeer peer;
  ASSERT_TRUE(peer.running());
  peer.script("GET", "/token", {PeerReply::text("first", 500), PeerReply::text("second")});
  httplib::Client client("127.0.0.1", peer.port());
  std::vector<std::pair<int, std::string>> seen;
  for (int i = 0; i < 3; ++i) {
    auto res = client.Get("/token");
    ASSERT_TRUE(res);
    seen.emplace_back(res->status, res->body);
  }
  std::vector<std::pair<int, std::string>> expected{
      {500, "first"}, {200, "second"}, {200, "second"}};
  EXPECT_EQ(seen, expected);
}

TEST(HttpPeer, RecordsEveryRequestWithItsQueryHeadersAndBody) {
  HttpPeer peer;
  peer.on("POST", "/api/v6/x", PeerReply::json({{"code", 1}}));
  httplib::Client client("127.0.0.1", peer.port());
  auto res = client.Post("/api/v6/x?b=2&a=%201", {{"X-Access-Token", "t1"}}, "{\"k\":true}",
                         "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  auto r = peer.last_request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->path, "/api/v6/x");
  EXPECT_EQ(r->query, "b=2&a=%201");
  std::vector<std::pair<std::string, std::string>> params{{"b", "2"}, {"a", " 1"}};
  EXPECT_EQ(r->params, params);
  EXPECT_EQ(r->header("x-access-token"), "t1");
  EXPECT_EQ(r->json()["k"], true);
  EXPECT_FALSE(r->tls);
}

TEST(HttpPeer, UnroutedRequestsGoToTheFallback) {
  HttpPeer peer;
  httplib::Client client("127.0.0.1", peer.port());
  EXPECT_EQ(client.Get("/nothing")->status, 404);
  peer.set_fallback([](const RecordedRequest& r) { return PeerReply::text("any " + r.path); });
  EXPECT_EQ(client.Delete("/else")->body, "any /else");
  EXPECT_EQ(peer.request_count(), 2u);
}

TEST(HttpPeer, FixedPortIsRefusedWhileAnotherPeerListensOnIt) {
  std::optional<HttpPeer> first(std::in_place);
  ASSERT_TRUE(first->running());
  const int port = first->port();
  HttpPeer second({.port = port});
  EXPECT_FALSE(second.running());
  EXPECT_EQ(second.port(), 0);
  // Once the first has gone, the port can be taken again at once.
  first.reset();
  HttpPeer third({.port = port});
  ASSERT_TRUE(third.running());
  EXPECT_EQ(third.port(), port);
  httplib::Client client("127.0.0.1", port);
  EXPECT_EQ(client.Get("/again")->status, 404);
}

TEST(HttpPeer, RecordLimitKeepsTheNewestRequestsAndCountsAll) {
  HttpPeer peer({.record_limit = 2});
  httplib::Client client("127.0.0.1", peer.port());
  for (const char* path : {"/a", "/b", "/c"}) ASSERT_TRUE(client.Get(path));
  auto kept = peer.requests();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].path, "/b");
  EXPECT_EQ(kept[1].path, "/c");
  EXPECT_EQ(peer.request_count(), 3u);
  EXPECT_TRUE(peer.wait_for_requests(3, std::chrono::milliseconds(0)));
}

TEST(HttpPeer, ClosedReplySendsNoAnswer) {
  HttpPeer peer;
  peer.on("GET", "/drop", PeerReply::closed());
  httplib::Client client("127.0.0.1", peer.port());
  EXPECT_FALSE(client.Get("/drop"));
  EXPECT_EQ(peer.request_count(), 1u);
}

X509* read_cert(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return cert;
}

// Verifies `leaf` against the CA alone; answers OpenSSL's verdict code.
int verify(const TestCertificates& certs, const std::filesystem::path& leaf, const char* host) {
  X509* ca = read_cert(certs.ca_file);
  X509* cert = read_cert(leaf);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, cert, nullptr);
  X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), host, 0);
  int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  X509_free(cert);
  X509_free(ca);
  return result;
}

TEST(TestCertificates, EachServerCertificateHasItsOwnFlaw) {
  const TestCertificates& certs = TestCertificates::shared();
  EXPECT_EQ(verify(certs, certs.localhost.cert, "localhost"), X509_V_OK);
  EXPECT_EQ(verify(certs, certs.wrong_host.cert, "localhost"), X509_V_ERR_HOSTNAME_MISMATCH);
  EXPECT_EQ(verify(certs, certs.wrong_host.cert, "wrong-host.test"), X509_V_OK);
  EXPECT_EQ(verify(certs, certs.expired.cert, "localhost"), X509_V_ERR_CERT_HAS_EXPIRED);
  EXPECT_EQ(std::filesystem::status(certs.localhost.key).permissions() &
                std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

}  // namespace
}  // namespace testkit
