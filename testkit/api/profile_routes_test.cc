// The API server's profile routes over HTTP: profiles and albums as another member sees them,
// visits recorded for the signed-in caller only, blocks both ways, and the reports and contact
// messages kept with their photo keys, new avatars and verification requests until decided.
#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/container.h"
#include "testkit/api/api_server.h"

namespace testkit {
namespace {

// Builds a new in-memory server for each test, since the framework makes a fixture object per
// test. Members 1 to 3 are open and 4 is suspended. Member 1 is the default caller, so a test that
// wants another viewpoint passes that member's token to call().
class ProfileRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test goes on to send requests to a
    // server that did not start.
    ASSERT_TRUE(api.running());
    api.add_member({.userId = "1", .userName = "Ann", .city = "Porto", .country = "Portugal"});
    api.add_member({.userId = "2", .userName = "Ben", .age = 33, .gender = 1, .info = "Hi"});
    api.add_member({.userId = "3", .userName = "Cy"});
    api.add_member({.userId = "4", .userName = "Suspended", .isBlock = true});
    // The third value of a picture is its status, read back as "status" by the album route. The
    // two differ so that a mix-up of rows would show.
    api.set_album("2", {{"http://h/2a.jpg", "http://h/2a_t.jpg", 3}, {"http://h/2b.jpg", "t", 2}});
    // These details are merged into the profile answer beside the member's own fields: "height"
    // comes back as result.height, not in an object of its own.
    api.set_profile_details("2", {{"height", 5}, {"interests", {1, 3}}, {"seek", 2}});
    token = api.sign_in("1");
  }
  // Sends one request as member 1, or as the owner of the token in "as". A method other than GET
  // or PUT goes out as POST, and a GET drops the body.
  base::Json call(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& as = "") {
    httplib::Client client("127.0.0.1", api.peer().port());
    httplib::Headers headers{{"x-access-token", as.empty() ? token : as}};
    httplib::Result res = method == "GET"   ? client.Get(path, headers)
                          : method == "PUT" ? client.Put(path, headers, body, "application/json")
                                            : client.Post(path, headers, body, "application/json");
    // Null stands for a failed connection or a status other than 200. Refusals by the routes
    // arrive as 200 with their own "code", so they pass through here and can be compared.
    if (!res || res->status != 200) return nullptr;
    // The last argument turns exceptions off: a body that is not JSON gives a discarded value
    // instead of ending the test with a throw.
    return base::Json::parse(res->body, nullptr, false);
  }
  ApiServer api;
  std::string token;
};

TEST_F(ProfileRoutes, ProfileAndAlbumCarryTheMemberAndTheCallersOwnState) {
  api.add_favourite("1", "2", 100);
  api.add_wink("1", "2", "Hello", 100);
  // This look counts as the first of the two visits checked at the end of the test, so adding or
  // removing a profile request here changes that number.
  base::Json p = call("GET", "/api/v6/Qvuser/qvIndex?userId=2&type=3&visitUserId=1");
  ASSERT_EQ(p["code"], 1);
  const base::Json& r = p["result"];
  EXPECT_EQ(r["userName"], "Ben");
  EXPECT_EQ(r["age"], 33);
  EXPECT_EQ(r["info"]["content"], "Hi");
  // An introduction given through add_member counts as approved (3) at once. Only a text sent
  // through the update route goes into review.
  EXPECT_EQ(r["info"]["status"], 3);
  EXPECT_EQ(r["isCollection"], true);
  EXPECT_EQ(r["isWink"], true);
  EXPECT_EQ(r["height"], 5);
  EXPECT_EQ(r["interests"], base::Json({1, 3}));
  base::Json a = call("GET", "/api/v6/Qvphoto/qvGetPhoto?userId=2&visitUserId=1");
  ASSERT_EQ(a["code"], 1);
  ASSERT_EQ(a["result"].size(), 2u);
  EXPECT_EQ(a["result"][0]["photo"], "http://h/2a.jpg");
  EXPECT_EQ(a["result"][1]["status"], 2);

  // The look is a visit for the caller, whatever "visitUserId" claims; looking at oneself and a
  // request without "visitUserId" record none.
  call("GET", "/api/v6/Qvuser/qvIndex?userId=2&visitUserId=3");
  call("GET", "/api/v6/Qvuser/qvIndex?userId=1&visitUserId=1");
  call("GET", "/api/v6/Qvuser/qvIndex?userId=3");
  base::Json visitors = call("GET", "/api/v6/Qvhot/qvVisitors", "", api.sign_in("2"));
  ASSERT_EQ(visitors["result"].size(), 1u);
  // The second look claimed to come from member 3, so a server that believed the query would list
  // two rows here, or the wrong id.
  EXPECT_EQ(visitors["result"][0]["userId"], "1");
  // Two looks make one row with the number 2: the first profile request and the one claiming
  // member 3. The album request between them also carries "visitUserId" and adds nothing.
  EXPECT_EQ(visitors["result"][0]["visitNumber"], 2);
  // Member 3 was looked at without "visitUserId" and member 1 looked at their own profile, so both
  // lists stay empty.
  EXPECT_EQ(call("GET", "/api/v6/Qvhot/qvVisitors", "", api.sign_in("3"))["result"].size(), 0u);
  EXPECT_EQ(call("GET", "/api/v6/Qvhot/qvVisitors", "", api.sign_in("1"))["result"].size(), 0u);
}

TEST_F(ProfileRoutes, RefusalsOfProfilesAlbumsAndActions) {
  // The rows cover a missing id, an unknown one, a suspended member, blocking oneself, a wink
  // without words, a blank report with no photo, a report with four photo keys, and a contact
  // message whose photo key is a number. The body is printed on failure because several rows share
  // a path.
  struct Case {
    const char *method, *path, *body;
    int64_t code;
  } cases[] = {
      {"GET", "/api/v6/Qvuser/qvIndex", "", ApiServer::kCodeBadParameters},
      {"GET", "/api/v6/Qvuser/qvIndex?userId=99", "", ApiServer::kCodeNoSuchMember},
      {"GET", "/api/v6/Qvuser/qvIndex?userId=4", "", ApiServer::kCodeUnavailableMember},
      {"GET", "/api/v6/Qvphoto/qvGetPhoto?userId=4", "", ApiServer::kCodeUnavailableMember},
      {"POST", "/api/v6/Qvpersonal/qvBlock", R"({"blockUserId":"1"})", ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvpersonal/qvBlock", R"({"blockUserId":"99"})", ApiServer::kCodeNoSuchMember},
      {"POST", "/api/v6/Qvwink/qvSend", R"({"toUserId":"2"})", ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvpersonal/qvReportUser", R"({"beReportUserId":"2","content":"   "})",
       ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvpersonal/qvReportUser", R"({"beReportUserId":"99","content":"x"})",
       ApiServer::kCodeNoSuchMember},
      {"POST", "/api/v6/Qvpersonal/qvReportUser",
       R"({"beReportUserId":"2","reportPhoto":["a","b","c","d"]})", ApiServer::kCodeBadParameters},
      {"POST", "/api/v6/Qvpersonal/qvReportBug", R"({"content":"","reportPhoto":[7]})",
       ApiServer::kCodeBadParameters},
  };
  for (const Case& c : cases) {
    base::Json answer = call(c.method, c.path, c.body);
    // A refusal must still be an HTTP 200 with a JSON object. If a route answered with an error
    // status, call() would give null and the test would stop here with the path.
    ASSERT_TRUE(answer.is_object()) << c.path;
    EXPECT_EQ(answer["code"], c.code) << c.path << " " << c.body;
  }
  // None of the refused bodies may leave a trace, so a route has to finish its checks before it
  // stores anything.
  EXPECT_TRUE(api.reports("member").empty());
  EXPECT_TRUE(api.reports("contact").empty());
  EXPECT_FALSE(api.is_blocked("1", "99"));
}

// Both lists of member 1 get a row for member 2 first, so their emptiness after the block comes
// from the block and not from missing data.
TEST_F(ProfileRoutes, ABlockHidesTheMemberFromTheBlockersListsAndProfilesBothWays) {
  // The visitor comes first and the visited member second: this puts member 2 in member 1's
  // visitors.
  api.add_visit("2", "1", 100);
  api.add_favourite("1", "2", 100);
  ASSERT_EQ(call("POST", "/api/v6/Qvpersonal/qvBlock", R"({"blockUserId":"2"})")["code"], 1);
  // The blocker is the first argument and the blocked member the second.
  EXPECT_TRUE(api.is_blocked("1", "2"));
  for (const char* list : {"/api/v6/Qvhot/qvVisitors", "/api/v6/Qvhot/qvCollection"}) {
    base::Json rows = call("GET", list)["result"];
    EXPECT_EQ(rows.size(), 0u) << list;
  }
  base::Json browse = call("POST", "/api/v6/Qvhome/qvIndex", R"({"start":1,"offset":20})");
  // Of the four members, 1 is the caller, 2 is now blocked and 4 is suspended, which leaves 3.
  ASSERT_EQ(browse["result"].size(), 1u);
  EXPECT_EQ(browse["result"][0]["userId"], "3");
  base::Json answer = call("GET", "/api/v6/Qvuser/qvIndex?userId=2&visitUserId=1");
  // A block answers with the same code as a suspension, so the code alone does not tell the caller
  // which of the two applies.
  EXPECT_EQ(answer["code"], ApiServer::kCodeUnavailableMember);
  EXPECT_FALSE(answer["msg"].get<std::string>().empty());
  // The blocked member cannot look back or wink either, and no longer finds the blocker in their
  // own lists (the same rule both ways, so that nothing listed opens as unavailable).
  const std::string ben = api.sign_in("2");
  EXPECT_EQ(call("GET", "/api/v6/Qvuser/qvIndex?userId=1", "", ben)["code"],
            ApiServer::kCodeUnavailableMember);
  EXPECT_EQ(call("POST", "/api/v6/Qvwink/qvSend", R"({"toUserId":"1","wink":"Hi"})", ben)["code"],
            ApiServer::kCodeUnavailableMember);
  // Member 1's favourite from the start of the test would be listed here without the block.
  EXPECT_EQ(call("GET", "/api/v6/Qvhot/qvCollectionMe", "", ben)["result"].size(), 0u);
}

TEST_F(ProfileRoutes, WinksReportsAndContactMessagesAreKeptWithTheirPhotos) {
  ASSERT_EQ(call("POST", "/api/v6/Qvwink/qvSend", R"({"toUserId":"2","wink":"Nice"})")["code"], 1);
  // The wink is read from the receiver's side, with member 2's token, to show that it reached the
  // right list.
  base::Json winks = call("GET", "/api/v6/Qvwink/qvWinkMe", "", api.sign_in("2"))["result"];
  ASSERT_EQ(winks.size(), 1u);
  EXPECT_EQ(winks[0]["wink"], "Nice");
  // Blank text passes here because a photo key comes with it. The same kind of text without a
  // photo is refused in the table of refusals above.
  ASSERT_EQ(call("POST", "/api/v6/Qvpersonal/qvReportUser",
                 R"({"content":"  ","beReportUserId":"2","reportPhoto":["k1.jpg"]})")["code"],
            1);
  ASSERT_EQ(call("POST", "/api/v6/Qvpersonal/qvReportBug", R"({"content":"Crash on start"})")["code"],
            1);
  auto reports = api.reports("member");
  ASSERT_EQ(reports.size(), 1u);
  // The body names no sender, so the reporter's id comes from the access token.
  EXPECT_EQ(reports[0].userId, "1");
  EXPECT_EQ(reports[0].body["beReportUserId"], "2");
  // The text is kept as sent: the blanks are neither trimmed nor replaced.
  EXPECT_EQ(reports[0].body["content"], "  ");
  EXPECT_EQ(reports[0].body["reportPhoto"], base::Json({"k1.jpg"}));
  auto contacts = api.reports("contact");
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].body["content"], "Crash on start");
  // The message was sent without "reportPhoto" and is stored with an empty array, so a reader of
  // the reports finds the field in both cases.
  EXPECT_EQ(contacts[0].body["reportPhoto"], base::Json::array());
}

}  // namespace
}  // namespace testkit

namespace testkit {
namespace {

// Walks one member through both reviews. The verification status goes 0 (none), 1 (in review), 2
// (refused), 1 again, 3 (approved) and back to 1. The avatar status uses the same 1, 2 and 3. The
// steps build on each other, so their order matters.
TEST_F(ProfileRoutes, ANewAvatarAndAVerificationStayInReviewUntilDecided) {
  api.set_image_host("http://img/");
  api.add_member({.userId = "5", .userName = "Dee", .avatarImg = "http://img/old.jpg",
                  .avatarImgThumb = "http://img/old_t.jpg"});
  const std::string dee = api.sign_in("5");
  // Asks the server again on each call, as the owner, because the answer changes with every
  // decision below.
  auto own = [&] { return call("GET", "/api/v6/Qvuser/qvIndex?userId=5", "", dee)["result"]; };
  // Bad bodies change nothing.
  for (const char* body : {R"({})", R"({"photo":""})", R"({"photo":"a/b.jpg"})", R"({"photo":3})"}) {
    // The four bodies have no key, an empty one, one with a folder and a number. A picture key has
    // to be a single non-empty name.
    EXPECT_EQ(call("PUT", "/api/v6/Qvphoto/qvUpdateCoverImg", body, dee)["code"],
              ApiServer::kCodeBadParameters)
        << body;
  }
  for (const char* body : {R"({"img":"k.jpg"})", R"({"type":4,"img":"k.jpg"})",
                           R"({"type":-1,"img":"k.jpg"})", R"({"type":"1","img":"k.jpg"})",
                           R"({"type":1,"img":"../k"})", R"({"type":1})"}) {
    // The type must be a whole number from 0 to 3: 4 and -1 fall just outside, while 3 and 0 are
    // accepted further down. Text such as "1" is not converted.
    EXPECT_EQ(call("POST", "/api/v6/Auth/submit", body, dee)["code"], ApiServer::kCodeBadParameters)
        << body;
  }
  EXPECT_FALSE(api.verification("5"));
  EXPECT_EQ(own()["authStatus"], 0);

  // The new avatar: in review for its owner, the approved one for everybody else.
  base::Json changed = call("PUT", "/api/v6/Qvphoto/qvUpdateCoverImg", R"({"photo":"new.jpg"})", dee);
  ASSERT_EQ(changed["code"], 1);
  EXPECT_EQ(changed["result"]["avatarImg"], "http://img/new.jpg");
  // The request brings one key, so the picture also serves as its own thumbnail.
  EXPECT_EQ(changed["result"]["avatarImgThumb"], "http://img/new.jpg");
  base::Json mine = own();
  EXPECT_EQ(mine["avatarImg"], "http://img/new.jpg");
  EXPECT_EQ(mine["avatarImgStatus"], 1);
  // The approved picture and its thumbnail are kept beside the new one. That is what other members
  // go on seeing, as the request by member 1 below shows.
  EXPECT_EQ(mine["lastApproveAvatar"], "http://img/old.jpg");
  EXPECT_EQ(mine["lastApproveAvatarThumb"], "http://img/old_t.jpg");
  EXPECT_EQ(call("GET", "/api/v6/Qvuser/qvIndex?userId=5")["result"]["avatarImg"],
            "http://img/old.jpg");

  ASSERT_EQ(call("POST", "/api/v6/Auth/submit", R"({"type":3,"img":"ver.jpg"})", dee)["code"], 1);
  ASSERT_TRUE(api.verification("5"));
  EXPECT_EQ(api.verification("5")->type, 3);
  // The stored submission holds the key itself and not a link.
  EXPECT_EQ(api.verification("5")->img, "ver.jpg");
  EXPECT_EQ(own()["authStatus"], 1);

  // Refused: the avatar shows rejected to its owner, the verification as refused (2).
  EXPECT_EQ(api.decide_reviews(false), 2u);
  // The count of 2 above is the avatar plus the verification: one call decides everything in
  // review.
  EXPECT_EQ(own()["avatarImgStatus"], 2);
  EXPECT_EQ(own()["authStatus"], 2);
  EXPECT_EQ(api.verification("5")->status, 2);
  // Refused items count as decided, so a later approval does not bring them back. They have to be
  // sent again.
  EXPECT_EQ(api.decide_reviews(true), 0u);  // nothing left in review

  // Sent again and approved: the avatar becomes the member's for everybody.
  ASSERT_EQ(call("PUT", "/api/v6/Qvphoto/qvUpdateCoverImg", R"({"photo":"n2.jpg"})", dee)["code"], 1);
  // Type 0 is the low end of the range and must not be mistaken for a missing type.
  ASSERT_EQ(call("POST", "/api/v6/Auth/submit", R"({"type":0,"img":"v2.jpg"})", dee)["code"], 1);
  EXPECT_EQ(api.decide_reviews(true), 2u);
  mine = own();
  EXPECT_EQ(mine["authStatus"], 3);
  EXPECT_EQ(mine["avatarImgStatus"], 3);
  EXPECT_EQ(mine["avatarImg"], "http://img/n2.jpg");
  // Once approved, the shown picture and the last approved one are the same, and the old picture
  // is gone from the answer.
  EXPECT_EQ(mine["lastApproveAvatar"], "http://img/n2.jpg");
  EXPECT_EQ(call("GET", "/api/v6/Qvuser/qvIndex?userId=5")["result"]["avatarImg"],
            "http://img/n2.jpg");

  // A verified member who changes the avatar is reviewed again.
  ASSERT_EQ(call("PUT", "/api/v6/Qvphoto/qvUpdateCoverImg", R"({"photo":"n3.jpg"})", dee)["code"], 1);
  // The avatar change alone moves the verification from 3 to 1, with no new submission.
  EXPECT_EQ(own()["authStatus"], 1);
  EXPECT_EQ(api.verification("5")->status, 1);
}

// The sandbox's command decides through the state file while the server keeps serving it.
TEST_F(ProfileRoutes, ARewrittenIntroductionStaysInReviewUntilDecided) {
  // Reads member 2's introduction as the given viewer sees it. The return value is a copy, since
  // the answer it came from ends with the lambda.
  auto info = [&](const std::string& as) {
    const base::Json p = call("GET", "/api/v6/Qvuser/qvIndex?userId=2", "", as);
    return p["result"]["info"];
  };
  const std::string ben = api.sign_in("2");
  const char kText[] = R"({"info":"Sailing on weekends, cooking on weeknights."})";
  ASSERT_EQ(call("PUT", "/api/v6/Qvuser/qvUpdateUserInfo", kText, ben)["code"], 1);
  EXPECT_EQ(info(ben)["status"], 1);
  // Exactly one item is decided: the seeded album pictures have statuses 3 and 2, neither of which
  // waits for review.
  EXPECT_EQ(api.decide_reviews(true), 1u);
  EXPECT_EQ(info(ben)["status"], 3);
  EXPECT_EQ(info(ben)["content"], "Sailing on weekends, cooking on weeknights.");
  EXPECT_EQ(api.decide_reviews(true), 0u);
  ASSERT_EQ(call("PUT", "/api/v6/Qvuser/qvUpdateUserInfo", R"({"info":"Ten letters at least."})",
                 ben)["code"],
            1);
  EXPECT_EQ(api.decide_reviews(false), 1u);
  // After the earlier approval (3), a refusal of the newer text is what the owner sees.
  EXPECT_EQ(info(ben)["status"], 2);
}

TEST(ProfileReviews, AreDecidedInTheStateFileOfARunningServer) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("velmora-reviews-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    // The inner block ends the server before the folder that holds its database is removed.
    ApiServer api({.database = folder / "api.sqlite"});
    ASSERT_TRUE(api.running());
    api.add_member({.userId = "7", .userName = "Eve"});
    const std::string eve = api.sign_in("7");
    httplib::Client client("127.0.0.1", api.peer().port());
    httplib::Headers headers{{"x-access-token", eve}};
    auto res = client.Post("/api/v6/Auth/submit", headers, R"({"type":1,"img":"k.jpg"})",
                           "application/json");
    ASSERT_TRUE(res && res->status == 200);
    // This static form gets a path and no server object, so the decision reaches the running
    // server through the file alone. The count is 1 for the one submission.
    EXPECT_EQ(ApiServer::decide_reviews(folder / "api.sqlite", true), std::optional<size_t>(1));
    res = client.Get("/api/v6/Qvuser/qvIndex?userId=7", headers);
    ASSERT_TRUE(res && res->status == 200);
    // The server must see the outside change on its next request, so an answer built from values
    // remembered since the submission would fail here.
    EXPECT_EQ(base::Json::parse(res->body)["result"]["authStatus"], 3);
    EXPECT_EQ(api.verification("7")->status, 3);
  }
  // A missing file gives no value, which is different from a count of 0 for a file with nothing in
  // review.
  EXPECT_FALSE(ApiServer::decide_reviews(folder / "missing.sqlite", true));
  std::filesystem::remove_all(folder);
}

// Pictures are kept as storage keys and answered as links on the image host where it listens
// now; links of the loopback image host that earlier states stored become keys on opening.
TEST(ProfilePictures, StoredLinksOfTheImageHostFollowItToAnotherPort) {
  // Declared before the servers, so it is destroyed after them and outlives the database they keep
  // in it.
  base::TempDir dir;
  const auto file = dir.path() / "api.sqlite";
  {
    // The first server closes at the end of this block. What the second one knows therefore comes
    // from the file.
    ApiServer old({.database = file});
    old.add_member({.userId = "1",
                    .userName = "Ann",
                    .avatarImg = "http://127.0.0.1:40001/1_avatar.jpg",
                    .avatarImgThumb = "http://127.0.0.1:40001/1_avatar_thumb.jpg"});
    old.add_member({.userId = "2", .userName = "Ben", .avatarImg = "https://cdn.example/b.jpg"});
    // The first picture has ordinary links and the second has names without an extension. The
    // third has a folder in one link and a port that is no number in the other, so neither of its
    // links may be turned into a key.
    old.set_album(
        "1",
        {{"http://127.0.0.1:40001/1_album_1.jpg", "http://127.0.0.1:40001/1_album_1_thumb.jpg", 3},
         {"http://127.0.0.1:40001/UP_750x1334_", "http://127.0.0.1:40001/UP_750x1334_", 1},
         {"http://127.0.0.1:40001/a/b.jpg", "http://127.0.0.1:x/c.jpg", 3}});
    // With the avatar in review, the profile route further down must build the link of a picture
    // that is not yet approved.
    old.set_avatar_status("1", 1);
  }
  ApiServer api({.database = file});
  ASSERT_TRUE(api.running());
  // The host is set after the database was opened, so the stored links must already be recognised
  // without knowing its new address.
  api.set_image_host("http://127.0.0.1:40002/");
  EXPECT_EQ(api.member("1")->avatarImg, "http://127.0.0.1:40002/1_avatar.jpg");
  EXPECT_EQ(api.member("1")->avatarImgThumb, "http://127.0.0.1:40002/1_avatar_thumb.jpg");
  // A link to a different site is not a key of the image host and stays as it is.
  EXPECT_EQ(api.member("2")->avatarImg, "https://cdn.example/b.jpg");
  const auto album = api.album("1");
  ASSERT_EQ(album.size(), 3u);
  EXPECT_EQ(album[0].photo, "http://127.0.0.1:40002/1_album_1.jpg");
  EXPECT_EQ(album[0].thumb, "http://127.0.0.1:40002/1_album_1_thumb.jpg");
  EXPECT_EQ(album[1].photo, "http://127.0.0.1:40002/UP_750x1334_");
  // Only what the image host could have made moves.
  EXPECT_EQ(album[2].photo, "http://127.0.0.1:40001/a/b.jpg");
  EXPECT_EQ(album[2].thumb, "http://127.0.0.1:x/c.jpg");
  // Through the routes: the avatar in review and the album, at the host's new place; a new
  // upload too, and after the host moves again, every one of them.
  httplib::Client client("127.0.0.1", api.peer().port());
  const httplib::Headers headers{{"x-access-token", api.sign_in("1")}};
  // Gives the "result" of an answer, or null when the request fails, so a comparison after it
  // fails instead of reading a missing response.
  auto get = [&](const std::string& path) {
    auto res = client.Get(path, headers);
    return res && res->status == 200 ? base::Json::parse(res->body, nullptr, false)["result"]
                                     : base::Json();
  };
  EXPECT_EQ(get("/api/v6/Qvuser/qvIndex?userId=1")["avatarImg"],
            "http://127.0.0.1:40002/1_avatar.jpg");
  auto added = client.Post("/api/v6/Qvphoto/qvUploadPhoto", headers, R"({"photo":["NEW_1x1_"]})",
                           "application/json");
  ASSERT_TRUE(added && added->status == 200);
  EXPECT_EQ(base::Json::parse(added->body)["result"][0]["photo"],
            "http://127.0.0.1:40002/NEW_1x1_");
  // Moved while the server runs: links have to be made when answering, because one stored with
  // port 40002 would now be out of date.
  api.set_image_host("http://127.0.0.1:40003/");
  const base::Json photos = get("/api/v6/Qvphoto/qvGetPhoto?userId=1");
  // Three stored pictures plus the uploaded one, which comes last.
  ASSERT_EQ(photos.size(), 4u);
  EXPECT_EQ(photos[0]["photoThumb"], "http://127.0.0.1:40003/1_album_1_thumb.jpg");
  EXPECT_EQ(photos[3]["photo"], "http://127.0.0.1:40003/NEW_1x1_");
  EXPECT_EQ(get("/api/v6/Qvuser/qvIndex?userId=1")["avatarImgThumb"],
            "http://127.0.0.1:40003/1_avatar_thumb.jpg");
}

}  // namespace
}  // namespace testkit
