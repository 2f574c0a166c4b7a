/*
 * Builds, serialises and restores still pictures and animated GIFs as message contents. A still
 * picture's thumbnail can exist as a bitmap, as the base64 text it arrived in, or as both; a flag
 * records that the bitmap was decoded from that text, and encode passes the flag on so the text
 * can be reused. Decoding JSON stores the text alone, and the bitmap is made when thumbnailImage()
 * is first asked for it. The GIF type has no thumbnail and carries the file's addresses, size and
 * dimensions.
 */
#include "messaging/model/image_message.h"

#include "messaging/infra/dictionary.h"
#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/infra/utilities.h"
#include "messaging/model/internal/json_values.h"
#include "messaging/model/internal/media_values.h"
#include "platform/base/container.h"

using ks_model::ContentDebug;

const KSMessageContentType& KSImageMessage::contentType() {
  static const KSMessageContentType type("KSImageMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSImageMessage>(); });
  return type;
}

// The factories call this on a new message, where thumbnail_is_text_ is still false, so the flag
// needs no reset here. Without a source picture the thumbnail stays absent.
void KSImageMessage::makeThumbnail(const std::optional<media::Bitmap>& from) {
  if (!from) return;
  const KSLocalConfiguration& config = KSLocalConfiguration::sharedInstance();
  thumbnail_ =
      KSUtilities::generateThumbnail(*from, {static_cast<double>(config.thumbnailWidth()),
                                             static_cast<double>(config.thumbnailHeight())});
}

std::shared_ptr<KSImageMessage> KSImageMessage::messageWithImage(media::Bitmap image) {
  auto message = std::make_shared<KSImageMessage>();
  message->originalImage = std::move(image);
  message->makeThumbnail(message->originalImage);
  return message;
}

std::shared_ptr<KSImageMessage> KSImageMessage::messageWithImageData(std::string data) {
  auto message = std::make_shared<KSImageMessage>();
  // The thumbnail must be made before the next line moves the bytes away. The decoded picture is
  // not kept; originalImageData() later returns these bytes exactly as given.
  message->makeThumbnail(ks_model::PictureFromBytes(data));
  message->originalData = std::move(data);
  return message;
}

std::shared_ptr<KSImageMessage> KSImageMessage::messageWithImageURI(
    std::optional<std::string> path) {
  auto message = std::make_shared<KSImageMessage>();
  // The path doubles as the image address until another one is set. An absent path is stored as an
  // empty address, not as an absent one.
  message->setImageUrl(path.value_or(""));
  if (path) {
    auto bytes = base::Container::read_file(*path);
    // A file that cannot be read leaves originalImage absent, and the message then gets no
    // thumbnail either; the caller sees no error.
    if (bytes.ok()) message->originalImage = ks_model::PictureFromBytes(bytes.value());
  }
  message->makeThumbnail(message->originalImage);
  return message;
}

std::optional<media::Bitmap> KSImageMessage::thumbnailImage() const {
  // This const method fills a mutable cache without a lock, so two threads must not call it on the
  // same message at once. A bitmap that is already set wins over the text. If the text does not
  // decode, the cache stays empty and each later call tries again and logs.
  if (!thumbnail_ && thumbnailBase64String) {
    thumbnail_ = ks_model::ThumbnailFromBase64(*thumbnailBase64String);
    thumbnail_is_text_ = thumbnail_.has_value();
  }
  if (!thumbnail_) {
    ContentDebug(KSLogLevelI, "KSImageMessage", ">>>>>>>> Error!!!!!!!! thumbnail is missing...");
  }
  return thumbnail_;
}

std::optional<std::string> KSImageMessage::imageUrl() const {
  return ks_model::CorrectedPath(remoteUrl());
}

std::optional<std::string> KSImageMessage::originalImageData() const {
  if (originalData) return originalData;
  if (originalImage) return ks_model::PictureBytes(*originalImage);
  // Asking first whether there is any thumbnail avoids the log entry that thumbnailImage() writes
  // when it finds none.
  if (!thumbnail_ && !thumbnailBase64String) return std::nullopt;
  auto thumbnail = thumbnailImage();
  // Reached when the text is present but does not decode to a picture.
  if (!thumbnail) return std::nullopt;
  return ks_model::PictureBytes(*thumbnail);
}

std::optional<std::string> KSImageMessage::encode() const {
  base::Json json = base::Json::object();
  // Read without filling the thumbnail cache: encoding runs on the send queue while the owner
  // of the content may read it.
  std::optional<media::Bitmap> picture = thumbnail_;
  // The flag is copied along with the bitmap, as the two belong together: a thumbnail set by the
  // owner has it false, one decoded from the text has it true. The block below repeats the work of
  // thumbnailImage() on these local copies.
  bool picture_is_text = thumbnail_is_text_;
  if (!picture && thumbnailBase64String) {
    picture = ks_model::ThumbnailFromBase64(*thumbnailBase64String);
    picture_is_text = picture.has_value();
  }
  // Text that failed to decode still gets here, with no picture and the flag false. With neither a
  // bitmap nor a text the call is skipped.
  const std::optional<std::string> thumbnail =
      thumbnail_ || thumbnailBase64String
          ? ks_model::ThumbnailText(picture, thumbnailBase64String, picture_is_text)
          : std::nullopt;
  // The log gets the length of the text, not the text itself, and 0 when there is none.
  ContentDebug(KSLogLevelV, "KSImageMessage",
               "thumbnailBase64String = " + std::to_string(thumbnail ? thumbnail->size() : 0));
  // "content" and "imageUri" go as a pair that ends at the first absent value.
  if (thumbnail) {
    json["content"] = *thumbnail;
    if (auto url = imageUrl()) json["imageUri"] = *url;
  }
  KSCoder::putText(json, "localPath", localPath());
  KSCoder::putText(json, "extra", extra);
  // The key is left out when the flag is false.
  if (full) json["full"] = true;
  encodeSharedParts(json, /*withMentionedInfo=*/true, /*withBurnDuration=*/true);
  return ks_model::DumpCompact(json);
}

void KSImageMessage::decodeWithData(const std::optional<std::string>& data, KSDecodeSource source) {
  if (!data) return;
  auto dict = KSDictionary::initWithDictionary(ks_model::ParseContentObject(data));
  if (!dict) {
    ContentDebug(KSLogLevelE, "KSImageMessage", "ERROR: KSImageMessage JSON is nil!!");
    return;
  }
  setImageUrl(trustedAddress(dict->stringObjectForKey("imageUri"), source));
  extra = dict->stringObjectForKey("extra");
  // "full" takes precedence, even when its value is false; "isFull" is looked at when "full" is
  // not there.
  if (auto f = dict->objectForKey("full")) {
    full = ks_model::BoolOf(f);
  } else {
    full = ks_model::BoolOf(dict->objectForKey("isFull"));
  }
  destructDuration = ks_model::UnsignedOf(dict->objectForKey("burnDuration"));
  // As with files, a local path is accepted from local data alone; from the network the field is
  // cleared.
  setLocalPath(source == KSDecodeSource::kLocal ? dict->stringObjectForKey("localPath")
                                                : std::nullopt);
  decodeUserInfo(dict->objectForKey("user"), source);
  decodeMentionedInfo(dict->objectForKey("mentionedInfo"));
  thumbnailBase64String = dict->stringObjectForKey("content");
  // The cached bitmap belongs to the previous text. If it stayed, thumbnailImage() would go on
  // returning the old picture, because it prefers the cache to the text. Decoding the new text
  // waits until it is needed.
  thumbnail_.reset();
  thumbnail_is_text_ = false;
}

std::optional<std::string> KSImageMessage::conversationDigest() const {
  // A nonzero duration switches the text key, so 10 looks up "BurnAfterRead" and 0 looks up
  // "KS:ImgMsg".
  return localizedDigest(destructDuration != 0 ? "BurnAfterRead" : kObjectName);
}

void KSImageMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "extra", extra);
  KSCoder::putText(coder, "localPath", local_path_);
  // The archive holds a bitmap, not the base64 text, so a message that has the text alone is
  // decoded here. The result is not cached, which leaves the message unchanged while it is
  // archived.
  ks_model::PutPicture(coder, "thumbnailImage",
                       thumbnail_ || !thumbnailBase64String
                           ? thumbnail_
                           : ks_model::ThumbnailFromBase64(*thumbnailBase64String));
  // The address is archived as set; imageUrl() applies the path correction on each read after
  // restoring.
  KSCoder::putText(coder, "imageUrl", remoteUrl());
  ks_model::PutPicture(coder, "originalImage", originalImage);
  coder["burnDuration"] = destructDuration;
}

void KSImageMessage::initWithCoder(const KSCoder& coder) {
  extra = coder.text("extra");
  local_path_ = coder.text("localPath");
  // The thumbnail comes back as a bitmap without its text, so in a new object the flag stays false
  // and encode has to make new text from the picture.
  thumbnail_ = ks_model::PictureOf(coder, "thumbnailImage");
  setImageUrl(coder.text("imageUrl"));
  originalImage = ks_model::PictureOf(coder, "originalImage");
  destructDuration = coder.unsignedInteger("burnDuration");
}

const KSMessageContentType& KSGIFMessage::contentType() {
  static const KSMessageContentType type("KSGIFMessage", kObjectName,
                                         KSMessagePersistentPersistedAndCounted,
                                         [] { return std::make_shared<KSGIFMessage>(); });
  return type;
}

std::shared_ptr<KSGIFMessage> KSGIFMessage::messageWithGIFImageData(std::string data, int64_t width,
                                                                    int64_t height) {
  auto message = std::make_shared<KSGIFMessage>();
  // The size is taken before the move, since the string's content is unspecified afterwards.
  message->gifDataSize = static_cast<int64_t>(data.size());
  message->gifData = std::move(data);
  message->width = width;
  message->height = height;
  return message;
}

std::shared_ptr<KSGIFMessage> KSGIFMessage::messageWithGIFURI(std::string path, int64_t width,
                                                              int64_t height) {
  auto message = std::make_shared<KSGIFMessage>();
  auto bytes = base::Container::read_file(path);
  if (bytes.ok()) {
    message->gifData = std::move(bytes).value();
    // The size is read from the member because the bytes have already been moved out of the
    // result.
    message->gifDataSize = static_cast<int64_t>(message->gifData->size());
  }
  // The path is moved after the read that needs it, and it is kept even when the file could not be
  // read. Width and height are the caller's figures and are not checked against the GIF.
  message->setLocalPath(std::move(path));
  message->width = width;
  message->height = height;
  return message;
}

std::optional<std::string> KSGIFMessage::encode() const {
  base::Json json = base::Json::object();
  KSCoder::putText(json, "localPath", localPath());
  KSCoder::putText(json, "remoteUrl", remoteUrl());
  KSCoder::putText(json, "name", name());
  // Zero stands for unknown in these three numbers, and the key is then left out of the JSON.
  if (gifDataSize != 0) json["gifDataSize"] = gifDataSize;
  if (width != 0) json["width"] = width;
  if (height != 0) json["height"] = height;
  KSCoder::putText(json, "extra", extra);
  encodeSharedParts(json, /*withMentionedInfo=*/false, /*withBurnDuration=*/true);
  return ks_model::DumpCompact(json);
}

void KSGIFMessage::decodeWithData(const std::optional<std::string>& data, KSDecodeSource source) {
  if (!data) return;
  auto json = ks_model::ParseContentObject(data);
  // Data that is not a JSON object leaves the message unchanged, and nothing is logged here.
  if (!json) return;
  setLocalPath(source == KSDecodeSource::kLocal
                   ? ks_model::PlainText(ks_model::Member(*json, "localPath"))
                   : std::nullopt);
  setRemoteUrl(trustedAddress(ks_model::PlainText(ks_model::Member(*json, "remoteUrl")), source));
  setName(ks_model::PlainText(ks_model::Member(*json, "name")));
  // This size is the sender's figure and no bytes come with it, so a nonzero gifDataSize does not
  // mean that gifData is present.
  gifDataSize = ks_model::IntegerOf(ks_model::Member(*json, "gifDataSize"));
  width = ks_model::IntegerOf(ks_model::Member(*json, "width"));
  height = ks_model::IntegerOf(ks_model::Member(*json, "height"));
  destructDuration = ks_model::UnsignedOf(ks_model::Member(*json, "burnDuration"));
  extra = ks_model::PlainText(ks_model::Member(*json, "extra"));
  decodeUserInfo(ks_model::Member(*json, "user"), source);
}

std::optional<std::string> KSGIFMessage::conversationDigest() const {
  return localizedDigest(destructDuration != 0 ? "BurnAfterRead" : kObjectName);
}

void KSGIFMessage::encodeWithCoder(base::Json& coder) const {
  KSCoder::putText(coder, "localPath", localPath());
  KSCoder::putText(coder, "remoteUrl", remoteUrl());
  // Unlike the JSON, the archive stores these numbers even when they are zero.
  coder["gifDataSize"] = gifDataSize;
  coder["width"] = width;
  coder["height"] = height;
  KSCoder::putText(coder, "name", name());
  coder["burnDuration"] = destructDuration;
  KSCoder::putText(coder, "extra", extra);
}

void KSGIFMessage::initWithCoder(const KSCoder& coder) {
  setLocalPath(coder.text("localPath"));
  setRemoteUrl(coder.text("remoteUrl"));
  gifDataSize = coder.integer("gifDataSize");
  width = coder.integer("width");
  height = coder.integer("height");
  setName(coder.text("name"));
  destructDuration = coder.unsignedInteger("burnDuration");
  extra = coder.text("extra");
}
