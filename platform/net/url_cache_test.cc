// UrlCache on real files in a temporary folder.
#include "platform/net/url_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/base/container.h"

namespace net {
namespace {

// Runs the cache against real files and a manually advanced clock, with a fresh fixture for each
// test. A restart is imitated by destroying one UrlCache and opening another on the same folder,
// so whatever the second one knows came from disk. Several tests give one tier no capacity to
// watch the other by itself. Member order matters: folder_ is derived from temp_, and scoped_
// refers to clock_, so each must follow what it uses.
class UrlCacheTest : public ::testing::Test {
 protected:
  // The result is dereferenced unchecked, so the text must be a valid URL.
  static Url url(const std::string& text) { return *Url::parse(text); }
  static Response response_for(const std::string& text) {
    Response r;
    r.status = 200;
    r.url = url(text);
    r.mime_type = "application/json";
    r.text_encoding = "utf-8";
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"X-Id", "42"}};
    // Deliberately independent of the body, which is 10 bytes in the restart test: the cache
    // carries the number along without comparing it.
    r.expected_content_length = 11;
    return r;
  }
  // Counts whatever is in the folder, so leftover .tmp files would show up as well.
  size_t file_count() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_)) ++n;
    return n;
  }

  base::TempDir temp_;
  const std::filesystem::path folder_ = temp_.path() / "Library/Caches/net";
  base::ManualClock clock_;
  base::ScopedClock scoped_{clock_};
};

TEST_F(UrlCacheTest, StoredAnswerIsReturnedAfterARestart) {
  const std::string address = "https://api.example.com/api/v6/info?userId=7";
  base::WallTime stored_at = clock_.now();
  {
    UrlCache cache(2 << 20, 50 << 20, folder_);
    cache.store("GET", url(address + "#top"), response_for(address), "{\"code\":1}");
    // Moves the clock on before reopening, so the time check below passes only if stored_at was
    // read from the file.
    clock_.advance_seconds(5);
  }
  UrlCache reopened(2 << 20, 50 << 20, folder_);
  // Stored as "GET" with "#top" and asked for as "get" without it; both give the same key.
  auto hit = reopened.lookup("get", url(address));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->body, "{\"code\":1}");
  EXPECT_EQ(hit->response.status, 200);
  EXPECT_EQ(hit->response.url.string(), address);
  EXPECT_EQ(hit->response.mime_type, "application/json");
  EXPECT_EQ(hit->response.text_encoding, "utf-8");
  EXPECT_EQ(hit->response.header("x-id"), "42");
  EXPECT_EQ(hit->response.expected_content_length, 11);
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::milliseconds>(hit->stored_at - stored_at).count(), 0);
  // The key is method plus the full URL: another method or query misses.
  EXPECT_FALSE(reopened.lookup("POST", url(address)));
  EXPECT_FALSE(reopened.lookup("GET", url(address + "&x=1")));
  EXPECT_GT(reopened.disk_usage(), 0u);
}

TEST_F(UrlCacheTest, MemoryPartEvictsTheLeastRecentlyUsedPastItsCapacity) {
  UrlCache cache(1000, 0, "");
  std::string body(300, 'b');
  cache.store("GET", url("https://h/a"), response_for("https://h/a"), body);
  cache.store("GET", url("https://h/b"), response_for("https://h/b"), body);
  ASSERT_TRUE(cache.lookup("GET", url("https://h/a")));  // a is now the most recent
  // Each entry counts as 440: 300 for the body, 11 for the URL, 16 for the type, 49 for the
  // headers and a flat 64. Two make 880 and fit in 1000; the third makes 1320, so b, the least
  // recently used, goes.
  cache.store("GET", url("https://h/c"), response_for("https://h/c"), body);
  EXPECT_TRUE(cache.lookup("GET", url("https://h/a")));
  EXPECT_FALSE(cache.lookup("GET", url("https://h/b")));
  EXPECT_TRUE(cache.lookup("GET", url("https://h/c")));
  EXPECT_LE(cache.memory_usage(), 1000u);

  // Refused on size before any eviction, so the entries already held survive.
  cache.store("GET", url("https://h/huge"), response_for("https://h/huge"), std::string(2000, 'x'));
  EXPECT_FALSE(cache.lookup("GET", url("https://h/huge")));
  EXPECT_TRUE(cache.lookup("GET", url("https://h/a")));
}

TEST_F(UrlCacheTest, DiskPartKeepsItsUseOrderAcrossARestart) {
  std::string body(1000, 'd');
  size_t entry_size = 0;
  {
    // With no memory capacity, every lookup has to go through the files.
    UrlCache cache(0, 1 << 20, folder_);
    cache.store("GET", url("https://h/a"), response_for("https://h/a"), body);
    entry_size = cache.disk_usage();
  }
  // The one-letter paths make all entries equal in size. At 1172 bytes each the capacity is 2930,
  // and a third entry would bring the total to 3516.
  size_t capacity = entry_size * 2 + entry_size / 2;  // room for two entries
  {
    UrlCache cache(0, capacity, folder_);
    cache.store("GET", url("https://h/b"), response_for("https://h/b"), body);
    // The hit rewrites a's modification time. Without that, b would be the newer file and a would
    // be evicted after the reopen.
    ASSERT_TRUE(cache.lookup("GET", url("https://h/a")));  // b is now the least recent
  }
  UrlCache cache(0, capacity, folder_);
  cache.store("GET", url("https://h/c"), response_for("https://h/c"), body);
  EXPECT_TRUE(cache.lookup("GET", url("https://h/a")));
  EXPECT_FALSE(cache.lookup("GET", url("https://h/b")));
  EXPECT_TRUE(cache.lookup("GET", url("https://h/c")));
  EXPECT_EQ(file_count(), 2u);
  EXPECT_LE(cache.disk_usage(), capacity);
}

TEST_F(UrlCacheTest, ShrunkCapacityAtOpenEvictsTheOldest) {
  std::string body(1000, 'd');
  {
    UrlCache cache(0, 1 << 20, folder_);
    for (const char* p : {"https://h/1", "https://h/2", "https://h/3"}) {
      cache.store("GET", url(p), response_for(p), body);
    }
  }
  // Three files of 1172 bytes total 3516; loading drops the oldest two, passing 2344, to end at
  // 1172.
  UrlCache small(0, 1500, folder_);
  EXPECT_FALSE(small.lookup("GET", url("https://h/1")));
  EXPECT_FALSE(small.lookup("GET", url("https://h/2")));
  EXPECT_TRUE(small.lookup("GET", url("https://h/3")));
}

TEST_F(UrlCacheTest, DamagedFileIsDroppedInsteadOfAnswering) {
  {
    UrlCache cache(0, 1 << 20, folder_);
    cache.store("GET", url("https://h/a"), response_for("https://h/a"), "body");
  }
  for (const auto& e : std::filesystem::directory_iterator(folder_)) {
    // Streaming the literal stops at its zero byte, so the file holds the magic and one more byte,
    // too few for the key's length. The file name stays valid, so the entry is indexed and fails
    // only when looked up.
    std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << "VLURLCACHE1\n\x05\x00";
  }
  std::ofstream(folder_ / "0123.tmp") << "partial";
  UrlCache cache(0, 1 << 20, folder_);
  EXPECT_FALSE(cache.lookup("GET", url("https://h/a")));
  EXPECT_EQ(file_count(), 0u);
  EXPECT_EQ(cache.disk_usage(), 0u);
}

TEST_F(UrlCacheTest, RemoveAndRemoveAllForgetEntriesEverywhere) {
  UrlCache cache(1 << 20, 1 << 20, folder_);
  cache.store("GET", url("https://h/a"), response_for("https://h/a"), "A");
  cache.store("GET", url("https://h/b"), response_for("https://h/b"), "B");
  cache.remove("GET", url("https://h/a"));
  EXPECT_FALSE(cache.lookup("GET", url("https://h/a")));
  EXPECT_EQ(cache.lookup("GET", url("https://h/b"))->body, "B");
  cache.remove_all();
  EXPECT_FALSE(cache.lookup("GET", url("https://h/b")));
  EXPECT_EQ(cache.memory_usage(), 0u);
  EXPECT_EQ(cache.disk_usage(), 0u);
  EXPECT_EQ(file_count(), 0u);
}

TEST_F(UrlCacheTest, SharedCacheIsWhatTheAppInstalled) {
  auto cache = std::make_shared<UrlCache>(2 << 20, 50 << 20, folder_);
  UrlCache::set_shared(cache);
  EXPECT_EQ(UrlCache::shared(), cache);
  // Empties the process-wide slot, so later tests do not inherit a cache on this test's temporary
  // folder.
  UrlCache::set_shared(nullptr);
  EXPECT_EQ(UrlCache::shared(), nullptr);
}

}  // namespace
}  // namespace net
