/*
 * Builds, serialises and restores messages that carry a file or a place, and picks the upload
 * media type of a content. Both messages have two stored forms: compact JSON, written by encode
 * and read by decodeWithData, and a keyed archive, written by encodeWithCoder and read by
 * initWithCoder. The JSON reader is told where its data came from and takes a file's local path
 * from local data alone. A received map picture is kept together with its base64 text, so that
 * encode can tell whether the picture was replaced in between.
 */
#include "messaging/model/file_message.h"

#include <cstdio>
#include <filesystem>

#include "messaging/infra/dictionary.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/utilities.h"
#include "messaging/model/image_message.h"
#include "messaging/model/internal/json_values.h"
#include "messaging/model/internal/media_values.h"
#include "messaging/model/voice_message.h"
#include "platform/base/bundle.h"

namespace {

// Takes the part after the last dot and keeps its case: "a/b.tar.gz" gives "gz". "README", "name."
// and ".profile" all give "bin", since the standard library sees no extension in a name that
// merely starts with a dot.
std::string ExtensionOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ext.empty() ? "bin" : ext;
}

std::string SixDecimals(double v) {
  // snprintf cuts off text that does not fit and still terminates it, so a huge value loses digits
  // but cannot overrun the buffer. 121.4737 becomes "121.473700".
  char text[64];
  snprintf(text, sizeof text, "%f", v);
  return text;
}

}  // namespace

const KSMessageContentType& KSFileMessage::contentType() {
  // The local static is built once, on the first call, and the same object is returned from then
  // on. Its factory makes an empty message for a decoder to fill.
  static const KSMessageContentType type("KSFileMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSFileMessage>(); });
  return type;
}

std::shared_ptr<KSFileMessage> KSFileMessage::messageWithFile(std::optional<std::string> path) {
  auto message = std::make_shared<KSFileMessage>();
  // "/tmp/report.pdf" gives type "pdf" and name "report.pdf". A bare "report.pdf" gives the type
  // but no name, because getFileName needs a slash. An absent or empty path leaves type empty and
  // size 0.
  if (path && !path->empty()) {
    message->type = ExtensionOf(*path);
    message->name_ = getFileName(*path);
    message->size = getFileSize(*path);
  }
  // The path is moved last because the three lookups above still read it.
  message->local_path_ = std::move(path);
  return message;
}

std::optional<std::string> KSFileMessage::getFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return std::nullopt;
  return path.substr(slash + 1);
}

int64_t KSFileMessage::getFileSize(const std::string& path) { return ks_model::FileSizeOf(path); }

std::optional<std::string> KSFileMessage::localPath() const {
  // The correction is made on each read and not written back, so local_path_ keeps the path as it
  // was set. Paths that isLocalPath rejects are returned unchanged.
  if (local_path_ && KSUtilities::isLocalPath(*local_path_)) {
    return KSUtilities::getCorrectedFilePath(*local_path_);
  }
  return local_path_;
}

std::optional<std::string> KSFileMessage::encode() const {
  base::Json json = base::Json::object();
  KSCoder::putText(json, "localPath", localPath());
  // An empty address is left out just like an absent one.
  if (auto url = fileUrl(); url && !url->empty()) json["fileUrl"] = *url;
  KSCoder::putText(json, "name", name_);
  json["size"] = size;
  json["type"] = type.empty() ? std::string("bin") : type;
  KSCoder::putText(json, "extra", extra);
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/false);
  return ks_model::DumpCompact(json);
}

void KSFileMessage::decodeWithData(const std::optional<std::string>& data, KSDecodeSource source) {
  auto dict = KSDictionary::initWithDictionary(ks_model::ParseContentObject(data));
  // Unparsable data leaves the message as it was, with no field half updated.
  if (!dict) return;
  // A path in a message from the network would name a file on another device, so it is dropped and
  // the field cleared.
  local_path_ =
      source == KSDecodeSource::kLocal ? dict->stringObjectForKey("localPath") : std::nullopt;
  setFileUrl(trustedAddress(dict->stringObjectForKey("fileUrl"), source));
  name_ = dict->stringObjectForKey("name");
  size = ks_model::IntegerOf(dict->numberObjectForKey("size"));
  // A missing type becomes the empty string, which encode writes as "bin".
  type = dict->stringObjectForKey("type").value_or("");
  extra = dict->stringObjectForKey("extra");
  decodeUserInfo(dict->objectForKey("user"), source);
}

std::optional<std::vector<std::string>> KSFileMessage::getSearchableWords() const {
  // No name means no list at all, not a list holding an empty word.
  if (!name_ || name_->empty()) return std::nullopt;
  return std::vector<std::string>{*name_};
}

std::optional<std::string> KSFileMessage::conversationDigest() const {
  const std::string file = base::Bundle::main().localized("File", KSDigestTable, "文件");
  return digestOf("[" + file + "] " + name_.value_or(""));
}

void KSFileMessage::encodeWithCoder(base::Json& coder) const {
  // The archive gets the path as set, not the corrected one; localPath() corrects it when it is
  // read after restoring.
  KSCoder::putText(coder, "localPath", local_path_);
  KSCoder::putText(coder, "extra", extra);
  KSCoder::putText(coder, "name", name_);
  coder["size"] = size;
  KSCoder::putText(coder, "fileUrl", fileUrl());
}

void KSFileMessage::initWithCoder(const KSCoder& coder) {
  local_path_ = coder.text("localPath");
  extra = coder.text("extra");
  name_ = coder.text("name");
  size = coder.integer("size");
  setFileUrl(coder.text("fileUrl"));
}

const KSMessageContentType& KSLocationMessage::contentType() {
  static const KSMessageContentType type("KSLocationMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSLocationMessage>(); });
  return type;
}

std::shared_ptr<KSLocationMessage> KSLocationMessage::messageWithLocationImage(
    std::optional<media::Bitmap> image, KSLocationCoordinate location,
    std::optional<std::string> locationName) {
  auto message = std::make_shared<KSLocationMessage>();
  if (image) {
    message->thumbnailImage =
        KSUtilities::imageByScalingAndCropSize(*image, {kMapWidth, kMapHeight});
  }
  message->location = location;
  // An absent name is replaced by the coordinate, longitude first: longitude 121.4737 and latitude
  // 31.2304 give "121.473700 31.230400". A name that is present but empty is kept.
  message->locationName =
      locationName ? std::move(locationName)
                   : SixDecimals(location.longitude) + " " + SixDecimals(location.latitude);
  return message;
}

std::string KSLocationMessage::description() const {
  return "location info (" + SixDecimals(location.longitude) + ", " +
         SixDecimals(location.latitude) + ")";
}

std::optional<std::string> KSLocationMessage::encode() const {
  base::Json json = base::Json::object();
  json["longitude"] = location.longitude;
  json["latitude"] = location.latitude;
  // "poi" and "content" follow in order; the list ends at the first absent value.
  if (locationName) {
    json["poi"] = *locationName;
    // thumbnailImage is a public field, so no setter can note a change; comparing it with the
    // received picture finds out instead. The leading test is needed because two absent pictures
    // compare equal and would otherwise count as an unchanged one.
    auto picture = ks_model::ThumbnailText(thumbnailImage, received_content_,
                                           thumbnailImage && thumbnailImage == received_picture_);
    if (picture) json["content"] = *picture;
  }
  KSCoder::putText(json, "extra", extra);
  encodeSharedParts(json, /*withMentionedInfo=*/true, /*withBurnDuration=*/true);
  return ks_model::DumpCompact(json);
}

void KSLocationMessage::decodeWithData(const std::optional<std::string>& data,
                                       KSDecodeSource source) {
  if (!data) return;
  auto dict = KSDictionary::initWithDictionary(ks_model::ParseContentObject(data));
  if (!dict) {
    ks_model::ContentDebug(KSLogLevelE, "KSLocationMessage",
                           "decode error " + std::string("the bytes hold no JSON object"));
    return;
  }
  auto content = dict->stringObjectForKey("content");
  extra = dict->stringObjectForKey("extra");
  destructDuration = ks_model::UnsignedOf(dict->objectForKey("burnDuration"));
  decodeMentionedInfo(dict->objectForKey("mentionedInfo"));
  decodeUserInfo(dict->objectForKey("user"), source);
  if (content) {
    auto bytes = KSUtilities::dataWithBase64EncodedString(*content);
    // Text that is not valid base64 leaves the message without a picture, while the text itself is
    // still remembered. encode then does not treat it as an unchanged picture, since there is no
    // picture to compare.
    thumbnailImage = bytes ? ks_model::ThumbnailFromBytes(*bytes) : std::nullopt;
    received_content_ = content;
    received_picture_ = thumbnailImage;
  }
  auto latitude = dict->numberObjectForKey("latitude");
  auto longitude = dict->numberObjectForKey("longitude");
  // Both numbers must be there, or the old location stays, which is (0, 0) in a new message. This
  // avoids pairing a new latitude with an old longitude.
  if (latitude && longitude && latitude->is_number() && longitude->is_number()) {
    // The struct takes latitude first, while the texts and the JSON put longitude first; swapping
    // them would compile without complaint.
    location = {latitude->get<double>(), longitude->get<double>()};
  }
  locationName = dict->stringObjectForKey("poi");
}

std::optional<std::string> KSLocationMessage::conversationDigest() const {
  return localizedDigest(kObjectName);
}

void KSLocationMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "extra", extra);
  // The picture is archived but its received text is not, so a message restored into a new object
  // has its picture encoded afresh by encode.
  ks_model::PutPicture(coder, "thumbnailImage", thumbnailImage);
  KSCoder::putText(coder, "locationName", locationName);
  coder["latitude"] = location.latitude;
  coder["longitude"] = location.longitude;
  coder["burnDuration"] = destructDuration;
}

void KSLocationMessage::initWithCoder(const KSCoder& coder) {
  extra = coder.text("extra");
  thumbnailImage = ks_model::PictureOf(coder, "thumbnailImage");
  locationName = coder.text("locationName");
  // A coordinate that is missing or not a number reads as 0.0 on its own, unlike in
  // decodeWithData, which takes both or neither.
  auto number = [&](const char* key) {
    auto it = coder.root().find(key);
    return it != coder.root().end() && it->is_number() ? it->get<double>() : 0.0;
  };
  location = {number("latitude"), number("longitude")};
  destructDuration = coder.unsignedInteger("burnDuration");
}

uint64_t KSGetMediaType(const KSMessageContent& content) {
  // The pointer form of the cast yields null on a mismatch, so the tests can be tried in turn, and
  // a subclass gets the value of its base. KSGIFMessage is a sibling of KSImageMessage, not a
  // subclass, and so reaches the last return.
  if (dynamic_cast<const KSImageMessage*>(&content)) return KSMediaTypeImage;
  if (dynamic_cast<const KSFileMessage*>(&content)) return KSMediaTypeFile;
  if (dynamic_cast<const KSHQVoiceMessage*>(&content)) return KSMediaTypeAudio;
  return UINT64_MAX;
}
