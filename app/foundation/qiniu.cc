/*
 * Uploads pictures to cloud storage with a token that it fetches from the API server and keeps
 * renewing. Assets are rendered and pass through image(), which encodes them and hands the bytes
 * to upload(); that sends at once when a token is held and otherwise fetches one first. The
 * storage's answer ends in parser(), which reports a key or an error and asks for a new token when
 * the current one is refused. Fetches and timers share generation_, so a newer one makes an older
 * timer harmless.
 */
#include "app/foundation/qiniu.h"

#include <cstdlib>

#include "app/foundation/manager.h"
#include "app/foundation/photo.h"
#include "app/foundation/request.h"
#include "app/foundation/url.h"
#include "app/foundation/vl_common.h"
#include "app/foundation/vl_thread.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "platform/base/uuid.h"

namespace {

// Runs on each client() call, so a changed setting applies from the next upload. An empty value
// counts as unset and falls through to the next source.
std::string upload_host() {
  if (const char* env = std::getenv(VLQiNiu::kHostEnvironment); env && *env) return env;
  if (auto stored = base::UserDefaults::standard().string(VLQiNiu::kHostDefaultsKey);
      stored && !stored->empty()) {
    return *stored;
  }
  return VLQiNiu::kNorthAmericaHost;
}

// The error depends on whether the network is reachable when the failure is reported, not when the
// upload began.
base::Error failure() {
  return VLManager::shared().network() ? VLError(kVLUnexpectedErrorCode, kVLUnexpectedError)
                                       : VLError(kVLNetworkUnavailableCode, kVLNetworkUnavailable);
}

}  // namespace

VLQiNiu& VLQiNiu::shared() {
  // Never deleted, so timers and requests that captured `this` stay valid until the process ends.
  static VLQiNiu* q = new VLQiNiu();
  return *q;
}

void VLQiNiu::resetForTesting() {
  token_ = {};
  had_lifetime_ = false;
  ++generation_;
}

void VLQiNiu::schedule(double seconds) {
  // The timer remembers its own number. A later schedule() or pullToken() raises the counter, and
  // the old timer then fires without effect.
  const uint64_t generation = ++generation_;
  VLThread::shared().delay_main(seconds, [this, generation] {
    if (generation == generation_) pullToken();
  });
}

void VLQiNiu::pullToken(std::function<void(std::optional<base::Error>)> continuation) {
  ++generation_;  // cancels the pending refresh or retry
  VLRequest::shared().get(
      VLURL::Qiniu_token(), std::nullopt, false,
      [this, continuation](const base::Json& result) {
        bool has_lifetime = false;
        if (result.is_object()) {
          // A missing or mistyped field leaves the earlier value in place, so a poor answer does
          // not wipe a token already held.
          if (auto t = result.find("upToken"); t != result.end() && t->is_string()) {
            token_.upToken = t->get<std::string>();
          }
          if (auto e = result.find("expires"); e != result.end() && e->is_number_integer()) {
            token_.expires_value = e->get<int64_t>();
            has_lifetime = true;
          }
        }
        had_lifetime_ = had_lifetime_ || has_lifetime;
        // Whole-number division: 3600 gives 1200 seconds, and a lifetime of 2 or less, read as 3,
        // gives 1.
        double delay = static_cast<double>(token_.expires() / 3);
        // Without a lifetime, a server that leaves it out is not asked every second.
        if (!has_lifetime && !had_lifetime_) delay = kMinimumUnknownRefreshSeconds;
        // A lifetime from an earlier answer still sets the pace: 3600 gives 1200 seconds, while 30
        // gives 10, raised to 60.
        if (!has_lifetime) delay = std::max(delay, kMinimumUnknownRefreshSeconds);
        if (continuation) continuation(std::nullopt);
        schedule(std::max(1.0, delay));
      },
      [this, continuation](const base::Error& error) {
        schedule(kRetrySeconds);
        if (continuation) continuation(error);
      },
      nullptr);
}

std::string VLQiNiu::keyFor(double width, double height) {
  return base::uuid_v4() + "_" + std::to_string(static_cast<long>(width)) + "x" +
         std::to_string(static_cast<long>(height)) + "_";
}

net::UploadClient& VLQiNiu::client() {
  const std::string host = upload_host();
  // The client is kept while the host stays the same and rebuilt when it changes. The HTTP session
  // is reused across clients, which hold a reference to it, so it has to outlive them.
  if (!client_ || host != client_host_) {
    if (!session_) session_ = std::make_unique<net::HttpSession>();
    auto url = net::Url::parse(host);
    client_ = std::make_unique<net::UploadClient>(
        *session_, net::UploadClient::Options{.upload_host = url ? *url : net::Url()});
    client_host_ = host;
  }
  return *client_;
}

void VLQiNiu::image(const VLImageRef& picture, VLKeyDone done) {
  if (!picture) {
    if (done) done(std::nullopt, VLError(kVLUnexpectedErrorCode, kVLUnexpectedError));
    return;
  }
  const ui::Size size = picture->size();
  upload(VLEncodeImage(picture, 1.0), keyFor(size.width, size.height), std::move(done));
}

void VLQiNiu::asset(const media::Asset& asset, VLKeyDone done) {
  // A failed rendering arrives as an empty picture, which image() turns into an error for `done`.
  VLPhoto::shared().imageFromAsset(
      asset, VLPhoto::shared().originSize(asset),
      [this, done = std::move(done)](const media::Asset&, VLImageRef rendered) {
        image(rendered, done);
      });
}

void VLQiNiu::upload(std::string data, std::string key, VLKeyDone done) {
  // The token is read when this runs, not when it is created, so an upload that waited for a fetch
  // uses the token just received.
  auto send = [this, data = std::move(data), key = std::move(key), done](auto&&...) {
    client().put(data, key, token_.upToken, base::RunLoop::main(),
                 [this, done](const net::UploadInfo& info, const std::string&,
                              const base::Json& body) { parser(info, body, done); });
  };
  if (!token_.upToken.empty()) {
    send();
  } else {
    // The fetch's error is ignored: the upload is tried either way, and `done` hears the outcome
    // through parser().
    pullToken([send](std::optional<base::Error>) { send(); });
  }
}

void VLQiNiu::parser(const net::UploadInfo& info, const base::Json& body, const VLKeyDone& done) {
  if (info.status_code == 200) {
    auto key = body.is_object() ? body.find("key") : body.end();
    if (key != body.end() && key->is_string() && !key->get<std::string>().empty()) {
      if (done) done(key->get<std::string>(), std::nullopt);
      return;
    }
    // A success without the key leaves the feature nothing to send: an error, not a success.
    if (done) done(std::nullopt, VLError(kVLUnexpectedErrorCode, kVLUnexpectedError));
    return;
  }
  // The new token serves later uploads. This one is not repeated, and its caller still gets the
  // failure below.
  if (info.status_code == net::kUploadInvalidToken ||
      info.status_code == net::kUploadInvalidArgument || info.status_code == 401) {
    pullToken();
  }
  if (done) done(std::nullopt, failure());
}
