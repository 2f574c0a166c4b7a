// Notices over the API server's real routes: a like, a like back (a match), a wink and a gift
// each tell the member concerned once, in the fields the app reads; a member who turned likes off,
// or who blocks the sender, is not told; every notice waits in the state until a sink takes it,
// also one queued in the state file by another process.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/container.h"
#include "testkit/api/api_server.h"

namespace testkit {
namespace {

constexpr char kLike[] = "/api/v6/Qvuser/qvAddConcern";
constexpr char kWink[] = "/api/v6/Qvwink/qvSend";
constexpr char kGift[] = "/api/v6/Gift/send";
constexpr char kBlock[] = "/api/v6/Qvpersonal/qvBlock";
constexpr char kDetails[] = "Tap here to check the details >>";

}  // namespace

void PrintTo(const ApiNotice& notice, std::ostream* out) { *out << notice.json(); }

namespace {

class Notices : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(api.running()); }
  void Members(ApiServer& server) {
    server.add_member({.userId = "1", .userName = "Ann", .age = 30, .gender = 2});
    server.add_member(
        {.userId = "2", .userName = "Ben", .avatarImgThumb = "ben.jpg", .age = 33, .gender = 1});
    server.add_member({.userId = "3", .userName = "Cal", .age = 29, .gender = 1});
    for (const char* id : {"1", "2", "3"}) tokens[id] = server.sign_in(id);
  }
  // The envelope's code, or -1 when no envelope came.
  int64_t call(ApiServer& server, const std::string& who, const std::string& path,
               const base::Json& body) {
    httplib::Client client("127.0.0.1", server.peer().port());
    httplib::Result res =
        client.Post(path, {{"x-access-token", tokens[who]}}, body.dump(), "application/json");
    if (!res || res->status != 200) return -1;
    const base::Json envelope = base::Json::parse(res->body, nullptr, false);
    return envelope.is_object() ? envelope.value("code", int64_t{-1}) : -1;
  }
  int64_t call(const std::string& who, const std::string& path, const base::Json& body) {
    return call(api, who, path, body);
  }
  // A sink that takes every notice, in order.
  void Record(ApiServer& server) {
    server.set_notice_sink([this](const std::string& member, const ApiNotice& notice) {
      std::lock_guard lock(mu);
      taken.emplace_back(member, notice);
      return true;
    });
  }
  std::vector<std::pair<std::string, ApiNotice>> Taken() {
    std::lock_guard lock(mu);
    return taken;
  }

  ApiServer api;
  std::map<std::string, std::string> tokens;
  std::mutex mu;
  std::vector<std::pair<std::string, ApiNotice>> taken;
};

TEST_F(Notices, LikesMatchesWinksAndGiftsTellTheMemberConcernedOnce) {
  Members(api);
  Record(api);
  ASSERT_EQ(call("2", kLike, {{"concernUserId", "1"}}), 1);
  // The same like again is no news.
  ASSERT_EQ(call("2", kLike, {{"concernUserId", "1"}}), 1);
  // Ann likes Ben back: a match, which Ben learns of (Ann saw it on her screen).
  ASSERT_EQ(call("1", kLike, {{"concernUserId", "2"}}), 1);
  ASSERT_EQ(call("3", kWink, {{"toUserId", "1"}, {"wink", "Hi there!"}}), 1);
  // Three roses (10 coins each), then a gift past the balance, which is refused and tells nothing.
  ASSERT_EQ(call("1", kGift, {{"userId", "2"}, {"giftIndex", "1"}, {"number", 3}}), 1);
  ASSERT_EQ(call("3", kGift, {{"userId", "1"}, {"giftIndex", "2"}, {"number", 1}}), 1);
  ASSERT_NE(call("1", kGift, {{"userId", "2"}, {"giftIndex", "12"}, {"number", 5}}), 1);

  const std::vector<std::pair<std::string, ApiNotice>> expected = {
      {"1",
       {.uri = "velmora://like",
        .icon = "ben.jpg",
        .title = "New like",
        .value = std::string("Ben liked you. ") + kDetails,
        .userId = "2"}},
      {"2",
       {.uri = "velmora://like",
        .title = "It's a match!",
        .value = std::string("You and Ann like each other. ") + kDetails,
        .userId = "1"}},
      {"1",
       {.uri = "velmora://wink",
        .title = "New wink",
        .value = std::string("Cal winked at you: \"Hi there!\" ") + kDetails,
        .userId = "3"}},
      {"2",
       {.uri = "velmora://gift",
        .title = "New gift",
        .value = std::string("Ann sent you 3 × Rose. ") + kDetails,
        .userId = "1"}},
      {"1",
       {.uri = "velmora://gift",
        .title = "New gift",
        .value = std::string("Cal sent you a Coffee. ") + kDetails,
        .userId = "3"}},
  };
  EXPECT_EQ(Taken(), expected);
  // The content the app decodes: only the fields that are set, each a text.
  EXPECT_EQ(base::parse_json(expected[1].second.json()),
            (base::Json{{"uri", "velmora://like"},
                        {"title", "It's a match!"},
                        {"value", expected[1].second.value},
                        {"userId", "1"}}));
  // Kept in the state, delivered: nothing waits.
  EXPECT_EQ(api.notices("1").size(), 3u);
  EXPECT_EQ(api.deliver_notices(), 0u);
}

TEST_F(Notices, NoLikeNoticeWhenLikesAreOffAndNoneBetweenBlockedMembers) {
  Members(api);
  Record(api);
  api.set_settings("1", /*likes_msg=*/0, /*visitors_msg=*/1);
  api.set_settings("2", /*likes_msg=*/0, /*visitors_msg=*/1);
  ASSERT_EQ(call("2", kLike, {{"concernUserId", "1"}}), 1);
  // Cal is told of Ben's like; Ben of their match, whatever his likes setting.
  ASSERT_EQ(call("2", kLike, {{"concernUserId", "3"}}), 1);
  ASSERT_EQ(call("3", kLike, {{"concernUserId", "2"}}), 1);
  // Ann blocks Cal: his gift still arrives, but no notice shows him to her.
  ASSERT_EQ(call("1", kBlock, {{"blockUserId", "3"}}), 1);
  ASSERT_TRUE(api.is_blocked("1", "3"));
  ASSERT_EQ(call("3", kGift, {{"userId", "1"}, {"giftIndex", "1"}, {"number", 1}}), 1);
  const auto got = Taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "3");
  EXPECT_EQ(got[0].second.title, "New like");
  EXPECT_EQ(got[1].first, "2");
  EXPECT_EQ(got[1].second.title, "It's a match!");
  EXPECT_TRUE(api.notices("1").empty());
}

TEST_F(Notices, AWaitingNoticeGoesOutOnceWhenTheSinkTakesIt) {
  Members(api);
  ASSERT_EQ(call("2", kLike, {{"concernUserId", "1"}}), 1);
  ASSERT_EQ(api.notices("1").size(), 1u);
  // A sink that cannot deliver keeps it waiting.
  int refusals = 0;
  api.set_notice_sink([&](const std::string&, const ApiNotice&) {
    ++refusals;
    return false;
  });
  EXPECT_EQ(api.deliver_notices(), 0u);
  EXPECT_EQ(refusals, 1);
  Record(api);
  EXPECT_EQ(api.deliver_notices(), 1u);
  EXPECT_EQ(api.deliver_notices(), 0u);
  ASSERT_EQ(Taken().size(), 1u);
  EXPECT_EQ(Taken()[0].second.title, "New like");
}

// Another process (the sandbox's --notice) queues into the state file by member id or sign-in
// e-mail; the server running on that file delivers it at its next look.
TEST_F(Notices, ANoticeQueuedInTheStateFileIsDeliveredByTheServerRunningOnIt) {
  base::TempDir dir;
  const auto file = dir.path() / "api.sqlite";
  ApiServer server({.database = file});
  ASSERT_TRUE(server.running());
  Members(server);
  ASSERT_TRUE(server.add_sign_in("1", {.email = "ann@sandbox.test", .password = "secret-1"}));
  Record(server);

  const ApiNotice notice{.title = "Velmora", .value = "The pool party starts at eight."};
  auto by_mail = ApiServer::queue_notice(file, "ANN@sandbox.test", notice);
  ASSERT_TRUE(by_mail.ok()) << by_mail.error().message;
  EXPECT_EQ(*by_mail, "1");
  auto by_id = ApiServer::queue_notice(file, "2", notice);
  ASSERT_TRUE(by_id.ok()) << by_id.error().message;
  EXPECT_EQ(*by_id, "2");
  EXPECT_TRUE(Taken().empty());
  EXPECT_EQ(server.deliver_notices(), 2u);
  const std::vector<std::pair<std::string, ApiNotice>> expected = {{"1", notice}, {"2", notice}};
  EXPECT_EQ(Taken(), expected);

  struct Refused {
    std::filesystem::path file;
    std::string who;
    const char* says;
  };
  for (const Refused& c :
       {Refused{file, "9", "no member \"9\""}, Refused{file, "nobody@sandbox.test", "no member"},
        Refused{dir.path() / "missing.sqlite", "1", "cannot open the state"}}) {
    auto refused = ApiServer::queue_notice(c.file, c.who, notice);
    ASSERT_FALSE(refused.ok()) << c.who;
    EXPECT_NE(refused.error().message.find(c.says), std::string::npos) << refused.error().message;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.sqlite"));
  EXPECT_EQ(server.deliver_notices(), 0u);
}

}  // namespace
}  // namespace testkit
