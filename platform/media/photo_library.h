// The device photo library, backed by a folder of image files. Assets carry a stable local
// identifier (derived from the file name), their upright pixel size and a creation date (EXIF
// or PNG date, else the file's modification time), listed oldest first with ties by name.
// Images are rendered at a target size off the caller's thread, or synchronously on request.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/executor.h"
#include "platform/media/bitmap.h"
#include "platform/media/result.h"

namespace media {

enum class PhotoAuthorizationStatus {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorized = 3,
  kLimited = 4,
};

struct Asset {
  std::string local_identifier;
  std::string path;
  int pixel_width = 0;
  int pixel_height = 0;
  base::WallTime creation_date;

  // Assets are the same photo when their identifiers match; one without an identifier
  // matches nothing.
  bool operator==(const Asset& other) const {
    return !local_identifier.empty() && local_identifier == other.local_identifier;
  }
};

enum class ImageDeliveryMode { kOpportunistic = 0, kHighQualityFormat = 1, kFastFormat = 2 };
enum class ImageResizeMode { kNone = 0, kFast = 1, kExact = 2 };
enum class ImageContentMode { kAspectFit = 0, kAspectFill = 1 };

struct ImageRequestOptions {
  ImageDeliveryMode delivery_mode = ImageDeliveryMode::kOpportunistic;
  ImageResizeMode resize_mode = ImageResizeMode::kFast;
  // The result handler runs on the requesting thread before request_image returns.
  bool synchronous = false;
  // Every asset of a folder library is local, so this never holds a request back; it is kept
  // so callers state what they allow.
  bool network_access_allowed = false;
};

// Ask for the full-size picture.
inline constexpr Size kMaximumImageSize{-1, -1};

// One answer of an image request: the picture or the reason, and whether a better picture
// follows (opportunistic delivery sends a quick small one first).
struct ImageAnswer {
  Result<Bitmap> image = media_error(kMediaUnavailable, "no image");
  bool degraded = false;
};

class PhotoLibrary {
 public:
  explicit PhotoLibrary(std::string folder);
  // The app's library: VELMORA_PHOTO_LIBRARY, else <container>/Media/Photos seeded once from
  // the bundle's sample photos.
  static PhotoLibrary& shared();

  const std::string& folder() const { return folder_; }

  PhotoAuthorizationStatus authorization_status() const;
  void set_authorization_status(PhotoAuthorizationStatus status);
  // What the person answers when next asked (authorised by default).
  void set_prompt_answer(PhotoAuthorizationStatus answer);
  // Asks when undecided; `done` gets the status on `on`.
  void request_authorization(base::Executor& on,
                             std::function<void(PhotoAuthorizationStatus)> done);

  // Every photo, oldest first; empty unless access is authorised or limited.
  std::vector<Asset> fetch_assets() const;
  std::optional<Asset> asset_with_identifier(const std::string& local_identifier) const;

  // Renders `asset` to fit (or fill) `target` pixels, never enlarged; kMaximumImageSize or
  // resize mode none gives the full picture. The handler runs on `on`, or at once on this
  // thread when the options are synchronous.
  void request_image(const Asset& asset, Size target, ImageContentMode mode,
                     const ImageRequestOptions& options, base::Executor& on,
                     std::function<void(ImageAnswer)> handler) const;
  Result<Bitmap> render(const Asset& asset, Size target, ImageContentMode mode,
                        ImageResizeMode resize) const;

  // Writes the picture into the folder as a JPEG dated now and returns its asset.
  Result<Asset> save_image(const Bitmap& image);

 private:
  std::string folder_;
  mutable std::mutex mu_;
  PhotoAuthorizationStatus status_ = PhotoAuthorizationStatus::kNotDetermined;
  PhotoAuthorizationStatus prompt_answer_ = PhotoAuthorizationStatus::kAuthorized;
};

// The pixel size of `w` × `h` fitted into (or covering) `target`, never enlarged.
PixelRect fitted_size(int w, int h, Size target, ImageContentMode mode);

}  // namespace media
