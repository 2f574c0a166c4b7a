/*
 * Moves pictures between bitmaps, encoded bytes, base64 text and JSON archives. Text input goes
 * through LenientBase64 and then one of two decoders: ThumbnailFromBytes, which limits the decoded
 * size, or PictureFromBytes, which sets no limit. PutPicture and PictureOf are a pair, one writing
 * the base64 that the other reads. Missing, empty or undecodable pictures come back as nothing, so
 * a caller gets either no picture or one with content.
 */
#include "messaging/model/internal/media_values.h"

#include <algorithm>
#include <filesystem>

#include "messaging/infra/fw_log.h"
#include "messaging/infra/local_configuration.h"
#include "messaging/infra/utilities.h"
#include "platform/media/image_codec.h"

namespace ks_model {

namespace {
// Only a view: the bytes must outlive the span, as they do when it is passed straight to a
// decoder.
std::span<const uint8_t> Span(std::string_view bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}
}  // namespace

std::optional<std::string> ThumbnailBase64(const std::optional<Picture>& picture) {
  if (!picture || picture->empty()) return std::nullopt;
  auto jpeg = KSUtilities::compressedImage(
      *picture, KSLocalConfiguration::sharedInstance().thumbnailQuality());
  if (!jpeg) return std::nullopt;
  return KSUtilities::base64EncodedStringFrom(*jpeg);
}

std::optional<std::string> ThumbnailText(const std::optional<Picture>& picture,
                                         const std::optional<std::string>& received,
                                         bool picture_is_received) {
  // The received text counts only while there is a picture, so removing the thumbnail also removes
  // its text.
  if (picture && picture_is_received && received) return received;
  return ThumbnailBase64(picture);
}

std::optional<std::string> LenientBase64(std::string_view text) {
  std::string alphabet;
  alphabet.reserve(text.size());
  // The filter drops '=' together with line breaks and spaces, so the decoder is handed text
  // without padding: "QUI=" arrives as "QUI".
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '/') {
      alphabet.push_back(c);
    }
  }
  return KSUtilities::dataWithBase64EncodedString(alphabet);
}

std::optional<Picture> PictureFromBase64(std::string_view text) {
  auto bytes = LenientBase64(text);
  if (!bytes) return std::nullopt;
  return PictureFromBytes(*bytes);
}

std::optional<Picture> ThumbnailFromBase64(std::string_view text) {
  auto bytes = LenientBase64(text);
  if (!bytes) return std::nullopt;
  return ThumbnailFromBytes(*bytes);
}

std::optional<Picture> ThumbnailFromBytes(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const KSLocalConfiguration& config = KSLocalConfiguration::sharedInstance();
  // Twice the longer configured side, so 100 by 80 gives 200; the call below raises a zero or
  // negative result to 1.
  const int side =
      2 * static_cast<int>(std::max(config.thumbnailWidth(), config.thumbnailHeight()));
  auto picture = media::decode_thumbnail(Span(bytes), std::max(side, 1));
  if (!picture.ok() || picture.value().empty()) return std::nullopt;
  return std::move(picture).value();
}

std::optional<Picture> PictureFromBytes(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  auto picture = media::decode_image(Span(bytes));
  if (!picture.ok() || picture.value().empty()) return std::nullopt;
  return std::move(picture).value();
}

std::optional<std::string> PictureBytes(const Picture& picture) {
  if (picture.empty()) return std::nullopt;
  if (KSUtilities::isOpaque(picture)) {
    auto png = media::encode_png(picture);
    if (!png.ok()) return std::nullopt;
    return std::string(png.value().begin(), png.value().end());
  }
  return KSUtilities::compressedImage(picture, 1.0f);
}

void PutPicture(base::Json& coder, std::string_view key, const std::optional<Picture>& picture) {
  // Nothing is written for an absent, empty or unencodable picture, and a value already under the
  // key stays.
  if (!picture || picture->empty()) return;
  auto png = media::encode_png(*picture);
  if (!png.ok()) return;
  coder[std::string(key)] = KSUtilities::base64EncodedStringFrom(
      std::string_view(reinterpret_cast<const char*>(png.value().data()), png.value().size()));
}

std::optional<Picture> PictureOf(const KSCoder& coder, std::string_view key) {
  auto text = coder.text(key);
  if (!text) return std::nullopt;
  return PictureFromBase64(*text);
}

std::optional<std::string> CorrectedPath(const std::optional<std::string>& stored) {
  // Absent values and paths that are not local pass through unchanged.
  if (!stored || !KSUtilities::isLocalPath(*stored)) return stored;
  return KSUtilities::getCorrectedFilePath(*stored);
}

int64_t FileSizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The error_code overload keeps a missing file from throwing; 0 therefore means either an
  // unreadable or an empty file.
  return ec ? 0 : static_cast<int64_t>(size);
}

void ContentDebug(int level, std::string_view tag, const std::string& text) {
  KSFwLog::log(level, KSLogTypeDEB, std::string(tag), "\"" + text + "\"");
}

}  // namespace ks_model
