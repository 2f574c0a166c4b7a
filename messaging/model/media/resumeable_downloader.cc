/*
 * Downloads files in ranges into a per-user temporary folder, then moves them to the file folder
 * and reports to delegates on the main loop. An item's startTask() asks for the next range, and
 * the downloader's completed() appends the answer and calls startTask() again until the length is
 * reached, when finishItem() moves the file. The downloader's mu_ guards items and their
 * transfers, and a generation number per item tells a current answer from one of a stopped
 * transfer. Unfinished items are archived, so a new downloader can pick them up.
 */
#include "messaging/model/media/resumeable_downloader.h"

#include <filesystem>
#include <fstream>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/infra/utilities.h"
#include "messaging/model/file_message.h"
#include "messaging/model/image_message.h"
#include "messaging/model/media/file_utility.h"
#include "messaging/model/message.h"
#include "platform/base/bundle.h"
#include "platform/base/container.h"
#include "platform/base/keyed_archive.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/net/url.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUrlErrorDomain[] = "NSURLErrorDomain";
constexpr char kOSStatusDomain[] = "NSOSStatusErrorDomain";
constexpr char kNoFileName[] = "文件名为nil";

// Guards the instance and environment slots below; a downloader's own state is under its mu_
// instead.
std::mutex& instance_mutex() {
  static std::mutex mu;
  return mu;
}
KSResumeableDownloader*& instance_slot() {
  static KSResumeableDownloader* instance = nullptr;
  return instance;
}
std::shared_ptr<const KSMediaEnvironment>& environment_slot() {
  static std::shared_ptr<const KSMediaEnvironment> env;
  return env;
}

fs::path home() { return base::Container::root(); }

std::string user_id(const KSMediaEnvironment& env) {
  const std::string user = env.userId();
  return user.empty() ? std::string(KSFileUtility::kTempUserFolder)
                      : KSFileUtility::safeBaseName(user);
}

// The path "/a/b.pdf" gives "b.pdf". Text that does not parse as a URL is searched as it is, and a
// path ending in a slash gives an empty name, which prepareOutput() refuses.
std::string last_path_component(const std::string& url) {
  auto parsed = net::Url::parse(url);
  std::string path = parsed ? parsed->path() : url;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

base::Error url_error(int64_t code, std::string info) {
  return base::Error{kUrlErrorDomain, code, std::move(info)};
}

// The platform's URL-loading codes of a transfer error.
base::Error platform_error(const base::Error& error) {
  // The code chosen here decides the item's later state in setSateWithError(): a timeout suspends
  // it, a cancel marks it cancelled, and the two codes further down make it failed.
  if (net::is_error(error, net::kErrorTimedOut)) {
    return url_error(KSDownloadItem::kErrorTimedOut, error.message);
  }
  if (net::is_error(error, net::kErrorCancelled)) {
    return url_error(KSDownloadItem::kErrorCancelled, error.message);
  }
  if (net::is_error(error, net::kErrorTlsFailure)) {
    return url_error(-1202, error.message);  // the server's certificate is not trusted
  }
  return url_error(-1005, error.message);  // connection lost and everything else
}

// The certificate a pinned download's server must present: the bytes of the bundle's ".cer"
// resource named by the local configuration. A missing or empty file refuses the download, and
// never lets it go on unpinned.
base::Result<std::string> pinned_certificate() {
  const std::string& name = KSLocalConfiguration::sharedInstance().pinnedCertificateName();
  // Uses the TLS failure code so that platform_error() reports a refusal here just like a server
  // whose certificate was rejected.
  auto refused = [&](const std::string& why) {
    const std::string reason = "certificate pinning is on, but " + why + "; download refused";
    base::log_warning("KSResumeableDownloader", reason);
    return net::make_error(net::kErrorTlsFailure, reason);
  };
  auto path = base::Bundle::main().path(name, "cer");
  if (!path) return refused("the bundle has no " + name + ".cer");
  auto bytes = base::Container::read_file(*path);
  if (!bytes.ok()) return refused(path->string() + " cannot be read: " + bytes.error().message);
  if (bytes->empty()) return refused(path->string() + " is empty");
  return std::move(bytes).value();
}

// Reads the total after the slash: "bytes 0-99/1000" gives 1000. A header without a slash, or with
// "*" for an unknown total, gives 0.
int64_t complete_length(const std::string& content_range) {
  const size_t slash = content_range.rfind('/');
  if (slash == std::string::npos) return 0;
  try {
    return std::stoll(content_range.substr(slash + 1));
  } catch (...) {
    return 0;
  }
}

// Empty bytes are a valid call: they create the file if it is absent and, with truncate, empty it.
// The flush comes before the stream is tested, so that a write error still held in the buffer
// shows in the result.
bool append_file(const fs::path& path, const std::string& bytes, bool truncate) {
  std::ofstream out(path, std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

// --- KSDownloadItem. ---

std::shared_ptr<KSDownloadItem> KSDownloadItem::initWithIdentify(const std::string& identify,
                                                                 const std::string& url,
                                                                 const std::string& fileName) {
  auto item = std::make_shared<KSDownloadItem>();
  item->identify = identify;
  item->URL = KSUtilities::encodeURL(url);
  item->fileName_ = fileName;
  item->resumable = true;
  return item;
}

// Gives null unless the message exists and its content is a KSFileMessage. The identifier is left
// empty; itemWithMessageId() fills it in, and startTask() falls back to the message id.
std::shared_ptr<KSDownloadItem> KSDownloadItem::initWithMessageId(int64_t messageId) {
  const KSMediaEnvironment& env = KSResumeableDownloader::defaultInstance().environment();
  auto message = env.getMessage ? env.getMessage(messageId) : nullptr;
  auto file = message ? std::dynamic_pointer_cast<KSFileMessage>(message->content) : nullptr;
  if (!file) return nullptr;
  auto item = std::make_shared<KSDownloadItem>();
  item->URL = KSUtilities::encodeURL(file->fileUrl().value_or(""));
  item->messageId = messageId;
  item->totalLength = file->size;
  item->fileName_ = file->name().value_or("");
  item->resumable = true;
  return item;
}

void KSDownloadItem::setDelegate(std::weak_ptr<KSDownloadItemDelegate> delegate) {
  delegate_ = std::move(delegate);
}

std::shared_ptr<KSDownloadItemDelegate> KSDownloadItem::delegate() const {
  return delegate_.lock();
}

// The file on disk is the measure of progress, not currentLength, so a resumed range starts
// exactly where the stored bytes end. No path or no file counts as 0.
int64_t KSDownloadItem::downloadedLength() const {
  if (localPath.empty()) return 0;
  std::error_code ec;
  const auto size = fs::file_size(home() / localPath, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

std::string KSDownloadItem::nextRange() const {
  const int64_t d = downloadedLength();
  const int64_t u = KSLocalConfiguration::sharedInstance().maxRangeUnit();
  const int64_t r = totalLength - d;
  // Range ends are inclusive, hence the minus ones. With a unit of 300, 100 bytes on disk and a
  // total of 1000, n is 299 and the range is bytes=100-399; with a total of 350 it is
  // bytes=100-349. When the total is still unknown (0), n is 1, so a fresh item asks for bytes=0-1
  // and learns the total from the Content-Range of the answer.
  const int64_t n = r > u ? u - 1 : (r > 0 ? r - 1 : 1);
  return "bytes=" + std::to_string(d) + "-" + std::to_string(d + n);
}

// Finds a name not yet taken in the directory. If "report.pdf" exists, "report(1).pdf" is tried,
// then "report(2).pdf". A leading dot does not start an extension, so ".profile" becomes
// ".profile(1)". A name that cannot be percent-decoded is used as given.
std::string KSDownloadItem::fileName(const std::string& name, const std::string& targetDirectory) {
  std::string decoded = net::percent_decode(name).value_or(name);
  decoded = KSFileUtility::safeBaseName(decoded);
  const size_t dot = decoded.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string base = has_ext ? decoded.substr(0, dot) : decoded;
  const std::string ext = has_ext ? decoded.substr(dot + 1) : "";
  std::string candidate = decoded;
  for (int64_t n = 1; KSFileUtility::isFileExist(targetDirectory + "/" + candidate); ++n) {
    candidate = base + "(" + std::to_string(n) + ")" + (has_ext ? "." + ext : "");
  }
  if (candidate.size() > 255) candidate = candidate.substr(candidate.size() - 255);
  return candidate;
}

std::string KSDownloadItem::downloadPath() {
  return "tmp/" + user_id(KSResumeableDownloader::defaultInstance().environment());
}

void KSDownloadItem::setSateWithError(const base::Error& error) {
  if (error.code == kErrorTimedOut) {
    state = KSDownloadItemStateSuspended;
  } else if (error.code == kErrorCancelled) {
    state = KSDownloadItemStateCancelled;
  } else {
    state = KSDownloadItemStateFailed;
  }
}

bool KSDownloadItem::prepareOutput() {
  // A path kept from an earlier run is used again, so its bytes count for the next range. If the
  // file has vanished, an empty one takes its place and the download starts from byte 0.
  if (!localPath.empty()) {
    const fs::path file = home() / localPath;
    if (!fs::exists(file)) append_file(file, "", false);
    return true;
  }
  std::string name = fileName_.empty() ? last_path_component(URL) : fileName_;
  if (name.empty()) return false;
  const std::string folder = downloadPath();
  (void)base::Container::create_directories(home() / folder);
  const std::string free_name = fileName(name, (home() / folder).string());
  // Creating the empty file now reserves the name: another item with the same file name finds it
  // taken and gets a number. localPath is set only once this has worked.
  if (!append_file(home() / folder / free_name, "", true)) return false;
  localPath = folder + "/" + free_name;
  return true;
}

// The delegate gets the state of this call, even if the item has moved on before the main loop
// runs. The notification makes the downloader write its archive, so the new state survives a
// restart.
void KSDownloadItem::changeState(int64_t new_state) {
  state = new_state;
  base::RunLoop::main().post([self = shared_from_this(), new_state] {
    if (auto d = self->delegate()) d->downloadItemState(*self, new_state);
  });
  base::NotificationCenter::shared().post(KSDownloadItemStateChangedNotification);
}

void KSDownloadItem::startTask() {
  KSResumeableDownloader* owner = owner_;
  if (owner == nullptr) return;
  if (identify.empty()) identify = std::to_string(messageId);
  auto url = net::Url::parse(URL);
  // A new number makes completed() ignore whatever an earlier transfer of this item still
  // delivers, including the cancellation error of the one stopped further down.
  const uint64_t generation = ++task_generation_;
  auto self = shared_from_this();
  // A refusal goes through the queue like a real completion, because startTask() is called with
  // mu_ held and completed() takes that lock itself. The failure is then handled in one place.
  auto refuse = [owner, self, generation](base::Error error) {
    owner->queue_.post([owner, self, generation, error] {
      owner->completed(self, generation, "", net::Response{}, error);
    });
  };
  if (!url) return refuse(net::make_error(net::kErrorBadRequest, "unusable address"));
  net::Request request{.url = *url};
  request.headers = {{"Accept-Encoding", "gzip"}};
  const KSMediaEnvironment& env = owner->environment();
  // The token is attached only when the address belongs to the file server; a file stored
  // elsewhere is requested without it.
  if (env.privateCloud() && !downloadFileToken.empty() && env.isFileServerUrl(url->string())) {
    request.headers.emplace_back("authorization", downloadFileToken);
  }
  if (resumable) request.headers.emplace_back("Range", nextRange());
  if (env.pinsDownloadCertificate()) {
    auto pinned = pinned_certificate();
    if (!pinned.ok()) return refuse(pinned.error());
    request.pinned_certificate_der = std::move(pinned).value();
  }
  if (task_) task_->cancel();
  task_ = env.httpSession().data_task(
      std::move(request), owner->queue_,
      [owner, self, generation](std::string body, net::Response response,
                                std::optional<base::Error> error) {
        owner->completed(self, generation, std::move(body), response, error);
      });
}

// Takes the lock of the owning downloader, or the default one's when the item has no owner. The
// output file must be ready before startTask(), as the range is computed from its length.
void KSDownloadItem::downLoadStart() {
  std::lock_guard lock(owner_ != nullptr ? owner_->mu_
                                         : KSResumeableDownloader::defaultInstance().mu_);
  if (!prepareOutput()) {
    state = KSDownloadItemStateFailed;
    base::RunLoop::main().post([self = shared_from_this()] {
      if (auto d = self->delegate()) {
        d->downloadItemDidComplete(*self, url_error(-1, kNoFileName), std::nullopt);
      }
    });
    return;
  }
  // A transfer still running is left alone, so a second call does not fetch the same range twice.
  if (!task_ || task_->finished()) startTask();
  changeState(KSDownloadItemStateStarted);
}

void KSDownloadItem::resumeStart() {
  std::lock_guard lock(owner_ != nullptr ? owner_->mu_
                                         : KSResumeableDownloader::defaultInstance().mu_);
  if (!prepareOutput()) {
    state = KSDownloadItemStateFailed;
    return;
  }
  if (!task_ || task_->finished()) startTask();
  // Enters the downloading state directly, whereas downLoadStart() goes to started and leaves it
  // to completed() to announce downloading when the first bytes are stored.
  changeState(KSDownloadItemStateDownloading);
}

void KSDownloadItem::suspend() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mu_);
  // The transfer cannot pause: it stops, and resuming asks for the rest from what is on disk.
  ++task_generation_;
  if (task_) task_->cancel();
  task_.reset();
  changeState(KSDownloadItemStateSuspended);
}

// Stops the transfer as suspend() does and differs only in the state it sets. The partial file and
// the downloader's entry stay, so a later resume continues from the stored bytes. The new
// generation silences the transfer's completion, so the delegate hears of the state change and not
// of an error.
void KSDownloadItem::cancel() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mu_);
  ++task_generation_;
  if (task_) task_->cancel();
  task_.reset();
  changeState(KSDownloadItemStateCancelled);
}

void KSDownloadItem::downLoad() {
  if (owner_ != nullptr && owner_->environment().privateCloud()) {
    getDownloadFileToken(false);
  } else {
    downLoadStart();
  }
}

void KSDownloadItem::resume() {
  if (owner_ != nullptr && owner_->environment().privateCloud()) {
    getDownloadFileToken(true);
  } else {
    resumeStart();
  }
}

// Needs an owner, which downLoad() and resume() check. The download goes on in downLoadStart()
// once the token is stored, because startTask() reads it when it builds the headers. A failed
// token request leaves the item's state as it was.
void KSDownloadItem::getDownloadFileToken(bool /*resuming*/) {
  auto self = shared_from_this();
  owner_->environment().requestFileToken(
      4, new KSMediaTokenListener([self](int code, const std::string& token) {
        if (code != 0) {
          base::RunLoop::main().post([self] {
            if (auto d = self->delegate()) {
              d->downloadItemDidComplete(
                  *self, base::Error{kOSStatusDomain, -1, "get token failed"}, self->URL);
            }
          });
          return;
        }
        self->downloadFileToken = token;
        self->downLoadStart();
      }));
}

// localPath is kept relative to the container root, which is put in front again at each use. The
// download token is not stored, so a restored item on a private cloud has to ask for a new one.
base::Json KSDownloadItem::archived() const {
  base::Json entry = {{"URL", URL},
                      {"messageId", messageId},
                      {"state", state},
                      {"totalLength", totalLength},
                      {"currentLength", currentLength},
                      {"resumable", resumable},
                      {"localPath", localPath},
                      {"identify", identify}};
  if (!fileName_.empty()) entry["fileName"] = fileName_;
  return entry;
}

// A field that is missing or of the wrong type becomes empty, 0 or false instead of rejecting the
// entry; only an entry that is no object gives null.
std::shared_ptr<KSDownloadItem> KSDownloadItem::fromArchive(const base::Json& entry) {
  if (!entry.is_object()) return nullptr;
  auto item = std::make_shared<KSDownloadItem>();
  auto text = [&](const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto number = [&](const char* key) -> int64_t {
    auto it = entry.find(key);
    return it != entry.end() && it->is_number() ? it->get<int64_t>() : 0;
  };
  item->URL = text("URL");
  item->messageId = number("messageId");
  item->state = number("state");
  item->totalLength = number("totalLength");
  item->currentLength = number("currentLength");
  auto resumable = entry.find("resumable");
  item->resumable = resumable != entry.end() && resumable->is_boolean() && resumable->get<bool>();
  // A partial file path stays inside the temporary folder of downloads.
  std::string local = text("localPath");
  if (local.find("..") != std::string::npos || local.starts_with("/")) local.clear();
  item->localPath = local;
  auto id = entry.find("identify");
  if (id != entry.end() && id->is_string()) {
    item->identify = id->get<std::string>();
  } else if (id != entry.end() && id->is_number()) {
    item->identify = std::to_string(id->get<int64_t>());
  }
  if (item->identify.empty()) item->identify = std::to_string(item->messageId);
  item->fileName_ = text("fileName");
  // No transfer outlives the process that archived it. An item stored as downloading comes back as
  // suspended if its partial file can be continued, and otherwise as failed.
  if (item->state == KSDownloadItemStateDownloading) {
    item->state = item->resumable ? KSDownloadItemStateSuspended : KSDownloadItemStateFailed;
  }
  return item;
}

// --- KSResumeableDownloader. ---

KSResumeableDownloader& KSResumeableDownloader::defaultInstance() {
  std::lock_guard lock(instance_mutex());
  KSResumeableDownloader*& instance = instance_slot();
  if (instance == nullptr) {
    instance = new KSResumeableDownloader(KSMediaEnvironment::orShared(environment_slot()));
  }
  return *instance;
}

// A downloader takes its environment when it is created, so this has to come before the first
// defaultInstance(), or after free(), to have an effect.
void KSResumeableDownloader::setEnvironment(std::shared_ptr<const KSMediaEnvironment> env) {
  std::lock_guard lock(instance_mutex());
  environment_slot() = std::move(env);
}

// The order matters. The slot is emptied first, so a later defaultInstance() builds a new
// downloader. The archive is written before stopped_ is set, because archiveLocked() does nothing
// afterwards. Items that callers still hold lose their owner, so they cannot reach the deleted
// object. The lock is released before the queue is drained, since queued completions need it.
void KSResumeableDownloader::free() {
  KSResumeableDownloader* instance = nullptr;
  {
    std::lock_guard lock(instance_mutex());
    instance = instance_slot();
    instance_slot() = nullptr;
  }
  if (instance == nullptr) return;
  {
    std::lock_guard lock(instance->mu_);
    instance->archiveLocked();
    instance->stopped_ = true;
    for (auto& [id, item] : instance->items_) {
      ++item->task_generation_;
      if (item->task_) item->task_->cancel();
      item->task_.reset();
      item->owner_ = nullptr;
    }
  }
  // Completions of cancelled transfers still queued find the downloader stopped.
  instance->queue_.sync([] {});
  delete instance;
}

KSResumeableDownloader::KSResumeableDownloader(std::shared_ptr<const KSMediaEnvironment> env)
    : env_(std::move(env)) {
  // Runs under instance_mutex(), so nothing here may call defaultInstance(), which would lock it
  // again. That is why the user's folder comes from env_ and not from
  // KSDownloadItem::downloadPath().
  archive_path_ =
      (base::Container::caches() / "KSResumeableDownloader" / user_id(*env_)).string();
  createDirectoryIfNeed();
  if (auto root = base::KeyedArchive::read_file(archiveFileFullPath(), kArchiveClass);
      root && root->is_object()) {
    for (const auto& [id, entry] : root->items()) {
      if (auto item = KSDownloadItem::fromArchive(entry)) {
        item->owner_ = this;
        items_[item->identify] = item;
      }
    }
  }
  // Registered after the archive is loaded, so a notification cannot make this downloader
  // overwrite it with a half-filled list.
  state_observer_ = base::NotificationCenter::shared().add_observer(
      KSDownloadItemStateChangedNotification, [this](const base::Notification&) { archiveItems(); });
  terminate_observer_ = base::NotificationCenter::shared().add_observer(
      base::kApplicationWillTerminateNotification,
      [this](const base::Notification&) { archiveItems(); });
}

KSResumeableDownloader::~KSResumeableDownloader() {
  state_observer_.reset();
  terminate_observer_.reset();
  base::log_info("KSResumeableDownloader", "KSResumeableDownloader dealloc ~~");
}

std::string KSResumeableDownloader::archiveFileFullPath() const {
  return archive_path_ + "/" + kArchiveFile;
}

std::string KSResumeableDownloader::fileFolder() {
  std::string folder = KSLocalConfiguration::sharedInstance().fileMessageRelativePath();
  return folder.empty() ? "Documents/MyFile" : folder;
}

void KSResumeableDownloader::createDirectoryIfNeed() {
  (void)base::Container::create_directories(archive_path_);
  (void)base::Container::create_directories(home() / fileFolder());
  (void)base::Container::create_directories(home() / ("tmp/" + user_id(*env_)));
}

void KSResumeableDownloader::setDelegate(std::weak_ptr<KSResumeableDownloaderDelegate> d) {
  std::lock_guard lock(mu_);
  delegate_ = std::move(d);
}

// The lock is dropped while the message is looked up, so two threads may both build an item.
// emplace() keeps the one stored first and returns it to both, and the other is discarded.
std::shared_ptr<KSDownloadItem> KSResumeableDownloader::itemWithMessageId(int64_t messageId) {
  const std::string id = std::to_string(messageId);
  {
    std::lock_guard lock(mu_);
    if (auto it = items_.find(id); it != items_.end()) return it->second;
  }
  auto item = KSDownloadItem::initWithMessageId(messageId);
  if (!item) return nullptr;
  item->identify = id;
  std::lock_guard lock(mu_);
  item->owner_ = this;
  return items_.emplace(id, item).first->second;
}

std::shared_ptr<KSDownloadItem> KSResumeableDownloader::itemWithIdentify(
    const std::string& identify, const std::string& url, const std::string& fileName) {
  // A known identifier returns its existing item with the address and name it already has; url and
  // fileName matter only for a new one.
  std::lock_guard lock(mu_);
  if (auto it = items_.find(identify); it != items_.end()) return it->second;
  auto item = KSDownloadItem::initWithIdentify(identify, url, fileName);
  item->owner_ = this;
  items_[identify] = item;
  return item;
}

std::shared_ptr<KSDownloadItem> KSResumeableDownloader::item(const std::string& identify) {
  std::lock_guard lock(mu_);
  auto it = items_.find(identify);
  return it == items_.end() ? nullptr : it->second;
}

void KSResumeableDownloader::archiveItems() {
  std::lock_guard lock(mu_);
  archiveLocked();
}

void KSResumeableDownloader::archiveLocked() {
  if (stopped_) return;
  base::Json root = base::Json::object();
  for (const auto& [id, item] : items_) {
    // New items have nothing on disk to continue and finished ones are done. The archive is
    // rewritten whole, so leaving an item out also removes its old entry.
    if (item->state != KSDownloadItemStateNew && item->state != KSDownloadItemStateFinished) {
      root[item->identify] = item->archived();
    }
  }
  (void)base::KeyedArchive::write_file(archiveFileFullPath(), kArchiveClass, root);
}

void KSResumeableDownloader::completed(const std::shared_ptr<KSDownloadItem>& item,
                                       uint64_t generation, std::string body,
                                       const net::Response& response,
                                       const std::optional<base::Error>& error) {
  // Runs on the downloader's queue for each answer or refusal. The lock is held to the end, so
  // suspend() or cancel() cannot come between the generation check and the changes made to the
  // item.
  std::lock_guard lock(mu_);
  // A transfer that was stopped (suspend, cancel, a newer range, a freed downloader) is over.
  if (stopped_ || generation != item->task_generation_) return;
  item->task_.reset();
  if (error) {
    failItem(item, platform_error(*error));
    return;
  }
  base::log_info("KSResumeableDownloader", "URLSession didReceiveResponse " + std::to_string(response.status));
  if (response.status >= 400 && response.status < 500) {
    // Refused: the item stops resuming and loses its partial file.
    item->state = KSDownloadItemStateFailed;
    // This makes failItem() delete the partial file. The failed state is set beforehand because
    // failItem() would otherwise derive the cancelled state from the error code passed below.
    item->resumable = false;
    failItem(item, url_error(KSDownloadItem::kErrorCancelled, "refused " +
                                                                  std::to_string(response.status)));
    return;
  }
  if (response.status < 200 || response.status >= 300) {
    // A server error is never taken as the file; what is on disk stays for a later resume.
    item->state = KSDownloadItemStateFailed;
    failItem(item, url_error(-1011, "server answered " + std::to_string(response.status)));
    return;
  }
  const auto content_range = response.header("Content-Range");
  bool restart = false;
  // Only a 206 with a Content-Range is a piece to append. Its header also supplies the total,
  // which the first request may not have known.
  if (response.status == 206 && content_range && !content_range->empty()) {
    item->resumable = true;
    item->totalLength = complete_length(*content_range);
  } else {
    // The whole file came, whatever was asked: it replaces the partial file.
    restart = item->downloadedLength() > 0;
    item->resumable = false;
    item->totalLength = response.expected_content_length;
  }
  if (!item->prepareOutput() ||
      !append_file(home() / item->localPath, body, restart)) {
    item->state = KSDownloadItemStateFailed;
    failItem(item, url_error(-3003, "cannot write the partial file"));
    return;
  }
  // True for the first piece after a start, so the delegate hears of the downloading state once
  // and not for each range. Archiving here lets a process that ends abruptly find the item again
  // and turn it into a suspended one.
  if (item->state != KSDownloadItemStateDownloading) {
    item->state = KSDownloadItemStateDownloading;
    base::RunLoop::main().post([item] {
      if (auto d = item->delegate()) d->downloadItemState(*item, KSDownloadItemStateDownloading);
    });
    archiveLocked();
  }
  const int64_t downloaded = item->downloadedLength();
  item->currentLength = downloaded;
  if (!item->resumable) {
    // An unranged answer is the whole file, even when its announced length was unknown or
    // counted compressed bytes; asking again would only fetch it again.
    item->totalLength = downloaded;
  }
  const float progress = item->totalLength > 0
                             ? static_cast<float>(downloaded) / static_cast<float>(item->totalLength)
                             : 0.0f;
  base::RunLoop::main().post([item, progress] {
    if (auto d = item->delegate()) d->downloadItemProgress(*item, progress);
  });
  // The loop over ranges: with a unit of 300 and a total of 1000 that is unknown at first, the
  // requests are bytes 0-1, 2-301, 302-601, 602-901 and 902-999. After the last one 1000 bytes are
  // on disk and the item is finished.
  if (downloaded < item->totalLength) {
    item->startTask();
    return;
  }
  finishItem(item);
}

void KSResumeableDownloader::failItem(const std::shared_ptr<KSDownloadItem>& item,
                                      const base::Error& error) {
  // Called with mu_ held. A failed state set by the caller stands; otherwise the error decides. An
  // item that can resume keeps its partial file, and either way it stays in items_, so it can be
  // started again.
  if (item->state != KSDownloadItemStateFailed) item->setSateWithError(error);
  if (!item->resumable && !item->localPath.empty()) {
    std::error_code ec;
    fs::remove(home() / item->localPath, ec);
    item->localPath.clear();
    item->currentLength = 0;
  }
  base::RunLoop::main().post([item, error] {
    if (auto d = item->delegate()) d->downloadItemDidComplete(*item, error, std::nullopt);
  });
  archiveLocked();
}

void KSResumeableDownloader::finishItem(const std::shared_ptr<KSDownloadItem>& item) {
  // The name is chosen afresh in the file folder, so the final file can carry another number than
  // the temporary one.
  const std::string name = item->fileName_.empty() ? last_path_component(item->URL)
                                                   : item->fileName_;
  const std::string folder = fileFolder();
  const std::string final_path =
      folder + "/" + KSDownloadItem::fileName(name, (home() / folder).string());
  item->state = KSDownloadItemStateFinished;
  // Taken out before the move, so after a successful one the same identifier gets a new item and
  // can be downloaded again. If the move fails, the item is put back as failed with its temporary
  // file and path intact.
  items_.erase(item->identify);
  std::error_code ec;
  fs::rename(home() / item->localPath, home() / final_path, ec);
  if (ec) {
    item->state = KSDownloadItemStateFailed;
    base::Error error = url_error(-3002, "cannot move the file: " + ec.message());
    base::RunLoop::main().post([item, error] {
      if (auto d = item->delegate()) d->downloadItemDidComplete(*item, error, std::nullopt);
    });
    items_[item->identify] = item;
    archiveLocked();
    return;
  }
  // Cleared only now, because the move needed it and a failed move still does.
  item->localPath.clear();
  // An item without a message is announced to the downloader's own delegate. One with a message
  // has the path written into that message instead. The item's delegate is told in both cases.
  if (item->messageId < 1) {
    if (auto d = delegate_.lock()) {
      base::RunLoop::main().post([d, item, final_path] { d->downloadItemFilePath(*item, final_path); });
    }
  } else {
    base::log_info("KSResumeableDownloader", "updateMessageContent " + std::to_string(item->messageId) + ",localpath " +
                   final_path);
    updateMessageContentWithMessageId(item->messageId, final_path);
  }
  base::RunLoop::main().post([item, final_path] {
    if (auto d = item->delegate()) d->downloadItemDidComplete(*item, std::nullopt, final_path);
  });
  archiveLocked();
}

void KSResumeableDownloader::updateMessageContentWithMessageId(int64_t messageId,
                                                               const std::string& localPath) {
  auto message = env_->getMessage ? env_->getMessage(messageId) : nullptr;
  if (!message || !message->content) return;
  auto media = std::dynamic_pointer_cast<KSMediaMessageContent>(message->content);
  // Only file and image messages are updated; other content is logged and left as it was.
  const bool supported = std::dynamic_pointer_cast<KSFileMessage>(message->content) ||
                         std::dynamic_pointer_cast<KSImageMessage>(message->content);
  if (!supported || !media) {
    base::log_info("KSResumeableDownloader", "No support message type " + message->content->messageType().className());
    return;
  }
  media->setLocalPath(localPath);
  // The changed content is written back only if it can be encoded and the environment has a
  // setter.
  if (auto json = media->encode(); json && env_->setContent) {
    env_->setContent(messageId, *json, "");
  }
}
