// KSCrashLogWriter: keeps the one crash entry of a dying process in "kesh_sdkcrash.log" and
// archives it as "<t>_<t>_crash.gz" at the next start. startCrash() hooks uncaught exceptions:
// the hook records the entry and then lets the process end as it would have.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "messaging/infra/log_entity.h"
#include "platform/base/json.h"

class KSCrashLogWriter {
 public:
  static constexpr char kFileName[] = "kesh_sdkcrash.log";

  // Receives the three values of the "P-crash-F" entry: env (JSON text), reason, stack.
  using CrashReporter = std::function<void(std::vector<base::Json>)>;

  explicit KSCrashLogWriter(KSLogEntity& entity);
  static KSCrashLogWriter& sharedInstance();

  // Installs the uncaught-exception hook once per process; later calls replace the reporter.
  // The hook reports, then hands over to the handler that was installed before it (which ends
  // the process).
  static void startCrash(CrashReporter reporter);

  // Replaces any earlier crash entry with `entry`; nothing for empty text.
  void writeCrashLog(std::string_view entry);
  // Archives the crash log when there is one; a failed compression keeps it for the next start.
  void flushCrashLog();

  // The text of the crash reason for an exception's name and reason.
  static std::string crashReason(std::string_view name, std::string_view reason);

 private:
  KSLogEntity& entity_;
};
