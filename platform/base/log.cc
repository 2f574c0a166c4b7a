#include "platform/base/log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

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

LogLevel initial_level() {
  const char* env = std::getenv("VELMORA_LOG_LEVEL");
  if (env == nullptr || env[0] == '\0') return LogLevel::kInfo;
  switch (env[0]) {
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

std::atomic<int>& level_ref() {
  static std::atomic<int> level{static_cast<int>(initial_level())};
  return level;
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

LogLevel stderr_log_level() { return static_cast<LogLevel>(level_ref().load()); }

void log(LogLevel level, std::string_view tag, std::string_view message) {
  LogEntry entry{level, std::string(tag), std::string(message)};
  std::lock_guard lock(sink_mu());
  for (ScopedLogCapture* c : captures()) c->add(entry);
  if (static_cast<int>(level) >= level_ref().load()) {
    std::fprintf(stderr, "%c %.*s: %.*s\n", log_level_letter(level), static_cast<int>(tag.size()),
                 tag.data(), static_cast<int>(message.size()), message.data());
  }
}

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
