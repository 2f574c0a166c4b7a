// Notices over the API server's real routes: a like, a like back (a match), a wink, a gift, a
// visit, a favourite, a comment or reply and a praise each tell the member concerned once, in the
// fields the app reads; a member who turned likes or visitors off, or who blocks the sender, is
// not told; a decision of the reviews tells each member what was decided, with the link of the Me
// tab's part that shows it; every notice waits in the state until a sink takes it, also one queued
// in the state file by another process.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/container.h"
#include "testkit/api/api_server.h"
#include "testkit/api/moment_routes.h"

namespace testkit {
namespace {

constexpr char kLike[] = "/api/v6/Qvuser/qvAddConcern";
constexpr char kWink[] = "/api/v6/Qvwink/qvSend";
constexpr char kGift[] = "/api/v6/Gift/send";
constexpr char kBlock[] = "/api/v6/Qvpersonal/qvBlock";
constexpr char kFavour[] = "/api/v6/Qvuser/qvAddCollection";
constexpr char kUnfavour[] = "/api/v6/Qvuser/qvCancelCollection";
constexpr char kComment[] = "/api/v6/Qvverses/qvMoment";
constexpr char kPraise[] = "/api/v6/Qvverses/qvPraise";
constexpr char kVisitors[] = "/api/v6/Qvhot/qvVisitors";
constexpr char kDetails[] = "Tap here to check the details >>";

}  // namespace

void PrintTo(const ApiNotice& notice, std::ostream* out) { *out << notice.json(); }

namespace {

// Statements on the state file of a running server, as another process writes it.
bool server_exec(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) ADD_FAILURE() << sql << ": " << (error ? error : "?");
    sqlite3_free(error);
  }
  sqlite3_close(db);
  return ok;
}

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
               const base::Json& body, const std::string& method = "POST") {
    httplib::Client client("127.0.0.1", server.peer().port());
    const httplib::Headers headers{{"x-access-token", tokens[who]}};
    httplib::Result res =
        method == "GET"      ? client.Get(path, headers)
        : method == "PUT"    ? client.Put(path, headers, body.dump(), "application/json")
        : method == "DELETE" ? client.Delete(path, headers, body.dump(), "application/json")
                             : client.Post(path, headers, body.dump(), "application/json");
    if (!res || res->status != 200) return -1;
    const base::Json envelope = base::Json::parse(res->body, nullptr, false);
    return envelope.is_object() ? envelope.value("code", int64_t{-1}) : -1;
  }
  int64_t call(const std::string& who, const std::string& path, const base::Json& body,
               const std::string& method = "POST") {
    return call(api, who, path, body, method);
  }
  // Ben looks at Ann's profile as the app's profile screen does.
  int64_t view(const std::string& who, const std::string& member) {
    return call(who, "/api/v6/Qvuser/qvIndex?userId=" + member + "&visitUserId=" + who, nullptr,
                "GET");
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

TEST_F(Notices, VisitsFavouritesCommentsAndPraisesTellTheMemberConcernedOnce) {
  Members(api);
  Record(api);
  const int64_t moment = add_moment(api, {.userId = "1", .content = "Harbour at dusk"});
  const std::string verses = std::to_string(moment);

  ASSERT_EQ(view("2", "1"), 1);
  // Looked at again before Ann saw the first: still one new entry on "Viewed me".
  ASSERT_EQ(view("2", "1"), 1);
  // Seen on her list, a later visit is news again; her own profile is no visit.
  ASSERT_EQ(call("1", std::string(kVisitors) + "?start=1&offset=20", nullptr, "GET"), 1);
  ASSERT_EQ(view("2", "1"), 1);
  ASSERT_EQ(view("1", "1"), 1);
  ASSERT_EQ(call("2", kFavour, {{"collectionUserId", "1"}}), 1);
  ASSERT_EQ(call("2", kFavour, {{"collectionUserId", "1"}}), 1);
  ASSERT_EQ(call("3", kComment, {{"versesId", verses}, {"content", "Lovely light"}}), 1);
  // Ann answers Cal under her moment: he is told, she is not told of her own words.
  ASSERT_EQ(call("1", kComment, {{"versesId", verses}, {"content", "Thanks!"}, {"toUserId", "3"}}),
            1);
  ASSERT_EQ(call("1", kComment, {{"versesId", verses}, {"content", "More tomorrow"}}), 1);
  ASSERT_EQ(call("2", kPraise, {{"versesId", verses}}, "PUT"), 1);
  ASSERT_EQ(call("2", kPraise, {{"versesId", verses}}, "PUT"), 1);
  ASSERT_EQ(call("1", kPraise, {{"versesId", verses}}, "PUT"), 1);

  // From whom, what of it and where it opens.
  auto notice = [](const std::string& from, const std::string& title, const std::string& text,
                   const std::string& host) {
    const char* name = from == "2" ? "Ben" : from == "3" ? "Cal" : "Ann";
    return ApiNotice{.uri = "velmora://" + host,
                     .icon = from == "2" ? "ben.jpg" : "",
                     .title = title,
                     .value = name + text + " " + kDetails,
                     .userId = from};
  };
  const std::vector<std::pair<std::string, ApiNotice>> expected = {
      {"1", notice("2", "New visitor", " viewed your profile.", "visit")},
      {"1", notice("2", "New visitor", " viewed your profile.", "visit")},
      {"1", notice("2", "New favorite", " added you to their favorites.", "favorite")},
      {"1", notice("3", "New comment", " commented on your moment: \"Lovely light\"", "reply")},
      {"3", notice("1", "New reply", " replied to your comment: \"Thanks!\"", "reply")},
      {"1", notice("2", "New praise", " liked your moment.", "moment")},
  };
  EXPECT_EQ(Taken(), expected);

  // Removed and made a favourite again is news again.
  ASSERT_EQ(call("2", kUnfavour, {{"collectionUserId", "1"}}, "DELETE"), 1);
  ASSERT_EQ(call("2", kFavour, {{"collectionUserId", "1"}}), 1);
  ASSERT_EQ(Taken().size(), expected.size() + 1);
  EXPECT_EQ(Taken().back().second.uri, "velmora://favorite");
}

TEST_F(Notices, NoVisitNoticeWhenVisitorsAreOffAndNoneBetweenBlockedMembers) {
  Members(api);
  Record(api);
  const std::string verses = std::to_string(add_moment(api, {.userId = "1", .content = "Dunes"}));
  api.set_settings("1", /*likes_msg=*/1, /*visitors_msg=*/0);
  ASSERT_EQ(view("2", "1"), 1);
  EXPECT_EQ(api.notices("1").size(), 0u);
  // Visitors off says nothing of favourites.
  ASSERT_EQ(call("2", kFavour, {{"collectionUserId", "1"}}), 1);
  EXPECT_EQ(api.notices("1").size(), 1u);
  // Cal blocks Ann: she still sees her moment's comments, but nothing of his reaches her, nor of
  // hers him.
  ASSERT_EQ(call("3", kComment, {{"versesId", verses}, {"content", "First!"}}), 1);
  ASSERT_EQ(call("3", kBlock, {{"blockUserId", "1"}}), 1);
  ASSERT_EQ(call("1", kComment, {{"versesId", verses}, {"content", "Hi"}, {"toUserId", "3"}}), 1);
  ASSERT_EQ(call("3", kFavour, {{"collectionUserId", "1"}}), 1);
  ASSERT_EQ(view("3", "1"), 1000);  // her profile is no longer his to see
  const auto got = Taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second.title, "New favorite");
  EXPECT_EQ(got[1].second.title, "New comment");
  EXPECT_TRUE(api.notices("3").empty());
}

// The sandbox's --decide: one notice per member decided for, whose link reloads what the Me tab
// shows of it; also through the state file of a server running on it.
TEST_F(Notices, ADecisionOfTheReviewsTellsEachMemberWhatWasDecided) {
  base::TempDir dir;
  const auto file = dir.path() / "api.sqlite";
  ApiServer server({.database = file});
  ASSERT_TRUE(server.running());
  Members(server);
  server.add_member({.userId = "4", .userName = "Dee"});
  server.add_member({.userId = "5", .userName = "Eli"});
  Record(server);
  // Ann: an album photo; Ben: a new avatar and, being verified, his verification again; Cal: his
  // introduction; Dee: her verification; Eli: nothing.
  ASSERT_TRUE(server_exec(file,
      "INSERT INTO album_photos (user_id, position, photo, thumb, status) VALUES"
      " ('1', 1, 'a.jpg', 'a_t.jpg', 1), ('1', 2, 'b.jpg', 'b_t.jpg', 3),"
      " ('5', 1, 'e.jpg', 'e_t.jpg', 2);"
      "INSERT INTO avatar_reviews (user_id, avatar, thumb, status) VALUES ('2', 'n.jpg', 'n_t.jpg', 1);"
      "INSERT INTO verifications (user_id, type, img, status, time) VALUES"
      " ('2', 1, 'v.jpg', 1, 0), ('4', 2, 'w.jpg', 1, 0);"
      "INSERT INTO profile_details (user_id, details) VALUES ('3', '{\"infoStatus\":1}');"));

  struct Case {
    const char* member;
    const char* uri;
    const char* value;
  };
  const Case approved[] = {
      {"1", "velmora://photo", "Your album photos were approved."},
      {"2", "velmora://exam", "Your new avatar was approved. Your photo is verified."},
      {"3", "velmora://introduce", "Your introduction was approved."},
      {"4", "velmora://verify", "Your photo is verified."},
  };
  EXPECT_EQ(ApiServer::decide_reviews(file, true), std::optional<size_t>(5));
  // Queued in the file: the running server sends them at its next look.
  EXPECT_TRUE(Taken().empty());
  EXPECT_EQ(server.deliver_notices(), std::size(approved));
  auto got = Taken();
  ASSERT_EQ(got.size(), std::size(approved));
  for (size_t i = 0; i < got.size(); ++i) {
    const Case& c = approved[i];
    EXPECT_EQ(got[i].first, c.member) << i;
    EXPECT_EQ(got[i].second,
              (ApiNotice{.uri = c.uri,
                         .title = "Profile review",
                         .value = std::string(c.value) + " " + kDetails}))
        << c.member;
  }
  EXPECT_EQ(server.album("1")[0].status, 3);
  EXPECT_EQ(server.album("5")[0].status, 2);  // decided before: untouched

  // Nothing left in review tells nobody; a refusal in the server's own process goes out at once.
  EXPECT_EQ(ApiServer::decide_reviews(file, false), std::optional<size_t>(0));
  EXPECT_EQ(server.deliver_notices(), 0u);
  ASSERT_TRUE(server_exec(file,
      "UPDATE album_photos SET status = 1 WHERE user_id = '1' AND position = 2"));
  EXPECT_EQ(server.decide_reviews(false), 1u);
  got = Taken();
  ASSERT_EQ(got.size(), std::size(approved) + 1);
  EXPECT_EQ(got.back().first, "1");
  EXPECT_EQ(got.back().second.uri, "velmora://photo");
  EXPECT_EQ(got.back().second.value,
            std::string("Some of your album photos were not approved. ") + kDetails);
  EXPECT_EQ(server.album("1")[1].status, 2);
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
