// KSDebugLogWriter: the debug log "kesh_debug.log", one debug entry a line. It rotates into
// "<start>_<end>debug.gz" when it outgrows its limit and into "<start>_<end>debugtemp.gz" for an
// upload on request; each kind keeps only its newest archive.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/infra/internal/log_file.h"
#include "messaging/infra/log_entity.h"

class KSDebugLogWriter {
 public:
  static constexpr char kFileName[] = "kesh_debug.log";

  explicit KSDebugLogWriter(KSLogEntity& entity);
  static KSDebugLogWriter& sharedInstance();

  const std::filesystem::path& debugLogFilePath() const { return path_; }

  // Rotates (as a full archive) first when the file is larger than the limit, then appends.
  void writeDebugLog(std::string_view entry);
  // `full` chooses the suffix "debug.gz" (size rotation) or "debugtemp.gz" (upload rotation).
  void flushDebugLog(bool full);
  // Creates an empty debug log (replacing any), opens it and records its start time.
  void openDebugLogFile();
  std::vector<std::string> getAllGZDebugLog();

 private:
  void open_new_locked();

  KSLogEntity& entity_;
  const std::filesystem::path path_;
  std::mutex mu_;
  ks_log_internal::AppendFile file_;
};
