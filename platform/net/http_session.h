// HTTP(S) data tasks on libcurl's multi interface, one thread per session. A task's completion
// (body, response, error) runs on the executor its caller names; cancelling calls it once with a
// cancelled error. Certificates and host names are always verified; a request may pin the
// server's certificate instead, which then trusts that one leaf certificate and nothing else.
// Redirects never go from https down to http. Destroying a session cancels its tasks and joins
// its thread.
//   net::HttpSession session;
//   net::Request request{.url = *net::Url::parse("https://api.example.com/x")};
//   session.data_task(request, base::RunLoop::main(), [](std::string body,
//       net::Response response, std::optional<base::Error> error) { ... });
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/error.h"
#include "platform/base/executor.h"
#include "platform/net/error.h"
#include "platform/net/http_response.h"
#include "platform/net/url.h"
#include "platform/net/url_cache.h"

namespace net {

enum class CachePolicy {
  kUseProtocolCachePolicy = 0,        // answers fresh by their Cache-Control max-age, else loads
  kReloadIgnoringLocalCacheData = 1,  // always loads
  kReturnCacheDataElseLoad = 2,       // any stored answer, whatever its age, else loads
  kReturnCacheDataDontLoad = 3,       // stored answer or kErrorCacheMiss; never loads
};

struct Request {
  Url url;
  std::string method = "GET";  // GET, POST, PUT, DELETE, HEAD, PATCH...; any may carry a body
  Headers headers;
  std::string body;
  double timeout_seconds = 60;  // the whole exchange, redirects included
  CachePolicy cache_policy = CachePolicy::kUseProtocolCachePolicy;
  // Connects to this address (IPv4, or IPv6 without brackets) instead of resolving the URL's
  // host; the Host header, TLS server name and certificate check still use the host name.
  std::optional<std::string> connect_address;
  // DER bytes of the only leaf certificate an https server of this exchange may present. When
  // set, that leaf is trusted whoever issued it (its chain is not checked), any other leaf fails
  // the exchange with kErrorTlsFailure, and the host name is still checked against it. A pinned
  // exchange has a connection and TLS session of its own, shared with no other exchange, and is
  // never answered from the cache. Bytes
  // that are not a DER certificate fail the exchange before anything is sent. Plain http hops
  // present no certificate and are not affected.
  std::optional<std::string> pinned_certificate_der;
  // When set, the body of the final answer is written to this file as it arrives (created or
  // emptied; a redirect's body never reaches it) instead of being kept in memory, and the
  // completion's body is empty. A file the exchange wrote is removed when it fails; on success
  // it is the caller's, written but not yet synced. Such an answer is never stored in the cache.
  std::optional<std::filesystem::path> body_file;
};

struct Progress {
  int64_t bytes_sent = 0;
  int64_t bytes_to_send = -1;  // -1: unknown
  int64_t bytes_received = 0;
  int64_t bytes_to_receive = -1;
};

using Completion =
    std::function<void(std::string body, Response response, std::optional<base::Error> error)>;
using ProgressHandler = std::function<void(const Progress&)>;

namespace internal {
struct TaskState;
struct SessionCore;
}  // namespace internal

class DataTask {
 public:
  // Stops the exchange; the completion runs once with kErrorCancelled unless it already ran.
  void cancel();
  bool finished() const;
  uint64_t id() const;

 private:
  friend class HttpSession;
  explicit DataTask(std::shared_ptr<internal::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<internal::TaskState> state_;
};

class HttpSession {
 public:
  struct Options {
    // A PEM file of extra certificate authorities to trust besides the system's (tests).
    std::optional<std::filesystem::path> extra_ca_file;
    bool cookies = false;             // a cookie store shared by this session's tasks
    std::shared_ptr<UrlCache> cache;  // consulted by each request's cache policy
    int max_redirects = 16;
    std::string user_agent;  // empty: none is sent unless the request sets one
  };

  HttpSession();
  explicit HttpSession(Options options);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Starts the exchange at once. `executor` must outlive the task's completion.
  std::shared_ptr<DataTask> data_task(Request request, base::Executor& executor,
                                      Completion completion, ProgressHandler progress = nullptr);

  // Tasks started and not yet completed.
  size_t active_count() const;

 private:
  void run();

  Options options_;
  std::shared_ptr<internal::SessionCore> core_;
  std::thread thread_;
};

}  // namespace net
