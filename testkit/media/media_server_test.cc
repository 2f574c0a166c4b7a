// The media servers over real HTTP with the storage's own tokens, as the sandbox runs them.
#include "testkit/media/media_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>

#include "platform/base/container.h"
#include "testkit/storage/storage_server.h"

namespace testkit {
namespace {

class MediaServerTest : public ::testing::Test {
 protected:
  MediaServer::Options options(FileQuotas quotas = {}) {
    return {.folder = dir_.path(),
            .token_owner = [this](const std::string& t) { return storage_.token_owner(t); },
            .tls = false,
            .quotas = quotas};
  }
  int upload(MediaServer& media, const std::string& token, const std::string& key,
             const std::string& bytes) {
    httplib::Client client("127.0.0.1", media.upload_peer().port());
    httplib::MultipartFormDataItems items = {
        {"token", token, "", ""}, {"key", key, "", ""}, {"file", bytes, key, "image_jpeg"}};
    auto res = client.Post("/", items);
    return res ? res->status : 0;
  }

  base::TempDir dir_;
  base::TempDir storage_dir_;
  StorageServer storage_{{.folder = storage_dir_.path()}};
};

// The anonymous token replaced another member's media file and added 1 GB in 71 s: a member's
// token writes that member's files and new ones, one of no member only new ones.
TEST_F(MediaServerTest, TokensWriteOnlyTheirMembersFilesAndNewOnes) {
  MediaServer media(options());
  ASSERT_TRUE(media.running());
  const std::string anyone = storage_.issue_token(600);
  const std::string ada = storage_.issue_token(600, "101");
  const std::string bo = storage_.issue_token(600, "102");
  ASSERT_EQ(upload(media, ada, "image_jpeg__KS-2026-12-17_7_1.jpg", "ada's photo"), 200);
  ASSERT_EQ(upload(media, anyone, "image_jpeg__KS-2026-12-17_8_2.jpg", "before sign-in"), 200);
  EXPECT_EQ(media.owner("image_jpeg__KS-2026-12-17_7_1.jpg"), "101");
  EXPECT_EQ(media.owner("image_jpeg__KS-2026-12-17_8_2.jpg"), "");
  const struct {
    const char* who;
    std::string token, key;
    int status;
  } cases[] = {
      {"no member over ada's", anyone, "image_jpeg__KS-2026-12-17_7_1.jpg", 403},
      {"another member over ada's", bo, "image_jpeg__KS-2026-12-17_7_1.jpg", 403},
      {"a member over a file of nobody", bo, "image_jpeg__KS-2026-12-17_8_2.jpg", 403},
      {"no member over a file of nobody", anyone, "image_jpeg__KS-2026-12-17_8_2.jpg", 403},
      {"an expired token", storage_.issue_token(-5, "101"), "new_1.jpg", 401},
      {"not a token", "hello", "new_2.jpg", 401},
      {"ada over her own", ada, "image_jpeg__KS-2026-12-17_7_1.jpg", 200},
      {"bo, a new key", bo, "new_3.jpg", 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upload(media, c.token, c.key, std::string("by ") + c.who), c.status) << c.who;
  }
  EXPECT_EQ(media.get("image_jpeg__KS-2026-12-17_7_1.jpg"), "by ada over her own");
  EXPECT_EQ(media.get("image_jpeg__KS-2026-12-17_8_2.jpg"), "before sign-in");
  EXPECT_FALSE(media.get("new_1.jpg"));
  // Owners outlive the server.
  MediaServer again(options());
  EXPECT_EQ(upload(again, bo, "image_jpeg__KS-2026-12-17_7_1.jpg", "x"), 403);
  EXPECT_EQ(upload(again, ada, "image_jpeg__KS-2026-12-17_7_1.jpg", "ada again"), 200);
}

// A key must name the file in the answer: one whose bytes are not UTF-8 is refused with a clear
// error before anything is stored; one that is UTF-8, escaped or not, is stored and named.
TEST_F(MediaServerTest, AKeyThatIsNotUtf8IsRefusedBeforeAnythingIsStored) {
  MediaServer media(options());
  ASSERT_TRUE(media.running());
  const std::string anyone = storage_.issue_token(600);
  httplib::Client client("127.0.0.1", media.upload_peer().port());
  const struct {
    std::string key;
    int status;
    std::string answer;
  } cases[] = {
      {"\xFF", 400, R"({"error":"the key is not UTF-8"})"},
      {"photo_\xC3(.jpg", 400, R"({"error":"the key is not UTF-8"})"},
      {"photo_%FF%FE.jpg", 400, R"({"error":"unusable key"})"},
      {"caf\xC3\xA9.jpg", 200, "{\"name\":\"caf\xC3\xA9.jpg\"}"},
      {"caf%C3%A9_2.jpg", 200, R"({"name":"caf%C3%A9_2.jpg"})"},
  };
  size_t stored = 0;
  for (const auto& c : cases) {
    httplib::MultipartFormDataItems items = {
        {"token", anyone, "", ""}, {"key", c.key, "", ""}, {"file", "bytes", "f", "image_jpeg"}};
    auto res = client.Post("/", items);
    ASSERT_TRUE(res) << c.key;
    EXPECT_EQ(res->status, c.status) << c.key;
    EXPECT_EQ(res->body, c.answer) << c.key;
    if (c.status == 200) ++stored;
  }
  EXPECT_EQ(media.upload_count(), stored);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "media")) {
    files += entry.is_regular_file();
  }
  EXPECT_EQ(files, stored);
  EXPECT_EQ(media.get("caf\xC3\xA9.jpg"), "bytes");
  EXPECT_EQ(media.get("caf\xC3\xA9_2.jpg"), "bytes");
}

TEST_F(MediaServerTest, UploadsStayWithinTheirQuotas) {
  MediaServer media(options({.total_bytes = 30000,
                             .member_bytes = 12000,
                             .anonymous_bytes = 5000,
                             .file_floor_bytes = 1000}));
  // Uploads of no member keep to their share: past it the oldest makes room for the newest.
  const std::string anyone = storage_.issue_token(600);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(upload(media, anyone, "anon_" + std::to_string(i), "x"), 200) << i;
  }
  EXPECT_FALSE(media.owner("anon_14"));
  for (int i = 15; i < 20; ++i) EXPECT_EQ(media.owner("anon_" + std::to_string(i)), "") << i;
  const std::string ada = storage_.issue_token(600, "101");
  EXPECT_EQ(upload(media, ada, "ada_1", std::string(10000, 'a')), 200);
  EXPECT_EQ(upload(media, ada, "ada_2", std::string(3000, 'a')), 507);
  for (const char* member : {"102", "103"}) {
    EXPECT_EQ(upload(media, storage_.issue_token(600, member), std::string("m_") + member,
                     std::string(10000, 'm')),
              200)
        << member;
  }
  EXPECT_EQ(upload(media, storage_.issue_token(600, "104"), "m_104", "x"), 507);
  EXPECT_EQ(media.upload_count(), 23u);
}

// Sixteen parallel gzip downloads of large files held a compressed copy each beside the file:
// only so many compressions run at once, the others get the file as it is.
TEST_F(MediaServerTest, CompressedDownloadsAreBoundedAndEveryAnswerIsTheFile) {
  MediaServer::Options o = options();
  o.max_gzip_at_once = 0;
  MediaServer plain(o);
  const std::string bytes(100000, 'z');
  ASSERT_TRUE(plain.put("file-1", bytes));
  httplib::Client client("127.0.0.1", plain.download_peer().port());
  client.set_decompress(false);
  auto res = client.Get("/file-1", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->body, bytes);
  // Ranges and empty files come from the file as well.
  auto range = client.Get("/file-1", {{"Range", "bytes=99990-"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->get_header_value("Content-Range"), "bytes 99990-99999/100000");
  EXPECT_EQ(range->body, bytes.substr(99990));
  ASSERT_TRUE(plain.put("empty", ""));
  auto empty = client.Get("/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");

  base::TempDir other;
  o.folder = other.path();
  o.max_gzip_at_once = 2;
  MediaServer packing(o);
  ASSERT_TRUE(packing.put("file-1", bytes));
  httplib::Client packed_client("127.0.0.1", packing.download_peer().port());
  auto packed = packed_client.Get("/file-1", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(packed->body, bytes);  // inflated by the client
}

}  // namespace
}  // namespace testkit
