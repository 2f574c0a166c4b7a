// Media download and local media files: the cache paths of a conversation's media, reuse of a
// file already on the device (by its cache path or the URL relation list), one KSDownload per
// request kept in a register so that it can be cancelled, and the writes of a message's image,
// GIF or combined text into the client's cache, each followed by the stored content's new local
// path. A path is stored only once its file is written.
#include <chrono>
#include <filesystem>

#include "messaging/client/ks_im_client.h"
#include "messaging/client/ks_im_client_media_state.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/utilities.h"
#include "messaging/model/combine_message.h"
#include "messaging/model/file_message.h"
#include "messaging/model/image_message.h"
#include "messaging/model/media/file_utility.h"
#include "messaging/model/sight_message.h"
#include "messaging/model/voice_message.h"
#include "platform/base/container.h"
#include "platform/net/url.h"

namespace fs = std::filesystem;

namespace {

constexpr char kArgumentError[] = "开发者接口调用时传入的参数错误";
constexpr char kMediaTag[] = "L-media-S";
// 33003 answers a call whose arguments, message or content type cannot be used; 30002 is given
// only by downloadMediaMessage, when the network status is 0.
constexpr int kCodeBadArgument = 33003;
constexpr int kCodeNoNetwork = 30002;

// What a log line says of a download link: its host. The rest of a link (file keys, tokens in
// the query) stays out of the logs.
std::string LinkHost(const std::string& url) {
  // A link that does not parse is logged as an empty host, never as its own text.
  auto parsed = net::Url::parse(url);
  return parsed ? parsed->host() : std::string();
}

// Size for the log lines in whole KiB, rounded down: 1023 bytes give 0 and 2600 bytes give 2. The
// error_code overload keeps a file that cannot be measured from throwing, and such a file counts
// as 0.
int64_t SizeKiB(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size >> 10);
}

// Each %@ in the text stands for one entry of `values`, in order; a line without placeholders
// leaves the list empty.
void DebugLine(int level, const std::string& text, std::vector<base::Json> values = {}) {
  KSFwLog::log(level, KSLogTypeDEB, KSIMClient::kSourceTag, text, std::move(values));
}

// The media type a content's log lines name.
int64_t MediaTypeOf(const KSMessageContent* content) {
  if (dynamic_cast<const KSImageMessage*>(content) || dynamic_cast<const KSGIFMessage*>(content)) {
    return 1;
  }
  if (dynamic_cast<const KSHQVoiceMessage*>(content)) return 2;
  if (dynamic_cast<const KSSightMessage*>(content)) return 3;
  // Files, combined messages and custom media contents share 4. The result only picks the word
  // that the download's log lines carry.
  return 4;
}

// A recorded path may be absent, empty or point at a file removed since it was recorded. All three
// count as no file, so the caller goes on to download again.
bool Exists(const std::optional<std::string>& path) {
  return path && !path->empty() && KSFileUtility::isFileExist(*path);
}

// A download whose blocks write the media log lines, leave the register (`removeEntry`) and
// record the URL's file; `saved` runs before the caller's success block.
std::shared_ptr<KSDownload> LoggedDownload(const std::string& url, const std::string& destination,
                                           const std::string& word, int failureLevel,
                                           std::function<void()> removeEntry,
                                           std::function<void(const std::string&)> saved,
                                           KSIMClient::KSDownloadProgress progress,
                                           KSIMClient::KSDownloadSuccess success,
                                           KSIMClient::KSDownloadError error,
                                           KSIMClient::KSDownloadCancel cancel,
                                           std::shared_ptr<const KSMediaEnvironment> env) {
  // Taken when the download is built, so the logged duration also covers any wait between building
  // it and starting the transfer.
  const int64_t start = KSMediaNowMs();
  return KSDownload::initWithRequestUrl(
      url, destination,
      [progress](int percent) {
        // Callers may leave out any of their blocks, so each one is tested before it is called,
        // here and in the blocks below.
        if (progress) progress(percent);
      },
      [removeEntry, saved, url, word, start, success](const std::string& path) {
        // The order of the success steps matters. The message's stored content (`saved`) and the
        // URL relation are both updated before the caller's block runs, so a caller that asks for
        // the same URL again from inside its block can already be given this file.
        KSFwLog::log(KSLogLevelI, KSLogTypeMED, kMediaTag,
                     "type:%@,media_type:%@,size:%@,url:%@,duration:%@,code:%@",
                     {"download", word, SizeKiB(path), LinkHost(url), KSMediaSince(start), 0});
        // This only posts the removal to the working queue, so the entry may still be in the
        // register while the caller's block runs.
        removeEntry();
        // Downloads by message pass a `saved` that stores the new local path; downloads by URL
        // have no message to update and pass nullptr.
        if (saved) saved(path);
        // Recording the pair is what lets later requests find the file by URL, even if they would
        // have derived another destination for it.
        KSFileUtility::setFileLocalPath(path, url);
        if (success) success(path);
      },
      [removeEntry, url, word, start, error, failureLevel](int code) {
        // The level is the caller's choice: a failed download by URL is logged as information, a
        // failed download by message as an error. Neither the file relation nor a message is
        // touched on this path.
        KSFwLog::log(failureLevel, KSLogTypeMED, kMediaTag,
                     "type:%@,media_type:%@,url:%@,duration:%@,code:%@",
                     {"download", word, LinkHost(url), KSMediaSince(start), code});
        removeEntry();
        if (error) error(code);
      },
      [removeEntry, url, word, start, cancel] {
        // A cancelled transfer is logged with code 0 and told apart from a finished one by its
        // user_stop field.
        KSFwLog::log(KSLogLevelI, KSLogTypeMED, kMediaTag,
                     "type:%@,media_type:%@,url:%@,duration:%@,code:%@,user_stop:%@",
                     {"download", word, LinkHost(url), KSMediaSince(start), 0, "cancel"});
        removeEntry();
        if (cancel) cancel();
      },
      [] {}, std::move(env));
}

}  // namespace

// --- Environment and tables. ---

KSIMClient::MediaState& KSIMClient::mediaState() {
  // The state is built on first use, and call_once keeps two threads from building it twice. The
  // closures of the environment can outlive the client because downloads and uploads hold the
  // environment through a shared pointer, so each one tests `alive` first and falls back to an
  // empty value, false or null once the client is gone.
  std::call_once(media_once_, [this] {
    auto state = std::make_shared<MediaState>();
    auto env = std::make_shared<KSMediaEnvironment>();
    auto alive = alive_;
    env->currentUserId = [this, alive] { return alive.lock() ? currentUserId() : std::string(); };
    env->fileServer = [this, alive] { return alive.lock() ? fileServer() : std::string(); };
    env->isPrivateCloud = [this, alive] {
      if (!alive.lock()) return false;
      // Navigation data may not be there yet, in which case the server is taken not to be a
      // private cloud.
      auto data = navigation_->naviData();
      return data && data->isPrivateCloud;
    };
    env->fileToken = [this, alive](int32_t type, KeshCloud::TokenListener* listener) {
      if (!alive.lock()) {
        // The listener is answered even when the client is gone; returning silently would leave
        // whoever asked for the token waiting. The URL request below follows the same rule.
        listener->OnComplete(33001, std::string());
        return;
      }
      engine_->file_token(type, listener);
    };
    env->fileUrl = [this, alive](int32_t type, const std::string& key, const std::string& name,
                                 KeshCloud::TokenListener* listener) {
      if (!alive.lock()) {
        listener->OnComplete(33001, std::string());
        return;
      }
      engine_->file_url(type, key, name, listener);
    };
    env->getMessage = [this, alive](int64_t id) {
      return alive.lock() ? getMessage(id) : nullptr;
    };
    env->setContent = [this, alive](int64_t id, const std::string& content,
                                    const std::string& objectName) {
      // The && makes the result false, without touching the engine, when the client no longer
      // exists.
      return alive.lock() && engine_->set_content(id, content, objectName);
    };
    env->selfSecurityPolicyType = [this, alive] {
      return alive.lock() ? selfSecurityPolicyType() : std::nullopt;
    };
    // The environment only borrows the queue; ownership stays with the client's `upload_queue_`.
    env->uploadMediaQueue = upload_queue_.get();
    state->env = env;
    // The file store names its folders after the user of the process's client.
    if (!KSMediaEnvironment::shared()) KSMediaEnvironment::setShared(env);
    // Published last, after the environment is filled in, so the reference returned below leads to
    // a complete state.
    media_state_ = std::move(state);
  });
  return *media_state_;
}

std::shared_ptr<const KSMediaEnvironment> KSIMClient::mediaEnvironment() {
  return mediaState().env;
}

// --- Local media files. ---

namespace {

// Writes `data` to `path` and, only when that worked, points the content at it.
bool WriteCache(const std::string& folder, const std::string& path, const std::string& data) {
  // The folder is created first because it may not exist for a user whose media has not been
  // cached before. A failure here returns false without a log line, while a failed write is logged
  // with its path.
  if (!base::Container::create_directories(folder).ok()) return false;
  if (!base::Container::write_file_atomically(path, data).ok()) {
    DebugLine(KSLogLevelE, "media cache not written: %@", {path});
    return false;
  }
  return true;
}

}  // namespace

// Works on the message in place and also returns it. A null message, another content type, missing
// bytes or a failed write all give the message back unchanged, so callers cannot tell from the
// result whether a file was written; the content's local path shows it.
std::shared_ptr<KSMessage> KSIMClient::saveImageMessageToFile(
    std::shared_ptr<KSMessage> message, const std::optional<std::string>& compressData) {
  auto image = message ? std::dynamic_pointer_cast<KSImageMessage>(message->content) : nullptr;
  if (!image) return message;
  const std::string root = KSUtilities::keshImageCacheDirectory() + "/" +
                           KSFileUtility::safeBaseName(currentUserId());
  // The name depends only on the message id, so saving the same message again overwrites its file.
  // Message 42 goes to KSImageCache/Image_42 under the user's folder.
  const std::string path = root + "/KSImageCache/Image_" + std::to_string(message->messageId);
  DebugLine(KSLogLevelV, "IMLIB cache path:%@", {path});
  // Bytes that are passed in win over the content's own, even when they are empty;
  // sendMediaMessage uses this to cache exactly the bytes it uploads.
  std::optional<std::string> data = compressData ? compressData : image->originalImageData();
  if (!data || !WriteCache(root + "/KSImageCache/", path, *data)) return message;
  image->setLocalPath(path);
  // The path is set on the content before the payload is built, otherwise the stored row would
  // still hold the old path.
  engine_->set_content(message->messageId, storedPayloadOfMessageContent(image.get()), "");
  return message;
}

// The GIF counterpart of saveImageMessageToFile, with the same treatment of null, foreign and
// failed input. Message 42 goes to KSGIFCache/GIF_42.
std::shared_ptr<KSMessage> KSIMClient::saveGIFMessageToFile(std::shared_ptr<KSMessage> message) {
  auto gif = message ? std::dynamic_pointer_cast<KSGIFMessage>(message->content) : nullptr;
  if (!gif) return message;
  const std::string root = KSUtilities::keshImageCacheDirectory() + "/" +
                           KSFileUtility::safeBaseName(currentUserId());
  const std::string path = root + "/KSGIFCache/GIF_" + std::to_string(message->messageId);
  DebugLine(KSLogLevelV, "IMLIB cache path:%@", {path});
  // Only the bytes held in `gifData` are written; a GIF known just by a path or a URL is returned
  // as it is.
  if (!gif->gifData || !WriteCache(root + "/KSGIFCache/", path, *gif->gifData)) return message;
  gif->setLocalPath(path);
  engine_->set_content(message->messageId, storedPayloadOfMessageContent(gif.get()), "");
  return message;
}

std::shared_ptr<KSMessage> KSIMClient::saveCombineToLocalPath(std::shared_ptr<KSMessage> message) {
  auto combine = message ? std::dynamic_pointer_cast<KSCombineMessage>(message->content) : nullptr;
  if (!combine) return message;
  const std::string root = KSUtilities::keshImageCacheDirectory() + "/" +
                           KSFileUtility::safeBaseName(currentUserId());
  const std::string path =
      root + "/KSCombineMsgCache/combine_" + std::to_string(message->messageId);
  // Unlike an image or a GIF without data, a combined message without text is still written, as an
  // empty file, and gets a local path.
  if (!WriteCache(root + "/KSCombineMsgCache/", path, combine->content.value_or(""))) {
    return message;
  }
  combine->setLocalPath(path);
  engine_->set_content(message->messageId, storedPayloadOfMessageContent(combine.get()), "");
  return message;
}

// Called once the remote address is set, because the destination is derived from remoteUrl(). It
// does not change the content; the caller stores the returned path.
std::string KSIMClient::moveSightFileToCache(KSMediaMessageContent& sight) {
  const std::string destination =
      KSFileUtility::getSightCachePath(sight.remoteUrl().value_or(""), mediaEnvironment().get());
  (void)base::Container::create_directories(fs::path(destination).parent_path());
  std::error_code ec;
  fs::rename(sight.localPath().value_or(""), destination, ec);
  if (ec) {
    // Across file systems a rename cannot move it: copy, then remove the export.
    fs::copy_file(sight.localPath().value_or(""), destination,
                  fs::copy_options::overwrite_existing, ec);
    // The export is removed only after the copy succeeded, so a failed copy leaves the source file
    // in place.
    if (!ec) fs::remove(sight.localPath().value_or(""), ec);
  }
  return destination;
}

// --- Downloads. ---

void KSIMClient::downloadMediaFile(uint64_t conversationType, const std::string& targetId,
                                   int64_t mediaType, const std::optional<std::string>& mediaUrl,
                                   KSDownloadProgress progress, KSDownloadSuccess success,
                                   KSDownloadError error, KSDownloadCancel cancel) {
  // Only the types 1, 3, 4 and 6 are accepted here. Voice, type 2, is refused with 33003 like an
  // empty target or an invalid conversation type.
  if (targetId.empty() || !isValidConversationType(conversationType) ||
      (mediaType != 1 && mediaType != 3 && mediaType != 4 && mediaType != 6)) {
    if (error) error(kCodeBadArgument);
    DebugLine(KSLogLevelV, kArgumentError);
    return;
  }
  const std::string url = mediaUrl.value_or("");
  // The cache path is derived from the key in the URL and the conversation, so a repeated request
  // arrives at the same name and finds the earlier file.
  const std::string fileName =
      KSFileUtility::getFileName(KSFileUtility::getFileKey(url), conversationType, mediaType,
                                 targetId, mediaEnvironment().get());
  if (KSFileUtility::isFileExist(fileName)) {
    if (success) success(fileName);
    return;
  }
  // The relation list covers files that were saved under some other name, such as a file message
  // stored by its own name. A hit is answered with the recorded path and nothing is copied to the
  // cache path.
  if (auto recorded = KSFileUtility::getFileLocalPath(url); Exists(recorded)) {
    if (success) success(*recorded);
    return;
  }
  startUrlDownload(url, fileName, KSUtilities::getMediaTypeString(mediaType), std::move(progress),
                   std::move(success), std::move(error), std::move(cancel));
}

// This form knows neither conversation nor media type. The caller's name only decides where a new
// download is saved.
void KSIMClient::downloadMediaFile(const std::string& fileName,
                                   const std::optional<std::string>& mediaUrl,
                                   KSDownloadProgress progress, KSDownloadSuccess success,
                                   KSDownloadError error, KSDownloadCancel cancel) {
  if (fileName.empty() || !mediaUrl || mediaUrl->empty()) {
    if (error) error(kCodeBadArgument);
    DebugLine(KSLogLevelV, kArgumentError);
    return;
  }
  // A recorded file wins over the requested name, so the path given to `success` need not end in
  // `fileName`.
  if (auto recorded = KSFileUtility::getFileLocalPath(*mediaUrl); Exists(recorded)) {
    if (success) success(*recorded);
    return;
  }
  // A name from outside stays a name inside the file folder.
  const std::string destination = fileStoragePath() + "/" + KSFileUtility::safeBaseName(fileName);
  // With no media type to go by, the log lines carry the fixed word NULL.
  startUrlDownload(*mediaUrl, destination, "NULL", std::move(progress), std::move(success),
                   std::move(error), std::move(cancel));
}

void KSIMClient::startUrlDownload(const std::string& url, const std::string& destination,
                                  const std::string& word, KSDownloadProgress progress,
                                  KSDownloadSuccess success, KSDownloadError error,
                                  KSDownloadCancel cancel) {
  auto alive = alive_;
  // Runs from whichever thread ends the download, so the table is not touched here but on the
  // working queue, where its other accesses take place too.
  auto removeEntry = [this, alive, url] {
    if (!alive.lock()) return;
    mutableSetWorkingQueue().post([this, url] { mediaState().mediaDownloadUrlDict.erase(url); });
  };
  auto download = LoggedDownload(url, destination, word, KSLogLevelI, removeEntry, nullptr,
                                 std::move(progress), std::move(success), std::move(error),
                                 std::move(cancel), mediaEnvironment());
  // Posted before start(), so the insertion is queued ahead of the removal that the download's own
  // blocks post. The other way round, a fast download could leave a finished entry behind. The key
  // is the URL, so a second download of the same URL replaces the entry.
  mutableSetWorkingQueue().post(
      [this, url, download] { mediaState().mediaDownloadUrlDict[url] = download; });
  download->start();
}

void KSIMClient::downloadMediaMessage(int64_t messageId, KSDownloadProgress progress,
                                      KSDownloadSuccess success, KSDownloadError error,
                                      KSDownloadCancel cancel) {
  auto message = getMessage(messageId);
  // Tested ahead of the local lookups, so with status 0 the answer is 30002 even if the file is
  // already on the device.
  if (getCurrentNetworkStatus() == 0) {
    DebugLine(KSLogLevelE, "Error, no reachable");
    if (error) error(kCodeNoNetwork);
    return;
  }
  if (!message) {
    DebugLine(KSLogLevelE, "Error, no message for messageId: %@.", {messageId});
    if (error) error(kCodeBadArgument);
    return;
  }
  auto media = std::dynamic_pointer_cast<KSMediaMessageContent>(message->content);
  if (!media) {
    DebugLine(KSLogLevelE, "Error, not media message.");
    if (error) error(kCodeBadArgument);
    return;
  }
  std::string url;
  std::string destination;
  // Each branch settles two things, the URL and the destination, and answers at once if it finds
  // the file. Control reaches the code after the chain only when no such file was found.
  if (auto file = std::dynamic_pointer_cast<KSFileMessage>(media)) {
    if (Exists(file->localPath())) {
      if (success) success(*file->localPath());
      return;
    }
    url = file->fileUrl().value_or("");
    // The name comes from the message and so from its sender; safeBaseName keeps it from leading
    // out of the storage folder.
    destination = fileStoragePath() + "/" + KSFileUtility::safeBaseName(file->name().value_or(""));
  } else if (auto image = std::dynamic_pointer_cast<KSImageMessage>(media)) {
    url = image->imageUrl().value_or("");
    destination = KSFileUtility::getFileName(KSFileUtility::getFileKey(url),
                                             message->conversationType, 1, message->targetId,
                                             mediaEnvironment().get());
    if (KSFileUtility::isFileExist(destination)) {
      if (success) success(destination);
      return;
    }
  } else if (std::dynamic_pointer_cast<KSHQVoiceMessage>(media)) {
    url = media->remoteUrl().value_or("");
    // The voice name is taken from the clock, for example Voice_1700000000000.m4a, so there is no
    // earlier file to look for at the destination. A voice file already downloaded is found
    // through the URL relation below.
    destination = KSUtilities::keshImageCacheDirectory() + "/" +
                  KSFileUtility::safeBaseName(currentUserId()) + "/KSHQVoiceCache/Voice_" +
                  std::to_string(KSMediaNowMs()) + ".m4a";
  } else {
    url = media->remoteUrl().value_or("");
    // A missing or empty name is replaced by the key in the URL, so the destination has a name of
    // its own.
    const std::string name = media->name().value_or("").empty() ? KSFileUtility::getFileKey(url)
                                                                 : *media->name();
    destination = KSFileUtility::getFileName(name, message->conversationType, 4,
                                             message->targetId, mediaEnvironment().get());
    if (KSFileUtility::isFileExist(destination)) {
      if (success) success(destination);
      return;
    }
  }
  // Shared by the reuse of a recorded file and by a finished download, so both leave the same path
  // in the content and in the store.
  auto storePath = [this, message, media](const std::string& path) {
    media->setLocalPath(path);
    engine_->set_content(message->messageId, storedPayloadOfMessageContent(media.get()), "");
  };
  if (auto recorded = KSFileUtility::getFileLocalPath(url); Exists(recorded)) {
    storePath(*recorded);
    if (success) success(*recorded);
    return;
  }
  const std::string word = KSUtilities::getMediaTypeString(MediaTypeOf(media.get()));
  auto alive = alive_;
  auto removeEntry = [this, alive, messageId] {
    if (!alive.lock()) return;
    mutableSetWorkingQueue().post(
        [this, messageId] { mediaState().mediaDownloadDict.erase(messageId); });
  };
  auto download = LoggedDownload(
      url, destination, word, KSLogLevelE, removeEntry,
      [alive, storePath](const std::string& path) {
        // Only the store update depends on the client; the caller's success block, which
        // LoggedDownload runs afterwards, is called either way.
        if (alive.lock()) storePath(path);
      },
      std::move(progress), std::move(success), std::move(error), std::move(cancel),
      mediaEnvironment());
  // Keyed by message id, not by URL: cancelDownloadMediaMessage looks in this table and
  // cancelDownloadMediaUrl in the other, so a download has to be cancelled by the same kind of key
  // it was started with.
  mutableSetWorkingQueue().post(
      [this, messageId, download] { mediaState().mediaDownloadDict[messageId] = download; });
  download->start();
}

bool KSIMClient::cancelDownloadMediaMessage(int64_t messageId) {
  std::shared_ptr<KSDownload> download;
  // The pointer is copied out on the queue and used after it. The copy keeps the download alive if
  // a finishing block erases the entry in between, and cancel() runs without holding the queue to
  // which its block posts the removal.
  mutableSetWorkingQueue().sync([&] {
    auto& table = mediaState().mediaDownloadDict;
    if (auto it = table.find(messageId); it != table.end()) download = it->second;
  });
  if (!download) return false;
  download->cancel();
  // True means that a registered download was found and told to stop; the caller's cancel block
  // reports the end itself.
  return true;
}

bool KSIMClient::cancelDownloadMediaUrl(const std::string& mediaUrl) {
  std::shared_ptr<KSDownload> download;
  mutableSetWorkingQueue().sync([&] {
    auto& table = mediaState().mediaDownloadUrlDict;
    if (auto it = table.find(mediaUrl); it != table.end()) download = it->second;
  });
  // The URL has to match the one given at the start character for character, otherwise nothing is
  // found and nothing is cancelled.
  if (!download) return false;
  download->cancel();
  return true;
}
