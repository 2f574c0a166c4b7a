// Uploads against the loopback API server's token endpoint and the loopback storage.
#include "app/foundation/qiniu.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/foundation/internal/test_env.h"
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
  EXPECT_TRUE(pump_until([&] { return api.count(testkit::kUploadTokenPath) == 3; }));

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
  advance(1199);
  EXPECT_EQ(api.count(testkit::kUploadTokenPath), 1u);
  advance(2);
  ASSERT_TRUE(pump_until([&] { return api.count(testkit::kUploadTokenPath) == 2; }));
  // Without "expires" the refresh waits at least a minute.
  api.answer("GET", testkit::kUploadTokenPath, testkit::ApiServer::ok({{"upToken", "u"}}));
  advance(1201);
  ASSERT_TRUE(pump_until([&] { return VLQiNiu::shared().token().upToken == "u"; }));
  const size_t asked = api.count(testkit::kUploadTokenPath);
  advance(59);
  EXPECT_EQ(api.count(testkit::kUploadTokenPath), asked);
}

}  // namespace
