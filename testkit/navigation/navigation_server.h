// The navigation server on loopback for tests and the sandbox: answers POST /navi.xml over HTTP
// and over HTTPS (the test CA) with the navigation document that names the messaging server,
// the upload server and the log servers, for the member whose token the body carries. A missing
// or unknown token is refused with 401 and an "error" document; an "appId" other than the
// configured application key with 403.
//   testkit::NavigationServer navi({.app_key = key, .messaging = "127.0.0.1:18182", ...});
//   ... navi.url() is http://127.0.0.1:<port>/navi.xml, navi.tls_url() the HTTPS one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "testkit/http/http_peer.h"
#include "testkit/logs/json_journal.h"

namespace testkit {

class NavigationServer {
 public:
  static constexpr char kPath[] = "/navi.xml";
  using TokenCheck = std::function<std::optional<std::string>(const std::string& token)>;

  struct Options {
    std::string app_key;
    // The member id of a token; nullopt refuses it.
    TokenCheck check_token;
    std::string messaging;         // host:port of the main messaging server
    std::string backup_messaging;  // "host:port,host:port", may be empty
    std::string upload_server;     // host[:port][/path] without scheme
    std::string offline_log_server;
    std::string online_log_server;
    // The "monitor" element, the app's library log setting; negative: no element (nothing is
    // logged).
    int64_t monitor = -1;
    // 0 takes any free port; running() is false when a fixed port is taken.
    int port = 0;
    int tls_port = 0;
    size_t record_limit = 64;
    // When set, every request is appended to this file as a JSON line: "tls", "status", the
    // "clientIp" header ("" when absent) and the member the token named ("" when refused).
    std::filesystem::path journal;
    // What the journal's files may take together; past it the oldest lines go.
    uint64_t journal_bytes = JsonJournal::Options{}.total_bytes;
  };

  explicit NavigationServer(Options options);
  NavigationServer(const NavigationServer&) = delete;
  NavigationServer& operator=(const NavigationServer&) = delete;

  bool running() const { return plain_.running() && tls_.running(); }
  std::string url() const { return plain_.url(kPath); }
  std::string tls_url() const { return tls_.url(kPath); }
  // The HTTPS address under the name "localhost", which the certificate also names.
  std::string named_tls_url() const { return tls_.named_url(kPath); }
  HttpPeer& plain() { return plain_; }
  HttpPeer& tls() { return tls_; }

  // The document for `user_id`.
  std::string document(const std::string& user_id) const;
  static std::string error_document(int code);

 private:
  PeerReply answer(const RecordedRequest& request) const;

  Options options_;
  std::unique_ptr<JsonJournal> journal_;
  HttpPeer plain_;
  HttpPeer tls_;
};

}  // namespace testkit
