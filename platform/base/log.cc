#include "platform/base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/base/internal/log_file_limit.h"

namespace base {
namespace {

// Never destroyed: work on the global queues may still log while the process exits.
std::mutex& sink_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::vector<ScopedLogCapture*>& captures() {
  static auto* list = new std::vector<ScopedLogCapture*>;
  return *list;
}

// The open log file, under sink_mu().
std::FILE*& log_file() {
  static std::FILE* file = nullptr;
  return file;
}

// The open log file's path and the bytes written to it, under sink_mu().
std::filesystem::path& log_path() {
  static auto* path = new std::filesystem::path;
  return *path;
}
uintmax_t& log_written() {
  static uintmax_t written = 0;
  return written;
}

std::atomic<uintmax_t>& limit_ref() {
  static std::atomic<uintmax_t> limit{kDefaultLogFileLimit};
  return limit;
}

// Set once a log file is open; read without the lock by stderr_log_level().
std::atomic<bool>& file_open() {
  static std::atomic<bool> open{false};
  return open;
}

constexpr int kNoLevel = -1;

LogLevel level_of_letter(char letter) {
  switch (letter) {
    case 'V':
    case 'v':
      return LogLevel::kVerbose;
    case 'D':
    case 'd':
      return LogLevel::kDebug;
    case 'W':
    case 'w':
      return LogLevel::kWarning;
    case 'E':
    case 'e':
      return LogLevel::kError;
    default:
      return LogLevel::kInfo;
  }
}

// The level asked for in the environment, or kNoLevel for the default.
int initial_level() {
  const char* env = std::getenv("VELMORA_LOG_LEVEL");
  if (env == nullptr || env[0] == '\0') return kNoLevel;
  return static_cast<int>(level_of_letter(env[0]));
}

// The level chosen by the environment or set_stderr_log_level, or kNoLevel.
std::atomic<int>& level_ref() {
  static std::atomic<int> level{initial_level()};
  return level;
}

// Opens `file` for appending, the owner's only, line-buffered; nullptr with errno set.
std::FILE* open_for_lines(const std::filesystem::path& file) {
  // The owner's only, as the container's other files: the lines name members and servers.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::FILE* opened = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (opened == nullptr) {
    const int why = errno;
    if (fd >= 0) ::close(fd);
    errno = why;
    return nullptr;
  }
  // Line-buffered: what was written before a crash is in the file.
  std::setvbuf(opened, nullptr, _IOLBF, 0);
  return opened;
}

// Under sink_mu(), once the file has reached the limit: it becomes the previous log and a new
// one begins. When that fails the lines go on to stderr only.
void start_file_again() {
  std::fclose(log_file());
  log_file() = nullptr;
  log_written() = 0;
  std::error_code ec;
  std::filesystem::rename(log_path(), previous_log_file(log_path()), ec);
  if (!ec) log_file() = open_for_lines(log_path());
  if (log_file() == nullptr) {
    file_open().store(false);
    std::fprintf(stderr, "E log: cannot start %s again%s%s\n", log_path().c_str(), ec ? ": " : "",
                 ec ? ec.message().c_str() : "");
  }
}

void write_file_line(std::FILE* file, const LogEntry& entry) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const int n =
      std::fprintf(file, "%s.%03d %c %s: %s\n", stamp, static_cast<int>(millis),
                   log_level_letter(entry.level), entry.tag.c_str(), entry.message.c_str());
  if (n > 0) log_written() += static_cast<uintmax_t>(n);
  if (log_written() >= limit_ref().load()) start_file_again();
}

}  // namespace

char log_level_letter(LogLevel level) {
  switch (level) {
    case LogLevel::kVerbose:
      return 'V';
    case LogLevel::kDebug:
      return 'D';
    case LogLevel::kInfo:
      return 'I';
    case LogLevel::kWarning:
      return 'W';
    case LogLevel::kError:
      return 'E';
  }
  return '?';
}

void set_stderr_log_level(LogLevel level) { level_ref().store(static_cast<int>(level)); }

void reset_stderr_log_level() { level_ref().store(initial_level()); }

LogLevel stderr_log_level() {
  const int chosen = level_ref().load();
  if (chosen != kNoLevel) return static_cast<LogLevel>(chosen);
  return file_open().load() ? LogLevel::kWarning : LogLevel::kInfo;
}

void log(LogLevel level, std::string_view tag, std::string_view message) {
  LogEntry entry{level, std::string(tag), std::string(message)};
  std::lock_guard lock(sink_mu());
  for (ScopedLogCapture* c : captures()) c->add(entry);
  if (std::FILE* file = log_file()) write_file_line(file, entry);
  if (static_cast<int>(level) >= static_cast<int>(stderr_log_level())) {
    std::fprintf(stderr, "%c %.*s: %.*s\n", log_level_letter(level), static_cast<int>(tag.size()),
                 tag.data(), static_cast<int>(message.size()), message.data());
  }
}

std::filesystem::path previous_log_file(const std::filesystem::path& file) {
  std::filesystem::path previous = file;
  previous.replace_filename(file.stem().string() + ".previous" + file.extension().string());
  return previous;
}

bool open_log_file(const std::filesystem::path& file, std::string* error) {
  const auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (file.empty() || !file.has_filename()) return fail("no log file named");
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
  // One run per file, so that a long-lived container's log stays the size of a run or two.
  if (std::filesystem::exists(file, ec)) {
    std::filesystem::rename(file, previous_log_file(file), ec);
    if (ec)
      return fail("cannot keep the earlier log as " + previous_log_file(file).string() + ": " +
                  ec.message());
  }
  std::FILE* opened = open_for_lines(file);
  if (opened == nullptr) return fail("cannot open " + file.string() + ": " + std::strerror(errno));
  std::lock_guard lock(sink_mu());
  if (std::FILE* before = log_file()) std::fclose(before);
  log_file() = opened;
  log_path() = file;
  log_written() = 0;
  file_open().store(true);
  return true;
}

void close_log_file() {
  std::lock_guard lock(sink_mu());
  if (std::FILE* file = log_file()) std::fclose(file);
  log_file() = nullptr;
  file_open().store(false);
}

void set_log_file_limit(uintmax_t bytes) { limit_ref().store(bytes); }

uintmax_t log_file_limit() { return limit_ref().load(); }

ScopedLogCapture::ScopedLogCapture() {
  std::lock_guard lock(sink_mu());
  captures().push_back(this);
}

ScopedLogCapture::~ScopedLogCapture() {
  std::lock_guard lock(sink_mu());
  auto& list = captures();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<LogEntry> ScopedLogCapture::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

bool ScopedLogCapture::contains(std::string_view text) const {
  std::lock_guard lock(mu_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const LogEntry& e) {
    return e.message.find(text) != std::string::npos || e.tag.find(text) != std::string::npos;
  });
}

size_t ScopedLogCapture::count_at_least(LogLevel level) const {
  std::lock_guard lock(mu_);
  return std::count_if(entries_.begin(), entries_.end(), [&](const LogEntry& e) {
    return static_cast<int>(e.level) >= static_cast<int>(level);
  });
}

void ScopedLogCapture::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

void ScopedLogCapture::add(const LogEntry& entry) {
  std::lock_guard lock(mu_);
  entries_.push_back(entry);
}

}  // namespace base
