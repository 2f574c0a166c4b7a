/*
 * Wraps POSIX and container file calls for logs that are appended to and later rotated. AppendFile
 * owns one descriptor, with -1 meaning closed, and the free functions work on whole files by path.
 * archive_log joins the two: it closes the descriptor, reads and compresses the log, writes the
 * archive and only then deletes the log.
 */
#include "messaging/infra/internal/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "messaging/infra/gzip.h"
#include "platform/base/container.h"

namespace ks_log_internal {

bool AppendFile::open(const std::filesystem::path& path, bool truncate) {
  // Releases any earlier descriptor first, so reopening the same object does not leak it.
  close();
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  fd_ = ::open(path.c_str(), flags, 0600);
  return fd_ >= 0;
}

void AppendFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AppendFile::append(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

uint64_t file_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<int64_t> modified_ms(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // For example, 5 s and 250000000 ns give 5250.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::optional<std::string> read_all(const std::filesystem::path& path) {
  auto bytes = base::Container::read_file(path);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

bool write_all(const std::filesystem::path& path, std::string_view bytes) {
  return base::Container::write_file_atomically(path, bytes, 0600).ok();
}

void remove_file(const std::filesystem::path& path) { (void)base::Container::remove(path); }

bool archive_log(AppendFile& file, const std::filesystem::path& path,
                 const std::filesystem::path& archive) {
  file.close();
  auto content = read_all(path);
  // A failed read leaves packed empty as well, so one test below covers reading, compressing and
  // writing.
  std::optional<std::string> packed = content ? KSGzipData(*content) : std::nullopt;
  if (!packed || !write_all(archive, *packed)) {
    // The log is still in place here; truncating would discard entries that were never archived.
    file.open(path, /*truncate=*/false);
    return false;
  }
  remove_file(path);
  return true;
}

}  // namespace ks_log_internal
