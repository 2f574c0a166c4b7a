// KSSightMessage ("KS:SightMsg"): a short video. The message carries a JPEG thumbnail as
// base64, the video's length and size, and its address once uploaded; before upload the video
// is compressed into an MP4 of fixed settings, with a medium-quality export as the fallback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "messaging/infra/video/video_export.h"
#include "messaging/model/message_content.h"
#include "platform/media/bitmap.h"

// A source video: a plain file, or something derived from one (an edit, a composition) whose
// size is not that of a file.
struct KSVideoAsset {
  std::string path;
  bool plainFile = true;
};

class KSSightMessage : public KSMediaMessageContent,
                       public std::enable_shared_from_this<KSSightMessage> {
 public:
  static constexpr char kObjectName[] = "KS:SightMsg";
  static const KSMessageContentType& contentType();
  const KSMessageContentType& messageType() const override { return contentType(); }

  // The thumbnail is made from `thumbnail` at the configured thumbnail size; the size is the
  // file's (0 when it cannot be read).
  static std::shared_ptr<KSSightMessage> messageWithLocalPath(
      std::optional<std::string> path, std::optional<media::Bitmap> thumbnail, uint64_t duration);
  // The picture is the thumbnail as it is; the size is the file's for a plain file, else 0.
  static std::shared_ptr<KSSightMessage> messageWithAsset(std::shared_ptr<KSVideoAsset> asset,
                                                          std::optional<media::Bitmap> thumbnail,
                                                          uint64_t duration);

  // A stored local path is read under the current home.
  std::optional<std::string> localPath() const override;
  void setLocalPath(std::optional<std::string> path) override { local_path_ = std::move(path); }
  // The stored name, else a new "video_<milliseconds>.mp4" that is kept.
  std::optional<std::string> name() const override;
  void setName(std::optional<std::string> name) override { name_ = std::move(name); }
  std::optional<std::string> sightUrl() const { return remoteUrl(); }
  void setSightUrl(std::optional<std::string> url) { setRemoteUrl(std::move(url)); }
  // The stored thumbnail, else the one "content" carried, decoded on first use.
  std::optional<media::Bitmap> thumbnailImage() const;
  void setThumbnailImage(std::optional<media::Bitmap> image) {
    thumbnail_ = std::move(image);
    thumbnail_is_text_ = false;
  }

  // Exports the video into the temporary folder and points the content at the new file; the
  // callback receives the content, or nothing when there is no video or both exports failed.
  // It runs on the exporting thread; the caller leaves the content alone until then.
  void compressAsynchronouslyWithCompletion(
      std::function<void(std::shared_ptr<KSSightMessage>)> completion);
  // The fallback export alone.
  void systemCompressAsynchronouslyWithName(
      std::string name, std::string localPath,
      std::function<void(std::shared_ptr<KSSightMessage>)> completion);

  // The two exports' settings (tests and builds without an H.264 encoder change them).
  static KSVideoExportSettings& exportSettings();
  static KSVideoExportSettings& fallbackExportSettings();

  std::optional<std::string> encode() const override;
  void decodeWithData(const std::optional<std::string>& data,
                      KSDecodeSource source = KSDecodeSource::kNetwork) override;
  std::optional<std::string> conversationDigest() const override;

  uint64_t duration = 0;  // seconds
  int64_t size = 0;       // bytes
  std::optional<std::string> extra;
  std::optional<std::string> thumbnailBase64String;
  std::shared_ptr<KSVideoAsset> asset;

 protected:
  void encodeWithCoder(base::Json& coder) const override;
  void initWithCoder(const KSCoder& coder) override;

 private:
  void exported(const std::string& name, const std::string& path);

  std::optional<std::string> local_path_;
  mutable std::optional<std::string> name_;
  mutable std::optional<media::Bitmap> thumbnail_;
  mutable bool thumbnail_is_text_ = false;  // as for the image content
};
