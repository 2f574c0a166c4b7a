// velmora-sandbox's image host and cloud storage over real HTTP: the seeded members' portraits,
// album photos and thumbnails, upload tokens from the API server, and uploads that are served
// again after a restart.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/base/container.h"
#include "platform/media/image_codec.h"
#include "platform/net/http_session.h"
#include "platform/net/upload_client.h"
#include "testkit/api/api_server.h"
#include "testkit/api/seed.h"
#include "testkit/build_paths.h"
#include "testkit/sandbox/sandbox_process.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

// Runs a posted task at once on the posting thread, before `post` returns. A completion callback
// may therefore run on whichever thread the session posts from, so `fetch` and `upload` hand their
// results over under a mutex.
class InlineExecutor : public base::Executor {
 public:
  void post(base::Task task) override { task(); }
};

// The default status 0 is no HTTP status; `fetch` returns this default when no callback has come
// within the limit, so a check for 200 or 404 fails on it.
struct Fetched {
  int status = 0;
  std::string body;
  std::string type;
};

// Turns the asynchronous request into a blocking call: the callback fills `got` and wakes the wait
// below. The callback's error argument is dropped, so callers judge by the status, type and body
// alone.
Fetched fetch(const std::string& url) {
  // Static, so every `fetch` in the process shares one session and one executor; `upload` keeps a
  // pair of its own.
  static net::HttpSession session;
  static InlineExecutor executor;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Fetched> got;
  // The parse result is dereferenced unchecked, so `url` has to be a well-formed address.
  net::Request request{.url = *net::Url::parse(url)};
  // The sandbox itself has to answer each check; a locally cached copy would let one pass without
  // the server holding the bytes.
  request.cache_policy = net::CachePolicy::kReloadIgnoringLocalCacheData;
  session.data_task(request, executor,
                    [&](std::string body, net::Response response, std::optional<base::Error>) {
                      std::lock_guard lock(mu);
                      got = Fetched{response.status, std::move(body), response.mime_type};
                      cv.notify_all();
                    });
  // Locked only after the request has been handed over: the inline executor could run the callback
  // on this same thread, and a `std::mutex` already held here would then deadlock.
  std::unique_lock lock(mu);
  // The predicate is tested before sleeping, so a callback that has already run is not missed, and
  // a spurious wake-up goes back to waiting.
  cv.wait_for(lock, kSandboxCallLimit, [&] { return got.has_value(); });
  return got.value_or(Fetched{});
}

// The upload's status and key.
std::pair<int, std::string> upload(const std::string& storage_base, const std::string& token,
                                   const std::string& key, const std::string& data) {
  static net::HttpSession session;
  static InlineExecutor executor;
  // Built anew on each call because the upload host is fixed in its settings, and the storage port
  // differs from one sandbox to the next.
  net::UploadClient client(session, {.upload_host = *net::Url::parse(storage_base)});
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::pair<int, std::string>> got;
  client.put(data, key, token, executor,
             [&](const net::UploadInfo& info, const std::string&, const base::Json& body) {
               std::lock_guard lock(mu);
               // The key is the one the server names in its JSON answer, not the one sent, so
               // comparing the two checks the server's view; it is "" when the answer has no such
               // field.
               got = {info.status_code, body.value("key", "")};
               cv.notify_all();
             });
  std::unique_lock lock(mu);
  cv.wait_for(lock, kSandboxCallLimit, [&] { return got.has_value(); });
  // The status 0 with an empty key means no callback came in time, which no expected pair equals.
  return got.value_or(std::pair{0, std::string()});
}

// One request over a connection of its own from the loopback address `source`; what came back
// (head and body), "" when nothing did.
std::string exchange_from(const char* source, uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // Only the address is set. The port stays 0 from the `{}`, so the kernel picks a free one and
  // repeated calls from the same source do not collide.
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  std::string answer;
  // Binding before connecting is what makes the server see `source` as the peer; an unbound socket
  // would get its address from the kernel. Each step runs only if the one before it succeeded, and
  // any failure leaves `answer` empty.
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      send_all(fd, request.data(), request.size())) {
    // The result is not looked at, so `answer` keeps whatever arrived. Requests passed here should
    // carry `Connection: close`, because reading goes on until the other end closes.
    drain_until_closed(fd, static_cast<int>(kSandboxCallLimit.count()), &answer);
  }
  close(fd);
  return answer;
}

uint16_t url_port(const std::string& url) {
  const size_t colon = url.find(':', url.find("//") + 2);
  return static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
}

// The span only borrows the string's bytes for the call. Anything the codec cannot read becomes
// nullopt, so the callers' `ASSERT_TRUE` also catches an error page served in place of a picture.
std::optional<media::ImageInfo> probe(const std::string& bytes) {
  auto info =
      media::probe_image(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!info.ok()) return std::nullopt;
  return *info;
}

TEST(SandboxStorage, ServesSeededPhotosAndKeepsUploadsAcrossARestart) {
  // Declared before `running` so that it is destroyed after it: an early return from a failed
  // ASSERT ends the child process before its state directory goes.
  base::TempDir dir;
  auto seed = read_seed(testkit::build_paths::sandbox_seed);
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
  // A name that belongs to no member has to be refused, not answered with some default picture.
  EXPECT_EQ(fetch(running->storage_base + "nobody_avatar.jpg").status, 404);

  // A token from the API server (no sign-in needed: the sign-up avatar comes first).
  base::Json answer = sandbox_call("GET", running->api_base + "api/Qiniu/getUpToken", {});
  ASSERT_TRUE(answer.is_object());
  ASSERT_EQ(answer["code"], 1);
  EXPECT_GT(answer["result"]["expires"].get<int64_t>(), 60);
  const std::string token = answer["result"]["upToken"].get<std::string>();
  // Starts with the bytes that open a JPEG, but the rest is plain text, so the comparison below
  // shows the bytes are kept as sent and not re-encoded.
  const std::string photo = "\xFF\xD8\xFF uploaded bytes";
  EXPECT_EQ(upload(running->storage_base, token, "A1B2_750x1334_", photo),
            std::pair(200, std::string("A1B2_750x1334_")));
  // One extra character makes the valid token wrong, and that alone must turn the 200 above into a
  // 401.
  EXPECT_EQ(upload(running->storage_base, token + "0", "other", photo).first, 401);
  EXPECT_EQ(fetch(running->storage_base + "A1B2_750x1334_").body, photo);

  // A clean stop has to come before the second start, since the sandbox writes its state out on
  // SIGTERM. Merely dropping `running` would send SIGKILL.
  running->process->signal(SIGTERM);
  auto status = running->process->wait(kSandboxStartLimit);
  ASSERT_TRUE(status && WIFEXITED(*status)) << running->process->errors();
  // `wait` has already reaped the child and marked it exited, so the destructor sends no signal
  // here and only closes the output pipe.
  running.reset();

  // The error file is truncated on each start, so a second name keeps the first run's errors. The
  // ports are picked anew, so from here on addresses must come from `again`.
  auto again = start_sandbox(state, dir.path() / "errors2.txt");
  ASSERT_TRUE(again);
  EXPECT_EQ(fetch(again->storage_base + "A1B2_750x1334_").body, photo);
  // Seeded members are signed in as before and their portraits still come.
  EXPECT_FALSE(sandbox_sign_in(again->api_base, seed->front()).empty());
  EXPECT_EQ(fetch(again->storage_base + seed->front().member.userId + "_avatar.jpg").status, 200);
}

// What a member changes survives a restart, with every picture still loading: the storage
// takes another port on the second start, so links stored as addresses would break.
TEST(SandboxStorage, EditsDeletionsAndUploadsSurviveARestartWithEveryLinkLoading) {
  base::TempDir dir;
  auto seed = read_seed(testkit::build_paths::sandbox_seed);
  ASSERT_TRUE(seed.ok());
  const ApiSeedMember& amara = seed->front();
  const std::string id = amara.member.userId;
  const fs::path state = dir.path() / "state";
  auto running = start_sandbox(state, dir.path() / "errors.txt");
  ASSERT_TRUE(running);
  const std::string access = sandbox_sign_in(running->api_base, amara);
  ASSERT_FALSE(access.empty());
  const net::Headers headers{{"x-access-token", access}, {"Content-Type", "application/json"}};
  // Takes the sandbox as an argument so that the same access token can be used against both runs.
  // A null body is sent as an empty string, not as the JSON text "null".
  auto call = [&](const RunningSandbox& at, const char* method, const std::string& path,
                  const base::Json& body = nullptr) {
    return sandbox_call(method, at.api_base + path, headers, body.is_null() ? "" : body.dump());
  };
  const base::Json drawn = call(*running, "GET", "api/v6/Qvphoto/qvGetPhoto?userId=" + id);
  ASSERT_EQ(drawn["code"], 1);
  // With at least two photos, one drawn photo is still in the album after the deletion, so its
  // link is checked after the restart too.
  ASSERT_GE(drawn["result"].size(), 2u);
  // One deletion and one upload cancel out: an album of 3 goes to 2 and back to 3, so the count
  // after the restart must equal this one. The ids and the last link tell the two changes apart.
  const size_t drawn_count = drawn["result"].size();
  // Delete the first drawn photo, add an upload, change the avatar, edit, post a moment.
  const std::string deleted = drawn["result"][0]["photoId"];
  EXPECT_EQ(call(*running, "DELETE", "api/v6/Qvphoto/qvDelPhoto", {{"photoId", deleted}})["code"],
            1);
  const base::Json token = call(*running, "GET", "api/Qiniu/getUpToken");
  ASSERT_EQ(token["code"], 1);
  const std::string up = token["result"]["upToken"];
  // The space after `\xFF` is needed: a hex escape takes in every hex digit that follows, so
  // "\xFFa" would be read as one oversized character.
  const std::string album_bytes = "\xFF\xD8\xFF album upload", avatar_bytes = "\xFF\xD8\xFF avatar";
  ASSERT_EQ(upload(running->storage_base, up, "RESTART1_750x1334_", album_bytes).first, 200);
  ASSERT_EQ(upload(running->storage_base, up, "RESTART2_750x1334_", avatar_bytes).first, 200);
  // The photo is sent as its bare storage key; the answers after the restart must give it as a
  // full address on the new host.
  EXPECT_EQ(call(*running, "POST", "api/v6/Qvphoto/qvUploadPhoto",
                 {{"photo", {"RESTART1_750x1334_"}}})["code"],
            1);
  EXPECT_EQ(call(*running, "PUT", "api/v6/Qvphoto/qvUpdateCoverImg",
                 {{"photo", "RESTART2_750x1334_"}})["code"],
            1);
  EXPECT_EQ(
      call(*running, "PUT", "api/v6/Qvuser/qvUpdateInterests", {{"interests", {2, 4}}})["code"], 1);
  const base::Json moment =
      call(*running, "POST", "api/v6/Qvverses/qvIssue",
           {{"content", "Sunset at the river"}, {"photo", {"RESTART1_750x1334_"}}});
  ASSERT_EQ(moment["code"], 1);
  // Kept to pick this moment out of the member's list after the restart.
  const int64_t verses = moment["result"]["versesId"];
  EXPECT_EQ(call(*running, "PUT", "api/v6/Qvverses/qvPraise", {{"versesId", verses}})["code"], 1);
  EXPECT_EQ(call(*running, "POST", "api/v6/Qvverses/qvMoment",
                 {{"versesId", verses}, {"content", "What a view"}})["code"],
            1);

  running->process->signal(SIGTERM);
  auto status = running->process->wait(kSandboxStartLimit);
  ASSERT_TRUE(status && WIFEXITED(*status)) << running->process->errors();
  running.reset();

  auto again = start_sandbox(state, dir.path() / "errors2.txt");
  ASSERT_TRUE(again);
  // The old session still holds; every link of the answers loads from the host's new place.
  std::vector<std::string> links;
  const base::Json album = call(*again, "GET", "api/v6/Qvphoto/qvGetPhoto?userId=" + id);
  ASSERT_EQ(album["code"], 1) << again->process->errors();
  ASSERT_EQ(album["result"].size(), drawn_count);
  for (const auto& photo : album["result"]) {
    EXPECT_NE(photo["photoId"], deleted) << "a deleted photo came back";
    links.push_back(photo["photo"]);
    links.push_back(photo["photoThumb"]);
  }
  // The upload is expected last in the album, behind the drawn photos that remain.
  EXPECT_EQ(album["result"].back()["photo"], again->storage_base + "RESTART1_750x1334_");
  const base::Json me = call(*again, "GET", "api/v6/Qvuser/qvIndex?userId=" + id);
  ASSERT_EQ(me["code"], 1);
  EXPECT_EQ(me["result"]["avatarImg"], again->storage_base + "RESTART2_750x1334_");
  // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(me["result"]["interests"], (base::Json{2, 4}));
  links.push_back(me["result"]["avatarImg"]);
  links.push_back(me["result"]["lastApproveAvatar"]);
  const base::Json moments = call(*again, "GET", "api/v6/Qvverses/qvGetUserList?userId=" + id);
  ASSERT_EQ(moments["code"], 1);
  // Without this flag a list that had lost the moment would pass, as the loop would check nothing.
  bool found = false;
  for (const auto& m : moments["result"]) {
    if (m["versesId"] != verses) continue;
    found = true;
    EXPECT_EQ(m["likeCount"], 1);
    EXPECT_EQ(m["commentCount"], 1);
    EXPECT_TRUE(m["isLike"].get<bool>());
    links.push_back(m["avatarImg"]);
    for (const auto& p : m["versesPhoto"]) links.push_back(p["photo"]);
  }
  EXPECT_TRUE(found);
  // Another member sees the same.
  const base::Json other =
      sandbox_call("GET", again->api_base + "api/v6/Qvuser/qvIndex?userId=" + id,
                   {{"x-access-token", sandbox_sign_in(again->api_base, (*seed)[1])}});
  ASSERT_EQ(other["code"], 1);
  links.push_back(other["result"]["avatarImg"]);
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    // A link saved as an address in the first run would still carry the old storage port and fail
    // here, even before it is fetched.
    EXPECT_TRUE(link.starts_with(again->storage_base));
    EXPECT_EQ(fetch(link).status, 200);
  }
  EXPECT_EQ(fetch(again->storage_base + "RESTART1_750x1334_").body, album_bytes);
}

// Floods without credentials against the sandbox as main.cc composes it: requests to the
// navigation server leave journals within their bytes, anonymous uploads past their share make
// room instead of stopping the next sign-up's avatar, and sign-ups from other loopback addresses
// count as the machine's.
TEST(SandboxStorage, FloodsWithoutCredentialsLeaveNewcomersRoomAndTheDiskBounded) {
  base::TempDir dir;
  const fs::path state = dir.path() / "state";
  const char* had = std::getenv(ApiServer::kSignUpsSetting);
  // Copied because the `setenv` below may invalidate the memory `getenv` points into. `had` is
  // afterwards only tested for null, which tells an unset variable from an empty one.
  const std::string saved = had ? had : "";
  // The child inherits the environment when it is forked, so the setting is needed only around the
  // start. It is put back before the ASSERT, so a failed start cannot leak it into other tests.
  setenv(ApiServer::kSignUpsSetting, "3", 1);
  auto running = start_sandbox(state, dir.path() / "errors.txt");
  if (had) {
    setenv(ApiServer::kSignUpsSetting, saved.c_str(), 1);
  } else {
    unsetenv(ApiServer::kSignUpsSetting);
  }
  ASSERT_TRUE(running);

  // 2,500 navigation requests of 4 KB without a token: the journal keeps to its 8 MiB.
  const uint16_t navi = url_port(sandbox_settings(state)["VELMORA_NAVIGATION_URL"]);
  const std::string flood =
      "POST /navi.xml HTTP/1.1\r\nHost: x\r\nappId: none\r\nclientIp: " + std::string(4000, '1') +
      "\r\nContent-Length: 6\r\n\r\ntoken=";
  size_t navi_refused = 0;
  for (int round = 0; round < 25; ++round) {
    // A hundred at once on each connection, the last one closing it.
    std::string pipelined;
    for (int i = 0; i < 99; ++i) pipelined += flood;
    // The closing request is the same one cut at its blank line, with `Connection: close` added as
    // a last header and the 6-byte body put back. With the 99 before it, each round sends 100
    // requests, and 25 rounds make 2,500.
    pipelined += flood.substr(0, flood.find("\r\n\r\n")) + "\r\nConnection: close\r\n\r\ntoken=";
    const int fd = connect_to(navi);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, pipelined.data(), pipelined.size())) << round;
    std::string answers;
    ASSERT_TRUE(drain_until_closed(fd, static_cast<int>(kSandboxCallLimit.count()), &answers));
    close(fd);
    // One connection's answers arrive as a single string, so they are counted by their status
    // lines; `++at` steps past the match just found.
    for (size_t at = 0; (at = answers.find("HTTP/1.1 403 ", at)) != std::string::npos; ++at) {
      ++navi_refused;
    }
  }
  EXPECT_EQ(navi_refused, 2500u);
  uint64_t journal = 0;
  for (const auto& entry : fs::directory_iterator(state)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("navigation.") && name.ends_with(".jsonl")) {
      // A file counts for at least 4096 bytes, so one of 100 bytes adds 4096 and many tiny files
      // cannot slip under the bound.
      journal += std::max<uint64_t>(fs::file_size(entry.path()), 4096);
    }
  }
  // The lower bound shows that the journal still keeps a good part of the flood, and does not meet
  // its limit by throwing nearly everything away.
  EXPECT_GT(journal, 4u << 20);
  // The `clientIp` values alone come to 2,500 × 4,000 = 10,000,000 bytes, more than the 8,388,608
  // allowed here, so the flood is large enough to put the limit to the test.
  EXPECT_LE(journal, 8u << 20);

  // Anonymous uploads well past the share of uploads before sign-in, all taken.
  const base::Json token = sandbox_call("GET", running->api_base + "api/Qiniu/getUpToken", {});
  ASSERT_TRUE(token.is_object());
  const std::string up = token["result"]["upToken"].get<std::string>();
  // Thirty uploads of 3 MiB make 90 MiB, each under its own key and all with the same anonymous
  // token.
  const std::string big(3u << 20, 'f');
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(upload(running->storage_base, up, "FLOOD" + std::to_string(i), big).first, 200) << i;
  }
  // A newcomer from another loopback address uploads an avatar and signs up with it.
  const auto sign_up = [&](const char* source, int n) {
    // Only the sign-up request below comes from `source`; the avatar goes through `upload`, which
    // chooses no source address. `n` keeps both the key and the email distinct between calls.
    const std::string key = "NEWCOMER" + std::to_string(n) + "_750x1334_";
    EXPECT_EQ(upload(running->storage_base, up, key, "\xFF\xD8\xFF avatar").first, 200);
    const std::string body = base::Json({{"registerType", 2},
                                         {"email", "newcomer" + std::to_string(n) + "@x.test"},
                                         {"userName", "Newcomer"},
                                         {"password", "pw-123456"},
                                         {"avatarImg", key},
                                         {"gender", 1},
                                         {"seek", 2},
                                         {"age", "30"}})
                                 .dump();
    const std::string answer =
        exchange_from(source, url_port(running->api_base),
                      "POST /api/v6/Qvreg/qvIndex HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                      "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
    // The JSON starts after the blank line that ends the headers; an answer without one gives a
    // null value.
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? base::Json() : base::parse_json(answer.substr(at + 4));
  };
  EXPECT_EQ(sign_up("127.0.0.2", 0)["code"], ApiServer::kCodeSuccess) << running->process->errors();
  // The bound of three is the machine's, whichever loopback address asks.
  EXPECT_EQ(sign_up("127.0.0.3", 1)["code"], ApiServer::kCodeSuccess);
  EXPECT_EQ(sign_up("127.0.0.1", 2)["code"], ApiServer::kCodeSuccess);
  // The fourth sign-up comes from an address that has made no account yet, so a count kept per
  // address would let it through; only a shared count of three refuses it.
  const base::Json refused = sign_up("127.0.0.4", 3);
  EXPECT_EQ(refused["code"], ApiServer::kCodeTooManySignUps);
  EXPECT_EQ(refused["msg"],
            "Too many accounts were made from this network; please try again in 20 minutes");
  running->process->signal(SIGTERM);
  EXPECT_TRUE(running->process->wait(kSandboxStartLimit));
}

}  // namespace
}  // namespace testkit
