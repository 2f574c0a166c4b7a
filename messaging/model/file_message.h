// KSFileMessage ("KS:FileMsg"): an arbitrary file, uploaded and referred to by its address,
// with its name, size and type. KSLocationMessage ("KS:LBSMsg"): a place (coordinate, name) with
// a small map picture carried as base64 JPEG. KSGetMediaType: the upload media type of a content.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/model/message_content.h"
#include "platform/media/bitmap.h"

class KSFileMessage : public KSMediaMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:FileMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  static std::shared_ptr<KSFileMessage> messageWithFile(std::optional<std::string> path);
  // The part after the last "/", when there is one and something follows it.
  static std::optional<std::string> getFileName(const std::string& path);
  // 0 when the file does not exist.
  static int64_t getFileSize(const std::string& path);

  // A stored local path is read under the current home.
  std::optional<std::string> localPath() const override;
  void setLocalPath(std::optional<std::string> path) override { local_path_ = std::move(path); }
  std::optional<std::string> name() const override { return name_; }
  void setName(std::optional<std::string> name) override { name_ = std::move(name); }
  std::optional<std::string> fileUrl() const { return remoteUrl(); }
  void setFileUrl(std::optional<std::string> url) { setRemoteUrl(std::move(url)); }

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  std::optional<std::vector<std::string>> getSearchableWords() const override;
  // "[File] name"; no burn variant.
  std::optional<std::string> conversationDigest() const override;

  int64_t size = 0;
  // The extension, "bin" without one; an empty type is encoded as "bin".
  std::string type;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;

 private:
  std::optional<std::string> local_path_;
  std::optional<std::string> name_;
};

struct KSLocationCoordinate {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const KSLocationCoordinate&) const = default;
};

class KSLocationMessage : public KSMessageContent {
 public:
  static constexpr char kObjectName[] = "KS:LBSMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }
  // The size the map picture is fitted into.
  static constexpr double kMapWidth = 408;
  static constexpr double kMapHeight = 240;

  // Without a name the place is named "<longitude> <latitude>" with six decimals each.
  static std::shared_ptr<KSLocationMessage> messageWithLocationImage(
      std::optional<media::Bitmap> image, KSLocationCoordinate location,
      std::optional<std::string> locationName);

  // "location info (<longitude>, <latitude>)", for logs.
  std::string description() const;

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  std::optional<std::string> conversationDigest() const override;

  KSLocationCoordinate location;
  std::optional<std::string> locationName;
  std::optional<media::Bitmap> thumbnailImage;
  std::optional<std::string> extra;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;

 private:
  // The "content" text a received map picture came in, sent on as it is while the picture is
  // unchanged (no second lossy encoding).
  std::optional<std::string> received_content_;
  std::optional<media::Bitmap> received_picture_;
};

// 1 for image contents, 4 for files, 2 for high-quality voice, else all ones.
uint64_t KSGetMediaType(const KSMessageContent& content);
