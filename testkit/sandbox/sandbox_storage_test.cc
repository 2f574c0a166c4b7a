// velmora-sandbox's image host and cloud storage over real HTTP: the seeded members' portraits,
// album photos and thumbnails, upload tokens from the API server, and uploads that are served
// again after a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/base/container.h"
#include "platform/media/image_codec.h"
#include "platform/net/http_session.h"
#include "platform/net/upload_client.h"
#include "testkit/api/seed.h"
#include "testkit/sandbox/sandbox_process.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

class InlineExecutor : public base::Executor {
 public:
  void post(base::Task task) override { task(); }
};

struct Fetched {
  int status = 0;
  std::string body;
  std::string type;
};

Fetched fetch(const std::string& url) {
  static net::HttpSession session;
  static InlineExecutor executor;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Fetched> got;
  net::Request request{.url = *net::Url::parse(url)};
  request.cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData;
  session.data_task(request, executor,
                    [&](std::string body, net::Response response, std::optional<base::Error>) {
                      std::lock_guard lock(mu);
                      got = Fetched{response.status, std::move(body), response.mime_type};
                      cv.notify_all();
                    });
  std::unique_lock lock(mu);
  cv.wait_for(lock, kSandboxCallLimit, [&] { return got.has_value(); });
  return got.value_or(Fetched{});
}

// The upload's status and key.
std::pair<int, std::string> upload(const std::string& storage_base, const std::string& token,
                                   const std::string& key, const std::string& data) {
  static net::HttpSession session;
  static InlineExecutor executor;
  net::UploadClient client(session, {.upload_host = *net::Url::parse(storage_base)});
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::pair<int, std::string>> got;
  client.put(data, key, token, executor,
             [&](const net::UploadInfo& info, const std::string&, const base::Json& body) {
               std::lock_guard lock(mu);
               got = {info.status_code, body.value("key", "")};
               cv.notify_all();
             });
  std::unique_lock lock(mu);
  cv.wait_for(lock, kSandboxCallLimit, [&] { return got.has_value(); });
  return got.value_or(std::pair{0, std::string()});
}

std::optional<media::ImageInfo> probe(const std::string& bytes) {
  auto info =
      media::probe_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!info.ok()) return std::nullopt;
  return *info;
}

TEST(SandboxStorage, ServesSeededPhotosAndKeepsUploadsAcrossARestart) {
  base::TempDir dir;
  auto seed = read_seed(VELMORA_SANDBOX_SEED);
  ASSERT_TRUE(seed.ok());
  ASSERT_GE(seed->size(), 60u);
  const fs::path state = dir.path() / "state";
  auto running = start_sandbox(state, dir.path() / "errors.txt");
  ASSERT_TRUE(running);

  // Every member has a portrait and a thumbnail; the last one is checked through its album too.
  for (const ApiSeedMember* m : {&seed->front(), &seed->back()}) {
    SCOPED_TRACE(m->member.userId);
    Fetched avatar = fetch(running->storage_base + m->member.userId + "_avatar.jpg");
    ASSERT_EQ(avatar.status, 200) << running->process->errors();
    EXPECT_EQ(avatar.type, "image/jpeg");
    auto info = probe(avatar.body);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 400);
    auto thumb = probe(fetch(running->storage_base + m->member.userId + "_avatar_thumb.jpg").body);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 160);
    EXPECT_EQ(fetch(running->storage_base + m->member.userId + "_album_1.jpg").status, 200);
  }
  EXPECT_EQ(fetch(running->storage_base + "nobody_avatar.jpg").status, 404);

  // A token from the API server (no sign-in needed: the sign-up avatar comes first).
  base::Json answer = sandbox_call("GET", running->api_base + "api/Qiniu/getUpToken", {});
  ASSERT_TRUE(answer.is_object());
  ASSERT_EQ(answer["code"], 1);
  EXPECT_GT(answer["result"]["expires"].get<int64_t>(), 60);
  const std::string token = answer["result"]["upToken"].get<std::string>();
  const std::string photo = "\xFF\xD8\xFF uploaded bytes";
  EXPECT_EQ(upload(running->storage_base, token, "A1B2_750x1334_", photo),
            std::pair(200, std::string("A1B2_750x1334_")));
  EXPECT_EQ(upload(running->storage_base, token + "0", "other", photo).first, 401);
  EXPECT_EQ(fetch(running->storage_base + "A1B2_750x1334_").body, photo);

  running->process->signal(SIGTERM);
  auto status = running->process->wait(kSandboxStartLimit);
  ASSERT_TRUE(status && WIFEXITED(*status)) << running->process->errors();
  running.reset();

  auto again = start_sandbox(state, dir.path() / "errors2.txt");
  ASSERT_TRUE(again);
  EXPECT_EQ(fetch(again->storage_base + "A1B2_750x1334_").body, photo);
  // Seeded members are signed in as before and their portraits still come.
  EXPECT_FALSE(sandbox_sign_in(again->api_base, seed->front()).empty());
  EXPECT_EQ(fetch(again->storage_base + seed->front().member.userId + "_avatar.jpg").status, 200);
}

}  // namespace
}  // namespace testkit
