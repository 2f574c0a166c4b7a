/*
 * Reports an uncaught exception from the terminate handler and keeps the resulting entry on disk
 * until it can be archived. startCrash stores the reporter and installs crash_hook, which gathers
 * environment, reason and stack, passes them to the reporter and then chains to the earlier
 * handler. writeCrashLog stores an entry synchronously, and flushCrashLog later packs it and
 * removes the plain file. The reporter, its mutex and the hook state are shared by the whole
 * process.
 */
#include "messaging/infra/crash_log_writer.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "messaging/infra/gzip.h"
#include "messaging/infra/internal/log_file.h"
#include "platform/base/clock.h"
#include "platform/base/json_text.h"
#include "platform/base/log.h"

namespace {

// Never deleted, so the mutex still exists if the process terminates while static objects are
// being destroyed.
std::mutex& reporter_mu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

KSCrashLogWriter::CrashReporter& reporter() {
  static auto* r = new KSCrashLogWriter::CrashReporter();
  return *r;
}

std::terminate_handler g_previous = nullptr;
std::atomic<bool> g_in_hook{false};

std::string demangled(const char* name) {
  int status = 0;
  // The demangler returns a malloc'ed buffer, hence std::free below; on failure the raw name is
  // used.
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && d != nullptr) ? d : name;
  std::free(d);
  return out;
}

std::string stack_text() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // The symbols come as one malloc'ed block, so only the array is freed. When that allocation
  // fails, each frame still gives a "?" line.
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += symbols != nullptr ? symbols[i] : "?";
    out += '\n';
  }
  std::free(symbols);
  return out;
}

std::string env_text() {
  base::Json env = base::Json::object();
  struct utsname u {};
  if (::uname(&u) == 0) {
    env["system"] = u.sysname;
    env["release"] = u.release;
    env["machine"] = u.machine;
  }
  env["pid"] = static_cast<int64_t>(::getpid());
  return base::json_text(env);
}

[[noreturn]] void crash_hook() {
  // A second failure inside the hook must not loop; it goes straight on to the end.
  if (!g_in_hook.exchange(true)) {
    // std::terminate can also run with no exception in flight; then nothing is reported and the
    // process just ends.
    if (std::exception_ptr current = std::current_exception()) {
      std::string name = "unknown";
      if (const std::type_info* t = abi::__cxa_current_exception_type())
        name = demangled(t->name());
      std::string what;
      try {
        // Rethrowing gives access to what(); an exception not derived from std::exception leaves
        // the text empty.
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      KSCrashLogWriter::CrashReporter r;
      // Never waits here: if another thread holds the mutex, r stays empty and the report is
      // skipped instead of hanging the dying process.
      if (reporter_mu().try_lock()) {
        r = reporter();
        reporter_mu().unlock();
      }
      if (r) {
        try {
          r({base::Json(env_text()), base::Json(KSCrashLogWriter::crashReason(name, what)),
             base::Json(stack_text())});
        } catch (...) {
        }
      }
    }
  }
  if (g_previous != nullptr) g_previous();
  std::abort();
}

}  // namespace

KSCrashLogWriter::KSCrashLogWriter(KSLogEntity& entity) : entity_(entity) {}

KSCrashLogWriter& KSCrashLogWriter::sharedInstance() {
  static KSCrashLogWriter* instance = new KSCrashLogWriter(KSLogEntity::getInstance());
  return *instance;
}

void KSCrashLogWriter::startCrash(CrashReporter r) {
  {
    std::lock_guard lock(reporter_mu());
    reporter() = std::move(r);
  }
  static std::once_flag installed;
  // Installed once only, because a second set_terminate would return crash_hook itself as the
  // previous handler and the hook would then call itself.
  std::call_once(installed, [] { g_previous = std::set_terminate(crash_hook); });
}

std::string KSCrashLogWriter::crashReason(std::string_view name, std::string_view reason) {
  return "Terminating app due to uncaught exception '" + std::string(name) + "', reason: '" +
         std::string(reason) + "'\n";
}

void KSCrashLogWriter::writeCrashLog(std::string_view entry) {
  if (entry.empty()) return;
  // Plain calls only: this runs on a thread that is about to take the process down.
  auto path = entity_.logDir() / kFileName;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // write() may accept only part of the data, so the loop goes on with the remainder and stops at
  // an error.
  while (!entry.empty()) {
    ssize_t n = ::write(fd, entry.data(), entry.size());
    if (n <= 0) break;
    entry.remove_prefix(static_cast<size_t>(n));
  }
  ::fsync(fd);
  ::close(fd);
}

void KSCrashLogWriter::flushCrashLog() {
  auto dir = entity_.logDir();
  auto path = dir / kFileName;
  if (!std::filesystem::exists(path)) return;
  auto content = ks_log_internal::read_all(path);
  std::optional<std::string> packed = content ? KSGzipData(*content) : std::nullopt;
  if (!packed) return;
  std::string t = std::to_string(base::clock().now_ms());
  // The plain log is removed only after the archive is written, so a failed write leaves it for
  // another attempt.
  if (!ks_log_internal::write_all(dir / (t + "_" + t + "_crash.gz"), *packed)) return;
  ks_log_internal::remove_file(path);
}
