/*
 * Independent helpers for time, file paths, text and fixed-size fields; they share no state of
 * their own, and both clock readings come from the platform clock.
 */
#include "messaging/engine/transport/engine_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/clock.h"

namespace KeshCloud {

int64_t CurrentTimeMillis() { return base::clock().now_ms(); }

int64_t CurrentTimeSeconds() {
  int64_t ms = CurrentTimeMillis();
  // Rounds down for negative times too, where plain division would round towards zero: -1 ms gives
  // -1 s, and -1001 ms gives -2 s.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

int64_t MonotonicMillis() { return base::clock().monotonic_ms(); }

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool MakeDirs(const std::string& path) {
  constexpr size_t kMaxPath = 1024;
  if (path.size() > kMaxPath) return false;
  // Only prefixes that end before a separator are created: "/a/b/c.db" makes "/a" and "/a/b".
  // Starting at 1 skips the root slash.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\') continue;
    std::string prefix = path.substr(0, i);
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0) continue;
    if (errno != ENOENT && errno != ENOTDIR) return false;
    // EEXIST counts as success because another thread or process may create the directory after
    // the stat.
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

int ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return 0;
  int count = 0;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Resuming behind the inserted text keeps a replacement that contains `from`, such as "a" to
    // "aa", from looping forever.
    pos += to.size();
    ++count;
  }
  return count;
}

std::string TrimAfterLastBrace(const std::string& text) {
  size_t pos = text.rfind('}');
  return pos == std::string::npos ? text : text.substr(0, pos + 1);
}

size_t CopyToField(char* field, size_t size, std::string_view text) {
  if (field == nullptr || size == 0) return 0;
  size_t length = std::min(text.size(), size - 1);
  // With size 4 and "ab" plus a two-byte character, the cut at 3 falls inside that character, so 2
  // bytes are kept and 2 zeros follow.
  if (length < text.size()) {
    // Back off over continuation bytes (10xxxxxx) to the start of the sequence that was cut.
    size_t start = length;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    length = start;
  }
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, size - length);
  return length;
}

std::string EscapeLike(const std::string& text, bool* escaped) {
  std::string out;
  out.reserve(text.size() + 8);
  bool any = false;
  for (char c : text) {
    // The escape character is escaped as well, so "5%/a" becomes "5/%//a"; the LIKE pattern then
    // needs '/' as its ESCAPE character.
    if (c == '/' || c == '_' || c == '%') {
      out.push_back('/');
      any = true;
    }
    out.push_back(c);
  }
  if (escaped != nullptr) *escaped = any;
  return out;
}

std::string ConversationKey(const std::string& target_id, int category) {
  return target_id + std::to_string(category);
}

}  // namespace KeshCloud
