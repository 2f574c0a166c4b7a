// The delays of the endless background retries (version check, login-time report,
// notification registration, geocoding): the first few come at the job's own interval, so a
// short outage is bridged as quickly as before, and later ones double up to a cap, so a server
// that stays away is not asked every few seconds for the whole run.
#pragma once

#include <algorithm>

class VLRetryDelay {
 public:
  // Retries at the first interval before the delay starts to grow.
  static constexpr int kSteadyTries = 3;
  static constexpr double kCapSeconds = 300;

  explicit VLRetryDelay(double first_seconds, double cap_seconds = kCapSeconds)
      : first_(first_seconds), cap_(std::max(first_seconds, cap_seconds)) {}

  // The delay before the next try; each call counts one failure.
  double next() {
    double delay = first_;
    for (int i = kSteadyTries - 1; i < failures_ && delay < cap_; ++i) delay *= 2;
    ++failures_;
    return std::min(delay, cap_);
  }
  // A success: the next failure waits the first interval again.
  void reset() { failures_ = 0; }
  int failures() const { return failures_; }

 private:
  double first_;
  double cap_;
  int failures_ = 0;
};
