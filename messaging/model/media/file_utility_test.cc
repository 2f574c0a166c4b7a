/*
 * Exercises the naming, saving and bookkeeping of media files against a real folder on disk. Tests
 * that touch the disk build a Home first, which redirects the container root to a temporary folder
 * and installs a default environment whose user is "u1", so expected paths start with "/u1/" below
 * the image cache folder. The relation list is written through a queue, so that test waits for
 * queued writes before it reads an entry back or replaces the file by hand.
 */
#include "messaging/model/media/file_utility.h"

#include <gtest/gtest.h>


#include "messaging/infra/utilities.h"
#include "messaging/model/media/media_environment.h"
#include "platform/base/container.h"
#include "platform/base/property_list.h"

namespace {

// The order of the members matters: the folder has to exist before the root is pointed at it, and
// it has to outlive the root on the way out. The destructor's body runs before either member goes,
// so the default environment is withdrawn first.
struct Home {
  Home() : root(dir.path()) {
    auto env = std::make_shared<KSMediaEnvironment>();
    env->currentUserId = [] { return std::string("u1"); };
    KSMediaEnvironment::setShared(env);
  }
  ~Home() { KSMediaEnvironment::setShared(nullptr); }
  base::TempDir dir;
  base::ScopedContainerRoot root;
};

// A failed ASSERT leaves this helper but not the calling test, which goes on with the failure
// recorded.
void touch(const std::string& path) { ASSERT_TRUE(KSFileUtility::saveFile(path, "x")); }

TEST(FileUtility, WordsKeysAndTypeNames) {
  struct Case {
    int64_t type;
    const char* media;
    const char* mime;
  };
  // Types 5 and 6 have a folder word but no mime word of their own, so they share the one of plain
  // files.
  for (const Case& c : {Case{1, "image", "image_jpeg"}, Case{2, "audio", "audio_amr"},
                        Case{3, "video", "video_3gpp"}, Case{4, "file", "application_octet-stream"},
                        Case{5, "image", "application_octet-stream"},
                        Case{6, "html", "application_octet-stream"}}) {
    EXPECT_EQ(KSFileUtility::getMediaDir(c.type), c.media) << c.type;
    EXPECT_EQ(KSFileUtility::getMimeType(c.type), c.mime) << c.type;
  }
  // Types 6 to 8 share the folder word of type 1.
  const std::pair<uint64_t, const char*> cates[] = {
      {1, "private"}, {2, "discussion"}, {3, "group"}, {4, "chatroom"},
      {5, "reception"}, {6, "private"}, {7, "private"}, {8, "private"}};
  for (const auto& [type, word] : cates) EXPECT_EQ(KSFileUtility::getCateDir(type), word);

  EXPECT_EQ(KSFileUtility::getTypeName("archive.tar.gz"), "gz");
  // A name without a dot comes back whole, not as an empty type.
  EXPECT_EQ(KSFileUtility::getTypeName("README"), "README");
  EXPECT_EQ(KSFileUtility::getTypeName(""), "");
  EXPECT_EQ(KSFileUtility::getTypeName(std::nullopt), "");

  // The key is the MD5 of the text in lowercase hex. A missing text counts as an empty one, so the
  // next two lines expect the same digest.
  EXPECT_EQ(KSFileUtility::getFileKey("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(KSFileUtility::getFileKey(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(KSFileUtility::getFileKey(std::nullopt), "d41d8cd98f00b204e9800998ecf8427e");

  // mime "__KS-" yyyy-MM-dd "_" random "_" milliseconds [".jpg"]: digits where the pattern
  // has '9' and 'r' (1 to 4 digits of the random number).
  auto matches = [](const std::string& key, const std::string& head, const std::string& tail) {
    if (!key.starts_with(head) || !key.ends_with(tail)) return false;
    const std::string mid = key.substr(head.size(), key.size() - head.size() - tail.size());
    const std::string shape = "9999-99-99_";
    // compare() gives nonzero on a difference, so a true result here means the dash is missing.
    // The size test has to come first, since compare() throws when its position lies past the end.
    if (mid.size() < shape.size() || mid.compare(4, 1, "-") || mid.compare(7, 1, "-")) return false;
    // The search starts at 11, past the underscore that ends the date. For
    // "2024-01-02_57_1700000000000" it finds index 13, so the random part has 13 - 11 = 2 digits
    // and 27 - 13 - 1 = 13 digits of milliseconds follow.
    const size_t second = mid.find('_', shape.size());
    if (second == std::string::npos || second - shape.size() < 1 || second - shape.size() > 4) {
      return false;
    }
    if (mid.size() - second - 1 != 13) return false;
    for (size_t i = 0; i < mid.size(); ++i) {
      if (i == 4 || i == 7 || i == 10 || i == second) continue;
      if (!std::isdigit(static_cast<unsigned char>(mid[i]))) return false;
    }
    return true;
  };
  EXPECT_TRUE(matches(KSFileUtility::generateKey("image_jpeg"), "image_jpeg__KS-", ".jpg"));
  const std::string file_key = KSFileUtility::generateKey("application_octet-stream");
  EXPECT_TRUE(matches(file_key, "application_octet-stream__KS-", "")) << file_key;
  EXPECT_FALSE(file_key.ends_with(".jpg"));
}

TEST(FileUtility, CachePathsStayInsideTheirFolders) {
  Home home;
  const std::string c = KSUtilities::keshImageCacheDirectory();
  EXPECT_EQ(KSFileUtility::getFileName("k.jpg", 3, 1, "g9"), c + "/u1/Cache/group/g9/image/k.jpg");
  // Names and target ids from peers lose every folder part.
  struct Case {
    const char* name;
    const char* target;
    const char* expected;
  };
  // Just the last component survives: "../../../etc" gives "etc", while "/abs/t/" ends in a slash,
  // has an empty last component and becomes "_". Without that slash, as in the check after the
  // loop, the folder is "t".
  for (const Case& t : {Case{"../../x.jpg", "g9", "/u1/Cache/group/g9/image/x.jpg"},
                        Case{"k.jpg", "../../../etc", "/u1/Cache/group/etc/image/k.jpg"},
                        Case{"..", "..", "/u1/Cache/group/_/image/_"},
                        Case{"a\\..\\b.png", "/abs/t/", "/u1/Cache/group/_/image/b.png"}}) {
    EXPECT_EQ(KSFileUtility::getFileName(t.name, 3, 1, t.target), c + t.expected) << t.name;
  }
  EXPECT_EQ(KSFileUtility::getFileName("", 1, 4, "/abs/t"), c + "/u1/Cache/private/t/file/_");

  const std::pair<const char*, const char*> names[] = {
      {"a.jpg", "a.jpg"}, {"dir/a.jpg", "a.jpg"}, {"..\\..\\a", "a"},
      {"...", "_"},       {"", "_"},              {"/", "_"}};
  for (const auto& [in, out] : names) EXPECT_EQ(KSFileUtility::safeBaseName(in), out) << in;
  // The explicit length keeps the NUL in the input; a plain literal would end at "a".
  EXPECT_EQ(KSFileUtility::safeBaseName(std::string_view("a\0b", 3)), "ab");
  // 304 bytes go in and the front is cut, so the extension outlasts the shortening.
  EXPECT_EQ(KSFileUtility::safeBaseName(std::string(300, 'n') + ".pdf").size(), 255u);

  // The name depends on the URL alone for a given user: the same address finds its cached video
  // again, and another address gets another file.
  const std::string sight = KSFileUtility::getSightCachePath("https://files.example/v.mp4");
  EXPECT_TRUE(sight.starts_with(c + "/u1/KSSightCache/Sight_")) << sight;
  EXPECT_TRUE(sight.ends_with(".mp4"));
  EXPECT_EQ(sight, KSFileUtility::getSightCachePath("https://files.example/v.mp4"));
  EXPECT_NE(sight, KSFileUtility::getSightCachePath("https://files.example/w.mp4"));

  // With no default environment there is no user id, and the folder for unnamed users takes its
  // place.
  KSMediaEnvironment::setShared(nullptr);
  EXPECT_EQ(KSFileUtility::getFileName("k.jpg", 1, 1, "t"), c + "/ks_temp/Cache/private/t/image/k.jpg");
}

TEST(FileUtility, SavingAndFreeNames) {
  Home home;
  const std::string dir = (home.dir.path() / "a" / "b").string();
  // A path without a slash names no folder and is refused, and nothing may land in the working
  // directory either.
  EXPECT_FALSE(KSFileUtility::saveFile("no-slash.jpg", "x"));
  EXPECT_FALSE(base::Container::exists(std::filesystem::current_path() / "no-slash.jpg"));
  ASSERT_TRUE(KSFileUtility::saveFile(dir + "/a.jpg", "bytes"));
  EXPECT_EQ(*base::Container::read_file(dir + "/a.jpg"), "bytes");
  EXPECT_TRUE(KSFileUtility::isFileExist(dir));
  EXPECT_FALSE(KSFileUtility::isFileExist(dir + "/none"));

  EXPECT_EQ(KSFileUtility::getUniqueFileName(dir + "/free.jpg"), dir + "/free.jpg");
  // With "a.jpg" and "a_1.jpg" both taken, the next number is 2, placed before the extension. A
  // name without one gets the number at its end.
  touch(dir + "/a_1.jpg");
  EXPECT_EQ(KSFileUtility::getUniqueFileName(dir + "/a.jpg"), dir + "/a_2.jpg");
  touch(dir + "/README");
  EXPECT_EQ(KSFileUtility::getUniqueFileName(dir + "/README"), dir + "/README_1");
}

TEST(FileUtility, RelationListKeepsQuickWritesAndStaysBounded) {
  Home home;
  const std::string list = KSFileUtility::getFileCacheRelationPath();
  EXPECT_TRUE(base::Container::exists(list));
  EXPECT_FALSE(KSFileUtility::getFileLocalPath("").has_value());
  EXPECT_FALSE(KSFileUtility::getFileLocalPath("https://x/none").has_value());

  // Two writes follow each other without a wait, so the second must build on the first and not on
  // an older copy of the list.
  KSFileUtility::setFileLocalPath("/p/one", "https://x/1");
  KSFileUtility::setFileLocalPath("/p/two", "https://x/2");
  KSFileUtility::setFileLocalPath("", "https://x/3");  // ignored
  KSFileUtility::waitForRelationWrites();
  EXPECT_EQ(KSFileUtility::getFileLocalPath("https://x/1"), "/p/one");
  EXPECT_EQ(KSFileUtility::getFileLocalPath("https://x/2"), "/p/two");
  EXPECT_FALSE(KSFileUtility::getFileLocalPath("https://x/3").has_value());
  // Read directly, the list shows its keys: the MD5 of each URL, not the URL itself.
  auto stored = base::PropertyList::read_file(list);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ((*stored)[KSFileUtility::getFileKey("https://x/1")], "/p/one");

  // A damaged list reads as empty and is replaced whole by the next write.
  ASSERT_TRUE(base::Container::write_file_atomically(list, "<plist><dict><key>").ok());
  EXPECT_FALSE(KSFileUtility::getFileLocalPath("https://x/1").has_value());

  // Past the bound, entries whose file is gone leave first; existing files stay.
  const std::string kept = (home.dir.path() / "kept.bin").string();
  touch(kept);
  KSFileUtility::setFileLocalPath(kept, "https://x/kept");
  KSFileUtility::waitForRelationWrites();
  auto read = base::PropertyList::read_file(list);
  ASSERT_TRUE(read.ok());
  base::Json full = *read;
  // The damaged list was replaced, so it holds one entry here; 4096 + 10 more make 4107. Writing
  // the file directly goes round the bound, which is applied by the next setFileLocalPath(). That
  // call brings 4108, so at least 12 have to leave.
  for (size_t i = 0; i < KSFileUtility::kMaxRelations + 10; ++i) {
    full[KSFileUtility::getFileKey("https://x/g" + std::to_string(i))] = "/gone/" + std::to_string(i);
  }
  ASSERT_TRUE(base::PropertyList::write_file(list, full).ok());
  const std::string newest = (home.dir.path() / "newest.bin").string();
  // The file must exist before it is recorded, or the new entry would itself count as one whose
  // file is gone.
  touch(newest);
  KSFileUtility::setFileLocalPath(newest, "https://x/last");
  KSFileUtility::waitForRelationWrites();
  auto bounded = base::PropertyList::read_file(list);
  ASSERT_TRUE(bounded.ok());
  EXPECT_LE(bounded->size(), KSFileUtility::kMaxRelations);
  EXPECT_EQ(KSFileUtility::getFileLocalPath("https://x/kept"), kept);
  EXPECT_EQ(KSFileUtility::getFileLocalPath("https://x/last"), newest);
}

}  // namespace
