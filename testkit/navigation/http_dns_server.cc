/*
 * Answers signed host lookups over HTTPS and, when a journal file is set, records each one. The
 * constructor ties one GET route to answer() and refuses other requests. answer() looks for
 * missing parameters first, then compares the signature with the one expected_signature()
 * computes, then optionally checks the expiry, and only after that reads the host table.
 * set_host() may replace entries while lookups run, because both sides take mu_ around the table.
 */
#include "testkit/navigation/http_dns_server.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace testkit {

namespace {

// The service's own check of a lookup's signature: HMAC-SHA256 over host, "\n", expiry.
std::string expected_signature(const std::string& secret, const std::string& host,
                               const std::string& expires) {
  // The newline keeps the two fields apart: without it, host "h1" with expiry "23" and host "h12"
  // with expiry "3" would both sign "h123".
  const std::string message = host + "\n" + expires;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  // Two lower-case digits per byte turn the 32-byte digest into 64 characters; a signature sent in
  // upper case does not match.
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

PeerReply refused(const std::string& why) {
  return PeerReply::json({{"error", why}}, 403);
}

}  // namespace

HttpDnsServer::HttpDnsServer(Options options)
    : options_(std::move(options)),
      peer_(HttpPeer::Options{.tls = HttpPeer::Tls::kValid,
                              .port = options_.port,
                              .record_limit = options_.record_limit}) {
  if (!options_.journal.empty()) {
    journal_ = std::make_unique<JsonJournal>(
        JsonJournal::Options{.file = options_.journal, .total_bytes = options_.journal_bytes});
  }
  peer_.on("GET", path(), [this](const RecordedRequest& r) {
    PeerReply reply = answer(r);
    if (journal_) {
      const base::Json body = base::parse_json(reply.body);
      // Error replies carry no clientIp, so the key is tested before it is read and an empty
      // string is journaled in its place.
      const bool has_ip = body.is_object() && body.contains("clientIp");
      journal_->append({{"host", r.param("host")},
                        {"signed", reply.status != 403},
                        {"status", reply.status},
                        {"clientIp", has_ip ? body["clientIp"] : base::Json("")}});
    }
    return reply;
  });
  peer_.set_fallback([](const RecordedRequest&) { return refused("unknown account"); });
}

void HttpDnsServer::set_host(const std::string& host, Addresses addresses) {
  std::lock_guard lock(mu_);
  options_.hosts[host] = std::move(addresses);
}

PeerReply HttpDnsServer::answer(const RecordedRequest& request) {
  const std::string host = request.param("host");
  const std::string expires = request.param("expires");
  const std::string sign = request.param("sign");
  if (host.empty() || expires.empty()) {
    return PeerReply::json({{"error", "host and expires are required"}}, 400);
  }
  const std::string expected = expected_signature(options_.secret, host, expires);
  // The lengths must be compared first, since CRYPTO_memcmp reads expected.size() bytes from both
  // buffers and a shorter signature would be read past its end.
  if (sign.size() != expected.size() ||
      CRYPTO_memcmp(sign.data(), expected.data(), expected.size()) != 0) {
    return refused("bad signature");
  }
  if (options_.check_expiry) {
    char* end = nullptr;
    const long long at = std::strtoll(expires.c_str(), &end, 10);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Text left over after the number, as in "12x", is refused like a past time. An expiry equal
    // to the current second still passes.
    if (*end != '\0' || at < now) return refused("signature expired");
  }
  Addresses found;
  int64_t ttl = 0;
  std::string client_ip;
  {
    // The entry is copied out under the lock, so the reply is built without holding up set_host().
    // An unknown host leaves the lists empty and is still a normal answer.
    std::lock_guard lock(mu_);
    if (auto it = options_.hosts.find(host); it != options_.hosts.end()) found = it->second;
    ttl = options_.ttl_seconds;
    client_ip = options_.client_ip;
  }
  return PeerReply::json({{"host", host},
                          {"ipv4", found.ipv4},
                          {"ipv6", found.ipv6},
                          {"ttl", ttl},
                          {"clientIp", client_ip}});
}

std::pair<std::string, std::string> HttpDnsServer::make_credentials() {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[26];
  // Aborting keeps unfilled bytes from ever becoming credentials.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fprintf(stderr, "HttpDnsServer: no random bytes for the credentials\n");
    std::abort();
  }
  std::string account, secret;
  // A small bias from the modulo is of no matter for a test account.
  for (int i = 0; i < 6; ++i) account.push_back(static_cast<char>('0' + bytes[i] % 10));
  // The 62 leaves out the array's closing null. Byte 200, for example, gives index 14, the letter
  // "O".
  for (int i = 6; i < 26; ++i) secret.push_back(kAlphabet[bytes[i] % 62]);
  return {account, secret};
}

}  // namespace testkit
