// Sending media messages: the record is stored as sending, its bytes prepared by content type,
// uploaded through the library's uploader (or the caller's own, through a holder), the remote
// address written into the stored content, and the record sent on the ordinary path. Every
// stored record ends with a block and a final status (sent, failed or cancelled).
#include <chrono>
#include <cmath>
#include <functional>
#include <span>
#include <typeinfo>

#include "messaging/client/ks_im_client.h"
#include "messaging/client/ks_im_client_media_state.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/infra/utilities.h"
#include "messaging/infra/video/video_export.h"
#include "messaging/model/combine_message.h"
#include "messaging/model/file_message.h"
#include "messaging/model/image_message.h"
#include "messaging/model/media/file_utility.h"
#include "messaging/model/sight_message.h"
#include "messaging/model/voice_message.h"
#include "platform/base/container.h"
#include "platform/base/run_loop.h"
#include "platform/media/image_codec.h"

namespace {

constexpr char kArgumentError[] = "开发者接口调用时传入的参数错误";
constexpr char kMediaTag[] = "L-media-S";
constexpr int kCodeBadArgument = 33003;
constexpr int kCodeStoreFailure = 33002;
constexpr int kCodeVideoTooLong = 34002;
constexpr int kCodeGifTooLarge = 34003;
// A row starts at 10 in StoredRecord. EndRecord moves it to 20 or 70 when it does not reach the
// ordinary send path; from there on, the send itself sets the outcome.
constexpr uint64_t kStatusSending = 10;
constexpr uint64_t kStatusFailed = 20;
constexpr uint64_t kStatusCanceled = 70;

void DebugLine(int level, const std::string& text) {
  KSFwLog::log(level, KSLogTypeDEB, KSIMClient::kSourceTag, text);
}

// No path, an empty path and a failed read all give nothing, which the uploader reports as 33003.
// A file that reads as empty is different: it gives an empty string, and the upload goes ahead
// with it.
std::optional<std::string> ReadFile(const std::optional<std::string>& path) {
  if (!path || path->empty()) return std::nullopt;
  auto bytes = base::Container::read_file(*path);
  if (!bytes.ok()) return std::nullopt;
  return *bytes;
}

// What the upload of one content needs.
struct Prepared {
  std::optional<std::string> bytes;  // nothing: no bytes to upload (the uploader says 33003)
  std::string name;
  int64_t mediaType = 4;
  // Used only in the log lines; the upload itself goes by `bytes`.
  int64_t sizeForLog = 0;
};

std::string MediaWord(int64_t mediaType) { return KSUtilities::getMediaTypeString(mediaType); }

// The argument checks every media send begins with; true (and the error block told) on a refusal.
bool Refused(uint64_t type, const std::string& targetId, const KSMessageContent* content,
             bool systemAccepted, const KSIMClient::KSSendError& error) {
  // Type 6 passes only if `systemAccepted` is true, which among the sends here is the case for the
  // image overload that takes an upload holder. The tests run before anything is stored, so a
  // refused call leaves no row.
  if (!targetId.empty() && content != nullptr && (systemAccepted || type != 6) &&
      KSIMClient::isValidConversationType(type)) {
    return false;
  }
  // The id is 0 because no record exists yet.
  if (error) error(kCodeBadArgument, 0);
  DebugLine(KSLogLevelV, kArgumentError);
  return true;
}

// The stored sending record, or nothing (and the error block told) when the store refuses it.
std::shared_ptr<KSMessage> StoredRecord(KSIMClient& client, uint64_t type,
                                        const std::string& targetId,
                                        const std::shared_ptr<KSMessageContent>& content,
                                        const KSIMClient::KSSendError& error) {
  // Every send stores its row before preparing any bytes, so the message is in the conversation
  // from the start and its id is there for the progress, error and cancel blocks.
  auto record = client.insertOutgoingMessage(type, targetId, kStatusSending, content);
  if (record && record->messageId >= 0) return record;
  if (error) error(kCodeStoreFailure, 0);
  DebugLine(KSLogLevelV, "数据库插入消息失败 messageId <= 0");
  return nullptr;
}

// The caller's record learns what the work on its copy did on the main queue, where every
// answer of the client reaches its owner.
void TellOwner(const std::shared_ptr<KSMessage>& owner, std::function<void(KSMessage&)> change) {
  if (!owner) return;
  // The closure holds the owner, so the record lives until the main loop gets to it. The change is
  // posted, not made at once: code that runs straight after this call may still see the old
  // values.
  base::RunLoop::main().post([owner, change = std::move(change)] { change(*owner); });
}

// The caller's content takes the remote address its copy was uploaded to.
void TellOwnerUploaded(const std::shared_ptr<KSMessage>& owner,
                       const std::shared_ptr<KSMessageContent>& uploaded) {
  auto* media = dynamic_cast<KSMediaMessageContent*>(uploaded.get());
  if (!media || !media->remoteUrl()) return;
  // The address is copied into the closure here, so the main queue never reads the working content
  // while another thread may be writing it.
  TellOwner(owner, [url = *media->remoteUrl()](KSMessage& record) {
    if (auto* own = dynamic_cast<KSMediaMessageContent*>(record.content.get())) {
      own->setRemoteUrl(url);
    }
  });
}

// Ends a record that is not sent: its final status in the store and in the working copy, and
// then in the caller's record.
void EndRecord(KSIMClient& client, const std::shared_ptr<KSMessage>& record, uint64_t status,
               const std::shared_ptr<KSMessage>& owner) {
  client.setMessageSentStatus(record->messageId, status);
  record->sentStatus = static_cast<uint32_t>(status);
  // A caller that is still on the sender's own thread passes a null owner and sets the status
  // directly, as `fail` in sendMediaMessage does.
  TellOwner(owner, [status](KSMessage& own) { own.sentStatus = static_cast<uint32_t>(status); });
}

// The caller's record hears how the send of its copy ended when its blocks do, on the queue
// they run on, where the send's listener has just written into the sent copy.
void TellOwnerWhenSent(const std::shared_ptr<KSMessage>& owner,
                       const std::shared_ptr<KSMessage>& sent, KSIMClient::KSSendSuccess& success,
                       KSIMClient::KSSendError& error) {
  if (!owner) return;
  // The fields are read from `sent` when a block runs, not when it is wrapped; at wrapping time
  // the send has not filled them in yet. Both blocks are replaced through the reference
  // parameters, so the caller must pass on the wrapped ones.
  const auto learn = [owner, sent] {
    owner->sentStatus = sent->sentStatus;
    owner->messageUId = sent->messageUId;
    owner->sentTime = sent->sentTime;
  };
  success = [learn, success = std::move(success)](int64_t id) {
    // Done before the caller's own block, which can therefore read the final status, message UID
    // and time from the record it holds.
    learn();
    if (success) success(id);
  };
  error = [learn, error = std::move(error)](int code, int64_t id) {
    learn();
    if (error) error(code, id);
  };
}

// Copies only if the dynamic type is exactly T. A subclass of T gives null here, since copying it
// as T would cut off its own fields.
template <class T>
std::shared_ptr<KSMessageContent> CopyAs(const KSMessageContent& content) {
  return typeid(content) == typeid(T) ? std::make_shared<T>(static_cast<const T&>(content))
                                      : nullptr;
}

// A content of the same type and value. The built-in media contents are copied whole (their
// pictures, data and assets are not all in the JSON); any other type through its stored form.
std::shared_ptr<KSMessageContent> ContentCopy(const std::shared_ptr<KSMessageContent>& content) {
  if (!content) return nullptr;
  using Copier = std::shared_ptr<KSMessageContent> (*)(const KSMessageContent&);
  constexpr Copier kCopiers[] = {CopyAs<KSImageMessage>, CopyAs<KSGIFMessage>,
                                 CopyAs<KSHQVoiceMessage>, CopyAs<KSFileMessage>,
                                 CopyAs<KSSightMessage>, CopyAs<KSCombineMessage>};
  const KSMessageContent& original = *content;
  // At most one copier can match, because each compares exact types, so the order of the table
  // does not matter.
  for (Copier copy : kCopiers) {
    if (auto made = copy(original)) return made;
  }
  const KSMessageContentType& type = original.messageType();
  auto made = type.hasDecoder() ? type.create() : nullptr;
  // Without a decoder there is no way to build a second object, and the original itself is
  // returned.
  if (!made) return content;
  const KSMessageContent& fresh = *made;
  // A subclass that keeps its parent's registered type would come out of create() as the parent.
  // The comparison catches this and returns the original content rather than one of a lesser type.
  if (typeid(fresh) != typeid(original)) return content;
  made->decodeWithData(original.encode(), KSDecodeSource::kLocal);
  return made;
}

// What a media send works on: a copy of the caller's record and content. The export, the
// upload and their answers run on other threads and write into the copy, never into what the
// caller holds; the caller hears the outcome through its blocks and reads it from the store.
std::shared_ptr<KSMessage> WorkingRecord(const KSMessage& record) {
  auto work = record.copy();
  // Set explicitly so that the working record holds its own content whatever copy() does with that
  // pointer.
  work->content = ContentCopy(record.content);
  return work;
}

}  // namespace

// Only image, file and voice contents are looked at. Any other type leaves `url` unset and gives
// false, so a short video goes through the upload steps even if it already has a remote address.
bool KSIMClient::isUploadedMediaMessage(const KSMessageContent* content) {
  std::optional<std::string> url;
  if (auto* image = dynamic_cast<const KSImageMessage*>(content)) {
    url = image->imageUrl();
  } else if (auto* file = dynamic_cast<const KSFileMessage*>(content)) {
    url = file->fileUrl();
  } else if (auto* voice = dynamic_cast<const KSHQVoiceMessage*>(content)) {
    url = voice->remoteUrl();
  }
  return url && KSUtilities::isRemoteUrl(*url);
}

std::shared_ptr<KSMessage> KSIMClient::sendImageMessage(
    uint64_t conversationType, const std::string& targetId,
    std::shared_ptr<KSMessageContent> content, const std::optional<std::string>& pushContent,
    KSMediaProgress progress, KSSendSuccess success, KSSendError error) {
  // Passes an empty push data string and no cancel block. A cancelled image still ends as
  // cancelled in the store, but the caller gets no block for it.
  return sendMediaMessage(conversationType, targetId, std::move(content), pushContent,
                          std::string(), std::move(progress), std::move(success),
                          std::move(error), nullptr);
}

std::shared_ptr<KSMessage> KSIMClient::sendImageMessage(
    uint64_t conversationType, const std::string& targetId,
    std::shared_ptr<KSMessageContent> content, const std::optional<std::string>& pushContent,
    const std::optional<std::string>& pushData, KSMediaProgress progress, KSSendSuccess success,
    KSSendError error) {
  return sendMediaMessage(conversationType, targetId, std::move(content), pushContent, pushData,
                          std::move(progress), std::move(success), std::move(error), nullptr);
}

// Checks the arguments, stores the row, prepares bytes by content type on a working copy, and
// hands them to uploadMediaStep. Null means that nothing was stored. A failure after that point
// returns the stored record with status 20, so callers must look at the status or the error block
// and not just at the pointer.
std::shared_ptr<KSMessage> KSIMClient::sendMediaMessage(
    uint64_t conversationType, const std::string& targetId,
    std::shared_ptr<KSMessageContent> content, const std::optional<std::string>& pushContent,
    const std::optional<std::string>& pushData, KSMediaProgress progress, KSSendSuccess success,
    KSSendError error, KSMediaCancel cancel) {
  entryLine("sendMediaMessage:targetId:content:pushContent:pushData:progress:success:error:cancel:");
  if (Refused(conversationType, targetId, content.get(), false, error)) return nullptr;
  auto sight = std::dynamic_pointer_cast<KSSightMessage>(content);
  if (sight) {
    // Stays 0 if neither the file nor the asset can be read, and a video of unknown length is then
    // not refused here.
    double seconds = 0;
    const std::optional<std::string> path = sight->localPath();
    if (path && !path->empty()) {
      if (auto info = KSReadVideoInfo(*path)) seconds = info->duration;
    } else if (sight->asset) {
      if (auto info = KSReadVideoInfo(sight->asset->path)) seconds = info->duration;
    }
    auto data = navigation_->naviData();
    const double limit = data ? data->uploadVideoDurationLimit : 0;
    // Both sides are rounded to whole seconds. With a limit of 10, a video of 10.4 seconds rounds
    // to 10 and passes, while one of 10.5 rounds to 11 and is refused with 34002, before any row
    // is stored.
    if (std::round(seconds) > std::round(limit)) {
      if (error) error(kCodeVideoTooLong, 0);
      DebugLine(KSLogLevelV, "小视频时长超过导航下发的最大时长");
      return nullptr;
    }
  }
  // A content with a remote address needs no upload and takes the ordinary send path at once.
  // Progress is reported as 100 in a single step, after sendMessage returns, because the record's
  // id is needed for it.
  if (isUploadedMediaMessage(content.get())) {
    auto record = sendMessage(conversationType, targetId, content, pushContent, pushData,
                              std::move(success), std::move(error));
    if (progress && record) progress(100, record->messageId);
    return record;
  }
  const std::shared_ptr<KSMessage> stored =
      StoredRecord(*this, conversationType, targetId, content, error);
  if (!stored) return nullptr;
  std::shared_ptr<KSMessage> record = WorkingRecord(*stored);
  // `content` and `sight` are pointed at the copy. Left alone they would still lead to the
  // caller's object, and the export and upload below would write into it.
  content = record->content;
  sight = std::dynamic_pointer_cast<KSSightMessage>(content);
  const int64_t id = record->messageId;
  // A record that cannot go on ends failed, and its sender hears why.
  auto fail = [&](int code, const std::string& line) -> std::shared_ptr<KSMessage> {
    if (!line.empty()) DebugLine(KSLogLevelE, line);
    EndRecord(*this, record, kStatusFailed, nullptr);
    stored->sentStatus = record->sentStatus;  // still on the caller's thread
    if (error) error(code, id);
    return stored;
  };
  auto media = std::dynamic_pointer_cast<KSMediaMessageContent>(content);
  // Known only after the row is stored, so a content that is not a media one ends as a failed
  // record rather than as a null result.
  if (!media) return fail(kCodeBadArgument, "Error, this is not a media message!!!");

  Prepared p;
  if (auto image = std::dynamic_pointer_cast<KSImageMessage>(content)) {
    std::optional<std::string> original = image->originalImageData();
    // The setting is in KiB: a value of 200 makes 204800 bytes. An image of exactly that size is
    // compressed and one of 204799 bytes is sent as it is. Images marked `full` skip compression
    // at any size.
    const uint64_t limit =
        static_cast<uint64_t>(KSLocalConfiguration::sharedInstance().maxOriginalImageSize()) * 1024;
    std::optional<std::string> bytes = original;
    if (!image->full && original && original->size() >= limit) {
      // A content made from bytes has no picture yet: the one to compress is those bytes.
      std::optional<media::Bitmap> picture = image->originalImage;
      if (!picture) {
        auto decoded = media::decode_image(
            std::span(reinterpret_cast<const uint8_t*>(original->data()), original->size()));
        if (decoded.ok() && !decoded.value().empty()) picture = std::move(decoded).value();
      }
      if (picture) {
        // If the bytes cannot be decoded or compressed, `bytes` keeps the original data, so the
        // image is uploaded uncompressed rather than failed.
        if (auto compressed = KSUtilities::compressImage(*picture)) bytes = compressed;
      }
    }
    p = {bytes, "", 1, bytes ? static_cast<int64_t>(bytes->size() / 1024) : 0};
    // The bytes to be uploaded are passed on, so the cached file matches what is sent and not the
    // larger original.
    record = saveImageMessageToFile(record, bytes);
  } else if (auto file = std::dynamic_pointer_cast<KSFileMessage>(content)) {
    // The logged size comes from the content's own size field, not from the bytes read, so it is
    // present even when the read gave nothing.
    p = {ReadFile(file->localPath()), file->name().value_or(""), 4, file->size / 1024};
  } else if (sight) {
    // Exported first unless it is already in the short-video cache.
    const std::string path = sight->localPath().value_or("");
    // The test is on the path text: a local path that contains KSSightCache counts as exported and
    // is read directly further down. Anything else, an empty path included, is exported first.
    if (path.find("KSSightCache") == std::string::npos) {
      auto alive = alive_;
      auto holder = record;
      sight->compressAsynchronouslyWithCompletion(
          [this, alive, holder, stored, pushContent, pushData, progress, success, error,
           cancel](std::shared_ptr<KSSightMessage> exported) {
            if (!alive.lock()) return;
            const int64_t mid = holder->messageId;
            Prepared q;
            // `q` stays empty after a failed export. That case is dealt with on the working queue
            // below and never reaches the upload.
            if (exported) {
              holder->content = exported;
              q = {ReadFile(exported->localPath()), exported->name().value_or(""), 5, 0};
            }
            // The register tells whether the send was cancelled, and it is read and changed on
            // this queue, so the decision is made here and not on the export's thread.
            mutableSetWorkingQueue().post([=, this] {
              auto& table = mediaState().mediaSendingDict;
              // During the export the entry is the only sign that the send is still wanted, since
              // cancelSendMediaMessage erases it in this phase.
              const bool cancelled = !table.count(mid);
              if (cancelled || !exported) {
                table.erase(mid);
                // Cancelled or failed during the export: the record ends so, and says so; a
                // failed export no longer disappears from the conversation.
                EndRecord(*this, holder, cancelled ? kStatusCanceled : kStatusFailed, stored);
                if (cancelled && cancel) cancel(mid);
                if (!cancelled && error) error(kCodeBadArgument, mid);
                return;
              }
              // The upload reuses the same id, so the uploader takes the place of the record in
              // the register and a later cancel reaches the transfer.
              uploadMediaStep(stored, holder, q.bytes, q.name, q.mediaType, q.sizeForLog,
                              pushContent, pushData, progress, success, error, cancel);
            });
          });
      // The record itself is registered because there is no uploader yet. cancelSendMediaMessage
      // goes by the type held in the entry to tell this phase from an upload under way.
      mutableSetWorkingQueue().post(
          [this, id, holder] { mediaState().mediaSendingDict[id] = holder; });
      // Returns with status 10 while the export runs; the rest of the send happens in the
      // completion above.
      return stored;
    }
    p = {ReadFile(path), sight->name().value_or(""), 5, 0};
  } else if (auto voice = std::dynamic_pointer_cast<KSHQVoiceMessage>(content)) {
    p = {ReadFile(voice->localPath()), voice->name().value_or(""), 2, 0};
  } else if (auto gif = std::dynamic_pointer_cast<KSGIFMessage>(content)) {
    std::optional<std::string> bytes;
    const std::string path = gif->localPath().value_or("");
    if (!path.empty()) {
      // A GIF with a local path is read from that file, and `gifData` is used only when there is
      // no path.
      bytes = ReadFile(KSUtilities::getCorrectedFilePath(path));
    } else {
      bytes = gif->gifData;
    }
    const uint64_t limit = static_cast<uint64_t>(getGIFLimitSize()) * 1024;
    // Here the limit itself is allowed: with a setting of 2048 KiB, 2097152 bytes pass and one
    // byte more ends the record with 34003. The check comes before the file is saved, so a refused
    // GIF is not written to the cache.
    if (bytes && bytes->size() > limit) return fail(kCodeGifTooLarge, "");
    if (path.empty()) record = saveGIFMessageToFile(record);
    p = {bytes, gif->name().value_or(""), 1, bytes ? static_cast<int64_t>(bytes->size()) : 0};
  } else if (auto combine = std::dynamic_pointer_cast<KSCombineMessage>(content)) {
    const std::string path = combine->localPath().value_or("");
    std::optional<std::string> bytes;
    if (!path.empty()) {
      bytes = ReadFile(KSUtilities::getCorrectedFilePath(path));
    } else {
      // Missing text is uploaded as an empty string, so a combined message without a path always
      // has bytes. The cached file written next holds the same text.
      bytes = combine->content.value_or("");
      record = saveCombineToLocalPath(record);
    }
    p = {bytes, "", 6, 0};
  } else {
    const std::string path = media->localPath().value_or("");
    // A custom media content can only be uploaded from a file, so it fails at once without a path.
    // A path that cannot be read goes on with no bytes and is refused by the uploader.
    if (path.empty()) {
      return fail(kCodeBadArgument, "Error, empty local path for custom media message!");
    }
    auto bytes = ReadFile(path);
    p = {bytes, media->name().value_or(""), 4,
         bytes ? static_cast<int64_t>(bytes->size() / 1024) : 0};
  }
  // From here the outcome arrives through the blocks; the record returned below is still the
  // caller's own, not the working copy.
  uploadMediaStep(stored, record, p.bytes, p.name, p.mediaType, p.sizeForLog, pushContent, pushData,
                  std::move(progress), std::move(success), std::move(error), std::move(cancel));
  return stored;
}

// Uploads the bytes and then sends the record. `record` is the working copy that the blocks write
// to, and `owner` is the caller's record, changed only through the TellOwner helpers. It runs on
// the sender's thread, or on the working queue when a short video was exported first.
void KSIMClient::uploadMediaStep(std::shared_ptr<KSMessage> owner,
                                 std::shared_ptr<KSMessage> record,
                                 std::optional<std::string> bytes, const std::string& name,
                                 int64_t mediaType, int64_t sizeForLog,
                                 std::optional<std::string> pushContent,
                                 std::optional<std::string> pushData, KSMediaProgress progress,
                                 KSSendSuccess success, KSSendError error, KSMediaCancel cancel) {
  const int64_t start = KSMediaNowMs();
  const int64_t id = record->messageId;
  const std::string word = MediaWord(mediaType);
  auto alive = alive_;
  // Posted rather than done in place, because the uploader's blocks may run on another thread than
  // the one that works on the table.
  auto removeEntry = [this, id] {
    mutableSetWorkingQueue().post([this, id] { mediaState().mediaSendingDict.erase(id); });
  };
  auto uploader = KSMediaUploader::initWithMediaType(
      mediaType, std::move(bytes), name,
      [progress, id](int percent) {
        if (progress) progress(percent, id);
      },
      [this, alive, owner, record, removeEntry, pushContent, pushData, success, error, start, word,
       sizeForLog](const std::string& url) {
        // Once the client is gone there is no engine or store to write to, so the blocks for
        // success, failure and cancel all stop here, and the caller's blocks are not called.
        if (!alive.lock()) return;
        KSFwLog::log(KSLogLevelI, KSLogTypeMED, kMediaTag,
                     "type:%@,media_type:%@,size:%@,url:%@,duration:%@,code:%@",
                     {"upload", word, sizeForLog, fileServer(), KSMediaSince(start), 0});
        removeEntry();
        std::string objectName;
        std::shared_ptr<void> object;
        KSMessageContent* content = record->content.get();
        // The general KSMediaMessageContent cast has to stay last: it matches short videos as
        // well, and they would then miss the move into the cache.
        if (auto* image = dynamic_cast<KSImageMessage*>(content)) {
          image->setImageUrl(url);
          // For an image, the send is also given the local path, as a std::string behind a void
          // pointer. The other types pass a null object.
          object = std::make_shared<std::string>(image->localPath().value_or(""));
        } else if (auto* file = dynamic_cast<KSFileMessage*>(content)) {
          file->setFileUrl(url);
        } else if (auto* sight = dynamic_cast<KSSightMessage*>(content)) {
          // The address must be set before the move, because moveSightFileToCache names its
          // destination after the remote address.
          sight->setSightUrl(url);
          sight->setLocalPath(moveSightFileToCache(*sight));
          objectName = KSSightMessage::kObjectName;
        } else if (auto* voice = dynamic_cast<KSHQVoiceMessage*>(content)) {
          voice->setRemoteUrl(url);
          objectName = KSHQVoiceMessage::kObjectName;
        } else if (auto* media = dynamic_cast<KSMediaMessageContent*>(content)) {
          media->setRemoteUrl(url);
        }
        // Stored before the send, so the row already has the remote address if the send itself
        // fails, and a later attempt need not depend on this upload's memory.
        engine_->set_content(record->messageId, storedPayloadOfMessageContent(content), objectName);
        TellOwnerUploaded(owner, record->content);
        // The send works on a further copy, and TellOwnerWhenSent is given that same copy, because
        // its status, UID and time are filled in there and not in `record`.
        auto sending = record->copy();
        KSSendSuccess done = success;
        KSSendError failed = error;
        TellOwnerWhenSent(owner, sending, done, failed);
        sendSavedMessage(sending, object, pushContent, pushData, false, std::move(done),
                         std::move(failed));
      },
      [this, alive, owner, record, removeEntry, error, start, word, sizeForLog](int code) {
        if (!alive.lock()) return;
        KSFwLog::log(KSLogLevelE, KSLogTypeMED, kMediaTag,
                     "type:%@,media_type:%@,size:%@,url:%@,duration:%@,code:%@",
                     {"upload", word, sizeForLog, fileServer(), KSMediaSince(start), code});
        removeEntry();
        // The status is written to the store before the caller's block runs, so a caller that
        // reads the row inside its block finds 20 and not 10.
        EndRecord(*this, record, kStatusFailed, owner);
        if (error) error(code, record->messageId);
      },
      [this, alive, owner, record, removeEntry, cancel, start, word, sizeForLog] {
        if (!alive.lock()) return;
        KSFwLog::log(KSLogLevelI, KSLogTypeMED, kMediaTag,
                     "type:%@,media_type:%@,size:%@,duration:%@,code:%@,user_stop:%@",
                     {"upload", word, sizeForLog, KSMediaSince(start), 0, "cancel"});
        removeEntry();
        // Same order as for a failure, with 70 as the final status; the cancel block is called in
        // place of the error block.
        EndRecord(*this, record, kStatusCanceled, owner);
        if (cancel) cancel(record->messageId);
      },
      [] {}, mediaEnvironment());
  // Queued before start(), and therefore ahead of the removal that the uploader's blocks post.
  // After an export this assignment overwrites the entry that held the record.
  mutableSetWorkingQueue().post([this, id, uploader] { mediaState().mediaSendingDict[id] = uploader; });
  uploader->start();
}

// The caller uploads by itself and reports through the holder it is given. No bytes are read,
// compressed or checked against a size or duration limit here, and the holder's three end blocks
// take the place of the uploader's.
std::shared_ptr<KSMessage> KSIMClient::sendMediaMessage(
    uint64_t conversationType, const std::string& targetId,
    std::shared_ptr<KSMessageContent> content, const std::optional<std::string>& pushContent,
    const std::optional<std::string>& pushData, KSMediaUploadPrepare uploadPrepare,
    KSMediaProgress progress, KSSendSuccess success, KSSendError error, KSMediaCancel cancel) {
  entryLine("sendMediaMessage:targetId:content:pushContent:pushData:uploadPrepare:progress:success:error:cancel:");
  if (Refused(conversationType, targetId, content.get(), false, error)) return nullptr;
  const std::shared_ptr<KSMessage> stored =
      StoredRecord(*this, conversationType, targetId, content, error);
  if (!stored) return nullptr;
  std::shared_ptr<KSMessage> record = WorkingRecord(*stored);
  if (std::dynamic_pointer_cast<KSImageMessage>(record->content)) {
    // Without bytes to pass, the image's own original data is written to the cache, uncompressed.
    record = saveImageMessageToFile(record, std::nullopt);
  }
  const int64_t start = KSMediaNowMs();
  const int64_t id = record->messageId;
  auto* media = dynamic_cast<KSMediaMessageContent*>(record->content.get());
  // A content that is not a media one is allowed in this overload, and its log lines then carry an
  // empty word.
  const std::string word =
      media ? MediaWord(dynamic_cast<KSImageMessage*>(media) ? 1 : 4) : std::string();
  auto alive = alive_;
  auto removeEntry = [this, id] {
    mutableSetWorkingQueue().post([this, id] { mediaState().mediaSendingDict.erase(id); });
  };
  auto holder = std::make_shared<KSUploadMediaStatusListener>(
      record,
      [progress, id](int percent) {
        if (progress) progress(percent, id);
      },
      [this, alive, stored, record, removeEntry, pushContent, pushData, success, error, start,
       word](std::shared_ptr<KSMessageContent> uploaded) {
        // The same guard as in uploadMediaStep: without the client, neither the store nor the
        // caller's blocks are reached.
        if (!alive.lock()) return;
        KSFwLog::log(KSLogLevelI, KSLogTypeMED, kMediaTag,
                     "type:%@,media_type:%@,size:%@,duration:%@,code:%@",
                     {"upload", word, 0, KSMediaSince(start), 0});
        removeEntry();
        // The caller may hand back a whole new content, which replaces the working one. With null,
        // the content that was prepared here is kept and sent.
        if (uploaded) record->content = uploaded;
        engine_->set_content(record->messageId,
                             storedPayloadOfMessageContent(record->content.get()), "");
        // Only the remote address goes back to the caller's record; its content object is not
        // replaced by the uploaded one.
        TellOwnerUploaded(stored, record->content);
        KSSendSuccess done = success;
        KSSendError failed = error;
        TellOwnerWhenSent(stored, record, done, failed);
        // The working record itself is sent here, not a copy of it, so that is also the one
        // TellOwnerWhenSent listens to.
        sendSavedMessage(record, nullptr, pushContent, pushData, false, std::move(done),
                         std::move(failed));
      },
      [this, alive, stored, record, removeEntry, error, start, word](int code) {
        if (!alive.lock()) return;
        KSFwLog::log(KSLogLevelI, KSLogTypeMED, kMediaTag,
                     "type:%@,media_type:%@,size:%@,duration:%@,code:%@",
                     {"upload", word, 0, KSMediaSince(start), code});
        removeEntry();
        EndRecord(*this, record, kStatusFailed, stored);
        if (error) error(code, record->messageId);
      },
      [this, alive, stored, record, removeEntry, cancel, start, word] {
        if (!alive.lock()) return;
        KSFwLog::log(KSLogLevelI, KSLogTypeMED, kMediaTag,
                     "type:%@,media_type:%@,size:%@,duration:%@,code:%@,user_stop:%@",
                     {"upload", word, 0, KSMediaSince(start), 0, "cancel"});
        removeEntry();
        EndRecord(*this, record, kStatusCanceled, stored);
        if (cancel) cancel(record->messageId);
      });
  // Registered before the caller sees the holder. A caller that finishes inside `uploadPrepare`
  // posts the removal, which has to come after this insertion or the entry would stay.
  mutableSetWorkingQueue().post([this, id, holder] { mediaState().mediaSendingDict[id] = holder; });
  if (uploadPrepare) uploadPrepare(holder);
  return stored;
}

std::shared_ptr<KSMessage> KSIMClient::sendImageMessage(
    uint64_t conversationType, const std::string& targetId,
    std::shared_ptr<KSMessageContent> content, const std::optional<std::string>& pushContent,
    const std::optional<std::string>& pushData, KSImageUploadPrepare uploadPrepare,
    KSMediaProgress progress, KSSendSuccess success, KSSendError error) {
  entryLine("sendImageMessage:targetId:content:pushContent:pushData:uploadPrepare:progress:success:error:");
  // The only send here that accepts type 6.
  if (Refused(conversationType, targetId, content.get(), true, error)) return nullptr;
  const std::shared_ptr<KSMessage> stored =
      StoredRecord(*this, conversationType, targetId, content, error);
  if (!stored) return nullptr;
  // Any content type is accepted: for one that is not an image, saveImageMessageToFile returns the
  // working record unchanged.
  std::shared_ptr<KSMessage> record = saveImageMessageToFile(WorkingRecord(*stored), std::nullopt);
  const int64_t id = record->messageId;
  auto alive = alive_;
  // This holder is not entered in the sending register, so cancelSendMediaMessage finds nothing
  // for its id and returns false. The end comes through the success or the error block, and there
  // is none for cancelling.
  auto holder = std::make_shared<KSUploadImageStatusListener>(
      record,
      [progress, id](int percent) {
        if (progress) progress(percent, id);
      },
      [this, alive, stored, record, pushContent, pushData, success,
       error](std::shared_ptr<KSMessageContent> uploaded) {
        if (!alive.lock()) return;
        auto* image = dynamic_cast<KSImageMessage*>(record->content.get());
        std::shared_ptr<void> previous;
        if (image) {
          // Read before the new address is set below, since the send is given the address the
          // image had until then.
          previous = std::make_shared<std::string>(image->imageUrl().value_or(""));
          if (auto* given = dynamic_cast<KSImageMessage*>(uploaded.get())) {
            // Only the address is taken from the content handed back; the rest of the working
            // image stays as it was. If the content is null or not an image, the old address is
            // kept as well.
            image->setImageUrl(given->imageUrl());
          }
        }
        TellOwnerUploaded(stored, record->content);
        KSSendSuccess done = success;
        KSSendError failed = error;
        TellOwnerWhenSent(stored, record, done, failed);
        sendSavedMessage(record, previous, pushContent, pushData, false, std::move(done),
                         std::move(failed));
      },
      [this, alive, stored, record, error](int code) {
        if (!alive.lock()) return;
        // The row ends failed rather than sending for ever.
        EndRecord(*this, record, kStatusFailed, stored);
        if (error) error(code, record->messageId);
      });
  if (uploadPrepare) uploadPrepare(holder);
  return stored;
}

// Finds out which phase the send is in by the type of its entry. A waiting export is stopped by
// erasing the entry, an uploader or a holder by calling it; those two leave the register through
// their own cancel blocks.
bool KSIMClient::cancelSendMediaMessage(int64_t messageId) {
  std::optional<MediaState::Sending> entry;
  mutableSetWorkingQueue().sync([&] {
    auto& table = mediaState().mediaSendingDict;
    auto it = table.find(messageId);
    if (it == table.end()) return;
    // Copied before the erase below, which would destroy the original. The copy also keeps the
    // uploader or holder alive for the call made after the queue is left.
    entry = it->second;
    // A record whose short video is being exported: the export finds no entry and stops.
    if (std::holds_alternative<std::shared_ptr<KSMessage>>(it->second)) table.erase(it);
  });
  // No entry means that the send has ended, went straight to the ordinary path or was never
  // registered.
  if (!entry) return false;
  if (std::holds_alternative<std::shared_ptr<KSMessage>>(*entry)) {
    // The export's end finds no entry and ends the record as cancelled.
  } else if (auto* uploader = std::get_if<std::shared_ptr<KSMediaUploader>>(&*entry)) {
    (*uploader)->cancel();
  } else if (auto* holder = std::get_if<std::shared_ptr<KSUploadMediaStatusListener>>(&*entry)) {
    (*holder)->cancelUpload();
  }
  // True says that the request was passed on. The record becomes 70 later, when the export or
  // upload reports its end.
  return true;
}
