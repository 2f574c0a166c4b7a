// A loopback HTTP DNS service for tests and the sandbox: HTTPS with the test CA, answering the
// signed lookups of one account from a table of host names (the exchange is described in
// messaging/infra/navi/http_dns_resolver.h). A lookup whose account, signature or expiry does
// not hold is refused with 403; an unknown host gets empty address lists.
//   testkit::HttpDnsServer dns({.account_id = "123456", .secret = ..., .hosts = {
//       {"localhost", {.ipv4 = {"127.0.0.1"}}}}});
//   ... dns.base() is https://127.0.0.1:<port>/
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testkit/http/http_peer.h"
#include "testkit/logs/json_journal.h"

namespace testkit {

class HttpDnsServer {
 public:
  struct Addresses {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
  };
  struct Options {
    std::string account_id;
    std::string secret;
    std::map<std::string, Addresses> hosts;
    // Reported to the client as the public address the service saw.
    std::string client_ip = "127.0.0.1";
    int64_t ttl_seconds = 60;
    // Refuse signatures whose expiry lies in the past of the real clock. Off for clients on a
    // manual clock, whose time is not the real one.
    bool check_expiry = false;
    int port = 0;
    size_t record_limit = 64;
    // When set, every lookup is appended to this file as a JSON line: "host", whether its
    // signature held ("signed"), "status" and the "clientIp" answered.
    std::filesystem::path journal;
    // What the journal's files may take together; past it the oldest lines go.
    uint64_t journal_bytes = JsonJournal::Options{}.total_bytes;
  };

  explicit HttpDnsServer(Options options);
  HttpDnsServer(const HttpDnsServer&) = delete;
  HttpDnsServer& operator=(const HttpDnsServer&) = delete;

  bool running() const { return peer_.running(); }
  std::string base() const { return peer_.url("/"); }
  // The lookup path of the account.
  std::string path() const { return "/" + options_.account_id + "/resolve"; }
  HttpPeer& peer() { return peer_; }
  // Replaces the addresses of `host` (any thread).
  void set_host(const std::string& host, Addresses addresses);

  // A fresh account id (6 digits) and secret (20 letters and digits) from the system's random
  // source, for a sandbox that makes its own.
  static std::pair<std::string, std::string> make_credentials();

 private:
  PeerReply answer(const RecordedRequest& request);

  Options options_;
  std::unique_ptr<JsonJournal> journal_;
  std::mutex mu_;
  HttpPeer peer_;
};

}  // namespace testkit
