// Helpers for tests: waiting, in real time, for work posted on other threads to show its effect,
// lowering a resource limit of the process for a while, and a disk that fills up.
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/container.h"

namespace base::testing {

// Waits for another thread to make `done` true; false if it takes more than ten real seconds.
inline bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// Lowers the soft limit of one resource of the process (RLIMIT_NOFILE, RLIMIT_FSIZE, ...) for
// its lifetime and then puts the old limits back. A lowered limit holds for root too.
class ScopedSoftLimit {
 public:
  ScopedSoftLimit(int resource, rlim_t soft) : resource_(resource) {
    getrlimit(resource_, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = setrlimit(resource_, &lowered) == 0;
  }
  ~ScopedSoftLimit() { setrlimit(resource_, &saved_); }
  ScopedSoftLimit(const ScopedSoftLimit&) = delete;
  ScopedSoftLimit& operator=(const ScopedSoftLimit&) = delete;

  // Whether the limit was lowered.
  bool ok() const { return ok_; }

 private:
  int resource_;
  rlimit saved_{};
  bool ok_ = false;
};

// A folder on a disk of its own that a test fills up: a tmpfs of `bytes` mounted there for the
// object's lifetime where the process may mount (root, as CI runs), which Fill() fills to its
// last byte and Unfill() empties again. Where it may not, Fill() lowers the process's file-size
// limit to nothing instead (SIGXFSZ ignored meanwhile), so that no write to a regular file
// succeeds, in this process and in the children it starts while full: a stricter disk, but the
// same failures on every write path. mechanism() says which, for the test's log.
class ScopedSmallDisk {
 public:
  explicit ScopedSmallDisk(uint64_t bytes) {
    path_ = dir_.path() / "disk";
    std::error_code ec;
    std::filesystem::create_directory(path_, ec);
    const std::string size = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ =
        !ec && ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
  }
  ~ScopedSmallDisk() {
    Unfill();
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  ScopedSmallDisk(const ScopedSmallDisk&) = delete;
  ScopedSmallDisk& operator=(const ScopedSmallDisk&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const char* mechanism() const { return mounted_ ? "a full tmpfs" : "a file-size limit of 0"; }
  bool mounted() const { return mounted_; }
  // Bytes the disk still takes (tmpfs only).
  uint64_t free_bytes() const {
    struct statvfs s {};
    if (::statvfs(path_.c_str(), &s) != 0) return 0;
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
  }

  // True once nothing more can be written.
  bool Fill() {
    if (full_) return true;
    if (!mounted_) {
      saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
      limit_.emplace(RLIMIT_FSIZE, 0);
      full_ = limit_->ok();
      return full_;
    }
    std::ofstream filler(filler_path(), std::ios::binary);
    const std::vector<char> block(4096, 0);
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    filler.close();
    // The last partial block, byte by byte.
    std::ofstream rest(filler_path(), std::ios::binary | std::ios::app);
    while (free_bytes() > 0 && rest.put('\0') && rest.flush()) {
    }
    full_ = free_bytes() == 0;
    return full_;
  }
  void Unfill() {
    if (!full_) return;
    full_ = false;
    if (!mounted_) {
      limit_.reset();
      std::signal(SIGXFSZ, saved_signal_);
      return;
    }
    std::error_code ec;
    std::filesystem::remove(filler_path(), ec);
  }

 private:
  std::filesystem::path filler_path() const { return path_ / ".filler"; }

  TempDir dir_;
  std::filesystem::path path_;
  bool mounted_ = false;
  bool full_ = false;
  std::optional<ScopedSoftLimit> limit_;
  void (*saved_signal_)(int) = SIG_DFL;
};

}  // namespace base::testing
