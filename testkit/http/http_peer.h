// A loopback HTTP or HTTPS server for tests: binds 127.0.0.1 on a free port, answers each route
// from the test's script (status, headers, body, delay, hold, close without answer) or from a
// fallback, and records every request for assertions. A connection gets a thread only once its
// request's head is in (one thread waits for all the others), up to a limit of connections past
// which the longest waiting make room (in a handshake, a head or a body alike), and each request
// has a deadline for all of it and a limit on silence, so slow clients cannot hold the server for
// the others; bodies (charged as they arrive) and records are bounded in bytes. A fake API server
// is a few on() calls:
//   testkit::HttpPeer peer;
//   peer.on("GET", "/api/v6/me", testkit::PeerReply::json({{"code", 1}, {"result", {}}}));
//   ... peer.last_request()->header("x-access-token") ...
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/json.h"
#include "testkit/http/test_certificates.h"

namespace testkit {

using PeerHeaders = std::vector<std::pair<std::string, std::string>>;

struct PeerReply {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  PeerHeaders headers;
  // Real time to wait before answering; cut short when the peer stops.
  std::chrono::milliseconds delay{0};
  // Waits until release_held() or the peer stops (a reply that never comes in time).
  bool hold = false;
  // Closes the connection without writing a byte of answer.
  bool close_without_answer = false;
  // When set, the body is `file_length` bytes of this file from `file_offset`, read as they go
  // out (never compressed), so that a large file is not held whole for each answer; a file that
  // has become shorter ends the connection.
  std::filesystem::path file;
  uint64_t file_offset = 0;
  uint64_t file_length = 0;

  static PeerReply json(const base::Json& value, int status = 200);
  static PeerReply text(std::string body, int status = 200);
  static PeerReply redirect(std::string location, int status = 302);
  static PeerReply closed();
};

struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;                                         // without the query
  std::string query;                                        // raw text after "?", empty when none
  std::vector<std::pair<std::string, std::string>> params;  // decoded query pairs, in order
  std::multimap<std::string, std::string> headers;          // names in lower case
  std::string body;                                         // raw bytes as received
  std::vector<RecordedPart> parts;                          // multipart form data, if any
  bool tls = false;
  std::string remote;  // the client's address ("127.0.0.1"), for bounds per source

  // First value of a header (case-insensitive name), or "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
  std::string param(const std::string& name) const;
  const RecordedPart* part(const std::string& name) const;
  // The body parsed as JSON; discarded (is_discarded()) when it is not JSON.
  base::Json json() const;
};

using PeerHandler = std::function<PeerReply(const RecordedRequest&)>;

class HttpPeer {
 public:
  enum class Tls { kNone, kValid, kWrongHost, kExpired };
  struct Options {
    Tls tls = Tls::kNone;
    // 0 takes any free port; a fixed port fails (running() false) while another listener has it.
    int port = 0;
    // Keeps only the newest `record_limit` requests (0: all), for a peer that runs for long.
    size_t record_limit = 0;
    // Bytes of the kept requests (bodies, parts, headers); the oldest go first. The newest
    // request is always kept.
    size_t record_bytes = 64u << 20;
    // False records nothing: requests() stays empty, request_count() still counts.
    bool record = true;
    // Connections open at once, those waiting for their request's head or their next request
    // included (plain ones cost no thread then). One more makes room by dropping (503 where
    // it can be read) the connection that has waited longest of the source holding most of
    // the waiting ones, whether it waits for its TLS handshake, its head, its body or its next
    // request, so that slow clients lose their places before a new client does. Only when none
    // waits (all are being answered) is the new one refused (503).
    size_t max_connections = 1024;
    // Real time the whole of a request (line, headers, body) may take to arrive from its first
    // byte (from the connection for its first request), and an answer to be taken.
    std::chrono::milliseconds request_deadline{10000};
    // Real time a request's head or body may go without a byte arriving (or an answer without
    // one taken) before the connection is dropped.
    std::chrono::milliseconds idle_timeout{5000};
    // Real time a kept-alive connection may wait for its next request.
    std::chrono::milliseconds keep_alive{2000};
    // A larger body is answered 413 before it is read.
    size_t max_body = 64u << 20;
    // Bytes of the bodies held at once over all connections, charged as they arrive (never as
    // declared). Bytes that would pass it drop the connections still receiving a body that
    // have waited longer, longest first; a request for which none is left gets 503.
    size_t body_budget = 256u << 20;
  };

  HttpPeer();
  explicit HttpPeer(Options options);
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  // False when the server could not bind or start; port() is then 0.
  bool running() const { return port_ != 0; }
  int port() const { return port_; }
  bool tls() const { return options_.tls != Tls::kNone; }
  // "http://127.0.0.1:<port><path>" or "https://127.0.0.1:<port><path>".
  std::string url(const std::string& path = "/") const;
  // The same with the host name "localhost".
  std::string named_url(const std::string& path = "/") const;

  // Answers `method` + exact `path` with the same reply each time.
  void on(const std::string& method, const std::string& path, PeerReply reply);
  void on(const std::string& method, const std::string& path, PeerHandler handler);
  // Answers the route's requests with `replies` in order; the last one repeats.
  void script(const std::string& method, const std::string& path, std::vector<PeerReply> replies);
  // Answers requests that match no route (default: 404 with a JSON error).
  void set_fallback(PeerHandler handler);

  std::vector<RecordedRequest> requests() const;
  std::optional<RecordedRequest> last_request() const;
  // Requests seen since the start, including any no longer kept.
  size_t request_count() const;
  // Waits in real time until `count` requests have arrived (or `limit` passes).
  bool wait_for_requests(size_t count, std::chrono::milliseconds limit) const;
  // Lets every held reply go out.
  void release_held();
  // Bytes of request bodies charged to Options::body_budget now.
  size_t body_bytes() const;
  // Serves `bytes` as one plain connection from `remote` would send them (one request or
  // several in a row), without a socket, and returns every byte written back; the connection
  // ends where the bytes do. Requests go through the same parsing, limits, routes and records
  // as those on the socket, so that fuzzing and tests of the parser need no network.
  std::string exchange(std::string bytes, const std::string& remote = "127.0.0.1");

  static const TestCertificates& certificates() { return TestCertificates::shared(); }

 private:
  struct Impl;
  struct Place;
  class Connection;
  PeerReply answer(const RecordedRequest& request);
  // Serves a connection from its first bytes `in` (read already) on, in `place`.
  void serve(int fd, std::string in, Place& place);
  // Reads and answers the connection's requests until it ends or is handed back to the acceptor.
  void serve_requests(Connection& conn, const std::string& remote, Place& place);
  // Writes `length` bytes of `file` from `offset`; false when it cannot be read or sent.
  bool send_file(Connection& conn, const std::filesystem::path& file, uint64_t offset,
                 uint64_t length, std::chrono::steady_clock::time_point deadline);
  // Records the request and waits out a held or delayed reply.
  void record_and_wait(RecordedRequest rec, const PeerReply& reply);

  Options options_;
  int port_ = 0;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  uint64_t release_generation_ = 0;
  std::map<std::pair<std::string, std::string>, PeerHandler> routes_;
  PeerHandler fallback_;
  // A deque, so that a dropped record is destroyed with its memory: erasing from the front of a
  // vector moves the newer records down, and a short one taking a long one's place kept the
  // long one's allocation.
  std::deque<RecordedRequest> requests_;
  size_t recorded_bytes_ = 0;
  size_t seen_ = 0;
  std::thread thread_;
};

}  // namespace testkit
