// The browse filter's defaults, derived arrays and texts, equality over the chosen values,
// copies that share nothing, and the keys a page request carries.
#include "app/discovery/filter_model.h"

#include <gtest/gtest.h>

#include "app/foundation/sources.h"
#include "app/foundation/user_model.h"

namespace {

// Checks the filter value against the catalogues in use, with a member signed in for each test.
// That member's seek is 0 until a test calls seek() again, which must happen before make(),
// because a model reads the seek once and keeps it. Expected catalogue texts are taken from the
// catalogues themselves, so their wording can change without breaking a test. TearDown() signs the
// member out so that the next test does not inherit it.
class FilterModel : public ::testing::Test {
 protected:
  void SetUp() override { seek(0); }
  void TearDown() override { VLUserModel::resetModel(nullptr); }
  void seek(int64_t value) {
    auto me = std::make_shared<VLUserModel>();
    me->userId = "10001";
    me->seek = value;
    VLUserModel::resetModel(me);
  }
};

TEST_F(FilterModel, DefaultsSpanEveryCatalogueAndTheMembersOwnSeek) {
  const VLFilterModel f = VLFilterModel::make();
  const auto heights = VLSources::heights(), weights = VLSources::weights();
  ASSERT_FALSE(heights.empty());
  ASSERT_FALSE(weights.empty());
  EXPECT_EQ(f.ageText(), "18~99");
  // The default 15 has bits 0 to 3 set, giving positions 1 to 4; 31 adds bit 4 and so position 5.
  EXPECT_EQ(f.maritalStatus(), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(f.lookFors(), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(f.maxHeight(), static_cast<int64_t>(heights.size()));
  EXPECT_EQ(f.maxWeight(), static_cast<int64_t>(weights.size()));
  EXPECT_EQ(f.heightText(), heights.front() + "~" + heights.back());
  EXPECT_EQ(f.weightText(), weights.front() + "~" + weights.back());
  const auto maritals = VLSources::maritals();
  EXPECT_EQ(f.maritalText(),
            maritals[0] + ",\n" + maritals[1] + ",\n" + maritals[2] + ",\n" + maritals[3]);
}

TEST_F(FilterModel, SoughtGenderComesFromTheMembersSeek) {
  const struct {
    int64_t seek;
    std::vector<int64_t> sexs;
    std::string text;
  } cases[] = {
      {1, {1}, "Man"}, {2, {2}, "Woman"}, {0, {1, 2}, "Man, Woman"}, {3, {1, 2}, "Man, Woman"}};
  for (const auto& c : cases) {
    seek(c.seek);
    const VLFilterModel f = VLFilterModel::make();
    // The stored value stays as given, so a seek of 3 reads back as 3 while the array and text
    // fall back to both.
    EXPECT_EQ(f.sex(), c.seek);
    EXPECT_EQ(f.sexs(), c.sexs) << c.seek;
    EXPECT_EQ(f.sexText(), c.text) << c.seek;
  }
}

TEST_F(FilterModel, BitSetsBecomePositionsAndTextsWithinTheCatalogue) {
  VLFilterModel f = VLFilterModel::make();
  f.setMarital(0);
  EXPECT_TRUE(f.maritalStatus().empty());
  EXPECT_EQ(f.maritalText(), "");
  // Bits past the four marital options stay positions but add no text.
  f.setMarital(48);
  // 48 is 16 + 32, bits 4 and 5, hence positions 5 and 6.
  EXPECT_EQ(f.maritalStatus(), (std::vector<int64_t>{5, 6}));
  EXPECT_EQ(f.maritalText(), "");
  f.setLookFor(5);
  // 5 is 1 + 4, bits 0 and 2: positions 1 and 3, which are indexes 0 and 2 in the catalogue.
  EXPECT_EQ(f.lookFors(), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(f.lookForText(), VLSources::lookFors()[0] + ",\n" + VLSources::lookFors()[2]);
}

TEST_F(FilterModel, RangeEndsOutsideTheCatalogueShowNoText) {
  VLFilterModel f = VLFilterModel::make();
  // One bad end is enough to blank the text. The pairs try a low end of 0, a high end of 0, a high
  // end past the catalogue and a negative low end.
  for (auto [low, high] : {std::pair<int64_t, int64_t>{0, 3}, {1, 0}, {1, 1000}, {-1, 2}}) {
    f.setMinHeight(low);
    f.setMaxHeight(high);
    EXPECT_EQ(f.heightText(), "") << low << "~" << high;
    f.setMinWeight(low);
    f.setMaxWeight(high);
    EXPECT_EQ(f.weightText(), "") << low << "~" << high;
  }
}

TEST_F(FilterModel, EqualityIsOverTheNineValuesAndCopiesShareNothing) {
  seek(3);
  const VLFilterModel original = VLFilterModel::make();
  // The signed-in seek changes before the copy is taken, so the copy's [1, 2] shows that copying
  // does not read the member again.
  seek(1);
  VLFilterModel copy = original;
  EXPECT_TRUE(copy == original);
  EXPECT_EQ(copy.sexs(), (std::vector<int64_t>{1, 2}));
  copy.setMinAge(30);
  EXPECT_FALSE(copy == original);
  EXPECT_EQ(original.minAge(), 18);
  EXPECT_EQ(original.ageText(), "18~99");
  copy.setMinAge(18);
  EXPECT_TRUE(copy == original);
  // A fresh model made under another seek differs only by the sought gender.
  EXPECT_FALSE(VLFilterModel::make() == original);
}

TEST_F(FilterModel, RequestKeysCarryTheValuesLeavingOutAnEmptyMaritalChoice) {
  seek(2);
  VLFilterModel f = VLFilterModel::make();
  // One age and one height end leave their defaults, so the body shows that set values are sent
  // and not just the defaults.
  f.setMinAge(25);
  f.setMaxHeight(9);
  base::ParamMap p;
  f.addTo(p);
  const base::Json body = p.to_json();
  EXPECT_EQ(body["maritalStatus"], base::Json::parse("[1,2,3,4]"));
  EXPECT_EQ(body["lookFor"], base::Json::parse("[1,2,3,4,5]"));
  EXPECT_EQ(body["seek"], base::Json::parse("[2]"));
  EXPECT_EQ(body["minAge"], 25);
  EXPECT_EQ(body["maxAge"], 99);
  EXPECT_EQ(body["minHeight"], 1);
  EXPECT_EQ(body["maxHeight"], 9);
  EXPECT_EQ(body["minWeight"], 1);
  EXPECT_EQ(body["maxWeight"], static_cast<int64_t>(VLSources::weights().size()));
  f.setMarital(0);
  // A new map is needed: addTo() skips the empty key but does not remove one that an earlier call
  // put in.
  base::ParamMap q;
  f.addTo(q);
  EXPECT_FALSE(q.to_json().contains("maritalStatus"));
}

}  // namespace
