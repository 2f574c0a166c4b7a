// The profile model over the application's own catalogues.
#include "app/profiles/center_model.h"

#include <gtest/gtest.h>

#include "app/foundation/sources.h"
#include "platform/base/bundle.h"

namespace {

// Clears the signed-in member and the catalogues before and after each test, because both are
// global and would otherwise leak from one test into the next.
class CenterModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Bundle::set_main_path({});
    VLSources::reset();
    VLUserModel::resetModel(nullptr);
  }
  void TearDown() override {
    VLUserModel::resetModel(nullptr);
    VLSources::reset();
  }
  // Replaces the shared session member. isSelf is worked out when a user id is set, so call this
  // before filling the model.
  static void signIn(const std::string& id) {
    auto me = std::make_shared<VLUserModel>();
    me->userId = id;
    VLUserModel::resetModel(me);
  }
};

TEST_F(CenterModelTest, OptionPositionsKeepTheirCatalogueTextAndOutOfRangeOnesAreDropped) {
  // One row per single-choice option, pairing its key with the two fields the setter must keep in
  // step.
  struct Case {
    const char* key;
    std::vector<std::string> catalogue;
    int64_t VLCenterModel::*field;
    std::string VLCenterModel::*text;
  };
  const std::vector<Case> cases = {
      {"drink", VLSources::drinkings(), &VLCenterModel::drink, &VLCenterModel::vl_drinkTxt},
      {"smoke", VLSources::smokings(), &VLCenterModel::smoke, &VLCenterModel::vl_smokeTxt},
      {"height", VLSources::heights(), &VLCenterModel::height, &VLCenterModel::vl_heightTxt},
      {"weight", VLSources::weights(), &VLCenterModel::bodykg, &VLCenterModel::vl_weightTxt},
      {"distance", VLSources::distances(), &VLCenterModel::distnce,
       &VLCenterModel::vl_distanceTxt},
      {"religion", VLSources::religions(), &VLCenterModel::religion,
       &VLCenterModel::vl_religionTxt},
      {"education", VLSources::educations(), &VLCenterModel::educates, &VLCenterModel::vl_eduTxt},
      {"maritalStatus", VLSources::maritals(), &VLCenterModel::marryStatus,
       &VLCenterModel::vl_maritalTxt},
  };
  for (const auto& c : cases) {
    // The checks below read catalogue[1], so two entries are the least that works; ASSERT stops
    // the test before an out-of-range read.
    ASSERT_GE(c.catalogue.size(), 2u) << c.key;
    const auto n = static_cast<int64_t>(c.catalogue.size());
    VLCenterModel m;
    m.setValuesForKeys({{c.key, 2}});
    EXPECT_EQ(m.*c.field, 2) << c.key;
    EXPECT_EQ(m.*c.text, c.catalogue[1]) << c.key;
    m.setValuesForKeys({{c.key, n}});
    EXPECT_EQ(m.*c.text, c.catalogue.back()) << c.key;
    // Just below the range, just above it, negative, and null, which converts to 0.
    for (const base::Json& bad : {base::Json(0), base::Json(n + 1), base::Json(-3), base::Json()}) {
      // A valid position goes in first, so the expected 0 and "" prove that the bad value cleared
      // the pair and not that it was never set.
      m.setValuesForKeys({{c.key, 2}});
      m.setValuesForKeys({{c.key, bad}});
      EXPECT_EQ(m.*c.field, 0) << c.key << " " << bad.dump();
      EXPECT_EQ(m.*c.text, "") << c.key << " " << bad.dump();
    }
  }
}

TEST_F(CenterModelTest, MultipleChoicesFromPositionsAndFromBits) {
  const auto interests = VLSources::interests();
  ASSERT_GE(interests.size(), 4u);
  VLCenterModel m;
  // 0 and 99 name no entry and are dropped, while the text "2" counts as the number 2, which
  // leaves position 2 twice.
  m.setValuesForKeys({{"interests", {2, 0, 99, "2"}}});
  EXPECT_EQ(m.interests, (std::vector<int64_t>{2, 2}));
  // Position 2 is bit 1, whose value is 2; the repeat sets the same bit again and adds nothing.
  EXPECT_EQ(m.vl_interest, 2);
  EXPECT_EQ(m.vl_interestTxt, interests[1].dealTitle() + ", " + interests[1].dealTitle());

  // Bits 0 and 3 become positions 1 and 4. Bit 40 lies outside the low 32 bits, so the stored set
  // is 1 + 8 = 9.
  m.setVl_interest((1 << 0) | (1 << 3) | (int64_t{1} << 40));
  EXPECT_EQ(m.interests, (std::vector<int64_t>{1, 4}));
  EXPECT_EQ(m.vl_interest, 9);
  EXPECT_EQ(m.vl_interestTxt, interests[0].dealTitle() + ", " + interests[3].dealTitle());

  const auto looks = VLSources::lookFors();
  ASSERT_GE(looks.size(), 2u);
  m.setValuesForKeys({{"lookFor", {1, 2}}});
  EXPECT_EQ(m.lookinFor, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(m.vl_lookFor, 3);
  EXPECT_EQ(m.vl_lookForTxt, looks[0] + ", " + looks[1]);
  // The option was just set to two entries, so this shows that a text clears the old choice
  // instead of being split at the comma.
  m.setValuesForKeys({{"lookFor", "1,2"}});  // not an array
  EXPECT_TRUE(m.lookinFor.empty());
  EXPECT_EQ(m.vl_lookFor, 0);
  EXPECT_EQ(m.vl_lookForTxt, "");
  // Bits beyond the catalogue are dropped.
  m.setVl_lookFor(int64_t{1} << static_cast<int>(looks.size()));
  EXPECT_TRUE(m.lookinFor.empty());
}

TEST_F(CenterModelTest, RecordKeysAliasesNullsAndTheIntroduction) {
  signIn("10001");
  VLCenterModel m;
  // Mixes the forms a record may hold: a numeric id, flags as booleans and as a number, a null age
  // and an unknown key, which must be ignored.
  m.setValuesForKeys({{"userId", 10001},
                      {"userName", "Amara"},
                      {"isVip", true},
                      {"isWink", 1},
                      {"isBlock", false},
                      {"isCollection", true},
                      {"gender", 2},
                      {"age", nullptr},
                      {"authStatus", 3},
                      {"noSuchKey", "ignored"},
                      {"info", {{"content", "Hello"}, {"status", 3}}}});
  EXPECT_EQ(m.userId, "10001");
  // Holds because the number 10001 became the text "10001" before it was compared with the
  // signed-in id.
  EXPECT_TRUE(m.isSelf);
  EXPECT_TRUE(m.isPremium);
  EXPECT_TRUE(m.isWinked);
  EXPECT_TRUE(m.isCollection);
  EXPECT_EQ(m.gendr, 2);
  EXPECT_EQ(m.age, 0);
  EXPECT_EQ(m.info()->content, "Hello");
  EXPECT_EQ(m.info()->status, 3);
  // A later record changes only its own keys.
  m.setValuesForKeys({{"userId", "10002"}, {"userName", nullptr}});
  EXPECT_FALSE(m.isSelf);
  EXPECT_EQ(m.userName, "");
  EXPECT_TRUE(m.isPremium);
  // Null and a plain text both remove the introduction; info() then creates an empty one, so the
  // reads below never meet a null pointer.
  for (const base::Json& gone : {base::Json(), base::Json("text")}) {
    m.setValuesForKeys({{"info", gone}});
    EXPECT_EQ(m.info()->content, "");
    EXPECT_EQ(m.info()->status, 0);
  }
  VLCenterPhotoModel photo;
  photo.setValuesForKeys({{"photoId", 1234}, {"photo", "p"}, {"status", 2}});
  EXPECT_EQ(photo.photoId, "1234");
  // The 5 in the middle is no dictionary and is skipped without ending the parse, which leaves two
  // photos.
  EXPECT_EQ(VLCenterPhotoModel::parser({{{"photo", "a"}}, 5, {{"photo", "b"}}}).size(), 2u);
}

TEST_F(CenterModelTest, AddressFollowsItsPartsAndTheCopyLeavesReviewStatesBehind) {
  VLCenterModel m;
  m.city = "Lisbon";
  m.country = "Portugal";
  EXPECT_EQ(m.vl_addr(), "Lisbon, Portugal");
  // The kept text is built again when a part changes, never showing the old place.
  m.state = "Lisboa";
  EXPECT_EQ(m.vl_addr(), "Lisbon, Lisboa, Portugal");
  // With all parts empty the text must be empty too, with no separators left over.
  m.city = m.state = m.country = "";
  EXPECT_EQ(m.vl_addr(), "");

  signIn("10007");
  // Sets fields of both kinds: height, interests and the introduction, which copy() carries, and
  // the two statuses, which it does not.
  m.setValuesForKeys({{"userId", "10007"}, {"authStatus", 3}, {"avatarImgStatus", 2},
                      {"height", 3}, {"interests", {1}}, {"info", {{"content", "x"}}}});
  m.vl_photos = VLCenterPhotoModel::parser({{{"photo", "a"}}});
  auto c = m.copy();
  EXPECT_TRUE(c->isSelf);
  EXPECT_EQ(c->authStatus, 0);
  EXPECT_EQ(c->avatarImgStatus, 0);
  EXPECT_TRUE(c->vl_photos.empty());
  EXPECT_EQ(c->vl_heightTxt, m.vl_heightTxt);
  EXPECT_EQ(c->vl_interestTxt, m.vl_interestTxt);
  EXPECT_EQ(c->info()->content, "x");
  // Equal content in a different object: the copy owns its introduction, so changing one leaves
  // the other as it was.
  EXPECT_NE(c->info().get(), m.info().get());
}

}  // namespace
