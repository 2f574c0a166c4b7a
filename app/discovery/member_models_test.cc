// The member list records read from answer dictionaries.
#include "app/discovery/member_models.h"

#include <gtest/gtest.h>

#include "app/foundation/user_model.h"

namespace {

// Feeds small hand-written dictionaries to the record tables and parsers and compares the fields
// that come out. The cases cover alternative key names, numbers sent as text, entries of the wrong
// type, the place text kept after its first read, and the copy into a profile model. The tests
// build their own records, except that the wink test also sets the shared signed-in member and
// clears it again.
TEST(HomeModel, ServerAndOwnKeyNamesFillTheSameFields) {
  // The two rows differ in key names and in the type of userId, yet must meet the same
  // expectations: 57 and "57" both end as "57".
  for (const base::Json& d :
       {base::Json{{"userId", 57}, {"gender", 2}, {"isVip", true}, {"isLike", false}},
        base::Json{{"userId", "57"}, {"gendr", 2}, {"isPremium", true}, {"isLikee", false}}}) {
    SCOPED_TRACE(d.dump());
    // The parser takes only arrays, so the single dictionary is wrapped in one.
    auto rows = VLHomeModel::parser(base::Json::array({d}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->userId, "57");
    EXPECT_EQ(rows[0]->gendr, 2);
    EXPECT_TRUE(rows[0]->isPremium);
    EXPECT_FALSE(rows[0]->isLikee);
  }
}

TEST(HomeModel, InfoFromTextDictionaryOrNothing) {
  // One record is filled again and again, so each step also shows that the new introduction
  // replaces the one before.
  VLHomeModel m;
  VLHomeModel::table().fill(m, {{"info", "Sailing on weekends"}});
  ASSERT_TRUE(m.info);
  EXPECT_EQ(m.info->content, "Sailing on weekends");
  EXPECT_EQ(m.info->status, 3);
  VLHomeModel::table().fill(m, {{"info", {{"content", "In review"}, {"status", 1}}}});
  ASSERT_TRUE(m.info);
  EXPECT_EQ(m.info->content, "In review");
  EXPECT_EQ(m.info->status, 1);
  // Null comes first, while the record still holds "In review", so it has to clear a real
  // introduction.
  for (const base::Json& none : {base::Json(nullptr), base::Json(12)}) {
    VLHomeModel::table().fill(m, {{"info", none}});
    EXPECT_FALSE(m.info) << none.dump();
  }
}

TEST(MemberModels, PlaceTextJoinsThePresentPartsOnceAndKeepsIt) {
  // The flag is separate from the text because the last row shows a text although it has no place.
  struct Case {
    const char *city, *state, *country, *text;
    bool has;
  } cases[] = {
      {"A", "", "C", "A, C", true},
      {"", "", "Portugal", "Portugal", true},
      {"Lisbon", "Lisboa", "Portugal", "Lisbon, Lisboa, Portugal", true},
      {"", "", "", "Location Disabled", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VLVFModel vf;
    VLVFModel::table().fill(vf, {{"city", c.city}, {"state", c.state}, {"country", c.country}});
    // This first read fixes the text, so it must come before the city changes below.
    EXPECT_EQ(vf.vl_addr(), c.text);
    EXPECT_EQ(vf.vl_hasAddr(), c.has);
    VLHomeModel home;
    VLHomeModel::table().fill(home, {{"city", c.city}, {"state", c.state}, {"country", c.country}});
    EXPECT_EQ(home.vl_addr(), c.text);
    // Computed on the first read and kept.
    vf.city = "Elsewhere";
    home.city = "Elsewhere";
    EXPECT_EQ(vf.vl_addr(), c.text);
    EXPECT_EQ(home.vl_addr(), c.text);
    // vl_hasAddr reads the live parts, so even the row that began with no place is true once city
    // is set.
    EXPECT_TRUE(vf.vl_hasAddr());
  }
  VLVFModel missing;  // no location keys at all
  EXPECT_EQ(missing.vl_addr(), "Location Disabled");
  // The setter overrides a text that has already been computed and kept.
  missing.setVl_addr("Somewhere");
  EXPECT_EQ(missing.vl_addr(), "Somewhere");
}

TEST(MemberModels, ParsersSkipWhatIsNoDictionaryAndIgnoreUnknownKeys) {
  // The number and the text sit between two dictionaries, so the checks show both that they are
  // dropped and that the order of the rest holds.
  const base::Json answer = base::Json::array(
      {{{"userId", "1"}, {"visitNumber", 3}, {"notVisit", true}, {"unknown", {1, 2}}},
       5,
       "text",
       {{"userId", "2"}, {"isVip", true}, {"gender", 2}, {"time", 1700000000}}});
  auto vf = VLVFModel::parser(answer);
  ASSERT_EQ(vf.size(), 2u);
  EXPECT_EQ(vf[0]->userId, "1");
  EXPECT_EQ(vf[0]->visitNumber, 3);
  EXPECT_TRUE(vf[0]->notVisit);
  EXPECT_EQ(vf[1]->userId, "2");
  EXPECT_TRUE(vf[1]->isPremium);
  EXPECT_EQ(vf[1]->gendr, 2);
  EXPECT_EQ(vf[1]->time, 1700000000);
  EXPECT_EQ(VLWinksModel::parser(answer).size(), 2u);
  EXPECT_EQ(VLHomeModel::parser(answer).size(), 2u);
  // An object at the top level is no list, so no record is made from it.
  EXPECT_TRUE(VLVFModel::parser(base::Json::object()).empty());
}

TEST(WinksModel, TheRowStandsForTheCounterpartNeverTheSignedInMember) {
  auto me = std::make_shared<VLUserModel>();
  me->userId = "10001";
  // counterpart() compares with the shared member, so one has to be in place before the cases run.
  VLUserModel::resetModel(me);
  struct Case {
    const char *userId, *toUserId, *expected;
  } cases[] = {
      {"20", "30", "30"},     // the counterpart the server names
      {"20", "10001", "20"},  // toUserId is the member's own id: the other field
      {"20", "", "20"},       // no toUserId
  };
  for (const Case& c : cases) {
    VLWinksModel w;
    VLWinksModel::table().fill(w, {{"userId", c.userId}, {"toUserId", c.toUserId}});
    EXPECT_EQ(w.counterpart(), c.expected) << c.userId << "/" << c.toUserId;
  }
  // The shared member outlives this test; clearing it keeps id 10001 from reaching tests that run
  // later in the same process.
  VLUserModel::resetModel(nullptr);
}

TEST(MemberModels, ProfileModelCarriesTheSharedFields) {
  VLVFModel vf;
  // The gender arrives under its alias, so the check on gendr covers both the table and the copy.
  VLVFModel::table().fill(vf, {{"userId", "7"}, {"userName", "Ines"}, {"avatarImg", "a"},
                               {"avatarImgThumb", "t"}, {"age", 30}, {"gender", 2}});
  auto p = VLProfileModel(vf);
  EXPECT_EQ(p->userId, "7");
  EXPECT_EQ(p->userName, "Ines");
  EXPECT_EQ(p->avatarImg, "a");
  EXPECT_EQ(p->avatarImgThumb, "t");
  EXPECT_EQ(p->age, 30);
  EXPECT_EQ(p->gendr, 2);
}

}  // namespace

TEST(MatchModel, InterestsKeepCatalogueEntriesInOrderAndDropTheRest) {
  const auto catalogue = VLSources::interests();
  // The cases use position 3 as a valid one, so a shorter catalogue would make them meaningless;
  // the assertion stops the test there.
  ASSERT_GE(catalogue.size(), 3u);
  const auto n = static_cast<int64_t>(catalogue.size());
  struct Case {
    base::Json given;
    std::vector<int64_t> kept;
  };
  // n is the last valid position and n + 1 the first one outside. The repeated 3 must stay twice,
  // the text "2" counts as the number 2, and null or a bare text gives no interests.
  const Case cases[] = {
      {{3, 0, 3, n + 1, -2}, {3, 3}},
      {{1, n, "2"}, {1, n, 2}},
      {nullptr, {}},
      {"3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.dump());
    auto rows = VLMatchModel::parser(base::Json::array({{{"userId", 7}, {"interests", c.given}}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->interests, c.kept);
    // Asserted before the loop, which indexes vl_interests by the size of the expected list.
    ASSERT_EQ(rows[0]->vl_interests.size(), c.kept.size());
    for (size_t i = 0; i < c.kept.size(); ++i) {
      // A kept position of 3 must give the title at catalogue index 2.
      EXPECT_EQ(rows[0]->vl_interests[i].title,
                catalogue[static_cast<size_t>(c.kept[i] - 1)].title);
    }
  }
}

TEST(MatchModel, AliasesNullsAndThePlaceText) {
  auto rows = VLMatchModel::parser(base::Json::array(
      {{{"userId", 7}, {"isVip", true}, {"gender", 2}, {"age", nullptr}, {"city", ""},
        {"state", "Lisboa"}, {"country", "Portugal"}, {"distance", 12}, {"unknown", 1}},
       42, "text"}));
  ASSERT_EQ(rows.size(), 1u);
  VLMatchModel& m = *rows[0];
  EXPECT_EQ(m.userId, "7");
  EXPECT_TRUE(m.isPremium);
  EXPECT_EQ(m.gendr, 2);
  // A null age leaves the default 0.
  EXPECT_EQ(m.age, 0);
  EXPECT_EQ(m.distance, "12");
  // The empty city adds neither a part nor a leading comma.
  EXPECT_EQ(m.vl_addr(), "Lisboa, Portugal");
  m.city = "Sintra";
  // The changed city does not show, because the read above already fixed the text.
  EXPECT_EQ(m.vl_addr(), "Lisboa, Portugal");
}

TEST(LikeModel, FilledByKeyWithThePremiumAliasAndItsPlaceText) {
  auto rows = VLLikeModel::parser(base::Json::array(
      {{{"userId", "9"}, {"isVip", true}, {"gender", 1}, {"isLike", true}, {"notVisit", true},
        {"time", 1765800000}, {"authStatus", 3}, {"city", "A"}, {"country", "C"}, {"x", 1}},
       {{"userId", "10"}},
       3}));
  // Three entries go in and two records come out, since the bare 3 is no dictionary.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0]->isPremium);
  EXPECT_EQ(rows[0]->gender, 1);
  EXPECT_TRUE(rows[0]->isLike);
  EXPECT_TRUE(rows[0]->notVisit);
  EXPECT_EQ(rows[0]->time, 1765800000);
  EXPECT_EQ(rows[0]->authStatus, 3);
  EXPECT_EQ(rows[0]->vl_addr(), "A, C");
  // The second entry has only an id, so its place text is the fallback.
  EXPECT_EQ(rows[1]->vl_addr(), "Location Disabled");
  // The profile copy carries the gender under the profile's name.
  EXPECT_EQ(VLProfileModel(*rows[0])->gendr, 1);
}
