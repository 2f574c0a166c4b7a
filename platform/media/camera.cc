/*
 * Produces one photo, cancel or failure per capture request and posts it to the caller's executor.
 * The settings sit behind one mutex and are copied at the start of a capture, so later changes
 * don't affect one already under way. Refusals are posted straight away, while decoding or drawing
 * goes through a serial queue first.
 */
#include "platform/media/camera.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/dispatch.h"
#include "platform/media/canvas.h"
#include "platform/media/capture_authorization.h"
#include "platform/media/image_codec.h"

namespace media {
namespace {

// Decoding a capture file runs off the caller's thread, one capture at a time.
base::SerialQueue& capture_queue() {
  // Never destroyed: a capture may still be queued while static objects go away at exit.
  static base::SerialQueue* queue = new base::SerialQueue("media.camera");
  return *queue;
}

constexpr int kFrameWidth = 1080;
constexpr int kFrameHeight = 1440;
}  // namespace

Camera& Camera::shared() {
  // The environment is read once, when the instance is first created; an empty value counts as
  // unset.
  static Camera* instance = [] {
    auto* c = new Camera();
    if (const char* env = std::getenv("VELMORA_CAMERA"); env && *env) {
      if (std::strcmp(env, "off") == 0) {
        c->set_source_available(false);
      } else {
        c->set_capture_file(env);
      }
    }
    return c;
  }();
  return *instance;
}

bool Camera::is_source_available() const {
  std::lock_guard lock(mu_);
  return available_;
}

void Camera::set_source_available(bool available) {
  std::lock_guard lock(mu_);
  available_ = available;
}

void Camera::set_capture_file(std::string path) {
  std::lock_guard lock(mu_);
  file_ = std::move(path);
}

void Camera::cancel_next_capture() {
  std::lock_guard lock(mu_);
  cancel_next_ = true;
}

void Camera::capture(base::Executor& on, std::function<void(CaptureResult)> done) {
  if (!done) return;
  bool available, cancel;
  std::string file;
  {
    // Copying the settings and clearing the cancel in one locked step makes a cancel count for a
    // single capture. It is used up even when that capture then fails for want of a camera or
    // access.
    std::lock_guard lock(mu_);
    available = available_;
    cancel = cancel_next_;
    cancel_next_ = false;
    file = file_;
  }
  // The executor is held by reference, so it must outlive the capture.
  auto deliver = [&on, done](CaptureResult r) {
    on.post([done, r = std::move(r)]() mutable { done(std::move(r)); });
  };
  if (!available) {
    deliver(CaptureResult{false, media_error(kMediaUnavailable, "no camera on this device")});
    return;
  }
  auto access = CaptureAuthorization::shared().status(CaptureMediaType::kVideo);
  if (access != CaptureAuthorizationStatus::kAuthorized) {
    deliver(
        CaptureResult{false, media_error(kMediaNotAuthorized, "camera access is not authorised")});
    return;
  }
  // Tested after availability and access, so those failures win over a scripted cancel.
  if (cancel) {
    deliver(CaptureResult{true, media_error(kMediaCancelled, "cancelled")});
    return;
  }
  capture_queue().post([deliver, file] {
    if (file.empty()) {
      deliver(CaptureResult{false, generated_frame(kFrameWidth, kFrameHeight)});
    } else {
      deliver(CaptureResult{false, decode_image_file(file)});
    }
  });
}

Bitmap Camera::generated_frame(int width, int height) {
  Bitmap frame(width, height);
  if (frame.empty()) return frame;
  const double w = width, h = height;
  Canvas c(frame);
  c.clear(Color{126, 192, 238, 255});                                               // sky
  // Both sides derive from the width, which keeps the sun round: about 238 pixels across at width
  // 1080.
  c.fill_oval({w * 0.62, h * 0.12, w * 0.22, w * 0.22}, Color{255, 214, 90, 255});  // sun
  // Starts left of the frame, at x = -324 for width 1080, so just part of the hill shows.
  c.fill_oval({-w * 0.3, h * 0.55, w * 1.0, h * 0.6}, Color{84, 150, 82, 255});     // hills
  c.fill_oval({w * 0.35, h * 0.6, w * 1.0, h * 0.6}, Color{64, 128, 66, 255});
  c.fill_rect({0, h * 0.86, w, h * 0.14}, Color{70, 90, 60, 255});  // ground
  return frame;
}

}  // namespace media
