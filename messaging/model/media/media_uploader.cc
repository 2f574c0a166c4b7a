/*
 * Takes a file's bytes from token request to download address. KSMediaUploader::start() asks the
 * environment for a token, the answer queues run() on the upload queue, and run() sends one
 * KSUpload and then blocks on a semaphore until the outcome is known. That wait is what keeps a
 * serial queue to one upload at a time, so each way an upload can end has to signal the semaphore.
 * Network callbacks arrive on KSUploadQueue, a different queue, and can therefore run while run()
 * waits.
 */
#include "messaging/model/media/media_uploader.h"

#include "messaging/infra/fw_log.h"
#include "messaging/model/media/file_utility.h"
#include "platform/base/json.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"

namespace {

constexpr char kUploadTag[] = "KSUpload";
constexpr char kUploaderTag[] = "KSMediaUploader";
using ks_media::kInvalidArgument;
using ks_media::kTransferFailed;

// Characters RFC 2396 allows in a URL besides letters and digits: unreserved marks and the
// reserved set, which stay as they are.
constexpr char kUrlLegal[] = "-_.!~*'();/?:@&=+$,";

void log(int level, const char* tag, const std::string& format, std::vector<base::Json> values) {
  KSFwLog::log(level, KSLogTypeDEB, tag, format, std::move(values));
}

// The environment's queue wins; otherwise a single serial queue is created on first use and kept
// for the life of the process, so uploads without a queue of their own share one line.
base::Executor& upload_media_queue(const KSMediaEnvironment& env) {
  if (env.uploadMediaQueue != nullptr) return *env.uploadMediaQueue;
  static base::SerialQueue* fallback = new base::SerialQueue("com.keshcloud.uploadmediaQueue");
  return *fallback;
}

// The numbers 2 and 2.7 and the text "2" all give 2. std::stoll throws on text with no leading
// number or one out of range, and that counts as 0, as do the other JSON types.
int64_t integer_of(const base::Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) {
    try {
      return std::stoll(v.get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

KSUploadQueue& KSUploadQueue::sharedInstance() {
  static KSUploadQueue* queue = new KSUploadQueue();
  return *queue;
}

// --- KSUpload. ---

KSUpload::KSUpload(std::shared_ptr<const KSMediaEnvironment> environment,
                   const std::string& uploadToken, const std::string& fileName,
                   const std::string& originalFileName, const std::string& mimeType,
                   const std::string& data, Progress progress, Success success, Failure failure,
                   Signal cancel, Signal pause)
    : env_(KSMediaEnvironment::orShared(std::move(environment))),
      original_file_name_(originalFileName),
      progress_(std::move(progress)),
      success_(std::move(success)),
      failure_(std::move(failure)),
      cancel_(std::move(cancel)),
      pause_(std::move(pause)) {
  content_data_ = generateQiniuContentData(
      data, uploadToken, keyPartFor(fileName, originalFileName, env_->privateCloud()), mimeType);
}

std::string KSUpload::keyPartFor(const std::string& key, const std::string& originalFileName,
                                 bool privateCloud) {
  if (!privateCloud || originalFileName.empty()) return key;
  return net::percent_encode(originalFileName, kUrlLegal);
}

std::string KSUpload::generateQiniuContentData(const std::string& data,
                                               const std::string& uploadToken,
                                               const std::string& keyPart,
                                               const std::string& mimeType) {
  // kBoundary itself begins with two dashes, so a delimiter line begins with four. The
  // Content-Type header in start() names kBoundary without the added pair, as multipart requires.
  const std::string delimiter = std::string("--") + kBoundary + "\r\n";
  std::string body;
  body.reserve(data.size() + 512);
  body += delimiter;
  body += "Content-Disposition: form-data; name=\"token\"\r\n\r\n";
  body += uploadToken + "\r\n";
  body += delimiter;
  body += "Content-Disposition: form-data; name=\"key\"\r\n\r\n";
  body += keyPart + "\r\n";
  body += delimiter;
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + keyPart + "\"\r\n";
  body += "Content-Type: " + mimeType + "\r\n\r\n";
  body += data;
  body += std::string("\r\n--") + kBoundary + "--";
  return body;
}

std::string KSUpload::getUploadUrl() const { return env_->fileServerText(); }

// The flag says whether the text is already a full address. False with a name makes run() ask for
// the address of that name; false with an empty text makes it use the key it sent.
std::pair<bool, std::string> KSUpload::readAnswer(const std::string& text,
                                                  const std::string& uploadUrl,
                                                  const std::string& originalFileName) {
  if (text.empty()) return {false, ""};
  // Read as it stands: a body that is not JSON says nothing, and the key is used instead.
  base::Json answer = base::parse_json(text);
  if (answer.is_discarded() || !answer.is_object()) return {false, ""};
  auto ks_url = answer.find("ks_url");
  if (ks_url != answer.end() && ks_url->is_object()) {
    std::string path = ks_url->value("path", base::Json()).is_string()
                           ? (*ks_url)["path"].get<std::string>()
                           : std::string();
    const int64_t type = ks_url->contains("type") ? integer_of((*ks_url)["type"]) : 0;
    // A non-zero type hands the path back as it stands. Type 0, also assumed when the field is
    // absent or unreadable, joins it to the upload address.
    if (type != 0) return {true, path};
    std::string base = uploadUrl;
    // Dropping a slash on both sides leaves exactly one at the join: a base ending in "/" and the
    // path "/a/b.jpg" give one that ends in "/a/b.jpg", not "//a/b.jpg".
    if (!base.empty() && base.back() == '/') base.pop_back();
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    std::string result = base + "/" + path;
    if (result.find("?attname") == std::string::npos && !originalFileName.empty()) {
      result += "?attname=" + net::percent_encode(originalFileName);
    }
    return {true, result};
  }
  auto name = answer.find("name");
  if (name != answer.end() && name->is_string()) return {false, name->get<std::string>()};
  return {false, ""};
}

void KSUpload::start() {
  const std::string url = getUploadUrl();
  auto parsed = url.empty() ? std::nullopt : net::Url::parse(url);
  if (!parsed) {
    if (failure_) failure_(kTransferFailed);
    return;
  }
  net::Request request{.url = *parsed, .method = "POST"};
  request.timeout_seconds = 60;
  request.cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData;
  request.headers = {{"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary},
                     {"Content-Length", std::to_string(content_data_.size())}};
  request.body = content_data_;
  // The upload owns the task, so a strong reference in the task's handlers would form a cycle.
  // Someone else must keep the upload alive until it reports; run() does so by waiting.
  std::weak_ptr<KSUpload> weak = weak_from_this();
  // Held until task_ is stored, so a cancel() from another thread comes either before the check,
  // and nothing is sent, or after the store, and finds a task to stop.
  std::lock_guard lock(mu_);
  if (cancelled_) return;
  task_ = env_->httpSession().data_task(
      std::move(request), KSUploadQueue::sharedInstance().uploadOperationQueue(),
      [weak](std::string body, net::Response response, std::optional<base::Error> error) {
        if (auto self = weak.lock()) self->finished(body, response, error);
      },
      [weak](const net::Progress& p) {
        auto self = weak.lock();
        if (!self || p.bytes_to_send < 1) return;
        {
          std::lock_guard lock(self->mu_);
          if (self->cancelled_) return;
        }
        // Multiplied before dividing, since dividing first would give 0 until the end: 50 of 200
        // bytes is 5000 / 200 = 25.
        const int percent = static_cast<int>(p.bytes_sent * 100 / p.bytes_to_send);
        log(KSLogLevelV, kUploadTag, "progress:%@,%@", {percent, p.bytes_to_send});
        if (self->progress_) self->progress_(percent);
      });
}

void KSUpload::finished(const std::string& body, const net::Response& response,
                        const std::optional<base::Error>& error) {
  {
    std::lock_guard lock(mu_);
    // A cancelled upload has already reported through cancel_, so a late answer must not report a
    // second outcome.
    if (cancelled_) return;
    task_.reset();
  }
  if (error) {
    log(KSLogLevelW, kUploadTag, "NSURLConnection error:%@, %@", {error->code, error->message});
    if (failure_) failure_(kTransferFailed);
    return;
  }
  log(KSLogLevelV, kUploadTag, "upload response code:%@", {response.status});
  log(KSLogLevelV, kUploadTag, "NSURLConnection upload file:%@", {body});
  if (response.status != 200) {
    log(KSLogLevelW, kUploadTag, "NSURLConnection code:%@", {response.status});
    if (failure_) failure_(kTransferFailed);
    return;
  }
  auto [complete, text] = readAnswer(body, getUploadUrl(), original_file_name_);
  if (success_) success_(complete, text);
}

// Calls after the first do nothing. cancel_ runs even when no task was started or the task has
// finished, and KSMediaUploader relies on that to release a waiting run().
void KSUpload::cancel() {
  std::shared_ptr<net::DataTask> task;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    task = std::move(task_);
  }
  if (task) task->cancel();
  if (cancel_) cancel_();
}

// --- KSMediaUploader. ---

std::shared_ptr<KSMediaUploader> KSMediaUploader::initWithMediaType(
    int64_t mediaType, std::optional<std::string> uploadContent, const std::string& fileName,
    Progress progress, Success success, Error error, Signal cancel, Signal pause,
    std::shared_ptr<const KSMediaEnvironment> environment) {
  std::shared_ptr<KSMediaUploader> u(new KSMediaUploader());
  u->env_ = KSMediaEnvironment::orShared(std::move(environment));
  u->media_type_ = mediaType;
  u->upload_content_ = std::move(uploadContent);
  u->original_file_name_ = fileName;
  u->progress_ = std::move(progress);
  u->success_ = std::move(success);
  u->error_ = std::move(error);
  u->cancel_ = std::move(cancel);
  u->pause_ = std::move(pause);
  return u;
}

void KSMediaUploader::start() {
  if (!upload_content_) {
    if (error_) error_(kInvalidArgument);
    return;
  }
  // A cancel that came first is honoured: nothing is asked for.
  if (user_canceled_.load()) return;
  // The listener's strong reference keeps the uploader alive while the token request is open, even
  // if the caller drops its own.
  auto self = shared_from_this();
  env_->requestFileToken(static_cast<int32_t>(media_type_),
                         new KSMediaTokenListener([self](int code, const std::string& text) {
                           self->onGetUploadTokenCode(code, text);
                         }));
}

void KSMediaUploader::onGetUploadTokenCode(int code, const std::string& description) {
  if (user_canceled_.load()) return;
  if (code != 0) {
    base::RunLoop::main().post([self = shared_from_this(), code] {
      if (self->error_) self->error_(code);
    });
    return;
  }
  const std::string mime = KSFileUtility::getMimeType(media_type_);
  std::string name;
  {
    std::lock_guard lock(mu_);
    name = original_file_name_;
  }
  const std::string ext = KSFileUtility::getTypeName(name);
  std::string key = KSFileUtility::generateKey(mime);
  if (!ext.empty()) key += "." + ext;
  upload_media_queue(*env_).post([self = shared_from_this(), description, key, mime] {
    self->run(description, key, mime);
  });
}

// Needs upload_content_ to be set, which start() checks before it asks for a token. A cancel that
// came while the job was queued ends it before anything is built.
void KSMediaUploader::run(const std::string& token, const std::string& key,
                          const std::string& mime) {
  if (user_canceled_.load()) return;
  // The callbacks hold their own reference, so a signal after run() has returned still finds a
  // live semaphore. An extra signal cannot release another upload, because each run() makes a new
  // one.
  auto semaphore = std::make_shared<base::Semaphore>(0);
  std::weak_ptr<KSMediaUploader> weak = weak_from_this();
  std::string name;
  {
    std::lock_guard lock(mu_);
    semaphore_ = semaphore;
    name = original_file_name_;
  }
  auto upload = std::make_shared<KSUpload>(
      env_, token, key, name, mime, *upload_content_,
      [weak](int percent) {
        if (auto self = weak.lock(); self && self->progress_) self->progress_(percent);
      },
      [weak, semaphore, key](bool complete, const std::string& text) {
        auto self = weak.lock();
        if (!self) {
          semaphore->signal();
          return;
        }
        if (complete) {
          if (self->success_) self->success_(text);
          semaphore->signal();
        } else {
          // No signal yet: the queue stays occupied until onGetDownloadURLCode() has an answer. A
          // name given by the server takes precedence over the generated key.
          self->getDownloadUrl(text.empty() ? key : text);
        }
      },
      [weak, semaphore](int code) {
        if (auto self = weak.lock(); self && self->error_) self->error_(code);
        semaphore->signal();
      },
      [semaphore] { semaphore->signal(); }, [semaphore] { semaphore->signal(); });
  {
    std::lock_guard lock(mu_);
    uploader_ = upload;
  }
  // A cancel between the check above and the store here finds no upload to stop.
  if (user_canceled_.load()) {
    // The upload was never started, so this only runs its cancel signal, which lets the wait below
    // return at once.
    upload->cancel();
  } else {
    upload->start();
  }
  semaphore->wait();
}

void KSMediaUploader::getDownloadUrl(const std::string& key) {
  std::string name;
  {
    std::lock_guard lock(mu_);
    // Type 1 without a name gets one from the key, for example k1 becomes k1.jpg, so the address
    // request has a file name to pass on.
    if (media_type_ == 1 && original_file_name_.empty()) original_file_name_ = key + ".jpg";
    name = original_file_name_;
  }
  auto self = shared_from_this();
  env_->requestFileUrl(static_cast<int32_t>(media_type_), key, name,
                       new KSMediaTokenListener([self](int code, const std::string& text) {
                         self->onGetDownloadURLCode(code, text);
                       }));
}

void KSMediaUploader::onGetDownloadURLCode(int code, const std::string& description) {
  if (code != 0) {
    if (error_) error_(code);
  } else {
    log(KSLogLevelV, kUploaderTag, "download url:%@", {description});
    if (success_) success_(description);
  }
  std::shared_ptr<base::Semaphore> semaphore;
  {
    std::lock_guard lock(mu_);
    semaphore = semaphore_;
  }
  // Signalled last, so the caller has its result before run() returns and the next queued upload
  // begins.
  if (semaphore) semaphore->signal();
}

// The flag is set under the lock with which run() stores uploader_. Either this call sees the
// upload or run() sees the flag after its store; if both happen, KSUpload::cancel() ignores the
// second call.
void KSMediaUploader::cancel() {
  std::shared_ptr<KSUpload> upload;
  {
    std::lock_guard lock(mu_);
    upload = uploader_;
    user_canceled_.store(true);
  }
  if (upload) upload->cancel();
  if (cancel_) cancel_();
}
