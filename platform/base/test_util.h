// Helpers for tests: waiting, in real time, for work posted on other threads to show its effect,
// lowering a resource limit of the process for a while, and a disk that fills up.
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/types.h>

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
#include <utility>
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
// last byte and Unfill() empties again. Where it may not, or where kFileSizeLimit asks for it,
// Fill() lowers the file-size limit to nothing instead, so that no write to a regular file
// succeeds: in this process, in the children it starts while full, and in the running processes
// given to Fill() (children started earlier that write to the disk). A stricter disk, but the
// same failures on every write path. Under the limit SIGXFSZ is ignored for the object's
// lifetime, so that the children started meanwhile inherit that and see their writes fail
// rather than being killed. mechanism() says which, for the test's log.
class ScopedSmallDisk {
 public:
  enum class Mechanism { kTmpfsWherePossible, kFileSizeLimit };

  explicit ScopedSmallDisk(uint64_t bytes,
                           Mechanism mechanism = Mechanism::kTmpfsWherePossible) {
    path_ = dir_.path() / "disk";
    std::error_code ec;
    std::filesystem::create_directory(path_, ec);
    const std::string size = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = !ec && mechanism == Mechanism::kTmpfsWherePossible &&
               ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    if (!mounted_) saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~ScopedSmallDisk() {
    Unfill();
    if (mounted_) {
      ::umount2(path_.c_str(), MNT_DETACH);
    } else {
      std::signal(SIGXFSZ, saved_signal_);
    }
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

  // True once nothing more can be written, by this process nor by `writers`.
  bool Fill(const std::vector<pid_t>& writers = {}) {
    if (full_) return true;
    if (!mounted_) {
      limit_.emplace(RLIMIT_FSIZE, 0);
      full_ = limit_->ok();
      for (const pid_t pid : writers) {
        rlimit saved{};
        rlimit none{0, 0};
        if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &saved) != 0) {
          full_ = false;
          continue;
        }
        none.rlim_max = saved.rlim_max;
        if (::prlimit(pid, RLIMIT_FSIZE, &none, nullptr) != 0) {
          full_ = false;
          continue;
        }
        writers_.push_back({pid, saved});
      }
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
      // A writer that has ended meanwhile needs nothing back.
      for (const auto& [pid, saved] : writers_) ::prlimit(pid, RLIMIT_FSIZE, &saved, nullptr);
      writers_.clear();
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
  std::vector<std::pair<pid_t, rlimit>> writers_;  // with the limits to put back
  void (*saved_signal_)(int) = SIG_DFL;
};

}  // namespace base::testing
