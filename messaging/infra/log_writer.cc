#include "messaging/infra/log_writer.h"

#include "messaging/infra/internal/log_file.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

namespace {
using ks_log_internal::kConsole;
}

KSLogWriter::KSLogWriter(KSLogEntity& entity)
    : entity_(entity), path_(entity.logDir() / kFileName) {
  if (!file_.open(path_, /*truncate=*/false)) {
    base::log_warning(kConsole, "cannot open the library log");
  }
}

KSLogWriter& KSLogWriter::getInstance() {
  static KSLogWriter* instance = new KSLogWriter(KSLogEntity::getInstance());
  return *instance;
}

void KSLogWriter::write(std::string_view entry) {
  if (ks_log_internal::file_size(path_) > static_cast<uint64_t>(entity_.fileMaxSize())) flush();
  std::string line(entry);
  line += '\n';
  std::lock_guard lock(mu_);
  // The first log of an installation starts with its first line; later ones at their rotation.
  if (entity_.startLogTime() == 0) entity_.setStartLogTime(base::clock().now_ms());
  // The folder may have been cleared under us; start a new file rather than lose the entry.
  if (!file_.is_open() || !std::filesystem::exists(path_)) {
    entity_.logDir();
    file_.open(path_, /*truncate=*/false);
  }
  file_.append(line);
}

void KSLogWriter::flush() { flush(entity_.sdkVer(), entity_.appKey(), entity_.userId()); }

void KSLogWriter::flush(const std::string& sdk_ver, const std::string& app_key,
                        const std::string& user_id) {
  std::lock_guard lock(mu_);
  base::log_debug(kConsole, "flush begin.");
  if (ks_log_internal::file_size(path_) == 0) {
    base::log_debug(kConsole, "flush cancel.");
    return;
  }
  int64_t start = entity_.startLogTime();
  int64_t end = ks_log_internal::modified_ms(path_).value_or(base::clock().now_ms());
  std::string name = std::to_string(start) + "_" + std::to_string(end) + ".gz";
  if (!ks_log_internal::archive_log(file_, path_, entity_.logDir() / name)) {
    // The log stays as it is and takes further entries; the next rotation tries again.
    base::log_warning(kConsole, "flush failed; the log stays in place");
    return;
  }
  entity_.handleUploadCacheList([&](base::Json list) {
    list.push_back(
        {{"filename", name}, {"sdkVer", sdk_ver}, {"appKey", app_key}, {"userId", user_id}});
    return list;
  });
  file_.open(path_, /*truncate=*/true);
  entity_.setStartLogTime(base::clock().now_ms());
  base::log_debug(kConsole, "flush end.");
}

void KSLogWriter::openLogFile() {
  std::lock_guard lock(mu_);
  file_.open(path_, /*truncate=*/true);
}

void KSLogWriter::closeLogFile() {
  std::lock_guard lock(mu_);
  file_.close();
}
