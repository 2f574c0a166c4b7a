// Whether the app may use the camera and the microphone. The state is the person's decision,
// which tests and the settings screen set; a request while undecided answers with the
// configured prompt answer, asynchronously, and the decision sticks.
#pragma once

#include <functional>
#include <mutex>

#include "platform/base/executor.h"

namespace media {

enum class CaptureMediaType { kVideo = 0, kAudio = 1 };

enum class CaptureAuthorizationStatus {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorized = 3,
};

class CaptureAuthorization {
 public:
  static CaptureAuthorization& shared();

  CaptureAuthorizationStatus status(CaptureMediaType type) const;
  void set_status(CaptureMediaType type, CaptureAuthorizationStatus status);
  // What the person answers when next asked (granted by default).
  void set_prompt_answer(CaptureMediaType type, bool grant);

  // Asks when undecided; `done(granted)` runs on `on` in every case.
  void request_access(CaptureMediaType type, base::Executor& on, std::function<void(bool)> done);

 private:
  mutable std::mutex mu_;
  CaptureAuthorizationStatus status_[2] = {CaptureAuthorizationStatus::kNotDetermined,
                                           CaptureAuthorizationStatus::kNotDetermined};
  bool prompt_grant_[2] = {true, true};
};

}  // namespace media
