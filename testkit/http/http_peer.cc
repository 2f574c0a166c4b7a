// The loopback peer on cpp-httplib: every method and path goes through one catch-all handler
// that records the request and looks up the test's route.
#include "testkit/http/http_peer.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace testkit {
namespace {

std::string to_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  return -1;
}

// httplib gives handlers no socket; find the accepted connection by its two ports and shut it
// down, so that the client sees the connection close before any byte of answer.
void close_connection(int local_port, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, remote{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    len = sizeof remote;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0) continue;
    if (port_of(local) == local_port && port_of(remote) == remote_port) {
      shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  closedir(dir);
}

}  // namespace

PeerReply PeerReply::json(const base::Json& value, int status) {
  PeerReply r;
  r.status = status;
  r.body = value.dump();
  r.content_type = "application/json";
  return r;
}

PeerReply PeerReply::text(std::string body, int status) {
  PeerReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

PeerReply PeerReply::redirect(std::string location, int status) {
  PeerReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

PeerReply PeerReply::closed() {
  PeerReply r;
  r.close_without_answer = true;
  return r;
}

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(to_lower(name));
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::has_header(const std::string& name) const {
  return headers.count(to_lower(name)) > 0;
}

std::string RecordedRequest::param(const std::string& name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return {};
}

const RecordedPart* RecordedRequest::part(const std::string& name) const {
  for (const auto& p : parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

base::Json RecordedRequest::json() const {
  return base::parse_json(body);
}

struct HttpPeer::Impl {
  std::unique_ptr<httplib::Server> server;
};

HttpPeer::HttpPeer() : HttpPeer(Options{}) {}

HttpPeer::HttpPeer(Options options) : options_(options), impl_(std::make_unique<Impl>()) {
  if (options_.tls == Tls::kNone) {
    impl_->server = std::make_unique<httplib::Server>();
  } else {
    const TestCertificates& certs = certificates();
    const CertificateFiles& files = options_.tls == Tls::kValid       ? certs.localhost
                                    : options_.tls == Tls::kWrongHost ? certs.wrong_host
                                                                      : certs.expired;
    impl_->server = std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str());
  }
  httplib::Server& server = *impl_->server;
  if (!server.is_valid()) {
    impl_.reset();
    return;
  }
  server.set_keep_alive_timeout(1);
  server.set_payload_max_length(64u << 20);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    size_t q = req.target.find('?');
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    // httplib keeps params in a multimap sorted by name; restore the order they were sent in.
    std::vector<std::pair<std::string, std::string>> ordered;
    for (size_t start = 0; !rec.query.empty() && start <= rec.query.size();) {
      size_t amp = rec.query.find('&', start);
      std::string pair = rec.query.substr(start, amp == std::string::npos ? amp : amp - start);
      size_t eq = pair.find('=');
      std::string k = httplib::detail::decode_url(pair.substr(0, eq), true);
      std::string v =
          eq == std::string::npos ? "" : httplib::detail::decode_url(pair.substr(eq + 1), true);
      if (!pair.empty()) ordered.emplace_back(k, v);
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    rec.params = std::move(ordered);
    for (const auto& [k, v] : req.headers) rec.headers.emplace(to_lower(k), v);
    rec.body = req.body;
    for (const auto& [name, file] : req.files) {
      rec.parts.push_back({file.name, file.filename, file.content_type, file.content});
    }
    rec.tls = options_.tls != Tls::kNone;
    PeerReply reply = answer(rec);
    {
      std::unique_lock lock(mu_);
      requests_.push_back(rec);
      ++seen_;
      if (options_.record_limit != 0 && requests_.size() > options_.record_limit) {
        requests_.erase(requests_.begin());
      }
      cv_.notify_all();
      uint64_t generation = release_generation_;
      if (reply.hold) {
        cv_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
      } else if (reply.delay.count() > 0) {
        cv_.wait_for(lock, reply.delay, [&] { return stopping_; });
      }
    }
    if (reply.close_without_answer) {
      close_connection(req.local_port, req.remote_port);
      res.status = 500;
      return;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.body.empty() || reply.status != 204) {
      res.set_content(reply.body, reply.content_type);
    }
  };
  const std::string any = ".*";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Patch(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);

  // Plain SO_REUSEADDR: the library's default SO_REUSEPORT would let a second server share a
  // fixed port with a live one and split its requests between them.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int port = options_.port == 0
                 ? server.bind_to_any_port("127.0.0.1")
                 : (server.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port <= 0) {
    impl_.reset();
    return;
  }
  thread_ = std::thread([&server] { server.listen_after_bind(); });
  for (int i = 0; i < 2000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  port_ = port;
}

HttpPeer::~HttpPeer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (impl_) impl_->server->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpPeer::url(const std::string& path) const {
  return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpPeer::named_url(const std::string& path) const {
  return std::string(tls() ? "https" : "http") + "://localhost:" + std::to_string(port_) + path;
}

void HttpPeer::on(const std::string& method, const std::string& path, PeerReply reply) {
  on(method, path, [reply](const RecordedRequest&) { return reply; });
}

void HttpPeer::on(const std::string& method, const std::string& path, PeerHandler handler) {
  std::lock_guard lock(mu_);
  routes_[{method, path}] = std::move(handler);
}

void HttpPeer::script(const std::string& method, const std::string& path,
                      std::vector<PeerReply> replies) {
  auto state = std::make_shared<std::pair<std::mutex, size_t>>();
  auto list = std::make_shared<std::vector<PeerReply>>(std::move(replies));
  on(method, path, [state, list](const RecordedRequest&) {
    if (list->empty()) return PeerReply::text("no scripted reply", 500);
    std::lock_guard lock(state->first);
    size_t i = std::min(state->second++, list->size() - 1);
    return (*list)[i];
  });
}

void HttpPeer::set_fallback(PeerHandler handler) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(handler);
}

PeerReply HttpPeer::answer(const RecordedRequest& request) {
  PeerHandler handler;
  {
    std::lock_guard lock(mu_);
    auto it = routes_.find({request.method, request.path});
    if (it != routes_.end()) {
      handler = it->second;
    } else {
      handler = fallback_;
    }
  }
  if (!handler) {
    return PeerReply::json({{"error", "no route"}, {"path", request.path}}, 404);
  }
  return handler(request);
}

std::vector<RecordedRequest> HttpPeer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::optional<RecordedRequest> HttpPeer::last_request() const {
  std::lock_guard lock(mu_);
  if (requests_.empty()) return std::nullopt;
  return requests_.back();
}

size_t HttpPeer::request_count() const {
  std::lock_guard lock(mu_);
  return seen_;
}

bool HttpPeer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return seen_ >= count; });
}

void HttpPeer::release_held() {
  {
    std::lock_guard lock(mu_);
    ++release_generation_;
  }
  cv_.notify_all();
}

}  // namespace testkit
