/*
 * Checks Container against a real file system: the folder layout, whole-file writes and reads,
 * listing, removal, and the backup mark. The tests work in temporary folders, and those that ask
 * for the standard folders first point the root there with ScopedContainerRoot. The failure tests
 * provoke a real refusal through a resource limit, folder permissions or a path already taken, and
 * then look at the disk for the old content and for leftovers. Limits and descriptor shortages are
 * confined to a block, so that reading back does not run under them.
 */
#include "platform/base/container.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/test_util.h"

namespace base {
namespace {

// Makes every write beyond `bytes` fail with EFBIG for its lifetime; works even as root.
class ScopedFileSizeLimit {
 public:
  // SIGXFSZ is ignored because its default action ends the process; once it is ignored, the write
  // call itself returns the error. Only the soft limit is lowered, so the destructor may raise it
  // again without privileges.
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  // The limit goes back before the handler: in the other order, a large write by another thread in
  // between could raise SIGXFSZ with the old handler in place.
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(Container, FoldersLiveUnderTheRootAndAreCreated) {
  TempDir dir;
  ScopedContainerRoot scoped(dir.path() / "home");
  EXPECT_EQ(Container::root(), dir.path() / "home");
  EXPECT_EQ(Container::documents(), dir.path() / "home" / "Documents");
  EXPECT_EQ(Container::caches(), dir.path() / "home" / "Library" / "Caches");
  EXPECT_EQ(Container::preferences(), dir.path() / "home" / "Library" / "Preferences");
  EXPECT_EQ(Container::application_support(),
            dir.path() / "home" / "Library" / "Application Support");
  EXPECT_EQ(Container::tmp(), dir.path() / "home" / "tmp");
  for (const auto& p : {Container::documents(), Container::caches(), Container::tmp()}) {
    EXPECT_TRUE(Container::is_directory(p)) << p;
  }
}

TEST(Container, StandardFoldersAreCreatedTogetherAndAFileInTheWayIsNamed) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  ScopedContainerRoot scoped(home);
  ASSERT_TRUE(Container::create_standard_folders().ok());
  // Listed from the disk, not through the accessors, which would create what they name.
  EXPECT_EQ(Container::list(home), (std::vector<std::string>{"Documents", "Library", "tmp"}));
  EXPECT_EQ(Container::list(home / "Library"),
            (std::vector<std::string>{"Application Support", "Caches", "Preferences"}));
  ASSERT_TRUE(Container::create_standard_folders().ok()) << "a second start finds them there";

  // Puts a regular file where a standard folder belongs, so that creating the folders must fail
  // and the message must carry the path of the obstacle.
  ASSERT_TRUE(Container::remove(home / "tmp").ok());
  ASSERT_TRUE(Container::write_file_atomically(home / "tmp", "not a folder").ok());
  Status s = Container::create_standard_folders();
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find((home / "tmp").string()), std::string::npos)
      << s.error().message;
}

TEST(Container, ScopedRootRestoresThePreviousRoot) {
  TempDir a, b;
  ScopedContainerRoot outer(a.path());
  {
    ScopedContainerRoot inner(b.path());
    EXPECT_EQ(Container::root(), b.path());
  }
  EXPECT_EQ(Container::root(), a.path());
}

TEST(Container, AtomicWriteReadListAndRemove) {
  TempDir dir;
  fs::path file = dir.path() / "a" / "b" / "data.bin";
  // The explicit length keeps the zero byte in the middle; built from the literal alone, the
  // string would end after x and the test would not cover binary content.
  std::string bytes("x\0y", 3);
  ASSERT_TRUE(Container::write_file_atomically(file, bytes).ok());
  auto read = Container::read_file(file);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, bytes);
  ASSERT_TRUE(Container::write_file_atomically(file, "second").ok());
  EXPECT_EQ(*Container::read_file(file), "second");
  ASSERT_TRUE(Container::write_file_atomically(dir.path() / "a" / "b" / "c.txt", "").ok());
  EXPECT_EQ(Container::list(dir.path() / "a" / "b"),
            (std::vector<std::string>{"c.txt", "data.bin"}));
  ASSERT_TRUE(Container::remove(dir.path() / "a").ok());
  EXPECT_FALSE(Container::exists(file));
  EXPECT_TRUE(Container::remove(dir.path() / "a").ok());  // already gone
  EXPECT_TRUE(Container::list(dir.path() / "a").empty());
}

TEST(Container, ReadingMissingFileOrFolderIsAnError) {
  TempDir dir;
  auto missing = Container::read_file(dir.path() / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().domain, kIoErrorDomain);
  EXPECT_EQ(missing.error().code, kIoNotFound);
  EXPECT_FALSE(Container::read_file(dir.path()).ok());
}

TEST(Container, FailedWriteLeavesPreviousFileAndNoTemporaryFiles) {
  TempDir dir;
  fs::path file = dir.path() / "state.json";
  ASSERT_TRUE(Container::write_file_atomically(file, "old content").ok());
  {
    // At most 16 bytes of the 4096 fit under the limit, so the write cannot complete, and the 11
    // bytes already in state.json must outlive the attempt.
    ScopedFileSizeLimit limit(16);
    Status s = Container::write_file_atomically(file, std::string(4096, 'n'));
    EXPECT_FALSE(s.ok());
  }
  EXPECT_EQ(*Container::read_file(file), "old content");
  // The listing would show a temporary file left beside the target.
  EXPECT_EQ(Container::list(dir.path()), (std::vector<std::string>{"state.json"}));
}

TEST(Container, WriteOverAFolderOrUnderAFileFails) {
  TempDir dir;
  ASSERT_TRUE(Container::create_directories(dir.path() / "taken" / "inner").ok());
  EXPECT_FALSE(Container::write_file_atomically(dir.path() / "taken", "x").ok());
  // The folder must keep its content too: a write that cleared the way first would lose inner.
  EXPECT_TRUE(Container::is_directory(dir.path() / "taken" / "inner"));
  ASSERT_TRUE(Container::write_file_atomically(dir.path() / "plain", "p").ok());
  EXPECT_FALSE(Container::write_file_atomically(dir.path() / "plain" / "child", "x").ok());
  EXPECT_EQ(*Container::read_file(dir.path() / "plain"), "p");
}

// The temporary file beside the target cannot be created: the old file stays as it was and
// nothing is left behind. A read-only folder is what a member meets, but root writes into one
// anyway, so a process without a free descriptor stands for it where the tests run as root.
TEST(Container, WriteWhoseTemporaryFileCannotBeCreatedFailsAndKeepsOldFile) {
  struct Case {
    const char* name;
    bool needs_permissions;  // root ignores folder permissions
    // Refuses new files in the folder; what it returns holds the refusal while it lives.
    std::function<std::unique_ptr<testing::ScopedSoftLimit>(const fs::path& folder)> refuse;
  };
  const Case cases[] = {
      {"read-only folder", true,
       [](const fs::path& folder) {
         // Execute permission stays so that the old file can still be reached; without write
         // permission no entry can be added. The empty pointer means nothing is held: this refusal
         // lasts until the permissions are put back.
         fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
         return std::unique_ptr<testing::ScopedSoftLimit>();
       }},
      {"no descriptor left", false,
       [](const fs::path&) {
         // With a soft limit of 0, opening another file fails, while descriptors already open go
         // on working.
         return std::make_unique<testing::ScopedSoftLimit>(RLIMIT_NOFILE, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_permissions && geteuid() == 0) continue;
    TempDir dir;
    const fs::path folder = dir.path() / "locked";
    const fs::path file = folder / "f";
    ASSERT_TRUE(Container::write_file_atomically(file, "old").ok());
    // Declared outside the block so the result can be checked after the refusal has ended; reading
    // and listing the folder below need a descriptor themselves.
    Status written;
    {
      const auto refusal = c.refuse(folder);
      written = Container::write_file_atomically(file, "new");
    }
    EXPECT_FALSE(written.ok());
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(*Container::read_file(file), "old");
    EXPECT_EQ(Container::list(folder), (std::vector<std::string>{"f"}));
  }
}

TEST(Container, WriteUsesTheRequestedMode) {
  TempDir dir;
  fs::path file = dir.path() / "secret";
  // With a mask of 0 the mode on disk is exactly what was asked for; a strict mask such as 077
  // would turn 0666 into 0600 and hide an ignored argument.
  mode_t old_mask = umask(0);
  ASSERT_TRUE(Container::write_file_atomically(file, "s", 0600).ok());
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Container, ExcludeFromBackupMarkCanBeSetReadAndCleared) {
  TempDir dir;
  fs::path folder = dir.path() / "cache";
  fs::path file = dir.path() / "file";
  ASSERT_TRUE(Container::create_directories(folder).ok());
  ASSERT_TRUE(Container::write_file_atomically(file, "f").ok());
  for (const auto& p : {folder, file}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(Container::is_excluded_from_backup(p));
    ASSERT_TRUE(Container::set_excluded_from_backup(p, true).ok());
    EXPECT_TRUE(Container::is_excluded_from_backup(p));
    ASSERT_TRUE(Container::set_excluded_from_backup(p, false).ok());
    EXPECT_FALSE(Container::is_excluded_from_backup(p));
  }
  EXPECT_FALSE(Container::set_excluded_from_backup(dir.path() / "missing", true).ok());
  // The mark must not show up as an extra file in the folder.
  EXPECT_EQ(Container::list(dir.path()), (std::vector<std::string>{"cache", "file"}));
}

}  // namespace
}  // namespace base
