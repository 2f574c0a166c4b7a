/*
 * Exercises the store through real files in temporary folders: reopening it, file modes, and
 * damaged content. Since a store reads its file only when constructed, the tests build a second
 * object on the same path to prove that a change reached the disk.
 */
#include "platform/base/credential_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/base/container.h"
#include "platform/base/log.h"
#include "platform/base/user_defaults.h"

namespace base {
namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(CredentialStore, SecretsSurviveARestartByServiceAndAccount) {
  TempDir dir;
  fs::path file = dir.path() / "Keychains" / CredentialStore::kFileName;
  {
    CredentialStore s(file);
    ASSERT_TRUE(s.set("velmora.api", "57", "tok-1").ok());
    ASSERT_TRUE(s.set("velmora.im", "57", "im-tok").ok());
    ASSERT_TRUE(s.set("velmora.api", "58", "tok-2").ok());
    // Same service and account as the first call, so this must replace tok-1 rather than add an
    // entry.
    ASSERT_TRUE(s.set("velmora.api", "57", "tok-1b").ok());
  }
  CredentialStore again(file);
  EXPECT_EQ(again.get("velmora.api", "57"), "tok-1b");
  EXPECT_EQ(again.get("velmora.im", "57"), "im-tok");
  EXPECT_EQ(again.get("velmora.api", "58"), "tok-2");
  EXPECT_FALSE(again.get("velmora.im", "58").has_value());
  ASSERT_TRUE(again.remove("velmora.api", "57").ok());
  ASSERT_TRUE(again.remove("velmora.api", "57").ok());
  ASSERT_TRUE(again.remove("nothing", "here").ok());
  EXPECT_FALSE(CredentialStore(file).get("velmora.api", "57").has_value());
}

TEST(CredentialStore, FileIsOwnerOnlyAndSecretsStayOutOfDefaultsAndLog) {
  TempDir dir;
  ScopedContainerRoot root(dir.path());
  ScopedLogCapture log;
  // Stores a setting first so that the defaults file has content to search for the secret below.
  ASSERT_TRUE(UserDefaults::standard().set_string("ksAppKey", "k").ok());
  ASSERT_TRUE(CredentialStore::standard().set("velmora.api", "57", "SECRET-TOKEN-XYZ").ok());
  fs::path file = CredentialStore::standard().file();
  EXPECT_EQ(file.parent_path().parent_path(), dir.path() / "Library");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_NE(Container::read_file(file)->find("SECRET-TOKEN-XYZ"), std::string::npos);
  EXPECT_EQ(Container::read_file(UserDefaults::standard().file())->find("SECRET-TOKEN-XYZ"),
            std::string::npos);
  EXPECT_FALSE(log.contains("SECRET-TOKEN-XYZ"));
}

TEST(CredentialStore, WideModeIsNarrowedOnOpen) {
  TempDir dir;
  fs::path file = dir.path() / "c";
  ASSERT_TRUE(Container::write_file_atomically(file, R"({"s":{"a":"x"}})", 0644).ok());
  // The umask may have narrowed the mode at creation, so it is widened explicitly; otherwise there
  // might be nothing to correct.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  CredentialStore s(file);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(s.get("s", "a"), "x");
}

TEST(CredentialStore, DamagedFileStartsEmptyWithoutCrashing) {
  TempDir dir;
  fs::path file = dir.path() / "c";
  // The cases break different layers: the bytes are not JSON, the top level is no object, the
  // service is a number, or the account is a number.
  for (const char* bad : {"", "[1,2]", "{\"s\": 5}", "{\"s\": {\"a\": 3}}", "\xFF\xFE"}) {
    ASSERT_TRUE(Container::write_file_atomically(file, bad, 0600).ok());
    CredentialStore s(file);
    EXPECT_FALSE(s.get("s", "a").has_value()) << bad;
    // A write must work even where s held 5, as set() puts an object in its place.
    ASSERT_TRUE(s.set("s", "b", "ok").ok());
    EXPECT_EQ(CredentialStore(file).get("s", "b"), "ok");
  }
}

}  // namespace
}  // namespace base
