// The image cache and downloader against the loopback image host: one download per link, the
// memory, disk and network order seen in the host's hit counts, and nothing poisoned kept.
#include <gtest/gtest.h>

#include "app/foundation/cache.h"
#include "app/foundation/image.h"
#include "app/foundation/internal/test_env.h"
#include "app/foundation/request.h"
#include "platform/base/run_loop.h"
#include "platform/media/exif.h"
#include "platform/media/image_codec.h"
#include "testkit/http/http_peer.h"
#include "testkit/storage/storage_server.h"

namespace {

// Serves a 40 × 30 JPEG from a loopback storage host. The cache object is shared by the whole run,
// so its memory is emptied before and after each test.
class ImageLoaderTest : public vl_test::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    // This empties memory only; the disk side starts empty because each test has its own
    // container.
    VLCache::shared().removeAllObjects();
    media::Bitmap b(40, 30);
    b.fill({200, 40, 40, 255});
    auto jpeg = media::encode_jpeg(b, 0.9);
    ASSERT_TRUE(jpeg.ok());
    photo_ = std::string(jpeg->begin(), jpeg->end());
    ASSERT_TRUE(storage_.put("p.jpg", photo_));
    link_ = storage_.url("p.jpg");
  }
  void TearDown() override {
    VLCache::shared().removeAllObjects();
    FoundationTest::TearDown();
  }
  // Downloads and waits for the answer.
  VLImageRef download(const std::string& link) {
    bool done = false;
    VLImageRef got;
    VLImage::shared().imageFromUrl(
        link, [&](VLImageRef image, const std::string&, std::optional<base::Error>) {
          got = image;
          done = true;
        });
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(pump_until([&] { return done; }));
    return got;
  }
  bool disk_file(const std::string& link) {
    return base::Container::exists(VLCache::shared().fileName(link));
  }
  // Polls, so that no test relies on the file being written by the time the download answers.
  bool wait_disk(const std::string& link) {
    return pump_until([&] { return disk_file(link); });
  }

  // Declared before the server, which is built on its path and must be destroyed first.
  base::TempDir storage_dir_;
  testkit::StorageServer storage_{{.folder = storage_dir_.path()}};
  std::string photo_, link_;
};

TEST_F(ImageLoaderTest, ManyCallersOfOneLinkShareOneDownloadInOrder) {
  std::vector<int> order;
  std::vector<VLImageRef> images;
  // All four ask before the loop is pumped, so no answer can be delivered in between and end the
  // shared download early.
  for (int i = 0; i < 4; ++i) {
    VLImage::shared().imageFromUrl(
        link_, [&, i](VLImageRef image, const std::string& key, std::optional<base::Error> error) {
          EXPECT_EQ(key, VLCacheKey(link_));
          EXPECT_FALSE(error);
          order.push_back(i);
          images.push_back(image);
        });
  }
  ASSERT_TRUE(pump_until([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  ASSERT_TRUE(images[0]);
  EXPECT_EQ(images[0]->size().width, 40);
  // The same reference for all of them: the body was decoded once.
  for (auto& image : images) EXPECT_EQ(image, images[0]);
  EXPECT_EQ(storage_.hits("p.jpg"), 1u);
  // A leftover entry would make the next request for the link wait for a download that is no
  // longer running.
  EXPECT_TRUE(VLImage::shared().key_values.empty());
}

TEST_F(ImageLoaderTest, MemoryThenDiskThenNetworkAsTheHostCountsShow) {
  ASSERT_TRUE(download(link_));
  // The file must be there before memory is emptied, or the disk read below could find nothing.
  ASSERT_TRUE(wait_disk(link_));
  EXPECT_TRUE(VLCache::shared().objectForKey(link_));  // memory answers, the host sees nothing

  // Drops the pictures in memory and leaves the files, so the next read has to come from disk.
  VLCache::shared().removeAllObjects();
  VLImageRef from_disk;
  bool read = false;
  VLCache::shared().imageFromDisk(link_, [&](VLImageRef image, const std::string&) {
    from_disk = image;
    read = true;
  });
  ASSERT_TRUE(pump_until([&] { return read; }));
  ASSERT_TRUE(from_disk);
  EXPECT_TRUE(VLCache::shared().objectForKey(link_));  // the disk read fills memory
  // Still the one hit of the first download: the disk read did not go to the host.
  EXPECT_EQ(storage_.hits("p.jpg"), 1u);

  // Unlike removeAllObjects this deletes the files too, which leaves the network as the only
  // source.
  VLCache::shared().removeEverything();
  EXPECT_FALSE(disk_file(link_));
  ASSERT_TRUE(download(link_));
  EXPECT_EQ(storage_.hits("p.jpg"), 2u);
}

TEST_F(ImageLoaderTest, BodiesThatAreNoPictureAreNeverCached) {
  storage_.peer().on(
      "GET", "/page.jpg",
      testkit::PeerReply{.status = 200, .body = "<html>busy</html>", .content_type = "text/html"});
  // Half of a real JPEG: it begins like a picture, so only decoding shows that it is cut off.
  ASSERT_TRUE(storage_.put("cut.jpg", photo_.substr(0, photo_.size() / 2)));
  // The first two answer with a body that does not decode; the third was not put on the host at
  // all.
  for (const std::string key : {"page.jpg", "cut.jpg", "missing.jpg"}) {
    SCOPED_TRACE(key);
    const std::string link = storage_.url(key);
    EXPECT_FALSE(download(link));
    EXPECT_FALSE(VLCache::shared().objectForKey(link));
    // Gives a disk write that was wrongly scheduled the chance to run before its absence is
    // checked.
    advance(1);
    EXPECT_FALSE(disk_file(link));
  }
}

TEST_F(ImageLoaderTest, UndecodableDiskFileIsRemovedSoTheNextRequestDownloads) {
  // Planted under the very name the cache uses for the link, as a damaged file would be.
  ASSERT_TRUE(
      base::Container::write_file_atomically(VLCache::shared().fileName(link_), "junk").ok());
  bool read = false;
  VLImageRef image;
  VLCache::shared().imageFromDisk(link_, [&](VLImageRef i, const std::string&) {
    image = i;
    read = true;
  });
  ASSERT_TRUE(pump_until([&] { return read; }));
  EXPECT_FALSE(image);
  // A file left here would also make preloadBigImage skip the link, since it checks only that the
  // file exists.
  EXPECT_FALSE(disk_file(link_));
  EXPECT_TRUE(download(link_));
  // The one hit belongs to the download; the failed disk read did not fetch by itself.
  EXPECT_EQ(storage_.hits("p.jpg"), 1u);
}

TEST_F(ImageLoaderTest, KeysAreWholeDigestsAndLocalReadsStayInTheContainer) {
  // The links differ only in their last digit, so a key built from a shortened link would give
  // both the same file.
  const std::string a = "https://img.example/photos/2026/12/15/member-photo-0001.jpg";
  const std::string b = "https://img.example/photos/2026/12/15/member-photo-0002.jpg";
  EXPECT_NE(VLCacheKey(a), VLCacheKey(b));
  EXPECT_EQ(VLCacheKey(a).size(), 32u);
  // The key's length does not grow with the link, so even 5000 characters make a usable file name.
  EXPECT_EQ(VLCacheKey(std::string(5000, 'x')).size(), 32u);

  bool done = false;
  VLImageRef got;
  VLCache::shared().imageFromLocal("/etc/hostname", [&](VLImageRef i, const std::string&) {
    got = i;
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done; }));
  EXPECT_FALSE(got);
  const std::string inside = (base::Container::documents() / "p.jpg").string();
  ASSERT_TRUE(base::Container::write_file_atomically(inside, photo_).ok());
  EXPECT_TRUE(VLCache::insideContainer(inside));
  // Starts with the container's path but climbs out through "..", so comparing prefixes of the raw
  // text would not be enough.
  EXPECT_FALSE(VLCache::insideContainer(inside + "/../../../../etc/hostname"));
  done = false;
  VLCache::shared().imageFromLocal(inside, [&](VLImageRef i, const std::string&) {
    got = i;
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done; }));
  EXPECT_TRUE(got);
  // A local picture is kept in memory under its path, as a downloaded one is under its link.
  EXPECT_TRUE(VLCache::shared().objectForKey(inside));
}

TEST_F(ImageLoaderTest, InvalidLinkAnswersAtOnceAndCostsFollowThePoints) {
  bool called = false;
  VLImage::shared().imageFromUrl(
      "not a link", [&](VLImageRef image, const std::string&, std::optional<base::Error> error) {
        called = true;
        EXPECT_FALSE(image);
        ASSERT_TRUE(error);
        // Code 0 is what an unusable link gives; failed downloads carry kVLUnexpectedErrorCode.
        EXPECT_EQ(error->code, 0);
      });
  // Checked without pumping the loop, which proves the callback ran inside the call.
  EXPECT_TRUE(called);
  media::Bitmap b(100, 100);
  b.fill({1, 2, 3, 255});
  auto jpeg = media::encode_jpeg(b, 0.9);
  VLCache::shared().setObject(VLDecodeImage(std::string(jpeg->begin(), jpeg->end())), "k");
  // 100 × 100 is 10000 points, and the cost is a sixteenth of that, 625. Nothing else is in
  // memory, so the total is this picture's.
  EXPECT_EQ(VLCache::shared().totalCost(), 625u);
  // Storing no picture must add no entry, so the count stays at 1.
  VLCache::shared().setObject(nullptr, "k2");
  EXPECT_EQ(VLCache::shared().count(), 1u);
}

TEST_F(ImageLoaderTest, SignOutClearsTheImageAndUrlCaches) {
  ASSERT_TRUE(download(link_));
  ASSERT_TRUE(wait_disk(link_));
  // Put in by hand, so that the sign-out has an API answer to clear besides the picture.
  net::UrlCache::shared()->store("GET", *net::Url::parse(api.base() + "api/x"), net::Response{200},
                                 "{}");
  VLUserModel::clear();
  EXPECT_FALSE(VLCache::shared().objectForKey(link_));
  EXPECT_FALSE(disk_file(link_));
  EXPECT_FALSE(net::UrlCache::shared()->lookup("GET", *net::Url::parse(api.base() + "api/x")));
}

TEST_F(ImageLoaderTest, TurnedJpegComesOutUpright) {
  // Stored sideways: red on the left, blue on the right, with the mark that it is to be shown
  // turned a quarter clockwise, so the red half belongs on top.
  media::Bitmap stored(40, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x)
      stored.set_pixel(x, y,
                       x < 20 ? media::Color{220, 30, 30, 255} : media::Color{30, 30, 220, 255});
  auto jpeg = media::encode_jpeg(stored, 0.95);
  ASSERT_TRUE(jpeg.ok());
  // Only the mark is added; the stored pixels stay 40 wide and 20 high.
  const auto turned =
      media::insert_exif_segment(*jpeg, media::build_exif_segment(media::Orientation::kRight, ""));
  ASSERT_FALSE(turned.empty());
  ASSERT_TRUE(storage_.put("turned.jpg", std::string(turned.begin(), turned.end())));

  const VLImageRef image = download(storage_.url("turned.jpg"));
  ASSERT_TRUE(image);
  // The quarter turn swaps the sides: 40 × 20 becomes 20 × 40.
  EXPECT_EQ(image->size().width, 20);
  EXPECT_EQ(image->size().height, 40);
  const ui::Bitmap& b = image->bitmap();
  ASSERT_EQ(b.width, 20);
  // Four bytes a pixel, row after row: at(10, 5) starts at byte (5 × 20 + 10) × 4 = 440.
  auto at = [&](int x, int y) {
    return b.rgba.data() + (static_cast<size_t>(y) * b.width + x) * 4;
  };
  // The colours went in as 220 and 30; the limits 180 and 80 leave room for JPEG loss. Rows 5 and
  // 34 lie well away from the border at row 20, where the colours blur.
  EXPECT_GT(at(10, 5)[0], 180);  // top: red
  EXPECT_LT(at(10, 5)[2], 80);
  EXPECT_GT(at(10, 34)[2], 180);  // bottom: blue
  EXPECT_LT(at(10, 34)[0], 80);
}

// The sandbox's media host serves pictures over HTTPS under its test CA; the sessions trust the
// CA the messaging transport is given, so full-size pictures load, and without it they do not.
TEST_F(ImageLoaderTest, HttpsPicturesLoadWithTheCaTheMessagingTransportIsGiven) {
  testkit::HttpPeer media({.tls = testkit::HttpPeer::Tls::kValid});
  ASSERT_TRUE(media.running());
  testkit::PeerReply picture = testkit::PeerReply::text(photo_);
  picture.content_type = "image/jpeg";
  media.on("GET", "/full.jpg", picture);
  // Each call opens a session of its own, so it runs with exactly the options it was given.
  auto fetch = [&](const net::HttpSession::Options& options) {
    net::HttpSession session(options);
    std::optional<std::pair<int, std::string>> got;
    session.data_task({.url = *net::Url::parse(media.url("/full.jpg"))}, base::RunLoop::main(),
                      [&](std::string body, net::Response response, std::optional<base::Error> e) {
                        // -1 stands for a transport error, as no HTTP status can; 0 below means
                        // that no answer came in time.
                        got = std::pair{e ? -1 : response.status, std::move(body)};
                      });
    EXPECT_TRUE(pump_until([&] { return got.has_value(); }));
    return got.value_or(std::pair{0, std::string()});
  };
  const char* kSetting = "VELMORA_NAVI_CA_FILE";
  // A value from the surrounding environment would make the first fetch succeed.
  unsetenv(kSetting);
  EXPECT_EQ(fetch(VLSession::sessionOptions()).first, -1);
  setenv(kSetting, testkit::HttpPeer::certificates().ca_file.c_str(), 1);
  // The options are asked for again after the setting changed; those of the first fetch were made
  // without the CA.
  EXPECT_EQ(fetch(VLSession::sessionOptions()), std::pair(200, photo_));
  // The environment belongs to the whole process, so the setting must not reach later tests.
  unsetenv(kSetting);
}

}  // namespace
