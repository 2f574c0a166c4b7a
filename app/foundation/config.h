// The version check and the login-time report. Once per launch, after the start-up chain, the
// check asks the API server for the newest version and has the update prompt shown when it is
// newer than the installed one (a forced update cannot be dismissed). The report tells the
// server the device's system, model and time zone whenever a member's services start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/foundation/retry.h"
#include "platform/base/json.h"
#include "platform/base/param_map.h"

struct VLVersionModel {
  int64_t version = 0;  // major × 10000 + minor × 100 + patch
  std::string content;
  std::string appStore;
  bool isForced = false;
  int64_t updateTm = 0;

  // Key-value filling: unknown keys are ignored, values of the wrong kind leave the field.
  static VLVersionModel from(const base::Json& result);
};

class VLConfig {
 public:
  static constexpr char kVersionNumberKey[] = "versionNumber";
  static constexpr double kVersionRetrySeconds = 5;
  static constexpr double kLoginRetrySeconds = 10;
  static constexpr int64_t kOsType = 1;

  static VLConfig& shared();

  // "1.2.3" -> 10203. Missing parts read as 0 ("1.2" -> 10200); with more than three parts the
  // first, the second and the last count.
  static int64_t versionNumber(std::string_view text);
  // The installed version (the bundle's short version) as a number.
  int64_t versionNumber() const;

  // Whether the answer's version is offered: newer than the installed one and either forced
  // or newer than the version the member last dismissed.
  bool shouldPrompt(const VLVersionModel& model) const;

  void version();
  void updateLogin();
  // The report's body: "iOSVersion", "deviceModel", "osType", "qvTimezone".
  static base::ParamMap loginBody();

  // Shows the update prompt over the window; installed by the program.
  void setPrompt(std::function<void(const VLVersionModel&)> prompt) { prompt_ = std::move(prompt); }

  // Answers (successes and failures) the two jobs have had so far in this run.
  uint64_t versionAnswers() const { return version_answers_; }
  uint64_t loginAnswers() const { return login_answers_; }

  // Back to the first retry intervals and no prompt (tests).
  void resetForTesting();

  VLConfig(const VLConfig&) = delete;
  VLConfig& operator=(const VLConfig&) = delete;

 private:
  VLConfig() = default;
  std::function<void(const VLVersionModel&)> prompt_;
  VLRetryDelay version_delay_{kVersionRetrySeconds};
  VLRetryDelay login_delay_{kLoginRetrySeconds};
  uint64_t generation_ = 0;
  uint64_t version_answers_ = 0;
  uint64_t login_answers_ = 0;
};
