/*
 * Sends the app's API calls over HTTP and turns the JSON envelope of msg, code and result into the
 * success, fail and done callbacks. The verb methods check the network, build a request in query,
 * form or JSON shape and pass it through send() to sendRequest(), which adds the language and
 * token headers. An answer then goes to requireSuccess(), which sorts it by the envelope's code,
 * or to requireFail(). Answers stored by get() are read back with cache(), which builds the same
 * request to find them. A refused token ends the member's session through offline().
 */
#include "app/foundation/request.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "app/foundation/internal/main_delay.h"
#include "app/foundation/manager.h"
#include "app/foundation/string_additions.h"
#include "app/foundation/user_model.h"
#include "app/foundation/vl_common.h"
#include "platform/base/json_text.h"
#include "platform/base/log.h"
#include "platform/base/record.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"
#include "platform/net/url_cache.h"

namespace {

constexpr char kLogTag[] = "VLRequest";

// Built once on first use and shared by parse() and requireSuccess(), so both read the envelope by
// the same field names.
const base::RecordTable<VLRequestResult>& result_table() {
  static const auto table = base::RecordTable<VLRequestResult>()
                                .field("msg", &VLRequestResult::msg)
                                .field("code", &VLRequestResult::code)
                                .field("result", &VLRequestResult::result);
  return table;
}

// Numbers in decimal, texts as they are.
std::string pair_text(const base::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  // A null still produces its pair, with nothing after the equals sign.
  if (value.is_null()) return "";
  if (value.is_number_float()) {
    double d = value.get<double>();
    // A whole float is written without a fraction, so 3.0 becomes "3". The bound keeps the cast
    // well inside the int64_t range; larger, fractional and non-finite values go to json_text.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
      return std::to_string(static_cast<int64_t>(d));
    }
  }
  return base::json_text(value);
}

// The tolerant constructor: an address it cannot make a URL of becomes the empty URL, which the
// session refuses as a bad request (and the caller hears the generic failure).
net::Url url_from_text(const std::string& text) { return nowURLWithString(text); }

std::shared_ptr<ui::Window> first_window() {
  auto windows = ui::Window::windows();
  return windows.empty() ? nullptr : windows.front();
}

}  // namespace

// Text that is not JSON gives a default result instead of an error, so callers have to check the
// code.
VLRequestResult VLRequestResult::parse(std::string_view body) {
  VLRequestResult out;
  base::Json parsed = base::parse_json(body);
  if (!parsed.is_discarded()) result_table().fill(out, parsed);
  return out;
}

// Two entries a=1 and b=2 give "a=1&b=2", in the map's own order. Keys and values are encoded one
// by one before being joined, so the separators added here stay literal.
std::string VLQueryString(const base::ParamMap& param) {
  std::string out;
  for (const auto& [key, value] : param) {
    if (!out.empty()) out.push_back('&');
    out += net::percent_encode(key);
    out.push_back('=');
    out += net::percent_encode(pair_text(value));
  }
  return out;
}

// ---- VLSession ----

namespace {

// The setting the messaging transport reads its extra certificate authority from.
constexpr char kCaFileSetting[] = "VELMORA_NAVI_CA_FILE";

std::unique_ptr<net::HttpSession> make_session() {
  return std::make_unique<net::HttpSession>(VLSession::sessionOptions());
}

// Creates the session on first use and keeps it in the caller's slot, so sessions that are not
// needed are not built.
net::HttpSession& lazily(std::unique_ptr<net::HttpSession>& slot) {
  if (!slot) slot = make_session();
  return *slot;
}

}  // namespace

net::HttpSession::Options VLSession::sessionOptions() {
  // The sessions never read or write a cache of their own: the layer stores what it wants.
  net::HttpSession::Options options;
  options.cache = nullptr;
  // The member is identified by the x-access-token header that sendRequest() adds, not by cookies.
  options.cookies = false;
  // Read when a session is created, so a later change does not reach sessions that already exist.
  // An empty value counts as unset.
  if (const char* ca = std::getenv(kCaFileSetting); ca != nullptr && *ca != '\0') {
    options.extra_ca_file = std::filesystem::path(ca);
  }
  return options;
}

VLSession& VLSession::shared() {
  // Lives for the process: its session threads are never joined at exit.
  static VLSession* session = new VLSession();
  return *session;
}

net::HttpSession& VLSession::requestSession1() { return lazily(request1_); }
net::HttpSession& VLSession::requestSession2() { return lazily(request2_); }
net::HttpSession& VLSession::imageSession1() { return lazily(image1_); }
net::HttpSession& VLSession::imageSession2() { return lazily(image2_); }

net::HttpSession& VLSession::request() {
  // The flag flips before the choice, so consecutive requests alternate between the two sessions.
  requestState = !requestState;
  return requestState ? requestSession1() : requestSession2();
}

net::HttpSession& VLSession::image() {
  // Images have their own flag and pair of sessions, so loading them does not disturb the
  // alternation of API requests.
  imageState = !imageState;
  return imageState ? imageSession1() : imageSession2();
}

// ---- VLRequest ----

VLRequest& VLRequest::shared() {
  static VLRequest* request = new VLRequest();
  return *request;
}

// The question mark is added whenever parameters are given, so `url` must not carry a query
// already. cache() uses this method to rebuild an address, so a change in the text it produces
// also changes which stored answers are found.
net::Request VLRequest::get(const std::string& url, const VLParam& param) const {
  std::string text = url;
  if (param) text += "?" + VLQueryString(*param);
  net::Request request;
  request.url = url_from_text(text);
  request.method = "GET";
  request.timeout_seconds = timeout_;
  request.cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData;
  return request;
}

net::Request VLRequest::post(const std::string& url, const VLParam& param) const {
  net::Request request;
  request.url = url_from_text(url);
  request.method = "POST";
  request.timeout_seconds = timeout_;
  request.cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData;
  // Without parameters the request has neither a body nor a content type, unlike json(), which
  // always names its type.
  if (param) {
    request.body = VLQueryString(*param);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  return request;
}

net::Request VLRequest::json(const std::string& url, const VLParam& param) const {
  net::Request request;
  request.url = url_from_text(url);
  request.method = "POST";
  request.timeout_seconds = timeout_;
  request.cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData;
  request.headers.emplace_back("Content-Type", "application/json");
  if (param) request.body = base::json_text(param->to_ordered_json(), 2);
  return request;
}

// On failure both callbacks run before this returns, on the calling thread. Callers of the verb
// methods must be ready to hear fail and done before the call comes back.
bool VLRequest::checkNet(const VLFail& fail, const VLDone& done) const {
  if (VLManager::shared().network()) return true;
  requireFail(kVLNetworkUnavailable, kVLNetworkUnavailableCode, fail, done);
  return false;
}

void VLRequest::send(const std::string& method, net::Request request, bool cache, VLSuccess success,
                     VLFail fail, VLDone done) {
  // Replaces the method the builder chose. This lets putQ and delQ reuse get() for parameters in
  // the address, and putB and delB reuse json() for parameters in the body.
  request.method = method;
  sendRequest(std::move(request), cache, std::move(success), std::move(fail), std::move(done));
}

void VLRequest::get(const std::string& url, const VLParam& param, bool cache, VLSuccess success,
                    VLFail fail, VLDone done) {
  if (!checkNet(fail, done)) return;
  // The only verb method that passes the caller's `cache` choice on; the others pass false, so
  // their answers are not stored.
  send("GET", get(url, param), cache, std::move(success), std::move(fail), std::move(done));
}

void VLRequest::postQ(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
                      VLDone done) {
  if (!checkNet(fail, done)) return;
  send("POST", post(url, param), false, std::move(success), std::move(fail), std::move(done));
}

void VLRequest::postB(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
                      VLDone done) {
  if (!checkNet(fail, done)) return;
  send("POST", json(url, param), false, std::move(success), std::move(fail), std::move(done));
}

void VLRequest::putQ(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
                     VLDone done) {
  if (!checkNet(fail, done)) return;
  send("PUT", get(url, param), false, std::move(success), std::move(fail), std::move(done));
}

void VLRequest::putB(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
                     VLDone done) {
  if (!checkNet(fail, done)) return;
  send("PUT", json(url, param), false, std::move(success), std::move(fail), std::move(done));
}

void VLRequest::delQ(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
                     VLDone done) {
  if (!checkNet(fail, done)) return;
  send("DELETE", get(url, param), false, std::move(success), std::move(fail), std::move(done));
}

void VLRequest::delB(const std::string& url, const VLParam& param, VLSuccess success, VLFail fail,
                     VLDone done) {
  if (!checkNet(fail, done)) return;
  send("DELETE", json(url, param), false, std::move(success), std::move(fail), std::move(done));
}

void VLRequest::sendRequest(net::Request request, bool cache, VLSuccess success, VLFail fail,
                            VLDone done) {
  if (auto language = VLManager::language(); language && !language->empty()) {
    request.headers.emplace_back("x-velmora-lang", *language);
  }
  // Read for each request, so a sign-in or sign-out takes effect with the next one. Without a
  // token the header is left out.
  if (const std::string& token = VLUserModel::shared()->token; !token.empty()) {
    request.headers.emplace_back("x-access-token", token);
  }
  // A copy is sent because the original moves into the callback, where its method and URL serve as
  // the key for storing the answer.
  net::Request sent = request;
  // Raised before the request leaves and lowered only after the callbacks have run, so zero means
  // that every answer has been fully handled.
  ++unanswered_;
  VLSession::shared().request().data_task(
      std::move(sent), base::RunLoop::main(),
      [this, request = std::move(request), cache, success = std::move(success),
       fail = std::move(fail), done = std::move(done)](std::string body, net::Response response,
                                                       std::optional<base::Error>) {
        // Any other HTTP status, or an empty body, gives the generic failure. The codes 400 and
        // 401 that end a session are read from the envelope, not from the HTTP status.
        if (response.status == 200 && !body.empty()) {
          requireSuccess(body, cache, request, response, success, fail, done);
        } else {
          requireFail(kVLUnexpectedError, kVLUnexpectedErrorCode, fail, done);
        }
        --unanswered_;
      });
}

void VLRequest::requireSuccess(const std::string& body, bool cache, const net::Request& request,
                               const net::Response& response, const VLSuccess& success,
                               const VLFail& fail, const VLDone& done) {
  base::Json parsed = base::parse_json(body);
  if (parsed.is_discarded() || !parsed.is_object()) {
    // Not an envelope at all: a message the member can act on rather than an empty one.
    requireFail(kVLUnexpectedError, kVLUnexpectedErrorCode, fail, done);
    return;
  }
  VLRequestResult result;
  result_table().fill(result, parsed);
  if (result.code == 1) {
    // The raw body is stored before `success` runs, so that callback can already read it back
    // through cache(). Only answers with code 1 get here, so a failure does not replace a stored
    // answer.
    if (cache) {
      if (auto shared_cache = net::UrlCache::shared()) {
        shared_cache->store(request.method, request.url, response, body);
      }
    }
    if (success) success(result.result);
    if (done) done();
    return;
  }
  // `fail` is not called on this path, only `done`, so clean-up that must happen after each
  // request belongs in `done`.
  if (result.code == 400 || result.code == 401) {
    offline(result.msg);
    if (done) done();
    return;
  }
  requireFail(result.msg, result.code, fail, done);
}

void VLRequest::requireFail(const std::string& text, int64_t code, const VLFail& fail,
                            const VLDone& done) const {
  base::log_info(kLogTag, "===== failed ======");
  // The order is fixed: `fail` first, `done` last. Either may be empty.
  if (fail) fail(VLError(code, text));
  if (done) done();
}

void VLRequest::offline(const std::string& text) {
  // Several requests can be refused at about the same time; while the guard is up, only the first
  // clears the session and shows a notice.
  if (offline_guard_) return;
  // A refused token while nobody is signed in (a visitor on the entry screens) ends no session,
  // so there is nothing to tell.
  const auto member = VLUserModel::shared();
  if (member->userId.empty() && member->token.empty()) return;
  // Raised before the member is cleared and the notice shown, so a refusal caused by either step
  // returns at once.
  offline_guard_ = true;
  VLUserModel::clear();
  uint64_t generation = ++offline_generation_;
  vl_internal::delay_main(kOfflineGuardSeconds, [this, generation] {
    // Only the latest timer may lower the guard. One left from before resetForTesting() carries an
    // older number and does nothing.
    if (generation == offline_generation_) offline_guard_ = false;
  });
  // The first window found is remembered for later notices; the search is repeated only while none
  // is held.
  if (!first_window_) first_window_ = first_window();
  if (offline_notice_) offline_notice_(first_window_, text);
}

// Answers from the shared cache without touching the network. A hit needs the same address and
// parameters, in the same order, as the get() that stored it. No cache, no entry, an empty body or
// a code other than 1 all give nullopt.
std::optional<base::Json> VLRequest::cache(const std::string& url, const VLParam& param) const {
  auto shared_cache = net::UrlCache::shared();
  if (!shared_cache) return std::nullopt;
  net::Request request = get(url, param);
  auto cached = shared_cache->lookup(request.method, request.url);
  if (!cached || cached->body.empty()) return std::nullopt;
  VLRequestResult result = VLRequestResult::parse(cached->body);
  if (result.code != 1) return std::nullopt;
  return result.result;
}

void VLRequest::resetForTesting() {
  offline_guard_ = false;
  // Turns a guard timer that is still pending into a no-op, so it cannot lower a guard raised by
  // the next test.
  ++offline_generation_;
  first_window_.reset();
}
