// Uploads against the loopback API server's token endpoint and the loopback storage.
#include "app/foundation/qiniu.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/foundation/internal/test_env.h"
#include "app/foundation/photo.h"
#include "app/foundation/upload.h"
#include "testkit/storage/storage_server.h"
#include "testkit/storage/upload_token.h"

namespace {

class QiNiuTest : public vl_test::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    setenv(VLQiNiu::kHostEnvironment, storage_.base().c_str(), 1);
    VLQiNiu::shared().resetForTesting();
  }
  void TearDown() override {
    VLQiNiu::shared().resetForTesting();
    unsetenv(VLQiNiu::kHostEnvironment);
    FoundationTest::TearDown();
  }
  std::pair<std::optional<std::string>, std::optional<base::Error>> upload_picture() {
    ui::Bitmap b{2, 2, std::vector<uint8_t>(16, 200)};
    bool done = false;
    std::pair<std::optional<std::string>, std::optional<base::Error>> out;
    VLQiNiu::shared().image(ui::Image::fromBitmap(b, 1),
                            [&](std::optional<std::string> key, std::optional<base::Error> e) {
                              out = {key, e};
                              done = true;
                            });
    EXPECT_TRUE(pump_until([&] { return done; }));
    return out;
  }
  base::TempDir storage_dir_;
  testkit::StorageServer storage_{{.folder = storage_dir_.path()}};
};

TEST_F(QiNiuTest, ValidExpiredAndInvalidTokens) {
  // No token held: one is fetched first, then the photo goes up once under a sized key.
  testkit::install_upload_token_endpoint(api, storage_, 3600);
  auto [key, error] = upload_picture();
  ASSERT_TRUE(key) << (error ? error->message : "");
  EXPECT_TRUE(key->ends_with("_2x2_"));
  EXPECT_TRUE(storage_.has(*key));
  EXPECT_EQ(api.count(testkit::kUploadTokenPath), 1u);

  // An expired token is refused with code 0 and a fresh token is fetched at once.
  testkit::install_upload_token_endpoint(api, storage_, -10);
  const std::string valid = VLQiNiu::shared().token().upToken;
  VLQiNiu::shared().pullToken();
  ASSERT_TRUE(pump_until([&] { return VLQiNiu::shared().token().upToken != valid; }));
  auto expired = upload_picture();
  EXPECT_FALSE(expired.first);
  ASSERT_TRUE(expired.second);
  EXPECT_EQ(expired.second->code, 0);
  // The fresh token applied before the next one is asked for: applied after it, the expired
  // token would replace the forged one.
  EXPECT_TRUE(pump_until([&] {
    return api.count(testkit::kUploadTokenPath) == 3 && VLRequest::shared().unanswered() == 0;
  }));

  // A token the storage never issued.
  api.answer("GET", testkit::kUploadTokenPath,
             testkit::ApiServer::ok({{"upToken", "v1:9999999999:forged"}, {"expires", 3600}}));
  VLQiNiu::shared().pullToken();
  ASSERT_TRUE(
      pump_until([&] { return VLQiNiu::shared().token().upToken == "v1:9999999999:forged"; }));
  auto invalid = upload_picture();
  EXPECT_FALSE(invalid.first);
  EXPECT_EQ(storage_.upload_count(), 1u);
}

TEST_F(QiNiuTest, AnswerWithoutKeyIsAnErrorAndLifetimesPaceTheRefresh) {
  std::optional<base::Error> error;
  std::optional<std::string> key;
  VLQiNiu::shared().parser(net::UploadInfo{200, "", std::nullopt}, base::Json::object(),
                           [&](auto k, auto e) { key = k, error = e; });
  EXPECT_FALSE(key);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 0);

  // 3600 s: the next fetch after 1200 s.
  api.answer("GET", testkit::kUploadTokenPath,
             testkit::ApiServer::ok({{"upToken", "t"}, {"expires", 3600}}));
  VLQiNiu::shared().pullToken();
  ASSERT_TRUE(pump_until([&] { return !VLQiNiu::shared().token().upToken.empty(); }));
  // A fetch started by a step is counted at once, before the server has it.
  advance(1199);
  EXPECT_EQ(VLRequest::shared().unanswered(), 0u);
  EXPECT_EQ(api.count(testkit::kUploadTokenPath), 1u);
  advance(2);
  // The refresh's answer (the same token again) applied, so its next refresh is timed from now
  // and not from after the clock has moved on.
  ASSERT_TRUE(pump_until([&] {
    return api.count(testkit::kUploadTokenPath) == 2 && VLRequest::shared().unanswered() == 0;
  }));
  // Without "expires" the refresh waits at least a minute.
  api.answer("GET", testkit::kUploadTokenPath, testkit::ApiServer::ok({{"upToken", "u"}}));
  advance(1201);
  ASSERT_TRUE(pump_until([&] { return VLQiNiu::shared().token().upToken == "u"; }));
  const size_t asked = api.count(testkit::kUploadTokenPath);
  advance(59);
  EXPECT_EQ(VLRequest::shared().unanswered(), 0u);
  EXPECT_EQ(api.count(testkit::kUploadTokenPath), asked);
}

// Batches of photo-library assets, uploaded to the loopback storage.
class UploadBatchTest : public QiNiuTest {
 protected:
  void SetUp() override {
    QiNiuTest::SetUp();
    library_.set_authorization_status(media::PhotoAuthorizationStatus::kAuthorized);
    VLPhoto::shared().setLibrary(&library_);
    testkit::install_upload_token_endpoint(api, storage_, 3600);
  }
  void TearDown() override {
    VLPhoto::shared().setLibrary(nullptr);
    VLCache::shared().removeAllObjects();
    QiNiuTest::TearDown();
  }
  media::Asset photo(int w, int h, uint8_t shade) {
    media::Bitmap b(w, h);
    b.fill({shade, 90, 160, 255});
    auto asset = library_.save_image(b);
    EXPECT_TRUE(asset.ok());
    return asset.ok() ? *asset : media::Asset{};
  }
  std::optional<base::Error> upload(VLUpload& batch, const std::vector<media::Asset>& assets) {
    int calls = 0;
    std::optional<base::Error> out;
    batch.upload(assets, [&](std::optional<base::Error> e) {
      ++calls;
      out = e;
    });
    EXPECT_TRUE(pump_until([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    return out;
  }

  base::TempDir photos_;
  media::PhotoLibrary library_{photos_.path().string()};
};

TEST_F(UploadBatchTest, KeysComeInTheBatchOrderAndAFailedAssetIsTheOnlyOneSentAgain) {
  const std::vector<media::Asset> assets = {photo(400, 300, 20), photo(300, 400, 120),
                                            photo(2000, 1000, 220)};
  const std::string second_file = assets[1].path;
  const auto second_bytes = base::Container::read_file(second_file);
  ASSERT_TRUE(second_bytes.ok());
  std::filesystem::remove(second_file);  // the second cannot be rendered: its upload fails

  auto batch = VLUpload::shared();
  EXPECT_FALSE(batch->getAllKeys(assets));
  auto error = upload(*batch, assets);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 0);
  auto keys = batch->getAllKeys(assets);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_TRUE((*keys)[0].ends_with("_400x300_"));
  EXPECT_TRUE((*keys)[1].ends_with("_960x480_"));
  EXPECT_EQ(storage_.upload_count(), 2u);

  ASSERT_TRUE(base::Container::write_file_atomically(second_file, *second_bytes).ok());
  EXPECT_FALSE(upload(*batch, assets));
  keys = batch->getAllKeys(assets);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 3u);
  const std::vector<std::string> suffixes = {"_400x300_", "_300x400_", "_960x480_"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE((*keys)[i].ends_with(suffixes[i])) << (*keys)[i];
    EXPECT_TRUE(storage_.has((*keys)[i]));
  }
  EXPECT_EQ(storage_.upload_count(), 3u);

  // Everything has a key, or nothing is asked: done at once, nothing sent.
  for (const auto& list : {assets, std::vector<media::Asset>{}}) {
    bool done = false;
    batch->upload(list, [&](std::optional<base::Error> e) { done = !e; });
    EXPECT_TRUE(done);
  }
  EXPECT_EQ(storage_.upload_count(), 3u);
}

TEST_F(UploadBatchTest, UploadedPhotosAreStoredUnderTheLinksTheServerAnswered) {
  const std::vector<media::Asset> assets = {photo(400, 300, 20), photo(200, 200, 200)};
  auto batch = VLUpload::shared();
  ASSERT_FALSE(upload(*batch, assets));
  auto keys = batch->getAllKeys(assets);
  ASSERT_TRUE(keys && keys->size() == 2);
  // The server's records: one per uploaded photo, and one that names no key of this batch.
  std::vector<base::Json> records;
  for (const std::string& key : *keys) {
    records.push_back(
        {{"imgUrl", storage_.url(key)}, {"thumbUrl", storage_.url(key + "t_80x60_")}});
  }
  records.push_back({{"imgUrl", storage_.url("someone_else_10x10_")}, {"thumbUrl", ""}});
  int done = 0;
  batch->store(records, 0, "imgUrl", "thumbUrl", [&] { ++done; });
  ASSERT_TRUE(pump_until([&] { return done > 0; }));
  EXPECT_EQ(done, 1);
  for (const std::string& key : *keys) {
    for (const std::string& link : {storage_.url(key), storage_.url(key + "t_80x60_")}) {
      SCOPED_TRACE(link);
      EXPECT_TRUE(VLCache::shared().objectForKey(link));
      EXPECT_TRUE(base::Container::exists(VLCache::shared().fileName(link)));
    }
  }
  EXPECT_FALSE(VLCache::shared().objectForKey(storage_.url("someone_else_10x10_")));
  const auto origin = VLCache::shared().objectForKey(storage_.url((*keys)[0]));
  EXPECT_EQ(origin->size().width, 400);
  EXPECT_EQ(VLCache::shared().objectForKey(storage_.url((*keys)[0] + "t_80x60_"))->size().width,
            80);

  // Records none of which names a key: walked through, nothing stored, done once.
  done = 0;
  VLUpload::shared()->store(records, 0, "imgUrl", "thumbUrl", [&] { ++done; });
  EXPECT_EQ(done, 1);
}

}  // namespace
