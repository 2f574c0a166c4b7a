// The file operations the log writers share: an append-only descriptor, sizes and modification
// times, and whole-file reads for rotation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ks_log_internal {

// The console tag of the log writers' own messages.
inline constexpr char kConsole[] = "KSLog";

// An owner-only file opened for appending; closed when destroyed.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path` for appending, creating it when missing; `truncate` empties it first.
  bool open(const std::filesystem::path& path, bool truncate);
  void close();
  bool is_open() const { return fd_ >= 0; }
  // Appends all of `bytes` in one write where the system allows; false on failure.
  bool append(std::string_view bytes);

 private:
  int fd_ = -1;
};

// Size in bytes; 0 when missing.
uint64_t file_size(const std::filesystem::path& path);
// Modification time in ms since 1970, or nothing.
std::optional<int64_t> modified_ms(const std::filesystem::path& path);
std::optional<std::string> read_all(const std::filesystem::path& path);
// Writes `bytes` as the file's whole content (owner-only, atomically).
bool write_all(const std::filesystem::path& path, std::string_view bytes);
void remove_file(const std::filesystem::path& path);

// Rotation of an append-only log: closes `file`, writes the gzip of `path`'s content to
// `archive` and, when that worked, removes `path`. On failure `path` stays and `file` is
// reopened on it for appending. Answers whether the archive was written.
bool archive_log(AppendFile& file, const std::filesystem::path& path,
                 const std::filesystem::path& archive);

}  // namespace ks_log_internal
