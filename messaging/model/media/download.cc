/*
 * Downloads one URL to a local file and reports the outcome through callbacks. start() asks
 * KSDownloadHelper for a token, which is fetched only on a private cloud, then posts send() to the
 * main loop; send() builds the request and starts the task, and finished() judges the answer and
 * moves the body to a free name. cancel() can arrive between these steps: the cancelled_ flag and
 * task_, both under mu_, settle whether cancellation or completion wins. The flag is also set when
 * a transfer ends, so a download object serves a single transfer.
 */
#include "messaging/model/media/download.h"

#include <filesystem>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/utilities.h"
#include "messaging/model/media/file_utility.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"

namespace {

constexpr char kTag[] = "KSDownload";
using ks_media::kInvalidArgument;
using ks_media::kTransferFailed;

void download_log(int level, const std::string& format, std::vector<base::Json> values = {}) {
  KSFwLog::log(level, KSLogTypeDEB, kTag, format, std::move(values));
}

// std::stoll throws when the text has no leading number or the number overflows; both give 0, as
// does the "*" of an unknown total.
int64_t leading_integer(const std::string& text) {
  try {
    size_t used = 0;
    int64_t v = std::stoll(text, &used);
    return v;
  } catch (...) {
    return 0;
  }
}

}  // namespace

// --- KSDownloadHelper. ---

KSDownloadHelper::KSDownloadHelper(std::shared_ptr<const KSMediaEnvironment> environment)
    : env_(KSMediaEnvironment::orShared(std::move(environment))) {}

bool KSDownloadHelper::isPrivateCloud() const { return env_->privateCloud(); }

void KSDownloadHelper::getDownloadFileToken(int32_t fileType, Completion completeBlock) {
  if (!isPrivateCloud()) {
    if (completeBlock) completeBlock(std::nullopt);
    return;
  }
  // There is one slot for the callback, so a helper handles one request at a time; start() makes a
  // new helper for each download.
  completion_ = std::move(completeBlock);
  // The listener's copy keeps the helper alive until the answer, since start() drops its own
  // pointer on return.
  auto self = shared_from_this();
  env_->requestFileToken(fileType, new KSMediaTokenListener([self](int code, const std::string& t) {
                           self->onGetUploadTokenCode(code, t);
                         }));
}

void KSDownloadHelper::onGetUploadTokenCode(int code, const std::string& description) {
  // The callback leaves the member before it runs, so a repeated answer finds nothing to call and
  // the callback may itself request another token.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  // A failed request looks the same as no token needed: the download goes on without an
  // authorization header.
  if (completion) completion(code == 0 ? std::optional<std::string>(description) : std::nullopt);
}

// --- KSDownload. ---

std::shared_ptr<KSDownload> KSDownload::initWithRequestUrl(
    const std::string& requestUrl, const std::string& localPath, Progress progress, Success success,
    Failure failure, Signal cancel, Signal pause,
    std::shared_ptr<const KSMediaEnvironment> environment) {
  std::shared_ptr<KSDownload> d(new KSDownload());
  d->env_ = KSMediaEnvironment::orShared(std::move(environment));
  d->request_url_ = requestUrl;
  d->local_path_ = localPath;
  d->progress_ = std::move(progress);
  d->success_ = std::move(success);
  d->failure_ = std::move(failure);
  d->cancel_ = std::move(cancel);
  d->pause_ = std::move(pause);
  return d;
}

int64_t KSDownload::expectedLength(const net::Response& response) {
  // Content-Range goes first because Content-Length counts just the part sent: "bytes 0-499/1234"
  // gives 1234, where the length header would say 500.
  if (auto range = response.header("Content-Range"); range && !range->empty()) {
    const size_t slash = range->rfind('/');
    if (slash != std::string::npos) return leading_integer(range->substr(slash + 1));
  }
  if (auto length = response.header("Content-Length")) return leading_integer(*length);
  return 0;
}

bool KSDownload::looksLikeErrorPage(const net::Response& response, const std::string& localPath) {
  if (response.mime_type != "text/html") return false;
  std::filesystem::path path(localPath);
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // With "html" as its direct parent folder a path accepts a page whatever its extension; an HTML
  // answer for "image/a.jpg" is taken for an error page.
  return ext != ".html" && ext != ".htm" && path.parent_path().filename() != "html";
}

void KSDownload::start() {
  if (request_url_.empty()) {
    if (failure_) failure_(kInvalidArgument);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
  }
  auto helper = std::make_shared<KSDownloadHelper>(env_);
  auto self = shared_from_this();
  helper->getDownloadFileToken(4, [self](std::optional<std::string> token) {
    // The completion can run inside start() or later from the listener; posting puts send() on the
    // main loop in both cases and keeps the download alive until then.
    base::RunLoop::main().post(
        [self, token = std::move(token)]() mutable { self->send(std::move(token)); });
  });
}

void KSDownload::send(std::optional<std::string> token) {
  auto url = net::Url::parse(KSUtilities::encodeURL(request_url_));
  if (!url) {
    download_log(KSLogLevelW, "NSURLConnection error:%@,%@",
                 {static_cast<int64_t>(net::kErrorBadRequest), request_url_});
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;  // the transfer is over; a later cancel has nothing to stop
    if (failure_) failure_(kTransferFailed);
    return;
  }
  net::Request request{.url = *url};
  // The body goes to a file beside the target as it arrives, which becomes the target only once
  // complete; without a folder for it, it is kept in memory and saved at the end as before.
  if (const size_t slash = local_path_.rfind('/');
      slash != std::string::npos &&
      (slash == 0 || base::Container::create_directories(local_path_.substr(0, slash)).ok())) {
    part_path_ = base::Container::temporary_sibling(local_path_).string();
    request.body_file = part_path_;
  }
  request.timeout_seconds = 60;
  request.cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData;
  request.headers = {{"Accept-Encoding", "gzip"}};
  // The token belongs to the file server: another host never sees it.
  if (token && env_->isFileServerUrl(url->string())) {
    request.headers.emplace_back("authorization", *token);
  }
  std::weak_ptr<KSDownload> weak = weak_from_this();
  // Held from the check until task_ is set, so a concurrent cancel() is either seen here or finds
  // the task to stop.
  std::lock_guard lock(mu_);
  if (cancelled_) return;
  // The running request keeps the download until its one answer.
  task_ = env_->httpSession().data_task(
      std::move(request), base::RunLoop::main(),
      [self = shared_from_this()](std::string body, net::Response response,
                                  std::optional<base::Error> error) {
        self->finished(std::move(body), response, error);
      },
      [weak](const net::Progress& p) {
        auto self = weak.lock();
        if (!self) return;
        {
          // The lock ends before the callback, so a progress callback can call cancel() without
          // blocking on mu_.
          std::lock_guard lock(self->mu_);
          if (self->cancelled_) return;
        }
        // The announced length of the body as it travels; the whole of it is 100.
        const int64_t total = p.bytes_to_receive;
        if (total <= 0) return;
        // Received bytes are capped at the total, so the percentage stays within 100; 512 of 2048
        // bytes gives 25.
        const int percent =
            static_cast<int>(std::min<int64_t>(p.bytes_received, total) * 100 / total);
        download_log(KSLogLevelV, "didReceiveData %@", {percent});
        if (self->progress_) self->progress_(percent);
      });
}

void KSDownload::finished(std::string body, const net::Response& response,
                          const std::optional<base::Error>& error) {
  std::error_code ignored;
  {
    // Whichever of finished() and cancel() sets cancelled_ first does the reporting; the other
    // returns without a callback.
    std::lock_guard lock(mu_);
    if (cancelled_) {
      // Cancelled while the answer was on its way: its body never becomes the file.
      if (!part_path_.empty()) std::filesystem::remove(part_path_, ignored);
      return;
    }
    cancelled_ = true;  // done: a later cancel finds nothing to stop
    task_.reset();
  }
  if (error) {
    download_log(KSLogLevelW, "NSURLConnection error:%@,%@", {error->code, error->message});
    if (failure_) failure_(kTransferFailed);
    return;
  }
  content_length_ = expectedLength(response);
  if (content_length_ == 0) download_log(KSLogLevelW, "no normal header found for data length");
  if ((response.status != 200 && response.status != 206) ||
      looksLikeErrorPage(response, local_path_)) {
    download_log(KSLogLevelW, "NSURLConnection code:%@", {response.status});
    if (!part_path_.empty()) std::filesystem::remove(part_path_, ignored);
    if (failure_) failure_(kTransferFailed);
    return;
  }
  const int64_t size = part_path_.empty()
                           ? static_cast<int64_t>(body.size())
                           : static_cast<int64_t>(std::filesystem::file_size(part_path_, ignored));
  download_log(KSLogLevelV, "NSURLConnection data:%@", {size});
  // The name is chosen now, not at the start, because the wanted one may have been taken
  // meanwhile; success_ receives the path really used, for instance a_1.jpg for a.jpg.
  const std::string target = KSFileUtility::getUniqueFileName(local_path_);
  const bool saved = part_path_.empty() ? KSFileUtility::saveFile(target, body)
                                        : base::Container::commit_file(part_path_, target).ok();
  if (saved) {
    if (success_) success_(target);
  } else {
    download_log(KSLogLevelW, "connectionDidFinishLoading but save file error.");
    if (failure_) failure_(-1);
  }
}

void KSDownload::cancel() {
  std::shared_ptr<net::DataTask> task;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    // Moved out so that the task is cancelled after the lock is released. It is null when send()
    // has not started it yet, and send() then stops at its own check.
    task = std::move(task_);
  }
  if (task) task->cancel();
  if (cancel_) cancel_();
}
