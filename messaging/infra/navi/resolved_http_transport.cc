/*
 * Runs HTTP exchanges on one thread around a curl multi handle. send wraps a request in a Job and
 * queues it; run takes the queue, start configures the job's curl handle and adds it, and
 * completed either follows a redirect or delivers the answer to the caller's executor. A redirect
 * goes back through start with the same Job, so its deadline, cookies and redirect count carry
 * over. The queue and the stop flag are shared with other threads under a mutex, while the multi
 * handle and the active map are worked on by the transport's thread, which other threads only
 * wake.
 */
#include "messaging/infra/navi/resolved_http_transport.h"

#include <curl/curl.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/gzip.h"
#include "messaging/infra/navi/navi_settings.h"
#include "platform/net/error.h"
#include "platform/net/url.h"

namespace {

// One request through all its redirects, owned in turn by the queue, the active map and the
// function finishing it. Curl keeps raw pointers to the Job and its buffers, so it stays at one
// heap address and only the unique_ptr moves.
struct Job {
  KSHttpExchange exchange;
  base::Executor* answer_on = nullptr;
  std::function<void(KSHttpAnswer)> done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  // Host of the first URL; redirects do not change it, so a chain may come back to it.
  std::string original_host;
  std::string url;
  std::string method;
  std::string body;
  bool seen_https = false;
  int redirects = 0;
  std::chrono::steady_clock::time_point deadline;
  net::Headers response_headers;
  std::string response_body;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Curl does not copy the header and connect lists, so they are kept until the exchange is over.
  // An active handle has to leave the multi handle before this runs, which deliver sees to.
  ~Job() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (connect_to != nullptr) curl_slist_free_all(connect_to);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<Job*>(user);
  const size_t n = size * count;
  // Returning fewer bytes than given makes curl abort with CURLE_WRITE_ERROR. Exactly kMaxBody
  // (16777216 bytes) still passes: with 16777000 held, a piece of 216 is taken and one of 217 is
  // refused.
  if (job->response_body.size() + n > KSResolvedHttpTransport::kMaxBody) return 0;
  job->response_body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<Job*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    job->response_headers.clear();  // an interim answer's fields are not the final ones
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    size_t start = value.find_first_not_of(" \t");
    job->response_headers.emplace_back(line.substr(0, colon),
                                       start == std::string::npos ? "" : value.substr(start));
  }
  return n;
}

base::Error map_curl(CURLcode code, const char* detail) {
  std::string text = detail != nullptr && *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return net::make_error(net::kErrorHostUnreachable, text);
    case CURLE_COULDNT_CONNECT:
      return net::make_error(net::kErrorConnectionRefused, text);
    case CURLE_OPERATION_TIMEDOUT:
      return net::make_error(net::kErrorTimedOut, text);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return net::make_error(net::kErrorTlsFailure, "fail to evaluate the server trust: " + text);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return net::make_error(net::kErrorConnectionLost, text);
    // This is how on_body's refusal of an oversized answer comes out.
    case CURLE_WRITE_ERROR:
      return net::make_error(net::kErrorBadResponse, "answer larger than allowed");
    default:
      return net::make_error(net::kErrorOther, text);
  }
}

}  // namespace

// Held by shared_ptr so that a resolver callback can keep a weak reference and find out whether
// the transport still exists.
struct KSResolvedHttpTransport::Core : std::enable_shared_from_this<Core> {
  KSDNSManager& dns;
  Options options;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  // Guards incoming and stopping. Both are checked and changed under one lock, so no job enters
  // the queue after the stop flag is set.
  std::mutex mu;
  std::deque<std::unique_ptr<Job>> incoming;
  bool stopping = false;
  // Keyed by the curl handle, because that is what curl's completion messages carry.
  std::map<CURL*, std::unique_ptr<Job>> active;

  Core(KSDNSManager& d, Options o) : dns(d), options(std::move(o)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi = curl_multi_init();
    share = curl_share_init();
    // Cookies are shared by all exchanges of this transport, not just by the hops of one.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  ~Core() {
    // run has emptied active before it returned, so no easy handle is still attached here.
    curl_multi_cleanup(multi);
    curl_share_cleanup(share);
  }

  void deliver(std::unique_ptr<Job> job, KSHttpAnswer answer) {
    if (job->easy != nullptr) {
      curl_multi_remove_handle(multi, job->easy);
    }
    post_answer(std::move(job), std::move(answer));
  }

  // Answers a job whose handle is in no multi handle, from any thread.
  static void post_answer(std::unique_ptr<Job> job, KSHttpAnswer answer) {
    // The executor and callback are taken out first, because the job and its curl handle are freed
    // before the answer is posted.
    base::Executor* on = job->answer_on;
    auto done = std::move(job->done);
    job.reset();
    on->post([done = std::move(done), answer = std::move(answer)]() mutable {
      done(std::move(answer));
    });
  }

  static void cancelled(std::unique_ptr<Job> job) {
    KSHttpAnswer answer;
    answer.url = job->url;
    answer.error = net::make_error(net::kErrorCancelled, "transport stopped");
    post_answer(std::move(job), std::move(answer));
  }

  // Takes a job back from another thread; it starts on the transport's thread.
  void requeue(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(mu);
      if (!stopping) {
        incoming.push_back(std::move(job));
      }
    }
    // A job that was queued has been moved from and is null. One still held here came after the
    // stop flag, when run may already have emptied the queue for the last time, so it is answered
    // here, outside the lock.
    if (job) return cancelled(std::move(job));
    curl_multi_wakeup(multi);
  }

  void fail(std::unique_ptr<Job> job, base::Error error) {
    KSHttpAnswer answer;
    answer.url = job->url;
    answer.error = std::move(error);
    deliver(std::move(job), std::move(answer));
  }

  // Points the job's handle at its current URL; false when it cannot be set up.
  bool configure(Job& job) {
    CURL* e = job.easy;
    auto url = net::Url::parse(job.url);
    if (!url || !url->is_http()) return false;
    // Options are set over those of the previous exchange (a redirect), never reset: a reset
    // would lose the cookie engine's state.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        job.deadline - std::chrono::steady_clock::now());
    // All hops share one deadline: of 5000 ms, a first hop of 4200 ms leaves 800 for the next. A
    // deadline already passed gives 1 and not 0, since 0 means no timeout to curl.
    const long timeout_ms = std::max<long>(1, static_cast<long>(remaining.count()));
    bool ok = true;
    // One failed option makes the whole setup fail, though the remaining options are still set.
    auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
    set(curl_easy_setopt(e, CURLOPT_URL, job.url.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms));
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
    // The CA directory is cleared too, otherwise authorities found there would be trusted besides
    // the given file.
    if (options.ca_file) {
      set(curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str()));
      set(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
    }
    set(curl_easy_setopt(e, CURLOPT_SHARE, share));
    if (job.redirects == 0) set(curl_easy_setopt(e, CURLOPT_COOKIEFILE, ""));
    set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job.error_buffer));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &job));
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &job));
    set(curl_easy_setopt(e, CURLOPT_PRIVATE, &job));
    // Curl keeps only a pointer to the body given as POSTFIELDS, so job.body must not change while
    // the handle is in the multi handle. redirect removes the handle before clearing the body.
    if (job.method == "GET" && job.body.empty()) {
      set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
    } else {
      set(curl_easy_setopt(e, CURLOPT_POST, 1L));
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, job.body.data()));
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body.size())));
    }
    set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST,
                         job.method == "GET" || job.method == "POST" ? nullptr : job.method.c_str()));
    if (job.headers != nullptr) curl_slist_free_all(job.headers);
    // An "Expect:" entry without a value stops curl from adding its own Expect header and waiting
    // for an interim answer before sending a body.
    job.headers = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : job.exchange.headers) {
      // A body dropped by a redirect takes its length with it.
      if (job.body.empty() && strcasecmp(name.c_str(), "Content-Length") == 0) continue;
      // In curl's header list "Name:" removes a header, while "Name;" sends it with an empty
      // value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      job.headers = curl_slist_append(job.headers, line.c_str());
    }
    set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, job.headers));

    // An allow-listed host with a cached address is reached at that address; curl keeps the
    // name for the Host header, the server name and the certificate check.
    if (job.connect_to != nullptr) {
      // A redirect may lead to another host, so the previous hop's entry must not apply to this
      // one.
      curl_slist_free_all(job.connect_to);
      job.connect_to = nullptr;
    }
    set(curl_easy_setopt(e, CURLOPT_CONNECT_TO, nullptr));
    const std::string& host = url->host();
    if (dns.isAllowListed(host)) {
      KSResolvedAddresses cached = dns.resolver().resolveSync(host, true);
      std::string address;
      // IPv6 is preferred when both kinds are cached. It needs brackets because the fields of the
      // connect entry are separated by colons.
      if (!cached.ipv6.empty()) {
        address = "[" + cached.ipv6.front() + "]";
      } else if (!cached.ipv4.empty()) {
        address = cached.ipv4.front();
      }
      if (!address.empty()) {
        // The format is host:port:connect-host:connect-port. Empty first fields match any host and
        // port, and an empty last one keeps the URL's port, so IPv4 address A gives "::A:" and
        // IPv6 address A gives "::[A]:". Without a cached address no entry is set and curl
        // resolves the name itself.
        const std::string entry = "::" + address + ":";
        job.connect_to = curl_slist_append(nullptr, entry.c_str());
        set(curl_easy_setopt(e, CURLOPT_CONNECT_TO, job.connect_to));
        KSFwLog::log(KSLogLevelI, KSLogTypeDEB, "KSCFHTTPURLProtocol",
                     "[KS:HTTPDNS] start loading, use resolved address for host(%@)", {host});
      }
    }
    return ok;
  }

  void start(std::unique_ptr<Job> job) {
    // A redirect reuses the handle, and with it the connection and the cookies.
    if (job->easy == nullptr) job->easy = curl_easy_init();
    if (job->easy == nullptr || !configure(*job)) {
      base::Error error = net::make_error(net::kErrorBadRequest, "cannot send " + job->url);
      return fail(std::move(job), std::move(error));
    }
    if (curl_multi_add_handle(multi, job->easy) != CURLM_OK) {
      return fail(std::move(job), net::make_error(net::kErrorOther, "cannot start the exchange"));
    }
    CURL* key = job->easy;
    active[key] = std::move(job);
  }

  void redirect(std::unique_ptr<Job> job, long status, const std::string& location) {
    auto current = net::Url::parse(job->url);
    auto target = current ? current->resolve(location) : std::nullopt;
    if (!target || !target->is_http()) {
      return fail(std::move(job),
                  net::make_error(net::kErrorBadResponse, "bad redirect target: " + location));
    }
    // seen_https stays set for the whole chain, so http to https and back to http is refused at
    // the last step.
    if (job->seen_https && target->scheme() == "http") {
      return fail(std::move(job), net::make_error(net::kErrorRedirectRefused,
                                                  "refused redirect from https to http"));
    }
    // Compared with the first host, not the current one: from unlisted a to listed b and back to a
    // is allowed, but from b to unlisted c is not.
    if (target->host() != job->original_host && !dns.isAllowListed(target->host())) {
      return fail(std::move(job), net::make_error(net::kErrorRedirectRefused,
                                                  "refused redirect to host " + target->host()));
    }
    // Counted before the comparison, so the eighth redirect is followed and the ninth fails.
    if (++job->redirects > kMaxRedirects) {
      return fail(std::move(job), net::make_error(net::kErrorTooManyRedirects, "too many redirects"));
    }
    // The handle leaves the multi handle before its options and buffers change; start adds it
    // again.
    curl_multi_remove_handle(multi, job->easy);
    job->url = target->without_fragment().string();
    job->seen_https = job->seen_https || target->scheme() == "https";
    // 307 repeats the request as it was; the others continue with a plain GET.
    if (status != 307 && job->method != "GET" && job->method != "HEAD") {
      job->method = "GET";
      job->body.clear();
    }
    // Otherwise this hop's body would be put in front of the next one and count towards its size
    // limit.
    job->response_headers.clear();
    job->response_body.clear();
    const std::string next_host = target->host();
    if (next_host != job->original_host && dns.isAllowListed(next_host) &&
        dns.resolver().resolveSync(next_host, true).empty()) {
      // A new allow-listed host is asked of the resolver first, off this thread, which other
      // exchanges share.
      auto holder = std::make_shared<std::unique_ptr<Job>>(std::move(job));
      // While the lookup runs the job is in neither incoming nor active, so stopping the transport
      // does not reach it. The callback answers it instead: requeue cancels it if the core is
      // stopping, and cancelled does so if the core is gone. The wait counts against the job's
      // deadline.
      std::weak_ptr<Core> self = weak_from_this();
      dns.resolver().resolveAsync(next_host, [self, holder](KSResolvedAddresses) {
        if (auto core = self.lock()) return core->requeue(std::move(*holder));
        cancelled(std::move(*holder));
      });
      return;
    }
    start(std::move(job));
  }

  void completed(CURL* easy, CURLcode result) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    // Taken out of active first, but the handle is still in the multi handle; deliver or redirect
    // removes it.
    std::unique_ptr<Job> job = std::move(it->second);
    active.erase(it);
    if (result != CURLE_OK) {
      // Read before the job moves: argument order is unspecified.
      base::Error error = map_curl(result, job->error_buffer);
      return fail(std::move(job), std::move(error));
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Other 3xx statuses, and these four without a Location, are delivered as ordinary answers.
    if (status == 301 || status == 302 || status == 303 || status == 307) {
      if (auto location = net::find_header(job->response_headers, "Location")) {
        return redirect(std::move(job), status, *location);
      }
    }
    KSHttpAnswer answer;
    answer.status = static_cast<int>(status);
    answer.url = job->url;
    answer.headers = std::move(job->response_headers);
    auto encoding = net::find_header(answer.headers, "Content-Encoding");
    if (encoding && strcasecmp(encoding->c_str(), "gzip") == 0) {
      // on_body counted the compressed bytes, so the limit is given again for the inflated size.
      // The Content-Encoding header stays in the answer although its body is now plain.
      auto inflated = KSGunzipData(job->response_body, kMaxBody);
      if (!inflated) {
        return fail(std::move(job),
                    net::make_error(net::kErrorBadResponse, "damaged gzip answer"));
      }
      answer.body = std::move(*inflated);
    } else {
      answer.body = std::move(job->response_body);
    }
    deliver(std::move(job), std::move(answer));
  }

  void run() {
    while (true) {
      std::deque<std::unique_ptr<Job>> fresh;
      bool stop = false;
      {
        // The lock is held just for the swap, so send does not wait while jobs are configured and
        // started.
        std::lock_guard lock(mu);
        fresh.swap(incoming);
        stop = stopping;
      }
      // Both queued and active jobs are answered as cancelled before the loop ends, so their
      // callbacks are still posted.
      if (stop) {
        for (auto& job : fresh) fail(std::move(job), net::make_error(net::kErrorCancelled, "stopped"));
        while (!active.empty()) {
          std::unique_ptr<Job> job = std::move(active.begin()->second);
          active.erase(active.begin());
          fail(std::move(job), net::make_error(net::kErrorCancelled, "stopped"));
        }
        return;
      }
      for (auto& job : fresh) start(std::move(job));
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        // The result is passed by value because the message is no longer valid once completed
        // removes the handle.
        if (msg->msg == CURLMSG_DONE) completed(msg->easy_handle, msg->data.result);
      }
      // Sleeps up to 1000 ms unless a socket, a curl timer or a wakeup ends it sooner. A wakeup
      // sent just before this call makes it return at once, so a job queued since the swap is not
      // held up.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

KSResolvedHttpTransport::KSResolvedHttpTransport(KSDNSManager& dns, Options options)
    : core_(std::make_shared<Core>(dns, std::move(options))) {
  thread_ = std::thread([core = core_] { core->run(); });
}

KSResolvedHttpTransport::~KSResolvedHttpTransport() {
  {
    // The flag must be set before the wakeup, or run could go round once more without seeing it.
    // After the join, no exchange is running on the thread.
    std::lock_guard lock(core_->mu);
    core_->stopping = true;
  }
  curl_multi_wakeup(core_->multi);
  thread_.join();
}

KSResolvedHttpTransport& KSResolvedHttpTransport::sharedInstance() {
  // Created on first use and not deleted; the CA file setting is read once, at that moment.
  static KSResolvedHttpTransport* transport = new KSResolvedHttpTransport(
      KSDNSManager::sharedInstance(), Options{.ca_file = KSNaviSettings::fromEnvironment().ca_file});
  return *transport;
}

void KSResolvedHttpTransport::send(KSHttpExchange exchange, base::Executor& answer_on,
                                   std::function<void(KSHttpAnswer)> done) {
  auto job = std::make_unique<Job>();
  job->answer_on = &answer_on;
  job->done = std::move(done);
  // URL, method and body are copied out because redirects change them; later only the headers are
  // read from the stored exchange.
  job->url = exchange.url;
  job->method = exchange.method;
  job->body = exchange.body;
  auto parsed = net::Url::parse(exchange.url);
  // An unparsable URL is still queued. configure then rejects it, so the caller hears of it
  // through done like other errors.
  job->original_host = parsed ? parsed->host() : std::string();
  job->seen_https = parsed && parsed->scheme() == "https";
  // The deadline starts here, so time spent in the queue counts too: 0.25 seconds gives 250 ms.
  job->deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<int64_t>(exchange.timeout_seconds * 1000));
  job->exchange = std::move(exchange);
  {
    std::lock_guard lock(core_->mu);
    if (!core_->stopping) {
      core_->incoming.push_back(std::move(job));
    }
  }
  if (job) return Core::cancelled(std::move(job));
  curl_multi_wakeup(core_->multi);
}
