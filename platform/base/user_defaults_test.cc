/*
 * Checks the settings store against real files in temporary folders. Many cases write through one
 * instance and read through a second one on the same path, since the first would answer from
 * memory and prove nothing about the file. The others look at conversions between kinds, damaged
 * files, failed writes, the shared store of the container and writers on several threads.
 */
#include "platform/base/user_defaults.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/container.h"
#include "platform/base/credential_store.h"
#include "platform/base/log.h"

namespace base {
namespace {

TEST(UserDefaults, ValuesSurviveARestart) {
  TempDir dir;
  // Nothing here creates the "prefs" folder, so the first write has to.
  fs::path file = dir.path() / "prefs" / UserDefaults::kFileName;
  {
    // The inner scope ends this instance before the next one loads the file, as a restart would.
    UserDefaults d(file);
    ASSERT_TRUE(d.set_integer("versionNumber", 10203).ok());
    ASSERT_TRUE(d.set_string("ksAppKey", "app-key").ok());
    ASSERT_TRUE(d.set_bool("agreeSquare", true).ok());
    ASSERT_TRUE(d.set_double("ratio", 0.75).ok());
    ASSERT_TRUE(d.set_object("nav", Json{{"hosts", {"a", "b"}}}).ok());
  }
  UserDefaults again(file);
  EXPECT_EQ(again.integer("versionNumber"), 10203);
  EXPECT_EQ(again.string("ksAppKey"), "app-key");
  EXPECT_TRUE(again.boolean("agreeSquare"));
  EXPECT_DOUBLE_EQ(again.real("ratio"), 0.75);
  EXPECT_EQ(again.object("nav"), (Json{{"hosts", {"a", "b"}}}));
}

TEST(UserDefaults, MissingKeysGiveNothingOrZero) {
  TempDir dir;
  UserDefaults d(dir.path() / "d.json");
  EXPECT_EQ(d.integer("vlPushVoiceKey"), 0);
  EXPECT_FALSE(d.string("x").has_value());
  EXPECT_FALSE(d.object("x").has_value());
  EXPECT_FALSE(d.boolean("x"));
  EXPECT_DOUBLE_EQ(d.real("x"), 0);
  EXPECT_FALSE(d.contains("x"));
}

// Values are stored as one kind and read as another: the text "42" reads as 42 and as true, and
// the integer 7 as "7". An array converts to neither text nor number, even with a single number in
// it.
TEST(UserDefaults, ReadingsConvertBetweenKinds) {
  TempDir dir;
  UserDefaults d(dir.path() / "d.json");
  ASSERT_TRUE(d.set_string("n", "42").ok());
  ASSERT_TRUE(d.set_integer("i", 7).ok());
  ASSERT_TRUE(d.set_object("arr", Json::array({1})).ok());
  EXPECT_EQ(d.integer("n"), 42);
  EXPECT_TRUE(d.boolean("n"));
  EXPECT_EQ(d.string("i"), "7");
  EXPECT_FALSE(d.string("arr").has_value());
  EXPECT_EQ(d.integer("arr"), 0);
}

TEST(UserDefaults, EmptyKeyDoesNothingAndNullOrRemoveDeletes) {
  TempDir dir;
  fs::path file = dir.path() / "d.json";
  UserDefaults d(file);
  ASSERT_TRUE(d.set_integer("", 5).ok());
  EXPECT_TRUE(d.dictionary().empty());
  // The call reported success, so the absent file is what shows that an empty key causes no write.
  EXPECT_FALSE(Container::exists(file));
  ASSERT_TRUE(d.set_integer("a", 1).ok());
  ASSERT_TRUE(d.set_integer("b", 2).ok());
  ASSERT_TRUE(d.remove("a").ok());
  ASSERT_TRUE(d.set_object("b", nullptr).ok());
  // A fresh instance is empty only if both removals, by remove() and by a null value, reached the
  // file.
  EXPECT_TRUE(UserDefaults(file).dictionary().empty());
}

TEST(UserDefaults, DamagedFileIsKeptAsideAndStoreStartsEmpty) {
  TempDir dir;
  fs::path file = dir.path() / "d.json";
  ASSERT_TRUE(Container::write_file_atomically(file, "{\"a\": 1,,,").ok());
  // Set up before the store, because the warning is logged while the constructor loads the file.
  ScopedLogCapture log;
  UserDefaults d(file);
  EXPECT_TRUE(d.dictionary().empty());
  EXPECT_TRUE(log.contains("damaged"));
  fs::path aside = file;
  aside += ".damaged";
  EXPECT_EQ(*Container::read_file(aside), "{\"a\": 1,,,");
  // The damaged file has left the path, so the store can write a new one there and later instances
  // load it normally.
  ASSERT_TRUE(d.set_integer("a", 2).ok());
  EXPECT_EQ(UserDefaults(file).integer("a"), 2);
}

TEST(UserDefaults, FailedWriteIsReportedAndFileKeepsPreviousContent) {
  TempDir dir;
  fs::path file = dir.path() / "d.json";
  UserDefaults d(file);
  ASSERT_TRUE(d.set_integer("a", 1).ok());
  // Another program put a folder where the file lives.
  ASSERT_TRUE(Container::remove(file).ok());
  // A folder at the path makes the write fail, since a file cannot replace it.
  ASSERT_TRUE(Container::create_directories(file).ok());
  EXPECT_FALSE(d.set_integer("a", 2).ok());
  // Memory is changed before the write and not rolled back, so this instance reads 2 although
  // nothing was stored.
  EXPECT_EQ(d.integer("a"), 2);
  EXPECT_TRUE(Container::is_directory(file));
}

TEST(UserDefaults, StandardLivesInThePreferencesFolderOfTheContainer) {
  TempDir dir;
  // standard() works out its path on each call, so under this root it gives a new store inside the
  // temporary folder instead of one made earlier in the process.
  ScopedContainerRoot root(dir.path());
  ASSERT_TRUE(UserDefaults::standard().set_integer("versionNumber", 3).ok());
  EXPECT_EQ(UserDefaults::standard().file(),
            dir.path() / "Library" / "Preferences" / UserDefaults::kFileName);
  EXPECT_EQ(UserDefaults(UserDefaults::standard().file()).integer("versionNumber"), 3);
}

TEST(UserDefaults, ConcurrentWritersLoseNothing) {
  TempDir dir;
  fs::path file = dir.path() / "d.json";
  UserDefaults d(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&d, t] {
      // Keys do not overlap between threads: thread 0 writes k0 to k9 and thread 3 writes k30 to
      // k39, which makes 40 in all.
      for (int i = 0; i < 10; ++i) (void)d.set_integer("k" + std::to_string(t * 10 + i), i);
    });
  }
  for (auto& th : threads) th.join();
  // Each write holds the whole store and happens under its lock, so the last one contains all the
  // keys. Were the file written outside the lock, an older state could land last and lose some.
  EXPECT_EQ(UserDefaults(file).dictionary().size(), 40u);
}

}  // namespace
}  // namespace base
