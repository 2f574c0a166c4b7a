// KSLogWriter: the library log "kesh_sdk.log" in the log folder, one JSON entry a line. Past
// 1 MiB, or when asked, it is rotated into a gzip archive "<start>_<end>.gz" that is listed in
// the upload cache list with the identity it was written under.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "messaging/infra/internal/log_file.h"
#include "messaging/infra/log_entity.h"

class KSLogWriter {
 public:
  static constexpr char kFileName[] = "kesh_sdk.log";

  // Opens the log for appending at its end, creating it when missing.
  explicit KSLogWriter(KSLogEntity& entity);
  static KSLogWriter& getInstance();

  const std::filesystem::path& path() const { return path_; }

  // Rotates first when the file is already larger than the limit, then appends `entry` + "\n".
  void write(std::string_view entry);
  // Rotates under the identity now in the settings.
  void flush();
  // Rotates and records the archive under the given identity (the previous start's at start-up).
  void flush(const std::string& sdk_ver, const std::string& app_key, const std::string& user_id);
  // Creates an empty log (replacing any) and opens it.
  void openLogFile();
  void closeLogFile();

 private:
  KSLogEntity& entity_;
  const std::filesystem::path path_;
  std::mutex mu_;
  ks_log_internal::AppendFile file_;
};
