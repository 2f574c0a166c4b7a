// The session thread owns the multi handle and every easy handle; other threads only queue new
// tasks and raise cancel flags, then wake it. Redirects are followed here rather than by libcurl
// so that the https-to-http rule holds across a whole chain of hops.
#include "platform/net/http_session.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace net {
namespace internal {

// One exchange, shared by the caller's DataTask and the session thread. data_task() fills the
// first fields before the task is queued. After that the atomics carry signals between threads,
// and the completion belongs to whichever thread wins the exchange on `done`.
struct TaskState {
  uint64_t id = 0;
  Request request;
  // Not owned: the executor must outlive the delivery, because both progress reports and the
  // outcome are posted through this pointer.
  base::Executor* executor = nullptr;
  Completion completion;
  ProgressHandler progress;
  // Weak, because the core's queue holds tasks: a strong pointer back would form a cycle, and a
  // DataTask kept by the caller would hold the core of an ended session.
  std::weak_ptr<SessionCore> core;

  // Set by deliver() as soon as an outcome is chosen, which may be well before the completion runs
  // on the executor.
  std::atomic<bool> done{false};
  // Set on the executor when the completion has run, so no progress report follows it.
  std::shared_ptr<std::atomic<bool>> completion_ran = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> cancel_requested{false};

  // Session thread only.
  CURL* easy = nullptr;
  // libcurl keeps the pointers to both lists without copying them, so they stay with the task
  // until the handle is reset or cleaned up.
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string body;
  Headers response_headers;
  // The URL, method and body of the current hop. They start as copies of the request's and change
  // in redirect(), while `request` keeps what the caller asked for.
  Url current_url;
  std::string current_method;
  std::string current_body;
  bool seen_https = false;
  int redirects = 0;
  // Fixed once in start() and kept across redirects, so the timeout covers the whole chain of hops
  // and not each one.
  std::chrono::steady_clock::time_point deadline;
  Progress last_progress;
  X509_STORE* trust_store = nullptr;  // the session's store with its extra CAs, when it has some
  bool pin_rejected = false;          // the server presented a leaf other than the pinned one

  // The open body file of a request with one, and the error that stopped writing it.
  int body_fd = -1;
  // True only after a successful open, so discard_body_file() never unlinks a path this task could
  // not open.
  bool body_file_made = false;
  int body_write_errno = 0;

  ~TaskState() {
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (connect_to != nullptr) curl_slist_free_all(connect_to);
    if (body_fd >= 0) ::close(body_fd);
  }

  // Opens (creating or emptying) the body file; false with body_write_errno set when it cannot.
  bool open_body_file() {
    // on_body() calls this for each chunk, and only the first call opens. Opening this late means
    // an exchange that fails before any body byte leaves a file already at that path untouched.
    if (body_fd >= 0) return true;
    body_fd = ::open(request.body_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (body_fd < 0) {
      body_write_errno = errno;
      return false;
    }
    body_file_made = true;
    return true;
  }

  // Closes the body file; false with body_write_errno set when the last writes failed.
  bool close_body_file() {
    if (body_fd < 0) return true;
    // The descriptor is forgotten before close() is called: on Linux it is released even when
    // close() reports an error, and a second close could hit an unrelated file that was given the
    // same number.
    const int fd = body_fd;
    body_fd = -1;
    if (::close(fd) != 0) {
      body_write_errno = errno;
      return false;
    }
    return true;
  }

  // A failed exchange leaves no partial body file behind.
  void discard_body_file() {
    // The result of the close is ignored, since the file is about to go and an earlier error is
    // already being reported.
    close_body_file();
    if (body_file_made) ::unlink(request.body_file->c_str());
    body_file_made = false;
  }

  // Hands the outcome to the caller's executor, at most once whatever the race with cancel().
  bool deliver(std::string out_body, Response response, std::optional<base::Error> error) {
    // The exchange picks one winner between cancel() on a caller's thread and the session thread.
    // The loser returns before touching `completion`, so the move below needs no lock.
    if (done.exchange(true)) return false;
    Completion callback = std::move(completion);
    // The lambda owns everything it uses, including a share of the flag, because the TaskState may
    // be gone by the time the executor runs it.
    executor->post([callback = std::move(callback), ran = completion_ran,
                    out_body = std::move(out_body), response = std::move(response),
                    error = std::move(error)]() mutable {
      // Raised before the callback, so a progress report that runs during or after the completion
      // is dropped.
      ran->store(true);
      if (callback) callback(std::move(out_body), std::move(response), std::move(error));
    });
    return true;
  }
};

// What the threads share. `mu` guards `multi`, `stopping` and `incoming`; the rest of the work on
// the multi handle belongs to the session thread. HttpSession and its worker hold strong
// references, tasks weak ones.
struct SessionCore {
  std::mutex mu;
  CURLM* multi = nullptr;  // null once the session thread has shut down
  bool stopping = false;
  std::vector<std::shared_ptr<TaskState>> incoming;
  // Counts tasks from data_task() until the session thread lets go of them, so a cancelled task
  // still counts until the loop has removed it.
  std::atomic<size_t> active{0};

  // Wakes under the lock because HttpSession::run() frees the multi handle and nulls the pointer
  // under the same lock. Without it, a late cancel() could wake a freed handle.
  void wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
};

}  // namespace internal

namespace {

using internal::SessionCore;
using internal::TaskState;

std::atomic<uint64_t> next_task_id{1};

// libcurl's global setup is shared by the process, so sessions created at the same time on
// different threads must not run it twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Accepts printable ASCII from 33 to 126 without the HTTP separators. "X-Id" passes, while "X Id"
// fails on the space and "X:Id" on the colon. start() applies it to methods and field names, which
// go into the request as they are.
bool valid_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

// A CR or LF would end the line and let the value start a header field of its own, and a NUL would
// cut the line short where it is passed on as a C string. An empty value is allowed.
bool valid_header_value(std::string_view s) {
  return s.find_first_of("\r\n", 0) == std::string_view::npos && s.find('\0') == s.npos;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Also removes the CR LF that libcurl leaves at the end of a header line. For two spaces, "gzip"
// and CR LF, b is 2 and e is 5, so four characters remain. Blank input gives an empty string.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Turns a transfer failure into the session's own error codes. The text from the error buffer is
// preferred because it names the particular failure; the generic libcurl string stands in when the
// buffer is empty.
base::Error map_curl_error(CURLcode code, long os_errno, const char* detail) {
  std::string message = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return make_error(kErrorHostUnreachable, message);
    case CURLE_COULDNT_CONNECT:
      // libcurl has one code for all failed connects, so only the saved errno can tell a refused
      // port from a host that cannot be reached.
      if (os_errno == ECONNREFUSED) return make_error(kErrorConnectionRefused, message);
      return make_error(kErrorHostUnreachable, message);
    case CURLE_OPERATION_TIMEDOUT:
      return make_error(kErrorTimedOut, message);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return make_error(kErrorTlsFailure, message);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // includes an HTTP/0.9 answer
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_RANGE_ERROR:
      return make_error(kErrorBadResponse, message);
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return make_error(kErrorConnectionLost, message);
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return make_error(kErrorBadRequest, message);
    // Raised when on_progress() returns nonzero, which it does for a cancelled task.
    case CURLE_ABORTED_BY_CALLBACK:
      return make_error(kErrorCancelled, message);
    default:
      return make_error(kErrorOther, message);
  }
}

// Bodies up to this announced length get their whole buffer at their first bytes; a larger
// claim grows it as the bytes come, so that a header alone cannot reserve the memory.
constexpr curl_off_t kMaxReservedBody = curl_off_t{256} << 20;
// Bytes the transfer library reads from the socket at a time (its default is 16 KiB): fewer
// reads and calls for a large body, little memory for each exchange.
constexpr long kReceiveBufferBytes = 256L << 10;

// libcurl's write callback, run on the session thread inside curl_multi_perform(). Returning
// anything but n makes libcurl end the transfer, and completed() then reports body_write_errno if
// it was set.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* task = static_cast<TaskState*>(user);
  const size_t n = size * count;
  if (task->request.body_file) {
    // Straight to the file as the bytes come: a large download never sits in memory.
    if (!task->open_body_file()) return 0;
    // write() may take less than it was given: with n at 100 and 60 written, the next round passes
    // data + 60 and the remaining 40.
    size_t done = 0;
    while (done < n) {
      const ssize_t wrote = ::write(task->body_fd, data + done, n - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        task->body_write_errno = errno;
        return 0;  // the transfer ends with a write error
      }
      done += static_cast<size_t>(wrote);
    }
    return n;
  }
  if (task->body.empty()) {
    // Grown by doubling, a 50 MB body would be copied and faulted in again and again.
    curl_off_t length = -1;
    // Asked only while the body is empty, which in practice is at the first chunk. An unknown
    // length is -1 and reserves nothing, and a body longer than announced still grows through
    // append().
    if (curl_easy_getinfo(task->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && length <= kMaxReservedBody) {
      task->body.reserve(static_cast<size_t>(length));
    }
  }
  task->body.append(data, n);
  return n;
}

// Called once for each header line. The split is at the first colon, so a value such as a URL
// keeps its own colons, and the blank line that ends the block has no colon and is skipped.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* task = static_cast<TaskState*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 100 answer or a new hop starts over.
    task->response_headers.clear();
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    task->response_headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// libcurl calls this often during a transfer, even when no bytes move, so it serves as the
// cancellation check as well as the source of progress reports.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                curl_off_t ulnow) {
  auto* task = static_cast<TaskState*>(user);
  // A nonzero result makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
  if (task->cancel_requested.load()) return 1;
  if (!task->progress || task->done.load()) return 0;
  Progress p;
  p.bytes_sent = ulnow;
  // Until libcurl knows the upload total, the size of the body in memory stands in for it; -1
  // means there is no known total.
  p.bytes_to_send = ultotal > 0                  ? ultotal
                    : task->current_body.empty() ? -1
                                                 : static_cast<int64_t>(task->current_body.size());
  p.bytes_received = dlnow;
  p.bytes_to_receive = dltotal > 0 ? dltotal : -1;
  // Posting only when a number changed keeps an idle transfer from filling the executor with equal
  // reports.
  const Progress& last = task->last_progress;
  if (p.bytes_sent == last.bytes_sent && p.bytes_received == last.bytes_received &&
      p.bytes_to_send == last.bytes_to_send && p.bytes_to_receive == last.bytes_to_receive) {
    return 0;
  }
  task->last_progress = p;
  // cancel() can post the completion from another thread after the check of `done` above, so the
  // flag is tested again when the report runs.
  task->executor->post([handler = task->progress, ran = task->completion_ran, p] {
    if (!ran->load()) handler(p);
  });
  return 0;
}

// The certificates of the system bundle at `file`, parsed once per process and never freed (a
// session may be made while the process exits).
const std::vector<X509*>& system_certificates(const char* file) {
  // The static is initialised once, under the language's own lock, so the path given by the first
  // caller decides the list for the whole process. A null or unreadable file gives an empty list.
  static const std::vector<X509*>* parsed = [file] {
    auto* certs = new std::vector<X509*>();
    if (FILE* f = file != nullptr ? std::fopen(file, "r") : nullptr) {
      while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) certs->push_back(cert);
      std::fclose(f);
    }
    ERR_clear_error();  // the end of the file reads as an error
    return certs;
  }();
  return *parsed;
}

// The extra certificates of a session, and the trust store made of them and the system's
// certificates. The store is built at the first HTTPS exchange and handed to every connection:
// left to itself, the transfer library would read and parse the whole system bundle again for
// each connection (seconds on a busy machine, long enough for a server to give up on the
// handshake).
struct CaBundle {
  std::vector<X509*> certs;
  X509_STORE* store = nullptr;
  ~CaBundle() {
    // The store holds its own references to the certificates added to it, so freeing the store and
    // then dropping the references in `certs` releases each reference once.
    X509_STORE_free(store);
    for (X509* c : certs) X509_free(c);
  }

  // The system's certificates from where the transfer library looks for them by default, plus
  // the extra ones. False when the store cannot be made.
  bool build(CURL* easy) {
    // Built once and then shared by later exchanges of the session. A failed attempt leaves
    // `store` null, so the next HTTPS exchange tries again.
    if (store != nullptr) return true;
    X509_STORE* made = X509_STORE_new();
    if (made == nullptr) return false;
    // Both stay null when libcurl has no built-in location, in which case OpenSSL's own default
    // paths are used below.
    char* ca_file = nullptr;
    char* ca_path = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CAINFO, &ca_file);
    curl_easy_getinfo(easy, CURLINFO_CAPATH, &ca_path);
    for (X509* cert : system_certificates(ca_file)) X509_STORE_add_cert(made, cert);
    if (ca_path != nullptr) X509_STORE_load_path(made, ca_path);  // looked up by name on demand
    if (ca_file == nullptr && ca_path == nullptr) X509_STORE_set_default_paths(made);
    ERR_clear_error();  // a missing system bundle leaves only the extra certificates
    for (X509* cert : certs) X509_STORE_add_cert(made, cert);
    store = made;
    return true;
  }
};

// Replaces the chain evaluation of a pinned exchange: the leaf the server presented must be the
// pinned certificate, byte for byte. The transfer library checks the host name on its own after
// the handshake.
int verify_pinned(X509_STORE_CTX* store, void* user) {
  auto* task = static_cast<TaskState*>(user);
  const std::string& pinned = *task->request.pinned_certificate_der;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  // With `der` null, i2d_X509 allocates the buffer itself, so it must be released with
  // OPENSSL_free, which also accepts the null left when there is no leaf. The length is checked
  // before memcmp, so neither buffer is read past its end.
  const int length = leaf != nullptr ? i2d_X509(leaf, &der) : -1;
  const bool equal = length > 0 && static_cast<size_t>(length) == pinned.size() &&
                     std::memcmp(der, pinned.data(), pinned.size()) == 0;
  OPENSSL_free(der);
  if (!equal) {
    // Lets completed() say that the pin did not match, where libcurl would report only a general
    // TLS failure.
    task->pin_rejected = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  return 1;
}

// libcurl calls this for a new TLS connection after its own setup of the context and before the
// handshake, so what is set here takes effect last.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  auto* task = static_cast<TaskState*>(user);
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  // The set1 form takes a reference of its own, so the context can be freed with its connection
  // while the session keeps the store for the next one.
  if (task->trust_store != nullptr) SSL_CTX_set1_cert_store(ctx, task->trust_store);
  if (task->request.pinned_certificate_der) {
    SSL_CTX_set_cert_verify_callback(ctx, verify_pinned, task);
  }
  return CURLE_OK;
}

// d2i_X509 moves `bytes` past what it parsed, so the comparison also refuses a certificate
// followed by extra bytes. Such a pin could never equal the leaf in verify_pinned(), and refusing
// it in start() gives a clearer error than a failed handshake.
bool is_der_certificate(const std::string& der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
  const bool whole =
      cert != nullptr && bytes == reinterpret_cast<const unsigned char*>(der.data() + der.size());
  X509_free(cert);
  // A failed parse leaves entries in this thread's OpenSSL error queue, where a later TLS call on
  // the same thread could take them for its own.
  ERR_clear_error();
  return whole;
}

base::Error body_file_error(const TaskState& task) {
  return make_error(kErrorOther, "cannot write " + task.request.body_file->string() + ": " +
                                     std::strerror(task.body_write_errno));
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Gives the freshness lifetime in seconds, or -1 when the stored answer may not be used without
// asking the server. "Public, Max-Age=600" is lowered first; "max-age=" is then found at 8, and
// the number is read from 16 up to the first non-digit, giving 600.
int64_t max_age_of(const std::optional<std::string>& cache_control) {
  if (!cache_control) return -1;
  std::string cc = cache_control->c_str();
  for (char& c : cc) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (cc.find("no-cache") != std::string::npos || cc.find("no-store") != std::string::npos) {
    return -1;
  }
  size_t at = cc.find("max-age=");
  if (at == std::string::npos) return -1;
  return std::strtoll(cc.c_str() + at + 8, nullptr, 10);
}

// Decides whether completed() may put an answer in the cache: a GET answered with 200, with
// neither side's Cache-Control field asking for no-store.
bool storable(const Request& request, const Response& response) {
  if (upper(request.method) != "GET" || response.status != 200) return false;
  for (const auto* headers : {&request.headers, &response.headers}) {
    auto cc = find_header(*headers, "Cache-Control");
    if (cc && cc->find("no-store") != std::string::npos) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void DataTask::cancel() {
  // Nothing is left to cancel once an outcome was chosen, so a second call, or one after
  // completion, does nothing.
  if (state_->done.load()) return;
  // The flag is raised before the wake, so the session thread finds it when its poll returns. The
  // caller gets its outcome from deliver() right away, while the thread removes the transfer
  // later; the outcome that thread then offers is dropped.
  state_->cancel_requested.store(true);
  state_->deliver({}, Response{}, make_error(kErrorCancelled, "cancelled"));
  if (auto core = state_->core.lock()) core->wake();
}

// True once an outcome has been chosen, even if the completion is still waiting on the executor.
bool DataTask::finished() const { return state_->done.load(); }
uint64_t DataTask::id() const { return state_->id; }

// ---------------------------------------------------------------------------------------------

class SessionThread {
 public:
  // Runs on the session thread, so a CA file that cannot be used has no caller to report to. The
  // message is kept in ca_error_, and start() fails https requests with it.
  SessionThread(const HttpSession::Options& options, std::shared_ptr<SessionCore> core)
      : options_(options), core_(std::move(core)) {
    if (options_.extra_ca_file) {
      FILE* f = std::fopen(options_.extra_ca_file->c_str(), "r");
      if (f == nullptr) {
        ca_error_ = "cannot read the trusted CA file " + options_.extra_ca_file->string();
      } else {
        while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
          ca_.certs.push_back(cert);
        }
        std::fclose(f);
        if (ca_.certs.empty()) {
          ca_error_ = "no certificate in " + options_.extra_ca_file->string();
        }
      }
    }
    // Each exchange has its own easy handle, so cookies set by one answer reach the next request
    // only through this share. It needs no lock callbacks because every handle using it runs on
    // the session thread.
    if (options_.cookies) {
      share_ = curl_share_init();
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
  }

  ~SessionThread() {
    // libcurl refuses to free a share that is still in use; run() has cleaned up each easy handle
    // by the time it returns.
    if (share_ != nullptr) curl_share_cleanup(share_);
  }

  // The session thread's loop. Each round takes the queued tasks, starts them, removes cancelled
  // ones, lets libcurl move data, handles finished transfers and then sleeps until there is socket
  // activity, a wake-up or one second has passed.
  void run() {
    CURLM* multi = nullptr;
    {
      std::lock_guard lock(core_->mu);
      multi = core_->multi;
    }
    while (true) {
      std::vector<std::shared_ptr<TaskState>> incoming;
      bool stopping;
      {
        std::lock_guard lock(core_->mu);
        // Swapping keeps the lock short: starting a task can read the cache and post to executors,
        // and callers of data_task() should not wait for that.
        incoming.swap(core_->incoming);
        stopping = core_->stopping;
      }
      if (stopping) {
        // These tasks were queued but never started, so they have no easy handle to remove. Those
        // already running are ended after the loop.
        for (auto& task : incoming) fail(task, make_error(kErrorCancelled, "session ended"));
        break;
      }
      for (auto& task : incoming) start(multi, task);
      for (auto it = active_.begin(); it != active_.end();) {
        if (it->second->cancel_requested.load()) {
          // Must come before the erase, because it receives a reference to the pointer stored in
          // the map entry.
          finish_removed(multi, it->second, {}, Response{},
                         make_error(kErrorCancelled, "cancelled"));
          it = active_.erase(it);
        } else {
          ++it;
        }
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      while (true) {
        int left = 0;
        CURLMsg* msg = curl_multi_info_read(multi, &left);
        if (msg == nullptr) break;
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active_.find(msg->easy_handle);
        if (it == active_.end()) continue;
        // This copy keeps the task alive once its map entry is erased. The result is copied as
        // well, since the message is no longer valid after the easy handle is removed in
        // completed().
        std::shared_ptr<TaskState> task = it->second;
        CURLcode result = msg->data.result;
        // Erased before completed() runs, because a redirect adds the same handle to the map
        // again.
        active_.erase(it);
        completed(multi, task, result);
      }
      // A wake-up sent before the poll begins still makes it return at once, so a task queued
      // during the work above does not wait for the full second.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // finish_removed() leaves the map alone, which keeps this iteration valid; the entries are
    // dropped together afterwards.
    for (auto& [easy, task] : active_) {
      finish_removed(multi, task, {}, Response{}, make_error(kErrorCancelled, "session ended"));
    }
    active_.clear();
  }

 private:
  // Ends a task that has no easy handle. Tasks with one go through finish_removed(), and either
  // way the active count drops once.
  void fail(const std::shared_ptr<TaskState>& task, base::Error error) {
    task->deliver({}, Response{}, std::move(error));
    core_->active.fetch_sub(1);
  }

  // Checks a queued task, answers it from the cache if it can, and otherwise gives it an easy
  // handle and adds it to the multi handle. Each early return must deliver an outcome, unless
  // cancel() already did, and lower the active count.
  void start(CURLM* multi, const std::shared_ptr<TaskState>& task) {
    // cancel() reached the task while it was still queued and has already delivered, so only the
    // count is left to settle.
    if (task->done.load()) {
      core_->active.fetch_sub(1);
      return;
    }
    const Request& request = task->request;
    if (!request.url.is_http()) {
      return fail(task,
                  make_error(kErrorBadRequest, "not an http(s) URL: " + request.url.string()));
    }
    if (!valid_token(request.method)) {
      return fail(task, make_error(kErrorBadRequest, "invalid method"));
    }
    for (const auto& [k, v] : request.headers) {
      if (!valid_token(k) || !valid_header_value(v)) {
        return fail(task, make_error(kErrorBadRequest, "invalid header field " + k));
      }
    }
    if (!ca_error_.empty() && request.url.scheme() == "https") {
      return fail(task, make_error(kErrorTlsFailure, ca_error_));
    }
    if (request.pinned_certificate_der && !is_der_certificate(*request.pinned_certificate_der)) {
      return fail(task, make_error(kErrorTlsFailure, "the pinned certificate is not DER"));
    }
    if (answer_from_cache(task)) return;

    // A fragment is never sent to a server, so it is removed here, and the URL reported in the
    // response has none either.
    task->current_url = request.url.without_fragment();
    task->current_method = upper(request.method);
    task->current_body = request.body;
    task->seen_https = request.url.scheme() == "https";
    // Raised to at least one millisecond: 1.5 seconds gives 1500 ms, and zero or a negative
    // timeout gives 1 ms.
    task->deadline = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(
                         static_cast<int64_t>(std::max(0.001, request.timeout_seconds) * 1000));
    task->easy = curl_easy_init();
    if (task->easy == nullptr) return fail(task, make_error(kErrorOther, "out of handles"));
    if (!configure(task)) {
      curl_easy_cleanup(task->easy);
      task->easy = nullptr;
      return fail(task, make_error(kErrorBadRequest, "cannot configure the request"));
    }
    if (curl_multi_add_handle(multi, task->easy) != CURLM_OK) {
      curl_easy_cleanup(task->easy);
      task->easy = nullptr;
      return fail(task, make_error(kErrorOther, "cannot start the request"));
    }
    // The map entry keeps the task alive while libcurl holds raw pointers to it, and lets run()
    // find the task by its handle.
    active_[task->easy] = task;
  }

  // Serves the request from the cache when its policy allows; answers whether it did.
  bool answer_from_cache(const std::shared_ptr<TaskState>& task) {
    const Request& request = task->request;
    // This policy always goes to the network, though the answer may still be stored when it
    // arrives.
    if (request.cache_policy == CachePolicy::kReloadIgnoringLocalCacheData) return false;
    if (upper(request.method) != "GET" && upper(request.method) != "HEAD") return false;
    std::optional<CachedResponse> cached;
    // A stored answer was never checked against a pin.
    if (options_.cache && !request.pinned_certificate_der) {
      // Looked up under "GET" for HEAD requests too, since completed() stores answers under that
      // method alone.
      cached = options_.cache->lookup("GET", request.url);
    }
    bool usable = false;
    if (cached) {
      if (request.cache_policy == CachePolicy::kUseProtocolCachePolicy) {
        int64_t max_age = max_age_of(cached->response.header("Cache-Control"));
        // An answer stored with max-age=60 is used while the clock reads less than stored_at plus
        // 60 seconds; with max-age=0 it is already stale when stored.
        usable =
            max_age >= 0 && base::clock().now() < cached->stored_at + std::chrono::seconds(max_age);
      } else {
        // The remaining policies accept a stored answer whatever its age.
        usable = true;
      }
    }
    if (usable) {
      cached->response.from_cache = true;
      task->deliver(std::move(cached->body), std::move(cached->response), std::nullopt);
      core_->active.fetch_sub(1);
      return true;
    }
    if (request.cache_policy == CachePolicy::kReturnCacheDataDontLoad) {
      fail(task, make_error(kErrorCacheMiss, "no stored answer for " + request.url.string()));
      return true;
    }
    return false;
  }

  // Sets every option for the current hop. start() calls it on a new handle and redirect() on a
  // reset one, so nothing may rely on an option left from an earlier hop. False means some option
  // was refused, and the caller cleans up the handle.
  bool configure(const std::shared_ptr<TaskState>& task) {
    CURL* e = task->easy;
    TaskState* t = task.get();
    const Request& request = task->request;
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        task->deadline - std::chrono::steady_clock::now());
    // Each hop gets what is left of the deadline: with 1500 ms allowed and 400 ms used, the next
    // hop has 1100. The floor of 1 matters because libcurl reads a total timeout of 0 as no limit.
    long timeout_ms = std::max<long>(1, static_cast<long>(remaining.count()));

    bool ok = true;
    // Remembers any failure while the remaining options are still set, so one check of `ok` at the
    // end covers them all.
    auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
    set(curl_easy_setopt(e, CURLOPT_URL, task->current_url.string().c_str()));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ""));
    set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms));
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer));
    set(curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, t));
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, t));
    set(curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress));
    set(curl_easy_setopt(e, CURLOPT_XFERINFODATA, t));
    const bool https = task->current_url.scheme() == "https";
    const bool pinned = https && request.pinned_certificate_der.has_value();
    // Cleared first, since the task may carry the value from an earlier hop. The pointer is
    // borrowed from ca_, which outlives the transfers.
    t->trust_store = nullptr;
    if (pinned) {
      // The pin replaces the chain evaluation, so no certificate authority is read. A reused
      // connection or resumed TLS session would skip the check, and a connection trusted only
      // through the pin must never serve an exchange that verifies normally.
      set(curl_easy_setopt(e, CURLOPT_CAINFO, nullptr));
      set(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
      set(curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L));
      set(curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L));
      set(curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L));
      set(curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L));
    } else if (!ca_.certs.empty() && https) {
      if (!ca_.build(e)) return false;
      // The store above holds the system's certificates already; nothing is read per connection.
      set(curl_easy_setopt(e, CURLOPT_CAINFO, nullptr));
      set(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
      set(curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L));
      t->trust_store = ca_.store;
    }
    if (t->trust_store != nullptr || pinned) {
      set(curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context));
      set(curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t));
    }
    if (share_ != nullptr) {
      set(curl_easy_setopt(e, CURLOPT_SHARE, share_));
      set(curl_easy_setopt(e, CURLOPT_COOKIEFILE, ""));
    }
    if (!options_.user_agent.empty()) {
      set(curl_easy_setopt(e, CURLOPT_USERAGENT, options_.user_agent.c_str()));
    }

    const std::string& method = task->current_method;
    // libcurl does not copy the POST body and reads it from current_body during the transfer, so
    // that string must not change while the handle is in the multi handle.
    const std::string& body = task->current_body;
    if (method == "GET" && body.empty()) {
      set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
    } else if (method == "HEAD") {
      set(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
    } else {
      set(curl_easy_setopt(e, CURLOPT_POST, 1L));
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data()));
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
      // CURLOPT_POST is what makes libcurl send the body; the custom name then replaces only the
      // method, so PUT, or a GET with a body, goes out under its own name.
      if (method != "POST") set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str()));
    }

    // The previous hop's list can go now, because redirect() has reset the handle that pointed to
    // it.
    if (t->header_list != nullptr) {
      curl_slist_free_all(t->header_list);
      t->header_list = nullptr;
    }
    // Compared with the host of the original request, not the previous hop's, so a chain that
    // returns to the first host gets its credentials and connect address again.
    bool same_host = task->current_url.host() == request.url.host();
    auto append = [t](const std::string& line) {
      t->header_list = curl_slist_append(t->header_list, line.c_str());
    };
    // A body never waits for "100 Continue".
    append("Expect:");
    for (const auto& [k, v] : request.headers) {
      // Credentials stay with the host they were meant for.
      if (!same_host &&
          (strcasecmp(k.c_str(), "Authorization") == 0 || strcasecmp(k.c_str(), "Cookie") == 0)) {
        continue;
      }
      // A body dropped by a redirect takes its description with it.
      if (body.empty() && (strcasecmp(k.c_str(), "Content-Type") == 0 ||
                           strcasecmp(k.c_str(), "Content-Length") == 0)) {
        // Only a GET loses these fields; an empty POST still sends the content type its caller
        // gave.
        if (method == "GET") continue;
      }
      // libcurl takes "Name:" with nothing after it as an order to drop that header; "Name;" is
      // its way to send one with an empty value.
      append(v.empty() ? k + ";" : k + ": " + v);
    }
    set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list));

    if (request.connect_address && same_host) {
      std::string address = *request.connect_address;
      // An IPv6 address contains colons, which are also the separators of the entry, so it needs
      // brackets.
      if (address.find(':') != std::string::npos) address = "[" + address + "]";
      // The two empty leading fields match any host and port, and the empty last one keeps the
      // URL's port. Only the address dialled changes; the Host header and the certificate name
      // check still use the URL.
      std::string entry = "::" + address + ":";
      if (t->connect_to != nullptr) curl_slist_free_all(t->connect_to);
      t->connect_to = curl_slist_append(nullptr, entry.c_str());
      set(curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connect_to));
    } else {
      set(curl_easy_setopt(e, CURLOPT_CONNECT_TO, nullptr));
    }
    return ok;
  }

  // Called for a transfer that libcurl has finished and run() has taken out of active_. It ends in
  // one of three ways: a delivered error, a redirect that puts the handle back to work, or a
  // delivered response.
  void completed(CURLM* multi, const std::shared_ptr<TaskState>& task, CURLcode result) {
    CURL* e = task->easy;
    if (result != CURLE_OK) {
      long os_errno = 0;
      curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
      // The order matters: a rejected pin or a failed file write also ends the transfer with a
      // libcurl error, and that code would hide the real cause.
      base::Error error =
          task->pin_rejected
              ? make_error(kErrorTlsFailure, "the server's certificate is not the pinned one")
          : task->body_write_errno != 0 ? body_file_error(*task)
                                        : map_curl_error(result, os_errno, task->error_buffer);
      return finish_removed(multi, task, {}, Response{}, std::move(error));
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    auto location = find_header(task->response_headers, "Location");
    // A redirect status without a Location header is delivered to the caller as an ordinary
    // response.
    if (is_redirect(status) && location) {
      return redirect(multi, task, status, *location);
    }
    Response response;
    response.status = static_cast<int>(status);
    response.url = task->current_url;
    response.headers = std::move(task->response_headers);
    if (auto type = find_header(response.headers, "Content-Type")) {
      std::string_view t = *type;
      size_t semi = t.find(';');
      // Without a semicolon `semi` is npos, and the whole value becomes the type.
      response.mime_type = trim(t.substr(0, semi));
      for (char& c : response.mime_type) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (semi != std::string_view::npos) {
        std::string params(t.substr(semi + 1));
        size_t cs = params.find("charset=");
        if (cs != std::string::npos) {
          // For the parameters of text/html; charset="utf-8"; x=1 the name is found at 1 and the
          // next semicolon at 16, so 7 characters are taken and the quotes stripped below. With no
          // later semicolon the count is huge, and substr stops at the end of the string.
          std::string charset = trim(params.substr(cs + 8, params.find(';', cs) - cs - 8));
          if (charset.size() >= 2 && charset.front() == '"') {
            charset = charset.substr(1, charset.size() - 2);
          }
          response.text_encoding = charset;
        }
      }
    }
    curl_off_t length = -1;
    curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.expected_content_length = length;
    if (task->request.body_file) {
      // A body that never came is an empty file.
      if (!task->open_body_file() || !task->close_body_file()) {
        return finish_removed(multi, task, {}, Response{}, body_file_error(*task));
      }
    } else if (options_.cache && storable(task->request, response)) {
      // Stored under the URL the caller asked for, not the final one, so repeating the request
      // finds the answer without following the redirects again. It must come before the body is
      // moved out below.
      options_.cache->store("GET", task->request.url, response, task->body);
    }
    std::string body = std::move(task->body);
    finish_removed(multi, task, std::move(body), std::move(response), std::nullopt);
  }

  void redirect(CURLM* multi, const std::shared_ptr<TaskState>& task, long status,
                const std::string& location) {
    // A relative Location is resolved against the hop that sent it, not against the original
    // request.
    auto target = task->current_url.resolve(location);
    if (!target || !target->is_http()) {
      return finish_removed(multi, task, {}, Response{},
                            make_error(kErrorBadResponse, "bad redirect target: " + location));
    }
    if (task->seen_https && target->scheme() == "http") {
      return finish_removed(
          multi, task, {}, Response{},
          make_error(kErrorRedirectRefused, "refused redirect from https to " + target->string()));
    }
    // Counted before the test: with a limit of 2, the first and second redirects are followed and
    // the third fails.
    if (++task->redirects > options_.max_redirects) {
      return finish_removed(multi, task, {}, Response{},
                            make_error(kErrorTooManyRedirects, "too many redirects"));
    }
    // The handle leaves the multi handle before its URL, body or options change, as libcurl may
    // still use them while it is attached. Leaving also lets it be added again below as a fresh
    // transfer.
    curl_multi_remove_handle(multi, task->easy);
    task->current_url = target->without_fragment();
    task->seen_https = task->seen_https || target->scheme() == "https";
    // 303 turns everything but HEAD into GET; 301 and 302 do so for POST, as browsers do.
    if ((status == 303 && task->current_method != "HEAD") ||
        ((status == 301 || status == 302) && task->current_method == "POST")) {
      // In the other cases method and body are kept: a POST answered with 307 is sent again as a
      // POST with the same body, and a PUT answered with 301 stays a PUT.
      task->current_method = "GET";
      task->current_body.clear();
    }
    // The redirect answer may have had a body of its own, which must not end up in front of the
    // final one. The file, when there is one, is emptied below for the same reason.
    task->body.clear();
    if (task->body_fd >= 0 &&
        (::ftruncate(task->body_fd, 0) != 0 || ::lseek(task->body_fd, 0, SEEK_SET) != 0)) {
      // Truncating does not move the write position: after 120 bytes, the next hop's first byte
      // would land at offset 120 behind a run of zeros, hence the seek as well.
      task->body_write_errno = errno;
      return finish_removed(multi, task, {}, Response{}, body_file_error(*task));
    }
    task->response_headers.clear();
    // Returns the options to their defaults, so a POST turned into a GET does not keep its old
    // method or body settings.
    curl_easy_reset(task->easy);
    if (!configure(task)) {
      curl_easy_cleanup(task->easy);
      task->easy = nullptr;
      core_->active.fetch_sub(1);
      task->deliver({}, Response{}, make_error(kErrorBadRequest, "cannot follow redirect"));
      return;
    }
    if (curl_multi_add_handle(multi, task->easy) != CURLM_OK) {
      curl_easy_cleanup(task->easy);
      task->easy = nullptr;
      core_->active.fetch_sub(1);
      task->deliver({}, Response{}, make_error(kErrorOther, "cannot follow redirect"));
      return;
    }
    active_[task->easy] = task;
  }

  // The common end for a task with an easy handle, used for success, failure, cancellation and
  // shutdown. The caller takes the task out of active_.
  void finish_removed(CURLM* multi, const std::shared_ptr<TaskState>& task, std::string body,
                      Response response, std::optional<base::Error> error) {
    if (task->easy != nullptr) {
      // libcurl requires a handle to leave its multi handle before it is cleaned up.
      curl_multi_remove_handle(multi, task->easy);
      curl_easy_cleanup(task->easy);
      task->easy = nullptr;
    }
    // Done before delivery, so a completion that receives an error does not find a partial file.
    // It also runs when cancel() has already delivered, which is how a cancelled download loses
    // its file.
    if (error) task->discard_body_file();
    task->deliver(std::move(body), std::move(response), std::move(error));
    core_->active.fetch_sub(1);
  }

 private:
  // Refers to the options inside HttpSession, whose destructor joins the thread before its members
  // go away.
  const HttpSession::Options& options_;
  std::shared_ptr<SessionCore> core_;
  std::map<CURL*, std::shared_ptr<TaskState>> active_;
  CaBundle ca_;
  std::string ca_error_;
  CURLSH* share_ = nullptr;
};

// ---------------------------------------------------------------------------------------------

HttpSession::HttpSession() : HttpSession(Options{}) {}

// The multi handle is stored before the thread starts, so no lock is needed here and the loop can
// rely on finding it.
HttpSession::HttpSession(Options options)
    : options_(std::move(options)), core_(std::make_shared<SessionCore>()) {
  global_init();
  core_->multi = curl_multi_init();
  thread_ = std::thread([this] { run(); });
}

// Blocks until the thread has ended. Unfinished tasks get a "session ended" error posted to their
// executors, so those must still exist at this point.
HttpSession::~HttpSession() {
  {
    std::lock_guard lock(core_->mu);
    core_->stopping = true;
    if (core_->multi != nullptr) curl_multi_wakeup(core_->multi);
  }
  thread_.join();
}

void HttpSession::run() {
  {
    // The inner scope destroys the worker, with its cookie share and trust store, before the multi
    // handle is cleaned up.
    SessionThread worker(options_, core_);
    worker.run();
  }
  std::lock_guard lock(core_->mu);
  curl_multi_cleanup(core_->multi);
  // Nulled under the same lock as the cleanup, so wake() sees either a live handle or none.
  core_->multi = nullptr;
}

// May be called from any thread. It never fails directly: a bad URL, method or header is found
// later by start() on the session thread and reaches the completion as an error.
std::shared_ptr<DataTask> HttpSession::data_task(Request request, base::Executor& executor,
                                                 Completion completion, ProgressHandler progress) {
  auto state = std::make_shared<TaskState>();
  state->id = next_task_id.fetch_add(1);
  state->request = std::move(request);
  state->executor = &executor;
  state->completion = std::move(completion);
  state->progress = std::move(progress);
  state->core = core_;
  // Raised before the task is queued, because the session thread may finish it and lower the count
  // at once, and an unsigned count would wrap below zero.
  core_->active.fetch_add(1);
  {
    std::lock_guard lock(core_->mu);
    core_->incoming.push_back(state);
    if (core_->multi != nullptr) curl_multi_wakeup(core_->multi);
  }
  return std::shared_ptr<DataTask>(new DataTask(state));
}

size_t HttpSession::active_count() const { return core_->active.load(); }

}  // namespace net
