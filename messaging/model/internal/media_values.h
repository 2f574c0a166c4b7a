// What the media contents share: pictures as base64 JPEG at the thumbnail quality, pictures in
// archives, stored local paths that follow the home folder, and their debug entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messaging/model/coder.h"
#include "platform/base/json.h"
#include "platform/media/bitmap.h"

namespace ks_model {

using Picture = media::Bitmap;

// Standard base64 of the picture as JPEG at the configured thumbnail quality.
std::optional<std::string> ThumbnailBase64(const std::optional<Picture>& picture);
// Bytes of base64 text whose characters outside the alphabet are ignored.
std::optional<std::string> LenientBase64(std::string_view text);
// The "content" text of a thumbnail: the received text itself while the thumbnail is still its
// picture (no second lossy encoding), else ThumbnailBase64 of the picture.
std::optional<std::string> ThumbnailText(const std::optional<Picture>& picture,
                                         const std::optional<std::string>& received,
                                         bool picture_is_received);
// The picture of base64 text (characters outside the alphabet ignored), or nothing.
std::optional<Picture> PictureFromBase64(std::string_view text);
// A message's thumbnail from its Base64 text, decoded to at most twice the configured thumbnail
// size a side: a received thumbnail is a preview, however large a picture its bytes claim.
std::optional<Picture> ThumbnailFromBase64(std::string_view text);
std::optional<Picture> ThumbnailFromBytes(std::string_view bytes);
// The picture that encoded bytes hold, or nothing.
std::optional<Picture> PictureFromBytes(std::string_view bytes);
// JPEG (quality 1.0) of an opaque picture, PNG of one with alpha.
std::optional<std::string> PictureBytes(const Picture& picture);

// Archive form of a picture: its PNG as base64 text under `key`.
void PutPicture(base::Json& coder, std::string_view key, const std::optional<Picture>& picture);
std::optional<Picture> PictureOf(const KSCoder& coder, std::string_view key);

// A stored local path re-rooted in the current home when its file is gone.
std::optional<std::string> CorrectedPath(const std::optional<std::string>& stored);

// The size of the file at `path`, 0 when it cannot be read.
int64_t FileSizeOf(const std::string& path);

// A debug entry of a content class.
void ContentDebug(int level, std::string_view tag, const std::string& text);

}  // namespace ks_model
