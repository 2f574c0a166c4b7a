/*
 * Writes one line per fault to stderr and to a record file that is opened before any fault
 * happens. listen() swaps the file under g_mu and, the first time, installs on_terminate() and
 * on_signal(), which both report through record(). The handlers read the descriptor from an atomic
 * and never take g_mu, since a fault may strike while that lock is held.
 */
#include "app/foundation/vl_crash.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

#include "platform/base/container.h"

namespace {

constexpr char kRecordName[] = "crash.log";

std::atomic<int> g_record_fd{-1};
std::atomic<bool> g_installed{false};
std::mutex g_mu;
std::filesystem::path g_record_path;

// Only async-signal-safe calls from here to the end of the signal path.
void write_all(int fd, const char* data, size_t size) {
  while (fd >= 0 && size > 0) {
    // write() may accept only part of the data, so the loop moves on by what was taken. An error
    // ends it and the rest is dropped.
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Formats by hand because printf-style calls are not async-signal-safe. Digits come out lowest
// first and are then reversed: 13 gives '3', '1' and is written as "13". A negative value is
// written as 0.
void write_number(int fd, int value) {
  char digits[16];
  int n = 0;
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 15);
  char out[16];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  write_all(fd, out, static_cast<size_t>(n));
}

// "<name>: <reason> (signal N)" on stderr and in the record file.
void record(const char* name, const char* reason, int signal_number) {
  // The descriptor is -1 before listen() or when the file could not be opened; stderr still gets
  // the line then.
  for (int fd : {STDERR_FILENO, g_record_fd.load()}) {
    if (fd < 0) continue;
    write_text(fd, name);
    write_text(fd, ": ");
    write_text(fd, reason);
    if (signal_number > 0) {
      write_text(fd, " (signal ");
      write_number(fd, signal_number);
      write_text(fd, ")");
    }
    write_text(fd, "\n");
  }
}

void on_signal(int signal_number) {
  record(VLCrash::kSignalExceptionName, VLCrash::kSignalReason, signal_number);
  // The handler stays installed, so later broken pipes are recorded too.
  if (signal_number == SIGPIPE) return;
  // Let the fault end the process as it would have without us.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal_number, &plain, nullptr);
  // The signal is blocked while its own handler runs, so this raise stays pending and the default
  // action ends the process once the handler returns.
  raise(signal_number);
}

void on_terminate() {
  const char* name = "std::terminate";
  std::string reason = "terminate called without an active exception";
  if (auto current = std::current_exception()) {
    name = "uncaught exception";
    try {
      // Rethrowing is the way to reach what() from an exception_ptr of unknown type. The text is
      // copied because it is used after `current` is gone.
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      reason = "unknown exception";
    }
  }
  record(name, reason.c_str(), 0);
  // abort() raises SIGABRT; it is recorded once, here.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  // With on_signal() still in place for SIGABRT, the abort below would add a second line.
  sigaction(SIGABRT, &plain, nullptr);
  std::abort();
}

}  // namespace

VLCrash& VLCrash::shared() {
  static VLCrash* instance = new VLCrash();
  return *instance;
}

void VLCrash::listen() { listen(base::Container::caches() / kRecordName); }

void VLCrash::listen(const std::filesystem::path& record_file) {
  {
    std::lock_guard lock(g_mu);
    std::error_code ec;
    std::filesystem::create_directories(record_file.parent_path(), ec);
    int fd = ::open(record_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The new descriptor is published before the old one is closed, so a handler that starts
    // afterwards finds an open one.
    int old = g_record_fd.exchange(fd);
    if (old >= 0) ::close(old);
    g_record_path = record_file;
  }
  // Test and set in one step, so two threads calling at once install the handlers once.
  if (g_installed.exchange(true)) return;
  std::set_terminate(on_terminate);
  for (int signal_number : kSignals) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
  }
}

std::filesystem::path VLCrash::recordFile() const {
  std::lock_guard lock(g_mu);
  return g_record_path;
}
