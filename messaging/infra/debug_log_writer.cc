/*
 * Appends debug entries to one file and rotates that file into gzip archives. writeDebugLog checks
 * the size first and has flushDebugLog archive an oversized log before the new line goes in. A
 * successful flush drops older archives of the same kind and starts an empty log. The start time
 * kept in the log entity marks the beginning of the current file and becomes part of the archive's
 * name.
 */
#include "messaging/infra/debug_log_writer.h"

#include "messaging/infra/internal/log_file.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"

namespace {

using ks_log_internal::kConsole;

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

KSDebugLogWriter::KSDebugLogWriter(KSLogEntity& entity)
    : entity_(entity), path_(entity.logDir() / kFileName) {
  std::lock_guard lock(mu_);
  bool existed = std::filesystem::exists(path_);
  // An existing log is continued with its recorded start time; only a new or unopenable one is
  // started afresh.
  if (!existed || !file_.open(path_, /*truncate=*/false)) open_new_locked();
}

KSDebugLogWriter& KSDebugLogWriter::sharedInstance() {
  static KSDebugLogWriter* instance = new KSDebugLogWriter(KSLogEntity::getInstance());
  return *instance;
}

// The caller holds mu_. Emptying the file and resetting the start time belong together, since the
// next archive is named after that time.
void KSDebugLogWriter::open_new_locked() {
  file_.open(path_, /*truncate=*/true);
  entity_.setStartDebugLogTime(base::clock().now_ms());
}

void KSDebugLogWriter::writeDebugLog(std::string_view entry) {
  // Done before mu_ is taken, because flushDebugLog locks the same non-recursive mutex.
  if (ks_log_internal::file_size(path_) > static_cast<uint64_t>(entity_.ksDebugLogMaxSize())) {
    flushDebugLog(true);
  }
  std::string line(entry);
  line += '\n';
  std::lock_guard lock(mu_);
  // An open handle outlives a deleted file, and lines appended to it would be lost, so the path is
  // checked too.
  if (!file_.is_open() || !std::filesystem::exists(path_)) {
    entity_.logDir();
    open_new_locked();
  }
  file_.append(line);
}

void KSDebugLogWriter::flushDebugLog(bool full) {
  std::lock_guard lock(mu_);
  base::log_debug(kConsole, "debuglog flush begin.");
  if (ks_log_internal::file_size(path_) == 0) {
    base::log_debug(kConsole, "debuglog flush cancel.");
    return;
  }
  int64_t start = entity_.startDebugLogTime();
  int64_t end = ks_log_internal::modified_ms(path_).value_or(base::clock().now_ms());
  const char* suffix = full ? "debug.gz" : "debugtemp.gz";
  std::string name = std::to_string(start) + "_" + std::to_string(end) + suffix;
  auto dir = entity_.logDir();
  // Write the new archive before dropping the old one, so a failed write loses nothing.
  if (!ks_log_internal::archive_log(file_, path_, dir / name)) {
    base::log_warning(kConsole, "debuglog flush failed; the log stays in place");
    return;
  }
  for (const std::string& old : entity_.getAllDebugLogCacheList()) {
    // A name ending in "debugtemp.gz" does not end in "debug.gz", so the two kinds never remove
    // each other's archives.
    if (old != name && ends_with(old, suffix)) ks_log_internal::remove_file(dir / old);
  }
  open_new_locked();
  base::log_debug(kConsole, "debuglog flush end.");
}

void KSDebugLogWriter::openDebugLogFile() {
  std::lock_guard lock(mu_);
  open_new_locked();
}

std::vector<std::string> KSDebugLogWriter::getAllGZDebugLog() {
  std::lock_guard lock(mu_);
  return entity_.getAllDebugLogCacheList();
}
