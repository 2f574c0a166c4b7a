// KSImageMessage ("KS:ImgMsg"): a still picture; the message carries a small JPEG thumbnail as
// base64 while the picture itself is uploaded and referred to by its address.
// KSGIFMessage ("KS:GIFMsg"): an animated GIF file sent as it is, with its size and dimensions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messaging/model/message_content.h"
#include "platform/media/bitmap.h"

class KSImageMessage : public KSMediaMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:ImgMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  static std::shared_ptr<KSImageMessage> messageWithImage(media::Bitmap image);
  static std::shared_ptr<KSImageMessage> messageWithImageData(std::string data);
  // `imageUrl` is the path; the picture is read from that file.
  static std::shared_ptr<KSImageMessage> messageWithImageURI(std::optional<std::string> path);

  // The stored thumbnail, else the one "content" carried (decoded on first use); nothing (and a
  // log entry) when there is neither.
  std::optional<media::Bitmap> thumbnailImage() const;
  void setThumbnailImage(std::optional<media::Bitmap> image) {
    thumbnail_ = std::move(image);
    thumbnail_is_text_ = false;
  }
  // The address of the uploaded picture; a local path is read under the current home.
  std::optional<std::string> imageUrl() const;
  void setImageUrl(std::optional<std::string> url) { setRemoteUrl(std::move(url)); }
  std::optional<std::string> localPath() const override { return local_path_; }
  void setLocalPath(std::optional<std::string> path) override { local_path_ = std::move(path); }
  // The bytes to upload: originalData, else the picture (or the thumbnail) as PNG when it has
  // alpha and as JPEG otherwise.
  std::optional<std::string> originalImageData() const;

  std::optional<std::string> encode() const override;
  // A local path or file address from a peer is dropped.
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  std::optional<std::string> conversationDigest() const override;

  // The picture, when the content was made from one (not from bytes or a file); encoding
  // leaves it as it is.
  std::optional<media::Bitmap> originalImage;
  std::optional<std::string> originalData;
  std::optional<std::string> thumbnailBase64String;
  bool full = false;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;

 private:
  void makeThumbnail(const std::optional<media::Bitmap>& from);

  mutable std::optional<media::Bitmap> thumbnail_;
  // The thumbnail is the picture of thumbnailBase64String, which is sent again as it came.
  mutable bool thumbnail_is_text_ = false;
  std::optional<std::string> local_path_;
};

class KSGIFMessage : public KSMediaMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:GIFMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  static std::shared_ptr<KSGIFMessage> messageWithGIFImageData(std::string data, int64_t width,
                                                               int64_t height);
  // An unreadable file gives no data and size 0.
  static std::shared_ptr<KSGIFMessage> messageWithGIFURI(std::string path, int64_t width,
                                                         int64_t height);

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  std::optional<std::string> conversationDigest() const override;

  std::optional<std::string> gifData;  // not part of the JSON or the archive
  int64_t gifDataSize = 0;
  int64_t width = 0;
  int64_t height = 0;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;
};
