// Seed documents: what is refused and why, and seeded members signing in through the login
// endpoint over real HTTP against an SQLite file that keeps no password in clear.
#include "testkit/api/seed.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/base/container.h"

namespace testkit {
namespace {

// Checks seed documents at two levels: parse_seed and read_seed called directly on good and bad
// input, and a running ApiServer loaded through load_seed and questioned over HTTP on 127.0.0.1.
// The two sandbox tests read the seed file under the source root and use a server with default
// options. The SeededServer tests share a fixture that loads two small members into a database
// file in a temporary directory, anew for each test. The order is the same throughout: parse,
// start the server, load, then send requests, since a sign-in can only succeed for a member
// already loaded.
constexpr char kLogin[] = "/api/v6/Qvlogin/qvIndex";

// One member signs in by e-mail and the other by phone, so both login types are covered. The
// address has capitals so that tests can send it in another case. Tariq has no "isVip", which also
// shows that the field may be left out.
constexpr char kTwoMembers[] = R"({"members": [
  {"userId": "7", "userName": "Noor", "age": 30, "gender": 2, "city": "Utrecht",
   "state": "Utrecht", "country": "Netherlands", "isVip": true,
   "info": "Cellist who cycles everywhere, rain or shine.",
   "signIn": {"email": "Noor@Example.test", "password": "quiet-river-1"}},
  {"userId": "8", "userName": "Tariq", "age": 41, "gender": 1, "city": "Amman",
   "state": "Amman", "country": "Jordan", "info": "Runs a bookshop; reads in three languages.",
   "signIn": {"phoneNum": "791234567", "areaCode": "962", "password": "desert-lamp-22"}}]})";

// Builds a one-member document that is complete except for "signIn". The fixed part ends in a
// comma, so `fields` must hold at least one field and must not end in a comma itself. A key
// repeated in `fields` replaces the earlier one, which is how a case can empty "userId".
std::string member_with(const std::string& fields) {
  return R"({"members": [{"userId": "7", "userName": "Noor", "age": 30, "gender": 2,)"
         R"( "city": "Utrecht", "state": "Utrecht", "country": "Netherlands",)"
         R"( "info": "Cellist.", )" +
         fields + "}]}";
}
// A std::string and not a character array, because the cases join it to raw literals with +, and
// two literals can't be added.
const std::string kSignIn = R"("signIn": {"email": "n@x.test", "password": "pw-123456"})";

// Each refusal must carry the seed error domain and name what was wrong. The expected text is only
// a fragment, so the wording around it may change without breaking the test.
TEST(Seed, MalformedDocumentsAreRefusedWithTheEntryAndField) {
  struct Case {
    std::string json;
    std::string message;
  };
  const Case cases[] = {
      {"not json", "not JSON"},
      {"[]", "\"members\" array"},
      {R"({"members": []})", "no members"},
      {R"({"members": [3]})", "member 1 is not an object"},
      {R"({"members": [{"userName": "A"}]})", "member 1: \"userId\" is missing"},
      {member_with(R"("userId": "", )" + kSignIn), "\"userId\" must not be empty"},
      {R"({"members": [{"userId": 7}]})", "\"userId\" must be text"},
      {R"({"members": [{"userId": "7", "userName": "N", "age": 17}]})",
       "\"age\" must be from 18 to 120"},
      {R"({"members": [{"userId": "7", "userName": "N", "age": "30"}]})",
       "\"age\" must be a whole number"},
      {R"({"members": [{"userId": "7", "userName": "N", "age": 30, "gender": 3}]})",
       "\"gender\" must be from 1 to 2"},
      {member_with(R"("isVip": "yes", )" + kSignIn), "\"isVip\" must be true or false"},
      {member_with(R"("seek": 3, )" + kSignIn), "\"seek\" must be from 0 to 2"},
      {member_with(R"("interests": [2, 2], )" + kSignIn), "\"interests\" must hold distinct"},
      {member_with(R"("interests": [21], )" + kSignIn), "\"interests\" must hold distinct"},
      {member_with(R"("interests": [], )" + kSignIn), "\"interests\" must be a list"},
      {member_with(R"("x": 1)"), "\"signIn\" must be an object"},
      {member_with(R"("signIn": {"email": "n@x.test"})"), "\"password\" is missing"},
      {member_with(R"("signIn": {"password": "pw-123456"})"), "\"email\" or \"phoneNum\""},
      {member_with(R"("signIn": {"email": "n@x.test", "phoneNum": "1", "areaCode": "1",)"
                   R"( "password": "p"})"),
       "not both"},
      {member_with(R"("signIn": {"phoneNum": "1", "password": "p"})"), "\"areaCode\" is missing"},
      {member_with(kSignIn + R"(, "traits": 3)"), "\"traits\" must be an object"},
      {member_with(kSignIn + R"(, "traits": {"height": 18, "weight": 1, "marital": 1,)"
                             R"( "lookFor": 1, "lat": 0, "lng": 0})"),
       "\"height\" must be from 1 to 17"},
      {member_with(kSignIn + R"(, "traits": {"height": 1, "weight": 1, "marital": 1,)"
                             R"( "lookFor": 1, "lat": 91, "lng": 0})"),
       "\"lat\" must be within"},
      {member_with(kSignIn +
                   R"(, "traits": {"height": 1, "weight": 1, "marital": 1, "lookFor": 1})"),
       "\"lat\" must be a number"},
      {member_with(kSignIn + R"(, "visited": {"userId": "8"})"), "\"visited\" must be a list"},
      {member_with(kSignIn + R"(, "visited": [{"userId": "7", "minutesAgo": 5}])"),
       "names the member itself"},
      {member_with(kSignIn + R"(, "winked": [{"userId": "8", "minutesAgo": 5}])"),
       "\"phrase\" is missing"},
      {member_with(kSignIn + R"(, "favourited": [{"userId": "8", "minutesAgo": 5}])"),
       "names 8, who is not in the seed"},
      {member_with(R"("signIn": {"email": "n@x.test", "password": "pw-1\u0000"})"),
       "\"password\" must not contain a NUL character"},
  };
  for (const Case& c : cases) {
    auto seed = parse_seed(c.json);
    // Fatal, because the lines below read error(), which needs a failed result.
    ASSERT_FALSE(seed.ok()) << c.json;
    EXPECT_EQ(seed.error().domain, kSeedErrorDomain);
    EXPECT_NE(seed.error().message.find(c.message), std::string::npos)
        << c.json << " gave: " << seed.error().message;
  }
}

// Both documents start from the valid pair and change one thing, so the duplicate is the only
// reason left for a refusal.
TEST(Seed, DuplicateIdsOrAddressesFailTheWholeDocument) {
  base::Json doc = base::Json::parse(kTwoMembers);
  base::Json same_id = doc;
  same_id["members"][1]["userId"] = "7";
  base::Json same_email = doc;
  // Replaces the whole "signIn" object. Adding just an e-mail would leave the phone number in
  // place and bring the "not both" refusal instead.
  same_email["members"][1]["signIn"] = {{"email", "Noor@Example.test"}, {"password", "x"}};
  for (const auto& [json, message] : {std::pair{same_id.dump(), "\"userId\" 7 is used twice"},
                                      std::pair{same_email.dump(), "e-mail is used twice"}}) {
    auto seed = parse_seed(json);
    ASSERT_FALSE(seed.ok());
    EXPECT_NE(seed.error().message.find(message), std::string::npos) << seed.error().message;
  }
}

// A file that can't be read reports the I/O domain, not the seed domain, so a caller can tell it
// from a document with bad contents.
TEST(Seed, MissingFileIsAnIoErrorNamingThePath) {
  base::TempDir dir;
  auto seed = read_seed(dir.path() / "absent.json");
  ASSERT_FALSE(seed.ok());
  EXPECT_EQ(seed.error().domain, base::kIoErrorDomain);
  EXPECT_NE(seed.error().message.find("absent.json"), std::string::npos);
}

// The sandbox's own seed: every member arrives with traits and with visits, favourites and winks
// of their own, so each one's lists show something from the first sign-in on.
TEST(Seed, SandboxMembersArriveWithTraitsAndActivity) {
  const char* dir = std::getenv("VELMORA_SOURCE_DIR");
  // An unset or empty variable falls back to the current directory, which must then be the source
  // root for the relative path to resolve.
  const std::filesystem::path root = dir && *dir ? dir : std::filesystem::current_path();
  auto seed = read_seed(root / "testkit/sandbox/seed.json");
  ASSERT_TRUE(seed.ok()) << seed.error().message;
  ApiServer api;
  ASSERT_TRUE(api.running());
  ASSERT_TRUE(load_seed(api, *seed).ok());
  httplib::Client client("127.0.0.1", api.peer().port());
  size_t visited_members = 0;
  for (const ApiSeedMember& m : *seed) {
    EXPECT_TRUE(m.traits) << m.member.userId;
    // The token comes straight from the server object, so this test doesn't depend on the login
    // route or on how the member signs in.
    httplib::Headers headers{{"x-access-token", api.sign_in(m.member.userId)}};
    // Number of rows in the list at `path` for this member. A request that fails counts as 0 rows,
    // so it can't match a member who has visits, and the check below requires visits of every
    // member.
    auto rows = [&](const char* path) {
      auto res = client.Get(path, headers);
      if (!res || res->status != 200) return size_t{0};
      return base::Json::parse(res->body)["result"].size();
    };
    // The requests carry no paging, so each answer has to hold as many rows as the seed lists
    // deeds of that kind.
    EXPECT_EQ(rows("/api/v6/Qvhot/qvView"), m.visited.size()) << m.member.userId;
    EXPECT_EQ(rows("/api/v6/Qvhot/qvCollection"), m.favourited.size()) << m.member.userId;
    EXPECT_EQ(rows("/api/v6/Qvwink/qvWink"), m.winked.size()) << m.member.userId;
    EXPECT_FALSE(m.visited.empty()) << m.member.userId;
    // The profile shows the traits.
    auto profile = client.Get("/api/v6/Qvuser/qvIndex?userId=" + m.member.userId, headers);
    ASSERT_TRUE(profile && profile->status == 200) << m.member.userId;
    const base::Json record = base::Json::parse(profile->body)["result"];
    // The missing-traits check above doesn't stop the test, so this guard keeps an empty optional
    // from being read.
    if (m.traits) {
      EXPECT_EQ(record["height"], m.traits->height) << m.member.userId;
      EXPECT_EQ(record["weight"], m.traits->weight) << m.member.userId;
      EXPECT_EQ(record["maritalStatus"], m.traits->marital) << m.member.userId;
    }
    // The opposite direction from the visits above: these rows exist because other seeded members
    // visited this one. The seed doesn't have to give everyone a visitor, so members with at least
    // one are counted.
    if (rows("/api/v6/Qvhot/qvVisitors") > 0) ++visited_members;
  }
  // More than half, with whole-number division: for 5 members the limit is 2, so at least 3 must
  // have been visited.
  EXPECT_GT(visited_members, seed->size() / 2);
}

// Signed in through the login route, a seeded member learns what they seek (the seed's, else
// the other gender), and the finder deals them cards of it; 0 (both) deals either gender, as a
// member who never said is dealt. Edits of what they seek answer at the next sign-in.
TEST(Seed, SeededMembersSignInWithWhatTheySeekAndAreDealtCards) {
  const char* dir = std::getenv("VELMORA_SOURCE_DIR");
  const std::filesystem::path root = dir && *dir ? dir : std::filesystem::current_path();
  auto seed = read_seed(root / "testkit/sandbox/seed.json");
  ASSERT_TRUE(seed.ok()) << seed.error().message;
  ApiServer api;
  ASSERT_TRUE(load_seed(api, *seed).ok());
  httplib::Client client("127.0.0.1", api.peer().port());
  // Signs in by e-mail and returns the "result" part of the answer, or null when the request
  // fails, which the is_object check in the loop then reports.
  auto login = [&](const ApiSeedMember& m) {
    const base::Json body = {
        {"email", m.sign_in.email}, {"password", m.sign_in.password}, {"loginType", 2}};
    auto res = client.Post(kLogin, body.dump(), "application/json");
    return res && res->status == 200 ? base::Json::parse(res->body, nullptr, false)["result"]
                                     : base::Json();
  };
  std::vector<const ApiSeedMember*> tried;
  for (const ApiSeedMember& m : *seed) {
    // Takes the first four members with an e-mail, plus any later one who seeks both. With seeks
    // 2, 1, 2, 1, 2, 0 the fifth is skipped and the sixth is kept. Phone members are left out
    // because the login above sends an e-mail. The pointers refer into `seed`, which must stay
    // unchanged while they are used.
    if (!m.sign_in.email.empty() && (tried.size() < 4 || m.seek == 0)) tried.push_back(&m);
  }
  bool saw_both = false;
  for (const ApiSeedMember* m : tried) {
    SCOPED_TRACE(m->member.userId);
    const base::Json session = login(*m);
    ASSERT_TRUE(session.is_object());
    // Checked first because converting a value that isn't a number to int64_t throws.
    ASSERT_TRUE(session["seek"].is_number_integer());
    const int64_t seek = session["seek"];
    EXPECT_EQ(seek, m->seek);
    httplib::Headers headers{{"x-access-token", session["token"].get<std::string>()}};
    auto res = client.Get(
        "/api/v6/Qvmatch/qvIndex?requestLng=-9.14&requestLat=38.72&seek=" + std::to_string(seek),
        headers);
    ASSERT_TRUE(res && res->status == 200);
    const base::Json cards = base::Json::parse(res->body, nullptr, false);
    ASSERT_EQ(cards["code"], ApiServer::kCodeSuccess) << cards;
    // Without any cards the gender and interest checks below would have nothing to look at.
    ASSERT_FALSE(cards["result"].empty());
    std::set<int64_t> genders;
    for (const auto& card : cards["result"]) {
      genders.insert(card["gender"].get<int64_t>());
      EXPECT_FALSE(card["interests"].empty()) << card;
    }
    // Seeking 1 must give exactly the set {1}. For 0 there is no single gender to compare with.
    if (seek != 0) {
      EXPECT_EQ(genders, std::set<int64_t>{seek});
    }
    // One member who seeks both may happen to be dealt a single gender, so it's enough that one of
    // them sees two.
    if (seek == 0 && genders.size() == 2) saw_both = true;
    // Only the success code matters here: the strip must accept the same `seek` value the session
    // gave, including 0.
    auto strip = client.Get(
        "/api/v6/Qvhome/qvHighLight?start=1&offset=20&seek=" + std::to_string(seek), headers);
    ASSERT_TRUE(strip && strip->status == 200);
    EXPECT_EQ(base::Json::parse(strip->body, nullptr, false)["code"], ApiServer::kCodeSuccess);
  }
  EXPECT_TRUE(saw_both) << "no seeded member seeks both";
  // An edit to seek both answers at the next sign-in.
  const ApiSeedMember& first = *tried.front();
  // The edit comes after the loop because it changes this member's stored gender and seek, which
  // the card checks above depend on.
  const std::string token = login(first)["token"];
  auto edit =
      client.Put("/api/v6/Qvuser/qvUpdateLookFor", {{"x-access-token", token}},
                 R"({"gender":2,"seek":0,"distance":1,"lookFor":[1,3]})", "application/json");
  ASSERT_TRUE(edit && edit->status == 200);
  // A fresh login, since the edit is expected in the next session's answer.
  const base::Json again = login(first);
  EXPECT_EQ(again["seek"], 0);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(again["lookFor"], (base::Json{1, 3}));
}

// Gives each test its own directory, database file and server, so a changed sign-in or a request
// count can't carry over to the next test.
class SeededServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto seed = parse_seed(kTwoMembers);
    ASSERT_TRUE(seed.ok()) << seed.error().message;
    // Kept so that a test can load the same members again or compare their passwords with the
    // file.
    members_ = *seed;
    api_.emplace(ApiServer::Options{.database = dir_.path() / "api.sqlite"});
    ASSERT_TRUE(api_->running());
    ASSERT_TRUE(load_seed(*api_, members_).ok());
  }

  // The login endpoint's envelope for `body`.
  base::Json login(const base::Json& body) {
    httplib::Client client("127.0.0.1", api_->peer().port());
    auto res = client.Post(kLogin, body.dump(), "application/json");
    // Refused sign-ins also arrive with HTTP status 200 and give their reason in "code", so null
    // here means the exchange itself failed.
    if (!res || res->status != 200) return nullptr;
    return base::Json::parse(res->body, nullptr, false);
  }

  // Declared before the server, and so destroyed after it: the server is gone before the directory
  // that holds its database.
  base::TempDir dir_;
  std::vector<ApiSeedMember> members_;
  // Optional so that a test can destroy the server and build another on the same file.
  std::optional<ApiServer> api_;
};

TEST_F(SeededServer, MembersSignInByEmailOrPhoneAndGetAWorkingAccessToken) {
  struct Case {
    base::Json body;
    std::string user;
  };
  // The second entry differs from the first only in letter case, so addresses must match
  // regardless of case.
  const Case cases[] = {
      {{{"email", "Noor@Example.test"}, {"password", "quiet-river-1"}, {"loginType", 2}}, "7"},
      {{{"email", "noor@example.TEST"}, {"password", "quiet-river-1"}, {"loginType", 2}}, "7"},
      {{{"phoneNum", "791234567"},
        {"areaCode", "962"},
        {"password", "desert-lamp-22"},
        {"loginType", 1}},
       "8"},
  };
  for (const Case& c : cases) {
    base::Json answer = login(c.body);
    ASSERT_TRUE(answer.is_object()) << c.body;
    EXPECT_EQ(answer["code"], ApiServer::kCodeSuccess) << answer;
    const base::Json& result = answer["result"];
    EXPECT_EQ(result["userId"], c.user);
    EXPECT_EQ(result["userName"], api_->member(c.user)->userName);
    EXPECT_EQ(result["age"], api_->member(c.user)->age);
    ASSERT_TRUE(result["token"].is_string());
    httplib::Client client("127.0.0.1", api_->peer().port());
    // Proves the access token works by trading it for a messaging token, which must lead back to
    // the same member.
    auto res = client.Get("/api/open/getNewToken",
                          {{"x-access-token", result["token"].get<std::string>()}});
    ASSERT_TRUE(res);
    base::Json issued = base::Json::parse(res->body, nullptr, false);
    EXPECT_EQ(issued["code"], ApiServer::kCodeSuccess);
    EXPECT_EQ(api_->messaging_user(issued["result"]["token"]), c.user);
  }
}

// A wrong password and an unknown address must give the same code, message and null result, so the
// answer doesn't reveal which part was wrong.
TEST_F(SeededServer, WrongOrUnknownSignInsAreRefusedAlike) {
  const base::Json wrong[] = {
      {{"email", "Noor@Example.test"}, {"password", "quiet-river-2"}, {"loginType", 2}},
      {{"email", "nobody@example.test"}, {"password", "quiet-river-1"}, {"loginType", 2}},
      // The phone number with another member's password, and with the wrong calling code.
      {{"phoneNum", "791234567"},
       {"areaCode", "962"},
       {"password", "quiet-river-1"},
       {"loginType", 1}},
      {{"phoneNum", "791234567"},
       {"areaCode", "1"},
       {"password", "desert-lamp-22"},
       {"loginType", 1}},
      // An e-mail sign-in may not reach the phone member through the other type.
      {{"email", "Noor@Example.test"},
       {"password", "quiet-river-1"},
       {"loginType", 1},
       {"phoneNum", "791234567"},
       {"areaCode", "962"}},
  };
  for (const base::Json& body : wrong) {
    base::Json answer = login(body);
    EXPECT_EQ(answer["code"], ApiServer::kCodeWrongSignIn) << body;
    EXPECT_EQ(answer["msg"], "The account or password is incorrect");
    EXPECT_TRUE(answer["result"].is_null());
  }
  // Each body lacks something the route needs: the login type, the password, the address, and last
  // a login type sent as text. These count as bad parameters, not as a wrong sign-in.
  const base::Json incomplete[] = {
      {{"email", "Noor@Example.test"}, {"password", "quiet-river-1"}},
      {{"email", "Noor@Example.test"}, {"loginType", 2}},
      {{"password", "quiet-river-1"}, {"loginType", 2}},
      {{"email", "Noor@Example.test"}, {"password", "quiet-river-1"}, {"loginType", "2"}},
  };
  for (const base::Json& body : incomplete) {
    EXPECT_EQ(login(body)["code"], ApiServer::kCodeBadParameters) << body;
  }
  // 5 wrong and 4 incomplete bodies make 9 requests, which also shows that loading the seed sends
  // none over HTTP.
  EXPECT_EQ(api_->peer().request_count(), std::size(wrong) + std::size(incomplete));
}

TEST_F(SeededServer, StateSurvivesReopeningAndReseedingAddsNoMembers) {
  // Ends the first server before the file is read, and leaves the file for the next one to open.
  api_.reset();
  std::ifstream file(dir_.path() / "api.sqlite", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  for (const ApiSeedMember& m : members_) {
    EXPECT_EQ(bytes.str().find(m.sign_in.password), std::string::npos) << "kept in clear";
  }
  api_.emplace(ApiServer::Options{.database = dir_.path() / "api.sqlite"});
  // Counted before the seed is loaded again, so both members must have come from the file.
  EXPECT_EQ(api_->member_count(), 2u);
  ASSERT_TRUE(load_seed(*api_, members_).ok());
  // Still 2: loading a known id updates that member and doesn't add another.
  EXPECT_EQ(api_->member_count(), 2u);
  auto noor = api_->member("7");
  ASSERT_TRUE(noor);
  EXPECT_EQ(noor->info, "Cellist who cycles everywhere, rain or shine.");
  EXPECT_TRUE(noor->isVip);
  EXPECT_EQ(noor->city, "Utrecht");
  base::Json answer =
      login({{"email", "noor@example.test"}, {"password", "quiet-river-1"}, {"loginType", 2}});
  EXPECT_EQ(answer["code"], ApiServer::kCodeSuccess);
}

// Three refusals: Noor's address in other letter case, a member who doesn't exist, and a sign-in
// with neither e-mail nor phone number.
TEST_F(SeededServer, SignInAddressOfAnotherMemberIsRefused) {
  EXPECT_FALSE(api_->add_sign_in("8", {.email = "NOOR@example.test", .password = "x"}));
  EXPECT_FALSE(api_->add_sign_in("99", {.email = "new@example.test", .password = "x"}));
  EXPECT_FALSE(api_->add_sign_in("8", {.password = "x"}));
  // Tariq's own sign-in is unchanged by the refusals.
  EXPECT_EQ(login({{"phoneNum", "791234567"},
                   {"areaCode", "962"},
                   {"password", "desert-lamp-22"},
                   {"loginType", 1}})["code"],
            ApiServer::kCodeSuccess);
}

// The s suffix builds strings of full length, whereas a plain literal would be cut at its first
// NUL. The four passwords have the NUL at the end, twice at the end, in the middle, and as the
// whole text.
TEST_F(SeededServer, PasswordsWithANulCharacterAreRefusedAtSignInAndSignUp) {
  using namespace std::string_literals;
  // PBKDF2 pads its key with zero bytes: without the refusal "quiet-river-1\0" signed Noor in.
  for (const std::string& password :
       {"quiet-river-1\0"s, "quiet-river-1\0\0"s, "quiet\0river-1"s, "\0"s}) {
    base::Json answer =
        login({{"email", "Noor@Example.test"}, {"password", password}, {"loginType", 2}});
    // Bad parameters and not a wrong sign-in, so the password is turned down for its form before
    // it's compared.
    EXPECT_EQ(answer["code"], ApiServer::kCodeBadParameters) << answer;
    EXPECT_EQ(answer["msg"], "The password must not contain a NUL character");
    EXPECT_TRUE(answer["result"].is_null());
  }
  // The address belongs to nobody and member 8 exists, so the password is the only ground for
  // refusal.
  EXPECT_FALSE(api_->add_sign_in("8", {.email = "t@example.test", .password = "lamp\0"s}));
  // The refused sign-up changed nothing: Tariq still signs in with his own.
  EXPECT_EQ(login({{"phoneNum", "791234567"},
                   {"areaCode", "962"},
                   {"password", "desert-lamp-22"},
                   {"loginType", 1}})["code"],
            ApiServer::kCodeSuccess);
  // The same account with its exact password still gets in, so the refusals above left it usable.
  EXPECT_EQ(login({{"email", "Noor@Example.test"},
                   {"password", "quiet-river-1"},
                   {"loginType", 2}})["code"],
            ApiServer::kCodeSuccess);
}

}  // namespace
}  // namespace testkit
