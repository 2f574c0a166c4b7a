#include "testkit/storage/storage_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "platform/base/container.h"
#include "platform/base/executor.h"
#include "platform/media/image_codec.h"
#include "platform/net/http_session.h"
#include "platform/net/upload_client.h"
#include "testkit/api/api_server.h"
#include "testkit/storage/member_photos.h"
#include "testkit/storage/upload_token.h"

namespace testkit {
namespace {

using namespace std::chrono_literals;

// Runs completions on the session's thread; the test waits for them under a lock.
class InlineExecutor : public base::Executor {
 public:
  void post(base::Task task) override { task(); }
};

struct Answer {
  int status = 0;
  std::string body;
  base::Json json;
};

class StorageTest : public ::testing::Test {
 protected:
  Answer upload(const std::string& token, const std::string& key, const std::string& data) {
    net::UploadClient client(session_, {.upload_host = *net::Url::parse(storage_->base())});
    return wait([&](auto done) {
      client.put(data, key, token, executor_,
                 [done](const net::UploadInfo& info, const std::string&, const base::Json& body) {
                   done(Answer{info.status_code, "", body});
                 });
    });
  }
  Answer get(const std::string& url) {
    return wait([&](auto done) {
      net::Request request{.url = *net::Url::parse(url)};
      request.cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData;
      session_.data_task(
          request, executor_,
          [done](std::string body, net::Response response, std::optional<base::Error>) {
            done(Answer{response.status, std::move(body), nullptr});
          });
    });
  }
  template <typename Start>
  Answer wait(Start start) {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> answer;
    start([&](Answer a) {
      std::lock_guard lock(mu);
      answer = std::move(a);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return answer.has_value(); }));
    return answer.value_or(Answer{});
  }

  base::TempDir dir_;
  std::unique_ptr<StorageServer> storage_ =
      std::make_unique<StorageServer>(StorageServer::Options{.folder = dir_.path()});
  net::HttpSession session_;
  InlineExecutor executor_;
};

TEST_F(StorageTest, UploadWithItsTokenIsServedAndOutlivesTheServer) {
  ASSERT_TRUE(storage_->running());
  const std::string photo = "\xFF\xD8\xFF\xE0 pretend jpeg bytes";
  Answer a = upload(storage_->issue_token(3600), "4F2A_750x1334_", photo);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.json["key"], "4F2A_750x1334_");
  EXPECT_EQ(storage_->upload_count(), 1u);

  Answer served = get(storage_->url("4F2A_750x1334_"));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, photo);
  EXPECT_EQ(storage_->hits("4F2A_750x1334_"), 1u);

  // A new server on the same folder: the file is still served and old tokens still hold.
  const std::string token = storage_->issue_token(3600);
  storage_ = std::make_unique<StorageServer>(StorageServer::Options{.folder = dir_.path()});
  EXPECT_EQ(get(storage_->url("4F2A_750x1334_")).body, photo);
  EXPECT_EQ(storage_->check_token(token), UploadTokenCheck::kValid);
  EXPECT_EQ(get(storage_->url("missing.jpg")).status, 404);
}

TEST_F(StorageTest, ExpiredForgedAndMissingTokensAreRefusedAndStoreNothing) {
  base::TempDir other_dir;
  StorageServer other({.folder = other_dir.path()});
  std::string tampered = storage_->issue_token(3600);
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  std::string extended = storage_->issue_token(1);  // a later deadline under the old signature
  extended.replace(3, extended.find(':', 3) - 3, "9999999999");
  struct {
    const char* name;
    std::string token;
    const char* error;
  } cases[] = {
      {"expired", storage_->issue_token(-5), "expired token"},
      {"another storage's", other.issue_token(3600), "bad token"},
      {"tampered", tampered, "bad token"},
      {"deadline changed", extended, "bad token"},
      {"not a token", "hello", "bad token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = upload(c.token, "k1", "data");
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.json["error"], c.error);
  }
  EXPECT_FALSE(storage_->has("k1"));
  EXPECT_EQ(storage_->upload_count(), 0u);
}

TEST_F(StorageTest, KeysThatCouldLeaveTheFolderAreRefused) {
  const std::string token = storage_->issue_token(60);
  for (const std::string& key :
       std::vector<std::string>{"../escape", ".hidden", "a/b", std::string(201, 'k'), "sp ace"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(upload(token, key, "data").status, 400);
    EXPECT_FALSE(storage_->put(key, "data"));
  }
  EXPECT_TRUE(storage_->keys().empty());
  EXPECT_EQ(get(storage_->base() + "..%2Fupload.secret").status, 404);
}

TEST_F(StorageTest, UploadsPastTheQuotaAreRefusedAndCountsStayBounded) {
  const StorageServer::Options limited{
      .folder = dir_.path(), .quota_bytes = 1000, .file_floor_bytes = 0, .max_counted_keys = 3};
  storage_ = std::make_unique<StorageServer>(limited);
  // A member's token: only the member who stored a key may replace it.
  const std::string token = storage_->issue_token(3600, "member-1");
  EXPECT_EQ(upload(token, "a.jpg", std::string(600, 'a')).status, 200);
  EXPECT_EQ(upload(token, "b.jpg", std::string(600, 'b')).status, 507);
  EXPECT_FALSE(storage_->has("b.jpg"));
  // Replacing a file counts its new size only; the quota holds across a restart.
  EXPECT_EQ(upload(token, "a.jpg", std::string(300, 'a')).status, 200);
  storage_ = std::make_unique<StorageServer>(limited);
  EXPECT_EQ(upload(token, "b.jpg", std::string(600, 'b')).status, 200);
  EXPECT_EQ(upload(token, "c.jpg", std::string(200, 'c')).status, 507);
  EXPECT_EQ(storage_->upload_count(), 1u);

  // Every distinct path requested was remembered (162 MB of them): now only keys are counted,
  // and only so many of them.
  for (const char* bad : {"..%2Fx", "no%20key", ".hidden"}) {
    EXPECT_EQ(get(storage_->url(bad)).status, 404);
    EXPECT_EQ(storage_->hits(bad), 0u);
  }
  for (const char* key : {"a.jpg", "m1.jpg", "m2.jpg", "m3.jpg", "a.jpg"}) get(storage_->url(key));
  EXPECT_EQ(storage_->hits("a.jpg"), 2u);
  EXPECT_EQ(storage_->hits("m2.jpg"), 1u);
  EXPECT_EQ(storage_->hits("m3.jpg"), 0u);
}

// The 2 GiB quota was everyone's: uploads without a sign-in could fill it and stop every
// member's. Those have a small share of their own, each member a quota, and a file costs at
// least a block, so that tiny files cannot run up their number. A full share stopped every
// sign-up after it (38 uploads filled it): past it the oldest file of nobody makes room.
TEST_F(StorageTest, AnonymousUploadsHaveTheirOwnShareAndEachMemberAQuota) {
  const StorageServer::Options limited{.folder = dir_.path(),
                                       .quota_bytes = 40000,
                                       .member_quota_bytes = 16000,
                                       .anonymous_quota_bytes = 8000,
                                       .file_floor_bytes = 1000};
  storage_ = std::make_unique<StorageServer>(limited);
  const std::string anyone = storage_->issue_token(600);
  const auto anonymous_kept = [&] {
    int kept = 0;
    for (const std::string& key : storage_->keys("anon_")) kept += storage_->owner(key) == "";
    return kept;
  };
  // One-byte files each cost the floor: the share holds eight, the newest.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(upload(anyone, "anon_" + std::to_string(i), "x").status, 200) << i;
  }
  EXPECT_EQ(anonymous_kept(), 8);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(storage_->has("anon_" + std::to_string(i))) << i;
  EXPECT_TRUE(storage_->has("anon_4"));
  // Members upload as before, each within their own quota.
  const std::string ada = storage_->issue_token(600, "101");
  const std::string bo = storage_->issue_token(600, "102");
  EXPECT_EQ(upload(ada, "ada_1", std::string(9000, 'a')).status, 200);
  const Answer over = upload(ada, "ada_2", std::string(9000, 'a'));
  EXPECT_EQ(over.status, 507);
  EXPECT_EQ(over.json["error"], "the member's storage is full");
  EXPECT_EQ(upload(bo, "bo_1", std::string(9000, 'b')).status, 200);
  // Replacing one's own file counts its new size only.
  EXPECT_EQ(upload(ada, "ada_1", std::string(15000, 'a')).status, 200);
  // Taking up a file of nobody moves it from the share to the member's quota, where the
  // share's newcomers no longer reach it.
  EXPECT_TRUE(storage_->claim("anon_4", "102"));
  for (int i = 12; i < 30; ++i) {
    EXPECT_EQ(upload(anyone, "anon_" + std::to_string(i), "x").status, 200) << i;
  }
  EXPECT_EQ(storage_->owner("anon_4"), "102");
  EXPECT_EQ(anonymous_kept(), 8);
  // The charges hold across a restart.
  storage_ = std::make_unique<StorageServer>(limited);
  EXPECT_EQ(upload(anyone, "anon_again", "x").status, 200);
  EXPECT_EQ(anonymous_kept(), 8);
  // A file of nobody that nobody took up within the token's lifetime goes first, before older
  // ones that are still within it; a member's file of that age stays.
  for (const char* key : {"anon_4", "anon_29"}) {
    std::filesystem::last_write_time(dir_.path() / "files" / key,
                                     std::filesystem::file_time_type::clock::now() - 2h);
  }
  ASSERT_TRUE(storage_->has("anon_23"));
  EXPECT_EQ(upload(anyone, "anon_more", "x").status, 200);
  EXPECT_FALSE(storage_->has("anon_29"));
  EXPECT_TRUE(storage_->has("anon_23"));
  EXPECT_TRUE(storage_->has("anon_4"));
  // The members' files together stay within the total, and a member refused for it is told so.
  EXPECT_EQ(upload(ada, "ada_3", std::string(2000, 'a')).status, 507);
  const std::string cy = storage_->issue_token(600, "103");
  EXPECT_EQ(upload(cy, "cy_1", std::string(15000, 'c')).status, 200);
  const Answer full = upload(storage_->issue_token(600, "104"), "dee_1", std::string(2000, 'd'));
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.json["error"], "the server's storage is full");
}

// Ten free accounts filled the image host's 2 GiB, and a member who had uploaded nothing was
// then told "the member's storage is full". Past the small holdings a member stays out of the
// reserve, which is left to those who hold little; a full total says it is the server's.
TEST_F(StorageTest, MembersWhoHoldLittleKeepRoomWhenOthersFillTheirQuotas) {
  storage_ = std::make_unique<StorageServer>(StorageServer::Options{.folder = dir_.path(),
                                                                    .quota_bytes = 100000,
                                                                    .member_quota_bytes = 30000,
                                                                    .reserve_bytes = 40000,
                                                                    .small_member_bytes = 5000,
                                                                    .file_floor_bytes = 1000});
  const auto put = [&](const std::string& member, const std::string& key, size_t bytes) {
    return upload(storage_->issue_token(600, member), key, std::string(bytes, 'p'));
  };
  // The large holders fill what lies outside the reserve, and no more.
  EXPECT_EQ(put("201", "big_1", 25000).status, 200);
  EXPECT_EQ(put("202", "big_2", 25000).status, 200);
  const Answer refused = put("203", "big_3", 25000);
  EXPECT_EQ(refused.status, 507);
  EXPECT_EQ(refused.json["error"], "the server's storage is full");
  EXPECT_EQ(put("203", "big_3", 10000).status, 200);
  EXPECT_EQ(put("201", "big_4", 1000).status, 507);
  // Everyone else still uploads an avatar and an album, into the reserve.
  for (int m = 0; m < 8; ++m) {
    const std::string member = std::to_string(300 + m);
    EXPECT_EQ(put(member, "avatar_" + member, 2000).status, 200) << m;
    EXPECT_EQ(put(member, "album_" + member, 3000).status, 200) << m;
  }
  // Only when the total itself is full is a member who holds little refused, told why.
  const Answer full = put("399", "avatar_399", 1000);
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.json["error"], "the server's storage is full");
}

// Each source has a share of the uploads of nobody; past it its own oldest make room, and past
// the total those of the source holding most, so that another source's fresh avatar stays.
TEST(OwnedFiles, EachSourceHasAShareOfTheFilesOfNobody) {
  base::TempDir dir;
  OwnedFiles files(
      dir.path() / "files", dir.path() / "owners",
      {.anonymous_bytes = 10000, .anonymous_source_bytes = 6000, .file_floor_bytes = 1000});
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(files.upload("flood_" + std::to_string(i), "x", "", "127.0.0.2"),
              OwnedFiles::Write::kStored);
  }
  // The flood keeps its six newest.
  EXPECT_EQ(files.used(""), 6000u);
  EXPECT_FALSE(files.has("flood_3"));
  EXPECT_TRUE(files.has("flood_4"));
  // Another source's avatar fits beside them; the total past, the flood pays.
  ASSERT_EQ(files.upload("avatar", std::string(3000, 'a'), "", "127.0.0.1"),
            OwnedFiles::Write::kStored);
  ASSERT_EQ(files.upload("second", std::string(2000, 'b'), "", "127.0.0.3"),
            OwnedFiles::Write::kStored);
  EXPECT_TRUE(files.has("avatar"));
  EXPECT_TRUE(files.has("second"));
  EXPECT_FALSE(files.has("flood_4"));
  EXPECT_LE(files.used(""), 10000u);
  for (int i = 10; i < 30; ++i) {
    ASSERT_EQ(files.upload("flood_" + std::to_string(i), "x", "", "127.0.0.2"),
              OwnedFiles::Write::kStored);
  }
  EXPECT_TRUE(files.has("avatar"));
  EXPECT_TRUE(files.claim("avatar", "501"));
  EXPECT_EQ(files.used("501"), 3000u);
  // A single file larger than a source's share is refused, and nothing else goes for it.
  const uint64_t before = files.used("");
  EXPECT_EQ(files.upload("huge", std::string(7000, 'h'), "", "127.0.0.4"),
            OwnedFiles::Write::kFull);
  EXPECT_EQ(files.used(""), before);
}

TEST_F(StorageTest, ApiServerIssuesTokensTheStorageAccepts) {
  ApiServer api;
  install_upload_token_endpoint(api, *storage_, 1800);
  Answer a = get(api.base() + kUploadTokenPath);
  ASSERT_EQ(a.status, 200);
  base::Json envelope = base::parse_json(a.body);
  ASSERT_EQ(envelope["code"], 1);
  EXPECT_EQ(envelope["result"]["expires"], 1800);
  const std::string token = envelope["result"]["upToken"].get<std::string>();
  EXPECT_EQ(storage_->check_token(token), UploadTokenCheck::kValid);
  EXPECT_EQ(upload(token, "from_api", "x").status, 200);
}

// Tokens scoped to a member: their uploads are that member's, and no token replaces another
// member's file (drawn portraits included); a token of no member only adds new files.
TEST_F(StorageTest, UploadsReplaceOnlyTheUploadersOwnFiles) {
  const std::string anyone = storage_->issue_token(600);
  const std::string ada = storage_->issue_token(600, "101");
  const std::string bo = storage_->issue_token(600, "102");
  EXPECT_EQ(storage_->token_owner(ada), "101");
  EXPECT_EQ(storage_->token_owner(anyone), "");
  EXPECT_EQ(storage_->token_owner(storage_->issue_token(-5, "101")), std::nullopt);
  EXPECT_EQ(storage_->issue_token(600, "10:1"), "");
  // A signed claim names its member: changing the member breaks the signature.
  std::string forged = ada;
  forged.replace(forged.find(":101:"), 5, ":102:");
  EXPECT_EQ(storage_->check_token(forged), UploadTokenCheck::kInvalid);

  ASSERT_EQ(upload(ada, "ADA_750x1334_", "ada's").status, 200);
  ASSERT_EQ(upload(anyone, "SIGNUP_750x1334_", "new member's").status, 200);
  EXPECT_EQ(storage_->owner("ADA_750x1334_"), "101");
  EXPECT_EQ(storage_->owner("SIGNUP_750x1334_"), "");
  EXPECT_EQ(storage_->owner("102_avatar.jpg"), "102");
  EXPECT_EQ(storage_->owner("NOWHERE_1x1_"), std::nullopt);
  const struct {
    const char* who;
    std::string token, key;
    int status;
  } cases[] = {
      {"another member over ada's", bo, "ADA_750x1334_", 403},
      {"no member over ada's", anyone, "ADA_750x1334_", 403},
      {"a member over a drawn portrait", ada, "102_avatar.jpg", 403},
      {"no member over a drawn portrait", anyone, "102_avatar_thumb.jpg", 403},
      {"a member over a file nobody took up", bo, "SIGNUP_750x1334_", 403},
      {"ada over her own", ada, "ADA_750x1334_", 200},
      {"bo over his own portrait", bo, "102_avatar.jpg", 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upload(c.token, c.key, std::string("by ") + c.who).status, c.status) << c.who;
  }
  EXPECT_EQ(storage_->get("ADA_750x1334_"), "by ada over her own");
  EXPECT_EQ(storage_->get("SIGNUP_750x1334_"), "new member's");

  // Taking up: a file nobody took up becomes the first claimant's, and only theirs.
  EXPECT_TRUE(storage_->claim("SIGNUP_750x1334_", "103"));
  EXPECT_FALSE(storage_->claim("SIGNUP_750x1334_", "101"));
  EXPECT_TRUE(storage_->claim("ADA_750x1334_", "101"));
  EXPECT_FALSE(storage_->claim("102_avatar.jpg", "101"));
  EXPECT_FALSE(storage_->claim("NOWHERE_1x1_", "101"));
  // Owners outlive the server.
  storage_ = std::make_unique<StorageServer>(StorageServer::Options{.folder = dir_.path()});
  EXPECT_EQ(storage_->owner("SIGNUP_750x1334_"), "103");
  EXPECT_EQ(upload(storage_->issue_token(600, "101"), "SIGNUP_750x1334_", "x").status, 403);
}

// The API server's picture routes take only the caller's own keys, and the token endpoint scopes
// the tokens of signed-in callers to them.
TEST_F(StorageTest, PictureRoutesRefuseAnotherMembersKeys) {
  ApiServer api;
  install_upload_token_endpoint(api, *storage_, 1800);
  api.set_image_host(storage_->base());
  api.add_member({.userId = "101", .userName = "Ada", .gender = 2});
  api.add_member({.userId = "102", .userName = "Bo", .gender = 1});
  const std::string ada = api.sign_in("101"), bo = api.sign_in("102");
  auto token_for = [&](const std::string& access) {
    net::Request request{.url = *net::Url::parse(api.base() + kUploadTokenPath)};
    if (!access.empty()) request.headers.emplace_back("x-access-token", access);
    Answer a = wait([&](auto done) {
      session_.data_task(
          request, executor_,
          [done](std::string body, net::Response response, std::optional<base::Error>) {
            done(Answer{response.status, "", base::parse_json(body)});
          });
    });
    return a.json["result"]["upToken"].get<std::string>();
  };
  EXPECT_EQ(storage_->token_owner(token_for(ada)), "101");
  EXPECT_EQ(storage_->token_owner(token_for("")), "");
  ASSERT_EQ(upload(token_for(ada), "ADA1_750x1334_", "ada").status, 200);
  ASSERT_EQ(upload(token_for(""), "LOOSE_750x1334_", "loose").status, 200);

  auto call = [&](const char* method, const char* path, const base::Json& body,
                  const std::string& as) {
    net::Request request{.url = *net::Url::parse(api.base() + path)};
    request.method = method;
    request.body = body.dump();
    request.headers = {{"Content-Type", "application/json"}, {"x-access-token", as}};
    Answer a = wait([&](auto done) {
      session_.data_task(
          request, executor_,
          [done](std::string text, net::Response response, std::optional<base::Error>) {
            done(Answer{response.status, "", base::parse_json(text)});
          });
    });
    return a.json.is_object() ? a.json["code"] : base::Json();
  };
  constexpr char kAlbum[] = "api/v6/Qvphoto/qvUploadPhoto";
  constexpr char kAvatar[] = "api/v6/Qvphoto/qvUpdateCoverImg";
  constexpr char kVerify[] = "api/v6/Auth/submit";
  const struct {
    const char *method, *path;
    base::Json body;
  } uses[] = {
      {"POST", kAlbum, {{"photo", {"ADA1_750x1334_"}}}},
      {"PUT", kAvatar, {{"photo", "ADA1_750x1334_"}}},
      {"POST", kVerify, {{"type", 1}, {"img", "ADA1_750x1334_"}}},
      {"PUT", kAvatar, {{"photo", "101_avatar.jpg"}}},
  };
  for (const auto& use : uses) {
    EXPECT_EQ(call(use.method, use.path, use.body, bo), ApiServer::kCodeBadParameters)
        << use.path << " " << use.body;
  }
  EXPECT_TRUE(api.album("102").empty());
  EXPECT_FALSE(api.verification("102"));
  for (const auto& use : {uses[0], uses[1], uses[2]}) {
    EXPECT_EQ(call(use.method, use.path, use.body, ada), ApiServer::kCodeSuccess) << use.path;
  }
  // A file nobody took up is the first caller's, then nobody else's.
  EXPECT_EQ(call("POST", kAlbum, {{"photo", {"LOOSE_750x1334_"}}}, bo), ApiServer::kCodeSuccess);
  EXPECT_EQ(call("POST", kAlbum, {{"photo", {"LOOSE_750x1334_"}}}, ada),
            ApiServer::kCodeBadParameters);
  ASSERT_EQ(api.album("101").size(), 1u);
  EXPECT_EQ(api.album("101")[0].photo, storage_->url("ADA1_750x1334_"));
  EXPECT_EQ(get(api.album("101")[0].photo).body, "ada");
}

// A coarse luminance layout, normalised, so that two pictures compare by shape, not colour.
std::vector<double> layout(const media::Bitmap& b) {
  constexpr int kCells = 16;
  std::vector<double> v(kCells * kCells);
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      media::Color c = b.pixel(x, y);
      v[(y * kCells / b.height()) * kCells + x * kCells / b.width()] +=
          0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    }
  }
  double mean = 0, var = 0;
  for (double x : v) mean += x / v.size();
  for (double& x : v) var += (x - mean) * (x - mean);
  for (double& x : v) x = (x - mean) / std::sqrt(var + 1e-9);
  return v;
}

TEST(MemberPhotos, PortraitsAndAlbumsDifferInShapeNotOnlyInColour) {
  std::vector<std::vector<double>> portraits, albums;
  for (int i = 0; i < 12; ++i) {
    const std::string id = std::to_string(10001 + i);
    portraits.push_back(layout(draw_portrait(id, 1 + i % 2, 120)));
    albums.push_back(layout(draw_album_photo(id, 1, 160, 120)));
  }
  // The same id always gives the same picture.
  EXPECT_TRUE(draw_portrait("10001", 1, 64) == draw_portrait("10001", 1, 64));
  for (auto* set : {&portraits, &albums}) {
    for (size_t a = 0; a < set->size(); ++a) {
      for (size_t b = a + 1; b < set->size(); ++b) {
        double corr = 0;
        for (size_t k = 0; k < (*set)[a].size(); ++k) corr += (*set)[a][k] * (*set)[b][k];
        EXPECT_LT(corr, 0.97) << "pictures " << a << " and " << b << " share their layout";
      }
    }
  }
}

TEST_F(StorageTest, SeededMembersPhotosAreDrawnOnFirstRequestAndAvatarsPointAtTheHost) {
  ApiServer api;
  api.add_member({.userId = "501", .userName = "Ines", .gender = 2});
  api.add_member(
      {.userId = "502", .userName = "Tomas", .avatarImg = "https://elsewhere/me.jpg", .gender = 1});
  seed_member_photos(api, *storage_);
  const MemberPhotoKeys ines = member_photo_keys("501");
  ASSERT_GE(ines.album.size(), 1u);
  ASSERT_LE(ines.album.size(), 5u);
  EXPECT_EQ(api.member("501")->avatarImg, storage_->url(ines.avatar));
  EXPECT_EQ(api.member("501")->avatarImgThumb, storage_->url(ines.avatar_thumb));
  EXPECT_EQ(api.member("502")->avatarImg, "https://elsewhere/me.jpg");  // an own avatar stays
  EXPECT_TRUE(storage_->keys().empty());  // drawn on request, not at start

  struct {
    std::string key;
    int width;
  } pictures[] = {{ines.avatar, kPortraitPixels},
                  {ines.avatar_thumb, kThumbnailPixels},
                  {ines.album.back(), kAlbumPixels},
                  {ines.album_thumbs.front(), kThumbnailPixels},
                  {member_photo_keys("502").avatar, kPortraitPixels}};
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.key);
    Answer a = get(storage_->url(p.key));
    ASSERT_EQ(a.status, 200);
    auto picture = media::probe_image(
        std::span(reinterpret_cast<const uint8_t*>(a.body.data()), a.body.size()));
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ(std::max(picture->width, picture->height), p.width);
    EXPECT_LT(a.body.size(), 60000u);
    EXPECT_TRUE(storage_->has(p.key));  // kept, so drawn once
  }
  // Keys of no member, or past a member's album, are not drawn.
  EXPECT_EQ(get(storage_->url("999_avatar.jpg")).status, 404);
  EXPECT_EQ(
      get(storage_->url("501_album_" + std::to_string(ines.album.size() + 1) + ".jpg")).status,
      404);
  // The same link on the next start, with the photos as they were.
  const auto before = std::filesystem::last_write_time(storage_->folder() / "files" / ines.avatar);
  seed_member_photos(api, *storage_);
  EXPECT_EQ(get(api.member("501")->avatarImg).status, 200);
  EXPECT_EQ(std::filesystem::last_write_time(storage_->folder() / "files" / ines.avatar), before);
}

}  // namespace
}  // namespace testkit
