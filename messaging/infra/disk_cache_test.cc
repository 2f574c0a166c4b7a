/*
 * Runs KSDiskCache against real files in a temporary directory. Each test makes its own
 * notification center, so a post reaches only the caches of that test. Persistence is checked
 * either by opening another cache on the same path or by decoding the archive directly, and
 * damaged input is written to the path before a cache opens it.
 */
#include "messaging/infra/disk_cache.h"

#include <gtest/gtest.h>

#include "platform/base/container.h"
#include "platform/base/keyed_archive.h"

namespace {

using base::Json;

TEST(DiskCache, MissingFileIsCreatedEmptyAndBackgroundWriteSurvivesRestart) {
  base::TempDir dir;
  base::NotificationCenter center;
  auto path = dir.path() / "resend.cache";
  {
    KSDiskCache cache(path, center);
    EXPECT_TRUE(base::Container::exists(path));
    EXPECT_TRUE(cache.getAllCacheKeys().empty());
    EXPECT_EQ(cache.fileName(), "resend.cache");
    cache.setObjectForKey(Json{{"uid", "m-1"}, {"tries", 2}, {"parts", {1, 2, 3}}}, "m-1");
    // The file is read right after this, so the save has to be complete by the time post returns.
    center.post(base::kApplicationDidEnterBackgroundNotification);
    // A reader opened now (while the first still lives) sees what the background write saved.
    KSDiskCache second(path, center);
    ASSERT_TRUE(second.objectForKey("m-1").has_value());
    EXPECT_EQ((*second.objectForKey("m-1"))["parts"], Json({1, 2, 3}));
  }
}

TEST(DiskCache, DestructionWritesAndTerminateWrites) {
  base::TempDir dir;
  base::NotificationCenter center;
  auto path = dir.path() / "c";
  {
    KSDiskCache cache(path, center);
    // Nothing is written explicitly; the destructor at the end of this block has to save "a".
    cache.setObjectForKey(Json("kept"), "a");
  }
  {
    KSDiskCache cache(path, center);
    EXPECT_EQ(cache.objectForKey("a"), Json("kept"));
    cache.setObjectForKey(Json(7), "b");
    cache.removeObjectForKey("a");
    center.post(base::kApplicationWillTerminateNotification);
    // Read while the cache is still alive, so the content can only come from the terminate
    // notification and not from the destructor.
    auto archived = base::KeyedArchive::read_file(path, KSDiskCache::kArchiveClass);
    ASSERT_TRUE(archived.has_value());
    // The removed "a" must be gone from the file as well, which shows that a write replaces the
    // whole map.
    EXPECT_EQ(*archived, Json({{"b", 7}}));
  }
}

TEST(DiskCache, MissingObjectOrKeyStoresNothing) {
  base::TempDir dir;
  base::NotificationCenter center;
  KSDiskCache cache(dir.path() / "c", center);
  cache.setObjectForKey(std::nullopt, "k");
  cache.setObjectForKey(Json(1), std::nullopt);
  EXPECT_TRUE(cache.getAllCacheKeys().empty());
  cache.setObjectForKey(Json(1), "x");
  cache.setObjectForKey(Json(2), "y");
  cache.removeAllCache();
  EXPECT_TRUE(cache.getAllCacheKeys().empty());
}

TEST(DiskCache, DamagedFileStartsEmptyAndIsOverwrittenAtNextWrite) {
  base::TempDir dir;
  base::NotificationCenter center;
  auto path = dir.path() / "c";
  // A valid archive with its last byte flipped, and plain garbage.
  std::string damaged = base::KeyedArchive::encode(KSDiskCache::kArchiveClass, Json{{"a", 1}});
  // XOR with a non-zero value is certain to change the byte.
  damaged.back() ^= 0x5A;
  for (const std::string& bytes : {damaged, std::string("not an archive at all")}) {
    // In the second round this replaces the valid archive left by the first cache with the garbage
    // bytes.
    ASSERT_TRUE(base::Container::write_file_atomically(path, bytes).ok());
    KSDiskCache cache(path, center);
    EXPECT_TRUE(cache.getAllCacheKeys().empty());
    cache.setObjectForKey(Json("fresh"), "z");
    // Written explicitly because the cache, and with it the destructor's write, outlasts the
    // checks below.
    ASSERT_TRUE(cache.writeDataInDisk().ok());
    auto archived = base::KeyedArchive::read_file(path, KSDiskCache::kArchiveClass);
    ASSERT_TRUE(archived.has_value());
    EXPECT_EQ(*archived, Json({{"z", "fresh"}}));
  }
}

TEST(DiskCache, UnsubscribesWhenDestroyed) {
  base::TempDir dir;
  base::NotificationCenter center;
  { KSDiskCache cache(dir.path() / "c", center); }
  // The center outlives the cache here, so an observer left behind would call into a destroyed
  // object.
  EXPECT_EQ(center.observer_count(base::kApplicationDidEnterBackgroundNotification), 0u);
  EXPECT_EQ(center.observer_count(base::kApplicationWillTerminateNotification), 0u);
}

}  // namespace
