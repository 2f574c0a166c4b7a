// The loopback peer on its own sockets: one thread per connection reads each request against a
// whole-request deadline, with every wait also watching the peer's stop signal, and answers it
// through the test's routes.
#include "testkit/http/http_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <system_error>

#include "platform/base/json_text.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace testkit {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

constexpr char kLogTag[] = "http-peer";

constexpr size_t kMaxLine = 8192;
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxHeaderLines = 100;
// A request's head past this many bytes is no longer waited for: it is refused as too large.
constexpr size_t kMaxHead = kMaxHeaderBytes + 2 * kMaxLine;
// A refusal sent to a connection past the limit may take this long before it is closed.
constexpr std::chrono::milliseconds kRefusalLimit{200};
// Body bytes charged to the shared budget ahead of their arrival, per connection.
constexpr size_t kBodyPiece = 16384;
// Bytes of a file answer read at once.
constexpr size_t kFilePiece = 65536;

// A test pumping the main loop until a request or what its handler changed shows is woken by
// nothing else: the peer's threads post nothing there, and run_until would look again only at
// its time-out. One empty task at a time does it; a process that never runs the main loop (the
// sandbox) keeps that one, not one per request. Run or dropped (tests discard the main loop's
// tasks between cases), the task lets the next request post another.
std::atomic<bool> g_wake_pending{false};

struct WakeToken {
  ~WakeToken() { g_wake_pending = false; }
};

void wake_main_loop() {
  if (g_wake_pending.exchange(true)) return;
  base::RunLoop::main().post([token = std::make_shared<WakeToken>()] {});
}

std::string to_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus_is_space` for query parts.
std::string decode_url(const std::string& s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The value of `name` in a header value such as `form-data; name="a"; filename="b"`.
std::string header_param(const std::string& value, const std::string& name) {
  size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string::npos) {
    ++pos;
    size_t eq = value.find('=', pos);
    if (eq == std::string::npos) break;
    if (to_lower(trim(value.substr(pos, eq - pos))) != name) continue;
    std::string v = value.substr(eq + 1);
    size_t stop = v.find(';');
    v = trim(stop == std::string::npos ? v : v.substr(0, stop));
    if (v.size() >= 2 && v.front() == '"') {
      size_t close = v.find('"', 1);
      v = v.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return v;
  }
  return "";
}

// Cuts a multipart/form-data body into its parts; nothing for a body that does not read.
std::vector<RecordedPart> parse_multipart(const std::string& body, const std::string& boundary) {
  std::vector<RecordedPart> parts;
  if (boundary.empty()) return parts;
  const std::string dash = "--" + boundary;
  size_t pos = body.find(dash);
  while (pos != std::string::npos) {
    pos += dash.size();
    if (body.compare(pos, 2, "--") == 0) break;  // the closing delimiter
    if (body.compare(pos, 2, "\r\n") != 0) break;
    pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    RecordedPart part;
    size_t line = pos;
    while (line < head_end) {
      size_t eol = body.find("\r\n", line);
      if (eol == std::string::npos || eol > head_end) eol = head_end;
      std::string header = body.substr(line, eol - line);
      size_t colon = header.find(':');
      if (colon != std::string::npos) {
        std::string name = to_lower(trim(header.substr(0, colon)));
        std::string value = trim(header.substr(colon + 1));
        if (name == "content-disposition") {
          part.name = header_param(value, "name");
          part.filename = header_param(value, "filename");
        } else if (name == "content-type") {
          part.content_type = value;
        }
      }
      line = eol + 2;
    }
    const size_t content = head_end + 4;
    size_t next = body.find("\r\n" + dash, content);
    if (next == std::string::npos) break;
    part.content = body.substr(content, next - content);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  return parts;
}

const char* reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// The IPv4 address a connection comes from (0 when unknown).
uint32_t source_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      addr.sin_family != AF_INET) {
    return 0;
  }
  return ntohl(addr.sin_addr.s_addr);
}

std::string status_only(int status) {
  std::string text = std::to_string(status) + " " + reason(status);
  return "HTTP/1.1 " + text +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\nConnection: close\r\n\r\n" + text;
}

// Whether an answer of `content_type` is sent gzip-compressed to a client that accepts it.
bool compressible(const std::string& content_type) {
  const std::string t = to_lower(content_type);
  return t.starts_with("text/") || t.starts_with("application/json") ||
         t.starts_with("application/javascript") || t.starts_with("application/xml") ||
         t.starts_with("image/svg+xml");
}

std::optional<std::string> gzip(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) return std::nullopt;
  return out;
}

// The numeric address of the connection's other end, or "" when it cannot be read.
std::string peer_address(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = {};
  const void* where = nullptr;
  if (addr.ss_family == AF_INET) {
    where = &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr;
  } else if (addr.ss_family == AF_INET6) {
    where = &reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr;
  }
  if (where == nullptr || inet_ntop(addr.ss_family, where, text, sizeof text) == nullptr) return "";
  return text;
}

size_t recorded_size(const RecordedRequest& r) {
  size_t n = r.method.size() + r.path.size() + r.query.size() + r.body.size();
  for (const auto& [k, v] : r.headers) n += k.size() + v.size();
  for (const auto& [k, v] : r.params) n += k.size() + v.size();
  for (const auto& p : r.parts) {
    n += p.name.size() + p.filename.size() + p.content_type.size() + p.content.size();
  }
  return n;
}

}  // namespace

PeerReply PeerReply::json(const base::Json& value, int status) {
  PeerReply r;
  r.status = status;
  r.body = base::json_text(value);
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

base::Json RecordedRequest::json() const { return base::parse_json(body); }

// A connection a worker holds. While it waits for its client (the TLS handshake, the head,
// the body, the next request) it may be dropped to make room; while it is being answered it
// may not.
struct HttpPeer::Place {
  int fd;
  uint32_t source;
  Deadline since;  // accepted, or waiting again for its next request
  bool waiting = true;
  bool dropped = false;
  size_t body_bytes = 0;  // charged to the shared body budget
};

struct HttpPeer::Impl {
  SSL_CTX* tls = nullptr;
  int listen_fd = -1;
  int stop_fd = -1;  // an eventfd, readable for good once the peer stops
  int wake_fd = -1;  // an eventfd: a worker has handed a kept-alive connection back
  std::thread acceptor;
  // Plain connections a worker is done with until their next request: the acceptor waits for
  // it with the others, without a thread.
  struct Returned {
    int fd;
    std::string in;
  };
  std::mutex returned_mu;
  std::vector<Returned> returned;
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex workers_mu;
  std::list<Worker> workers;
  std::atomic<size_t> body_bytes{0};

  ~Impl() {
    if (listen_fd >= 0) close(listen_fd);
    if (stop_fd >= 0) close(stop_fd);
    if (wake_fd >= 0) close(wake_fd);
    for (const Returned& r : returned) close(r.fd);
    if (tls) SSL_CTX_free(tls);
  }
  // Joins the workers that have ended.
  void reap() {
    std::lock_guard lock(workers_mu);
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->done) {
        it->thread.join();
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex places_mu;
  std::list<Place> places;
  size_t dropped = 0;  // places dropped whose workers have not ended yet

  // Places taken: those the acceptor holds (`waiting`) and those of the workers, less the
  // dropped ones, which are going.
  size_t taken(size_t waiting) {
    std::lock_guard lock(places_mu);
    return waiting + places.size() - dropped;
  }
  // Drops a waiting place of a worker: a plain one is told 503, its socket is shut, which ends
  // every wait of the worker on it, and its body bytes leave the budget at once.
  void drop_locked(Place& place) {
    place.dropped = true;
    ++dropped;
    body_bytes -= place.body_bytes;
    place.body_bytes = 0;
    if (tls == nullptr) {
      const std::string refusal = status_only(503);
      ssize_t n = send(place.fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)n;
    }
    shutdown(place.fd, SHUT_RDWR);
  }
  // The waiting place of a worker that has waited longest of those of `source` (any source when
  // nothing), or none.
  Place* longest_waiting_locked(std::optional<uint32_t> source,
                                const std::function<bool(const Place&)>& eligible) {
    Place* pick = nullptr;
    for (Place& p : places) {
      if (!p.waiting || p.dropped || (source && p.source != *source) || !eligible(p)) continue;
      if (pick == nullptr || p.since < pick->since) pick = &p;
    }
    return pick;
  }
  // Charges `n` body bytes to `place`. Past the budget, room is made by dropping the waiting
  // connections that hold body bytes and have waited longer than `place`, longest first, so
  // that slow bodies cannot keep quick ones out; false when none is left to drop.
  bool charge_body(Place& place, size_t n, size_t budget) {
    std::lock_guard lock(places_mu);
    if (place.dropped) return false;
    while (body_bytes.load() + n > budget) {
      Place* victim = longest_waiting_locked(std::nullopt, [&](const Place& p) {
        return &p != &place && p.body_bytes > 0 && p.since < place.since;
      });
      if (victim == nullptr) return false;
      drop_locked(*victim);
    }
    body_bytes += n;
    place.body_bytes += n;
    return true;
  }
  void release_body(Place& place) {
    std::lock_guard lock(places_mu);
    body_bytes -= place.body_bytes;
    place.body_bytes = 0;
  }
  // The worker's connection is answered from here on; false when it was dropped already.
  bool start_answer(Place& place) {
    std::lock_guard lock(places_mu);
    if (place.dropped) return false;
    place.waiting = false;
    return true;
  }
  // The worker's connection waits for its next request, as if it had just come.
  void wait_again(Place& place) {
    std::lock_guard lock(places_mu);
    place.waiting = true;
    place.since = SteadyClock::now();
  }
};

// One accepted connection, plain or TLS, on a non-blocking socket. Every wait ends at the given
// deadline or when the peer stops.
class HttpPeer::Connection {
 public:
  // `idle` (when non-zero) cuts every single wait short: a client that sends nothing or takes
  // nothing for that long is given up on before the deadline.
  Connection(int fd, int stop_fd, SSL_CTX* tls, std::string in = {},
             std::chrono::milliseconds idle = {})
      : fd_(fd), stop_fd_(stop_fd), idle_(idle), in_(std::move(in)) {
    if (tls) {
      ssl_ = SSL_new(tls);
      if (ssl_) SSL_set_fd(ssl_, fd_);
    }
  }
  ~Connection() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
  }
  // A connection without a socket: it reads only `in` and writes to `*sink` (HttpPeer::exchange).
  Connection(std::string in, std::string* sink)
      : fd_(-1), stop_fd_(-1), idle_(0), in_(std::move(in)), sink_(sink) {}
  bool plain() const { return ssl_ == nullptr; }
  bool has_socket() const { return fd_ >= 0; }
  bool has_buffered() const { return pos_ < in_.size(); }
  // Gives up the socket and what was read of it but not taken; the connection is then empty.
  Impl::Returned release() {
    Impl::Returned out{fd_, in_.substr(pos_)};
    fd_ = -1;
    in_.clear();
    pos_ = 0;
    return out;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool handshake(Deadline deadline) {
    if (!ssl_) return true;
    for (;;) {
      int r = SSL_accept(ssl_);
      if (r == 1) return true;
      if (!wait_for_tls(SSL_get_error(ssl_, r), deadline)) return false;
    }
  }

  // Waits until bytes are buffered or can be read; false at the deadline, the stop or the end.
  bool wait_readable(Deadline deadline) {
    if (pos_ < in_.size()) return true;
    if (sink_ != nullptr) return false;
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    return wait(POLLIN, deadline);
  }

  // A line without its CRLF; nothing at the deadline, the end, or past `max` bytes (too_long).
  std::optional<std::string> line(size_t max, Deadline deadline, bool* too_long) {
    size_t scanned = pos_;
    for (;;) {
      size_t eol = in_.find("\r\n", scanned);
      if (eol != std::string::npos && eol - pos_ <= max) {
        std::string out = in_.substr(pos_, eol - pos_);
        consume(eol + 2 - pos_);
        return out;
      }
      if (in_.size() - pos_ > max + 1) {
        *too_long = true;
        return std::nullopt;
      }
      scanned = in_.size() > pos_ ? in_.size() - 1 : pos_;
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Appends exactly `n` bytes to `out`.
  bool take(size_t n, std::string* out, Deadline deadline) {
    while (n > 0) {
      if (pos_ == in_.size() && !fill(deadline)) return false;
      size_t k = std::min(n, in_.size() - pos_);
      out->append(in_, pos_, k);
      consume(k);
      n -= k;
    }
    return true;
  }

  // `more`: further bytes follow at once (the head of a large answer), so that they share packets.
  bool write_all(const std::string& bytes, Deadline deadline, bool more = false) {
    if (sink_ != nullptr) {
      sink_->append(bytes);
      return true;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      if (ssl_) {
        int r = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (r > 0) {
          done += static_cast<size_t>(r);
        } else if (!wait_for_tls(SSL_get_error(ssl_, r), deadline)) {
          return false;
        }
        continue;
      }
      ssize_t n =
          send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        if (!wait(POLLOUT, deadline)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

 private:
  void consume(size_t n) {
    pos_ += n;
    if (pos_ == in_.size()) {
      in_.clear();
      pos_ = 0;
    } else if (pos_ > 65536) {
      in_.erase(0, pos_);
      pos_ = 0;
    }
  }

  bool fill(Deadline deadline) {
    if (sink_ != nullptr) return false;  // everything there is came with it
    char buffer[16384];
    for (;;) {
      if (ssl_) {
        int r = SSL_read(ssl_, buffer, sizeof buffer);
        if (r > 0) {
          in_.append(buffer, static_cast<size_t>(r));
          return true;
        }
        if (!wait_for_tls(SSL_get_error(ssl_, r), deadline)) return false;
        continue;
      }
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        in_.append(buffer, static_cast<size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (!wait(POLLIN, deadline)) return false;
        continue;
      }
      return false;
    }
  }

  bool wait_for_tls(int error, Deadline deadline) {
    if (error == SSL_ERROR_WANT_READ) return wait(POLLIN, deadline);
    if (error == SSL_ERROR_WANT_WRITE) return wait(POLLOUT, deadline);
    ERR_clear_error();
    return false;
  }

  bool wait(short events, Deadline deadline) {
    if (idle_.count() > 0) deadline = std::min(deadline, SteadyClock::now() + idle_);
    for (;;) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
      int r = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count() + 1, 60000)));
      if (r < 0 && errno != EINTR) return false;
      if (r <= 0) continue;
      if (fds[1].revents) return false;
      if (fds[0].revents) return true;
    }
  }

  int fd_;
  int stop_fd_;
  std::chrono::milliseconds idle_;
  SSL* ssl_ = nullptr;
  std::string in_;
  size_t pos_ = 0;
  std::string* sink_ = nullptr;
};

HttpPeer::HttpPeer() : HttpPeer(Options{}) {}

HttpPeer::HttpPeer(Options options) : options_(options), impl_(std::make_unique<Impl>()) {
  if (options_.tls != Tls::kNone) {
    const TestCertificates& certs = certificates();
    const CertificateFiles& files = options_.tls == Tls::kValid       ? certs.localhost
                                    : options_.tls == Tls::kWrongHost ? certs.wrong_host
                                                                      : certs.expired;
    impl_->tls = SSL_CTX_new(TLS_server_method());
    if (!impl_->tls || SSL_CTX_use_certificate_chain_file(impl_->tls, files.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->tls, files.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(impl_->tls) != 1) {
      ERR_clear_error();
      impl_.reset();
      return;
    }
  }
  impl_->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl_->listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl_->stop_fd < 0 || impl_->wake_fd < 0 || impl_->listen_fd < 0) {
    impl_.reset();
    return;
  }
  // Plain SO_REUSEADDR: SO_REUSEPORT would let a second server share a fixed port with a live
  // one and split its requests between them.
  int yes = 1;
  setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(options_.port));
  socklen_t len = sizeof addr;
  if (bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(impl_->listen_fd, 128) != 0 ||
      getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    impl_.reset();
    return;
  }
  Impl& impl = *impl_;
  // The acceptor also holds every plain connection until its request's head (line and headers)
  // is in, and kept-alive ones between requests; a thread serves a connection only from there,
  // so clients that send slowly or not at all cost no thread. TLS connections get theirs at once.
  impl.acceptor = std::thread([this, &impl] {
    struct Waiting {
      int fd;
      std::string in;
      Deadline deadline;
      bool idle;           // kept alive, nothing of its next request in yet
      Deadline since;      // accepted, or handed back between requests
      Deadline last_byte;  // when a byte last came (from `since` on)
      uint32_t source;     // the client's address
    };
    std::vector<Waiting> room;
    const auto waiting = [this](int fd, std::string in, bool idle) {
      const Deadline now = SteadyClock::now();
      return Waiting{fd,
                     std::move(in),
                     now + (idle ? options_.keep_alive : options_.request_deadline),
                     idle,
                     now,
                     now,
                     source_of(fd)};
    };
    // Makes one place: drops the connection that has waited longest (since it came or was
    // handed back) of the source holding most of the waiting ones, whether it waits here for
    // its head or in a worker for its TLS handshake, its head, its body or its next request; a
    // slow client cannot make its connections younger, and a client's fresh connection is the
    // last to go. False when none waits (all are being answered).
    const auto evict_one = [&room, &impl] {
      std::lock_guard lock(impl.places_mu);
      std::map<uint32_t, size_t> per_source;
      for (const Waiting& w : room) ++per_source[w.source];
      for (const Place& p : impl.places) {
        if (p.waiting && !p.dropped) ++per_source[p.source];
      }
      if (per_source.empty()) return false;
      const uint32_t crowded =
          std::max_element(per_source.begin(), per_source.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
          })->first;
      auto pick = room.end();
      for (auto it = room.begin(); it != room.end(); ++it) {
        if (it->source != crowded) continue;
        if (pick == room.end() || it->since < pick->since) pick = it;
      }
      Place* held = impl.longest_waiting_locked(crowded, [](const Place&) { return true; });
      if (held != nullptr && (pick == room.end() || held->since < pick->since)) {
        impl.drop_locked(*held);
        return true;
      }
      const std::string refusal = status_only(503);
      ssize_t n = send(pick->fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)n;
      close(pick->fd);
      room.erase(pick);
      return true;
    };
    const auto start_worker = [this](Impl::Worker& worker, int fd, std::string in, Place* place) {
      worker.thread = std::thread([this, fd, in = std::move(in), place, &worker]() mutable {
        // A write to a connection the client closed fails with EPIPE instead of a signal.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // What throws outside a route (a request the parsing cannot take) ends its connection,
        // never the process.
        try {
          serve(fd, std::move(in), *place);
        } catch (const std::exception& e) {
          base::log_error(kLogTag, std::string("connection dropped: ") + e.what());
        } catch (...) {
          base::log_error(kLogTag, "connection dropped: unknown exception");
        }
        worker.done = true;
      });
    };
    const auto serve_in_thread = [&impl, &start_worker](int fd, std::string in, Deadline since) {
      impl.reap();
      Place* place = nullptr;
      {
        std::lock_guard lock(impl.places_mu);
        place = &impl.places.emplace_back(Place{fd, source_of(fd), since});
      }
      std::lock_guard lock(impl.workers_mu);
      Impl::Worker& worker = impl.workers.emplace_back();
      try {
        start_worker(worker, fd, std::move(in), place);
      } catch (const std::system_error& e) {
        // No thread to be had (the system's limit): this connection is refused, the peer goes on.
        impl.workers.pop_back();
        {
          std::lock_guard places_lock(impl.places_mu);
          impl.places.remove_if([place](const Place& p) { return &p == place; });
        }
        base::log_error(kLogTag, std::string("connection refused, no thread: ") + e.what());
        Connection refused(fd, impl.stop_fd, nullptr);
        if (!impl.tls) refused.write_all(status_only(503), SteadyClock::now() + kRefusalLimit);
      }
    };
    for (;;) {
      {
        std::lock_guard lock(impl.returned_mu);
        for (Impl::Returned& r : impl.returned)
          room.push_back(waiting(r.fd, std::move(r.in), true));
        impl.returned.clear();
      }
      std::vector<pollfd> fds = {
          {impl.listen_fd, POLLIN, 0}, {impl.stop_fd, POLLIN, 0}, {impl.wake_fd, POLLIN, 0}};
      Deadline next = SteadyClock::now() + std::chrono::seconds(60);
      for (const Waiting& w : room) {
        fds.push_back({w.fd, POLLIN, 0});
        next = std::min({next, w.deadline, w.last_byte + options_.idle_timeout});
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(next - SteadyClock::now());
      const int wait_ms = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 60000));
      if (poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
      if (fds[2].revents) {
        uint64_t count = 0;
        ssize_t n = read(impl.wake_fd, &count, sizeof count);
        (void)n;
      }
      const Deadline now = SteadyClock::now();
      std::vector<Waiting> still;
      for (size_t i = 0; i < room.size(); ++i) {
        Waiting& w = room[i];
        bool ended = false;
        if (fds[3 + i].revents) {
          char buffer[16384];
          while (w.in.size() <= kMaxHead) {
            const ssize_t n = recv(w.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
              if (w.idle) {
                w.idle = false;
                w.deadline = now + options_.request_deadline;
              }
              w.last_byte = now;
              w.in.append(buffer, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
              continue;
            } else {
              ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
              break;
            }
          }
        }
        if (w.in.find("\r\n\r\n") != std::string::npos || w.in.size() > kMaxHead) {
          serve_in_thread(w.fd, std::move(w.in), w.since);  // a head too large is refused there
        } else if (ended || now >= w.deadline ||
                   (!w.idle && now >= w.last_byte + options_.idle_timeout)) {
          close(w.fd);
        } else {
          still.push_back(std::move(w));
        }
      }
      room = std::move(still);
      if (!(fds[0].revents & POLLIN)) continue;
      for (;;) {
        int fd = accept4(impl.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          // Out of descriptors: the pending connection stays queued; look again a little
          // later instead of turning round at once.
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            pollfd stop{impl.stop_fd, POLLIN, 0};
            poll(&stop, 1, 50);
          }
          break;
        }
        impl.reap();
        if (impl.taken(room.size()) >= options_.max_connections && !evict_one()) {
          Connection refused(fd, impl.stop_fd, nullptr);
          if (!impl.tls) refused.write_all(status_only(503), SteadyClock::now() + kRefusalLimit);
          continue;
        }
        if (impl.tls) {
          serve_in_thread(fd, {}, SteadyClock::now());
        } else {
          room.push_back(waiting(fd, {}, false));
        }
      }
    }
    for (const Waiting& w : room) close(w.fd);
  });
  port_ = ntohs(addr.sin_port);
}

HttpPeer::~HttpPeer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (!impl_) return;
  uint64_t one = 1;
  ssize_t n = write(impl_->stop_fd, &one, sizeof one);
  (void)n;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::lock_guard lock(impl_->workers_mu);
  for (auto& w : impl_->workers) w.thread.join();
  impl_->workers.clear();
}

void HttpPeer::serve(int fd, std::string in, Place& place) {
  const std::string remote = peer_address(fd);
  Connection conn(fd, impl_->stop_fd, impl_->tls, std::move(in), options_.idle_timeout);
  serve_requests(conn, remote, place);
}

std::string HttpPeer::exchange(std::string bytes, const std::string& remote) {
  std::string out;
  if (!impl_) return out;
  // A place like a socket's, so the body budget and the drops treat these bytes alike.
  Place* place = nullptr;
  {
    std::lock_guard lock(impl_->places_mu);
    place = &impl_->places.emplace_back(Place{-1, 0, SteadyClock::now()});
  }
  Connection conn(std::move(bytes), &out);
  serve_requests(conn, remote, *place);
  return out;
}

void HttpPeer::serve_requests(Connection& conn, const std::string& remote, Place& place) {
  // The place is given up before the socket closes or goes back to the acceptor, so that a
  // drop never shuts a descriptor this connection no longer has.
  struct Leave {
    Impl& impl;
    Place* place;
    void now() {
      if (place == nullptr) return;
      std::lock_guard lock(impl.places_mu);
      impl.body_bytes -= place->body_bytes;
      if (place->dropped) --impl.dropped;
      impl.places.remove_if([this](const Place& p) { return &p == place; });
      place = nullptr;
    }
    ~Leave() { now(); }
  } leave{*impl_, &place};
  Deadline deadline = SteadyClock::now() + options_.request_deadline;
  if (!conn.handshake(deadline)) return;
  for (bool first = true;; first = false) {
    if (!first) {
      impl_->wait_again(place);
      if (!conn.wait_readable(SteadyClock::now() + options_.keep_alive)) return;
      deadline = SteadyClock::now() + options_.request_deadline;
    }
    bool too_long = false;
    auto request_line = conn.line(kMaxLine, deadline, &too_long);
    if (!request_line) {
      if (too_long) conn.write_all(status_only(414), SteadyClock::now() + kRefusalLimit);
      return;
    }
    if (request_line->empty() && !first) continue;  // a stray CRLF between requests
    const size_t sp1 = request_line->find(' ');
    const size_t sp2 = request_line->rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1 ||
        !request_line->substr(sp2 + 1).starts_with("HTTP/1.")) {
      conn.write_all(status_only(400), SteadyClock::now() + kRefusalLimit);
      return;
    }
    RecordedRequest rec;
    rec.remote = remote;
    rec.method = request_line->substr(0, sp1);
    const std::string target = request_line->substr(sp1 + 1, sp2 - sp1 - 1);
    const bool http10 = request_line->substr(sp2 + 1) == "HTTP/1.0";
    size_t header_bytes = 0;
    for (size_t lines = 0;; ++lines) {
      auto header = conn.line(kMaxLine, deadline, &too_long);
      if (!header) {
        if (too_long) conn.write_all(status_only(431), SteadyClock::now() + kRefusalLimit);
        return;
      }
      if (header->empty()) break;
      header_bytes += header->size();
      if (lines >= kMaxHeaderLines || header_bytes > kMaxHeaderBytes) {
        conn.write_all(status_only(431), SteadyClock::now() + kRefusalLimit);
        return;
      }
      const size_t colon = header->find(':');
      if (colon == std::string::npos || colon == 0) {
        conn.write_all(status_only(400), SteadyClock::now() + kRefusalLimit);
        return;
      }
      rec.headers.emplace(to_lower(trim(header->substr(0, colon))),
                          trim(header->substr(colon + 1)));
    }

    // The body: Content-Length or chunked, within the size limit and the shared budget.
    auto release = [&] { impl_->release_body(place); };
    auto reserve = [&](size_t n) { return impl_->charge_body(place, n, options_.body_budget); };
    // Bytes are charged piece by piece as they come, so that a body declared and never sent
    // holds nothing of the budget: at most one piece per connection is charged ahead.
    int refusal = 0;
    const auto take_charged = [&](size_t n) {
      while (n > 0) {
        const size_t piece = std::min(n, kBodyPiece);
        if (!reserve(piece)) {
          refusal = 503;
          return false;
        }
        if (!conn.take(piece, &rec.body, deadline)) return false;
        n -= piece;
      }
      return true;
    };
    const bool chunked =
        to_lower(rec.header("transfer-encoding")).find("chunked") != std::string::npos;
    const std::string length_text = rec.header("content-length");
    size_t length = 0;
    if (!chunked && !length_text.empty()) {
      if (length_text.size() > 19 || !std::all_of(length_text.begin(), length_text.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; })) {
        conn.write_all(status_only(400), SteadyClock::now() + kRefusalLimit);
        return;
      }
      length = std::strtoull(length_text.c_str(), nullptr, 10);
    }
    if (length > options_.max_body) {
      conn.write_all(status_only(413), SteadyClock::now() + kRefusalLimit);
      return;
    }
    if ((length > 0 || chunked) && to_lower(rec.header("expect")) == "100-continue" &&
        !conn.write_all("HTTP/1.1 100 Continue\r\n\r\n", deadline)) {
      release();
      return;
    }
    bool body_ok = true;
    if (chunked) {
      for (;;) {
        auto size_line = conn.line(kMaxLine, deadline, &too_long);
        if (!size_line) {
          body_ok = false;
          break;
        }
        size_t chunk = 0, digits = 0;
        for (char c : *size_line) {
          if (hex_digit(c) < 0 || ++digits > 15) break;
          chunk = chunk * 16 + static_cast<size_t>(hex_digit(c));
        }
        if (digits == 0 || digits > 15) {
          body_ok = false;
          refusal = 400;
          break;
        }
        if (chunk == 0) {
          while (auto trailer = conn.line(kMaxLine, deadline, &too_long)) {
            if (trailer->empty()) break;
          }
          break;
        }
        if (rec.body.size() + chunk > options_.max_body) {
          body_ok = false;
          refusal = 413;
          break;
        }
        std::string crlf;
        if (!take_charged(chunk) || !conn.take(2, &crlf, deadline) || crlf != "\r\n") {
          body_ok = false;
          break;
        }
      }
    } else if (length > 0) {
      body_ok = take_charged(length);
    }
    if (!body_ok) {
      release();
      if (refusal != 0) conn.write_all(status_only(refusal), SteadyClock::now() + kRefusalLimit);
      return;
    }

    const size_t q = target.find('?');
    rec.path = decode_url(target.substr(0, q), false);
    if (q != std::string::npos) rec.query = target.substr(q + 1);
    for (size_t start = 0; !rec.query.empty() && start <= rec.query.size();) {
      size_t amp = rec.query.find('&', start);
      std::string pair = rec.query.substr(start, amp == std::string::npos ? amp : amp - start);
      size_t eq = pair.find('=');
      std::string k = decode_url(pair.substr(0, eq), true);
      std::string v = eq == std::string::npos ? "" : decode_url(pair.substr(eq + 1), true);
      if (!pair.empty()) rec.params.emplace_back(k, v);
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    const std::string content_type = rec.header("content-type");
    if (to_lower(content_type).starts_with("multipart/form-data")) {
      rec.parts = parse_multipart(rec.body, header_param(content_type, "boundary"));
    }
    rec.tls = options_.tls != Tls::kNone;
    const std::string connection = to_lower(rec.header("connection"));
    const bool keep = http10 ? connection == "keep-alive" : connection != "close";
    const bool head = rec.method == "HEAD";
    const bool accepts_gzip =
        to_lower(rec.header("accept-encoding")).find("gzip") != std::string::npos;

    if (!impl_->start_answer(place)) {
      release();
      return;
    }
    PeerReply reply = answer(rec);
    record_and_wait(std::move(rec), reply);
    release();
    if (reply.close_without_answer) return;

    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    const bool from_file = !reply.file.empty();
    const bool has_content = !reply.body.empty() || from_file || reply.status != 204;
    if (has_content) out += "Content-Type: " + reply.content_type + "\r\n";
    if (accepts_gzip && !head && !from_file && !reply.body.empty() &&
        compressible(reply.content_type)) {
      if (auto packed = gzip(reply.body)) {
        reply.body = std::move(*packed);
        out += "Content-Encoding: gzip\r\n";
      }
    }
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (has_content && reply.status != 304) {
      out +=
          "Content-Length: " + std::to_string(from_file ? reply.file_length : reply.body.size()) +
          "\r\n";
    }
    out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    const Deadline answer_deadline = SteadyClock::now() + options_.request_deadline;
    bool sent = false;
    if (!has_content || head) {
      sent = conn.write_all(out, answer_deadline);
    } else if (from_file) {
      sent = conn.write_all(out, answer_deadline, reply.file_length > 0) &&
             send_file(conn, reply.file, reply.file_offset, reply.file_length, answer_deadline);
    } else if (reply.body.size() <= kBodyPiece) {
      out += reply.body;
      sent = conn.write_all(out, answer_deadline);
    } else {
      // A large body goes out from where it is, not copied behind the head.
      sent =
          conn.write_all(out, answer_deadline, true) && conn.write_all(reply.body, answer_deadline);
    }
    reply.body = {};
    if (!sent || !keep) return;
    if (conn.plain() && conn.has_socket() && !conn.has_buffered()) {
      // Until its next request the connection waits with the acceptor, not in this thread.
      leave.now();
      std::lock_guard lock(impl_->returned_mu);
      impl_->returned.push_back(conn.release());
      uint64_t one = 1;
      ssize_t n = write(impl_->wake_fd, &one, sizeof one);
      (void)n;
      return;
    }
  }
}

bool HttpPeer::send_file(Connection& conn, const std::filesystem::path& file, uint64_t offset,
                         uint64_t length, std::chrono::steady_clock::time_point deadline) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string piece;
  bool ok = true;
  while (ok && length > 0) {
    piece.resize(static_cast<size_t>(std::min<uint64_t>(length, kFilePiece)));
    const ssize_t n = pread(fd, piece.data(), piece.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    piece.resize(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
    ok = conn.write_all(piece, deadline, length > 0);
  }
  close(fd);
  return ok;
}

void HttpPeer::record_and_wait(RecordedRequest rec, const PeerReply& reply) {
  std::unique_lock lock(mu_);
  ++seen_;
  if (options_.record) {
    // A body read in pieces may hold twice its size; the record keeps only its bytes.
    rec.body.shrink_to_fit();
    recorded_bytes_ += recorded_size(rec);
    requests_.push_back(std::move(rec));
    size_t drop = 0;
    size_t bytes = recorded_bytes_;
    while (requests_.size() - drop > 1 &&
           ((options_.record_limit != 0 && requests_.size() - drop > options_.record_limit) ||
            bytes > options_.record_bytes)) {
      bytes -= recorded_size(requests_[drop]);
      ++drop;
    }
    for (; drop > 0; --drop) requests_.pop_front();
    recorded_bytes_ = bytes;
  }
  cv_.notify_all();
  wake_main_loop();
  uint64_t generation = release_generation_;
  if (reply.hold) {
    cv_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
  } else if (reply.delay.count() > 0) {
    cv_.wait_for(lock, reply.delay, [&] { return stopping_; });
  }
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
  // A route that throws answers 500 and the peer goes on serving: one request, whatever bytes it
  // holds, never ends the program around the peer.
  std::string why;
  try {
    return handler(request);
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown exception";
  }
  base::log_error(kLogTag, request.method + " " + base::json_text(request.path) + " on port " +
                               std::to_string(port_) + " threw: " + base::json_text(why));
  return PeerReply::json({{"error", "internal error"}}, 500);
}

std::vector<RecordedRequest> HttpPeer::requests() const {
  std::lock_guard lock(mu_);
  return {requests_.begin(), requests_.end()};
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

size_t HttpPeer::body_bytes() const { return impl_ ? impl_->body_bytes.load() : 0; }

}  // namespace testkit
