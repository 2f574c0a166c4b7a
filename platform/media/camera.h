// The camera: whether a camera source exists, and a capture that delivers one photo or a
// cancel. On this platform the "sensor" is a configured image file or, without one, a drawn
// frame; tests script a cancel. Access follows CaptureAuthorization for video.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/base/executor.h"
#include "platform/media/bitmap.h"
#include "platform/media/result.h"

namespace media {

struct CaptureResult {
  bool cancelled = false;
  Result<Bitmap> image = media_error(kMediaUnavailable, "no capture");
};

class Camera {
 public:
  // The app's camera, configured from VELMORA_CAMERA: "off" means no camera, a path names the
  // image every capture delivers, unset delivers a drawn frame.
  static Camera& shared();
  Camera() = default;

  bool is_source_available() const;
  void set_source_available(bool available);
  // Empty: captures deliver a drawn frame.
  void set_capture_file(std::string path);
  // The person cancels the next capture instead of taking a photo.
  void cancel_next_capture();

  // Delivers on `on`: a cancel, the photo, or a failure (no camera, no access, unreadable file).
  void capture(base::Executor& on, std::function<void(CaptureResult)> done);

  // The frame a capture without a file delivers: a landscape drawn at `width` × `height`.
  static Bitmap generated_frame(int width, int height);

 private:
  mutable std::mutex mu_;
  bool available_ = true;
  std::string file_;
  bool cancel_next_ = false;
};

}  // namespace media
