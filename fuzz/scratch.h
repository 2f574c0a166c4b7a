// Keeps a fuzz target inside a scratch folder of its own. EnterScratch, called first in
// LLVMFuzzerInitialize, makes "velmora-fuzz-<name>-XXXXXX" (in /dev/shm when the machine has it:
// the code under test syncs its writes, and on a disk the syncs would take most of the time),
// points HOME, VELMORA_HOME, XDG_DATA_HOME and TMPDIR at it and makes it the working directory,
// so that nothing written under the container, the temporary folder or a relative path lands
// elsewhere. The folder is removed when the process exits.
//
// libFuzzer reads its arguments after LLVMFuzzerInitialize returns, so the relative corpus and
// file arguments are made absolute against the directory the target was started in, and crash
// artifacts still go there (unless -artifact_prefix says otherwise): they must outlive the run.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora_fuzz {

namespace scratch_internal {

inline std::filesystem::path*& Folder() {
  static std::filesystem::path* folder = nullptr;
  return folder;
}

// Flags whose value is a path.
inline bool TakesPath(std::string_view flag) {
  for (std::string_view name : {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                "-merge_control_file=", "-features_dir=", "-data_flow_trace="}) {
    if (flag.substr(0, name.size()) == name) return true;
  }
  return false;
}

inline std::string Absolute(const std::filesystem::path& start, std::string_view path) {
  if (path.empty() || path.front() == '/') return std::string(path);
  std::string out = (start / std::string(path)).string();
  // A prefix keeps its trailing "/" (or its lack of one): libFuzzer appends names to it.
  return out;
}

// argv with its paths made absolute and, unless given, an artifact prefix in `start`.
inline void RewriteArguments(const std::filesystem::path& start, int* argc, char*** argv) {
  if (argc == nullptr || argv == nullptr) return;
  static std::vector<std::string> storage;
  static std::vector<char*> pointers;
  bool has_artifact_prefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string_view arg = (*argv)[i];
    if (i == 0) {
      storage.emplace_back(arg);
    } else if (!arg.empty() && arg.front() == '-') {
      if (arg.substr(0, 17) == "-artifact_prefix=") has_artifact_prefix = true;
      if (TakesPath(arg)) {
        const size_t eq = arg.find('=');
        storage.push_back(std::string(arg.substr(0, eq + 1)) + Absolute(start, arg.substr(eq + 1)));
      } else {
        storage.emplace_back(arg);
      }
    } else {
      storage.push_back(Absolute(start, arg));  // a corpus folder or an input file
    }
  }
  if (!has_artifact_prefix) storage.push_back("-artifact_prefix=" + start.string() + "/");
  for (std::string& s : storage) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(storage.size());
  *argv = pointers.data();
}

}  // namespace scratch_internal

// The scratch folder (empty before EnterScratch).
inline std::filesystem::path Scratch() {
  std::filesystem::path* folder = scratch_internal::Folder();
  return folder != nullptr ? *folder : std::filesystem::path();
}

inline const std::filesystem::path& EnterScratch(const char* name, int* argc, char*** argv) {
  if (scratch_internal::Folder() != nullptr) return *scratch_internal::Folder();
  std::error_code ec;
  const std::filesystem::path start = std::filesystem::current_path(ec);
  if (ec) std::abort();
  // VELMORA_FUZZ_SCRATCH_ROOT lets a check run watch its own scratch folders apart from those of
  // the same target running beside it.
  const char* chosen = std::getenv("VELMORA_FUZZ_SCRATCH_ROOT");
  const std::filesystem::path root =
      chosen != nullptr && *chosen != '\0'           ? std::filesystem::path(chosen)
      : std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                      : std::filesystem::temp_directory_path();
  std::string pattern = (root / (std::string("velmora-fuzz-") + name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  scratch_internal::Folder() = new std::filesystem::path(pattern);
  for (const char* variable : {"HOME", "VELMORA_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
    if (::setenv(variable, pattern.c_str(), 1) != 0) std::abort();
  }
  if (::chdir(pattern.c_str()) != 0) std::abort();
  scratch_internal::RewriteArguments(start, argc, argv);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(*scratch_internal::Folder(), ignored);
  });
  return *scratch_internal::Folder();
}

}  // namespace velmora_fuzz
