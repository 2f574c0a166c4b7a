/*
 * Builds a short-video content from a path or an asset, compresses the video, and converts the
 * content to and from message JSON and a keyed archive. Compression tries exportSettings() first
 * and fallbackExportSettings() when that export fails; success on either path ends in exported(),
 * which moves path, name and size to the new file together. The thumbnail has two forms, a bitmap
 * and the base64 text it arrived as, and thumbnail_is_text_ records that the bitmap was decoded
 * from that text. encode() writes the JSON that decodeWithData() reads, while the coder methods
 * store the picture and leave the base64 text out.
 */
#include "messaging/model/sight_message.h"

#include <cinttypes>
#include <cstdio>

#include "messaging/infra/dictionary.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/infra/utilities.h"
#include "messaging/model/internal/json_values.h"
#include "messaging/model/internal/media_values.h"
#include "platform/base/clock.h"
#include "platform/base/container.h"

namespace {

// With the clock at 1700000000000 ms the name is "video_1700000000000.mp4".
std::string NewVideoName() { return "video_" + std::to_string(base::clock().now_ms()) + ".mp4"; }

const char* StatusWord(KSVideoExportStatus status) {
  switch (status) {
    case KSVideoExportStatus::kCompleted:
      return "completed";
    case KSVideoExportStatus::kFailed:
      return "failed";
    case KSVideoExportStatus::kCancelled:
      return "cancelled";
  }
  // Reached only by a value outside the three cases. The switch has no default label, so compilers
  // that check enum switches can report a status added later.
  return "unknown";
}

}  // namespace

// Built on the first call and shared from then on. The lambda makes an empty content with every
// field at its default.
const KSMessageContentType& KSSightMessage::contentType() {
  static const KSMessageContentType type("KSSightMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSSightMessage>(); });
  return type;
}

std::shared_ptr<KSSightMessage> KSSightMessage::messageWithLocalPath(
    std::optional<std::string> path, std::optional<media::Bitmap> thumbnail, uint64_t duration) {
  auto message = std::make_shared<KSSightMessage>();
  if (thumbnail) {
    const KSLocalConfiguration& config = KSLocalConfiguration::sharedInstance();
    message->thumbnail_ =
        KSUtilities::generateThumbnail(*thumbnail, {static_cast<double>(config.thumbnailWidth()),
                                                    static_cast<double>(config.thumbnailHeight())});
  }
  message->duration = duration;
  // The size must be read before the next line moves `path` away.
  message->size = path ? ks_model::FileSizeOf(*path) : 0;
  message->local_path_ = std::move(path);
  return message;
}

std::shared_ptr<KSSightMessage> KSSightMessage::messageWithAsset(
    std::shared_ptr<KSVideoAsset> asset, std::optional<media::Bitmap> thumbnail,
    uint64_t duration) {
  auto message = std::make_shared<KSSightMessage>();
  // Read before `asset` is moved below. A derived asset keeps 0 here until exported() measures the
  // finished file.
  message->size = asset && asset->plainFile ? ks_model::FileSizeOf(asset->path) : 0;
  message->asset = std::move(asset);
  message->thumbnail_ = std::move(thumbnail);
  message->duration = duration;
  return message;
}

std::optional<std::string> KSSightMessage::localPath() const {
  // The correction is made on each read and is not stored, so local_path_ keeps the text it was
  // given.
  if (local_path_ && KSUtilities::isLocalPath(*local_path_)) {
    return KSUtilities::getCorrectedFilePath(*local_path_);
  }
  return local_path_;
}

std::optional<std::string> KSSightMessage::name() const {
  // Kept in a mutable member so that later calls, and the JSON written by encode(), agree on one
  // name.
  if (!name_) name_ = NewVideoName();
  return name_;
}

std::optional<media::Bitmap> KSSightMessage::thumbnailImage() const {
  // A stored bitmap wins over the text. If decoding fails, thumbnail_ stays absent and the next
  // call tries again; the flag is set only when a bitmap really came from the text.
  if (!thumbnail_ && thumbnailBase64String) {
    thumbnail_ = ks_model::ThumbnailFromBase64(*thumbnailBase64String);
    thumbnail_is_text_ = thumbnail_.has_value();
  }
  return thumbnail_;
}

// One object for all contents, returned by reference: a change made through it applies to every
// export started afterwards.
KSVideoExportSettings& KSSightMessage::exportSettings() {
  static KSVideoExportSettings settings = KSVideoExportSettings::shortVideo();
  return settings;
}

KSVideoExportSettings& KSSightMessage::fallbackExportSettings() {
  static KSVideoExportSettings settings = KSVideoExportSettings::mediumQuality();
  return settings;
}

// Call this once the file at `path` is complete, since its size is measured here.
void KSSightMessage::exported(const std::string& file_name, const std::string& path) {
  local_path_ = path;
  name_ = file_name;
  size = ks_model::FileSizeOf(path);
}

void KSSightMessage::compressAsynchronouslyWithCompletion(
    std::function<void(std::shared_ptr<KSSightMessage>)> completion) {
  // An asset already set wins over the path. It also stays set after the export, so a second call
  // starts again from the source video and not from the compressed result.
  if (!asset && local_path_ && !local_path_->empty()) {
    asset = std::make_shared<KSVideoAsset>(KSVideoAsset{*localPath(), true});
  }
  // Cleared only after localPath() was read above. Until an export completes the path is empty,
  // and encode() then leaves "localPath" out.
  local_path_ = "";
  if (!asset) {
    if (completion) completion(nullptr);
    return;
  }
  // Name and output path are made once and handed on to the fallback, so both attempts write the
  // same file.
  std::string file_name = NewVideoName();
  std::string output = (base::Container::tmp() / file_name).string();
  // The content must already be owned by a shared_ptr, or this throws. The copy held by the
  // callback keeps the content alive until the export reports back.
  auto self = shared_from_this();
  KSExportVideoAsynchronously(
      asset->path, output, exportSettings(),
      [self, file_name, output, completion = std::move(completion)](KSVideoExportResult result) {
        if (result.status == KSVideoExportStatus::kCompleted) {
          self->exported(file_name, output);
          if (completion) completion(self);
        } else if (result.status == KSVideoExportStatus::kFailed) {
          // `completion` is passed on and not called here, so the outcome of the fallback is what
          // the caller hears.
          self->systemCompressAsynchronouslyWithName(file_name, output, completion);
        } else {
          fprintf(stderr, "compress asynchronousl    ystatus %s, error %s\n",
                  StatusWord(result.status), result.error.c_str());
        }
      });
}

// When called directly, `asset` must already be set: unlike the first export, this one does not
// derive it from the local path.
void KSSightMessage::systemCompressAsynchronouslyWithName(
    std::string file_name, std::string output,
    std::function<void(std::shared_ptr<KSSightMessage>)> completion) {
  if (!asset) {
    if (completion) completion(nullptr);
    return;
  }
  auto self = shared_from_this();
  KSExportVideoAsynchronously(
      asset->path, output, fallbackExportSettings(),
      [self, file_name, output, completion = std::move(completion)](KSVideoExportResult result) {
        if (result.status == KSVideoExportStatus::kCompleted) {
          self->exported(file_name, output);
          if (completion) completion(self);
        } else if (result.status == KSVideoExportStatus::kFailed) {
          KSFwLog::log(KSLogLevelE, KSLogTypeDEB, "KSSightMessage", "\"export failed: %@\"",
                       {result.error});
          // No further attempt follows. exported() has not run, so name and size still describe
          // the content as it was before.
          if (completion) completion(nullptr);
        } else {
          fprintf(stderr, "compress asynchronousl    ystatus %s, error %s\n",
                  StatusWord(result.status), result.error.c_str());
        }
      });
}

std::optional<std::string> KSSightMessage::encode() const {
  // Read without filling the thumbnail cache: encoding runs on the send queue while the owner
  // of the content may read it.
  std::optional<media::Bitmap> picture = thumbnail_;
  bool picture_is_text = thumbnail_is_text_;
  // The same decoding as in thumbnailImage(), but into local variables; the flag travels with the
  // local bitmap.
  if (!picture && thumbnailBase64String) {
    picture = ks_model::ThumbnailFromBase64(*thumbnailBase64String);
    picture_is_text = picture.has_value();
  }
  const std::optional<std::string> thumbnail =
      ks_model::ThumbnailText(picture, thumbnailBase64String, picture_is_text);
  ks_model::ContentDebug(
      KSLogLevelV, "KSSightMessage",
      "thumbnailBase64String = " + std::to_string(thumbnail ? thumbnail->size() : 0));
  base::Json json = base::Json::object();
  KSCoder::putText(json, "content", thumbnail);
  // Path, address and name are written only when not empty. name() makes and keeps a name when
  // none is stored, so encoding can fix the name of the content.
  if (auto path = localPath(); path && !path->empty()) json["localPath"] = *path;
  if (auto url = sightUrl(); url && !url->empty()) json["sightUrl"] = *url;
  if (auto n = name(); n && !n->empty()) json["name"] = *n;
  KSCoder::putText(json, "extra", extra);
  // Duration and size go out as decimal text, so 12 seconds becomes "12". The archive below holds
  // them as numbers.
  json["duration"] = std::to_string(duration);
  json["size"] = std::to_string(size);
  encodeSharedParts(json, /*withMentionedInfo=*/true, /*withBurnDuration=*/true);
  return ks_model::DumpCompact(json);
}

void KSSightMessage::decodeWithData(const std::optional<std::string>& data, KSDecodeSource source) {
  // Absent data, or data that does not parse, returns early and leaves the content unchanged.
  if (!data) return;
  auto json = ks_model::ParseContentObject(data);
  if (!json) return;
  using ks_model::Member;
  using ks_model::PlainText;
  thumbnailBase64String = PlainText(Member(*json, "content"));
  // The old bitmap has to go, or thumbnailImage() would keep returning it and never look at the
  // new text.
  thumbnail_.reset();
  thumbnail_is_text_ = false;
  // A path is taken only from local data. From any other source it becomes absent, which also
  // clears a path held before.
  local_path_ =
      source == KSDecodeSource::kLocal ? PlainText(Member(*json, "localPath")) : std::nullopt;
  setSightUrl(trustedAddress(PlainText(Member(*json, "sightUrl")), source));
  name_ = PlainText(Member(*json, "name"));
  extra = PlainText(Member(*json, "extra"));
  destructDuration = ks_model::UnsignedOf(Member(*json, "burnDuration"));
  duration = ks_model::UnsignedOf(Member(*json, "duration"));
  size = ks_model::IntegerOf(Member(*json, "size"));
  decodeUserInfo(Member(*json, "user"), source);
  decodeMentionedInfo(Member(*json, "mentionedInfo"));
}

std::optional<std::string> KSSightMessage::conversationDigest() const {
  return localizedDigest(destructDuration != 0 ? "BurnAfterRead" : kObjectName);
}

void KSSightMessage::encodeWithCoder(base::Json& coder) const {
  // The stored path and name are archived as they are, not through localPath() and name(): the
  // path is corrected when it is read later, and archiving does not invent a name.
  KSCoder::putText(coder, "localPath", local_path_);
  KSCoder::putText(coder, "sightUrl", sightUrl());
  // Going through the accessor decodes a thumbnail that so far exists only as text, so that it
  // reaches the archive too.
  ks_model::PutPicture(coder, "thumbnailImage", thumbnailImage());
  KSCoder::putText(coder, "name", name_);
  KSCoder::putText(coder, "extra", extra);
  coder["duration"] = duration;
  coder["size"] = size;
  coder["burnDuration"] = destructDuration;
}

void KSSightMessage::initWithCoder(const KSCoder& coder) {
  local_path_ = coder.text("localPath");
  setSightUrl(coder.text("sightUrl"));
  thumbnail_ = ks_model::PictureOf(coder, "thumbnailImage");
  name_ = coder.text("name");
  extra = coder.text("extra");
  duration = coder.unsignedInteger("duration");
  size = coder.integer("size");
  destructDuration = coder.unsignedInteger("burnDuration");
}
