/*
 * Keeps a status and a prepared prompt answer for each media type, indexed by the enum value and
 * guarded by one mutex. A request settles an undecided status, then posts the outcome to the
 * caller's executor.
 */
#include "platform/media/capture_authorization.h"

namespace media {

CaptureAuthorization& CaptureAuthorization::shared() {
  static CaptureAuthorization instance;
  return instance;
}

CaptureAuthorizationStatus CaptureAuthorization::status(CaptureMediaType type) const {
  std::lock_guard lock(mu_);
  return status_[static_cast<int>(type)];
}

void CaptureAuthorization::set_status(CaptureMediaType type, CaptureAuthorizationStatus s) {
  std::lock_guard lock(mu_);
  status_[static_cast<int>(type)] = s;
}

void CaptureAuthorization::set_prompt_answer(CaptureMediaType type, bool grant) {
  std::lock_guard lock(mu_);
  prompt_grant_[static_cast<int>(type)] = grant;
}

void CaptureAuthorization::request_access(CaptureMediaType type, base::Executor& on,
                                          std::function<void(bool)> done) {
  bool granted;
  {
    std::lock_guard lock(mu_);
    auto& s = status_[static_cast<int>(type)];
    // Checking and storing under one lock lets simultaneous requests agree. Denied and restricted
    // are left as they are and answer false.
    if (s == CaptureAuthorizationStatus::kNotDetermined) {
      s = prompt_grant_[static_cast<int>(type)] ? CaptureAuthorizationStatus::kAuthorized
                                                : CaptureAuthorizationStatus::kDenied;
    }
    granted = s == CaptureAuthorizationStatus::kAuthorized;
  }
  // Posted after the lock is released, so the callback can call back into this object.
  if (done) on.post([done = std::move(done), granted] { done(granted); });
}

}  // namespace media
