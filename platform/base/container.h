// The application's container: one home folder holding Documents, Library/Caches,
// Library/Preferences, Library/Application Support and tmp, plus the file operations every
// store uses (atomic writes, listing, removal, the exclude-from-backup mark).
//
// The home comes from VELMORA_HOME, else $XDG_DATA_HOME/velmora, else ~/.local/share/velmora;
// tests point it at a temporary folder with ScopedContainerRoot.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace base {

namespace fs = std::filesystem;

class Container {
 public:
  // The home folder (created on first use).
  static fs::path root();
  // Replaces the home folder for the whole process; an empty path goes back to the default.
  static void set_root(const fs::path& root);

  // Folders of the home, created with their parents when missing.
  static fs::path documents();
  static fs::path library();
  static fs::path caches();
  static fs::path preferences();
  static fs::path application_support();
  static fs::path tmp();
  // Creates the home and all the folders above at once; the program calls it at start so that
  // every folder is there before anything looks into it. The error names the folder that failed.
  static Status create_standard_folders();

  static Status create_directories(const fs::path& dir);
  static bool exists(const fs::path& path);
  static bool is_directory(const fs::path& path);
  static Result<std::string> read_file(const fs::path& path);
  // Writes through a temporary file in the same folder, fsync and rename, so readers see the
  // old content or the new, never a mix; on failure the previous file is left as it was.
  // Missing parent folders are created.
  static Status write_file_atomically(const fs::path& path, std::string_view bytes,
                                      mode_t mode = 0644);
  // A name for a temporary file beside `path` (hidden, unique), for content written elsewhere
  // and then committed in place with commit_file.
  static fs::path temporary_sibling(const fs::path& path);
  // Makes the complete file `written` (in the same folder) the file at `path` the way
  // write_file_atomically does: fsync, rename, fsync of the folder. On failure `written` is
  // removed and the previous file is left as it was.
  static Status commit_file(const fs::path& written, const fs::path& path);
  // Removes a file or a whole folder; a missing path is not an error.
  static Status remove(const fs::path& path);
  // Names of the entries of a folder, sorted; empty when it cannot be read.
  static std::vector<std::string> list(const fs::path& dir);

  // Marks a file or folder as not to be backed up: an extended attribute where the file
  // system supports one, else a marker file beside it.
  static Status set_excluded_from_backup(const fs::path& path, bool excluded);
  static bool is_excluded_from_backup(const fs::path& path);
};

// Points the container at `root` for its lifetime (tests), then restores the previous home.
class ScopedContainerRoot {
 public:
  explicit ScopedContainerRoot(const fs::path& root);
  ~ScopedContainerRoot();
  ScopedContainerRoot(const ScopedContainerRoot&) = delete;
  ScopedContainerRoot& operator=(const ScopedContainerRoot&) = delete;

 private:
  fs::path previous_;
};

// A fresh, uniquely named folder under the system's temporary folder, removed with everything
// in it when this object goes (tests and scratch work).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace base
