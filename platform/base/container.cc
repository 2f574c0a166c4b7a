/*
 * Locates the application's folders under one home and carries out file operations on them. The
 * home is an override held under a mutex, or else is worked out from the environment on each call.
 * An atomic write fills a temporary sibling and passes it to commit_file, which syncs it, renames
 * it over the target and syncs the folder. The backup mark lives in an extended attribute or a
 * sidecar file, so list() hides sidecars and remove() deletes them along with their file.
 */
#include "platform/base/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/base/log.h"
#include "platform/base/uuid.h"

namespace base {
namespace {

constexpr char kExcludeAttr[] = "user.velmora.exclude_backup";
constexpr char kExcludeSidecarSuffix[] = ".velmora-exclude-backup";

// Never destroyed: work on the global queues may still ask for paths while the process exits.
std::mutex& root_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}

fs::path& root_override() {
  static auto* p = new fs::path;
  return *p;
}

// A variable that is set but empty counts as unset and the next one is tried.
fs::path default_root() {
  if (const char* home = std::getenv("VELMORA_HOME"); home && *home) return fs::path(home);
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return fs::path(xdg) / "velmora";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return fs::path(home) / ".local" / "share" / "velmora";
  }
  return fs::temp_directory_path() / "velmora";
}

// A failure is only logged and the path is returned anyway, so callers meet the error when they
// use the folder.
fs::path ensured(fs::path dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) log_warning("container", "cannot create " + dir.string() + ": " + ec.message());
  return dir;
}

fs::path sidecar_of(const fs::path& path) {
  fs::path p = path;
  // A trailing slash leaves no file name, so it is dropped first: "/a/Cache/" gives
  // "/a/Cache.velmora-exclude-backup", beside the folder and not inside it.
  if (!p.has_filename()) p = p.parent_path();
  return p.parent_path() / (p.filename().string() + kExcludeSidecarSuffix);
}

bool write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write() may accept only part of the bytes, so the loop goes on from done; an interrupted
    // call is repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Makes a finished rename survive a power loss. Failures are ignored because the new file is
// already in place by then.
void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

fs::path Container::root() {
  fs::path r;
  {
    std::lock_guard lock(root_mu());
    r = root_override().empty() ? default_root() : root_override();
  }
  // Runs after the lock is released, so disk work and logging do not hold up other threads asking
  // for the root.
  return ensured(r);
}

void Container::set_root(const fs::path& root) {
  std::lock_guard lock(root_mu());
  root_override() = root;
}

fs::path Container::documents() { return ensured(root() / "Documents"); }
fs::path Container::library() { return ensured(root() / "Library"); }
fs::path Container::caches() { return ensured(root() / "Library" / "Caches"); }
fs::path Container::preferences() { return ensured(root() / "Library" / "Preferences"); }
fs::path Container::application_support() {
  return ensured(root() / "Library" / "Application Support");
}
fs::path Container::tmp() { return ensured(root() / "tmp"); }

Status Container::create_standard_folders() {
  const fs::path home = root();
  for (const char* sub : {"Documents", "Library/Caches", "Library/Preferences",
                          "Library/Application Support", "tmp"}) {
    if (Status s = create_directories(home / sub); !s.ok()) return s;
  }
  return {};
}

Status Container::create_directories(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return io_error(ec.value(), dir.string());
  // Also rejects a path that exists but is not a folder, should create_directories report no error
  // for it.
  if (!fs::is_directory(dir, ec)) return io_error(ENOTDIR, dir.string());
  return {};
}

bool Container::exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool Container::is_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

Result<std::string> Container::read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error(errno, path.string());
  struct stat st {};
  // open() accepts a folder for reading, so it is turned away here with a clear error.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return io_error(EISDIR, path.string());
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close() may overwrite errno.
      int e = errno;
      ::close(fd);
      return io_error(e, path.string());
    }
    // Only zero means the end of the file; a short read is just appended.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status Container::write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
  fs::path dir = path.parent_path();
  // A bare file name has an empty parent, which stands for the current folder.
  if (dir.empty()) dir = ".";
  if (Status s = create_directories(dir); !s.ok()) return s;
  // Checked before the temporary file is created, so this refusal leaves nothing to clean up.
  if (is_directory(path)) return io_error(EISDIR, path.string());

  const fs::path temp = temporary_sibling(path);
  // O_EXCL makes the call fail if the name already exists, so another file is never overwritten or
  // followed through a link.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return io_error(errno, temp.string());
  // The umask may have narrowed the mode; a secrets file must not be wider than asked either.
  ::fchmod(fd, mode);
  bool ok = write_all(fd, bytes);
  int e = errno;
  // close() can be the first to report a failed write, so its error counts, but it must not
  // replace an earlier one.
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return io_error(e, path.string());
  }
  // fsync through a new descriptor flushes the same file; commit_file also renames and syncs
  // the folder, and removes the temporary file on any failure.
  return commit_file(temp, path);
}

fs::path Container::temporary_sibling(const fs::path& path) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // Built by appending: GCC 12 misreads `"." + std::string&&` as an overlapping copy (-Wrestrict).
  std::string temp_name = ".";
  // "a.txt" becomes ".a.txt.<uuid>.tmp". It stays in the target's folder because rename() cannot
  // cross file systems.
  temp_name += path.filename().string();
  temp_name += '.';
  temp_name += uuid_v4();
  temp_name += ".tmp";
  return dir / temp_name;
}

Status Container::commit_file(const fs::path& written, const fs::path& path) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int e = 0;
  const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
  // The content must reach the disk before the rename; otherwise a crash could leave the final
  // name on an incomplete file.
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (!ok) e = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && is_directory(path)) {
    ok = false;
    e = EISDIR;
  }
  // Replaces an existing file in one step, so there is no moment when the path is missing.
  if (ok && ::rename(written.c_str(), path.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(written.c_str());
    return io_error(e, path.string());
  }
  fsync_dir(dir);
  return {};
}

Status Container::remove(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return io_error(ec.value(), path.string());
  std::error_code ignored;
  // The marker goes too, or a later file of the same name would inherit the exclusion.
  fs::remove(sidecar_of(path), ignored);
  return {};
}

std::vector<std::string> Container::list(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // An error while opening or advancing ends the loop; names gathered so far are still returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // sizeof counts the closing null, hence the minus one. A file named exactly like the suffix
    // marks nothing and is listed.
    if (name.size() > sizeof(kExcludeSidecarSuffix) - 1 && name.ends_with(kExcludeSidecarSuffix)) {
      continue;  // our own markers are not content
    }
    out.push_back(std::move(name));
  }
  // Directory iteration has no defined order, so sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

Status Container::set_excluded_from_backup(const fs::path& path, bool excluded) {
  if (!exists(path)) return io_error(ENOENT, path.string());
  std::error_code ignored;
  if (excluded) {
    if (::setxattr(path.c_str(), kExcludeAttr, "1", 1, 0) == 0) {
      // The attribute now holds the mark, so a sidecar left from an earlier call is redundant.
      fs::remove(sidecar_of(path), ignored);
      return {};
    }
    // Only a file system that lacks or refuses the attribute leads to the sidecar; other errors
    // are returned.
    if (errno != ENOTSUP && errno != EPERM) return io_error(errno, path.string());
    return write_file_atomically(sidecar_of(path), "1");
  }
  // ENODATA means the mark was not set, which is already the wanted state.
  if (::removexattr(path.c_str(), kExcludeAttr) != 0 && errno != ENODATA && errno != ENOTSUP &&
      errno != EPERM) {
    return io_error(errno, path.string());
  }
  // Both places have to be cleared, since is_excluded_from_backup accepts either one.
  fs::remove(sidecar_of(path), ignored);
  return {};
}

bool Container::is_excluded_from_backup(const fs::path& path) {
  char value[4];
  ssize_t n = ::getxattr(path.c_str(), kExcludeAttr, value, sizeof value);
  if (n == 1 && value[0] == '1') return true;
  return exists(sidecar_of(path));
}

ScopedContainerRoot::ScopedContainerRoot(const fs::path& root) {
  {
    // The inner scope frees the mutex before set_root locks it again; it is not recursive.
    std::lock_guard lock(root_mu());
    previous_ = root_override();
  }
  Container::set_root(root);
}

ScopedContainerRoot::~ScopedContainerRoot() { Container::set_root(previous_); }

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "velmora-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    log_error("container", "cannot create a temporary folder");
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders read-only to provoke failures; give the owner access back first.
  for (fs::recursive_directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) {
      // Done when the folder is visited, before the next increment tries to open it and descend.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  // The loop sees only what lies below path_, so the top folder needs its own call before the
  // removal.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

}  // namespace base
